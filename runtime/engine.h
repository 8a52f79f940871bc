// The engine's life cycle: start-up, the per-frame step, shut-down and the end of the program.
// These sit on top of every subsystem (they create and delete their single objects); no lower
// layer includes this header.
#pragma once

#include <cstdint>

#include "runtime/string.h"

// Start-up: builds the engine's single objects, enters the program's directory, shows
// "Loading..." and prints "Init OK". Always returns 0.
int32_t EngineStart(void* hostHandle, int32_t unused1, const char* commandLineText, int32_t unused2,
                    const char* projectName);

// Releases the engine's single objects (all but the 3D module); safe to call again.
void EngineShutdown();

// Replaces the process with the program at path; ends as END does when that fails.
[[noreturn]] void RunProgramAndQuit(const String& path);

void SetScreenMode(double width, double height, double fullScreen);

// ---- The frame step and the frame clock ----

struct FrameClockType {
    double current;   // clock reading of the latest PresentFrame
    double previous;  // the current time before that
    double origin;    // the zero of MillisecondsSinceStart
};
extern FrameClockType FrameClock;
extern uint8_t QuitComboEnabled;

// The clock in milliseconds: the time of day less the graphics device's start time (zero).
double ClockReading();

void PresentFrame();
double FrameTime();
double MillisecondsSinceStart();
void WaitMs(double ms);
void SleepMs(uint32_t ms);
