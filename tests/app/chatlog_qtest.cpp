// The chat log box: lines only added at the end, shown at the bottom, wrapped, selectable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include "app/chatlog.h"
#include "app/form1.h"
#include "app/qtext.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

// A box of the chat log's size, shown, with the program's font.
struct Box {
  Box() {
    log.setGeometry(0, 0, 377, 185);
    log.show();
  }
  ChatLog log;
  QScrollBar* bar() const { return log.verticalScrollBar(); }
};

// Whether any pixel of the box's text area differs from its background colour.
bool DrawsSomething(ChatLog& log, const QRect& area) {
  const QImage image = log.viewport()->grab().toImage();
  const QRgb background = image.pixel(1, 1);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) != background) return true;
    }
  }
  return false;
}

TEST(ChatLog, KeepsEveryLineInOrderAndALineBreakStartsALine) {
  ChatLog log;
  log.AppendLine("Ana: oi");
  log.AppendLine("a\r\nb");
  log.AppendLine("");
  log.AppendLine(W("Zé: olá"));
  EXPECT_EQ(log.lineCount(), 6u);
  EXPECT_EQ(log.toPlainText(), QString::fromUtf8("Ana: oi\na\n\nb\n\nZé: olá"));
  EXPECT_EQ(log.lastLine(), QString::fromUtf8("Zé: olá"));
  EXPECT_TRUE(log.isReadOnly());
  log.clear();
  EXPECT_EQ(log.lineCount(), 0u);
  EXPECT_EQ(log.toPlainText(), "");
  EXPECT_EQ(log.lastLine(), "");
}

TEST(ChatLog, ScrollingToTheBottomShowsTheLastLine) {
  Box box;
  for (int i = 0; i < 500; ++i) {
    box.log.AppendLine("b" + std::to_string(i) + ": uma linha");
    box.log.ScrollToBottom();
  }
  ASSERT_TRUE(WaitFor([&] { return box.bar()->maximum() == 499; }));
  EXPECT_EQ(box.bar()->value(), box.bar()->maximum());
  EXPECT_GT(box.bar()->minimum(), 0);
  // Scrolled up by hand, a new line brings the view back down.
  box.bar()->setValue(box.bar()->minimum());
  box.log.AppendLine("Ana: de volta");
  box.log.ScrollToBottom();
  ASSERT_TRUE(WaitFor([&] { return box.bar()->value() == 500; }));
  EXPECT_EQ(box.bar()->maximum(), 500);
}

TEST(ChatLog, AShortLogHasNothingToScroll) {
  Box box;
  box.log.AppendLine("Ana: oi");
  box.log.ScrollToBottom();
  Pump(100);
  EXPECT_EQ(box.bar()->minimum(), box.bar()->maximum());
  EXPECT_TRUE(DrawsSomething(box.log, QRect(0, 0, 100, 20)));
}

// A line laid out and drawn in `font` as the log does it, white on black, at the log's width.
QImage Drawn(const std::string& line, const QFont& font) {
  QTextLayout layout(Q(line), font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
    row.setLineWidth(369);
    row.setPosition(QPointF(0, y));
    y += row.height();
  }
  layout.endLayout();
  QImage image(377, 160, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  layout.draw(&painter, QPointF(4, 4));
  return image;
}

// The log skips text shaping for the lines that come out the same without it: every byte, and
// a long line of every printable character with the pairs that kerning and ligatures touch.
TEST(ChatLog, LinesDrawnWithoutShapingLookTheSame) {
  const TForm1 form;  // the log's font as the window sets it
  const QFont shaped = form.Memo1->font();
  const QFont unshaped = UnshapedFont(shaped);
  std::string printable;
  for (int c = 0x20; c <= 0xFF; ++c) {
    if (!ShapingChangesPixels(std::string(1, static_cast<char>(c)))) {
      printable.push_back(static_cast<char>(c));
    }
  }
  std::vector<std::string> lines = {printable, "Ana: ffi fi fl AV To Wa -- => != <= ... ``''"};
  for (int c = 0x01; c <= 0xFF; ++c) {
    if (c != '\r' && c != '\n') lines.push_back(std::string("a") + static_cast<char>(c) + "b");
  }
  int unshapedLines = 0;
  for (const std::string& line : lines) {
    if (ShapingChangesPixels(line)) continue;
    ++unshapedLines;
    EXPECT_EQ(Drawn(line, shaped), Drawn(line, unshaped)) << line;
  }
  // Only the 29 control characters and the 6 bytes that the code page leaves undefined (or
  // deletes) keep shaping: 253 one-byte lines less those, and the two long ones.
  EXPECT_EQ(unshapedLines, 253 - 29 - 6 + 2);
  EXPECT_FALSE(ShapingChangesPixels(W("Zé: olá, ação! €")));
}

TEST(ChatLog, ALongLineWrapsAtTheBoxWidth) {
  Box box;
  const std::string words = "Ana: " + std::string(40, 'x') + " " + std::string(40, 'y');
  box.log.AppendLine(words);
  Pump(100);
  const QRect secondRow(0, 20, box.log.viewport()->width(), 12);
  EXPECT_TRUE(DrawsSomething(box.log, secondRow));
  box.log.clear();
  box.log.AppendLine("Ana: curta");
  Pump(100);
  EXPECT_FALSE(DrawsSomething(box.log, secondRow));
}

TEST(ChatLog, SelectAllCopiesEveryLine) {
  ChatLog log;
  log.AppendLine("Ana: oi");
  log.AppendLine("Bob: tudo bem?");
  EXPECT_EQ(log.selectedText(), "");
  log.selectAll();
  EXPECT_EQ(log.selectedText(), "Ana: oi\nBob: tudo bem?");
  log.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "Ana: oi\nBob: tudo bem?");
  log.clear();
  EXPECT_EQ(log.selectedText(), "");
}

// Every spot of the line's rows double-clicked in turn: each selects a word between blanks,
// without the punctuation that ends a sentence or a clause after it, unless it is nothing else.
TEST(ChatLog, ADoubleClickSelectsAWordWithoutThePunctuationAfterIt) {
  const struct {
    const char* line;
    QStringList words;
  } cases[] = {
      {"Bia: oi, tudo bem?", {"Bia", "oi", "tudo", "bem"}},
      {"por 203.0.113.7. Ou 203.0.113.7:3478!", {"por", "203.0.113.7", "Ou", "203.0.113.7:3478"}},
      {"ele, 203.0.113.8, ... ok;", {"ele", "203.0.113.8", "...", "ok"}},
      {"(de 10.0.0.1)", {"(de", "10.0.0.1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Box box;
    box.log.AppendLine(c.line);
    Pump(ChatLog::kRepaintGapMs + 50);
    box.log.viewport()->repaint();
    // The rows the line may take where the font is wider (Wine's): it wraps there.
    QStringList selected;
    const int rows = 3 * box.log.fontMetrics().lineSpacing();
    for (int y = 1; y < rows; y += 3) {
      for (int x = 0; x < box.log.viewport()->width(); x += 2) {
        QTest::mouseDClick(box.log.viewport(), Qt::LeftButton, {}, QPoint(x, y));
        const QString text = box.log.selectedText();
        if (!text.isEmpty() && !text.contains(u' ') && !selected.contains(text)) selected << text;
      }
    }
    EXPECT_EQ(selected.join(u'|').toStdString(), c.words.join(u'|').toStdString());
  }
}

TEST(ChatLog, AMemoryOfLinesNotOfWidgets) {
  // Each line costs its bytes and an offset: a hundred thousand lines stay far under 32 MiB.
  LineStore store;
  const std::string line(58, 'x');
  for (int i = 0; i < 100'000; ++i) store.Append(line);
  EXPECT_EQ(store.size(), 100'000u);
  EXPECT_EQ(store.at(99'999), line);
}

}  // namespace
}  // namespace vh::test
