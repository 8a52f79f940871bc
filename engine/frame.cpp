#include "engine/frame.h"

#include <cmath>

#include "engine/engine.h"
#include "gfx2d/device.h"
#include "gfx3d/gfx3d_commands.h"
#include "gfx3d/rainbows3d.h"
#include "gp2x/input.h"
#include "gp2x/sound.h"
#include "platform/clock.h"
#include "runtime/convert.h"
#include "runtime/errors.h"

FrameClockType FrameClock = {0.0, 0.0, 0.0};
uint8_t QuitComboEnabled = 1;

double ClockReading() {
    // The graphics device's time; its start time stays zero for the whole run, so before the
    // device exists the same reading is the time of day in milliseconds.
    if (GraphicsDevice != nullptr) return GraphicsDevice->DeviceTime();
    platform::TimeOfDay now = platform::ClockTimeOfDay();
    return static_cast<double>(now.seconds) * 1000.0 + static_cast<double>(now.microseconds) / 1000.0;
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

    FollowMusic();
    if (Module3D != nullptr) Module3D->SetFrameFlag(0);

    if (GraphicsDevice != nullptr) {
        GraphicsDevice->PollEvents();
        if (GraphicsDevice->EndFrame() == 0.0) {
            SetRuntimeError(0);
            EndProgram();
        }
        GraphicsDevice->SetBlendAmount(0.0f);
        // Screen slot 0 is not drawn again: the end of the frame has just copied it whole onto
        // the new back buffer (or cleared it when the slot is empty, when it draws nothing), so a
        // second copy would write the same pixels.
        GraphicsDevice->SetViewport(0, 0, 0, 0);
    }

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
