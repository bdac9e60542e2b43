#include "app/lobbycompletion.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStandardItemModel>
#include <QWindow>
#include <algorithm>

#include "app/qtext.h"

namespace vh {
namespace {

// The text that goes into the box; the shown line is the item's display text.
constexpr int kAddressRole = Qt::UserRole;

// What an entry's line leaves of the drop-down's width: the frame, the entry's margins and a
// vertical scroll bar (from the eighth entry on).
int LineMargins(const QAbstractItemView& popup) {
  return 2 * popup.frameWidth() + 24;
}

}  // namespace

QString LobbyLine(const LobbyAnswer& lobby, const QFontMetrics& metrics, int width) {
  const QString whole = Q(DescribeLobby(lobby));
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  // "10.0.0.7 - " and " (3 jogadores)" around the nickname, as DescribeLobby puts them.
  const QString head = Q(lobby.address + " - ");
  const QString nick = Q(lobby.nick);
  const QString tail = whole.mid(head.size() + nick.size());
  const int room = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
  return head + metrics.elidedText(nick, Qt::ElideRight, std::max(room, 0)) + tail;
}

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
  // After the completer's own filter, so this one sees the drop-down's events first. The
  // drop-down grabs the pointer while open: a press anywhere else comes to it, and the completer
  // only closes it. Qt passes such a press on where the platform says so (Windows), not on X11,
  // where JOIN clicked beside an open list did nothing and the player had to click again. This
  // filter passes it on everywhere, and Qt's own replay is off so that none is delivered twice.
  QAbstractItemView* popup = completer_->popup();
  popup->setAttribute(Qt::WA_NoMouseReplay);
  popup->installEventFilter(this);
  // Typing narrows the list again. The box says it was edited before it asks the completer, so
  // the mode is back by then.
  connect(box_, &QLineEdit::textEdited, this,
          [this] { completer_->setCompletionMode(QCompleter::PopupCompletion); });
}

void LobbyCompletion::Show(const std::vector<LobbyAnswer>& lobbies) {
  // The drop-down is as wide as the box (121 pixels) unless told otherwise, which cuts a line
  // such as "192.168.0.23 - Ratazana (3 jogadores)" in half; as wide as its widest line, but no
  // wider than the screen: with a nickname of 64 bytes a line is some 900 pixels.
  QAbstractItemView* popup = completer_->popup();
  const QFontMetrics metrics = popup->fontMetrics();
  const int room = box_->screen()->availableGeometry().width() - LineMargins(*popup);
  QStringList wanted;
  for (const LobbyAnswer& lobby : lobbies) wanted << LobbyLine(lobby, metrics, room);
  // Rebuilt only on a change: a rebuild closes a drop-down the player may be reading.
  if (wanted == lines()) return;
  model_->clear();
  for (std::size_t i = 0; i < lobbies.size(); ++i) {
    auto* item = new QStandardItem(wanted[static_cast<qsizetype>(i)]);
    item->setData(Q(lobbies[i].address), kAddressRole);
    item->setToolTip(Q(DescribeLobby(lobbies[i])));
    item->setEditable(false);
    model_->appendRow(item);
  }
  int widest = 0;
  for (const QString& line : wanted) widest = std::max(widest, metrics.horizontalAdvance(line));
  popup->setMinimumWidth(widest + LineMargins(*popup));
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

void LobbyCompletion::Close() {
  completer_->popup()->hide();
}

bool LobbyCompletion::choosing() const {
  const QAbstractItemView* popup = completer_->popup();
  return popup->isVisible() && popup->currentIndex().isValid();
}

void LobbyCompletion::PassOn(const QMouseEvent& press) {
  Close();
  const QPointF global = press.globalPosition();
  QWidget* window = box_->window();
  const QWidget* beneath = QApplication::widgetAt(global.toPoint());
  QWindow* handle = window->windowHandle();
  if (!beneath || beneath->window() != window || !handle) return;
  // Through the window, as the window system's press comes: it finds the control beneath and
  // remembers it, so that the release that follows makes the click.
  const QPointF local = handle->mapFromGlobal(global);
  QMouseEvent again(QEvent::MouseButtonPress, local, local, global, press.button(), press.buttons(),
                    press.modifiers(), press.pointingDevice());
  QCoreApplication::sendEvent(handle, &again);
}

void LobbyCompletion::KeepOnScreen() {
  QAbstractItemView* popup = completer_->popup();
  const QRect screen = box_->screen()->availableGeometry();
  // The completer keeps the box's width (121 pixels) on the screen, not the drop-down's own.
  QRect place = popup->geometry();
  if (place.right() > screen.right()) place.moveRight(screen.right());
  if (place.left() < screen.left()) place.moveLeft(screen.left());
  if (place.topLeft() != popup->geometry().topLeft()) popup->move(place.topLeft());
}

bool LobbyCompletion::eventFilter(QObject* watched, QEvent* e) {
  QAbstractItemView* popup = completer_->popup();
  if (watched == popup) {
    if (e->type() == QEvent::MouseButtonPress) {
      const auto* press = static_cast<QMouseEvent*>(e);
      if (!popup->rect().contains(popup->mapFromGlobal(press->globalPosition().toPoint()))) {
        PassOn(*press);
        return true;
      }
    }
    if (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::Resize) {
      KeepOnScreen();
    }
    return QObject::eventFilter(watched, e);
  }
  if (watched == box_) {
    const bool click = e->type() == QEvent::MouseButtonPress;
    const bool down = e->type() == QEvent::KeyPress &&
                      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Down && !popup->isVisible();
    if (click || down) Open();
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace vh
