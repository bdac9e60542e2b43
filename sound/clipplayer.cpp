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
  std::vector<std::int64_t>& ends = copyEnds_[index];
  auto copy =
      std::find_if(ends.begin(), ends.end(), [now](std::int64_t end) { return end <= now; });
  if (copy == ends.end()) {
    try {
      ends.push_back(now);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    copy = ends.end() - 1;
  }
  *copy = now + *length;
  output_->Start(index);
  return static_cast<std::size_t>(copy - ends.begin());
}

std::size_t ClipPlayer::CopyCount(int index) const {
  if (index < 0 || index >= kClipCount) return 0;
  return copyEnds_[index].size();
}

}  // namespace vh
