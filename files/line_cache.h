// The line-file commands: a text file read and written by line number (0 to 255), kept in one
// process-wide cache. Selecting another file writes the cached one back when it was changed.
// Failures do not end the program: they record runtime error 3 (a file that cannot be loaded) or
// 7 (a line number outside 0 to 255), and reads answer "NO_FILE" or "NO_DATA".
#pragma once

#include <cstdint>

#include "files/channels.h"
#include "runtime/string.h"

inline constexpr int kLineFileLines = 256;

struct LineFileCache {
    char name[1024];                         // the cached file as the program named it; empty: none
    char lines[kLineFileLines][kLineBufferSize];  // each at most 1024 bytes, without line end
    int32_t highest;                         // the highest line number in use
    uint8_t changed;                         // written to since it was loaded

    // Makes name the cached file (null: only writes back and clears). 0, or 3 when the file could
    // not be loaded (runtime error 3 recorded; the cache then holds the name with no lines); only a
    // regular file is loaded.
    int SelectFile(const char* name);
};

extern LineFileCache GlobalLineFileCache;

void WriteFileLine(const String& name, double line, const String& text);
void WriteFileLineNumber(const String& name, double line, double value);
void WriteFileLineChars(const char* name, int32_t line, const String& text);
// out := the line without its trailing bytes below 32, "NO_DATA" when nothing is left or the line
// number is out of range, "NO_FILE" when the file could not be loaded.
void ReadFileLine(const char* name, int32_t line, String& out);
String ReadFileLineCommand(const String& name, double line);
double ReadFileLineNumber(const String& name, double line);

// Exit-time clean-up: writes the cached file back when changed.
void FlushLineFileCache();
