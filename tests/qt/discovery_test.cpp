// Lobbies found on the local network, over loopback: a host's window answers, a start panel's
// window offers it in the address box and joins it; hostile answers and floods of queries.
// The broadcasts themselves, across real interfaces, are checked in network namespaces by
// tools/test-discovery.sh; here every query goes to 127.0.0.1, so the test also runs under Wine.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <algorithm>

#include "app/discoveryhook.h"
#include "app/form1.h"
#include "app/lobbycompletion.h"
#include "lobby/discovery.h"
#include "lobby/lobbyresponder.h"
#include "qt/fixture.h"
#include "settings/programsettings.h"

namespace vh::test {
namespace {

// A UDP port nothing is bound to right now.
quint16 FreeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

std::vector<std::uint32_t> ToLoopback() {
  return {0x7F000001u};
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host's answers name 127.0.0.5: another address than the box's "127.0.0.1", so that
    // choosing the entry is seen to fill the box.
    UseLanDiscovery(
        {port, ToLoopback, [] {
           return std::vector<Ipv4Interface>{{"lo", 0x7F000005u, 0xFF000000u, true, false}};
         }});
  }
  void TearDown() override { UseLanDiscovery({}); }

  std::unique_ptr<Window> Host() {
    auto w = std::make_unique<Window>("Hana", lobbyPort);
    (*w)->BOTHOSTClick();
    EXPECT_TRUE((*w)->IsHost);
    return w;
  }
  std::unique_ptr<Window> Seeker(const std::string& nick) {
    auto w = std::make_unique<Window>(nick, lobbyPort);
    (*w)->SearchLobbies();
    EXPECT_NE((*w)->lobbyCompletion(), nullptr);
    return w;
  }
  static QStringList Offered(const Window& w) {
    return w->lobbyCompletion() ? w->lobbyCompletion()->lines() : QStringList{};
  }

  FakeDialogs dialogs;
  NoSleep sleeps;
  const quint16 port = FreeUdpPort();
  const int lobbyPort = FreePort();
};

TEST_F(Discovery, TheBoxOffersTheHostAndChoosingItThenJoinJoins) {
  auto host = Host();
  auto bia = Seeker("Bia");
  QElapsedTimer took;
  took.start();
  ASSERT_TRUE(WaitFor([&] { return !Offered(*bia).isEmpty(); }, 3000));
  EXPECT_LT(took.elapsed(), 2000);
  EXPECT_EQ(Offered(*bia), QStringList{"127.0.0.5 - Hana (1 jogador)"});
  // Nothing is joined, and the box is as it was, until the player chooses.
  EXPECT_FALSE((*bia)->Joining);
  EXPECT_EQ((*bia)->IPtoJOIN->text(), "127.0.0.1");

  // The player clicks the box, goes down to the entry and presses Enter. (The box takes the
  // completion's choice only while it has the focus, as it has once clicked.)
  (*bia)->show();
  (*bia)->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(bia->form1.get()));
  (*bia)->IPtoJOIN->clear();
  QTest::mouseClick((*bia)->IPtoJOIN, Qt::LeftButton);
  QAbstractItemView* popup = (*bia)->lobbyCompletion()->completer()->popup();
  ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }, 2000));
  QTest::keyClick(popup, Qt::Key_Down);
  QTest::keyClick(popup, Qt::Key_Return);
  EXPECT_EQ((*bia)->IPtoJOIN->text(), "127.0.0.5");
  EXPECT_FALSE((*bia)->Joining);

  (*bia)->BOTJOINClick();
  ASSERT_TRUE(WaitFor([&] { return (*bia)->IsConnected; }));
  ASSERT_TRUE(WaitFor([&] { return (*host)->roster.size() == 2; }));
  EXPECT_EQ((*host)->roster.at(1).nick, "Bia");

  // A second start panel sees two players now.
  auto caio = Seeker("Caio");
  EXPECT_TRUE(WaitFor(
      [&] { return Offered(*caio) == QStringList{"127.0.0.5 - Hana (2 jogadores)"}; }, 3000));
}

TEST_F(Discovery, TypingWorksAsBeforeAndNarrowsTheList) {
  auto host = Host();
  auto bia = Seeker("Bia");
  ASSERT_TRUE(WaitFor([&] { return !Offered(*bia).isEmpty(); }, 3000));
  (*bia)->show();
  QLineEdit* box = (*bia)->IPtoJOIN;
  box->setFocus();
  box->clear();
  QTest::keyClicks(box, "10.0.0.9");
  EXPECT_EQ(box->text(), "10.0.0.9");
  EXPECT_FALSE((*bia)->lobbyCompletion()->completer()->popup()->isVisible());
  box->clear();
  QTest::keyClicks(box, "127");
  EXPECT_TRUE((*bia)->lobbyCompletion()->completer()->popup()->isVisible());
  EXPECT_EQ(box->text(), "127");
}

TEST_F(Discovery, AHostThatLeavesIsForgotten) {
  auto host = Host();
  auto bia = Seeker("Bia");
  ASSERT_TRUE(WaitFor([&] { return !Offered(*bia).isEmpty(); }, 3000));
  host.reset();
  EXPECT_TRUE(WaitFor([&] { return Offered(*bia).isEmpty(); }, 6000));
}

// A stand-in "lobby" on the port the start panel asks, answering what a hostile one would.
TEST_F(Discovery, HostileAnswersChangeNothingButTheList) {
  QUdpSocket liar;
  ASSERT_TRUE(liar.bind(QHostAddress::LocalHost, port));
  QUdpSocket otherPort;
  ASSERT_TRUE(otherPort.bind(QHostAddress::LocalHost, 0));
  auto bia = Seeker("Bia");
  ASSERT_TRUE(WaitFor([&] { return liar.hasPendingDatagrams(); }, 3000));
  const QNetworkDatagram query = liar.receiveDatagram();
  EXPECT_EQ(query.data().size(), static_cast<int>(kQuerySize));
  const auto send = [&](QUdpSocket& from, const std::string& bytes) {
    from.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), query.senderAddress(),
                       static_cast<quint16>(query.senderPort()));
  };
  const std::string good = MakeAnswer({"Ana", 2, false, "10.0.0.7"});
  const std::string hostile[] = {
      "garbage",
      std::string(2000, '\n'),
      good + std::string(200, ' '),              // oversized
      "VKHVA1\n<b>Ana</b>\r\n2\n0\n10.0.0.7\n",  // markup and a CR
      "VKHVA1\nAna\n2\n0\n10.0.0.7\n" + std::string(1, '\0'),
      std::string(65000, 'x'),
  };
  for (const std::string& h : hostile) send(liar, h);
  send(otherPort, good);  // a good answer from another port than the lobby's
  Pump(300);
  EXPECT_TRUE(Offered(*bia).isEmpty());

  // Thousands, each naming another address: the list stops at its bound. The flood may last
  // longer than the 3.5 s after which an entry is forgotten (under Wine on a busy machine each
  // send takes milliseconds: 5,000 took 19 s), and the first entries then give way to later
  // ones; so the list is watched throughout, and the entries are any of the flood's.
  qsizetype most = 0;
  const auto watch = [&] {
    most = std::max(most, Offered(*bia).size());
    return most;
  };
  for (int i = 0; i < 5000; ++i) {
    send(liar, MakeAnswer({"Ana", 2, false,
                           "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250)}));
    if (i % 500 == 0) {
      Pump(1);
      watch();
    }
  }
  WaitFor([&] { return watch() >= 32; }, 3000);
  Pump(300);
  EXPECT_EQ(watch(), 32);
  for (const QString& line : Offered(*bia)) {
    EXPECT_TRUE(line.startsWith("10.0.")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" - Ana (2 jogadores)")) << line.toStdString();
  }
  // The window is as it was: the start panel, no box, an empty chat log, the box's text.
  EXPECT_FALSE((*bia)->Panel1->isHidden());
  EXPECT_FALSE((*bia)->Joining || (*bia)->IsConnected || (*bia)->IsHost);
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_TRUE(bia->log().isEmpty());
  EXPECT_EQ((*bia)->IPtoJOIN->text(), "127.0.0.1");
  // They stop answering: the list empties within a few rounds.
  EXPECT_TRUE(WaitFor([&] { return Offered(*bia).isEmpty(); }, 6000));
}

// Queries from a raw socket: only an exact query is answered, the answer is never larger than
// it, and a flood gets a bounded number of answers while the lobby goes on.
TEST_F(Discovery, TheHostAnswersOnlyQueriesAndAtABoundedRate) {
  auto host = Host();
  QUdpSocket asker;
  ASSERT_TRUE(asker.bind(QHostAddress("127.0.0.2"), 0));
  const auto ask = [&](const std::string& bytes) {
    asker.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                        port);
  };
  const auto answers = [&](int ms) {
    std::vector<std::string> got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      Pump(10);
      while (asker.hasPendingDatagrams())
        got.push_back(asker.receiveDatagram().data().toStdString());
    }
    return got;
  };
  const std::string query = MakeQuery();
  for (const std::string& bad :
       {query.substr(0, 64), query + "x", std::string("VKHVQ1"), std::string(kQuerySize, 'x'),
        MakeAnswer({"Eve", 1, false, "10.0.0.1"})}) {
    ask(bad);
  }
  EXPECT_TRUE(answers(300).empty());

  ask(query);
  const auto one = answers(300);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_LE(one[0].size(), query.size());
  EXPECT_EQ(ParseAnswer(one[0]), (LobbyAnswer{"Hana", 1, false, "127.0.0.5"}));

  // A flood of 5,000 queries. The answers are read as they come: the flood lasts a second on
  // Linux but up to half a minute under Wine on a busy machine, whose 500 or so answers would
  // overflow the asker's receive buffer (about 256 datagrams) if left unread until the end.
  const int before = (*host)->lobbyResponder()->answered();
  QElapsedTimer flood;
  flood.start();
  std::vector<std::string> got;
  for (int i = 0; i < 5000; ++i) {
    ask(query);
    if (i % 100 == 0) {
      for (std::string& answer : answers(1)) got.push_back(std::move(answer));
    }
  }
  for (std::string& answer : answers(500)) got.push_back(std::move(answer));
  const double seconds = flood.elapsed() / 1000.0;
  const int sent = (*host)->lobbyResponder()->answered() - before;
  EXPECT_EQ(static_cast<int>(got.size()), sent);
  // The burst of 10, then 20 a second.
  EXPECT_LE(sent, 10 + static_cast<int>(20 * seconds) + 1) << seconds << " s";
  EXPECT_GE(sent, 10);
  // The lobby is as it was and still welcomes.
  Peer ana("127.0.0.3", lobbyPort);
  ASSERT_TRUE(ana.WaitFrames(2));
  EXPECT_EQ(ana.frames()[0], "LIST:Hana,");
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Loopback sockets at 127.0.0.2 and on, each on a port of its own, that send datagrams in turn.
class Senders {
 public:
  explicit Senders(int count) {
    for (int i = 0; i < count; ++i) {
      sockets_.push_back(std::make_unique<QUdpSocket>());
      EXPECT_TRUE(sockets_.back()->bind(QHostAddress(0x7F000002u + static_cast<quint32>(i)), 0));
    }
  }
  void Send(const std::string& bytes, const QHostAddress& to, quint16 port) {
    QUdpSocket& from = *sockets_[next_++ % sockets_.size()];
    from.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), to, port);
  }

 private:
  std::vector<std::unique_ptr<QUdpSocket>> sockets_;
  std::size_t next_ = 0;
};

// 1,000 datagrams at once, more than the system's queue holds (212,992 bytes on Linux, about 280
// of these), and then one genuine datagram, which each side must still read. A side that takes
// a slice of the burst outside readyRead leaves Qt a readyRead with nothing to read, after which
// Qt watches the socket no more (lobby/udpreader.h).
TEST_F(Discovery, AfterABurstEachSideStillReadsTheNextDatagram) {
  const struct {
    const char* what;
    bool host;    // the host's answers, or else the start panel's search
    int senders;  // at 127.0.0.2 and on, beside (for the search) the lobby itself
  } cases[] = {
      {"queries from one sender", true, 1},
      {"queries from four senders", true, 4},
      {"answers from the lobby alone", false, 0},
      {"answers from the lobby and four senders", false, 4},
  };
  constexpr int kBurst = 1000;
  const std::string query = MakeQuery();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.host) {
      auto host = Host();
      Senders flood(c.senders);
      for (int i = 0; i < kBurst; ++i) flood.Send(query, QHostAddress::LocalHost, port);
      // The budget's burst of 10 goes to the flood; half a second gives back 10 answers' worth.
      Pump(500);
      QUdpSocket asker;
      ASSERT_TRUE(asker.bind(QHostAddress("127.0.0.9"), 0));
      asker.writeDatagram(query.data(), static_cast<qint64>(query.size()), QHostAddress::LocalHost,
                          port);
      if (!WaitFor([&] { return asker.hasPendingDatagrams(); }, 3000)) {
        ADD_FAILURE() << "no answer";
        continue;
      }
      const QByteArray answer = asker.receiveDatagram().data();
      EXPECT_EQ(ParseAnswer(answer.toStdString()), (LobbyAnswer{"Hana", 1, false, "127.0.0.5"}));
    } else {
      QUdpSocket lobby;
      ASSERT_TRUE(lobby.bind(QHostAddress::LocalHost, port));
      auto bia = Seeker("Bia");
      ASSERT_TRUE(WaitFor([&] { return lobby.hasPendingDatagrams(); }, 3000));
      const QNetworkDatagram asked = lobby.receiveDatagram();
      const auto answer = [&](QUdpSocket& from, const LobbyAnswer& a) {
        const std::string bytes = MakeAnswer(a);
        from.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), asked.senderAddress(),
                           static_cast<quint16>(asked.senderPort()));
      };
      // The lobby's answers name 8 addresses, so that the list (32 at most) has room left; the
      // senders' come from another port than the lobby's and are read only to be dropped.
      Senders flood(c.senders);
      for (int i = 0; i < kBurst; ++i) {
        const LobbyAnswer a{"Ana", 2, false, "10.0.0." + std::to_string(1 + i % 8)};
        if (c.senders == 0 || i % 5 == 0) {
          answer(lobby, a);
        } else {
          const std::string bytes = MakeAnswer(a);
          flood.Send(bytes, asked.senderAddress(), static_cast<quint16>(asked.senderPort()));
        }
      }
      Pump(500);
      answer(lobby, {"Real", 1, false, "10.9.9.9"});
      EXPECT_TRUE(
          WaitFor([&] { return Offered(*bia).contains("10.9.9.9 - Real (1 jogador)"); }, 3000))
          << Offered(*bia).join(" | ").toStdString();
    }
  }
}

// About 1,000 queries a second for 4 s from four senders, 100 every tenth of a second, as they
// reach a window busy drawing: the host answers about 20 a second all along (the budget, not a
// deaf socket, holds it back), and answers a query just after.
TEST_F(Discovery, UnderAFloodTheHostAnswersAtItsRateThroughoutAndAfter) {
  auto host = Host();
  const LobbyResponder& responder = *(*host)->lobbyResponder();
  Senders flood(4);
  const std::string query = MakeQuery();
  constexpr int kSeconds = 4;
  std::vector<int> perSecond;
  QElapsedTimer clock;
  clock.start();
  int sent = 0;
  int before = responder.answered();
  while (static_cast<int>(perSecond.size()) < kSeconds) {
    for (; sent < clock.elapsed() / 100 * 100 + 100; ++sent) {
      flood.Send(query, QHostAddress::LocalHost, port);
    }
    Pump(1);
    if (clock.elapsed() >= 1000 * static_cast<qint64>(perSecond.size() + 1)) {
      perSecond.push_back(responder.answered() - before);
      before = responder.answered();
    }
  }
  std::string counts;
  for (const int n : perSecond) counts += std::to_string(n) + " ";
  SCOPED_TRACE("answers in each second: " + counts + "of " + std::to_string(sent) + " queries");
  // The burst of 10, then 20 a second; and never much fewer.
  int total = 0;
  for (const int n : perSecond) total += n;
  EXPECT_LE(total, 10 + 20 * static_cast<int>(clock.elapsed() / 1000) + 1);
  for (const int n : perSecond) EXPECT_GE(n, 15);

  Pump(300);
  QUdpSocket asker;
  ASSERT_TRUE(asker.bind(QHostAddress("127.0.0.9"), 0));
  asker.writeDatagram(query.data(), static_cast<qint64>(query.size()), QHostAddress::LocalHost,
                      port);
  EXPECT_TRUE(WaitFor([&] { return asker.hasPendingDatagrams(); }, 2000));
}

// What a peer receives on the lobby's port is the same with the answers on and off.
TEST_F(Discovery, TheLobbysWireIsTheSameWithAndWithoutIt) {
  std::vector<std::vector<std::string>> seen;
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    auto host = std::make_unique<Window>("Hana", lobbyPort);
    (*host)->Descoberta = on;
    (*host)->BOTHOSTClick();
    ASSERT_TRUE((*host)->IsHost);
    EXPECT_EQ((*host)->lobbyResponder() != nullptr, on);
    Peer ana("127.0.0.2", lobbyPort);
    ana.Send("NICK:Ana");
    Peer bia("127.0.0.3", lobbyPort);
    bia.Send("NICK:Bia");
    bia.Send("TEXT:Bia: oi");
    ASSERT_TRUE(ana.WaitFrames(4));
    Pump(200);
    seen.push_back(ana.frames());
  }
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(Discovery, TheSettingTurnsBothSidesOffAndIsOnlyRead) {
  const struct {
    const char* rede;
    bool on;
  } cases[] = {
      {"", true},
      {"[Rede]\r\nDescoberta=0\r\n", false},
      {"[rede]\r\ndescoberta = 0\r\n", false},
      {"[Rede]\r\nDescoberta=1\r\n", true},
      {"[Rede]\r\nRoteador=0\r\n", true},
  };
  const auto path = QString::fromStdU16String(ProgramSettingsFile().path().u16string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rede);
    Window w("Hana", lobbyPort);
    const std::string text =
        "[Principal]\r\nNick=Hana\r\nPasta=" + w.form1->Pasta() + "\r\n" + c.rede;
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(text.data(), static_cast<qint64>(text.size()));
    }
    w->FormActivate();  // reads the file, and starts asking when on
    EXPECT_EQ(w->Descoberta, c.on);
    EXPECT_EQ(w->lobbyCompletion() != nullptr, c.on);
    w->BOTHOSTClick();
    EXPECT_EQ(w->lobbyResponder() != nullptr, c.on);
    ASSERT_TRUE(w->FormCloseQuery());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), text);
  }
}

}  // namespace
}  // namespace vh::test
