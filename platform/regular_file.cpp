#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>

namespace platform {

int OpenWithoutWaiting(const char* path) { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

std::FILE* OpenStreamWithoutWaiting(const char* path, struct stat& status) {
    const int fd = OpenWithoutWaiting(path);
    if (fd < 0) return nullptr;
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && S_ISREG(status.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    std::FILE* f = ok ? ::fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        const int savedErrno = errno;
        ::close(fd);
        errno = savedErrno;
    }
    return f;
}

size_t NextPieceSize(size_t size, std::chrono::nanoseconds took) {
    size = std::clamp(size, kSmallestPiece, kLargestPiece);
    if (took >= kFastPiece && took <= kSlowPiece) return size;
    const auto ns = static_cast<uint64_t>(std::max<int64_t>(took.count(), 1));
    const uint64_t inFastPiece =
        std::min(uint64_t{size} * static_cast<uint64_t>(kFastPiece.count()) / ns, uint64_t{kMostGrowth} * size);
    return std::clamp(static_cast<size_t>(std::bit_floor(inFastPiece)), kSmallestPiece, kLargestPiece);
}

namespace {

std::chrono::nanoseconds Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

RegularFileRead ReadRegularFile(int fd, size_t limit, std::string& bytes, const std::function<void()>& afterEachPiece) {
    bytes.clear();
    struct stat status {};
    RegularFileRead result = RegularFileRead::Read;
    if (::fstat(fd, &status) != 0) {
        result = RegularFileRead::ReadFailed;
    } else if (S_ISDIR(status.st_mode)) {
        result = RegularFileRead::Directory;
    } else if (!S_ISREG(status.st_mode)) {
        result = RegularFileRead::NotRegular;
    } else if (static_cast<uint64_t>(status.st_size) > limit) {
        result = RegularFileRead::TooLarge;
    } else {
        // A read that shows its progress takes what the system's cache holds without waiting for
        // storage, and the pieces that wait follow the storage's pace: small pieces without the
        // system's reading ahead (each piece is then one fetch from storage, and slow storage still
        // gives one soon), larger ones while they come fast, and the system's reading ahead again
        // at the largest. A read of the cache is never asked for more than such a piece: where it
        // meets what is not cached, the system starts to fetch the rest of what it was asked for,
        // and the next read waits for all of that.
        const bool paced = static_cast<bool>(afterEachPiece);
        size_t piece = paced ? kSmallestPiece : kLargestPiece;
        bool readingAhead = false, fromCache = paced;
        if (paced) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        // A regular file never makes a read wait: O_NONBLOCK can stay.
        size_t got = 0;
        bytes.resize(static_cast<size_t>(status.st_size) + 1);
        for (;;) {
            if (got == bytes.size()) {
                if (got > limit) break;
                bytes.resize(std::min(2 * got, limit + 1));
            }
            const auto start = paced ? Now() : std::chrono::nanoseconds{};
            iovec to{bytes.data() + got, std::min(bytes.size() - got, piece)};
            // EAGAIN: the piece's start is not cached. Any other failure: the system does not read
            // this way here (an older kernel, a file system, a filter), and every piece waits; a
            // fault of the file's own shows again in the read that waits.
            ssize_t n = fromCache ? ::preadv2(fd, &to, 1, static_cast<off_t>(got), RWF_NOWAIT) : 0;
            if (n < 0 && errno != EAGAIN && errno != EINTR) fromCache = false;
            const bool waited = n <= 0;
            if (waited) n = ::pread(fd, to.iov_base, to.iov_len, static_cast<off_t>(got));
            if (n > 0) {
                got += static_cast<size_t>(n);
                if (paced) {
                    if (waited) piece = NextPieceSize(piece, Now() - start);
                    if (readingAhead != (piece == kLargestPiece)) {
                        readingAhead = piece == kLargestPiece;
                        ::posix_fadvise(fd, 0, 0, readingAhead ? POSIX_FADV_NORMAL : POSIX_FADV_RANDOM);
                    }
                    afterEachPiece();
                }
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                result = RegularFileRead::ReadFailed;
                break;
            }
        }
        if (paced && !readingAhead) {
            const int savedErrno = errno;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
            errno = savedErrno;
        }
        bytes.resize(got);
        if (result == RegularFileRead::Read && got > limit) result = RegularFileRead::TooLarge;
    }
    if (result != RegularFileRead::Read) bytes.clear();
    return result;
}

RegularFileRead ReadRegularFile(const char* path, size_t limit, std::string& bytes) {
    bytes.clear();
    const int fd = OpenWithoutWaiting(path);
    if (fd < 0) return RegularFileRead::NotOpened;
    const RegularFileRead result = ReadRegularFile(fd, limit, bytes);
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return result;
}

int CreateNewFile(int dirFd, const std::string& prefix, const std::string& suffix, std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix;
        const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace platform
