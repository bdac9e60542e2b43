// The program's few blocking waits and its millisecond tick. Tests swap the sleep for one that
// returns at once (and records what was asked), so nothing in a test waits for real.
#pragma once

#include <cstdint>
#include <functional>

namespace vh {

// Blocks the calling thread, or calls the installed hook instead.
void BlockingSleep(int milliseconds);
using SleepHook = std::function<void(int milliseconds)>;
// Returns the previous hook; an empty hook restores the real sleep.
SleepHook SetSleepHook(SleepHook hook);

// Milliseconds from an arbitrary start; wraps like a 32-bit tick counter.
std::uint32_t TickCount();
using TickHook = std::function<std::uint32_t()>;
TickHook SetTickHook(TickHook hook);

}  // namespace vh
