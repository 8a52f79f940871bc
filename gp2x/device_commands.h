// Commands that tell a program about the handheld and let it reach the system: device information
// by key, the battery level, the identity memory read over I2C, shell commands, and the movie
// commands (movies are not supported on this platform).
#pragma once

#include <cstdint>

#include "runtime/string.h"

// Answers a question by key: "" -> "GP2X", "GLEXT:..." -> "0", "ID", "DEVICE" (F100 or F200),
// "TIME" (year-month-day hour:minute:second), "BATTERY" (0..100); anything else "NO_DATA". The
// key is upper-cased in place.
String QueryDeviceInfo(String& key);

// 0..100, from "/dev/batt" or else "/dev/mmsp2adc"; 0 without either.
int32_t GetBatteryLevel();

// Reads the 24 identity bytes over the MMSP2's I2C controller into buffer (at least 25 bytes),
// zero-terminated. 1 when all 24 arrived, else 0.
int32_t ReadEepromId(char* buffer);

// 1 when the I2C controller reports a finished transfer, 0 after 10,000,000 polls without it.
int32_t I2cWaitReady();

// Runs the command with the shell (in the background, with " &" appended in place, when wait is
// 0); status := the raw wait status. Always 1.
double RunShellCommand(String& command, double wait, double& status);

void PLAYMOVIE(String& file);
void LOOPMOVIE(String& file);
double MovieNotSupported();
