// The replacing writer: a failed write never loses the old file.
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "files/lookup.h"
#include "files/output_file.h"
#include "files_fixture.h"

#if !defined(__SANITIZE_ADDRESS__)
// Storage that runs out at a chosen allocation: when armed, the allocation that takes the count to
// 0 fails. The sanitizer's own allocator stays in its builds. The pairs are malloc and free, which
// the compiler, seeing new inlined, takes for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> allocationsLeft{-1};
}  // namespace

void* operator new(size_t size) {
    if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
#endif

namespace {

class ReplacingFile : public InTempDir {
protected:
    // A replacing file for name with text written into it (still open).
    FILE* Started(const char* name, const char* text) {
        FILE* f = OpenReplacingFile(name);
        EXPECT_NE(f, nullptr);
        if (f != nullptr) std::fputs(text, f);
        return f;
    }
};

// In a child whose files may not grow past limit bytes, writes text to name; reports 'F' when
// the write failed, 'W' when it was written.
std::string WriteUnderSizeLimit(const std::string& name, const std::string& text, rlim_t limit) {
    ChildResult r = RunInChild([&] {
        LimitFileSize(limit);
        FILE* f = OpenReplacingFile(name.c_str());
        if (f == nullptr) {
            std::printf("N");
            return;
        }
        std::fwrite(text.data(), 1, text.size(), f);
        std::printf(std::fclose(f) == 0 ? "W" : "F");
    });
    return r.out.substr(0, 1);  // the screen's exit-time clean-up speaks after it
}

TEST_F(ReplacingFile, AFailedWriteLeavesTheOldFileAsItWas) {
    Put("hitscore.ini", "[hitscore]\r\n0=1200\r\n");
    EXPECT_EQ(WriteUnderSizeLimit("hitscore.ini", std::string(10000, 'x'), 4096), "F");
    EXPECT_EQ(Get("hitscore.ini"), "[hitscore]\r\n0=1200\r\n");
    EXPECT_EQ(Listing(), std::vector<std::string>{"hitscore.ini"}) << "no half-written file is left";
}

// Storage that runs out at any allocation of the open: the open fails, and neither a new file nor a
// descriptor is left; the old file stays.
TEST_F(ReplacingFile, RunningOutOfStorageWhileOpeningLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps its own allocator";
#else
    Put("hitscore.ini", "old");
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    const long before = descriptors();
    int failures = 0;
    for (long k = 0;; ++k) {
        bool failed = false;
        FILE* f = nullptr;
        allocationsLeft = k;
        try {
            f = OpenReplacingFile("hitscore.ini");
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocationsLeft = -1;
        if (!failed) {
            ASSERT_NE(f, nullptr);
            DiscardOutputFile(f);
            break;
        }
        ++failures;
        EXPECT_EQ(Listing(), std::vector<std::string>{"hitscore.ini"}) << "allocation " << k;
        EXPECT_EQ(descriptors(), before) << "allocation " << k;
    }
    // At least the state, the new file's name and the entry that registers the stream.
    EXPECT_GE(failures, 3);
    EXPECT_EQ(Get("hitscore.ini"), "old");
#endif
}

TEST_F(ReplacingFile, AWriteWithinTheLimitReplacesTheFile) {
    Put("hitscore.ini", "old");
    EXPECT_EQ(WriteUnderSizeLimit("hitscore.ini", "new", 4096), "W");
    EXPECT_EQ(Get("hitscore.ini"), "new");
}

TEST_F(ReplacingFile, ReadersSeeTheOldFileUntilTheClose) {
    Put("data.bin", "old");
    FILE* f = Started("data.bin", "new content");
    ASSERT_NE(f, nullptr);
    std::fflush(f);
    EXPECT_EQ(Get("data.bin"), "old");
    EXPECT_EQ(IsReplacingFile(f), 1);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(Get("data.bin"), "new content");
}

TEST_F(ReplacingFile, DiscardKeepsTheOldFileAndLeavesNothingBehind) {
    Put("picture.png", "old picture");
    FILE* f = Started("picture.png", "half a pic");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DiscardOutputFile(f), 0);
    EXPECT_EQ(Get("picture.png"), "old picture");
    EXPECT_EQ(Listing(), std::vector<std::string>{"picture.png"});
}

TEST_F(ReplacingFile, DiscardOfANewFileCreatesNothing) {
    FILE* f = Started("download.bin", "partial");
    ASSERT_NE(f, nullptr);
    DiscardOutputFile(f);
    EXPECT_TRUE(Listing().empty());
}

TEST_F(ReplacingFile, PublishPutsTheFileInPlaceAndLaterWritesFollow) {
    Put("log.txt", "old");
    FILE* f = Started("log.txt", "first ");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PublishOutputFile(f), 0);
    EXPECT_EQ(Get("log.txt"), "first ");
    EXPECT_EQ(IsReplacingFile(f), 0);
    std::fputs("second", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(Get("log.txt"), "first second");
    EXPECT_EQ(Listing(), std::vector<std::string>{"log.txt"});
}

TEST_F(ReplacingFile, TheOldFilesPermissionsStay) {
    Put("keep.cfg", "old");
    ASSERT_EQ(chmod((dir_ / "keep.cfg").c_str(), 0640), 0);
    FILE* f = Started("keep.cfg", "new");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fclose(f), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "keep.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ReplacingFile, AChangeOfDirectoryBeforeTheCloseDoesNotMatter) {
    Put("moved.txt", "old");
    FILE* f = Started("moved.txt", "new");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(std::fclose(f), 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    EXPECT_EQ(Get("moved.txt"), "new");
    EXPECT_EQ(Listing(), std::vector<std::string>{"moved.txt"});
}

TEST_F(ReplacingFile, SeekingWorksAsOnAPlainFile) {
    FILE* f = Started("seek.bin", "abcdef");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::ftell(f), 6);
    ASSERT_EQ(std::fseek(f, 2, SEEK_SET), 0);
    std::fputs("XY", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(Get("seek.bin"), "abXYef");
}

// Only a regular file is replaced. Anything else that the name stands for, also through a link, is
// refused without being opened (a pipe without a reader would hold the writer for ever) and stays
// as it was.
TEST_F(ReplacingFile, OnlyRegularFilesAreReplaced) {
    ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kDirectory, dir_ / "adir"));
    ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kPipe, dir_ / "pipe"));
    ASSERT_EQ(symlink("pipe", (dir_ / "to-pipe").c_str()), 0);
    ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kLinkToDevZero, dir_ / "to-zero"));
    ASSERT_TRUE(MakeSocket(dir_ / "socket"));
    const struct {
        const char* name;
        int error;
        std::filesystem::file_type type;
    } cases[] = {
        {"adir", EISDIR, std::filesystem::file_type::directory},
        {"pipe", ENXIO, std::filesystem::file_type::fifo},
        {"to-pipe", ENXIO, std::filesystem::file_type::fifo},
        {"to-zero", ENXIO, std::filesystem::file_type::character},
        {"/dev/null", ENXIO, std::filesystem::file_type::character},
        {"socket", ENXIO, std::filesystem::file_type::socket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = RunWithDeadline([&] {
            errno = 0;
            FILE* f = OpenReplacingFile(c.name);
            std::printf("%s %s\n", f == nullptr ? "null" : "opened", std::strerror(errno));
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, std::string("null ") + std::strerror(c.error) + "\n");
        EXPECT_EQ(std::filesystem::status(c.name).type(), c.type);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"adir", "pipe", "socket", "to-pipe", "to-zero"}));
}

TEST_F(ReplacingFile, OpenOutputFileKeepsTheOldFileWhenTheWriterGivesUp) {
    Put("shot.bmp", "old screen");
    FILE* f = nullptr;
    Printed([&] { f = OpenOutputFile("shot.bmp"); });
    ASSERT_NE(f, nullptr);
    std::fputs("half", f);
    DiscardOutputFile(f);
    EXPECT_EQ(Get("shot.bmp"), "old screen");
}

// The file a save with number v writes: its number, then enough bytes that a save takes a while.
std::string SavedContent(int v) { return "[hitscore]\r\n0=" + std::to_string(v) + "\r\n" + std::string(200000, 'x'); }

// In a forked child: saves target with the numbers 1, 2, ... until the child is killed.
pid_t StartSaving(const std::string& target) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (int v = 1; v < 1000000; ++v) {
        const std::string text = SavedContent(v);
        if (FILE* f = OpenReplacingFile(target.c_str())) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    _exit(0);
}

// The process id of a process that has ended.
pid_t DeadProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string TempName(pid_t pid, int n) { return ".vantor-" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp"; }

std::vector<std::string> TempFiles(const std::vector<std::string>& names) {
    std::vector<std::string> temps;
    for (const std::string& n : names) {
        if (n.rfind(".vantor-", 0) == 0) temps.push_back(n);
    }
    return temps;
}

TEST_F(ReplacingFile, SavesKilledAtAnyMomentLeaveAWholeFileAndNoLitter) {
    Put("hitscore.ini", SavedContent(0));
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay(0, 3000);
    for (int kill = 0; kill < 100; ++kill) {
        const pid_t saver = StartSaving("hitscore.ini");
        ASSERT_GT(saver, 0);
        usleep(static_cast<useconds_t>(delay(random)));
        ::kill(saver, SIGKILL);
        waitpid(saver, nullptr, 0);
        const std::string text = Get("hitscore.ini");
        const size_t end = text.find("\r\n", 14);
        ASSERT_NE(end, std::string::npos) << "kill " << kill;
        ASSERT_EQ(text, SavedContent(std::stoi(text.substr(14, end - 14)))) << "kill " << kill;
    }
    FILE* f = Started("hitscore.ini", "[hitscore]\r\n0=5\r\n");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(TempFiles(Listing()), std::vector<std::string>{});
    EXPECT_EQ(Get("hitscore.ini"), "[hitscore]\r\n0=5\r\n");
}

TEST_F(ReplacingFile, OnlyTheTemporaryFilesOfEndedProcessesAreRemoved) {
    // A writer killed before its close leaves its temporary file.
    const pid_t killed = fork();
    if (killed == 0) {
        FILE* f = OpenReplacingFile("a.ini");
        if (f != nullptr) std::fputs("half", f), std::fflush(f);
        raise(SIGKILL);
    }
    waitpid(killed, nullptr, 0);
    const std::vector<std::string> left = TempFiles(Listing());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".vantor-" + std::to_string(killed) + "-", 0), 0u) << left[0];

    const pid_t dead = DeadProcess();
    Put(TempName(dead, 7), "stale");
    std::filesystem::create_directory(dir_ / "keep");
    Put("keep/inside", "x");
    std::filesystem::create_directory_symlink(dir_ / "keep", dir_ / TempName(dead, 8));
    std::filesystem::create_directory(dir_ / TempName(dead, 9));
    const std::string live = TempName(getppid(), 3);
    Put(live, "a live writer's");
    const std::string mine = TempName(getpid(), 999);
    Put(mine, "this process's");
    const std::string other = ".vantor-" + std::to_string(dead) + ".tmp";
    Put(other, "not our pattern");

    FILE* f = Started("b.ini", "b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fclose(f), 0);
    std::vector<std::string> expected = {other, TempName(dead, 8), TempName(dead, 9), live, mine};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TempFiles(Listing()), expected);
    EXPECT_EQ(Get("keep/inside"), "x");
}

}  // namespace
