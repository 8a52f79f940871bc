// The engine's life cycle: start-up, shut-down and the end of the program, with the frame step of
// engine/frame.h. These sit on top of every subsystem (they create and delete their single
// objects): the game includes this header, and so does the frame step (engine/frame.cpp), which
// ends the program; nothing below the life cycle does.
#pragma once

#include <cstdint>

#include "engine/frame.h"
#include "runtime/string.h"

// Start-up: builds the engine's single objects, enters the program's directory, shows
// "Loading..." and prints "Init OK". Always returns 0.
int32_t EngineStart(void* hostHandle, int32_t unused1, const char* commandLineText, int32_t unused2,
                    const char* projectName);

// Releases the engine's single objects (all but the 3D module); safe to call again.
void EngineShutdown();

// The end of the program (engine shut-down, then the handheld's menu program). Never returns.
// Start-up installs it as the value layer's end-of-program hook.
[[noreturn]] void EndProgram();

// Replaces the process with the program at path; ends as END does when that fails.
[[noreturn]] void RunProgramAndQuit(const String& path);

void SetScreenMode(double width, double height, double fullScreen);
