/*
 * Checks the mixer by starting clips and comparing the rendered frames with sums worked out by
 * hand. Voices keep their position from one Render to the next, so the order of Start, SetMuted
 * and Render calls decides what is heard.
 */
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vh {
namespace {

// The default rate equals the output rate of the mixers it feeds, so frames map one to one.
MonoPcm Constant(float value, std::size_t frames, int rate = 100) {
  return MonoPcm{std::vector<float>(frames, value), rate};
}

// The 99 shows up in the result wherever the mixer leaves a frame unwritten.
std::vector<float> Render(Mixer& m, std::size_t frames) {
  std::vector<float> out(frames, 99.0f);
  m.Render(out.data(), frames);
  return out;
}

TEST(Mixer, CopiesAndClipsStartedTogetherAddUp) {
  Mixer m({Constant(0.25f, 10), Constant(0.125f, 10), Constant(0.5f, 10)}, 100);
  m.Start(0);
  m.Start(0);
  m.Start(1);
  // 0.25 + 0.25 + 0.125 = 0.625, exact in binary, so plain equality holds.
  EXPECT_EQ(Render(m, 4), std::vector<float>(4, 0.625f));
  // More than full scale is clipped, not wrapped.
  m.Start(2);
  m.Start(2);
  m.Start(2);
  // The first three voices still play: 0.625 + 3 * 0.5 = 2.125, limited to 1.
  EXPECT_EQ(Render(m, 2), std::vector<float>(2, 1.0f));
}

TEST(Mixer, AClipPlaysOnceAtItsRecordedRate) {
  // Four frames recorded at 100 Hz last eight frames of a 200 Hz output.
  Mixer m({MonoPcm{{0.1f, 0.2f, 0.3f, 0.4f}, 100}}, 200);
  m.Start(0);
  // The position moves half a recorded frame per output frame. At 3.5 there is no next sample, so
  // 0.4 is held.
  const std::vector<float> out = Render(m, 10);
  // Every other frame lies half-way between two recorded samples.
  const std::vector<float> expected = {0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.4f, 0, 0};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
  EXPECT_EQ(m.ActiveVoices(), 0u);
  EXPECT_EQ(Render(m, 3), std::vector<float>(3, 0.0f));  // not looped
}

TEST(Mixer, MutedCopiesPlayOnUnheard) {
  Mixer m({MonoPcm{{0.1f, 0.2f, 0.3f, 0.4f}, 100}}, 100);
  m.SetMuted(true);
  m.Start(0);
  EXPECT_EQ(Render(m, 2), std::vector<float>(2, 0.0f));
  m.SetMuted(false);
  // The two muted frames used up 0.1 and 0.2, so sound resumes at 0.3.
  EXPECT_EQ(Render(m, 3), (std::vector<float>{0.3f, 0.4f, 0.0f}));
}

TEST(Mixer, AFloodOfPlaysKeepsTheWorkBounded) {
  // The clip is far longer than the 2,000 frames rendered, so no voice ends by itself and only the
  // cap can limit them.
  Mixer m({Constant(0.001f, 1'000'000)}, 100);
  std::size_t most = 0;
  for (int render = 0; render < 2000; ++render) {
    for (int i = 0; i < 500; ++i) m.Start(0);
    const std::vector<float> out = Render(m, 1);
    most = std::max(most, m.ActiveVoices());
    ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::abs(v) <= 1; }));
  }
  EXPECT_EQ(most, Mixer::kVoicesPerClip);
}

}  // namespace
}  // namespace vh
