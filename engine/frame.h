// The frame step and the frame clock. The command files that wait for input present frames while
// they wait, so they are the one tier below the life cycle that may include this header.
#pragma once

#include <cstdint>

struct FrameClockType {
    double current;   // clock reading of the latest PresentFrame
    double previous;  // the current time before that
    double origin;    // the zero of MillisecondsSinceStart
};
extern FrameClockType FrameClock;
extern uint8_t QuitComboEnabled;

// The clock in milliseconds: the time of day less the graphics device's start time (zero).
double ClockReading();

// Shows what was drawn, reads the buttons (the quit combination ends the program) and starts the
// next frame.
void PresentFrame();
double FrameTime();
double MillisecondsSinceStart();
void WaitMs(double ms);
void SleepMs(uint32_t ms);
