// Takes the README's pictures from the real main window: builds TForm1 and TForm2 as the program
// does, composes each view through the window's own operations, and saves what it draws.
//
//   vh-screenshots [output folder]      (default: docs)
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise, so it needs no display.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QStringList>
#include <QToolButton>
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"

namespace {

bool Save(vh::TForm1& form, const QDir& dir, const QString& name) {
  form.RepaintNow();
  QApplication::processEvents();
  const QString path = dir.filePath(name);
  if (!form.grab().save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// A host with three players, a short conversation and the maps of a game folder.
void FillLobby(vh::TForm1& form) {
  form.HostIP->setText(QStringLiteral("192.168.0.10"));
  form.roster.Reset(form.Nick(), vh::B(form.HostIP->text()));
  form.roster.Append("Ratazana", "192.168.0.23");
  form.roster.Append("Tanque", "192.168.0.31");
  form.roster.Append("pipoca", "192.168.0.47");
  form.RosterChanged();
  for (const char* line :
       {"Ratazana entrou no chat!", "Tanque entrou no chat!", "Tanque: boa noite, pessoal",
        "pipoca entrou no chat!", "Ratazana: E1L2 de novo?", "Zeca: pode ser, vou escolher já",
        "Tanque: Não tem o mapa DUKEDOME.MAP!", "pipoca: liga os monstros dessa vez"}) {
    form.AddChatLine(vh::B(QString::fromUtf8(line)));
  }
  form.Mapas->addItems({QStringLiteral("DUKEDOME.MAP"), QStringLiteral("E1L1.MAP"),
                        QStringLiteral("E1L2.MAP"), QStringLiteral("E1L3.MAP"),
                        QStringLiteral("E2L1.MAP"), QStringLiteral("E3L8.MAP"),
                        QStringLiteral("FABRICA.MAP"), QStringLiteral("PORTO.MAP")});
  form.Mapas->setCurrentRow(2);
  form.Mapa->setText(QStringLiteral("E1L2.MAP"));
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

  // Lobby, as the host sees it once its socket listens.
  form1.HideStartPanel();
  form1.BringToFront(form1.Image1);
  form1.ShowLobby(false);
  form1.ShowLobby(true);
  form1.SendToBack(form1.Image1);
  FillLobby(form1);
  ok = Save(form1, dir, QStringLiteral("lobby.png")) && ok;

  // Launch screen.
  form1.BringToFront(form1.Image1);
  form1.ShowLobby(false);
  form1.LETSROCK->show();
  form1.BringToFront(form1.LETSROCK);
  form1.VOLTAR->show();
  form1.BringToFront(form1.VOLTAR);
  ok = Save(form1, dir, QStringLiteral("launch-screen.png")) && ok;
  return ok ? 0 : 1;
}
