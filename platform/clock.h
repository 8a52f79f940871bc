// The one clock of the engine: every time of day, millisecond count and sleep goes through it.
//
// Real by default; any other value of VANTOR_CLOCK than "virtual" is named on standard error. With
// VANTOR_CLOCK=virtual it starts at 1,700,000,000,000 ms since the epoch and only moves when the
// program waits or sleeps (plus one microsecond per reading, so that a loop that polls the clock
// always ends): a scripted run then goes at full speed and gives the same frames every time.
#pragma once

#include <cstdint>

namespace platform {

struct TimeOfDay {
    int64_t seconds;
    int64_t microseconds;  // 0 .. 999999
};

// The time of day, as gettimeofday gives it.
TimeOfDay ClockTimeOfDay();

// Microseconds since the epoch.
uint64_t ClockMicroseconds();

// Milliseconds since the clock was first used (the time base of SDL_GetTicks).
uint32_t ClockTicks();

// Busy wait until the clock reads at least the given microseconds since the epoch. Virtual: jumps.
void ClockWaitUntil(uint64_t microseconds);

// Sleeps (nanosleep). Virtual: advances the clock by the same amount and returns at once.
void ClockSleep(uint64_t seconds, uint64_t nanoseconds);

bool ClockIsVirtual();

// Tests: switch between the real and the virtual clock, and set the virtual time.
void ClockSetVirtual(bool on);
void ClockSetVirtualTime(uint64_t microseconds);

}  // namespace platform
