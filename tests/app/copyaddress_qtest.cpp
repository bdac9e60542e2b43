// What the host gives the others to type, copied as a player copies it: a click on the address
// at the bottom right, or a double-click on it in the router's line, then Ctrl+C.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <optional>

#include "app/form1.h"
#include "app/qtext.h"
#include "router/notice.h"
#include "router/ports.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

class CopyAddress : public ::testing::Test {
 protected:
  // A host's lobby on screen, its own address `own`.
  std::unique_ptr<Window> Host(const QString& own) {
    auto w = std::make_unique<Window>("Hana", FreePort());
    (*w)->show();
    (*w)->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w->form1.get()));
    // After the first activation, which reads the machine's own address into the box.
    (*w)->HostIP->setText(own);
    (*w)->BOTHOSTClick();
    EXPECT_TRUE((*w)->session().hosting());
    EXPECT_TRUE((*w)->HostIP->isVisible());
    return w;
  }
  static QClipboard& Clipboard() { return *QApplication::clipboard(); }

  // Every spot of the log's screen double-clicked in turn: what each selects, where it touches
  // `needle`.
  static QStringList DoubleClicksOn(ChatLog& log, const QString& needle) {
    Pump(ChatLog::kRepaintGapMs + 50);
    log.viewport()->repaint();
    QStringList selected;
    const QSize size = log.viewport()->size();
    for (int y = 2; y < size.height(); y += 4) {
      for (int x = 2; x < size.width(); x += 4) {
        QTest::mouseDClick(log.viewport(), Qt::LeftButton, {}, QPoint(x, y));
        const QString text = log.selectedText();
        if (text.contains(needle) || (!text.isEmpty() && needle.contains(text))) {
          selected.push_back(text);
        }
      }
    }
    selected.removeDuplicates();
    return selected;
  }

  FakeDialogs dialogs;
  NoSleep sleeps;
};

TEST_F(CopyAddress, AClickOnTheOwnAddressThenCtrlCCopiesItWhole) {
  auto host = Host(QStringLiteral("203.0.113.9"));
  QLineEdit* box = (*host)->HostIP;
  const struct {
    const char* how;
    QPoint at;
    bool twice;
  } cases[] = {
      {"a click in the middle", box->rect().center(), false},
      {"a click at the left end", QPoint(2, box->height() / 2), false},
      {"a click past the text", QPoint(box->width() - 2, box->height() / 2), false},
      {"a double-click on a number",
       QPoint(box->fontMetrics().horizontalAdvance("203.0.1"), box->height() / 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Clipboard().setText(QStringLiteral("antes"));
    if (c.twice) {
      QTest::mouseDClick(box, Qt::LeftButton, {}, c.at);
    } else {
      QTest::mouseClick(box, Qt::LeftButton, {}, c.at);
    }
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard().text().toStdString(), "203.0.113.9");
    // The box is still read-only: the keys typed into it change nothing.
    QTest::keyClicks(box, "x");
    EXPECT_EQ(box->text().toStdString(), "203.0.113.9");
  }
  // A drag still selects a part, for whoever wants one.
  const int from = box->fontMetrics().horizontalAdvance("203.") + 1;
  const int to = box->fontMetrics().horizontalAdvance("203.0.113") + 1;
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(from, box->height() / 2));
  QTest::mouseMove(box, QPoint(to, box->height() / 2));
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(to, box->height() / 2));
  EXPECT_EQ(box->selectedText().toStdString(), "0.113");
}

// The router's line that names the outside address, in both of its forms: a router that
// forwarded the ports and told it, and a machine whose own address is public. Each address in
// it, double-clicked anywhere on it, is selected whole and without the sentence's punctuation,
// and Ctrl+C copies it.
TEST_F(CopyAddress, ADoubleClickOnTheAddressInTheRoutersLineCopiesItWhole) {
  router::Outcome forwarded;
  forwarded.method = "UPnP";
  forwarded.opened = router::HostPorts(8501);
  forwarded.externalAddress = "198.51.100.23";
  router::Outcome none;
  const struct {
    const char* how;
    QString own;
    router::Outcome outcome;
    QString address;
  } cases[] = {
      {"forwarded", QStringLiteral("192.168.0.10"), forwarded, QStringLiteral("198.51.100.23")},
      {"a public address", QStringLiteral("198.51.100.24"), none, QStringLiteral("198.51.100.24")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto host = Host(c.own);
    // The router's line as the program writes it when the router answers.
    (*host)->AddNotice(router::DescribeOutcome(c.outcome, true, B(c.own)));
    ASSERT_TRUE((*host)->Memo1->lastLine().contains(c.address))
        << (*host)->Memo1->lastLine().toStdString();
    const QStringList selected = DoubleClicksOn(*(*host)->Memo1, c.address);
    ASSERT_FALSE(selected.isEmpty()) << "the address is not on the screen";
    for (const QString& s : selected) EXPECT_EQ(s.toStdString(), c.address.toStdString());

    Clipboard().setText(QStringLiteral("antes"));
    QTest::keyClick((*host)->Memo1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard().text().toStdString(), c.address.toStdString());
  }
}

}  // namespace
}  // namespace vh::test
