/*
 * Decodes a WAVE file in two steps: a walk over the chunks notes the format and the sample bytes,
 * then a loop averages the channels of each frame. Decoding waits for the end of the walk, so the
 * two chunks may come in either order, and of a repeated chunk the last one counts.
 */
#include "sound/wave.h"

#include <cstdint>

namespace vh {
namespace {

std::uint32_t Le32(std::string_view b, std::size_t at) {
  // Each byte passes through unsigned char first: where char is signed, 0x80 and above would
  // otherwise spread into the higher bits. The caller guarantees four bytes from `at`.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

struct Format {
  int channels = 0;
  int rate = 0;
  int bits = 0;
};

float Sample(std::string_view data, std::size_t at, int bits) {
  // Unsigned samples have their zero at 128: 0 gives -1, 128 gives 0, 255 gives 127/128.
  if (bits == 8) return (static_cast<unsigned char>(data[at]) - 128) / 128.0f;
  return static_cast<std::int16_t>(Le16(data, at)) / 32768.0f;
}

}  // namespace

std::optional<MonoPcm> DecodeWave(std::string_view file) {
  if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") {
    return std::nullopt;
  }
  std::optional<Format> format;
  std::string_view data;
  bool haveData = false;
  // Chunks follow one another, each padded to an even length.
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::string_view id = file.substr(at, 4);
    const std::uint32_t size = Le32(file, at + 4);
    const std::size_t body = at + 8;
    // Compared by subtraction, which cannot wrap: the loop condition keeps `body` within the file.
    if (size > file.size() - body) return std::nullopt;
    if (id == "fmt ") {
      if (size < 16) return std::nullopt;
      const std::uint16_t tag = Le16(file, body);
      format = Format{Le16(file, body + 2), static_cast<int>(Le32(file, body + 4)),
                      Le16(file, body + 14)};
      // A rate field of 2^31 or more has turned negative in the cast and fails here too.
      if (tag != 1 || format->channels < 1 || format->channels > 2 || format->rate <= 0 ||
          format->rate > 192000 || (format->bits != 8 && format->bits != 16)) {
        return std::nullopt;
      }
    } else if (id == "data") {
      data = file.substr(body, size);
      haveData = true;
    }
    at = body + size + (size & 1u);
  }
  if (!format || !haveData) return std::nullopt;

  const std::size_t frameBytes = static_cast<std::size_t>(format->channels) * (format->bits / 8);
  // The division drops an incomplete last frame: 10 bytes of 16-bit stereo, 4 to a frame, give 2
  // frames.
  const std::size_t frames = data.size() / frameBytes;
  if (frames == 0) return std::nullopt;
  MonoPcm pcm;
  pcm.rate = format->rate;
  pcm.samples.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < format->channels; ++c) {
      sum += Sample(data, f * frameBytes + c * (format->bits / 8), format->bits);
    }
    pcm.samples[f] = sum / format->channels;
  }
  return pcm;
}

}  // namespace vh
