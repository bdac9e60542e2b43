#include "app/copyfield.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>

namespace vh {

void CopyField::mouseReleaseEvent(QMouseEvent* e) {
  QLineEdit::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && !hasSelectedText()) SelectWhole();
}

void CopyField::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QLineEdit::mouseDoubleClickEvent(e);
    return;
  }
  SelectWhole();
}

void CopyField::SelectWhole() {
  selectAll();
  // Where the system has a selection to paste with the middle button (X11), as a text box's own
  // selection does.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hasSelectedText() && clipboard->supportsSelection()) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

}  // namespace vh
