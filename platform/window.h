// The window frame sink and its keyboard and mouse (SDL 1.2 video).
//
// The window opens with the first frame it is given, VANTOR_SCALE times the screen's size. Keys
// become the handheld's controls through the inverse of the engine's scan-code table, so that a PC
// key that a program asks for works when it is typed; B also presses B, as the games name it:
//
//   arrows        the stick (two arrows: a diagonal)    Enter      START
//   A, Z          A                                      Tab        SELECT
//   B, D, X       B                                      Page Up    VOL+
//   S, left Ctrl  X                                      Page Down  VOL-
//   W, Caps Lock  Y                                      Space      stick click
//   left Shift    L                                      Escape     VOL+ and VOL- (quit)
//   right Shift   R
//
// The mouse's first button touches the screen where the mouse is. Closing the window holds the
// quit combination from then on.
#pragma once

#include <cstdint>

#include "platform/input_sources.h"
#include "platform/settings.h"

namespace platform {

// Shows one 320 x 240 RGB565 frame, opening the window first when needed. When the window cannot
// be opened, says so once on standard error and shows nothing from then on.
void WindowShowFrame(const uint16_t* pixels, int32_t scale);

// Takes the window's pending events (keys, mouse, close). Nothing when no window is open.
void WindowPollEvents();

// Shows the last frame again (after the window was mapped or uncovered).
void WindowRefresh();

// The controls held on the keyboard.
HeldControls WindowHeldControls();

// The window was closed.
bool WindowClosed();

// The mouse: its first button held (touched), and where, in screen pixels.
LiveTouch WindowMouse();

}  // namespace platform
