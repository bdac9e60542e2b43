#include "app/chatlog.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <utility>

#include "app/qtext.h"

namespace vh {
namespace {

// Space between the frame and the text, as a text box leaves it.
constexpr qreal kMargin = 4;
// Layouts kept for lines no longer on screen, so that scrolling back a little is cheap.
constexpr std::size_t kKeptLayouts = 256;

}  // namespace

QFont UnshapedFont(QFont font) {
  font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
  return font;
}

// The log's font is fixed-pitch: no kerning, no ligatures, and Windows-1252 brings no marks to
// place, so a line of printable characters comes out the same either way. Only control
// characters and the five bytes the code page leaves undefined differ: shaping hides them, a
// plain lookup draws a box.
bool ShapingChangesPixels(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
  });
}

// --- LineStore -------------------------------------------------------------------------------

void LineStore::Append(std::string_view line) {
  starts_.push_back(bytes_.size());
  bytes_.append(line);
}

void LineStore::Clear() {
  std::string().swap(bytes_);
  std::vector<std::size_t>().swap(starts_);
}

std::string_view LineStore::at(std::size_t i) const {
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : bytes_.size();
  return std::string_view(bytes_).substr(starts_[i], end - starts_[i]);
}

// --- ChatLog ---------------------------------------------------------------------------------

ChatLog::ChatLog(QWidget* parent) : QAbstractScrollArea(parent), unshaped_(UnshapedFont(font())) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  syncTimer_.setSingleShot(true);
  connect(&syncTimer_, &QTimer::timeout, this, [this] { Sync(); });
}

ChatLog::~ChatLog() = default;

void ChatLog::AppendLine(std::string_view text) {
  // A line break in the text makes a line of its own, as in a text box: "a\r\nb" is three.
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n");
    lines_.Append(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  ScheduleSync();
}

void ChatLog::ScrollToBottom() {
  followBottom_ = true;
  ScheduleSync();
}

void ChatLog::clear() {
  lines_.Clear();
  ForgetLayouts();
  drawn_.clear();
  anchor_ = cursor_ = {};
  selecting_ = false;
  Sync();
}

QString ChatLog::toPlainText() const {
  QString text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += u'\n';
    text += Q(lines_.at(i));
  }
  return text;
}

QString ChatLog::lastLine() const {
  return lines_.size() == 0 ? QString() : Q(lines_.at(lines_.size() - 1));
}

QString ChatLog::selectedText() const {
  if (!hasSelection()) return {};
  const auto [from, to] = std::minmax(anchor_, cursor_);
  QString text;
  for (std::size_t i = from.line; i <= to.line && i < lines_.size(); ++i) {
    const QString line = Q(lines_.at(i));
    const int start = i == from.line ? from.ch : 0;
    const int end = i == to.line ? to.ch : static_cast<int>(line.size());
    text += line.mid(start, end - start);
    if (i != to.line) text += u'\n';
  }
  return text;
}

void ChatLog::selectAll() {
  if (lines_.size() == 0) return;
  anchor_ = {};
  const std::size_t last = lines_.size() - 1;
  cursor_ = {last, static_cast<int>(lines_.at(last).size())};
  SelectionChanged();
}

void ChatLog::copy() const {
  if (hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

// --- Layout ----------------------------------------------------------------------------------

qreal ChatLog::TextWidth() const {
  return std::max<qreal>(1, viewport()->width() - 2 * kMargin);
}

qreal ChatLog::AvailableHeight() const {
  return viewport()->height() - kMargin - 1;
}

QTextLayout& ChatLog::Layout(std::size_t line) {
  auto& slot = layouts_[line];
  if (slot) return *slot;
  const std::string_view text = lines_.at(line);
  slot = std::make_unique<QTextLayout>(Q(text), ShapingChangesPixels(text) ? font() : unshaped_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  slot->setTextOption(option);
  slot->setCacheEnabled(true);
  const qreal width = TextWidth();
  qreal y = 0;
  slot->beginLayout();
  for (QTextLine row = slot->createLine(); row.isValid(); row = slot->createLine()) {
    row.setLineWidth(width);
    row.setPosition(QPointF(0, y));
    y += row.height();
  }
  slot->endLayout();
  return *slot;
}

qreal ChatLog::LineHeight(const QTextLayout& layout) {
  if (layout.lineCount() == 0) return QFontMetricsF(layout.font()).height();
  const QTextLine last = layout.lineAt(layout.lineCount() - 1);
  return last.y() + last.height();
}

void ChatLog::ForgetLayouts() {
  layouts_.clear();
  fitting_ = 0;
  fittingHeight_ = 0;
  overflowed_ = false;
}

void ChatLog::MeasureFirstPage() {
  const qreal available = AvailableHeight();
  while (!overflowed_ && fitting_ < lines_.size()) {
    const qreal height = LineHeight(fitting_);
    if (fittingHeight_ + height > available) {
      overflowed_ = true;
    } else {
      fittingHeight_ += height;
      ++fitting_;
    }
  }
}

// --- Scrolling and painting ------------------------------------------------------------------
//
// The scroll bar counts lines. Its value is the line shown at the bottom of the box, so that a
// wrapped line never has to be laid out before it is seen; its lowest value is the last line of
// the first page, where the box shows the first lines from the top.

void ChatLog::ScheduleSync() {
  if (syncPending_) return;
  syncPending_ = true;
  const qint64 since = sinceSync_.isValid() ? sinceSync_.elapsed() : kRepaintGapMs;
  syncTimer_.start(static_cast<int>(std::max<qint64>(0, kRepaintGapMs - since)));
}

void ChatLog::Sync() {
  UpdateScrollBar();
  viewport()->update();
}

void ChatLog::UpdateScrollBar() {
  syncTimer_.stop();
  syncPending_ = false;
  sinceSync_.restart();
  syncing_ = true;
  MeasureFirstPage();
  QScrollBar* bar = verticalScrollBar();
  const int last = std::max(0, static_cast<int>(lines_.size()) - 1);
  const int first = overflowed_ ? std::max(0, static_cast<int>(fitting_) - 1) : last;
  bar->setRange(first, last);
  bar->setPageStep(std::max(1, static_cast<int>(fitting_)));
  if (followBottom_) bar->setValue(last);
  followBottom_ = false;
  syncing_ = false;
}

void ChatLog::scrollContentsBy(int, int) {
  if (!syncing_) viewport()->update();
}

void ChatLog::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  ForgetLayouts();
  const bool atBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
  followBottom_ = followBottom_ || atBottom;
  Sync();
}

void ChatLog::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    unshaped_ = UnshapedFont(font());
    ForgetLayouts();
    Sync();
  }
}

void ChatLog::paintEvent(QPaintEvent*) {
  // A paint asked for by someone else (a window repaint) still shows every line added so far.
  if (syncPending_) UpdateScrollBar();
  drawn_.clear();
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  if (lines_.size() == 0) return;

  // The top line is the first of those that fit whole above and with the bottom one; from it
  // the lines go down as far as the box shows them, as a text box scrolled to there would.
  const std::size_t value = static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
  const std::size_t bottom = std::min(value, lines_.size() - 1);
  std::size_t top = 0;
  if (overflowed_ && bottom >= fitting_) {
    top = bottom;
    for (qreal height = LineHeight(bottom); top > 0;) {
      height += LineHeight(top - 1);
      if (height > AvailableHeight()) break;
      --top;
    }
  }
  // Only the first line keeps the margin above it, as in a text box scrolled down.
  for (qreal y = top == 0 ? kMargin : 0; top < lines_.size() && y < viewport()->height(); ++top) {
    drawn_.push_back({top, y});
    y += LineHeight(top);
  }

  const auto [from, to] = std::minmax(anchor_, cursor_);
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  for (const Drawn& d : drawn_) {
    QTextLayout& layout = Layout(d.line);
    QList<QTextLayout::FormatRange> ranges;
    if (hasSelection() && from.line <= d.line && d.line <= to.line) {
      const int start = d.line == from.line ? from.ch : 0;
      const int end = d.line == to.line ? to.ch : static_cast<int>(layout.text().size());
      if (end > start) ranges.push_back({start, end - start, selected});
    }
    layout.draw(&painter, QPointF(kMargin, d.top), ranges);
  }

  if (layouts_.size() > kKeptLayouts) {
    for (auto it = layouts_.begin(); it != layouts_.end();) {
      const bool onScreen = std::any_of(drawn_.begin(), drawn_.end(),
                                        [&](const Drawn& d) { return d.line == it->first; });
      it = onScreen ? std::next(it) : layouts_.erase(it);
    }
  }
}

// --- Selection -------------------------------------------------------------------------------

ChatLog::Spot ChatLog::SpotAt(const QPoint& point) {
  if (drawn_.empty()) return {};
  const qreal x = point.x() - kMargin;
  if (point.y() < drawn_.front().top) return {drawn_.front().line, 0};
  for (const Drawn& d : drawn_) {
    QTextLayout& layout = Layout(d.line);
    const bool last = &d == &drawn_.back();
    if (!last && point.y() >= d.top + LineHeight(layout)) continue;
    for (int r = 0; r < layout.lineCount(); ++r) {
      const QTextLine row = layout.lineAt(r);
      if (point.y() < d.top + row.y() + row.height() || r == layout.lineCount() - 1) {
        return {d.line, row.xToCursor(x)};
      }
    }
    return {d.line, 0};
  }
  return {};
}

void ChatLog::SelectionChanged() {
  viewport()->update();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hasSelection() && clipboard->supportsSelection()) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

void ChatLog::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  anchor_ = cursor_ = SpotAt(e->position().toPoint());
  selecting_ = true;
  viewport()->update();
}

void ChatLog::mouseMoveEvent(QMouseEvent* e) {
  if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPoint at = e->position().toPoint();
  // Dragging past an edge scrolls, so a selection can reach lines off screen.
  if (at.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (at.y() > viewport()->height()) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  cursor_ = SpotAt(at);
  viewport()->update();
}

void ChatLog::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  SelectionChanged();
}

void ChatLog::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || lines_.size() == 0) return;
  const Spot at = SpotAt(e->position().toPoint());
  const QString line = Q(lines_.at(at.line));
  int start = at.ch;
  int end = at.ch;
  while (start > 0 && !line.at(start - 1).isSpace()) --start;
  while (end < line.size() && !line.at(end).isSpace()) ++end;
  // Without the sentence's punctuation after it: "entram por 203.0.113.7." gives the address
  // alone, which the address box then takes as it is. A word of punctuation alone ("...") stays
  // whole.
  int kept = end;
  while (kept > start && QStringView(u".,;:!?").contains(line.at(kept - 1))) --kept;
  if (kept > start) end = kept;
  anchor_ = {at.line, start};
  cursor_ = {at.line, end};
  SelectionChanged();
}

void ChatLog::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    copy();
  } else if (e->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else {
    QAbstractScrollArea::keyPressEvent(e);
  }
}

void ChatLog::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  // The words of Qt's own text boxes, in the language Qt has been given.
  QAction* copyAction = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"),
                                       this, [this] { copy(); });
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(hasSelection());
  menu.addSeparator();
  QAction* allAction =
      menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this,
                     [this] { selectAll(); });
  allAction->setShortcut(QKeySequence::SelectAll);
  allAction->setEnabled(lines_.size() > 0);
  menu.exec(e->globalPos());
}

}  // namespace vh
