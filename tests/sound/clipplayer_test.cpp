#include "sound/clipplayer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace vh {
namespace {

// An output whose clock the test moves; it remembers what it was asked to start.
class FakeOutput : public ClipOutput {
 public:
  bool IsOpen() const override { return open; }
  std::optional<std::int64_t> LengthMs(int clip) const override {
    const auto it = lengths.find(clip);
    if (it == lengths.end()) return std::nullopt;
    return it->second;
  }
  std::int64_t NowMs() const override { return now; }
  void Start(int clip) override { started.push_back(clip); }

  bool open = true;
  std::map<int, std::int64_t> lengths;
  std::int64_t now = 0;
  std::vector<int> started;
};

struct Fixture {
  Fixture() {
    auto fake = std::make_unique<FakeOutput>();
    out = fake.get();
    for (int i = 0; i < kClipCount; ++i) out->lengths[i] = 1000;
    player = std::make_unique<ClipPlayer>(std::move(fake));
  }
  FakeOutput* out;
  std::unique_ptr<ClipPlayer> player;
};

TEST(ClipPlayer, OverlappingPlaysUseNewCopiesAndTheFirstEndedIsReused) {
  Fixture f;
  EXPECT_EQ(f.player->PlayClip(12), 0u);
  f.out->now = 500;
  EXPECT_EQ(f.player->PlayClip(12), 1u);  // copy 0 plays until 1000
  EXPECT_EQ(f.player->CopyCount(12), 2u);

  f.out->now = 1000;  // copy 0 has just ended, copy 1 plays until 1500
  EXPECT_EQ(f.player->PlayClip(12), 0u);
  f.out->now = 1200;  // both busy again
  EXPECT_EQ(f.player->PlayClip(12), 2u);
  f.out->now = 1600;  // only copy 1 has ended
  EXPECT_EQ(f.player->PlayClip(12), 1u);
  f.out->now = 10'000;  // all ended: the first made is the first taken
  EXPECT_EQ(f.player->PlayClip(12), 0u);

  EXPECT_EQ(f.player->CopyCount(12), 3u);
  EXPECT_EQ(f.out->started, std::vector<int>(6, 12));
}

TEST(ClipPlayer, ThousandsOfCopiesKeepTheFirstEndedRule) {
  // Against the rule written plainly: the first copy, in the order made, that has ended.
  Fixture f;
  std::vector<std::int64_t> ends;
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    f.out->now += std::uniform_int_distribution<int>(0, 3)(random);
    if (i % 5000 == 4999) f.out->now += 400;  // a lull ends many copies at once
    std::size_t expected = 0;
    while (expected < ends.size() && ends[expected] > f.out->now) ++expected;
    if (expected == ends.size()) ends.push_back(0);
    ends[expected] = f.out->now + 1000;
    ASSERT_EQ(f.player->PlayClip(11), expected) << "play " << i;
  }
  EXPECT_EQ(f.player->CopyCount(11), ends.size());
  EXPECT_GT(ends.size(), 500u);
}

TEST(ClipPlayer, EachClipHasItsOwnCopies) {
  Fixture f;
  f.out->lengths[3] = 5000;
  EXPECT_EQ(f.player->PlayClip(3), 0u);
  EXPECT_EQ(f.player->PlayClip(4), 0u);
  f.out->now = 2000;  // clip 4 ended, clip 3 still plays
  EXPECT_EQ(f.player->PlayClip(4), 0u);
  EXPECT_EQ(f.player->PlayClip(3), 1u);
  EXPECT_EQ(f.out->started, (std::vector<int>{3, 4, 4, 3}));
}

TEST(ClipPlayer, NothingSoundsWithoutAnOpenOutputOrALoadedClip) {
  Fixture f;
  f.out->lengths.erase(5);
  EXPECT_EQ(f.player->PlayClip(5), std::nullopt);
  EXPECT_EQ(f.player->PlayClip(-1), std::nullopt);
  EXPECT_EQ(f.player->PlayClip(kClipCount), std::nullopt);
  f.out->open = false;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(f.player->PlayClip(7), std::nullopt);
  EXPECT_EQ(f.player->CopyCount(7), 0u);
  EXPECT_TRUE(f.out->started.empty());
}

}  // namespace
}  // namespace vh
