#include "app/application.h"

#include <exception>

#include "app/form1.h"

namespace vh {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // The task-bar caption; no display name, which Qt would append to every window title.
  setApplicationName(QStringLiteral("Vesk Holvane"));
  // The installed desktop entry, so that the desktop shows its name and icon for the window.
  setDesktopFileName(QStringLiteral("vesk-holvane"));
  setQuitOnLastWindowClosed(true);
}

void Application::setMainForm(TForm1* form) {
  form_ = form;
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    if (form_) form_->ApplicationEvents1Exception(e.what());
  } catch (...) {
    if (form_) form_->ApplicationEvents1Exception("unknown error");
  }
  return false;
}

}  // namespace vh
