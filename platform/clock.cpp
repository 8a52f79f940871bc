/*
 * Keeps one process-wide clock that reads either the real time of day or a virtual microsecond
 * counter, the mode being read from VANTOR_CLOCK on the first call that reaches State().
 * ClockMicroseconds is the one reading that ClockTimeOfDay and ClockTicks derive from. In virtual
 * mode ClockWaitUntil and ClockSleep move the atomic counter forward instead of waiting. The mode
 * flag and the tick base are plain fields that tests may change after that first use.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/settings.h"

namespace platform {
namespace {

constexpr uint64_t kVirtualStart = 1700000000000ull * 1000ull;  // microseconds since the epoch

struct ClockState {
    bool initialised = false;
    bool isVirtual = false;
    std::atomic<uint64_t> virtualNow{kVirtualStart};
    uint64_t ticksBase = 0;
};

ClockState& State() {
    static ClockState state;
    // Set up once, so a later change of the environment variable has no effect.
    if (!state.initialised) {
        state.initialised = true;
        const char* mode = std::getenv("VANTOR_CLOCK");
        state.isVirtual = mode != nullptr && std::strcmp(mode, "virtual") == 0;
        // An unset or empty variable gives the real clock silently; any other value also gives the
        // real clock but is reported.
        if (mode != nullptr && mode[0] != 0 && !state.isVirtual) {
            ReportSetting("VANTOR_CLOCK", std::string("expected virtual, not \"") + mode + "\"");
        }
        state.ticksBase = 0;
    }
    return state;
}

uint64_t RealMicroseconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

}  // namespace

uint64_t ClockMicroseconds() {
    ClockState& s = State();
    // fetch_add returns the old value, so a counter at S reads S+1, then S+2: no two readings are
    // equal.
    if (s.isVirtual) return s.virtualNow.fetch_add(1) + 1;
    return RealMicroseconds();
}

TimeOfDay ClockTimeOfDay() {
    uint64_t us = ClockMicroseconds();
    // For example, 1,234,567 µs splits into {1, 234567}.
    return TimeOfDay{static_cast<int64_t>(us / 1000000ull), static_cast<int64_t>(us % 1000000ull)};
}

uint32_t ClockTicks() {
    ClockState& s = State();
    uint64_t now = ClockMicroseconds();
    // The first call fixes the base and returns 0; a call 2,500 µs later returns 2.
    if (s.ticksBase == 0) s.ticksBase = now;
    return static_cast<uint32_t>((now - s.ticksBase) / 1000ull);
}

void ClockWaitUntil(uint64_t microseconds) {
    ClockState& s = State();
    if (s.isVirtual) {
        uint64_t now = s.virtualNow.load();
        // On failure compare_exchange_weak reloads now, so the loop ends once the counter is at or
        // past the target; it never moves back.
        while (now < microseconds && !s.virtualNow.compare_exchange_weak(now, microseconds)) {
        }
        return;
    }
    while (RealMicroseconds() < microseconds) {
    }
}

void ClockSleep(uint64_t seconds, uint64_t nanoseconds) {
    ClockState& s = State();
    if (s.isVirtual) {
        // Nanoseconds are truncated to whole microseconds, so 1,500 ns advances the clock by 1.
        s.virtualNow.fetch_add(seconds * 1000000ull + nanoseconds / 1000ull);
        return;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanoseconds);
    nanosleep(&ts, nullptr);  // an interrupted sleep is not resumed
}

bool ClockIsVirtual() { return State().isVirtual; }

// The virtual counter keeps its value across switches.
void ClockSetVirtual(bool on) { State().isVirtual = on; }

void ClockSetVirtualTime(uint64_t microseconds) { State().virtualNow.store(microseconds); }

}  // namespace platform
