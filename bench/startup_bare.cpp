// The start-up reference: a bare Qt Widgets program that shows one 640 by 319 window and reports
// its first paint as the program's start-up benchmark does. With "label" the window also shows
// one line of text, which is what it takes Qt to load the fonts: the share of the program's
// start-up that any window with text pays.
//
//   QT_QPA_PLATFORM=offscreen vh-bench-startup-bare [label]
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "bench/first_paint.h"
#include "bench/orphan.h"

int main(int argc, char* argv[]) {
  vh::bench::EndWithParent();
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(640, 319);
  if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("label")) {
    (new QLabel(QStringLiteral("Jogadores"), &window))->move(8, 8);
  }
  const vh::bench::FirstPaint watch(&window);
  window.show();
  return app.exec();
}
