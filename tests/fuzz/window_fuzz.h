// What the window fuzz targets share: one offscreen application for the whole run, the test
// fixture's dialogs and sleeps, and no way for a launch to start anything.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/application.h"
#include "settings/programsettings.h"
#include "support/fixture.h"

namespace vh::fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Handles events until `done` holds, sleeping only while there is nothing to handle (the tests'
// WaitFor naps 10 ms between looks, which would be most of a run's time here).
inline bool Until(const std::function<bool()>& done, int ms = 10000) {
  const QDeadlineTimer deadline(ms);
  QTimer wake;  // a blocked wait must still see the deadline
  wake.start(20);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Lives until the process ends: libFuzzer never returns from its loop.
struct Session {
  Session() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No sound server: the frames are what is fuzzed, and Qt's PulseAudio sink, torn down in
    // the exit handlers of a fuzzer's process, crashes inside Qt on its way out.
    qputenv("PULSE_SERVER", "unix:/nonexistent/vesk-holvane-fuzz");
    // The game folder's duke3d_w32.exe is a Windows file, run through Wine from the PATH: an
    // empty PATH keeps an INIT: from starting anything while the launch itself still runs.
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    app = std::make_unique<Application>(argc, argv);
    SetSettingsLocation(SettingsLocation{settings.filePath("ruzazezu.ini").toStdU16String(), {}});
  }
  int argc = 1;
  char name[8] = "fuzz";
  char* argv[2] = {name, nullptr};
  QTemporaryDir emptyBin;
  QTemporaryDir settings;
  std::unique_ptr<Application> app;
  test::FakeDialogs dialogs;
  test::NoSleep sleeps;
};

}  // namespace vh::fuzz
