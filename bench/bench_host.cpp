// The lobby host as the program runs it: the real main window and settings dialog, a complete
// settings file, the HOST click, then the event loop. Only two things differ from a player's
// run: the greeting's pause does not wait, and a message box is written to standard error
// instead of waiting for a click that nobody would give.
//
//   QT_QPA_PLATFORM=offscreen vh-bench-host PORT
// prints "ready" once it hosts; SIGUSR1 clicks "Iniciar o jogo!"; ends on SIGTERM.
#include <unistd.h>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/form2.h"
#include "bench/orphan.h"
#include "platform/clock.h"
#include "settings/programsettings.h"
#include "sound/soundmodule.h"

namespace {

class StderrDialogs : public vh::Dialogs {
 public:
  void Message(QWidget*, const QString& text) override {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
  }
  std::optional<QString> AskPassword(QWidget*, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return std::nullopt; }
};

// A game folder with the executable and a settings file that names it.
bool WriteSettings(const QTemporaryDir& dir) {
  QFile exe(dir.filePath("duke3d_w32.exe"));
  if (!exe.open(QIODevice::WriteOnly)) return false;
  // A match's launch runs it: a script that ends at once, so no Wine starts beside the host.
  exe.write("#!/bin/sh\n");
  exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
  QFile ini(dir.filePath("ruzazezu.ini"));
  if (!ini.open(QIODevice::WriteOnly)) return false;
  ini.write("[Principal]\r\nNick=host\r\nPasta=" + dir.path().toLocal8Bit() + "\r\n");
  return true;
}

int stopPipe[2];
int startPipe[2];

}  // namespace

int main(int argc, char* argv[]) {
  vh::bench::EndWithParent();
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  vh::Application app(argc, argv);
  // The sound module is at the top of the build folder, above this program's own folder.
  vh::SetSoundModuleFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
  QTemporaryDir dir;
  if (!dir.isValid() || !WriteSettings(dir)) return 1;
  vh::SetSettingsLocation(vh::SettingsLocation{dir.filePath("ruzazezu.ini").toStdU16String(), {}});
  StderrDialogs dialogs;
  vh::SetDialogs(&dialogs);
  vh::SetSleepHook([](int) {});

  // SIGTERM ends the event loop, so the windows and the temporary folder go in order.
  if (pipe(stopPipe) != 0) return 1;
  std::signal(SIGTERM, [](int) { [[maybe_unused]] auto n = write(stopPipe[1], "x", 1); });
  QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, &QApplication::quit);

  vh::TForm1 form1;
  if (pipe(startPipe) != 0) return 1;
  std::signal(SIGUSR1, [](int) { [[maybe_unused]] auto n = write(startPipe[1], "x", 1); });
  QSocketNotifier start(startPipe[0], QSocketNotifier::Read);
  QObject::connect(&start, &QSocketNotifier::activated, &form1, [&form1] {
    char x;
    [[maybe_unused]] auto n = read(startPipe[0], &x, 1);
    form1.SpeedButton1Click();
  });
  auto* form2 = new vh::TForm2(&form1, &form1);  // the main window owns it
  form1.AttachSettingsDialog(form2);
  app.setMainForm(&form1);
  form1.setLobbyPort(port);
  form1.show();
  // The first activation loads the settings; HOST needs them.
  for (int i = 0; i < 500 && !form1.isActiveWindow(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QCoreApplication::processEvents();
  form1.BOTHOSTClick();
  if (!form1.session().hosting()) {
    std::fprintf(stderr, "the window did not become the host\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
