// Relay latency, cost and memory of the lobby host, against two references in the same run: a
// bare epoll relay (the floor) and ngircd, a real chat server that players could run instead.
//
// For each number of clients K, each relay runs in a process of its own; K clients on 127.0.0.2,
// 127.0.0.3, ... join (NICK: for the lobby relays; NICK, USER and JOIN of one channel for ngircd),
// then client 0 sends 64-byte lines at a fixed pace while the others receive: TEXT: frames, or
// PRIVMSG lines to the channel carrying the same text. Figures per relay and K: the time from a
// frame's send until the last receiver has it (p50, p99), the relay's CPU time per frame (all its
// threads, from /proc), and frames lost or out of order. The memory run relays many lines between
// two clients as fast as the host takes them and reads the host's resident memory before and after.
//
//   vh-bench-relay [--clients 2,8,32] [--frames 2000] [--rate 1000] [--rounds 3]
//                  [--memory-lines 100000] [--host PROGRAM] [--ngircd PROGRAM|""]
//
// ngircd's flood protection would hold the sender to a few lines a second: the sender becomes an
// IRC operator of a configuration written for the run and sets its "relaxed flood protection"
// mode (+F), which lets a client send as fast as it likes. Without ngircd ("" or not installed)
// its rows are left out with a line that says so.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <poll.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/child.h"
#include "bench/loopback.h"
#include "bench/stats.h"

namespace vh::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameSize = 64;
constexpr std::string_view kPrefix = "TEXT:b0: ";
constexpr std::string_view kChannel = "#lobby";
constexpr std::string_view kIrcSend = "PRIVMSG #lobby :";
constexpr int kWarmUpFrames = 100;
constexpr auto kStartTimeout = std::chrono::seconds(30);

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

enum class Protocol { Lobby, Irc };

char Terminator(Protocol p) {
  return p == Protocol::Lobby ? '\xFF' : '\n';
}

// What the sender sends, 64 bytes with its framing. The lobby's: "TEXT:b0: 0000042 xxx...x" and
// the terminator; ngircd's: "PRIVMSG #lobby :TEXT:b0: 0000042 xx...x" and CR LF. Digits and x
// only, so that the host's chat log sees a line without any phrase that plays a clip.
std::string TextFrame(Protocol protocol, std::int64_t seq) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(seq));
  const std::string_view before = protocol == Protocol::Lobby ? "" : kIrcSend;
  const std::string_view after = protocol == Protocol::Lobby ? "\xFF" : "\r\n";
  std::string frame;
  frame.reserve(kFrameSize);
  frame.append(before).append(kPrefix).append(digits).append(" ");
  frame.resize(kFrameSize - after.size(), 'x');
  frame.append(after);
  return frame;
}

// The sequence number of one of our lines, or -1 for any other frame or line. ngircd puts the
// sender's name and the command in front of the text.
std::int64_t SequenceOf(std::string_view frame) {
  const auto at = frame.find(kPrefix);
  if (at == std::string_view::npos || frame.size() < at + kPrefix.size() + 7) return -1;
  std::int64_t seq = -1;
  const char* digits = frame.data() + at + kPrefix.size();
  std::from_chars(digits, digits + 7, seq);
  return seq;
}

struct Relay {
  std::string name;  // "" for the host, "ref_" for the bare relay, "irc_" for ngircd
  std::string binary;
  Protocol protocol = Protocol::Lobby;
};

// A folder of the run's own for ngircd's configuration, removed with it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/vh-bench-ngircd.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    // ngircd leaves root for an unprivileged user and must still read its configuration.
    chmod(path_.c_str(), 0755);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A configuration for one run on loopback: no limits on connections, no DNS or ident look-ups
// (they would wait on every join), and the operator whose flood mode the sender sets.
std::string WriteNgircdConfig(const TempFolder& folder, int port) {
  const std::string path = folder.path() + "/ngircd.conf";
  std::ofstream out(path);
  out << "[Global]\nName = bench.invalid\nInfo = relay bench\nListen = 127.0.0.1\nPorts = " << port
      << "\nMotdPhrase = bench\n"
      << "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\n"
      << "PingTimeout = 600\nPongTimeout = 600\n"
      << "[Options]\nDNS = no\nIdent = no\nPAM = no\n"
      << "[Operator]\nName = bench\nPassword = bench\n";
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

// Waits until something accepts connections on the port; false after `timeout`.
bool Accepting(int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const int fd = Connect("127.0.0.1", port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ngircd in the foreground, its log thrown away (a pipe nobody reads would stop it once full).
std::unique_ptr<Child> StartNgircd(const Relay& relay, const TempFolder& folder, int* port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = FreePort();
    const std::string config = WriteNgircdConfig(folder, *port);
    auto child = std::make_unique<Child>(std::vector<std::string>{
        "/bin/sh", "-c", "exec \"$0\" -n -f \"$1\" >/dev/null 2>&1", relay.binary, config});
    if (Accepting(*port, kStartTimeout / 3)) return child;
  }
  throw std::runtime_error(relay.binary + " did not start");
}

// Starts the relay on a free port, which it returns in `port`. A port that was free when chosen
// may be taken by another program before the relay binds it: then another is tried.
std::unique_ptr<Child> StartRelay(const Relay& relay, int* port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = FreePort();
    auto child =
        std::make_unique<Child>(std::vector<std::string>{relay.binary, std::to_string(*port)},
                                std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
    const auto line = child->ReadLine(kStartTimeout);
    if (line && *line == "ready") return child;
  }
  throw std::runtime_error(relay.binary + " did not start");
}

// What client `i` says to join: its nickname, and for ngircd also its user, the channel, and for
// the sender (client 0) the operator's log-in and the mode that lifts the flood limit.
std::string JoinLines(Protocol protocol, int i) {
  const std::string nick = std::string("b").append(std::to_string(i));
  if (protocol == Protocol::Lobby) return "NICK:" + nick + "\xFF";
  std::string lines =
      "NICK " + nick + "\r\nUSER " + nick + " 0 * :bench\r\nJOIN " + std::string(kChannel) + "\r\n";
  if (i == 0) lines += "OPER bench bench\r\nMODE " + nick + " +F\r\n";
  return lines;
}

// K clients, connected and announced.
std::vector<int> Join(Protocol protocol, int clients, int port) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    const int fd = Connect(PeerAddress(i), port);
    if (fd < 0) throw std::runtime_error("cannot connect from " + PeerAddress(i));
    fds.push_back(fd);
  }
  for (int i = 0; i < clients; ++i) SendAll(fds[i], JoinLines(protocol, i));
  for (int fd : fds) SetNonBlocking(fd);
  return fds;
}

// Reads and drops what the join brought, until nothing has come for `quiet`.
void Drain(const std::vector<int>& fds, std::chrono::milliseconds quiet) {
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  char buf[65536];
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (poll(polls.data(), polls.size(), static_cast<int>(quiet.count())) <= 0) return;
    for (const pollfd& p : polls) {
      if (p.revents & POLLIN) {
        while (recv(p.fd, buf, sizeof buf, 0) > 0) {
        }
      }
    }
  }
}

// ngircd holds a client's commands back for a while after its log-in (a penalty for each JOIN,
// OPER and MODE), +F or not: a line sent meanwhile would wait up to a second and be measured as
// the relay's delay. The sender's PING is answered only once that time has passed.
void AwaitSenderReady(int fd) {
  SendAll(fd, "PING :go\r\n");
  std::string seen;
  char buf[4096];
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (seen.find("PONG") == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
      seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (seen.find("PONG") == std::string::npos) throw std::runtime_error("ngircd never answered");
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

// What the receivers saw of one paced run.
class Receivers {
 public:
  Receivers(const std::vector<int>& fds, std::int64_t frames, char terminator)
      : terminator_(terminator),
        fds_(fds),
        arrival_(frames, 0),
        copies_(frames, 0),
        expected_(fds.size(), 0),
        carry_(fds.size()) {}

  // Runs until every receiver has the last frame or `deadline` passes.
  void Run(Clock::time_point deadline) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      epoll_event e{EPOLLIN, {.u64 = i}};
      epoll_ctl(ep, EPOLL_CTL_ADD, fds_[i], &e);
    }
    epoll_event events[64];
    char buf[65536];
    while (!Complete() && Clock::now() < deadline) {
      const int n = epoll_wait(ep, events, 64, 100);
      for (int k = 0; k < n; ++k) {
        const std::size_t r = events[k].data.u64;
        for (;;) {
          const std::int64_t now = NowNs();
          const ssize_t got = recv(fds_[r], buf, sizeof buf, 0);
          if (got <= 0) break;
          Take(r, std::string_view(buf, static_cast<std::size_t>(got)), now);
        }
      }
    }
    close(ep);
  }

  bool Complete() const {
    for (std::int64_t e : expected_) {
      if (e < static_cast<std::int64_t>(arrival_.size())) return false;
    }
    return true;
  }
  // When the last receiver had frame `seq`, or 0 when one never had it.
  std::int64_t LastArrival(std::int64_t seq) const {
    return copies_[seq] == fds_.size() ? arrival_[seq] : 0;
  }
  std::int64_t Lost() const {
    std::int64_t lost = 0;
    for (std::size_t c : copies_) lost += static_cast<std::int64_t>(fds_.size() - c);
    return lost;
  }
  std::int64_t Reordered() const { return reordered_; }

 private:
  void Take(std::size_t r, std::string_view bytes, std::int64_t now) {
    std::string& carry = carry_[r];
    carry.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = carry.find(terminator_, start)) != std::string::npos;
         start = end + 1) {
      const std::int64_t seq = SequenceOf(std::string_view(carry).substr(start, end - start));
      if (seq < 0 || seq >= static_cast<std::int64_t>(arrival_.size())) continue;
      if (seq != expected_[r]) ++reordered_;
      expected_[r] = std::max(expected_[r], seq + 1);
      arrival_[seq] = std::max(arrival_[seq], now);
      ++copies_[seq];
    }
    carry.erase(0, start);
  }

  char terminator_;
  std::vector<int> fds_;
  std::vector<std::int64_t> arrival_;
  std::vector<std::size_t> copies_;
  std::vector<std::int64_t> expected_;
  std::vector<std::string> carry_;
  std::int64_t reordered_ = 0;
};

struct PacedResult {
  double p50Us = 0;
  double p99Us = 0;
  double cpuPerFrameUs = 0;
  std::int64_t lost = 0;
  std::int64_t reordered = 0;
};

void SleepUntil(std::int64_t ns) {
  timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

PacedResult RunPaced(const Relay& relay, int clients, int frames, int rate) {
  int port = 0;
  std::optional<TempFolder> folder;
  std::unique_ptr<Child> child;
  if (relay.protocol == Protocol::Irc) {
    folder.emplace();
    child = StartNgircd(relay, *folder, &port);
  } else {
    child = StartRelay(relay, &port);
  }
  const std::vector<int> fds = Join(relay.protocol, clients, port);
  Drain(fds, std::chrono::milliseconds(300));
  if (relay.protocol == Protocol::Irc) AwaitSenderReady(fds[0]);

  const std::int64_t total = kWarmUpFrames + frames;
  Receivers receivers(std::vector<int>(fds.begin() + 1, fds.end()), total,
                      Terminator(relay.protocol));
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(1000LL * total / rate) + std::chrono::seconds(10);
  std::thread receiving([&] { receivers.Run(deadline); });

  std::vector<std::int64_t> sent(total, 0);
  std::int64_t cpuStart = 0;
  const std::int64_t period = 1'000'000'000LL / rate;
  const std::int64_t t0 = NowNs() + 10'000'000;
  for (std::int64_t seq = 0; seq < total; ++seq) {
    const std::string frame = TextFrame(relay.protocol, seq);
    SleepUntil(t0 + seq * period);
    if (seq == kWarmUpFrames) cpuStart = CpuNanoseconds(child->pid());
    sent[seq] = NowNs();
    while (!SendAll(fds[0], frame) && errno == EAGAIN) {
    }
  }
  receiving.join();
  // Work the relay does after its last send (a repaint, say) counts too.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::int64_t cpuEnd = CpuNanoseconds(child->pid());
  CloseAll(fds);
  child->Stop();

  std::vector<double> latencies;
  for (std::int64_t seq = kWarmUpFrames; seq < total; ++seq) {
    if (const std::int64_t at = receivers.LastArrival(seq)) {
      latencies.push_back(static_cast<double>(at - sent[seq]) / 1000.0);
    }
  }
  PacedResult r;
  r.p50Us = Percentile(latencies, 0.50);
  r.p99Us = Percentile(latencies, 0.99);
  r.cpuPerFrameUs = static_cast<double>(cpuEnd - cpuStart) / 1000.0 / frames;
  r.lost = receivers.Lost();
  r.reordered = receivers.Reordered();
  return r;
}

// Relays `lines` frames from client 0 to client 1 with at most `window` unreceived at a time;
// returns the host's resident memory growth in bytes.
std::int64_t RunMemory(const Relay& relay, std::int64_t lines, std::int64_t* received) {
  constexpr std::int64_t kWindow = 256;
  int port = 0;
  auto child = StartRelay(relay, &port);
  const std::vector<int> fds = Join(relay.protocol, 2, port);
  Drain(fds, std::chrono::milliseconds(500));
  const std::int64_t before = ResidentBytes(child->pid());

  std::int64_t sent = 0;
  std::int64_t got = 0;
  std::string carry;
  char buf[65536];
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (got < lines && Clock::now() < deadline) {
    while (sent < lines && sent - got < kWindow) {
      if (!SendAll(fds[0], TextFrame(relay.protocol, sent))) break;
      ++sent;
    }
    pollfd p{fds[1], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    for (ssize_t n; (n = recv(fds[1], buf, sizeof buf, 0)) > 0;) {
      carry.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = carry.find('\xFF', start)) != std::string::npos;
           start = end + 1) {
        if (SequenceOf(std::string_view(carry).substr(start, end - start)) >= 0) ++got;
      }
      carry.erase(0, start);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t after = ResidentBytes(child->pid());
  CloseAll(fds);
  child->Stop();
  *received = got;
  return after - before;
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

struct Options {
  std::vector<int> clients = {2, 8, 32};
  int frames = 2000;
  int rate = 1000;
  int rounds = 3;
  std::int64_t memoryLines = 100'000;
  std::string host;  // another host program to measure in place of vh-bench-host
  std::string ngircd = "/usr/sbin/ngircd";  // "" leaves the chat server out
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--clients")
      o.clients = ParseList(value);
    else if (key == "--frames")
      o.frames = std::stoi(value);
    else if (key == "--rate")
      o.rate = std::stoi(value);
    else if (key == "--rounds")
      o.rounds = std::stoi(value);
    else if (key == "--memory-lines")
      o.memoryLines = std::stoll(value);
    else if (key == "--host")
      o.host = value;
    else if (key == "--ngircd")
      o.ngircd = value;
    else
      throw std::runtime_error("unknown option " + key);
  }
  return o;
}

void Report(const std::string& prefix, const std::vector<PacedResult>& runs, PacedResult* median) {
  std::vector<double> p50, p99, cpu;
  std::int64_t lost = 0;
  std::int64_t reordered = 0;
  for (const PacedResult& r : runs) {
    p50.push_back(r.p50Us);
    p99.push_back(r.p99Us);
    cpu.push_back(r.cpuPerFrameUs);
    lost += r.lost;
    reordered += r.reordered;
  }
  median->p50Us = Median(p50);
  median->p99Us = Median(p99);
  median->cpuPerFrameUs = Median(cpu);
  Print(prefix + "p50", median->p50Us, "us");
  Print(prefix + "p99", median->p99Us, "us");
  Print(prefix + "cpu_per_frame", median->cpuPerFrameUs, "us");
  Print(prefix + "lost", static_cast<double>(lost), "frames", 0);
  Print(prefix + "reordered", static_cast<double>(reordered), "frames", 0);
}

}  // namespace
}  // namespace vh::bench

int main(int argc, char** argv) {
  using namespace vh::bench;
  try {
    const Options o = Parse(argc, argv);
    const std::string folder = SelfFolder();
    const Relay host{"", o.host.empty() ? folder + "/vh-bench-host" : o.host};
    const Relay reference{"ref_", folder + "/vh-bench-minirelay"};
    const Relay ngircd{"irc_", o.ngircd, Protocol::Irc};
    const bool withIrc = !o.ngircd.empty() && access(o.ngircd.c_str(), X_OK) == 0;
    if (!withIrc) std::printf("# ngircd left out: %s is not there\n", o.ngircd.c_str());
    for (int k : o.clients) {
      std::vector<PacedResult> ours, ref, irc;
      // Alternated, so that a burst of other work on the machine falls on each alike.
      for (int round = 0; round < o.rounds; ++round) {
        ref.push_back(RunPaced(reference, k, o.frames, o.rate));
        if (withIrc) irc.push_back(RunPaced(ngircd, k, o.frames, o.rate));
        ours.push_back(RunPaced(host, k, o.frames, o.rate));
      }
      const std::string kk = "k" + std::to_string(k) + "_";
      PacedResult a, b, c;
      Report("relay_" + kk, ours, &a);
      Report("relay_ref_" + kk, ref, &b);
      if (withIrc) Report("relay_irc_" + kk, irc, &c);
      // Each relay against the bare one: ours must stay at or under ngircd's ratio.
      const auto ratios = [&](const std::string& prefix, const PacedResult& r) {
        PrintRatio(prefix + kk + "p50", r.p50Us, b.p50Us);
        PrintRatio(prefix + kk + "p99", r.p99Us, b.p99Us);
        PrintRatio(prefix + kk + "cpu_per_frame", r.cpuPerFrameUs, b.cpuPerFrameUs);
      };
      ratios("relay_", a);
      if (withIrc) ratios("relay_irc_", c);
    }
    if (o.memoryLines > 0) {
      std::int64_t received = 0;
      const std::int64_t growth = RunMemory(host, o.memoryLines, &received);
      Print("relay_memory_lines", static_cast<double>(received), "lines", 0);
      Print("relay_memory_growth", static_cast<double>(growth) / (1024.0 * 1024.0), "MiB");
      Print("relay_memory_per_line", static_cast<double>(growth) / o.memoryLines, "bytes");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vh-bench-relay: %s\n", e.what());
    return 1;
  }
  return 0;
}
