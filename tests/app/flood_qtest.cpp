// Floods and faults against a real host on loopback, with three players who stay connected
// throughout. After each one the host must still serve a newcomer, its two roster lists must agree
// with each other and with the connections that announced a player, and its memory and open file
// descriptors must be back where they were.
//
// The counts here keep each test to seconds. VH_FLOOD_LARGE=1 raises them to the full figures
// (tests/flood/run.sh), which print how long they took and how much memory they needed.
#include <gtest/gtest.h>
#include <malloc.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "app/form1.h"
#include "app/qtext.h"
#include "lobby/transport.h"
#include "lobby/wire.h"
#include "sound/clipplayer.h"
#include "support/fixture.h"
#include "support/rawsocket.h"

#if defined(__SANITIZE_ADDRESS__)
#define VH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VH_ASAN 1
#endif
#endif

namespace vh::test {
namespace {

using Lines = std::vector<std::string>;

bool Large() {
  return qEnvironmentVariableIsSet("VH_FLOOD_LARGE");
}
long Count(long small, long large) {
  return Large() ? large : small;
}

// Handles events until `done` holds, sleeping only while nothing is pending: thousands of waits
// in a row would spend most of their time in WaitFor's naps.
bool Soon(const std::function<bool()>& done, int ms = 20000) {
  const QDeadlineTimer deadline(ms);
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// --- What the process holds ------------------------------------------------------------------

#ifdef _WIN32
PROCESS_MEMORY_COUNTERS Counters() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) {
    ADD_FAILURE() << "GetProcessMemoryInfo failed: " << GetLastError();
  }
  return c;
}

long RssKb() {
  return static_cast<long>(Counters().WorkingSetSize / 1024);
}

// Sockets, files and threads are all handles here. Wine answers 0 whatever the process holds
// (Wine 8.0, a probe with ten sockets open: 0 before, during and after), so under Wine this
// compares nothing.
int OpenFds() {
  DWORD n = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &n)) {
    ADD_FAILURE() << "GetProcessHandleCount failed: " << GetLastError();
  }
  return static_cast<int>(n);
}

void GiveBackFreedMemory() {
  _heapmin();
}

// The largest working set since the process began: Windows has no way to set it back. Each test
// runs in a process of its own, and what the set-up takes stays below what the flood may add.
class PeakRss {
 public:
  long kb() const { return static_cast<long>(Counters().PeakWorkingSetSize / 1024); }
};
#else
// A field of /proc/self/status, in kB.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == field) {
      status >> kb;
      return kb;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

long RssKb() {
  return StatusKb("VmRSS:");
}

int OpenFds() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

void GiveBackFreedMemory() {
  malloc_trim(0);
}

// The largest resident size from its making on: the kernel's own high-water mark, set back to
// the present size first.
class PeakRss {
 public:
  PeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }
  long kb() const { return StatusKb("VmHWM:"); }
};
#endif

struct Usage {
  long rssKb;
  int fds;
};

Usage Now() {
  // Lets the allocator give back what was freed, so the figure shows what is still held.
  GiveBackFreedMemory();
  return {RssKb(), OpenFds()};
}

// Now(), once the descriptors have stopped changing: closed sockets go a moment after their
// events, and a window's sound output opens its connection to the sound server on a thread of
// its own.
Usage Steady() {
  Usage last = Now();
  for (int i = 0; i < 30; ++i) {
    Soon([] { return false; }, 100);
    const Usage next = Now();
    if (next.fds == last.fds) return next;
    last = next;
  }
  return last;
}

// AddressSanitizer keeps freed memory in quarantine, so the resident size says nothing there.
#ifdef VH_ASAN
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif
// What a flood may leave resident once it is over (allocator pages, Qt's caches), and what it
// may take while it lasts. A leak per frame or a buffer that holds the flood goes far beyond.
constexpr long kAfterSlackKb = 24 * 1024;
constexpr long kPeakSlackKb = 96 * 1024;

void Report(const char* what, long items, qint64 tookMs, const Usage& before, long peakKb,
            const Usage& after) {
  std::printf(
      "flood %s: %ld in %.3f s; RSS %ld MB before, %ld MB at peak, %ld MB after; fds %d, %d\n",
      what, items, tookMs / 1000.0, before.rssKb / 1024, peakKb / 1024, after.rssKb / 1024,
      before.fds, after.fds);
}

// --- The lobby ---------------------------------------------------------------------------------

std::string LastLine(const TForm1& w) {
  return B(w.Memo1->lastLine());
}

// A host with three players, client windows of their own, who stay connected throughout.
class Flood : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    host = std::make_unique<Window>("Hana", port);
    H().HostIP->setText("192.0.2.1");
    H().BOTHOSTClick();
    ASSERT_TRUE(H().session().hosting());
    for (int i = 0; i < 3; ++i) {
      stay.push_back(Join("Fica" + std::to_string(i), QString("127.0.0.%1").arg(2 + i)));
    }
    ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  }

  std::unique_ptr<Window> Join(const std::string& nick, const QString& local) {
    auto w = std::make_unique<Window>(nick, port);
    w->form1->HostIP->setText("192.0.2.9");
    w->form1->ClientSocket1->setLocalAddress(QHostAddress(local));
    w->form1->IPtoJOIN->setText("127.0.0.1");
    w->form1->BOTJOINClick();
    EXPECT_TRUE(Soon([&] {
      return w->form1->session().connected() && w->form1->session().roster().size() >= 2;
    }));
    return w;
  }

  TForm1& H() { return *host->form1; }

  bool EveryoneSees(std::size_t players) {
    if (H().session().roster().size() != players) return false;
    for (const auto& w : stay) {
      if (w->form1->session().roster().size() != players) return false;
    }
    return true;
  }

  // A peer that has joined as `nick` and whose entry the host shows.
  std::unique_ptr<Peer> Player(const std::string& nick, const QString& local = "127.0.0.5") {
    auto p = std::make_unique<Peer>(local, port);
    EXPECT_TRUE(p->connected());
    EXPECT_TRUE(Soon([&] { return p->frames().size() >= 2; }));
    const std::size_t before = H().session().roster().size();
    p->Send("NICK:" + nick);
    EXPECT_TRUE(Soon([&] { return H().session().roster().size() == before + 1; }));
    return p;
  }

  // Sends what `next` makes, until it makes nothing, as fast as the host takes it: no more than
  // a megabyte waits on the peer's side, and whatever the host answers is read and dropped.
  void Stream(Peer& p, const std::function<std::string()>& next) {
    for (bool more = true; more;) {
      if (p.socket().bytesToWrite() < (1 << 20)) {
        const std::string bytes = next();
        more = !bytes.empty();
        p.socket().write(bytes.data(), static_cast<qint64>(bytes.size()));
      }
      p.socket().readAll();
      QCoreApplication::processEvents();
      for (Connection* c : H().ServerSocket1->connections()) {
        ASSERT_LE(c->splitter().pendingBytes(), FrameSplitter::kMaxPending);
      }
    }
    ASSERT_TRUE(Soon([&] {
      p.socket().readAll();
      return p.socket().bytesToWrite() == 0;
    }));
  }

  // A chat line sent after the flood; once the host and the players show it, the host has dealt
  // with everything before it.
  void ThenSays(Peer& p, const std::string& line) {
    p.SendRaw(std::string(1, kTerminator) + "TEXT:" + line + kTerminator);
    ASSERT_TRUE(Soon(
        [&] {
          p.socket().readAll();
          if (LastLine(H()) != line) return false;
          for (const auto& w : stay) {
            if (LastLine(*w->form1) != line) return false;
          }
          return true;
        },
        120000));
  }

  // Both lists show the roster, and the roster's players are exactly the connections that
  // announced one and have not left.
  void ExpectRosterMatchesConnections() {
    const TForm1& h = H();
    ASSERT_EQ(h.Jogadores->count(), h.IPS->count());
    ASSERT_EQ(h.Jogadores->count(), static_cast<int>(h.session().roster().size()));
    for (int i = 0; i < h.Jogadores->count(); ++i) {
      EXPECT_EQ(B(h.Jogadores->item(i)->text()), h.session().roster().at(i).nick);
      EXPECT_EQ(B(h.IPS->item(i)->text()), h.session().roster().at(i).address);
    }
    std::multiset<std::string> listed, connected;
    for (std::size_t i = 1; i < h.session().roster().size(); ++i)
      listed.insert(h.session().roster().at(i).address);
    for (const Connection* c : h.ServerSocket1->connections()) {
      const auto g = h.session().guest(c->id());
      if (g && g->nick && !g->left) connected.insert(c->address());
    }
    EXPECT_EQ(listed, connected);
    for (const auto& w : stay) {
      EXPECT_EQ(w->form1->session().roster().size(), h.session().roster().size());
      EXPECT_EQ(w->form1->Jogadores->count(), w->form1->IPS->count());
    }
  }

  // A newcomer is welcomed, its line reaches the others, and it leaves again.
  void ExpectServing() {
    const std::size_t players = H().session().roster().size();
    const std::size_t connections = H().ServerSocket1->connections().size();
    Peer probe("127.0.0.9", port);
    ASSERT_TRUE(Soon([&] { return probe.frames().size() >= 2; }));
    EXPECT_EQ(probe.frames()[0], "LIST:" + JoinCommaList(H().session().roster().nicks()));
    EXPECT_EQ(probe.frames()[1], "IPLS:" + JoinCommaList(H().session().roster().addresses()));
    probe.Send("NICK:Novo");
    ThenSays(probe, "Novo: ainda serve?");
    EXPECT_TRUE(EveryoneSees(players + 1));
    probe.Send("QUIT:Novo");
    probe.Close();
    ASSERT_TRUE(Soon([&] {
      return EveryoneSees(players) && H().ServerSocket1->connections().size() == connections;
    }));
  }

  // The logs keep every line by design; they are emptied, as /cls does, before memory is compared.
  Usage Settled() {
    for (Window* w : windows()) w->form1->Memo1->clear();
    dialogs.messages.clear();
    return Steady();
  }

  // Where the process stands once the lobby is up and has served once.
  Usage Baseline() {
    ExpectServing();
    return Settled();
  }

  // `tookMs` is how long the flood itself took, up to the line that followed it.
  void ExpectBackWhereItWas(const char* what, long items, qint64 tookMs, const Usage& before,
                            PeakRss& peak) {
    ExpectServing();
    ExpectRosterMatchesConnections();
    const Usage after = Settled();
    const long peakKb = peak.kb();
    Report(what, items, tookMs, before, peakKb, after);
    EXPECT_EQ(after.fds, before.fds);
    if (kRssMeaningful) {
      EXPECT_LE(after.rssKb, before.rssKb + kAfterSlackKb);
      EXPECT_LE(peakKb, before.rssKb + kPeakSlackKb);
    }
  }

  std::vector<Window*> windows() {
    std::vector<Window*> all{host.get()};
    for (auto& w : stay) all.push_back(w.get());
    return all;
  }

  int port = 0;
  NoSleep sleeps;
  FakeDialogs dialogs;
  std::unique_ptr<Window> host;
  std::vector<std::unique_ptr<Window>> stay;
};

TEST_F(Flood, ConnectChatAndDropAgainAndAgain) {
  const long cycles = Count(200, 500);
  const Usage before = Baseline();
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  for (long i = 0; i < cycles; ++i) {
    const std::string nick = "Ciclo" + std::to_string(i);
    auto p = Player(nick);
    const std::string line = nick + ": oi";
    p->Send("TEXT:" + line);
    ASSERT_TRUE(Soon([&] { return LastLine(H()) == line; }));
    p->Abort();
    ASSERT_TRUE(Soon([&] { return H().session().roster().size() == 4; })) << "cycle " << i;
  }
  ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  const qint64 tookMs = took.elapsed();
  for (Window* w : windows()) {
    EXPECT_EQ(w->log().filter(QRegularExpression("^Ciclo\\d+: oi$")).size(), cycles);
  }
  EXPECT_EQ(stay[0]->log().filter(QRegularExpression("^ Ciclo\\d+ caiu\\. \\(timeout\\)$")).size(),
            cycles);
  ExpectBackWhereItWas("connect-chat-drop cycles", cycles, tookMs, before, peak);
}

TEST_F(Flood, AHundredMegabytesWithoutATerminator) {
  const long total = Count(8, 100) << 20;
  const Usage before = Baseline();
  auto p = Player("Zed");
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  long left = total;
  Stream(*p, [&] {
    const long n = std::min<long>(left, 64 * 1024);
    left -= n;
    return std::string(n, 'x');
  });
  ThenSays(*p, "Zed: depois");
  const qint64 tookMs = took.elapsed();
  // The oversized frame was never handed on, in part or whole.
  for (Window* w : windows()) {
    for (const QString& line : w->log()) EXPECT_LT(line.size(), 100);
  }
  p->Abort();
  ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  ExpectBackWhereItWas("bytes without a terminator", total, tookMs, before, peak);
}

TEST_F(Flood, AMillionEmptyFrames) {
  const long frames = Count(200000, 1000000);
  const Usage before = Baseline();
  auto p = Player("Zed");
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  long left = frames;
  Stream(*p, [&] {
    const long n = std::min<long>(left, 64 * 1024);
    left -= n;
    return std::string(n, kTerminator);
  });
  ThenSays(*p, "Zed: depois");
  const qint64 tookMs = took.elapsed();
  EXPECT_EQ(host->log(), (QStringList{"Zed entrou no chat!", "Zed: depois"}));
  p->Abort();
  ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  ExpectBackWhereItWas("empty frames", frames, tookMs, before, peak);
}

TEST_F(Flood, FramesOfRandomBytes) {
  const long frames = Count(3000, 100000);
  const Usage before = Baseline();
  auto p = Player("Zed");
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  // Tags the host acts on without changing who is listed where, and tags of random bytes; the
  // payloads may hold terminators of their own, which cut them into further frames.
  const std::vector<std::string> tags{"TEXT:", "PING:", "PONG:", "QUIT:", "LIST:", "MAPA:"};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 300), pick(0, 7);
  long made = 0;
  Stream(*p, [&] {
    std::string batch;
    for (int k = 0; k < 64 && made < frames; ++k, ++made) {
      const int t = pick(random);
      if (t < static_cast<int>(tags.size())) {
        batch += tags[t];
      } else {
        for (int i = 0; i < 5; ++i) batch.push_back(static_cast<char>(byte(random)));
      }
      for (int i = length(random); i > 0; --i) batch.push_back(static_cast<char>(byte(random)));
      batch.push_back(kTerminator);
    }
    return batch;
  });
  ThenSays(*p, "Zed: depois");
  const qint64 tookMs = took.elapsed();
  ExpectRosterMatchesConnections();
  p->Abort();
  ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  ExpectBackWhereItWas("random frames", frames, tookMs, before, peak);
}

TEST_F(Flood, ChangeIpBoxesOnTheHost) {
  const long frames = Count(2000, 10000);
  const Usage before = Baseline();
  auto p = Player("Zed");
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  std::string burst;
  for (long i = 0; i < frames - 1; ++i) {
    burst += "CGIP:Zed,10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) +
             kTerminator;
  }
  burst += std::string("CGIP:Zed,127.0.0.5") + kTerminator;  // back where it is, to be found
  std::size_t at = 0;
  Stream(*p, [&] {
    const std::string part = burst.substr(at, 64 * 1024);
    at += part.size();
    return part;
  });
  // The host's box for each, and each player's box for the frame it forwarded.
  ASSERT_TRUE(Soon([&] { return dialogs.messages.size() == 4 * frames; }, 120000));
  const qint64 tookMs = took.elapsed();
  EXPECT_EQ(dialogs.messages.back(), "[Zed,127.0.0.5]");
  EXPECT_EQ(H().session().roster().at(4).address, "127.0.0.5");
  for (const auto& w : stay) EXPECT_EQ(w->form1->session().roster().at(4).address, "127.0.0.5");
  p->Abort();
  ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  ExpectBackWhereItWas("change-ip boxes, host", frames, tookMs, before, peak);
}

TEST_F(Flood, ChatFullOfSoundCuesWithTheRealAudioServer) {
  if (!H().DXWaveList1->output().IsOpen()) {
    if (qEnvironmentVariableIsSet("VH_AUDIO_TESTS")) {
      FAIL() << "test.sh started a sound server, but the window could not open it";
    }
    GTEST_SKIP() << "no PulseAudio server (./test.sh starts one)";
  }
  const long lines = Count(2000, 20000);
  const int fds = Baseline().fds;
  auto p = Player("Zed");
  long plays = 0;
  H().onPlayClip = [&](int) { ++plays; };
  // Every trigger phrase of the cues, eighteen clips a line.
  const std::string frame =
      "TEXT:Zed: go ready rock cool hail to the king shake piece of cake born to be wild son of "
      "a bitch what's the diff? arg see you time to kick waiting for what a mess i am the best "
      "birth control where are you" +
      std::string(1, kTerminator);
  const auto flood = [&] {
    long made = 0;
    Stream(*p, [&] {
      std::string batch;
      for (int k = 0; k < 64 && made < lines; ++k, ++made) batch += frame;
      return batch;
    });
    ThenSays(*p, "Zed: depois");
  };
  // The clip list keeps as many copies of a clip as ever sounded at once, which is what lets a
  // clip start again before its earlier plays end; so the first flood raises its memory for good,
  // and a second one of the same size may add no more than the slack.
  flood();
  // Clips that are still playing when the next line asks for them again sound as further copies.
  EXPECT_GT(H().DXWaveList1->CopyCount(7), 1u);
  const Usage before{Settled().rssKb, fds};
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  flood();
  const qint64 tookMs = took.elapsed();
  EXPECT_EQ(plays, 2 * 18 * lines);
  H().onPlayClip = nullptr;
  p->Abort();
  ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  ExpectBackWhereItWas("chat lines full of cues, second flood", lines, tookMs, before, peak);
}

// A player whose program has stopped reading: a plain socket that takes nothing, with a small
// receive buffer so that the system holds little for it.
class DeafPeer {
 public:
  DeafPeer(const char* local, int port) : socket_(RawSocket::Dial(local, port, 4096)) {}
  bool connected() const { return socket_.valid(); }
  void Send(const std::string& frame) { socket_.SendAll(frame + kTerminator); }

 private:
  RawSocket socket_;
};

TEST_F(Flood, APlayerWhoStoppedReadingWhileAnotherFloodsTheHost) {
  const long bytes = Count(48, 256) << 20;
  const Usage before = Baseline();
  auto deaf = std::make_unique<DeafPeer>("127.0.0.7", port);
  ASSERT_TRUE(deaf->connected());
  deaf->Send("NICK:Mudo");
  ASSERT_TRUE(Soon([&] { return EveryoneSees(5); }));
  auto p = Player("Zed");
  // Address changes: the host forwards each to every other player, but keeps nothing of it in
  // its log, so what it holds afterwards is what it holds for the player who stopped reading.
  dialogs.whileOpen = [&](const QString&) { dialogs.messages.clear(); };
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  const std::string frame = "CGIP:Zed," + std::string(1000, '9') + kTerminator;
  long made = 0;
  Stream(*p, [&] {
    std::string batch;
    for (int k = 0; k < 64 && made < bytes; ++k, made += static_cast<long>(frame.size())) {
      batch += frame;
    }
    if (made >= bytes && !batch.empty()) {
      batch += "CGIP:Zed,127.0.0.5" + std::string(1, kTerminator);  // back, to be found again
    }
    return batch;
  });
  ThenSays(*p, "Zed: depois");
  const qint64 tookMs = took.elapsed();
  dialogs.whileOpen = nullptr;
  EXPECT_EQ(H().session().roster().at(H().session().roster().size() - 1).address, "127.0.0.5");
  // What the host cannot hand over to a player is not kept for ever: the player is dropped as
  // one whose connection failed, and everyone else is served on.
  ASSERT_TRUE(Soon([&] { return EveryoneSees(5); }));
  EXPECT_TRUE(host->log().contains("Mudo caiu. (timeout)"));
  EXPECT_TRUE(stay[0]->log().contains("Mudo saiu do chat!"));
  EXPECT_EQ(H().session().roster().FindNick("Mudo"), std::nullopt);
  deaf.reset();
  p->Abort();
  ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
  ExpectBackWhereItWas("frames forwarded past a player who stopped reading", bytes, tookMs, before,
                       peak);
}

TEST_F(Flood, MoreConnectionsThanTheProcessMayHaveDescriptors) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on a process's sockets that a test could lower (no "
                  "setrlimit); they are handles, bounded by memory only";
#else
  const Usage before = Baseline();
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  {
    // Room for a few more descriptors only; the crowd's own count too, as they share the process.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit normal = limit;
    limit.rlim_cur = static_cast<rlim_t>(OpenFds() + 24);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<std::unique_ptr<DeafPeer>> crowd;
    for (int i = 0; i < 24; ++i) crowd.push_back(std::make_unique<DeafPeer>("127.0.0.8", port));
    Soon([] { return false; }, 500);
    crowd.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);
  }
  ASSERT_TRUE(Soon([&] { return H().ServerSocket1->connections().size() == stay.size(); }));
  const qint64 tookMs = took.elapsed();
  // Once descriptors are free again, newcomers are welcomed as before.
  ExpectBackWhereItWas("more connections than descriptors", 24, tookMs, before, peak);
#endif
}

// --- Against a client ------------------------------------------------------------------------

TEST(FloodClient, ChangeIpBoxesOnAClient) {
  NoSleep sleeps;
  FakeDialogs dialogs;
  const int port = FreePort();
  QTcpServer fakeHost;
  ASSERT_TRUE(fakeHost.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
  Window ana("Ana", port);
  ana->HostIP->setText("192.0.2.2");
  ana->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
  ana->IPtoJOIN->setText("127.0.0.1");
  ana->BOTJOINClick();
  ASSERT_TRUE(fakeHost.waitForNewConnection(3000));
  QTcpSocket* link = fakeHost.nextPendingConnection();
  ASSERT_TRUE(Soon([&] { return ana->session().connected(); }));
  link->write(QByteArray("LIST:Hana,Zed,\xFFIPLS:192.0.2.1,192.0.2.3,\xFF"));
  ASSERT_TRUE(Soon([&] { return ana->session().roster().size() == 3; }));
  ana->Memo1->clear();
  const Usage before = Steady();
  PeakRss peak;
  QElapsedTimer took;
  took.start();

  const long frames = Count(2000, 10000);
  for (long i = 0; i < frames; ++i) {
    link->write(QByteArray::fromStdString("CGIP:Zed,10.1." + std::to_string(i / 250 % 250) + "." +
                                          std::to_string(i % 250) + kTerminator));
    if (link->bytesToWrite() > (1 << 20)) Soon([&] { return link->bytesToWrite() < (1 << 19); });
  }
  link->write("TEXT: depois\xFF");
  ASSERT_TRUE(Soon([&] { return LastLine(*ana.form1) == " depois"; }, 120000));
  const qint64 tookMs = took.elapsed();
  EXPECT_EQ(dialogs.messages.size(), frames);
  const std::string last =
      "10.1." + std::to_string((frames - 1) / 250 % 250) + "." + std::to_string((frames - 1) % 250);
  EXPECT_EQ(ana->session().roster().at(2).address, last);
  EXPECT_TRUE(ana->session().connected());
  EXPECT_EQ(ana->Jogadores->count(), ana->IPS->count());
  // It still follows its host and still answers it.
  link->write("MAPA:NENHUM.MAP\xFF");
  QByteArray answer;
  ASSERT_TRUE(Soon([&] {
    answer += link->readAll();
    return answer.contains("NENHUM.MAP!");
  }));

  ana->Memo1->clear();
  dialogs.messages.clear();
  const Usage after = Steady();
  const long peakKb = peak.kb();
  Report("change-ip boxes, client", frames, tookMs, before, peakKb, after);
  EXPECT_EQ(after.fds, before.fds);
  if (kRssMeaningful) {
    EXPECT_LE(after.rssKb, before.rssKb + kAfterSlackKb);
    EXPECT_LE(peakKb, before.rssKb + kPeakSlackKb);
  }
}

TEST(FloodClient, AHostThatStoppedReadingWhileItMakesTheClientAnswer) {
  NoSleep sleeps;
  FakeDialogs dialogs;
  const int port = FreePort();
  QTcpServer fakeHost;
  ASSERT_TRUE(fakeHost.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
  Window ana("Ana", port);
  ana->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
  ana->IPtoJOIN->setText("127.0.0.1");
  ana->BOTJOINClick();
  ASSERT_TRUE(fakeHost.waitForNewConnection(3000));
  QTcpSocket* link = fakeHost.nextPendingConnection();
  // From here on the host takes in next to nothing of what the client sends.
  link->setReadBufferSize(4096);
  link->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
  ASSERT_TRUE(Soon([&] { return ana->session().connected(); }));
  const Usage before = Steady();
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  // Each map the client lacks makes it tell the host so, with the map's name.
  const long answers = Count(8, 100) << 10;
  const QByteArray frame = "MAPA:" + QByteArray(1000, 'M') + "\xFF";
  for (long i = 0; i < answers && ana->session().connected(); ++i) {
    link->write(frame);
    if (link->bytesToWrite() > (1 << 20)) Soon([&] { return link->bytesToWrite() < (1 << 19); });
  }
  ASSERT_TRUE(Soon([&] { return !ana->session().connected(); }));
  const qint64 tookMs = took.elapsed();
  EXPECT_TRUE(dialogs.messages.contains(QString::fromUtf8("Você foi desconectado!")));
  EXPECT_FALSE(ana->Panel1->isHidden());
  ana->Memo1->clear();
  dialogs.messages.clear();
  delete link;
  const Usage after = Steady();
  const long peakKb = peak.kb();
  Report("answers to a host that stopped reading", answers, tookMs, before, peakKb, after);
  // Both ends of the connection are gone. Wine counts no handles at all (OpenFds): nothing to
  // take them from there.
  if (before.fds > 0) EXPECT_EQ(after.fds, before.fds - 2);
  if (kRssMeaningful) {
    EXPECT_LE(after.rssKb, before.rssKb + kAfterSlackKb);
    EXPECT_LE(peakKb, before.rssKb + kPeakSlackKb);
  }
}

// --- Killed processes ------------------------------------------------------------------------

// A window in a process of its own; killed by its id (SIGKILL, or TerminateProcess on Windows),
// and reaped, when the test ends.
class LobbyProcess {
 public:
  explicit LobbyProcess(const QStringList& args) {
    process_.setProgram(VH_LOBBY_PROCESS);
    process_.setArguments(args);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~LobbyProcess() { Kill(); }

  bool WaitFor(const std::string& line, int ms = 10000) {
    return Soon(
        [&] {
          output_ += process_.readAllStandardOutput().toStdString();
          return output_.find(line + "\n") != std::string::npos;
        },
        ms);
  }
  void Tell(const std::string& line) {
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten(3000);
  }
  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
#ifdef _WIN32
    process_.kill();  // TerminateProcess on the handle of this very process
#else
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
#endif
    process_.waitForFinished(5000);
  }
  bool running() const {
    return process_.state() != QProcess::NotRunning;
  }

 private:
  QProcess process_;
  std::string output_;
};

TEST_F(Flood, AClientKilledInTheMiddleOfAFrame) {
  const Usage before = Baseline();
  PeakRss peak;
  QElapsedTimer took;
  took.start();
  qint64 tookMs = 0;
  {
    LobbyProcess kil({"client", QString::number(port), "127.0.0.6", "Kil"});
    ASSERT_TRUE(kil.WaitFor("ready"));
    ASSERT_TRUE(Soon([&] { return EveryoneSees(5); }));
    kil.Tell("raw " + QByteArray("TEXT:Kil: metade").toHex().toStdString());
    ASSERT_TRUE(kil.WaitFor("sent"));
    const auto halfHeld = [&] {
      for (Connection* c : H().ServerSocket1->connections()) {
        if (c->address() == "127.0.0.6" && c->splitter().pendingBytes() > 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(Soon(halfHeld));
    kil.Kill();
    ASSERT_FALSE(kil.running());
    ASSERT_TRUE(Soon([&] { return EveryoneSees(4); }));
    tookMs = took.elapsed();
    EXPECT_TRUE(host->log().contains("Kil caiu. (timeout)"));
    EXPECT_TRUE(stay[0]->log().contains("Kil saiu do chat!"));
    for (Window* w : windows()) EXPECT_FALSE(w->log().contains("Kil: metade"));
  }
  ExpectBackWhereItWas("client killed mid-frame", 1, tookMs, before, peak);
}

TEST(FloodKill, AHostKilledWhileItsPlayersAreConnected) {
  NoSleep sleeps;
  FakeDialogs dialogs;
  const int port = FreePort();
  LobbyProcess host({"host", QString::number(port)});
  ASSERT_TRUE(host.WaitFor("ready"));
  std::vector<std::unique_ptr<Window>> players;
  for (int i = 0; i < 2; ++i) {
    auto w = std::make_unique<Window>("Jog" + std::to_string(i), port);
    w->form1->HostIP->setText(QString("192.0.2.%1").arg(20 + i));
    w->form1->ClientSocket1->setLocalAddress(QHostAddress(QString("127.0.0.%1").arg(2 + i)));
    w->form1->IPtoJOIN->setText("127.0.0.1");
    w->form1->BOTJOINClick();
    players.push_back(std::move(w));
  }
  ASSERT_TRUE(Soon([&] {
    return players[0]->form1->session().roster().size() == 3 &&
           players[1]->form1->session().roster().size() == 3;
  }));
  host.Kill();
  ASSERT_FALSE(host.running());

  const QString gone = QString::fromUtf8("Você foi desconectado!");
  ASSERT_TRUE(Soon([&] {
    return !players[0]->form1->session().connected() && !players[1]->form1->session().connected();
  }));
  EXPECT_EQ(dialogs.messages.count(gone), 2);
  for (const auto& w : players) {
    EXPECT_FALSE(w->form1->Panel1->isHidden());
    EXPECT_FALSE(w->form1->BOTHOST->isHidden());
    EXPECT_EQ(w->form1->session().roster().size(), 3u);  // kept until the next lobby
  }
  // Both go on: one hosts a new lobby and the other joins it.
  const int next = FreePort();
  for (const auto& w : players) w->form1->setLobbyPort(next);
  players[0]->form1->BOTHOSTClick();
  ASSERT_TRUE(players[0]->form1->session().hosting());
  players[1]->form1->BOTJOINClick();
  ASSERT_TRUE(Soon([&] { return players[0]->form1->session().roster().size() == 2; }));
  EXPECT_EQ(players[0]->form1->session().roster().at(1).nick, "Jog1");
  ASSERT_TRUE(Soon([&] { return players[1]->form1->session().roster().size() == 2; }));
  EXPECT_EQ(players[1]->form1->session().roster().at(1).nick, "Jog0");
}

}  // namespace
}  // namespace vh::test
