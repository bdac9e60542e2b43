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

// The program's one pseudo-random generator, re-seeded from the clock where the program asks.
void ReseedRandomFromClock();
// A whole number drawn uniformly from 0 to `highest`, both included.
int RandomUpTo(int highest);
// Tests fix the draws with a seed of their own.
void SeedRandom(unsigned seed);

}  // namespace vh
