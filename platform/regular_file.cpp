#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

RegularFileRead ReadRegularFile(int fd, size_t limit, std::string& bytes, const std::function<void()>& afterEachPiece) {
    constexpr size_t kPiece = size_t{64} << 10;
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
        // A regular file never makes a read wait: O_NONBLOCK can stay.
        size_t got = 0;
        bytes.resize(static_cast<size_t>(status.st_size) + 1);
        for (;;) {
            if (got == bytes.size()) {
                if (got > limit) break;
                bytes.resize(std::min(2 * got, limit + 1));
            }
            const ssize_t n = ::pread(fd, bytes.data() + got, std::min(bytes.size() - got, kPiece), static_cast<off_t>(got));
            if (n > 0) {
                got += static_cast<size_t>(n);
                if (afterEachPiece) afterEachPiece();
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                result = RegularFileRead::ReadFailed;
                break;
            }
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
