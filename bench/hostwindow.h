// The lobby host as the program runs it, for the benchmarks that measure it: the real main window
// and settings dialog over a game folder and a settings file that names it. Only two things
// differ from a player's run: the greeting's pause does not wait, and a message box is written to
// standard error instead of waiting for a click that nobody would give.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include "app/dialogs.h"

namespace vh {
class Application;
class TForm1;
}  // namespace vh

namespace vh::bench {

// Message boxes on standard error; every question answered "no".
class StderrDialogs : public Dialogs {
 public:
  void Message(QWidget*, const QString& text) override;
  std::optional<QString> AskPassword(QWidget*, const QString&, const QString&) override;
  std::optional<QString> ChooseFolder(QWidget*, const QString&) override;
};

// Made before the window: a game folder with the executable (a script that ends at once, so no
// Wine starts beside the host when a match launches) and a settings file naming it and the
// nickname "host"; the sound module beside the build, the boxes and the greeting's pause as above.
class HostSetting {
 public:
  HostSetting();
  // Whether the folder and its files could be written.
  bool ok() const { return ok_; }
  QString folder() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  StderrDialogs dialogs_;
  bool ok_ = false;
};

// Shows `form1` with its settings dialog as the application's main window, waits for its first
// activation (which loads the settings HOST needs) and clicks HOST on `port`. False, with a line
// on standard error, when the window does not become the host.
bool HostOn(TForm1& form1, Application& app, int port);

}  // namespace vh::bench
