// The chat log: a read-only box of lines that grows only at its end, with a vertical scroll bar,
// long lines wrapped at its width, and mouse selection with copy.
//
// A host relays every chat line of its lobby and shows each one here, so a busy lobby must cost
// it little. A QPlainTextEdit spent some 900 bytes and tens of microseconds on every line, and a
// repaint on every line. This box keeps each line as its bytes, lays out only the lines on
// screen, and while lines stream in it repaints at most once per kRepaintGapMs; a line that
// comes after a quiet moment is drawn at once.
//
// A repaint while lines stream in lays out and draws a whole screen of new lines (some 1.4
// million instructions, over half a millisecond), and a frame that arrives meanwhile waits for
// it. At ten repaints a second, with lines relayed at a thousand a second, that held back about
// one frame in a hundred and fifty, enough to set the host's 99th-percentile latency; four a
// second hold back about one in four hundred, and still show a stream of lines moving.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTextLayout;

namespace vh {

// Lines of Windows-1252 text kept end to end in one string.
class LineStore {
 public:
  void Append(std::string_view line);
  void Clear();
  std::size_t size() const { return starts_.size(); }
  std::string_view at(std::size_t i) const;

 private:
  std::string bytes_;
  std::vector<std::size_t> starts_;
};

// The log's font without text shaping: a new line is laid out without a pass through HarfBuzz.
// It serves every line that it draws exactly as the shaped font would.
QFont UnshapedFont(QFont font);
// Whether a line (Windows-1252) could look different in the unshaped font.
bool ShapingChangesPixels(std::string_view line);

class ChatLog : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRepaintGapMs = 250;

  explicit ChatLog(QWidget* parent = nullptr);
  ~ChatLog() override;

  // Adds Windows-1252 text after the last line; a line break in it starts another line, as
  // in any text box.
  void AppendLine(std::string_view text);
  // Shows the last line at the bottom.
  void ScrollToBottom();
  void clear();

  bool isReadOnly() const { return true; }
  std::size_t lineCount() const { return lines_.size(); }
  // Every line, joined by '\n'.
  QString toPlainText() const;
  // The last line; empty when there is none.
  QString lastLine() const;
  QString selectedText() const;
  void selectAll();
  void copy() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // A place in the text: a line and a character of it.
  struct Spot {
    std::size_t line = 0;
    int ch = 0;
    auto operator<=>(const Spot&) const = default;
  };
  // Where a line was drawn in the last paint.
  struct Drawn {
    std::size_t line;
    qreal top;
  };

  QTextLayout& Layout(std::size_t line);
  qreal LineHeight(std::size_t line) { return LineHeight(Layout(line)); }
  static qreal LineHeight(const QTextLayout& layout);
  qreal TextWidth() const;
  qreal AvailableHeight() const;
  void ForgetLayouts();
  // Counts the first lines that fit on one screen, from where the last count stopped.
  void MeasureFirstPage();
  void ScheduleSync();
  // Brings the scroll bar up to date with the lines and repaints.
  void Sync();
  void UpdateScrollBar();
  Spot SpotAt(const QPoint& point);
  bool hasSelection() const { return anchor_ != cursor_; }
  void SelectionChanged();

  QFont unshaped_;
  LineStore lines_;
  std::map<std::size_t, std::unique_ptr<QTextLayout>> layouts_;
  std::vector<Drawn> drawn_;
  // The first page: the first `fitting_` lines fit in the box; `overflowed_` once one did not.
  std::size_t fitting_ = 0;
  qreal fittingHeight_ = 0;
  bool overflowed_ = false;

  bool followBottom_ = false;
  bool syncPending_ = false;
  bool syncing_ = false;
  QTimer syncTimer_;
  QElapsedTimer sinceSync_;

  Spot anchor_;
  Spot cursor_;
  bool selecting_ = false;
};

}  // namespace vh
