// The host's relay of the game's traffic, against a bare UDP forwarder in the same run.
//
// P players' games (the host's own game aside) send each other a datagram of S bytes R times a
// second, each on a clock of its own, as a game does: through the lobby host (vh-bench-host, its
// TUNL: table, TDGR: frames over its TCP connections) and through the forwarder
// (vh-bench-udpforward, UDP). The players' ends of the lobby are the program's own client
// (lobby/transport.h's ClientSocket, as a joined player's window has it), so what a joined player's
// socket does to a relayed packet counts. Figures per relay: the time from a datagram's send until
// its receiver has it (p50, p99), the relay's CPU time per datagram (all its threads, from /proc),
// datagrams lost and out of order.
//
//   vh-bench-tunnel [--players 8] [--seconds 10] [--rate 30] [--size 100] [--host PROGRAM]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/child.h"
#include "bench/loopback.h"
#include "bench/stats.h"
#include "lobby/eventqueue.h"
#include "lobby/transport.h"
#include "lobby/tunnel.h"
#include "lobby/wire.h"

namespace vh::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kWarmUp = std::chrono::seconds(1);
// The longest the loop sleeps between two looks at the clock.
constexpr auto kLastWait = std::chrono::milliseconds(5);

struct Options {
  int players = 8;
  int seconds = 10;
  int rate = 30;
  std::size_t size = 100;
  std::string host;
};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// What every datagram carries first: its number on its pair of players and when it was sent.
struct Stamp {
  std::uint32_t sequence;
  std::int64_t sentNs;
};

std::string Payload(const Stamp& stamp, std::size_t size) {
  std::string bytes(std::max(size, sizeof stamp), 'x');
  std::memcpy(bytes.data(), &stamp, sizeof stamp);
  return bytes;
}

Stamp StampOf(std::string_view bytes) {
  Stamp stamp{};
  if (bytes.size() >= sizeof stamp) std::memcpy(&stamp, bytes.data(), sizeof stamp);
  return stamp;
}

// Latencies and order, per receiving and sending player.
class Tally {
 public:
  explicit Tally(int players)
      : players_(players), last_(static_cast<std::size_t>(players * players), 0) {}
  // Latencies count from the end of the warm-up on.
  void Heard(int to, int from, const Stamp& stamp) {
    std::uint32_t& last = last_[static_cast<std::size_t>(to * players_ + from)];
    if (stamp.sequence <= last) ++outOfOrder_;
    if (last != 0 && stamp.sequence > last + 1) lost_ += stamp.sequence - last - 1;
    last = std::max(last, stamp.sequence);
    ++heard_;
    if (measuring) latencies_.push_back(static_cast<double>(NowNs() - stamp.sentNs) / 1000.0);
  }
  bool measuring = false;
  std::vector<double> latencies_;
  std::int64_t heard_ = 0;
  std::int64_t lost_ = 0;
  std::int64_t outOfOrder_ = 0;

 private:
  int players_;
  std::vector<std::uint32_t> last_;
};

struct Result {
  double p50 = 0;
  double p99 = 0;
  double cpuPerDatagram = 0;  // µs
  std::int64_t lost = 0;
  std::int64_t outOfOrder = 0;
  bool ok = false;
};

Result Finish(const Tally& tally, std::int64_t cpu, std::int64_t datagrams);

// Sends on the game's schedule for `seconds` while the event loop hands whatever arrives to
// `tally`, and gives the relay's figures; `send(i, j, stamp)` sends player i's datagram to player
// j.
template <typename Send>
Result Play(const Options& o, int players, pid_t relay, Tally& tally, Send send) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  const auto step = std::chrono::nanoseconds(1'000'000'000 / o.rate);
  // Each game keeps its own time, as on players' own machines: player i sends i/P of a step after
  // player 0. Sent all at once, the host's relaying of one player's datagrams carried every
  // other player's acknowledgement at once, and a client's socket that held its frames for one
  // (Nagle's algorithm) showed nothing of it.
  std::vector<Clock::time_point> next;
  for (int i = 0; i < players; ++i) next.push_back(start + step * i / players);
  std::vector<std::uint32_t> sequence(static_cast<std::size_t>(players), 0);
  std::optional<std::int64_t> cpuStart;
  std::int64_t heardAtStart = 0;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  const auto tick = [&] {
    const auto now = Clock::now();
    if (now >= end + std::chrono::milliseconds(300)) return loop.quit();
    if (!cpuStart && now >= start + kWarmUp) {
      cpuStart = CpuNanoseconds(relay);
      heardAtStart = tally.heard_;
      tally.measuring = true;
    }
    for (int i = 0; i < players; ++i) {
      auto& due = next[static_cast<std::size_t>(i)];
      if (now < due || now >= end) continue;
      const std::uint32_t n = ++sequence[static_cast<std::size_t>(i)];
      for (int j = 0; j < players; ++j) {
        if (i != j) send(i, j, Stamp{n, NowNs()});
      }
      due += step;
    }
    // Past the end only the last datagrams are awaited.
    const auto soonest = now >= end ? now + kLastWait : *std::min_element(next.begin(), next.end());
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now());
    timer.start(
        std::clamp<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0), kLastWait));
  };
  QObject::connect(&timer, &QTimer::timeout, tick);
  tick();
  loop.exec();
  return Finish(tally, CpuNanoseconds(relay) - cpuStart.value_or(0), tally.heard_ - heardAtStart);
}

Result Finish(const Tally& tally, std::int64_t cpu, std::int64_t datagrams) {
  Result r;
  r.p50 = Median(tally.latencies_);
  r.p99 = Percentile(tally.latencies_, 0.99);
  r.cpuPerDatagram =
      datagrams > 0 ? static_cast<double>(cpu) / 1000.0 / static_cast<double>(datagrams) : 0;
  r.lost = tally.lost_;
  r.outOfOrder = tally.outOfOrder_;
  r.ok = datagrams > 0;
  return r;
}

Result RunForwarder(const Options& o) {
  const int port = FreePort();
  Child forwarder({SelfFolder() + "/vh-bench-udpforward", std::to_string(port)});
  if (forwarder.ReadLine(kStartTimeout) != "ready") return {};
  const int players = o.players - 1;
  std::vector<int> fds;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  for (int i = 0; i < players; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, PeerAddress(i).c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
    SetNonBlocking(fd);
    // Known to the forwarder before any datagram is for it.
    const unsigned char hello[2] = {255, static_cast<unsigned char>(i)};
    sendto(fd, hello, 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Tally tally(players);
  // Read through the same event loop as the program's clients below.
  std::vector<std::unique_ptr<QSocketNotifier>> readable;
  for (int i = 0; i < players; ++i) {
    const int fd = fds[static_cast<std::size_t>(i)];
    readable.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read));
    QObject::connect(readable.back().get(), &QSocketNotifier::activated, [&tally, fd, i] {
      char buf[2048];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) >= 2) {
        tally.Heard(i, static_cast<unsigned char>(buf[1]),
                    StampOf(std::string_view(buf + 2, static_cast<std::size_t>(n - 2))));
      }
    });
  }
  const Result result =
      Play(o, players, forwarder.pid(), tally, [&](int i, int j, const Stamp& stamp) {
        std::string bytes = {static_cast<char>(j), static_cast<char>(i)};
        bytes += Payload(stamp, o.size);
        sendto(fds[static_cast<std::size_t>(i)], bytes.data(), bytes.size(), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
      });
  readable.clear();
  for (int fd : fds) close(fd);
  forwarder.Stop();
  return result;
}

// Handles events until `done` holds or `timeout` has passed; returns `done()`.
template <typename Done>
bool RunUntil(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  QTimer wake;  // bounds each wait
  wake.setInterval(5);
  wake.start();
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

std::string Nick(int i) {
  std::string nick = "p";
  nick += std::to_string(i);
  return nick;
}

// A joined player of the bench: the program's own client socket, with its own event queue as each
// player's window has, and its place in the match's table.
struct Client {
  Client(int index, int port) {
    socket.setAddress("127.0.0.1");
    socket.setPort(port);
    socket.setLocalAddress(QHostAddress(QString::fromStdString(PeerAddress(index))));
    socket.onConnect = [this, index] {
      socket.SendText(Terminated(MakeFrame(tag::kNick, Nick(index))) +
                      Terminated(MakeFrame(tag::kTunnel, tunnel::kAnnouncement)));
    };
    socket.onRead = [this] {
      socket.splitter().SplitFrames(socket.ReceiveText(),
                                    [this](std::string_view f) { Heard(ReadFrame(f)); });
    };
    socket.onError = [this](const std::string& error) {
      std::fprintf(stderr, "a player's connection: %s\n", error.c_str());
      failed = true;
    };
    socket.onDisconnect = [this] { failed = true; };
  }
  void Heard(const Frame& frame) {
    if (frame.tag != tag::kTunnel && frame.tag != tag::kTunnelDatagram) return;
    if (!table) {
      if (frame.tag == tag::kTunnel) table = tunnel::ParseTable(frame.payload);
      return;
    }
    if (frame.tag != tag::kTunnelDatagram || !onPacket) return;
    const auto relayed = tunnel::ParseRelay(frame.payload);
    if (!relayed) return;
    const auto packet = tunnel::UnwrapPacket(relayed->packet);
    // The host's own program probes every player from slot 0; those are no game's.
    if (packet && !packet->datagram.empty()) onPacket(relayed->slot, packet->datagram);
  }
  EventQueue queue;
  ClientSocket socket{queue};
  bool failed = false;
  std::optional<tunnel::Table> table;
  std::vector<std::size_t> slotOfPlayer;  // by bench player number
  std::function<void(std::size_t slot, std::string_view datagram)> onPacket;
};

Result RunHost(const Options& o) {
  const int port = FreePort();
  Child host({o.host, std::to_string(port)}, {"QT_QPA_PLATFORM=offscreen"});
  if (host.ReadLine(kStartTimeout) != "ready") return {};
  const int players = o.players - 1;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < players; ++i) {
    clients.push_back(std::make_unique<Client>(i, port));
    if (auto error = clients.back()->socket.Activate()) {
      std::fprintf(stderr, "a player could not join: %s\n", error->c_str());
      return {};
    }
  }
  const auto allJoined = [&] {
    return std::all_of(clients.begin(), clients.end(),
                       [](const auto& c) { return c->socket.isConnected() || c->failed; });
  };
  if (!RunUntil(allJoined, kStartTimeout)) return {};
  // Every player is in the host's list once the last one has heard of the one before it.
  RunUntil([] { return false; }, std::chrono::milliseconds(500));
  kill(host.pid(), SIGUSR1);
  const auto allHaveTables = [&] {
    return std::all_of(clients.begin(), clients.end(),
                       [](const auto& c) { return c->table.has_value() || c->failed; });
  };
  if (!RunUntil(allHaveTables, kStartTimeout)) return {};
  for (auto& c : clients) {
    if (c->failed) return {};
    for (int j = 0; j < players; ++j) {
      for (std::size_t s = 0; s < c->table->members.size(); ++s) {
        if (c->table->members[s].nick == Nick(j)) c->slotOfPlayer.push_back(s);
      }
    }
    if (static_cast<int>(c->slotOfPlayer.size()) != players) return {};
  }
  std::map<std::size_t, int> playerOfSlot;
  for (int j = 0; j < players; ++j) {
    playerOfSlot[clients.front()->slotOfPlayer[static_cast<std::size_t>(j)]] = j;
  }
  Tally tally(players);
  for (int i = 0; i < players; ++i) {
    clients[static_cast<std::size_t>(i)]->onPacket =
        [&tally, &playerOfSlot, i](std::size_t slot, std::string_view datagram) {
          const auto from = playerOfSlot.find(slot);
          if (from != playerOfSlot.end()) tally.Heard(i, from->second, StampOf(datagram));
        };
  }
  const Result result = Play(o, players, host.pid(), tally, [&](int i, int j, const Stamp& stamp) {
    Client& c = *clients[static_cast<std::size_t>(i)];
    const tunnel::Packet packet{c.table->token, static_cast<std::uint8_t>(c.table->ownSlot), 0,
                                stamp.sequence, Payload(stamp, o.size)};
    const std::size_t to = c.slotOfPlayer[static_cast<std::size_t>(j)];
    // As a joined player's window sends its game's packets (TForm1::SendToHost).
    c.socket.SendText(Terminated(
        MakeFrame(tag::kTunnelDatagram,
                  tunnel::RelayPayload(to, tunnel::WrapPacket(packet, c.table->keys[to])))));
  });
  clients.clear();
  host.Stop();
  return result;
}

void PrintResult(const std::string& name, const Result& r) {
  Print(name + "_p50", r.p50, "us");
  Print(name + "_p99", r.p99, "us");
  Print(name + "_cpu_per_datagram", r.cpuPerDatagram, "us", 2);
  Print(name + "_lost", static_cast<double>(r.lost), "datagrams", 0);
  Print(name + "_out_of_order", static_cast<double>(r.outOfOrder), "datagrams", 0);
}

}  // namespace
}  // namespace vh::bench

int main(int argc, char** argv) {
  using namespace vh::bench;
  QCoreApplication app(argc, argv);
  Options o;
  o.host = SelfFolder() + "/vh-bench-host";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--players") o.players = std::stoi(value);
    if (flag == "--seconds") o.seconds = std::stoi(value);
    if (flag == "--rate") o.rate = std::stoi(value);
    if (flag == "--size") o.size = static_cast<std::size_t>(std::stoul(value));
    if (flag == "--host") o.host = value;
  }
  if (o.players < 3 || o.rate < 1 || o.seconds < 2) {
    std::fprintf(stderr, "usage: %s [--players N>=3] [--seconds S>=2] [--rate R] [--size B]\n",
                 argv[0]);
    return 2;
  }
  const Result ref = RunForwarder(o);
  const Result ours = RunHost(o);
  if (!ref.ok || !ours.ok) {
    std::fprintf(stderr, "a relay did not run (forwarder %d, host %d)\n", ref.ok, ours.ok);
    return 1;
  }
  PrintResult("tunnel_ref", ref);
  PrintResult("tunnel", ours);
  PrintRatio("tunnel_cpu_per_datagram", ours.cpuPerDatagram, ref.cpuPerDatagram);
  // From a player's send until the other player has it, through the program's own client at
  // both ends and the host between them.
  PrintRatio("tunnel_p50", ours.p50, ref.p50);
  PrintRatio("tunnel_p99", ours.p99, ref.p99);
  Print("tunnel_added_p50", (ours.p50 - ref.p50) / 1000.0, "ms", 3);
  return 0;
}
