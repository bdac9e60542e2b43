/*
 * Builds small RIFF files byte by byte and checks what DecodeWave makes of them. Le writes
 * little-endian numbers, Chunk puts an id and size before a body, Fmt builds the format chunk from
 * both, and Riff adds the outer header. One test compares decoded samples, the other feeds files
 * that must give no result.
 */
#include "sound/wave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vh {
namespace {

std::string Le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The size field leaves out the pad byte: "abc" is written with size 3 and then one zero byte, so
// the next chunk starts at an even offset.
std::string Chunk(const std::string& id, const std::string& body) {
  std::string c = id + Le(static_cast<std::uint32_t>(body.size()), 4) + body;
  if (body.size() % 2) c.push_back('\0');
  return c;
}

std::string Fmt(int tag, int channels, int rate, int bits) {
  const int block = channels * bits / 8;
  return Chunk("fmt ", Le(tag, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * block, 4) +
                           Le(block, 2) + Le(bits, 2));
}

std::string Riff(const std::string& chunks) {
  return "RIFF" + Le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

TEST(DecodeWave, EightBitMonoAndSixteenBitStereo) {
  // The clips' own format, with an odd-sized chunk before the samples.
  const auto mono = DecodeWave(Riff(Fmt(1, 1, 11025, 8) + Chunk("LIST", "abc") +
                                    Chunk("data", std::string("\x80\xC0\x40\xFF\x00", 5))));
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->rate, 11025);
  // Unsigned bytes centre on 0x80: (0xC0 - 128) / 128 = 0.5 and (0x00 - 128) / 128 = -1. The
  // explicit length 5 above keeps the final zero byte.
  EXPECT_EQ(mono->samples, (std::vector<float>{0.0f, 0.5f, -0.5f, 127 / 128.0f, -1.0f}));

  const auto stereo =
      DecodeWave(Riff(Fmt(1, 2, 22050, 16) + Chunk("data", Le(0x4000, 2) + Le(0x0000, 2) +
                                                               Le(0xC000, 2) + Le(0xC000, 2))));
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->rate, 22050);
  // The two channels are averaged: 0x4000 is 0.5, so (0.5 + 0) / 2 = 0.25.
  EXPECT_EQ(stereo->samples, (std::vector<float>{0.25f, -0.5f}));
}

TEST(DecodeWave, RefusesWhatItCannotPlay) {
  const std::string samples = Chunk("data", "\x80\x80");
  // The last entry is a good file except for its first four bytes.
  const std::string cases[] = {
      "",
      "RIFF",
      Riff(Fmt(1, 1, 11025, 8)),                                      // no samples
      Riff(Fmt(1, 1, 11025, 8) + Chunk("data", "")),                  // empty samples
      Riff(samples),                                                  // no format
      Riff(Fmt(3, 1, 11025, 32) + samples),                           // floating point
      Riff(Fmt(1, 1, 11025, 24) + samples),                           // 24 bits
      Riff(Fmt(1, 6, 11025, 8) + samples),                            // six channels
      Riff(Fmt(1, 1, 0, 8) + samples),                                // no rate
      Riff(Fmt(1, 1, 11025, 8) + "data" + Le(1000, 4) + "\x80\x80"),  // cut short
      "RIFX" + Riff(Fmt(1, 1, 11025, 8) + samples).substr(4),
  };
  for (const std::string& file : cases) {
    EXPECT_FALSE(DecodeWave(file)) << ::testing::PrintToString(file);
  }
}

}  // namespace
}  // namespace vh
