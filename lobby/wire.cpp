/*
 * Builds, reads and cuts the lobby's frames as plain byte strings. Outgoing text is joined into a
 * payload, tagged by MakeFrame and closed by Terminate; incoming bytes pass through SplitFrames,
 * whose handler gets frames in the form ReadFrame takes. ReadFrame and SplitPair return views into
 * their argument, so its bytes must outlive the result. Only FrameSplitter keeps state between
 * calls.
 */
#include "lobby/wire.h"

#include <cstring>

namespace vh {

Frame ReadFrame(std::string_view frame) {
  if (frame.size() < kTagSize) return {};
  return {frame.substr(0, kTagSize), frame.substr(kTagSize)};
}

std::string MakeFrame(std::string_view tag, std::string_view payload) {
  std::string out;
  out.reserve(tag.size() + payload.size());
  out.append(tag);
  out.append(payload);
  return out;
}

void Terminate(std::string& frame) {
  frame.push_back(kTerminator);
}

std::string Terminated(std::string_view frame) {
  std::string out;
  out.reserve(frame.size() + 1);
  out.append(frame);
  Terminate(out);
  return out;
}

std::string_view MonstersPayload(bool on) {
  return on ? kMonstersOn : kMonstersOff;
}

bool MonstersOn(std::string_view payload) {
  return payload != kMonstersOff;
}

std::vector<std::string> SplitCommaList(std::string_view payload) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t comma = payload.find(','); comma != std::string_view::npos;
       comma = payload.find(',', start)) {
    // Empty items are kept: ",a," gives {"", "a"}.
    items.emplace_back(payload.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

std::string JoinCommaList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item;
    out += ',';
  }
  return out;
}

Pair SplitPair(std::string_view payload) {
  const auto comma = payload.find(',');
  if (comma == std::string_view::npos) return {payload, {}};
  // Only the first comma splits: "Ana,x,y" gives "Ana" and "x,y".
  return {payload.substr(0, comma), payload.substr(comma + 1)};
}

std::string JoinPair(std::string_view nick, std::string_view address) {
  std::string out(nick);
  out.push_back(',');
  out.append(address);
  return out;
}

void FrameSplitter::clear() {
  pending_.clear();
  discarding_ = false;
}

void FrameSplitter::SplitFrames(std::string_view received, const Handler& onFrame) {
  const char* p = received.data();
  const char* const end = p + received.size();
  while (p < end) {
    const auto* stop =
        static_cast<const char*>(std::memchr(p, static_cast<unsigned char>(kTerminator), end - p));
    if (stop == nullptr) {
      if (!discarding_) {
        pending_.append(p, end);
        // Checked after the append: a tail of exactly 65536 bytes stays, one byte more drops it.
        if (pending_.size() > kMaxPending) {
          pending_.clear();
          pending_.shrink_to_fit();
          discarding_ = true;
        }
      }
      return;
    }
    if (discarding_) {
      // This terminator ends the oversized frame, so its last bytes are skipped and the next frame
      // is read normally.
      discarding_ = false;
    } else if (pending_.empty()) {
      onFrame(std::string_view(p, stop - p));  // the common case: no copy
    } else {
      // After reads "TEXT:o" and "i" plus 0xFF, the handler gets "TEXT:oi".
      pending_.append(p, stop);
      // Move out first: the handler may feed this splitter again.
      std::string frame = std::move(pending_);
      // A moved-from string has unspecified content; a nested call must find it empty.
      pending_.clear();
      onFrame(frame);
    }
    p = stop + 1;
  }
}

}  // namespace vh
