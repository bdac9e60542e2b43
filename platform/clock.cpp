/*
 * Serves sleeps and ticks from an installed hook or else the standard clocks, and draws random
 * numbers from one generator. Hooks, generator and seed flag are shared by the whole process and
 * not locked.
 */
#include "platform/clock.h"

#include <chrono>
#include <random>
#include <thread>
#include <utility>

namespace vh {
namespace {
SleepHook& sleepHook() {
  static SleepHook hook;
  return hook;
}
TickHook& tickHook() {
  static TickHook hook;
  return hook;
}
}  // namespace

void BlockingSleep(int milliseconds) {
  if (auto& hook = sleepHook()) {
    hook(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SleepHook SetSleepHook(SleepHook hook) {
  return std::exchange(sleepHook(), std::move(hook));
}

std::uint32_t TickCount() {
  if (auto& hook = tickHook()) return hook();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cut to 32 bits wraps after about 49.7 days; unsigned subtraction of two ticks still gives
  // the right interval across it.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TickHook SetTickHook(TickHook hook) {
  return std::exchange(tickHook(), std::move(hook));
}

namespace {
std::mt19937& generator() {
  // Until something reseeds it, each run draws the same sequence.
  static std::mt19937 g(12345u);
  return g;
}
bool& seedFixed() {
  static bool fixed = false;
  return fixed;
}
}  // namespace

void ReseedRandomFromClock() {
  if (seedFixed()) return;
  generator().seed(
      static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

int RandomUpTo(int highest) {
  // `highest` must not be negative.
  return std::uniform_int_distribution<int>(0, highest)(generator());
}

void SeedRandom(unsigned seed) {
  generator().seed(seed);
  // From here on ReseedRandomFromClock does nothing.
  seedFixed() = true;
}

}  // namespace vh
