// The frame splitter and frame reading, fed a byte stream cut into reads at places the input
// chooses. However TCP cuts a stream, the frames that come out must be the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lobby/wire.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> Split(vh::FrameSplitter& splitter, std::string_view bytes) {
  std::vector<std::string> frames;
  splitter.SplitFrames(bytes, [&](std::string_view frame) {
    Check(frame.find(vh::kTerminator) == std::string_view::npos);
    frames.emplace_back(frame);
    // What every receiver does with each frame.
    const vh::Frame f = vh::ReadFrame(frame);
    Check(f.tag.size() == 0 || f.tag.size() == vh::kTagSize);
    Check(f.tag.size() + f.payload.size() == (f.tag.empty() ? 0 : frame.size()));
    const auto items = vh::SplitCommaList(f.payload);
    if (!items.empty()) {
      const std::string joined = vh::JoinCommaList(items);
      Check(std::string_view(f.payload).starts_with(joined));
    }
    const vh::Pair pair = vh::SplitPair(f.payload);
    Check(pair.nick.find(',') == std::string_view::npos);
  });
  Check(splitter.pendingBytes() <= vh::FrameSplitter::kMaxPending);
  return frames;
}

}  // namespace

// The first byte picks a read size; the stream is the rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  vh::FrameSplitter whole;
  const std::vector<std::string> once = Split(whole, stream);

  vh::FrameSplitter cut;
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    for (auto& frame : Split(cut, stream.substr(at, step))) pieces.push_back(std::move(frame));
  }
  // Frames longer than the splitter keeps are dropped when they span reads; the inputs that
  // libFuzzer makes stay far below that, so the two ways must agree.
  if (stream.size() < vh::FrameSplitter::kMaxPending) {
    Check(once == pieces);
    Check(whole.pendingBytes() == cut.pendingBytes());
  }
  return 0;
}
