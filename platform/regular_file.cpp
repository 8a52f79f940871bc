#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {

int OpenWithoutWaiting(const char* path) { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

RegularFileRead ReadRegularFile(const char* path, size_t limit, std::string& bytes) {
    bytes.clear();
    const int fd = OpenWithoutWaiting(path);
    if (fd < 0) return RegularFileRead::NotOpened;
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
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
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
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    if (result != RegularFileRead::Read) bytes.clear();
    return result;
}

}  // namespace platform
