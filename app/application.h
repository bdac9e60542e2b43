// The application object: an error that no handler caught goes to the main window's program-wide
// handler instead of ending the program.
#pragma once

#include <QApplication>

namespace vh {

class TForm1;

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  void setMainForm(TForm1* form);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  TForm1* form_ = nullptr;  // outlives the event loop that notify() serves
};

// Ends the process with `code` once the application object and the windows are gone: the
// standard streams are flushed and the exit handlers are skipped. Among those handlers Qt's
// multimedia backend destroys its PulseAudio context, a global object, after the application
// object and without regard to libpulse's own thread, which can abort inside libpulse after
// everything of the program has ended cleanly. Nothing of this program lives in those handlers.
[[noreturn]] void EndProcess(int code);

}  // namespace vh
