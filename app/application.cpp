#include "app/application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/fonts.h"
#include "app/form1.h"

#if defined(__SANITIZE_ADDRESS__)
#define VH_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VH_LEAK_CHECK 1
#endif
#endif
#ifdef VH_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace vh {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // The task-bar caption; no display name, which Qt would append to every window title.
  setApplicationName(QStringLiteral("Vesk Holvane"));
  // The installed desktop entry, so that the desktop shows its name and icon for the window.
  setDesktopFileName(QStringLiteral("vesk-holvane"));
  setQuitOnLastWindowClosed(true);
  // The message boxes and the password box use the system's font, which under Wine may name a
  // missing face ("MS Shell Dlg", which Wine takes for Tahoma), as the windows' own fonts may.
  setFont(WithStandIns(font()));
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

void EndProcess(int code) {
#ifdef VH_LEAK_CHECK
  // The leak check would otherwise run among the skipped exit handlers.
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vh
