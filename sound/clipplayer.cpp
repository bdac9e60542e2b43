/*
 * Plays a clip by giving it a copy, which is just a stored end time. PlayClip asks the output for
 * the clip's length and the clock, takes the first copy whose end has passed or adds one, stores
 * the new end and then starts the sound. Copies are never removed, so a clip's count only grows.
 */
#include "sound/clipplayer.h"

#include <algorithm>
#include <new>

namespace vh {

ClipPlayer::ClipPlayer(std::unique_ptr<ClipOutput> output) : output_(std::move(output)) {}

std::optional<std::size_t> ClipPlayer::PlayClip(int index) {
  if (index < 0 || index >= kClipCount || !output_->IsOpen()) return std::nullopt;
  const std::optional<std::int64_t> length = output_->LengthMs(index);
  if (!length) return std::nullopt;

  const std::int64_t now = output_->NowMs();
  Copies& copies = copies_[static_cast<std::size_t>(index)];
  std::optional<std::size_t> copy = copies.FirstEnded(now);
  if (!copy) {
    try {
      copy = copies.Add();
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  copies.SetEnd(*copy, now + *length);
  output_->Start(index);
  return copy;
}

std::size_t ClipPlayer::CopyCount(int index) const {
  if (index < 0 || index >= kClipCount) return 0;
  return copies_[static_cast<std::size_t>(index)].size();
}

std::optional<std::size_t> ClipPlayer::Copies::FirstEnded(std::int64_t now) const {
  for (std::size_t run = 0; run < runEnds_.size(); ++run) {
    // The run's earliest end is still ahead, so none of its 64 copies can be free.
    if (runEnds_[run] > now) continue;
    const std::size_t last = std::min(ends_.size(), (run + 1) * kRun);
    for (std::size_t i = run * kRun; i < last; ++i) {
      if (ends_[i] <= now) return i;
    }
  }
  return std::nullopt;
}

std::size_t ClipPlayer::Copies::Add() {
  // Copies 0, 64, 128 and so on each open a new run.
  if (ends_.size() % kRun == 0) runEnds_.push_back(0);
  ends_.push_back(0);
  return ends_.size() - 1;
}

void ClipPlayer::Copies::SetEnd(std::size_t copy, std::int64_t end) {
  ends_[copy] = end;
  const std::size_t run = copy / kRun;
  const auto first = ends_.begin() + static_cast<std::ptrdiff_t>(run * kRun);
  const auto last =
      ends_.begin() + static_cast<std::ptrdiff_t>(std::min(ends_.size(), (run + 1) * kRun));
  // The whole run is searched again because the copy just changed may have held the earliest end.
  // Copy 70 is in run 1, places 64 to 127.
  runEnds_[run] = *std::min_element(first, last);
}

}  // namespace vh
