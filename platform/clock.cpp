#include "platform/clock.h"

#include <chrono>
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

SleepHook SetSleepHook(SleepHook hook) { return std::exchange(sleepHook(), std::move(hook)); }

std::uint32_t TickCount() {
  if (auto& hook = tickHook()) return hook();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TickHook SetTickHook(TickHook hook) { return std::exchange(tickHook(), std::move(hook)); }

}  // namespace vh
