#include <cmath>

#include "gfx3d/gl.h"
#include "gfx3d/rainbows3d.h"
#include "gp2x/input.h"
#include "platform/clock.h"
#include "runtime/convert.h"
#include "runtime/engine.h"
#include "runtime/errors.h"

FrameClockType FrameClock = {0.0, 0.0, 0.0};
uint8_t QuitComboEnabled = 1;

double ClockReading() {
    // The graphics device's start time stays zero for the whole run, so this is the time of day in
    // milliseconds. The differences are taken in 64 bits.
    const platform::TimeOfDay start{0, 0};
    platform::TimeOfDay now = platform::ClockTimeOfDay();
    return static_cast<double>(now.seconds - start.seconds) * 1000.0 +
           static_cast<double>(now.microseconds - start.microseconds) / 1000.0;
}

void PresentFrame() {
    FrameClock.previous = FrameClock.current;
    FrameClock.current = ClockReading();

    if (InputObject != nullptr) {
        InputObject->ReadGpio();
        if (QuitComboEnabled != 0) {
            JoystickState pad;
            InputObject->ReadJoystick(pad, 0);
            if (pad.buttons[7] != 0 && pad.buttons[8] != 0) {  // VOL- and VOL+
                SetRuntimeError(0);
                EndProgram();
            }
        }
    }

    if (Module3D != nullptr) Module3D->SetFrameFlag(0);

    // TODO(gfx2d): let the graphics device poll and end the frame (flip, background, depth reset,
    // frame-rate limit); a result of 0.0 records error 0 and ends the program.
    // TODO(gfx2d): blend back to opaque (screen blend mode 0, device opacity 1.0), draw screen
    // slot 0 at 0, 0 and set the viewport to the whole screen.

    SetTextureParam3D(0.0);
}

double FrameTime() {
    double t = FrameClock.current - FrameClock.previous;
    return t > 0 ? t : 1.0;
}

double MillisecondsSinceStart() { return ClockReading() - FrameClock.origin; }

void WaitMs(double ms) {
    double target = MillisecondsSinceStart() + ms;
    for (;;) {
        double now = MillisecondsSinceStart();
        if (!(target > now)) return;
        // Busy wait on the clock until the target; the virtual clock jumps there.
        platform::ClockWaitUntil(SaturateToInt<uint64_t>(std::ceil((FrameClock.origin + target) * 1000.0)));
    }
}

void SleepMs(uint32_t ms) { platform::ClockSleep(ms / 1000, static_cast<uint64_t>(ms % 1000) * 1000000ull); }
