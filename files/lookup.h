// Finding files by name without regard to the letter case of their last path component, and in
// the packed archive; opening files for writing.
#pragma once

#include <cstdio>

#include "runtime/string.h"

class HamperArchive;

// The lookups never write more than kLookupMaxPath bytes (the terminator included) into an out
// buffer: a plain name that long or longer is not looked up, and the archive's temporary paths
// stay shorter. kLookupBufferSize leaves a little room over.
inline constexpr int kLookupMaxPath = 1024;
inline constexpr int kLookupBufferSize = 1040;

// 1 with out holding the path that opens the file (the name as given, or its last component in
// the directory's own letter case), or 0 with out untouched. out needs strlen(name) + 1 bytes.
int GetNoCaseName4Input(const char* name, char* out);

// Opens name for reading ("rb") at the path GetNoCaseName4Input finds; null when none.
FILE* OpenInputFile(const char* name);

// The loaders' lookup: 1 with out holding the name as passed (a plain file, open it through
// GetNoCaseName4Input) or the path of a temporary file expanded from the archive; 0 otherwise
// (out emptied or untouched). out may be name's own buffer; it needs kLookupMaxPath bytes.
int ResolveInputFile(HamperArchive* archive, const char* name, char* out);

// Opens a file for writing ("wb"), reusing the letter case of an existing file of that name. The
// stream is a replacing file (files/output_file.h): fclose puts it in place of the old file when
// everything was written, and a failed write leaves the old file as it was. Null when no file
// could be made, after the lines "ok, write mode - simply fopen now (0)" and "can't write to
// file: <name>".
FILE* OpenOutputFile(const char* name);

// In place, every '\\' becomes '/'.
void PathToSlashes(String& path);
