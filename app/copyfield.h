// A read-only line of text that a click selects whole, so that Ctrl+C or the menu's Copy takes
// all of it: an address is copied whole or not at all. A drag still selects a part of it.
#pragma once

#include <QLineEdit>

namespace vh {

class CopyField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // A click that selected nothing (no drag) selects everything.
  void mouseReleaseEvent(QMouseEvent* e) override;
  // The whole text, where a text box takes the word under the pointer: in "192.168.0.10" a
  // word is one of its numbers.
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void SelectWhole();
};

}  // namespace vh
