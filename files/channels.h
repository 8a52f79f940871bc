// The eight numbered file channels of the dialect, and the engine's line reader.
//
// Channel numbers arrive as doubles and are accepted when 0 <= number < 8 (truncated: 7.9 is 7);
// any other number is runtime error 7. Reading or writing a channel without a file, and a short
// read or write, is runtime error 3. Both end the program.
//
// Byte forms: integers little-endian, read as unsigned; doubles as 8-byte IEEE 754 values,
// little-endian; written lines end with "\r\n"; read lines end at '\n', a '\r' before it dropped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/string.h"

struct FileChannel {
    FILE* file;        // the channel's stream, or null
    int32_t size;      // the file's size when opened for reading; 0 when writing or closed
    int32_t position;  // bytes consumed by reads since the file was opened
};

inline constexpr int kFileChannelCount = 8;
extern FileChannel FileChannels[kFileChannelCount];

// A line has at most 1024 bytes; the buffer of ReadTextLine needs one more for the terminator.
inline constexpr int kMaxLineBytes = 1024;
inline constexpr int kLineBufferSize = kMaxLineBytes + 1;

// Reads one line into buffer (kLineBufferSize bytes), without its line end. Result: the bytes
// consumed from the file (the line's bytes and its '\n'), 0 when nothing could be read. A line of
// more than 1024 bytes comes back in pieces of 1024.
int ReadTextLine(FILE* file, char* buffer);

// Closes and empties the record, then opens name for reading through GetNoCaseName4Input:
// position 0, size measured. 1 opened, 0 not. Nothing is waited for: a pipe or a device opens at
// once with size 0, and a read of it that finds nothing there is a short read.
int OpenFileMeasured(FileChannel& record, const char* name);

// The channel commands.
double OpenFile(double channel, const String& name, double mode);  // mode 0: write, else read
void CloseFile(double channel);
double EndOfFile(double channel);
double ReadByte(double channel);
double ReadWord(double channel);
double ReadLong(double channel);
double ReadDouble(double channel);
String ReadText(double channel, double count);
String ReadLine(double channel);
double ReadNumberLine(double channel);
void WriteByte(double channel, double value);
void WriteWord(double channel, double value);
void WriteLong(double channel, double value);
void WriteDouble(double channel, double value);
void WriteText(double channel, const String& text);
void WriteLine(double channel, const String& text);
void WriteNumberLine(double channel, double value);

// Exit-time clean-up: closes channels 7 down to 0 (what was written is put in place).
void CloseAllFiles();
// Before the process is replaced: flushes every open channel and puts the files being written in
// place, keeping the channels open.
void FlushAllFiles();
