/*
 * Shows the program's modal dialogs with Qt's own boxes unless a replacement is installed.
 * CurrentDialogs() looks at one process-wide pointer on each call, so a replacement counts from
 * the next dialog on, and null leads back to the Qt object.
 */
#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <utility>

namespace vh {
namespace {

// The size must be settled first, since the position is worked out from it: with an area centre at
// x = 499, a box 200 wide goes to x = 399. Without a primary screen the box is sized but not
// moved.
void CentreOnScreen(QWidget& w) {
  w.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
  }
}

class QtDialogs final : public Dialogs {
 public:
  void Message(QWidget* parent, const QString& text) override {
    // A carriage return ends a line in a Windows message box; Qt's labels break only at "\n".
    QString shown = text;
    // Pairs go first: the other way round, each "\r\n" would become two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QMessageBox box(QMessageBox::NoIcon, kAppTitle, shown, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    CentreOnScreen(box);
    box.exec();
  }

  std::optional<QString> AskPassword(QWidget* parent, const QString& caption,
                                     const QString& prompt) override {
    QInputDialog box(parent);
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setTextEchoMode(QLineEdit::Password);
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("Cancel"));
    if (auto* edit = box.findChild<QLineEdit*>()) edit->setMaxLength(255);
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return box.textValue();
  }

  std::optional<QString> ChooseFolder(QWidget* parent, const QString& text) override {
    const QString dir =
        QFileDialog::getExistingDirectory(parent, text, QString(), QFileDialog::ShowDirsOnly);
    // The chooser reports a cancel as an empty path.
    if (dir.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(dir);
  }
};

QtDialogs& RealDialogs() {
  static QtDialogs dialogs;
  return dialogs;
}

// Returns the pointer by reference, so that SetDialogs() can exchange it in place.
Dialogs*& Installed() {
  static Dialogs* installed = nullptr;
  return installed;
}

}  // namespace

Dialogs& CurrentDialogs() {
  return Installed() ? *Installed() : RealDialogs();
}

Dialogs* SetDialogs(Dialogs* dialogs) {
  return std::exchange(Installed(), dialogs);
}

}  // namespace vh
