// Framing throughput: FrameSplitter::SplitFrames over a 64 MiB stream of lobby frames, handed
// over in reads of the size the transport reads, against a bare memchr scan for 0xFF over the
// same bytes in the same reads.
//
//   vh-bench-frames [MiB] [repeats]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/stats.h"
#include "lobby/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the transport hands over per read at most.
constexpr std::size_t kReadSize = 64 * 1024;

// Chat lines of every usual length, and the short frames of joins, options and pings.
std::string MakeStream(std::size_t bytes) {
  static const char* const kControl[] = {"NICK:Ana",      "ENTR:Ana,192.168.0.12",
                                         "SAIU:Ana",      "PING:SERVER",
                                         "PONG:SERVER",   "PONG:17",
                                         "MONS:1",        "MONS:0",
                                         "MAPA:E1L1.MAP", "CGIP:Ana,10.0.0.7",
                                         "QUIT:Ana",      "INIT:JOGO"};
  static const char kWords[] = "abcdefghijklmnopqrstuvwxyz     .,!?ABCDE0123456789";
  std::mt19937 rng(8501);
  std::string stream;
  stream.reserve(bytes + 256);
  while (stream.size() < bytes) {
    if (rng() % 4 == 0) {
      stream += kControl[rng() % std::size(kControl)];
    } else {
      stream += "TEXT:Jogador";
      stream += std::to_string(rng() % 32);
      stream += ": ";
      const std::size_t length = 4 + rng() % 100;
      for (std::size_t i = 0; i < length; ++i) stream += kWords[rng() % (sizeof kWords - 1)];
    }
    stream += '\xFF';
  }
  stream.resize(bytes);
  return stream;
}

struct Pass {
  double seconds;
  std::uint64_t frames;
  std::uint64_t bytes;
};

Pass Split(const std::string& stream) {
  vh::FrameSplitter splitter;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  const vh::FrameSplitter::Handler count = [&](std::string_view frame) {
    ++frames;
    bytes += frame.size();
  };
  const auto t0 = Clock::now();
  for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
    splitter.SplitFrames(std::string_view(stream).substr(at, kReadSize), count);
  }
  return {std::chrono::duration<double>(Clock::now() - t0).count(), frames, bytes};
}

Pass Scan(const std::string& stream) {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  const auto t0 = Clock::now();
  for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
    const char* p = stream.data() + at;
    const char* const end = p + std::min(kReadSize, stream.size() - at);
    while (const void* hit = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p))) {
      const char* stop = static_cast<const char*>(hit);
      ++frames;
      bytes += static_cast<std::uint64_t>(stop - p);
      p = stop + 1;
    }
  }
  return {std::chrono::duration<double>(Clock::now() - t0).count(), frames, bytes};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string stream = MakeStream(mib << 20);

  std::vector<double> split;
  std::vector<double> scan;
  std::uint64_t frames = 0;
  // Alternated, and the median of each taken, so that other work on the machine weighs on both.
  for (int i = 0; i < repeats; ++i) {
    const Pass s = Split(stream);
    const Pass m = Scan(stream);
    split.push_back(static_cast<double>(stream.size()) / s.seconds / 1e6);
    scan.push_back(static_cast<double>(stream.size()) / m.seconds / 1e6);
    frames = s.frames;
    if (s.frames != m.frames) {
      std::fprintf(stderr, "vh-bench-frames: the splitter and the scan count different frames\n");
      return 1;
    }
  }
  const double ours = vh::bench::Median(split);
  const double reference = vh::bench::Median(scan);
  vh::bench::Print("frames_stream", static_cast<double>(stream.size()) / (1 << 20), "MiB", 0);
  vh::bench::Print("frames_count", static_cast<double>(frames), "frames", 0);
  vh::bench::Print("frames_split", ours, "MB/s");
  vh::bench::Print("frames_ref_memchr", reference, "MB/s");
  vh::bench::PrintRatio("frames_split", ours, reference);
  return 0;
}
