// The program's input commands: the pad, the pointer (touchscreen), keyboard scan codes emulated on
// the handheld's controls, the quit combination and waiting for input.
//
// The pad commands decode the button word as last read (PresentFrame reads it once per frame);
// KeyPressed, ReadKeyChar and the waits read it afresh. Without an input object (before start-up)
// they report no input.
#pragma once

#include "runtime/string.h"

double GetPadButton(double pad, double button);
double GetPadHatX(double pad);
double GetPadHatY(double pad);
double GetPadAxis0(double pad);
double GetPadAxis1(double pad);
double GetPadAxis2(double pad);
double GetPadAxis3(double pad);
double GetPadAxis4(double pad);
double GetPadAxis5(double pad);
void GetPadState(double& x, double& y, double& button1, double& button2);
String GetPadName(double pad);
double GetPadCount();
void PadRumble(double pad, double strength1, double strength2, double strength3);
String ReadKeyChar();

void GetPointerState(double& x, double& y, double& button1, double& button2);
double GetPointerAxis(double n);
void SetPointerPosition(double x, double y);
void SetInputDeviceFlag(double flag);

double KeyPressed(double code);
void EnableQuitCombo(double flag);

// A short poll of all input: returns at the first input seen or after 15 rounds. Both volume
// buttons held end the program while the quit combination is enabled.
void WaitForAnyInput();
// Until a newly pressed key; then until no key is reported.
void WaitForKey();
// Until the screen is touched anew.
void WaitForPointerButton();

// ---- Text entry ----

// The on-screen line editor: the text is shown at x, y in the current font over a copy of the
// screen (kept in screen slot 3 meanwhile); typed characters are appended, character 8 removes the
// last one, START (character 10) ends the entry. The text holds the entered line afterwards.
void InputText(String& text, double x, double y);
// "File:" edited with InputText at 0, 100.
String PromptFileName();
// InputText on an empty text at x, y; number := its numeric value.
void InputNumber(double& number, double x, double y);
