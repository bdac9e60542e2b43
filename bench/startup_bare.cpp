// The start-up reference: a bare Qt Widgets program that shows one 640 by 319 window and reports
// its first paint as the program's start-up benchmark does. With "label" the window also shows
// one line of text, which is what it takes Qt to load the fonts: the share of the program's
// start-up that any window with text pays. With "picture" it shows that label over the
// program's background picture, held and loaded as the program holds it (a label with a pixmap
// read from the compiled-in resource), which adds what decoding the picture costs.
//
//   QT_QPA_PLATFORM=offscreen vh-bench-startup-bare [label|picture]
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "bench/first_paint.h"
#include "bench/orphan.h"

int main(int argc, char* argv[]) {
  vh::bench::EndWithParent();
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(640, 319);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == QStringLiteral("picture")) {
    auto* picture = new QLabel(&window);
    picture->setGeometry(0, 0, 640, 320);
    picture->setPixmap(QPixmap(QStringLiteral(":/assets/background.bmp")));
  }
  if (mode == QStringLiteral("label") || mode == QStringLiteral("picture")) {
    (new QLabel(QStringLiteral("Jogadores"), &window))->move(8, 8);
  }
  const vh::bench::FirstPaint watch(&window);
  window.show();
  return app.exec();
}
