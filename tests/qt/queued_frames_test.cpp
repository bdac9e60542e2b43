// Frames that wait behind something: behind a real modal box that a player answers late, and
// behind a newcomer that leaves before the host has read what it said. Every byte that arrived
// must reach the handlers, in order, whatever else happens meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/qtext.h"
#include "lobby/transport.h"
#include "lobby/wire.h"
#include "qt/fixture.h"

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
  ASSERT_TRUE(host->IsHost);
  Peer alice("127.0.0.2", port);
  Peer bob("127.0.0.3", port);
  ASSERT_TRUE(alice.connected() && bob.connected());
  alice.Send("NICK:alice");
  bob.Send("NICK:bob");
  ASSERT_TRUE(WaitFor([&] { return host->roster.size() == 3; }));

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
  ASSERT_TRUE(WaitFor([&] { return client->IsConnected; }));
  send("LIST:Hana,Zeno,");
  send("IPLS:192.0.2.1,192.0.2.9,");
  ASSERT_TRUE(WaitFor([&] { return client->roster.size() == 3; }));

  LatePlayer player(700);
  send("CGIP:Zeno,1.2.3.4");
  QTimer::singleShot(300, [&] { send("CGIP:Zeno,5.6.7.8"); });
  QTimer::singleShot(600, [&] { send("TEXT:Zeno: after two"); });

  EXPECT_TRUE(WaitFor([&] { return Has(LogOf(client), "Zeno: after two"); }, 5000));
  EXPECT_EQ(player.texts, QStringList({"[Zeno,1.2.3.4]", "[Zeno,5.6.7.8]"}));
  EXPECT_EQ(client->roster.addresses(), (Lines{"192.0.2.5", "192.0.2.1", "5.6.7.8"}));
}

// --- Newcomers that leave at once ------------------------------------------------------------

// A blocking socket with bounded waits, bound to its own loopback address.
int Dial(const std::string& local, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, local.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until a frame with tag `tag` has arrived; false on a timeout or a close.
bool ReadUntil(int fd, std::string_view tag, std::string& buffer) {
  while (true) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      if (buffer[i] != kTerminator) continue;
      const bool found = buffer.compare(start, tag.size(), tag) == 0;
      start = i + 1;
      if (found) {
        buffer.erase(0, start);
        return true;
      }
    }
    buffer.erase(0, start);
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

bool SendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string NewcomerAddress(int i) {
  return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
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

TEST(QueuedFrames, NewcomersThatLeaveAtOnceAreHeardAndDropped) {
  NoSleep sleeps;
  FakeDialogs dialogs;
  const int port = FreePort();
  Window host("Hana", port);
  host->HostIP->setText("192.0.2.1");
  host->BOTHOSTClick();
  ASSERT_TRUE(host->IsHost);
  Peer alice("127.0.0.2", port);
  Peer bob("127.0.0.3", port);
  alice.Send("NICK:alice");
  bob.Send("NICK:bob");
  ASSERT_TRUE(WaitFor([&] { return host->roster.size() == 3; }));

  constexpr int kNewcomers = 300;
  std::atomic<bool> over{false};
  std::atomic<int> failures{0};
  // carol talks all the time, so the host forwards her lines to newcomers that may have gone.
  std::thread carol([&] {
    const int fd = Dial("127.0.0.4", port);
    if (fd < 0 || !SendAll(fd, "NICK:carol\xFF")) {
      ++failures;
      over = true;
    }
    for (int n = 0; !over; ++n) {
      SendAll(fd, "TEXT:carol: line " + std::to_string(n) + kTerminator);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (fd >= 0) ::close(fd);
  });
  std::thread newcomers([&] {
    for (int i = 0; i < kNewcomers && !over; ++i) {
      const int fd = Dial(NewcomerAddress(i), port);
      std::string buffer;
      const std::string nick = "p" + std::to_string(i);
      if (fd < 0 || !ReadUntil(fd, tag::kList, buffer) ||
          !ReadUntil(fd, tag::kAddressList, buffer) || !SendAll(fd, "NICK:" + nick + kTerminator) ||
          !SendAll(fd, "TEXT:" + nick + ": hi" + kTerminator)) {
        ++failures;
      }
      if (i % 2 == 1) {  // a reset instead of an orderly close
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      if (fd >= 0) ::close(fd);
    }
    over = true;
  });

  const auto everyoneSeen = [&](Peer& peer) {
    const Lines frames = peer.frames();
    for (int i = 0; i < kNewcomers; ++i) {
      if (!InOrder(frames, Expected(i))) return false;
    }
    return true;
  };
  WaitFor([&] { return over.load() && everyoneSeen(alice) && everyoneSeen(bob); }, 90000);
  over = true;
  newcomers.join();
  carol.join();

  EXPECT_EQ(failures, 0);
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
  EXPECT_TRUE(WaitFor([&] { return host->roster.size() == 3; }));
}

}  // namespace
}  // namespace vh::test
