// Opening and reading files that must not make the program wait: a pipe without a writer would
// hold an ordinary open for ever, and a device such as /dev/zero would be read without end. And
// making new files that never go through a name that is there already (a link, a pipe).
#pragma once

#include <sys/stat.h>

#include <chrono>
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
// open. Never NotOpened. Without afterEachPiece the file is read 1 MiB at a time, with the
// system's reading ahead. With it, afterEachPiece is called after each piece, so that a caller can
// show that a long read goes on: what the system's cache holds is taken without waiting for
// storage, and the pieces that wait follow the storage's own pace (NextPieceSize), whatever the
// cache gave before them: the first is small and read without reading ahead, so that even slow
// storage gives it soon; they grow while they come fast, and at the largest the system reads
// ahead again; a piece that comes slowly makes the next ones small again, without reading ahead.
// Where the system cannot read its cache alone, every piece waits and follows the pace. That
// advice is given on the file's open description (shared with any descriptor duplicated from fd),
// and the system's normal reading ahead is set there again at the end.
RegularFileRead ReadRegularFile(int fd, size_t limit, std::string& bytes, const std::function<void()>& afterEachPiece = {});

// The pieces of a read that shows its progress: from 4 KiB, a page, the least that storage is
// asked for (a quarter of a second at 16 KiB/s), to 1 MiB. The next piece is what the last one's
// pace gives within kFastPiece, as a power of two, and at most kMostGrowth times the last: at
// the same pace it comes within kFastPiece too, and a piece that came in part from the system's
// cache, which shows nothing of the storage's pace, makes the next one no more than kMostGrowth
// times as large. A piece that took from kFastPiece to kSlowPiece keeps its size.
inline constexpr size_t kSmallestPiece = size_t{4} << 10;
inline constexpr size_t kLargestPiece = size_t{1} << 20;
inline constexpr size_t kMostGrowth = 4;
inline constexpr std::chrono::nanoseconds kFastPiece = std::chrono::milliseconds(50);
inline constexpr std::chrono::nanoseconds kSlowPiece = std::chrono::milliseconds(100);

// The size of the next piece after one of size bytes that took the time given.
size_t NextPieceSize(size_t size, std::chrono::nanoseconds took);

// Makes a new file named prefix + "<pid>-<n>" + suffix, relative to the directory open at dirFd
// (AT_FDCWD: the working directory), that did not exist before: O_CREAT | O_EXCL, so that nothing
// that is there already is opened or followed, be it a link, a pipe or a device; the next n is
// tried when the name is taken. Mode 0666 less the umask, as for any new file. The descriptor is
// write-only and closed on exec, and name holds what was made; -1 with errno set when no file
// could be made.
int CreateNewFile(int dirFd, const std::string& prefix, const std::string& suffix, std::string& name);

}  // namespace platform
