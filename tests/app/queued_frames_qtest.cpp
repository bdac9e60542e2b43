// Frames that wait behind something: behind a real modal box that a player answers late, and
// behind a newcomer that leaves before the host has read what it said. Every byte that arrived
// must reach the handlers, in order, whatever else happens meanwhile; and a newcomer's welcome
// is the first thing it gets, however many frames wait before it in the host's queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/qtext.h"
#include "lobby/transport.h"
#include "lobby/wire.h"
#include "support/fixture.h"
#include "support/rawsocket.h"

namespace vh::test {
namespace {

using Lines = std::vector<std::string>;

// Answers each real message box with the Return key, a while after it has opened, as a player
// who reads it first would. The box's own event loop runs in between.
class LatePlayer {
 public:
  explicit LatePlayer(int delayMs) : delayMs_(delayMs) {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Look(); });
    poll_.start();
  }
  QStringList texts;  // of the boxes answered, in order

 private:
  void Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box lives on its opener's stack: the next one may have the same address as the last.
    if (!box || box == seen_.data()) return;
    seen_ = box;
    QTimer::singleShot(delayMs_, box, [this, box] {
      texts << box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
  }
  int delayMs_;
  QTimer poll_;
  QPointer<QMessageBox> seen_;
};

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Lines LogOf(const Window& w) {
  Lines out;
  for (const QString& line : w.log()) out.push_back(B(line));
  return out;
}

TEST(QueuedFrames, HostHandlesWhatAPlayerSentWhileItsBoxWasOpen) {
  NoSleep sleeps;
  const int port = FreePort();
  Window host("Hana", port);
  host->HostIP->setText("192.0.2.1");
  host->BOTHOSTClick();
  ASSERT_TRUE(host->session().hosting());
  Peer alice("127.0.0.2", port);
  Peer bob("127.0.0.3", port);
  ASSERT_TRUE(alice.connected() && bob.connected());
  alice.Send("NICK:alice");
  bob.Send("NICK:bob");
  ASSERT_TRUE(WaitFor([&] { return host->session().roster().size() == 3; }));

  LatePlayer player(700);
  alice.Send("CGIP:alice,1.2.3.4");
  // The second box and the chat line arrive while the first box is still open.
  QTimer::singleShot(300, [&] { alice.Send("CGIP:alice,1.2.3.4"); });
  QTimer::singleShot(600, [&] { alice.Send("TEXT:alice: after two"); });

  EXPECT_TRUE(WaitFor([&] { return Has(bob.frames(), "TEXT:alice: after two"); }, 5000));
  EXPECT_EQ(player.texts, QStringList({"[alice,1.2.3.4]", "[alice,1.2.3.4]"}));
  EXPECT_TRUE(Has(LogOf(host), "alice: after two"));
  // Both changes reached bob, before the chat line that followed them.
  const Lines got = bob.frames();
  const Lines tail(std::find(got.begin(), got.end(), "CGIP:alice,1.2.3.4"), got.end());
  EXPECT_EQ(tail, (Lines{"CGIP:alice,1.2.3.4", "CGIP:alice,1.2.3.4", "TEXT:alice: after two"}));
}

TEST(QueuedFrames, ClientHandlesWhatTheHostSentWhileItsBoxWasOpen) {
  NoSleep sleeps;
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  Window client("Cida", server.serverPort());
  client->HostIP->setText("192.0.2.5");
  client->IPtoJOIN->setText("127.0.0.1");
  client->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
  client->BOTJOINClick();
  ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }));
  QTcpSocket* link = server.nextPendingConnection();
  const auto send = [&](const std::string& frame) {
    const std::string bytes = frame + kTerminator;
    link->write(bytes.data(), static_cast<qint64>(bytes.size()));
    link->flush();
  };
  ASSERT_TRUE(WaitFor([&] { return client->session().connected(); }));
  send("LIST:Hana,Zeno,");
  send("IPLS:192.0.2.1,192.0.2.9,");
  ASSERT_TRUE(WaitFor([&] { return client->session().roster().size() == 3; }));

  LatePlayer player(700);
  send("CGIP:Zeno,1.2.3.4");
  QTimer::singleShot(300, [&] { send("CGIP:Zeno,5.6.7.8"); });
  QTimer::singleShot(600, [&] { send("TEXT:Zeno: after two"); });

  EXPECT_TRUE(WaitFor([&] { return Has(LogOf(client), "Zeno: after two"); }, 5000));
  EXPECT_EQ(player.texts, QStringList({"[Zeno,1.2.3.4]", "[Zeno,5.6.7.8]"}));
  EXPECT_EQ(client->session().roster().addresses(), (Lines{"192.0.2.5", "192.0.2.1", "5.6.7.8"}));
}

// --- Newcomers ---------------------------------------------------------------------------------

std::string NewcomerAddress(int i) {
  return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
}

// Whether the first two frames are this connection's welcome: anything before it (another
// player's ENTR:, a line) would be handled by a client that has no roster yet, which puts that
// player where the host belongs.
bool WelcomedFirst(const Lines& frames) {
  return frames.size() >= 2 && frames[0].rfind(tag::kList, 0) == 0 &&
         frames[1].rfind(tag::kAddressList, 0) == 0;
}

// What a player must see of newcomer i, in this order, among everything else.
Lines Expected(int i) {
  const std::string nick = "p" + std::to_string(i);
  return {"ENTR:" + nick + "," + NewcomerAddress(i), "TEXT:" + nick + ": hi",
          "TEXT: " + nick + " caiu. (timeout)", "SAIU:" + nick};
}

bool InOrder(const Lines& frames, const Lines& wanted) {
  auto at = frames.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, frames.end(), w);
    if (at == frames.end()) return false;
    ++at;
  }
  return true;
}

// 300 newcomers, one after another and a few ms apart, each from an address of its own: it
// connects, says who it is at once, reads its first two frames, says one line and goes, half of
// them with an orderly close and half with a reset. carol talks all the time meanwhile, so the
// host's queue always holds other players' frames that it forwards to everyone.
TEST(QueuedFrames, NewcomersThatLeaveAtOnceAreWelcomedFirstHeardAndDropped) {
  NoSleep sleeps;
  FakeDialogs dialogs;
  const int port = FreePort();
  Window host("Hana", port);
  host->HostIP->setText("192.0.2.1");
  host->BOTHOSTClick();
  ASSERT_TRUE(host->session().hosting());
  Peer alice("127.0.0.2", port);
  Peer bob("127.0.0.3", port);
  alice.Send("NICK:alice");
  bob.Send("NICK:bob");
  ASSERT_TRUE(WaitFor([&] { return host->session().roster().size() == 3; }));

  constexpr int kNewcomers = 300;
  std::atomic<bool> over{false};
  std::atomic<int> failures{0};
  std::mutex failedLock;
  std::string firstFailure;  // what went wrong first, for the failure's message
  const auto fail = [&](const std::string& what) {
    const std::lock_guard<std::mutex> lock(failedLock);
    if (failures++ == 0) firstFailure = what;
  };
  // Both threads read the host's answers until they end, so the host's event loop must run until
  // they have: joined while it is stopped, carol waits for a PONG: that cannot come.
  std::atomic<int> threadsDone{0};
  // Newcomers whose first frames were not their welcome, and the first such frame seen.
  std::atomic<int> notWelcomedFirst{0};
  std::string firstWrong;
  std::thread carol([&] {
    RawSocket s = RawSocket::Dial("127.0.0.4", port);
    if (!s.SendAll("NICK:carol\xFF")) {
      fail("carol could not say who she is");
      over = true;
    }
    // She talks in rounds of kRound lines, each closed by a PING:, and starts a round only once
    // the host has answered the PING: of the round before last: the host always has her lines
    // waiting, yet never more than two rounds, however fast it forwards them. A fixed rate would
    // measure the host's speed instead: under Wine a send costs some 35 times what it costs on
    // Linux (650 us against 19 us for a line forwarded to three players), and a host that fell
    // behind a line every 0.5 ms took seconds over each 64 KiB read, while the newcomers waited.
    constexpr int kRound = 50;
    std::string buffer;
    int pongsOwed = 0;
    bool lost = false;
    for (int n = 0; !over && !lost;) {
      for (int k = 0; k < kRound; ++k, ++n) {
        s.SendAll("TEXT:carol: line " + std::to_string(n) + kTerminator);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      s.SendAll(std::string(tag::kPing) + "carol" + kTerminator);
      for (++pongsOwed; pongsOwed > 1;) {
        const auto frame = s.ReadFrame(buffer);
        if (!frame) {
          fail("carol waited 5 s in vain for the PONG: of line " + std::to_string(n));
          lost = true;
          break;
        }
        if (frame->rfind(tag::kPong, 0) == 0) --pongsOwed;
      }
    }
    ++threadsDone;
  });
  std::thread newcomers([&] {
    for (int i = 0; i < kNewcomers && !over; ++i) {
      RawSocket s = RawSocket::Dial(NewcomerAddress(i), port);
      const std::string nick = "p" + std::to_string(i);
      std::string buffer;
      Lines first;
      bool ok = s.SendAll("NICK:" + nick + kTerminator);
      while (ok && first.size() < 2) {
        const auto frame = s.ReadFrame(buffer);
        ok = frame.has_value();
        if (ok) first.push_back(*frame);
      }
      if (ok && !WelcomedFirst(first) && notWelcomedFirst++ == 0) {
        firstWrong = "p" + std::to_string(i) + " got " + first[0] + " | " + first[1];
      }
      if (!ok) {
        fail(nick + " got " + std::to_string(first.size()) + " frame(s) of its welcome, then none");
      } else if (!s.SendAll("TEXT:" + nick + ": hi" + kTerminator)) {
        fail(nick + " could not say its line");
      }
      if (i % 2 == 1) s.ResetOnClose();
      s.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    over = true;
    ++threadsDone;
  });

  const auto everyoneSeen = [&](Peer& peer) {
    const Lines frames = peer.frames();
    for (int i = 0; i < kNewcomers; ++i) {
      if (!InOrder(frames, Expected(i))) return false;
    }
    return true;
  };
  // A bound for a hang, not a speed: under Wine, beside another Wine suite on two cores, the 300
  // took 72 s; ctest ends the process at 180 s.
  WaitFor([&] { return over.load() && everyoneSeen(alice) && everyoneSeen(bob); }, 150000);
  over = true;
  // Each thread's reads give up after 5 s: a bound for this wait.
  EXPECT_TRUE(WaitFor([&] { return threadsDone == 2; }, 20000));
  newcomers.join();
  carol.join();

  EXPECT_EQ(failures, 0) << "the first: " << firstFailure;
  EXPECT_EQ(notWelcomedFirst, 0) << notWelcomedFirst << " of " << kNewcomers
                                 << " newcomers got something before their welcome; the first: "
                                 << firstWrong;
  for (Peer* peer : {&alice, &bob}) {
    const Lines frames = peer->frames();
    std::vector<int> missed;
    for (int i = 0; i < kNewcomers; ++i) {
      if (!InOrder(frames, Expected(i))) missed.push_back(i);
    }
    EXPECT_TRUE(missed.empty()) << missed.size() << " of " << kNewcomers
                                << " newcomers not seen whole, the first p" << missed.front();
  }
  // Nobody is left behind in the roster once carol has gone too: the host, alice, bob.
  EXPECT_TRUE(WaitFor([&] { return host->session().roster().size() == 3; }));
}

// Eight newcomers arrive a few ms apart while a real box holds the host's queue, each saying who
// it is at once; the host's player types a line meanwhile, and alice talks. Once the box is
// answered every newcomer, and a client window among them, must get its welcome first.
TEST(QueuedFrames, NewcomersBehindAnOpenBoxGetTheirWelcomeFirst) {
  NoSleep sleeps;
  const int port = FreePort();
  Window host("Hana", port);
  host->HostIP->setText("192.0.2.1");
  host->BOTHOSTClick();
  ASSERT_TRUE(host->session().hosting());
  Peer alice("127.0.0.2", port);
  Peer bob("127.0.0.3", port);
  alice.Send("NICK:alice");
  bob.Send("NICK:bob");
  ASSERT_TRUE(WaitFor([&] { return host->session().roster().size() == 3; }));

  constexpr int kNewcomers = 8;
  std::vector<std::unique_ptr<Peer>> newcomers;
  Window cida("Cida", port);
  cida->HostIP->setText("192.0.2.7");
  cida->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.30"));
  cida->IPtoJOIN->setText("127.0.0.1");

  LatePlayer player(900);
  alice.Send("CGIP:alice,1.2.3.4");  // the host's box, answered 0.9 s after it opens
  for (int i = 0; i < kNewcomers; ++i) {
    QTimer::singleShot(100 + 5 * i, [&, i] {
      auto p = std::make_unique<Peer>(QString("127.0.0.%1").arg(20 + i), port);
      p->Send("NICK:n" + std::to_string(i));
      newcomers.push_back(std::move(p));
      if (i == kNewcomers / 2) cida->BOTJOINClick();
    });
  }
  QTimer::singleShot(200, [&] { alice.Send("TEXT:alice: meanwhile"); });
  QTimer::singleShot(300, [&] {
    host->Mensagem->setText("enquanto a caixa espera");
    host->Button1->click();
  });

  ASSERT_TRUE(WaitFor([&] { return player.texts.size() == 1; }, 5000));
  ASSERT_TRUE(WaitFor(
      [&] {
        return newcomers.size() == kNewcomers &&
               cida->session().roster().size() >= 4 + kNewcomers &&
               std::all_of(newcomers.begin(), newcomers.end(),
                           [](const auto& p) { return p->frames().size() >= 2; });
      },
      5000));
  int wrong = 0;
  for (int i = 0; i < kNewcomers; ++i) {
    const Lines frames = newcomers[i]->frames();
    if (WelcomedFirst(frames)) continue;
    ++wrong;
    ADD_FAILURE() << "n" << i << " first got " << frames[0] << " | " << frames[1];
  }
  EXPECT_EQ(wrong, 0) << wrong << " of " << kNewcomers << " newcomers not welcomed first";
  // The client window lists the host first and nobody twice.
  const Lines nicks = cida->session().roster().nicks();
  EXPECT_EQ(nicks.at(1), "Hana");
  EXPECT_EQ(std::set<std::string>(nicks.begin(), nicks.end()).size(), nicks.size());
  // The line typed while the box was open reached the players who were there.
  EXPECT_TRUE(WaitFor([&] { return Has(bob.frames(), "TEXT:Hana: enquanto a caixa espera"); }));
}

}  // namespace
}  // namespace vh::test
