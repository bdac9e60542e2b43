/*
 * Mixes the clips into one mono stream. Start only raises a clip's pending count; the next Render
 * turns that count into a single voice, adds every voice to the buffer and drops those that
 * reached their clip's end. Voices belong to the rendering thread, and the pending counts and the
 * mute flag are what the threads share.
 */
#include "sound/mixer.h"

#include <algorithm>

namespace vh {

Mixer::Mixer(std::vector<MonoPcm> clips, int outputRate)
    : count_(static_cast<int>(clips.size())),
      outputRate_(outputRate),
      tracks_(std::make_unique<Track[]>(clips.size())) {
  for (int i = 0; i < count_; ++i) {
    Track& t = tracks_[i];
    t.pcm = std::move(clips[i]);
    if (t.pcm.rate > 0 && outputRate > 0) {
      // A clip at 11025 played at 22050 gets half of 2^32, so each recorded sample spans two
      // output frames.
      t.step = (static_cast<std::uint64_t>(t.pcm.rate) << 32) / static_cast<unsigned>(outputRate);
    }
    // Reserved once, so rendering never allocates.
    t.voices.reserve(kVoicesPerClip);
  }
}

void Mixer::Start(int clip) {
  if (clip < 0 || clip >= count_) return;
  tracks_[clip].pending.fetch_add(1, std::memory_order_relaxed);
}

void Mixer::Render(float* out, std::size_t frames) {
  std::fill(out, out + frames, 0.0f);
  for (int i = 0; i < count_; ++i) MixTrack(tracks_[i], out, frames);
  // Muting comes after the mix so that voices still advance and end on time.
  if (muted()) {
    std::fill(out, out + frames, 0.0f);
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) out[f] = std::clamp(out[f], -1.0f, 1.0f);
}

void Mixer::MixTrack(Track& track, float* out, std::size_t frames) {
  // Reading and clearing in one step keeps a play that arrives meanwhile for the next render.
  if (const std::uint32_t started = track.pending.exchange(0, std::memory_order_relaxed)) {
    if (track.step == 0 || track.pcm.samples.empty()) return;
    if (track.voices.size() < kVoicesPerClip) {
      track.voices.push_back({0, static_cast<float>(started)});
    } else {
      // With all 512 places taken, the new plays sound from wherever the newest voice already is.
      track.voices.back().copies += static_cast<float>(started);
    }
  }
  const float* samples = track.pcm.samples.data();
  const std::uint64_t length = track.pcm.samples.size();
  constexpr std::uint64_t kSameRate = std::uint64_t{1} << 32;
  for (Voice& v : track.voices) {
    std::uint64_t position = v.position;
    if (track.step == kSameRate) {
      // The usual case: the output runs at the clip's own rate, sample for sample.
      const std::uint64_t from = position >> 32;
      // The subtraction cannot wrap below zero, because voices at or past the end were erased by
      // the previous render.
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(frames, length - from));
      for (std::size_t f = 0; f < n; ++f) out[f] += samples[from + f] * v.copies;
      v.position = position + n * kSameRate;
      continue;
    }
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint64_t index = position >> 32;
      if (index >= length) break;
      // Between two recorded samples, the straight line joining them; the last one is held.
      const float here = samples[index];
      const float next = index + 1 < length ? samples[index + 1] : here;
      // The low 32 bits are the fraction between two samples: 0x80000000 gives 0.5, the midpoint.
      const float between = static_cast<float>(position & 0xFFFFFFFFu) * 0x1p-32f;
      out[f] += (here + (next - here) * between) * v.copies;
      position += track.step;
    }
    v.position = position;
  }
  std::erase_if(track.voices, [&](const Voice& v) { return (v.position >> 32) >= length; });
}

std::size_t Mixer::ActiveVoices() const {
  std::size_t n = 0;
  for (int i = 0; i < count_; ++i) n += tracks_[i].voices.size();
  return n;
}

}  // namespace vh
