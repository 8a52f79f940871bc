// Opening and reading files that must not make the program wait: a pipe without a writer would
// hold an ordinary open for ever, and a device such as /dev/zero would be read without end.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// open(path, O_RDONLY) that never waits: a pipe without a writer opens at once. The descriptor
// is non-blocking and closed on exec; -1 with errno set when the name does not open.
int OpenWithoutWaiting(const char* path);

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

}  // namespace platform
