#include "platform/input_sources.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/frames.h"
#include "platform/settings.h"
#include "platform/window.h"

namespace platform {
namespace {

// The engine's calibration when "/etc/pointercal" gives none.
constexpr TouchCalibration kBuiltInCalibration = {{6203, 0, -1501397, 0, -4200, 16132680, 65536}};
constexpr size_t kCalibrationBytes = 200;  // as much of the file as the engine reads

}  // namespace

uint32_t LiveButtonWord() {
    const Settings& s = GetSettings();
    WindowPollEvents();
    HeldControls held = WindowHeldControls();
    uint64_t frame = PublishedFrameCount();
    held |= s.scriptIndex.HeldOnFrame(frame);
    if (s.scriptIndex.HasTickButtons()) held |= s.scriptIndex.HeldAtTicks(ClockTicks());
    uint32_t word = ButtonWordFor(held);
    if (WindowClosed() || (s.hasMaxFrames && frame >= s.maxFrames)) word |= kQuitCombination;
    return word;
}

LiveTouch CurrentTouch() {
    WindowPollEvents();
    LiveTouch mouse = WindowMouse();
    if (mouse.touched) return mouse;
    const Settings& s = GetSettings();
    // The first touch line of the script that holds. The clock is read only when a line counted
    // in milliseconds comes before the first one that holds by its frame.
    size_t line = s.scriptIndex.TouchOnFrame(PublishedFrameCount());
    if (s.scriptIndex.FirstTickTouch() < line) line = std::min(line, s.scriptIndex.TouchAtTicks(ClockTicks()));
    if (line == ScriptIndex::kNone) return LiveTouch{};
    const ScriptEntry& e = s.script[line];
    return LiveTouch{true, e.touchX, e.touchY};
}

TouchCalibration CurrentTouchCalibration() {
    if (GetDeviceState("/etc/pointercal") != DeviceState::Present) return kBuiltInCalibration;
    std::istringstream in(PointerCalibrationText().substr(0, kCalibrationBytes));
    TouchCalibration cal{};
    std::string piece;
    for (int i = 0; i < 7; ++i) {
        if (!(in >> piece)) return kBuiltInCalibration;
        long long v = std::strtoll(piece.c_str(), nullptr, 10);
        cal.c[i] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    }
    return cal;
}

int32_t CalibratedAxis(int32_t scale, int32_t offset, uint16_t raw) {
    uint32_t product = static_cast<uint32_t>(scale) * raw + static_cast<uint32_t>(offset);
    return static_cast<int32_t>(product) >> 16;
}

uint16_t RawAxisFor(int32_t scale, int32_t offset, int32_t target) {
    if (scale == 0) return 0;
    double estimate = (static_cast<double>(target) * 65536.0 + 32768.0 - offset) / scale;
    estimate = std::fmin(std::fmax(estimate, 0.0), 65535.0);
    int64_t centre = static_cast<int64_t>(estimate);
    // One raw step moves the coordinate by |scale| / 65536 pixels; look a little either side.
    int64_t reach = 2 + 65536 / std::abs(static_cast<int64_t>(scale));
    if (reach > 64) reach = 64;
    uint16_t best = static_cast<uint16_t>(centre);
    int64_t bestMiss = INT64_MAX;
    for (int64_t raw = centre - reach; raw <= centre + reach; ++raw) {
        if (raw < 0 || raw > 65535) continue;
        int64_t miss = std::abs(static_cast<int64_t>(CalibratedAxis(scale, offset, static_cast<uint16_t>(raw))) - target);
        if (miss < bestMiss) {
            bestMiss = miss;
            best = static_cast<uint16_t>(raw);
        }
    }
    return best;
}

}  // namespace platform
