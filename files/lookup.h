// Finding files by name without regard to the letter case of their last path component, and in
// the packed archive.
#pragma once

#include <cstdio>

class HamperArchive;

// Room for any path the lookups write into their out buffers.
inline constexpr int kLookupBufferSize = 1040;

// 1 with out holding the path that opens the file (the name as given, or its last component in
// the directory's own letter case), or 0 with out untouched. out needs strlen(name) + 1 bytes.
int GetNoCaseName4Input(const char* name, char* out);

// The loaders' lookup: 1 with out holding the name as passed (a plain file, open it through
// GetNoCaseName4Input) or the path of a temporary file expanded from the archive; 0 otherwise.
// out may be name's own buffer and needs kLookupBufferSize bytes.
int ResolveInputFile(HamperArchive* archive, const char* name, char* out);

// Opens a file for writing ("wb"), reusing the letter case of an existing file of that name.
FILE* OpenOutputFile(const char* name);
