// Start-up, shutdown and the menu.
#include <QFrame>
#include <QLineEdit>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/form1.h"
#include "app/form2.h"
#include "app/notice.h"
#include "app/programservices.h"
#include "app/qtext.h"
#include "base/text.h"
#include "platform/localip.h"
#include "settings/programsettings.h"

namespace vh {
namespace {

// Loops until the player has both settings: the start panel is useless without them.
void InsistOnSettings(TForm1& form1) {
  while (form1.Form2 && (form1.Pasta().empty() || form1.Nick().empty())) form1.Form2->exec();
}

}  // namespace

void TForm1::FormActivate() {
  ShowLobby(false);
  Panel1->move(0, 0);
  if (const auto ip = GetLocalIP()) HostIP->setText(Q(*ip));
  if (!Form2) return;
  if (const auto text = ProgramSettingsFile().Load()) {
    const SettingsKeys& keys = kSettingsKeys;
    // A stored reserved nickname meets the password check here, as setText runs NickChange.
    SetNick(ini::GetValue(*text, keys.main.name, keys.main.nick));
    Form2->Pasta->setText(Q(ini::GetValue(*text, keys.main.name, keys.main.pasta)));
    std::vector<std::string> problems;
    switches = ReadSwitches(*text, &problems);
    for (const std::string& problem : problems) {
      services_->LogFailure(W("ler as configurações"), problem);
    }
    session_->setTunnel(switches.tunnel);
    session_->setReceiveMaps(switches.receiveMaps);
    InsistOnSettings(*this);
    RefreshMapList();
  } else {
    ShowMessage(W("Caminho do jogo não configurado!"));
    InsistOnSettings(*this);
  }
  SearchLobbies();
}

bool TForm1::FormCloseQuery() {
  session_->Leave();
  const SettingsFile file = ProgramSettingsFile();
  const std::string section(kSettingsKeys.main.name);
  if (const auto error = file.Store({{section, std::string(kSettingsKeys.main.nick), Nick()},
                                     {section, std::string(kSettingsKeys.main.pasta), Pasta()}})) {
    // The player is told, and may still leave: keeping the window open would trap him in it.
    CurrentDialogs().Message(
        this, QStringLiteral("Não foi possível gravar as configurações no arquivo\n%1\n\n%2")
                  .arg(QString::fromStdU16String(file.path().u16string()),
                       QString::fromLocal8Bit(error->c_str())));
  }
  return true;
}

void TForm1::Configurar1Click() {
  if (session_->inLobby() || !Form2) return;
  Form2->exec();
}

void TForm1::Sair1Click() {
  close();
}

void TForm1::Sobre1Click() {
  ShowMessage("\r" + B(kTitle) +
              W("\r"
                "Feito pela equipe Vesk Holvane\r"
                "\r"
                "Uma interface simples para partidas multiplayer\r"
                "da versão Windows de Duke Nukem 3D.\r"
                "Jogo: a versão Windows de Duke Nukem 3D, de seus autores.\r"
                "\r") +
              B(kNoticeLine) + "\r");
}

}  // namespace vh
