// Opening and reading files that must not make the program wait: a pipe without a writer would
// hold an ordinary open for ever, and a device such as /dev/zero would be read without end. And
// making new files that never go through a name that is there already (a link, a pipe).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// open(path, O_RDONLY) that never waits: a pipe without a writer opens at once. The descriptor
// is non-blocking and closed on exec; -1 with errno set when the name does not open.
int OpenWithoutWaiting(const char* path);

// A stdio stream ("rb") on what OpenWithoutWaiting opens, and in status what it is (looked at on
// the opened descriptor, so that what is read is what was looked at). A regular file is read as
// ever; anything else keeps its descriptor non-blocking, so that a read of a pipe or a device with
// nothing to give fails at once instead of waiting. Null, with errno set, when the name does not
// open.
std::FILE* OpenStreamWithoutWaiting(const char* path, struct stat& status);

enum class RegularFileRead {
    Read,
    NotOpened,   // errno says why
    Directory,
    NotRegular,  // a pipe, a device or a socket
    TooLarge,    // more than the limit, when looked at or by the time it was read
    ReadFailed,  // errno says why
};

// The whole file at path into bytes, when it is a regular file of at most limit bytes; it is
// looked at on the opened descriptor before anything is read, and at most limit + 1 bytes are
// read, so that a file that grows while it is read is caught too. bytes is empty unless Read.
RegularFileRead ReadRegularFile(const char* path, size_t limit, std::string& bytes);
// The same for a file open at fd, read from its start whatever the descriptor's offset; fd stays
// open. Never NotOpened. The file is read 64 KiB at a time at most, and afterEachPiece (when given)
// is called after each piece, so that a caller can show that a long read goes on, even on slow
// storage.
RegularFileRead ReadRegularFile(int fd, size_t limit, std::string& bytes, const std::function<void()>& afterEachPiece = {});

// Makes a new file named prefix + "<pid>-<n>" + suffix, relative to the directory open at dirFd
// (AT_FDCWD: the working directory), that did not exist before: O_CREAT | O_EXCL, so that nothing
// that is there already is opened or followed, be it a link, a pipe or a device; the next n is
// tried when the name is taken. Mode 0666 less the umask, as for any new file. The descriptor is
// write-only and closed on exec, and name holds what was made; -1 with errno set when no file
// could be made.
int CreateNewFile(int dirFd, const std::string& prefix, const std::string& suffix, std::string& name);

}  // namespace platform
