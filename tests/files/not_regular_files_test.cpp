// Names that are not regular files, as every command of the file layer that reads a name meets
// them: nothing waits on a pipe or a device, a copy takes only a regular file, and what a command
// answers for such a name is what it always answered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "files/channels.h"
#include "files/fs_commands.h"
#include "files/line_cache.h"
#include "files_fixture.h"
#include "runtime/errors.h"

namespace {

class NotRegularFiles : public InTempDir {
protected:
    void TearDown() override {
        if (writer_ >= 0) close(writer_);
        InTempDir::TearDown();
    }
    // A pipe at name that this process holds open for writing and never writes.
    bool MakePipeWithWriter(const std::string& name) {
        if (!MakeNotRegularFile(NotRegularFile::kPipe, name)) return false;
        writer_ = open(name.c_str(), O_RDWR | O_CLOEXEC);  // a pipe opened both ways never waits
        return writer_ >= 0;
    }

    int writer_ = -1;
};

// In a child: standard output goes out line by line, so that what was done before a wait is seen,
// and a runtime error prints "error <number>" and ends the child.
void ReportRuntimeErrors() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    SetEndProgramHook([] {
        std::printf("error %.0f\n", RuntimeErrorRecord.errorNumber);
        std::fflush(stdout);
        _exit(0);
    });
}

// Each command in turn on the name "odd", in a child that the deadline ends when one of them
// waits. The channel's read comes last: an error 3 ends the program.
TEST_F(NotRegularFiles, NoCommandWaitsAndACopyTakesOnlyARegularFile) {
    struct Row {
        const char* what;
        std::function<bool()> make;
        bool directory;    // its size is its own: FileSize gives what the system says
        const char* read;  // what reading a byte of the channel gives
    };
    const Row rows[] = {
        {"a pipe without a writer", [] { return MakeNotRegularFile(NotRegularFile::kPipe, "odd"); }, false, "error 3"},
        {"a pipe whose writer writes nothing", [this] { return MakePipeWithWriter("odd"); }, false, "error 3"},
        {"a link to /dev/zero", [] { return MakeNotRegularFile(NotRegularFile::kLinkToDevZero, "odd"); }, false,
         "byte 0"},
        {"a link to /dev/null", [] { return MakeNotRegularFile(NotRegularFile::kLinkToDevNull, "odd"); }, false,
         "error 3"},
        {"a directory", [] { return MakeNotRegularFile(NotRegularFile::kDirectory, "odd"); }, true, "error 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove("odd");
        Put("dest.bin", "old destination");
        ASSERT_TRUE(row.make());
        struct stat status {};
        ASSERT_EQ(stat("odd", &status), 0);
        const std::string size = row.directory ? std::to_string(status.st_size) : "0";

        ChildResult r = RunWithDeadline([] {
            ReportRuntimeErrors();
            std::printf("exists %.0f, size %.0f\n", FileExists(String("odd")), FileSize(String("odd")));
            CopyFile(String("odd"), String("dest.bin"));
            RuntimeErrorRecord.errorNumber = 0;
            const String line = ReadFileLineCommand(String("odd"), 0);
            std::printf("line %s, error %.0f\n", StringCStr(line), RuntimeErrorRecord.errorNumber);
            std::printf("channel %.0f\n", OpenFile(3, String("odd"), 1));
            std::printf("byte %.0f\n", ReadByte(3));
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status << " after:\n" << r.out;
        EXPECT_EQ(r.out, "exists 1, size " + size +
                             "\n"
                             "CopyFile: odd is not a regular file\n"
                             "line NO_FILE, error 3\n"
                             "channel 1\n" +
                             row.read + "\n");
        EXPECT_EQ(Get("dest.bin"), "old destination");
        EXPECT_EQ(Listing(), (std::vector<std::string>{"dest.bin", "odd"})) << "nothing made on the way";
    }
}

// A pipe whose writer has written gives what is there to a channel, and ends the read at once
// where it would have to wait for more.
TEST_F(NotRegularFiles, AChannelReadsWhatAPipeHoldsWithoutWaitingForMore) {
    ASSERT_TRUE(MakePipeWithWriter("pipe"));
    ASSERT_EQ(write(writer_, "AB", 2), 2);
    ChildResult r = RunWithDeadline([] {
        ReportRuntimeErrors();
        std::printf("channel %.0f\n", OpenFile(3, String("pipe"), 1));
        std::printf("at its end %.0f\n", EndOfFile(3));
        std::printf("%.0f\n", ReadByte(3));
        std::printf("%.0f\n", ReadByte(3));
        ReadByte(3);
    });
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status << " after:\n" << r.out;
    EXPECT_EQ(r.out, "channel 1\nat its end 1\n65\n66\nerror 3\n") << "a pipe has no size: at its end from the start";
}

}  // namespace
