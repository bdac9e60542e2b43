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

}  // namespace vh
