// The host's relay of the game's traffic, against a bare UDP forwarder in the same run.
//
// P players' games (the host's own game aside) send each other a datagram of S bytes R times a
// second, as a game does: through the lobby host (vh-bench-host, its TUNL: table, TDGR: frames
// over its TCP connections) and through the forwarder (vh-bench-udpforward, UDP). Figures per
// relay: the time from a datagram's send until its receiver has it (p50, p99), the relay's CPU
// time per datagram (all its threads, from /proc), datagrams lost and out of order.
//
//   vh-bench-tunnel [--players 8] [--seconds 10] [--rate 30] [--size 100] [--host PROGRAM]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/child.h"
#include "bench/loopback.h"
#include "bench/stats.h"
#include "lobby/tunnel.h"
#include "lobby/wire.h"

namespace vh::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kWarmUp = std::chrono::seconds(1);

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
  void Heard(int to, int from, const Stamp& stamp, bool measured) {
    std::uint32_t& last = last_[static_cast<std::size_t>(to * players_ + from)];
    if (stamp.sequence <= last) ++outOfOrder_;
    if (last != 0 && stamp.sequence > last + 1) lost_ += stamp.sequence - last - 1;
    last = std::max(last, stamp.sequence);
    ++heard_;
    if (measured) latencies_.push_back(static_cast<double>(NowNs() - stamp.sentNs) / 1000.0);
  }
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

// Sends on the game's schedule for `seconds`, reading whatever arrives meanwhile, and gives the
// relay's figures; `send(i, j, stamp)` sends player i's datagram to player j; `read(i,
// measured)` hands what player i's socket holds to `tally`.
template <typename Send, typename Read>
Result Play(const Options& o, const std::vector<int>& fds, pid_t relay, Tally& tally, Send send,
            Read read) {
  const int players = static_cast<int>(fds.size());
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  const auto step = std::chrono::nanoseconds(1'000'000'000 / o.rate);
  auto next = start;
  std::uint32_t sequence = 0;
  std::optional<std::int64_t> cpuStart;
  std::int64_t heardAtStart = 0;
  while (Clock::now() < end + std::chrono::milliseconds(300)) {
    const auto now = Clock::now();
    if (!cpuStart && now >= start + kWarmUp) {
      cpuStart = CpuNanoseconds(relay);
      heardAtStart = tally.heard_;
    }
    if (now >= next && now < end) {
      ++sequence;
      for (int i = 0; i < players; ++i) {
        for (int j = 0; j < players; ++j) {
          if (i != j) send(i, j, Stamp{sequence, NowNs()});
        }
      }
      next += step;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    poll(polls.data(), polls.size(),
         static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 5)));
    for (int i = 0; i < players; ++i) {
      if (polls[static_cast<std::size_t>(i)].revents & POLLIN) read(i, cpuStart.has_value());
    }
  }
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
  const Result result = Play(
      o, fds, forwarder.pid(), tally,
      [&](int i, int j, const Stamp& stamp) {
        std::string bytes = {static_cast<char>(j), static_cast<char>(i)};
        bytes += Payload(stamp, o.size);
        sendto(fds[static_cast<std::size_t>(i)], bytes.data(), bytes.size(), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
      },
      [&](int i, bool measured) {
        char buf[2048];
        ssize_t n;
        while ((n = recv(fds[static_cast<std::size_t>(i)], buf, sizeof buf, 0)) >= 2) {
          tally.Heard(i, static_cast<unsigned char>(buf[1]),
                      StampOf(std::string_view(buf + 2, static_cast<std::size_t>(n - 2))),
                      measured);
        }
      });
  for (int fd : fds) close(fd);
  forwarder.Stop();
  return result;
}

// A lobby client of the bench: its socket, what it has read, and its place in the match's table.
struct Client {
  int fd = -1;
  FrameSplitter splitter;
  std::vector<std::string> frames;
  std::optional<tunnel::Table> table;
  std::vector<std::size_t> slotOfPlayer;  // by bench player number
  void Read() {
    char buf[64 * 1024];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
      splitter.SplitFrames(std::string_view(buf, static_cast<std::size_t>(n)),
                           [&](std::string_view f) { frames.emplace_back(f); });
    }
  }
};

std::string Nick(int i) {
  std::string nick = "p";
  nick += std::to_string(i);
  return nick;
}

Result RunHost(const Options& o) {
  const int port = FreePort();
  Child host({o.host, std::to_string(port)}, {"QT_QPA_PLATFORM=offscreen"});
  if (host.ReadLine(kStartTimeout) != "ready") return {};
  const int players = o.players - 1;
  std::vector<Client> clients(static_cast<std::size_t>(players));
  for (int i = 0; i < players; ++i) {
    Client& c = clients[static_cast<std::size_t>(i)];
    c.fd = Connect(PeerAddress(i), port);
    if (c.fd < 0) return {};
    SetNonBlocking(c.fd);
    SendAll(c.fd, Terminated(MakeFrame(tag::kNick, Nick(i))) +
                      Terminated(MakeFrame(tag::kTunnel, tunnel::kAnnouncement)));
  }
  // Every player is in the host's list once the last one has heard of the one before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(host.pid(), SIGUSR1);
  const auto deadline = Clock::now() + kStartTimeout;
  for (Client& c : clients) {
    while (!c.table && Clock::now() < deadline) {
      c.Read();
      for (const std::string& f : c.frames) {
        const Frame frame = ReadFrame(f);
        if (frame.tag == tag::kTunnel) c.table = tunnel::ParseTable(frame.payload);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!c.table) return {};
    for (int j = 0; j < players; ++j) {
      for (std::size_t s = 0; s < c.table->members.size(); ++s) {
        if (c.table->members[s].nick == Nick(j)) c.slotOfPlayer.push_back(s);
      }
    }
    if (static_cast<int>(c.slotOfPlayer.size()) != players) return {};
    c.frames.clear();
  }
  std::vector<int> fds;
  std::map<std::size_t, int> playerOfSlot;
  for (int j = 0; j < players; ++j) {
    fds.push_back(clients[static_cast<std::size_t>(j)].fd);
    playerOfSlot[clients.front().slotOfPlayer[static_cast<std::size_t>(j)]] = j;
  }
  Tally tally(players);
  const Result result = Play(
      o, fds, host.pid(), tally,
      [&](int i, int j, const Stamp& stamp) {
        Client& c = clients[static_cast<std::size_t>(i)];
        const tunnel::Packet packet{c.table->token, static_cast<std::uint8_t>(c.table->ownSlot), 0,
                                    stamp.sequence, Payload(stamp, o.size)};
        const std::size_t to = c.slotOfPlayer[static_cast<std::size_t>(j)];
        SendAll(c.fd,
                Terminated(MakeFrame(
                    tag::kTunnelDatagram,
                    tunnel::RelayPayload(to, tunnel::WrapPacket(packet, c.table->keys[to])))));
      },
      [&](int i, bool measured) {
        Client& c = clients[static_cast<std::size_t>(i)];
        c.Read();
        for (const std::string& f : c.frames) {
          const Frame frame = ReadFrame(f);
          if (frame.tag != tag::kTunnelDatagram) continue;
          const auto relayed = tunnel::ParseRelay(frame.payload);
          if (!relayed) continue;
          const auto packet = tunnel::UnwrapPacket(relayed->packet);
          // The host's own program probes every player from slot 0; those are no game's.
          if (!packet || packet->datagram.empty()) continue;
          const auto from = playerOfSlot.find(relayed->slot);
          if (from == playerOfSlot.end()) continue;
          tally.Heard(i, from->second, StampOf(packet->datagram), measured);
        }
        c.frames.clear();
      });
  for (Client& c : clients) close(c.fd);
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
  Print("tunnel_added_p50", (ours.p50 - ref.p50) / 1000.0, "ms", 3);
  return 0;
}
