// The reader of regular files: the size of each piece of a read that shows its progress follows
// the storage's pace, and whichever way the pieces come, the file's bytes are read as they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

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

}  // namespace
