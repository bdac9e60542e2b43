// The taskbar's nudge: asked for when a player enters or a line names this player while the
// window is not the active one; never for the player's own lines or while the window is active.
// Offscreen has no taskbar, so the window's count of requests is what is checked.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "app/form1.h"
#include "settings/programsettings.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

class Attention : public ::testing::Test {
 protected:
  // Another window of the program's own in front, as the game or a browser would be.
  void Elsewhere() {
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  }
  void Here(Window& w) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form1.get()));
  }
  static void Say(Window& w, const QString& line) {
    w->Mensagem->setText(line);
    w->Button1Click();
  }

  FakeDialogs dialogs;
  NoSleep sleeps;
  QWidget other;
  const int port = FreePort();
};

TEST_F(Attention, TheHostIsNudgedByArrivalsAndByItsName) {
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active);
    Window host("Hana", port);
    Here(host);  // the start-up runs on the first activation
    host->BOTHOSTClick();
    ASSERT_TRUE(host->session().hosting());
    if (!active) Elsewhere();
    const int none = 0;
    EXPECT_EQ(host->attentionAsked, none);

    Peer bia("127.0.0.2", port);
    bia.Send("NICK:Bia");
    ASSERT_TRUE(WaitFor([&] { return host->session().roster().size() == 2; }));
    const struct {
      const char* line;
      int more;
    } lines[] = {
        {"Bia: oi", 0},           {"Bia: oi hana!", 1},
        {"Bia: bahana", 0},       {"Hana: eu mesma", 0},  // a line under this player's own name
        {"Bia: HANA, vamos?", 1},
    };
    int expected = active ? 0 : 1;
    EXPECT_EQ(host->attentionAsked, expected);
    for (const auto& l : lines) {
      bia.Send(std::string("TEXT:") + l.line);
      ASSERT_TRUE(WaitFor([&] { return host.log().size() > 0 && host.log().last() == l.line; }));
      if (!active) expected += l.more;
      EXPECT_EQ(host->attentionAsked, expected) << l.line;
    }
    // The player's own lines, naming himself or not.
    Say(host, "oi Hana");
    Say(host, "oi Bia");
    EXPECT_EQ(host->attentionAsked, expected);
    // Leaving nudges nobody.
    bia.Send("QUIT:Bia");
    ASSERT_TRUE(WaitFor([&] { return host->session().roster().size() == 1; }));
    EXPECT_EQ(host->attentionAsked, expected);
    // Back to the window: from then on, nothing.
    if (!active) {
      Here(host);
      Peer caio("127.0.0.3", port);
      caio.Send("NICK:Caio");
      caio.Send("TEXT:Caio: oi Hana");
      ASSERT_TRUE(
          WaitFor([&] { return host.log().size() > 0 && host.log().last() == "Caio: oi Hana"; }));
      EXPECT_EQ(host->attentionAsked, expected);
    }
  }
}

TEST_F(Attention, AJoinedPlayerIsNudgedByArrivalsAndByItsName) {
  Window host("Hana", port);
  host->BOTHOSTClick();
  ASSERT_TRUE(host->session().hosting());
  Window bia("Bia", port);
  Here(bia);
  bia->IPtoJOIN->setText("127.0.0.1");
  bia->BOTJOINClick();
  ASSERT_TRUE(
      WaitFor([&] { return bia->session().connected() && host->session().roster().size() == 2; }));
  Elsewhere();
  EXPECT_EQ(bia->attentionAsked, 0);

  Peer caio("127.0.0.3", port);
  caio.Send("NICK:Caio");
  ASSERT_TRUE(WaitFor([&] { return bia->session().roster().size() == 3; }));
  EXPECT_EQ(bia->attentionAsked, 1);
  caio.Send("TEXT:Caio: bia, vem");
  ASSERT_TRUE(WaitFor([&] { return bia.log().last() == "Caio: bia, vem"; }));
  EXPECT_EQ(bia->attentionAsked, 2);
  Say(host, "oi Caio");  // through the host, not naming Bia
  ASSERT_TRUE(WaitFor([&] { return bia.log().last() == "Hana: oi Caio"; }));
  Say(bia, "oi Bia");  // her own line
  EXPECT_EQ(bia->attentionAsked, 2);
}

TEST_F(Attention, TheSettingTurnsItOffAndIsOnlyRead) {
  const struct {
    const char* janela;
    bool on;
  } cases[] = {
      {"", true},
      {"[Janela]\r\nAlerta=0\r\n", false},
      {"[janela]\r\nalerta = 0\r\n", false},
      {"[Janela]\r\nAlerta=1\r\n", true},
      {"[Principal]\r\nAlerta=0\r\n", true},  // only its own section counts
  };
  const auto path = QString::fromStdU16String(ProgramSettingsFile().path().u16string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.janela);
    Window host("Hana", port);
    const std::string text =
        "[Principal]\r\nNick=Hana\r\nPasta=" + host.form1->Pasta() + "\r\n" + c.janela;
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(text.data(), static_cast<qint64>(text.size()));
    }
    Here(host);
    EXPECT_EQ(host->switches.alert, c.on);
    host->BOTHOSTClick();
    Elsewhere();
    Peer bia("127.0.0.2", port);
    bia.Send("NICK:Bia");
    ASSERT_TRUE(WaitFor([&] { return host->session().roster().size() == 2; }));
    EXPECT_EQ(host->attentionAsked, c.on ? 1 : 0);
    ASSERT_TRUE(host->FormCloseQuery());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), text);
  }
}

}  // namespace
}  // namespace vh::test
