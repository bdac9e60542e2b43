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
  // False when there was no audio output to open, and for good once the output has failed.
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
  // When each copy of one clip stops playing, in the order the copies were made, with the
  // earliest end of every run of kRun copies: a flood of cues makes thousands of copies, and
  // the first ended one is found by skipping whole runs that are still playing.
  class Copies {
   public:
    static constexpr std::size_t kRun = 64;
    std::optional<std::size_t> FirstEnded(std::int64_t now) const;
    // Adds a copy (may throw std::bad_alloc) and returns its place.
    std::size_t Add();
    void SetEnd(std::size_t copy, std::int64_t end);
    std::size_t size() const { return ends_.size(); }

   private:
    std::vector<std::int64_t> ends_;
    std::vector<std::int64_t> runEnds_;  // the earliest end in each run
  };

  std::unique_ptr<ClipOutput> output_;
  std::array<Copies, kClipCount> copies_;
};

}  // namespace vh
