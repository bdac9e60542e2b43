// The start panel's address box with a port: "address:port" typed and JOIN clicked joins a host
// on that port; a plain address still joins the lobby's own port; the bad forms are refused.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

class JoinAddress : public ::testing::Test {
 protected:
  // A host listening on `hostPort`.
  std::unique_ptr<Window> Host() {
    auto w = std::make_unique<Window>("Hana", hostPort);
    (*w)->BOTHOSTClick();
    EXPECT_TRUE((*w)->session().hosting());
    return w;
  }
  // A start panel on screen whose own lobby port is `lobbyPort`, from `local`.
  std::unique_ptr<Window> Player(int lobbyPort, const std::string& nick = "Bia",
                                 const char* local = "127.0.0.2") {
    auto w = std::make_unique<Window>(nick, lobbyPort);
    (*w)->ClientSocket1->setLocalAddress(QHostAddress(QString::fromLatin1(local)));
    (*w)->show();
    (*w)->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w->form1.get()));
    return w;
  }
  // The player types `text` over the box, then clicks JOIN with the mouse or presses Enter.
  static void TypeAndClickJoin(Window& w, const QString& text, bool enter = false) {
    QTest::mouseClick(w->IPtoJOIN, Qt::LeftButton);
    w->IPtoJOIN->selectAll();
    QTest::keyClick(w->IPtoJOIN, Qt::Key_Backspace);
    QTest::keyClicks(w->IPtoJOIN, text);
    ASSERT_EQ(w->IPtoJOIN->text(), text);
    if (enter) {
      QTest::keyClick(w->IPtoJOIN, Qt::Key_Return);
      return;
    }
    ASSERT_TRUE(w->BOTJOIN->isVisible());
    QTest::mouseClick(w->BOTJOIN, Qt::LeftButton);
  }

  FakeDialogs dialogs;
  NoSleep sleeps;
  const int hostPort = FreePort();
  // Nothing listens there: a join that went to it fails.
  const int otherPort = [this] {
    int p = FreePort();
    while (p == hostPort) p = FreePort();
    return p;
  }();
  const QString failure = QString::fromUtf8(
      "Erro ao tentar conectar ao servidor. IP inválido ou servidor indisponível.");
};

// The players' own lobby port is not the host's: only the typed port reaches it.
TEST_F(JoinAddress, AnAddressWithTheHostsPortJoinsItByAClickOnJoinOrEnterInTheBox) {
  auto host = Host();
  const struct {
    const char* nick;
    const char* local;
    bool enter;
  } cases[] = {{"Bia", "127.0.0.2", false}, {"Caio", "127.0.0.3", true}};
  std::vector<std::unique_ptr<Window>> players;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    players.push_back(Player(otherPort, c.nick, c.local));
    Window& w = *players.back();
    TypeAndClickJoin(w, QStringLiteral("127.0.0.1:%1").arg(hostPort), c.enter);
    ASSERT_TRUE(WaitFor([&] { return w->session().connected(); }))
        << dialogs.messages.join("|").toStdString();
    ASSERT_TRUE(WaitFor([&] { return (*host)->session().roster().size() == players.size() + 1; }));
    EXPECT_EQ((*host)->session().roster().at(players.size()).nick, c.nick);
    EXPECT_EQ((*host)->session().roster().at(players.size()).address, c.local);
    // The address alone is the host's for the rest of the lobby (the tunnel's first probes).
    EXPECT_EQ(w->ClientSocket1->address(), "127.0.0.1");
  }
  EXPECT_FALSE(dialogs.messages.contains(failure));
}

TEST_F(JoinAddress, APortTypedOnceIsNotKeptForThePlainAddressAfterIt) {
  auto host = Host();
  // The player's lobby port is the host's; the typed port is one nobody listens on.
  auto bia = Player(hostPort);
  TypeAndClickJoin(*bia, QStringLiteral("127.0.0.1:%1").arg(otherPort));
  ASSERT_TRUE(WaitFor([&] { return dialogs.messages.contains(failure); }));
  EXPECT_FALSE((*bia)->session().connected());
  EXPECT_EQ((*host)->session().roster().size(), 1u);

  TypeAndClickJoin(*bia, QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(WaitFor([&] { return (*bia)->session().connected(); }));
  ASSERT_TRUE(WaitFor([&] { return (*host)->session().roster().size() == 2; }));
}

TEST_F(JoinAddress, TheBadFormsSayInvalidAddressAndTryNothing) {
  auto host = Host();
  auto bia = Player(otherPort);
  const QString invalid = QString::fromUtf8("IP inválido.");
  const QString forms[] = {
      QStringLiteral("127.0.0.1:0"),
      QStringLiteral("127.0.0.1:65536"),
      QStringLiteral("127.0.0.1:0%1").arg(hostPort),  // a leading zero
      QStringLiteral("127.0.0.1:"),
      QStringLiteral("127.0.0.1:+%1").arg(hostPort),
      QStringLiteral("127.0.0.1: %1").arg(hostPort),
      QStringLiteral("127.0.0.1:%1x").arg(hostPort),
      QStringLiteral("::"),
      QStringLiteral("::1"),
      QStringLiteral("[::1]:%1").arg(hostPort),
      QStringLiteral("::ffff:127.0.0.1"),
      QStringLiteral("localhost:%1").arg(hostPort),
      QStringLiteral("127.0.0.01:%1").arg(hostPort),
      QString::fromUtf8("127.0.0.1:%1ÿ").arg(hostPort),  // byte 0xFF in Windows-1252
      QStringLiteral("localhost"),
  };
  for (const QString& form : forms) {
    SCOPED_TRACE(form.toStdString());
    const qsizetype before = dialogs.messages.size();
    TypeAndClickJoin(*bia, form);
    ASSERT_EQ(dialogs.messages.size(), before + 1);
    EXPECT_EQ(dialogs.messages.back(), invalid);
    EXPECT_EQ((*bia)->session().phase(), Phase::Idle);
  }
  // Nothing reached the host, and the box still joins once the address is right.
  Pump(100);
  EXPECT_EQ((*host)->session().roster().size(), 1u);
  TypeAndClickJoin(*bia, QStringLiteral("127.0.0.1:%1").arg(hostPort));
  EXPECT_TRUE(WaitFor([&] { return (*host)->session().roster().size() == 2; }));
}

}  // namespace
}  // namespace vh::test
