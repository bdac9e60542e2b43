// Tells the start-up benchmark, on standard output, when a window has first been painted whole.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace vh::bench {

// The first paint event of any widget of `window` starts the window's first repaint; the
// zero-time timer fires once that repaint, children and all, has been drawn and flushed.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : window_(window) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      qApp->removeEventFilter(this);
      QTimer::singleShot(0, [] {
        std::printf("painted\n");
        std::fflush(stdout);
      });
    }
    return false;
  }

 private:
  QWidget* window_;
};

}  // namespace vh::bench
