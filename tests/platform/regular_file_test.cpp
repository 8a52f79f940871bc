// The reader of regular files: the size of each piece of a read that shows its progress follows
// the storage's pace, whatever the system's cache gave before it, and whichever way the pieces
// come, the file's bytes are read as they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "support/child.h"

namespace {

using namespace std::chrono_literals;
using platform::NextPieceSize;
using platform::ReadRegularFile;
using platform::RegularFileRead;

TEST(PacedReading, TheNextPieceFollowsThePace) {
    const struct {
        const char* what;
        size_t size;
        std::chrono::nanoseconds took;
        size_t next;
    } rows[] = {
        {"the first piece, from the system's cache: four times as large at most", 4096, 0ns, 16384},
        {"a fast piece: four times as large at most", 4096, 1ms, 16384},
        {"what the pace gives in 50 ms, a power of two", 16384, 20ms, 32768},
        {"the pace gives less than twice as much: kept", 262144, 30ms, 262144},
        {"fast up to the largest", 524288, 10ms, 1048576},
        {"the largest stays the largest", 1048576, 1ms, 1048576},
        {"neither fast nor slow: kept (fast is below 50 ms)", 8192, 50ms, 8192},
        {"neither fast nor slow: kept (slow is above 100 ms)", 65536, 100ms, 65536},
        {"256 KiB/s: what 50 ms give, a power of two", 32768, 125ms, 8192},
        {"32 KiB/s: the smallest", 4096, 125ms, 4096},
        {"16 KiB/s: the smallest", 4096, 250ms, 4096},
        {"a large piece at 16 KiB/s: the smallest at once", 65536, 4s, 4096},
        {"the largest at 10 MiB/s", 1048576, 101ms, 262144},
        {"the largest at 512 KiB/s", 1048576, 2s, 16384},
        {"storage that gives nothing for an hour", 1048576, 3600s, 4096},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChildResult r = RunWithDeadline([&] { std::printf("%zu\n", NextPieceSize(row.size, row.took)); }, 10);
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, std::to_string(row.next) + "\n");
    }
}

// Bytes that differ from page to page and within each, so that a piece put in the wrong place shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i >> 12) * 31 + i * 7);
    return bytes;
}

// Sizes around the first pieces, and one that takes the pieces to the largest and past it.
TEST(PacedReading, ThePiecesGiveTheFileAsItIs) {
    const TempDir dir;
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 12289, (size_t{3} << 20) + 17};
    for (const size_t size : sizes) {
        for (const bool paced : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (paced ? " bytes, paced" : " bytes, in the largest pieces"));
            const std::string name = "file-" + std::to_string(size);
            dir.Write(name, Pattern(size));
            const std::string path = dir / name;
            const ChildResult r = RunWithDeadline([&] {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                // An offset of the descriptor's own is not where the file is read from.
                lseek(fd, 100, SEEK_SET);
                std::string bytes;
                size_t pieces = 0;
                const size_t limit = size_t{1} << 30;
                const RegularFileRead result =
                    paced ? ReadRegularFile(fd, limit, bytes, [&] { ++pieces; }) : ReadRegularFile(fd, limit, bytes);
                std::printf("%s\n", result == RegularFileRead::Read && bytes == Pattern(size) ? "as it is" : "not as it is");
                if (paced) std::printf("%s\n", pieces > 1 ? "several pieces" : pieces == 1 ? "one piece" : "no piece");
            }, 30);
            EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
            // The first piece is a page: a file of more than a page comes in more than one.
            const char* pieces = size == 0 ? "no piece\n" : size <= 4096 ? "one piece\n" : "several pieces\n";
            EXPECT_EQ(r.out, std::string("as it is\n") + (paced ? pieces : ""));
        }
    }
}

constexpr size_t kPage = 4096;

// Which pages of the file open at fd the system's cache holds, one character a page ('1' for one
// it holds), as mincore shows them for a mapping of it (it tells so of a file its caller may
// write); empty when it cannot be seen.
std::string CachedPages(int fd, size_t size) {
    const size_t pages = (size + kPage - 1) / kPage;
    if (pages == 0) return "";
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return "";
    std::vector<unsigned char> in(pages);
    const bool seen = mincore(mapped, size, in.data()) == 0;
    munmap(mapped, size);
    std::string cached;
    for (const unsigned char page : in) cached += (page & 1) != 0 ? '1' : '0';
    return seen ? cached : "";
}

// Writes Pattern(size) to path, puts it on storage, drops it from the system's cache, and reads
// back once (without reading ahead) the pages that cached(page) names, so that the cache holds
// those pages and no others. False when the cache cannot be made to look so here (a file system
// kept in memory holds every page).
bool WritePartlyCached(const std::string& path, size_t size, const std::function<bool(size_t)>& cached) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string bytes = Pattern(size);
    bool made = fd >= 0 && write(fd, bytes.data(), size) == static_cast<ssize_t>(size) && fsync(fd) == 0 &&
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) == 0;
    std::string expected;
    char page[kPage];
    for (size_t at = 0; made && at < size; at += kPage) {
        expected += cached(at / kPage) ? '1' : '0';
        if (cached(at / kPage)) made = pread(fd, page, kPage, static_cast<off_t>(at)) > 0;
    }
    made = made && CachedPages(fd, size) == expected;
    if (fd >= 0) close(fd);
    return made;
}

// Has the system refuse preadv2 in this process with the error given, as an older kernel, a file
// system that cannot read its cache alone, or a filter of system calls does.
bool RefusePreadv2(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_preadv2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A file of which the system's cache holds some pages, the rest on storage: a paced read gives its
// bytes as they are wherever the cached pages lie, and so it does where the system refuses to read
// its cache alone.
TEST(PacedReading, APartlyCachedFileIsReadAsItIs) {
    const TempDir dir;
    const size_t large = (size_t{3} << 20) + 17, small = 5 * kPage + 1;
    const auto firstMiBs = [](size_t mib) { return [mib](size_t page) { return page < (mib << 20) / kPage; }; };
    const struct {
        const char* what;
        size_t size;
        std::function<bool(size_t)> cached;
        int refused;  // the error preadv2 fails with, or 0
    } rows[] = {
        {"none of it cached", large, [](size_t) { return false; }, 0},
        {"the first 2 MiB cached", large, firstMiBs(2), 0},
        {"its first 12 KiB cached", large, [](size_t page) { return page < 3; }, 0},
        {"the second MiB cached", large, [](size_t page) { return page >= 256 && page < 512; }, 0},
        {"every other page cached", large, [](size_t page) { return page % 2 == 1; }, 0},
        {"all but its last page cached", large, [](size_t page) { return page < large / kPage; }, 0},
        {"a small file, its second and last pages cached", small, [](size_t page) { return page == 1 || page == 5; }, 0},
        {"the first 2 MiB cached, reads of the cache alone unknown (ENOSYS)", large, firstMiBs(2), ENOSYS},
        {"the first 2 MiB cached, their flag unknown (EINVAL)", large, firstMiBs(2), EINVAL},
        {"the first 2 MiB cached, a file system without them (EOPNOTSUPP)", large, firstMiBs(2), EOPNOTSUPP},
        {"the first 2 MiB cached, a filter that denies them (EPERM)", large, firstMiBs(2), EPERM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir / "file";
        if (!WritePartlyCached(path, row.size, row.cached)) GTEST_SKIP() << "the system's cache of files cannot be made to hold part of a file here";
        const ChildResult r = RunWithDeadline([&] {
            if (row.refused != 0 && !RefusePreadv2(row.refused)) std::printf("no filter\n");
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            std::string bytes;
            size_t pieces = 0;
            const RegularFileRead result = ReadRegularFile(fd, size_t{1} << 30, bytes, [&] { ++pieces; });
            std::printf("%s\n", result == RegularFileRead::Read && bytes == Pattern(row.size) ? "as it is" : "not as it is");
            std::printf("%s\n", pieces > 1 ? "several pieces" : "one piece or none");
        }, 30);
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, "as it is\nseveral pieces\n");
    }
}

// Once the part of a file that the system's cache holds has been read, the first piece that waits
// for storage is the smallest, as at the start of a read: the pieces that came from the cache
// tell nothing of the storage's pace (large pieces after them took seconds on slow storage). How
// much storage gave is seen in what the cache holds after each piece.
TEST(PacedReading, AfterTheCachedPartStorageIsAskedForTheSmallestPiece) {
    const TempDir dir;
    const struct {
        const char* what;
        size_t size;
        size_t cached;
    } rows[] = {
        {"the first 128 KiB of 215 KiB cached", 219846, size_t{128} << 10},
        {"the first 2 MiB of 4.8 MB cached", 4836612, size_t{2} << 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir / "file";
        if (!WritePartlyCached(path, row.size, [&row](size_t page) { return page < row.cached / kPage; }))
            GTEST_SKIP() << "the system's cache of files cannot be made to hold part of a file here";
        const ChildResult r = RunWithDeadline([&] {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            size_t before = row.cached / kPage, fetched = 0;
            std::string bytes;
            const RegularFileRead result = ReadRegularFile(fd, size_t{1} << 30, bytes, [&] {
                if (fetched != 0) return;
                const std::string cached = CachedPages(fd, row.size);
                const size_t now = static_cast<size_t>(std::count(cached.begin(), cached.end(), '1'));
                if (now > before) fetched = (now - before) * kPage;
            });
            std::printf("%s\n", result == RegularFileRead::Read && bytes == Pattern(row.size) ? "as it is" : "not as it is");
            std::printf("first fetched from storage: %zu bytes\n", fetched);
        }, 30);
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, "as it is\nfirst fetched from storage: " + std::to_string(platform::kSmallestPiece) + " bytes\n");
    }
}

}  // namespace
