// The start-up reference: a bare Qt Widgets program that shows one 640 by 319 window and reports
// its first paint as the program's start-up benchmark does.
//
//   QT_QPA_PLATFORM=offscreen vh-bench-startup-bare
#include <QApplication>
#include <QWidget>

#include "bench/first_paint.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(640, 319);
  const vh::bench::FirstPaint watch(&window);
  window.show();
  return app.exec();
}
