// Files that the 2D graphics write whole (saved pictures): the bytes go to a temporary file in the
// same directory, which replaces the old file only once every byte is written, so that a failed
// save leaves the old file as it was.
#pragma once

#include <cstdio>

struct SafeOutput;

// Starts a file: null (after "can't write to file: %s\n") when no temporary file can be made. The
// letter case of an existing file of that name is kept.
SafeOutput* SafeOutputOpen(const char* name);
FILE* SafeOutputStream(SafeOutput* output);
// Completes the file: 1 when it replaced the old one, 0 (the old file untouched) when a write,
// the flush or the rename failed. Releases output.
int SafeOutputCommit(SafeOutput* output);
// Drops the new file; the old one is untouched. Releases output.
void SafeOutputAbandon(SafeOutput* output);
