// Finding files by name without regard to the letter case of their last path component; opening
// files for writing. The loaders' lookup, which goes on to the packed archive, is ResolveInputFile
// (files/archive.h).
#pragma once

#include <cstdio>

#include "runtime/string.h"

// The lookups never write more than kLookupMaxPath bytes (the terminator included) into an out
// buffer: a plain name that long or longer is not looked up, and the archive's temporary paths
// stay shorter. kLookupBufferSize leaves a little room over.
inline constexpr int kLookupMaxPath = 1024;
inline constexpr int kLookupBufferSize = 1040;

// 1 with out holding the path that opens the file (the name as given, or its last component in
// the directory's own letter case), or 0 with out untouched. out needs strlen(name) + 1 bytes.
int GetNoCaseName4Input(const char* name, char* out);

// Prints what GetNoCaseName4Input prints for a name that is there in no letter case: the lines of
// a writer on its way to a new file.
void ReportNoSuchInput(const char* name);

// 1 when path opens for reading, 0 when not. Never waits: a pipe without a writer counts as
// opening, as do directories and devices.
int OpensForReading(const char* path);

// Opens name for reading ("rb") at the path GetNoCaseName4Input finds; null when none. Never
// waits: a pipe without a writer opens at once, as do directories and devices, and the stream of
// anything but a regular file reads without waiting (a read that finds nothing there fails).
FILE* OpenInputFile(const char* name);

// The same for a file that is read to its end on the engine's own: null as well when the path is
// not a regular file (a directory, a device such as /dev/zero, a pipe), without waiting on it;
// *notRegular (when given) tells that case from a name that is not found or does not open.
FILE* OpenRegularInputFile(const char* name, bool* notRegular = nullptr);

// Opens a file for writing ("wb"), reusing the letter case of an existing file of that name. The
// stream is a replacing file (files/output_file.h): fclose puts it in place of the old file when
// everything was written, and a failed write leaves the old file as it was. Null when no file
// could be made, after the lines "ok, write mode - simply fopen now (0)" and "can't write to
// file: <name>". A name that is a device, a pipe or a socket (also through links) is not opened
// at all: null after the one line "can't write to file: <name>".
FILE* OpenOutputFile(const char* name);

// In place, every '\\' becomes '/'.
void PathToSlashes(String& path);
