// The lobby host as the program runs it: the real main window and settings dialog, a complete
// settings file, the HOST click, then the event loop. Only two things differ from a player's
// run: the greeting's pause does not wait, and a message box is written to standard error
// instead of waiting for a click that nobody would give.
//
//   QT_QPA_PLATFORM=offscreen vh-bench-host PORT
// prints "ready" once it hosts; SIGUSR1 clicks "Iniciar o jogo!"; ends on SIGTERM.
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "app/application.h"
#include "app/form1.h"
#include "bench/hostwindow.h"
#include "bench/orphan.h"

namespace {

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
  const vh::bench::HostSetting setting;
  if (!setting.ok()) return 1;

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
  if (!vh::bench::HostOn(form1, app, port)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
