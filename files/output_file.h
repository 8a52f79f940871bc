// Writing a file so that a failed write never loses the old one.
//
// A replacing file is a stdio stream on a new file in the target's directory. Closing it with
// fclose puts it in place of the target (one rename) when every write, the flush and the close
// succeeded; otherwise the new file is removed and the target stays as it was, and fclose returns
// EOF. Until then readers of the target see the old file, whole.
//
//     FILE* f = OpenReplacingFile("hitscore.ini");
//     if (f == nullptr) ...                  // nothing was touched
//     std::fwrite(..., f);
//     if (std::fclose(f) != 0) ...            // not written: the old file is unchanged
//
// The new file is named ".vantor-<pid>-<n>.tmp". A process killed before its close leaves one
// behind; the next replacing file opened in that directory removes such files when they are ours
// (same owner, plain files, not links) and their process is gone.
//
// A writer that gives up half-way (a decoder error, a broken download) calls DiscardOutputFile
// instead of fclose. OpenOutputFile (files/lookup.h) hands out replacing files, so every writer of
// the engine gets this behaviour through it.
#pragma once

#include <cstdio>

// Opens a replacing file for exactly this path (no letter-case lookup, no messages). A path that
// names (also through links) an existing directory is refused with errno EISDIR, and one that
// names a device, a pipe or a socket with errno ENXIO: there is nothing to replace, and opening a
// pipe without a reader would wait for ever. Such a target is never opened. Null as well when the
// new file cannot be made.
FILE* OpenReplacingFile(const char* path);

// Whether path names (also through links) a device, a pipe or a socket: something that a replacing
// file refuses. Only the name's status is read; nothing is opened.
bool NamesDeviceOrPipe(const char* path);

// Closes a replacing file without putting it in place: the target stays as it was. On any other
// stream it is fclose. Returns what fclose returns.
int DiscardOutputFile(FILE* file);

// Flushes a replacing file and puts it in place now, keeping the stream open; later writes go on
// into the file at its final name (no longer replacing). On any other stream it is fflush.
// 0 on success, EOF when the flush or the rename failed (the old file then stays).
int PublishOutputFile(FILE* file);

// 1 when file is a replacing file that has not been published yet.
int IsReplacingFile(FILE* file);

// The path a replacing file will be put at, as it was given to the open; null for any other
// stream.
const char* ReplacingFileTarget(FILE* file);
