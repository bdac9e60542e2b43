// The clip list: plays clips by index, each through copies that are reused once they end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sound/clips.h"

namespace vh {

// Where the clip list's copies sound, and the clock their lengths are measured on.
class ClipOutput {
 public:
  virtual ~ClipOutput() = default;
  // Decided once at start-up: false when there was no audio output to open.
  virtual bool IsOpen() const = 0;
  // A loaded clip's length in milliseconds; nullopt for a clip that could not be loaded.
  virtual std::optional<std::int64_t> LengthMs(int clip) const = 0;
  // Milliseconds of a steady clock.
  virtual std::int64_t NowMs() const = 0;
  // Sounds one copy of `clip` from its first sample, once, and returns at once.
  virtual void Start(int clip) = 0;
};

class ClipPlayer {
 public:
  explicit ClipPlayer(std::unique_ptr<ClipOutput> output);

  // Starts clip `index` on the first of its copies that has ended, or on a new copy when all
  // are still playing. Returns the copy's place among the clip's copies, or nullopt when
  // nothing sounds (no output, clip not loaded, index outside 0..kClipCount-1).
  std::optional<std::size_t> PlayClip(int index);

  // How many copies of clip `index` exist: the most that have played at one time.
  std::size_t CopyCount(int index) const;

  ClipOutput& output() const { return *output_; }

 private:
  std::unique_ptr<ClipOutput> output_;
  // For each clip, when each of its copies stops playing, in the order they were made.
  std::array<std::vector<std::int64_t>, kClipCount> copyEnds_;
};

}  // namespace vh
