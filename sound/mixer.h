// Sums any number of playing clips into one mono stream.
//
// The user-interface thread starts clips while the output's thread renders. Starting is one
// atomic increment, so it never waits for the renderer and never allocates; plays that arrive
// between two renders of the same clip begin on the same frame and are mixed as one voice of
// several copies. That keeps the mixing work bounded by the clips' lengths, not by how many
// plays a flood of chat lines asks for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/wave.h"

namespace vh {

class Mixer {
 public:
  // Distinct start frames kept per clip; later plays join the newest voice.
  static constexpr std::size_t kVoicesPerClip = 512;

  // Each clip plays at its own recorded rate, converted to `outputRate` frames per second.
  Mixer(std::vector<MonoPcm> clips, int outputRate);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  int clipCount() const { return count_; }
  int outputRate() const { return outputRate_; }

  // Any thread: one more copy of `clip` from its first sample, heard from the next render on.
  void Start(int clip);
  // Any thread: while muted the copies go on playing, unheard.
  void SetMuted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
  bool muted() const { return muted_.load(std::memory_order_relaxed); }

  // The output's thread only: overwrites `out` with the next `frames` frames, each in -1..1.
  void Render(float* out, std::size_t frames);
  // The output's thread only: voices still sounding after the last render.
  std::size_t ActiveVoices() const;

 private:
  struct Voice {
    std::uint64_t position;  // in clip frames, 32.32 fixed point
    float copies;
  };
  struct Track {
    MonoPcm pcm;
    std::uint64_t step = 0;  // clip frames per output frame, 32.32 fixed point
    std::vector<Voice> voices;
    std::atomic<std::uint32_t> pending{0};
  };
  void MixTrack(Track& track, float* out, std::size_t frames);

  int count_;
  int outputRate_;
  std::unique_ptr<Track[]> tracks_;
  std::atomic<bool> muted_{false};
};

}  // namespace vh
