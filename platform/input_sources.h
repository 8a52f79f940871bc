// Where the handheld's buttons and touches come from on this machine: the window's keyboard and
// mouse, the input script (VANTOR_INPUT), the frame limit (VANTOR_MAX_FRAMES) and closing the window.
#pragma once

#include <cstdint>

namespace platform {

// The button word that the GPIO device reads now: the controls held on the keyboard and by the
// script, and both volume buttons (the quit combination) once the window was closed or the frame
// limit was reached.
uint32_t LiveButtonWord();

// The touch that the touchscreen reads now, in screen pixels: the mouse's first button in the
// window, or a touch of the script.
struct LiveTouch {
    bool touched = false;
    int32_t x = 0;
    int32_t y = 0;
};
LiveTouch CurrentTouch();

// The calibration that the touchscreen is read with: "/etc/pointercal" when it is present and
// holds seven numbers, otherwise the engine's built-in one.
struct TouchCalibration {
    int32_t c[7];
};
TouchCalibration CurrentTouchCalibration();

// The screen coordinate of one raw axis value under scale and offset, as the engine computes it:
// (scale * raw + offset) >> 16 in 32-bit arithmetic.
int32_t CalibratedAxis(int32_t scale, int32_t offset, uint16_t raw);

// The raw axis value that the calibration turns into the screen coordinate target (the inverse
// of CalibratedAxis); the nearest raw value when none gives target exactly.
uint16_t RawAxisFor(int32_t scale, int32_t offset, int32_t target);

}  // namespace platform
