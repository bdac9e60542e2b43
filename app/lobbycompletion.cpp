#include "app/lobbycompletion.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <algorithm>

#include "app/qtext.h"

namespace vh {
namespace {

// The text that goes into the box; the shown line is the item's display text.
constexpr int kAddressRole = Qt::UserRole;

}  // namespace

LobbyCompletion::LobbyCompletion(QLineEdit* box)
    : QObject(box),
      box_(box),
      model_(new QStandardItemModel(this)),
      completer_(new QCompleter(model_, this)) {
  completer_->setCompletionRole(kAddressRole);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  box_->setCompleter(completer_);
  box_->installEventFilter(this);
  // Typing narrows the list again. The box says it was edited before it asks the completer, so
  // the mode is back by then.
  connect(box_, &QLineEdit::textEdited, this,
          [this] { completer_->setCompletionMode(QCompleter::PopupCompletion); });
}

void LobbyCompletion::Show(const std::vector<LobbyAnswer>& lobbies) {
  QStringList wanted;
  for (const LobbyAnswer& lobby : lobbies) wanted << Q(DescribeLobby(lobby));
  // Rebuilt only on a change: a rebuild closes a drop-down the player may be reading.
  if (wanted == lines()) return;
  model_->clear();
  for (std::size_t i = 0; i < lobbies.size(); ++i) {
    auto* item = new QStandardItem(wanted[static_cast<qsizetype>(i)]);
    item->setData(Q(lobbies[i].address), kAddressRole);
    item->setEditable(false);
    model_->appendRow(item);
  }
  // The drop-down is as wide as the box (121 pixels) unless told otherwise, which cuts a line
  // such as "192.168.0.23 - Ratazana (3 jogadores)" in half.
  QAbstractItemView* popup = completer_->popup();
  int widest = 0;
  for (const QString& line : wanted)
    widest = std::max(widest, popup->fontMetrics().horizontalAdvance(line));
  popup->setMinimumWidth(widest + 2 * popup->frameWidth() + 24);
}

QStringList LobbyCompletion::lines() const {
  QStringList result;
  for (int row = 0; row < model_->rowCount(); ++row) result << model_->item(row)->text();
  return result;
}

void LobbyCompletion::Open() {
  if (model_->rowCount() == 0) return;
  // Every entry, whatever the box holds: a filtered completion with an empty prefix shows the
  // entries but chooses none of them.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->complete();
}

bool LobbyCompletion::eventFilter(QObject* watched, QEvent* e) {
  if (watched == box_) {
    const bool click = e->type() == QEvent::MouseButtonPress;
    const bool down = e->type() == QEvent::KeyPress &&
                      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Down &&
                      !completer_->popup()->isVisible();
    if (click || down) Open();
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace vh
