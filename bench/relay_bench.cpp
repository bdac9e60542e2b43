// Relay latency, cost and memory of the lobby host, against the reference relay in the same run.
//
// For each number of clients K, each relay runs in a process of its own; K clients on 127.0.0.2,
// 127.0.0.3, ... join and send NICK:, then client 0 sends 64-byte TEXT: frames at a fixed pace
// while the others receive. Figures per relay and K: the time from a frame's send until the last
// receiver has it (p50, p99), the relay's CPU time per frame (all its threads, from /proc), and
// frames lost or out of order. The memory run relays many lines between two clients as fast as
// the host takes them and reads the host's resident memory before and after.
//
//   vh-bench-relay [--clients 2,8,32] [--frames 2000] [--rate 1000] [--rounds 3]
//                  [--memory-lines 100000] [--host PROGRAM]
#include <sys/epoll.h>
#include <sys/socket.h>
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
#include <map>
#include <memory>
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
constexpr int kWarmUpFrames = 100;
constexpr auto kStartTimeout = std::chrono::seconds(30);

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// "TEXT:b0: 0000042 xxx...x" and the terminator: 64 bytes. Digits and x only, so that the
// host's chat log sees a line without any phrase that plays a clip.
std::string TextFrame(std::int64_t seq) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(seq));
  std::string frame = std::string(kPrefix) + digits + " ";
  frame.resize(kFrameSize - 1, 'x');
  frame.push_back('\xFF');
  return frame;
}

// The sequence number of one of our frames, or -1 for any other frame.
std::int64_t SequenceOf(std::string_view frame) {
  if (frame.substr(0, kPrefix.size()) != kPrefix) return -1;
  std::int64_t seq = -1;
  const char* digits = frame.data() + kPrefix.size();
  std::from_chars(digits, digits + 7, seq);
  return seq;
}

struct Relay {
  std::string name;  // "" for the host, "ref_" for the reference
  std::string binary;
};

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

// K clients, connected and announced.
std::vector<int> Join(int clients, int port) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    const int fd = Connect(PeerAddress(i), port);
    if (fd < 0) throw std::runtime_error("cannot connect from " + PeerAddress(i));
    fds.push_back(fd);
  }
  for (int i = 0; i < clients; ++i) SendAll(fds[i], "NICK:b" + std::to_string(i) + '\xFF');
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

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

// What the receivers saw of one paced run.
class Receivers {
 public:
  Receivers(const std::vector<int>& fds, std::int64_t frames)
      : fds_(fds),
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
    for (std::size_t end; (end = carry.find('\xFF', start)) != std::string::npos; start = end + 1) {
      const std::int64_t seq = SequenceOf(std::string_view(carry).substr(start, end - start));
      if (seq < 0 || seq >= static_cast<std::int64_t>(arrival_.size())) continue;
      if (seq != expected_[r]) ++reordered_;
      expected_[r] = std::max(expected_[r], seq + 1);
      arrival_[seq] = std::max(arrival_[seq], now);
      ++copies_[seq];
    }
    carry.erase(0, start);
  }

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
  auto child = StartRelay(relay, &port);
  const std::vector<int> fds = Join(clients, port);
  Drain(fds, std::chrono::milliseconds(300));

  const std::int64_t total = kWarmUpFrames + frames;
  Receivers receivers(std::vector<int>(fds.begin() + 1, fds.end()), total);
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(1000LL * total / rate) + std::chrono::seconds(10);
  std::thread receiving([&] { receivers.Run(deadline); });

  std::vector<std::int64_t> sent(total, 0);
  std::int64_t cpuStart = 0;
  const std::int64_t period = 1'000'000'000LL / rate;
  const std::int64_t t0 = NowNs() + 10'000'000;
  for (std::int64_t seq = 0; seq < total; ++seq) {
    const std::string frame = TextFrame(seq);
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
  const std::vector<int> fds = Join(2, port);
  Drain(fds, std::chrono::milliseconds(500));
  const std::int64_t before = ResidentBytes(child->pid());

  std::int64_t sent = 0;
  std::int64_t got = 0;
  std::string carry;
  char buf[65536];
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (got < lines && Clock::now() < deadline) {
    while (sent < lines && sent - got < kWindow) {
      if (!SendAll(fds[0], TextFrame(sent))) break;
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
    for (int k : o.clients) {
      std::vector<PacedResult> ours, ref;
      // Alternated, so that a burst of other work on the machine falls on both alike.
      for (int round = 0; round < o.rounds; ++round) {
        ref.push_back(RunPaced(reference, k, o.frames, o.rate));
        ours.push_back(RunPaced(host, k, o.frames, o.rate));
      }
      const std::string kk = "k" + std::to_string(k) + "_";
      PacedResult a, b;
      Report("relay_" + kk, ours, &a);
      Report("relay_ref_" + kk, ref, &b);
      PrintRatio("relay_" + kk + "p50", a.p50Us, b.p50Us);
      PrintRatio("relay_" + kk + "cpu_per_frame", a.cpuPerFrameUs, b.cpuPerFrameUs);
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
