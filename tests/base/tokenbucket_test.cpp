/*
 * Drives TokenBucket with made-up times, so that no test has to wait. Each case is a list of steps
 * run in order on one bucket: a step makes a number of calls to Take at one instant and states how
 * many must be admitted. What a step may take therefore depends on the steps before it. The whole
 * table is repeated from several clock origins, since only differences between times may matter.
 */
#include "base/tokenbucket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vh {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The time counts from the case's origin, not from the step before, so a smaller value than the
// previous one is a clock going back.
struct Step {
  nanoseconds at;  // from the case's origin
  int calls;
  int admitted;
};

struct Case {
  std::string what;
  std::int64_t perSecond, burst;
  std::vector<Step> steps;
};

TEST(TokenBucket, BurstRefillAndAClockThatGoesBack) {
  // About 2.8e18 ns, which fits in 64 bits (limit about 9.2e18), but not once multiplied by the
  // case's 1000 per second.
  constexpr nanoseconds kLongPause = std::chrono::hours(24 * 365 * 90);  // past int64 if multiplied
  const std::vector<Case> cases = {
      {"the burst at once, then nothing", 20, 10, {{milliseconds(0), 12, 10}}},
      {"one more every 1/20 s, never earlier",
       20,
       10,
       {{milliseconds(0), 10, 10},
        {milliseconds(49), 1, 0},
        {milliseconds(50), 1, 1},
        {milliseconds(99), 1, 0},
        {milliseconds(100), 3, 1}}},
      {"no fraction lost between close calls",
       1000,
       1,
       {{nanoseconds(0), 1, 1},
        {nanoseconds(300'000), 1, 0},
        {nanoseconds(600'000), 1, 0},
        {nanoseconds(999'999), 1, 0},
        {nanoseconds(1'000'000), 1, 1}}},
      {"a quiet while fills the burst and no more",
       20,
       10,
       {{milliseconds(0), 10, 10}, {milliseconds(5000), 30, 10}}},
      {"a pause of decades fills it without overflowing",
       1000,
       500,
       {{milliseconds(0), 500, 500}, {kLongPause, 600, 500}, {kLongPause, 1, 0}}},
      {"a clock that goes back gives nothing extra and takes nothing away",
       20,
       10,
       {{milliseconds(0), 10, 10},
        {milliseconds(1000), 5, 5},
        {milliseconds(500), 6, 5},
        {milliseconds(1000), 1, 0},
        {milliseconds(1049), 1, 0},
        {milliseconds(1050), 1, 1}}},
      {"the same instant again refills nothing",
       1000,
       2,
       {{milliseconds(7), 1, 1}, {milliseconds(7), 1, 1}, {milliseconds(7), 1, 0}}},
  };
  // The clock's origin is anyone's: steady_clock's is not zero, and may be far from it.
  for (const nanoseconds origin :
       {nanoseconds(0), nanoseconds(-1'000'000'000'000'000'000), nanoseconds(12'345'678'901)}) {
    for (const Case& c : cases) {
      // A new bucket for each case and origin starts with its full burst. At 20 per second one
      // call is earned every 50 ms, so after emptying it at 0, a call at 49 ms fails and one at 50
      // ms passes.
      TokenBucket bucket(c.perSecond, c.burst);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        int admitted = 0;
        // Take's result adds 1 for an admitted call and 0 for a refused one.
        for (int call = 0; call < s.calls; ++call) admitted += bucket.Take(origin + s.at);
        EXPECT_EQ(admitted, s.admitted)
            << c.what << ", step " << i << ", origin " << origin.count() << " ns";
      }
    }
  }
}

}  // namespace
}  // namespace vh
