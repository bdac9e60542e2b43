// Takes the README's pictures from the real main window: builds TForm1 and TForm2 as the program
// does, composes each view through the window's own operations, and saves what it draws.
//
//   vh-screenshots [output folder]      (default: docs)
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise, so it needs no display.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/discoveryhook.h"
#include "app/form1.h"
#include "app/form2.h"
#include "app/lobbycompletion.h"
#include "app/qtext.h"

namespace {

bool Save(QWidget& window, const QDir& dir, const QString& name) {
  window.repaint();
  QApplication::processEvents();
  const QString path = dir.filePath(name);
  if (!window.grab().save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The window with a drop-down of its own (a window of its own too) drawn where it shows.
bool SaveWithPopup(QWidget& window, QWidget& popup, const QDir& dir, const QString& name) {
  window.repaint();
  QApplication::processEvents();
  QPixmap picture = window.grab();
  {
    QPainter painter(&picture);
    painter.drawPixmap(window.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0))), popup.grab());
  }
  const QString path = dir.filePath(name);
  if (!picture.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// A host with three players, a short conversation, and a map chosen from its game folder.
void FillLobby(vh::TForm1& form, const QTemporaryDir& gameDir) {
  form.HostIP->setText(QStringLiteral("192.168.0.10"));
  form.session().roster().Reset(form.Nick(), vh::B(form.HostIP->text()));
  form.session().roster().Append("Ratazana", "192.168.0.23");
  form.session().roster().Append("Tanque", "192.168.0.31");
  form.session().roster().Append("pipoca", "192.168.0.47");
  form.ShowRoster(form.session().roster());
  for (const char* line :
       {"Ratazana entrou no chat!", "Tanque entrou no chat!", "Tanque: boa noite, pessoal",
        "pipoca entrou no chat!", "Ratazana: E1L2 de novo?", "Zeca: pode ser, vou escolher já",
        "Tanque: Não tem o mapa DUKEDOME.MAP!", "pipoca: liga os monstros dessa vez"}) {
    form.AddChatLine(vh::B(QString::fromUtf8(line)));
  }
  // The map list and the choice as the host makes them, from a game folder of its own.
  const QDir folder(gameDir.path());
  for (const char* map : {"DUKEDOME.MAP", "E1L1.MAP", "E1L2.MAP", "E1L3.MAP", "E2L1.MAP",
                          "E3L8.MAP", "FABRICA.MAP", "PORTO.MAP", "duke3d_w32.exe"}) {
    QFile(folder.filePath(QString::fromLatin1(map))).open(QIODevice::WriteOnly);
  }
  form.Form2->Pasta->setText(gameDir.path());
  form.RefreshMapList();
  form.Mapas->setCurrentItem(
      form.Mapas->findItems(QStringLiteral("E1L2.MAP"), Qt::MatchExactly)[0]);
  form.Button2Click();
  form.Monstros->setChecked(true);
  form.Mensagem->setText(QStringLiteral("vamos nessa!"));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vh::Application app(argc, argv);
  const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
  if (!dir.exists() && !QDir().mkpath(dir.path())) return 1;

  vh::TForm1 form1;
  vh::TForm2 form2(&form1, &form1);
  form1.AttachSettingsDialog(&form2);
  app.setMainForm(&form1);
  form2.Nick->setText(QStringLiteral("Zeca"));
  // Never shown: its first activation would run the start-up (settings file, dialog). grab()
  // draws it all the same.
  form1.ensurePolished();

  // Start panel: the first activation's two steps.
  form1.ShowLobby(false);
  form1.Panel1->move(0, 0);
  bool ok = Save(form1, dir, QStringLiteral("start-panel.png"));

  // The address box offering two lobbies found on the local network. No query is sent: there is
  // nowhere to send it, and the entries are put in by hand.
  vh::UseLanDiscovery({vh::kDiscoveryPort, [] { return std::vector<std::uint32_t>{}; }, {}});
  form1.SearchLobbies();
  form1.lobbyCompletion()->Show(
      {{"Ratazana", 3, false, "192.168.0.23"}, {"Tanque", 2, true, "192.168.0.31"}});
  const QString typed = form1.IPtoJOIN->text();
  form1.IPtoJOIN->clear();
  form1.lobbyCompletion()->Open();
  ok = SaveWithPopup(form1, *form1.lobbyCompletion()->completer()->popup(), dir,
                     QStringLiteral("start-panel-lobbies.png")) &&
       ok;
  form1.lobbyCompletion()->completer()->popup()->hide();
  form1.IPtoJOIN->setText(typed);

  // Lobby, as the host sees it once its socket listens.
  form1.HideStartPanel();
  form1.BringToFront(form1.Image1);
  form1.ShowLobby(false);
  form1.ShowLobby(true);
  form1.SendToBack(form1.Image1);
  form1.session().Hosted();  // as after HOST: the lobby opens, greeting and all
  const QTemporaryDir gameDir;
  FillLobby(form1, gameDir);
  ok = Save(form1, dir, QStringLiteral("lobby.png")) && ok;

  // Launch screen.
  form1.BringToFront(form1.Image1);
  form1.ShowLobby(false);
  form1.LETSROCK->show();
  form1.BringToFront(form1.LETSROCK);
  form1.VOLTAR->show();
  form1.BringToFront(form1.VOLTAR);
  ok = Save(form1, dir, QStringLiteral("launch-screen.png")) && ok;

  // The settings dialog as the player fills it in (its client area; the frame is the system's).
  form2.Pasta->setText(QStringLiteral("/home/zeca/jogos/duke3d"));
  form2.ensurePolished();
  ok = Save(form2, dir, QStringLiteral("settings-dialog.png")) && ok;
  return ok ? 0 : 1;
}
