// The touchscreen as the input object reads it: the calibration file's text, then touch samples.
// Input: the calibration text up to the first zero byte, then samples of 6 bytes (pressure, x, y,
// little-endian). An accepted touch always lies on the 320 x 240 screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gp2x/input.h"
#include "platform/clock.h"
#include "platform/devices.h"

namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::ClockSetVirtual(true);
    platform::ResetDevices();
    InputGlobals = kInputGlobalsAtLoad;
    const uint8_t* end = data + size;
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const uint8_t* samples = zero != nullptr ? zero + 1 : end;
    platform::SetDeviceState("/etc/pointercal", platform::DeviceState::Present);
    platform::SetPointerCalibrationText(std::string(reinterpret_cast<const char*>(data),
                                                    static_cast<size_t>((zero != nullptr ? zero : end) - data)));
    for (const uint8_t* p = samples; end - p >= 6; p += 6) {
        platform::QueueTouchSample(Word(p), Word(p + 2), Word(p + 4));
    }

    Gp2xInput input;
    input.OpenInputDevices();
    for (int read = 0; read < 8; ++read) {
        platform::ClockSleep(0, 40000000);
        PointerState p{};
        input.ReadTouch(p);
        if (p.button1 != 0 && (input.pointerX < 0 || input.pointerX >= 320 || input.pointerY < 0 ||
                               input.pointerY >= 240)) {
            std::abort();
        }
    }
    return 0;
}
