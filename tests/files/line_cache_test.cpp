// The line-file cache: text files read and written by line number.
#include "files/line_cache.h"
#include "files_fixture.h"
#include "runtime/errors.h"

namespace {

class LineFiles : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        // Starting with no selected file keeps one test's cached file from being written back into
        // another test, and clearing the error number lets each test check only the errors it
        // causes itself.
        GlobalLineFileCache.SelectFile(nullptr);
        RuntimeErrorRecord.errorNumber = 0;
    }
    void TearDown() override {
        // The cache is flushed inside Printed, so the last selected file is written back, and its
        // messages are captured, while the temporary directory still exists.
        Printed([] { FlushLineFileCache(); });
        InTempDir::TearDown();
    }
    std::string Read(const char* name, double line) {
        std::string text;
        Printed([&] { text = StringCStr(ReadFileLineCommand(String(name), line)); });
        return text;
    }
    void Write(const char* name, double line, const char* text) {
        Printed([&] { WriteFileLine(String(name), line, String(text)); });
    }
    void SelectNone() {
        Printed([] { GlobalLineFileCache.SelectFile(nullptr); });
    }
};

TEST_F(LineFiles, ReadingLines) {
    Put("lines.txt", "first\r\n   \r\n\t\r\nlast  \x01\r\n");
    struct Case {
        double line;
        const char* text;
    };
    const Case cases[] = {
        {0, "first"}, {1, "   "}, {2, "NO_DATA"}, {3, "last  "}, {5, "NO_DATA"}, {3.9, "last  "},
    };
    for (const Case& c : cases) EXPECT_EQ(Read("lines.txt", c.line), c.text) << c.line;
    // highest is the index of the last loaded line: four lines give 3.
    EXPECT_EQ(GlobalLineFileCache.highest, 3);
    EXPECT_EQ(RuntimeErrorRecord.errorNumber, 0.0);
}

// The first read of a missing file answers NO_FILE and records error 3. The second read of the
// same name answers NO_DATA with no error, so the name stays selected as an empty file.
TEST_F(LineFiles, AMissingFileIsNoFileOnceAndThenEmpty) {
    EXPECT_EQ(Read("missing.txt", 0), "NO_FILE");
    EXPECT_EQ(RuntimeErrorRecord.errorNumber, 3.0);
    RuntimeErrorRecord.errorNumber = 0;
    EXPECT_EQ(Read("missing.txt", 0), "NO_DATA");
    EXPECT_EQ(RuntimeErrorRecord.errorNumber, 0.0);
}

TEST_F(LineFiles, LineNumbersOutsideTheRangeRecordErrorSeven) {
    // Line numbers 256 and above, negative ones and huge ones all record error 7, both for reading
    // and for writing.
    for (double line : {256.0, -1.0, 1e12}) {
        RuntimeErrorRecord.errorNumber = 0;
        EXPECT_EQ(Read("any.txt", line), "NO_DATA");
        EXPECT_EQ(RuntimeErrorRecord.errorNumber, 7.0) << line;
        RuntimeErrorRecord.errorNumber = 0;
        Write("any.txt", line, "x");
        EXPECT_EQ(RuntimeErrorRecord.errorNumber, 7.0) << line;
    }
    EXPECT_STREQ(GlobalLineFileCache.name, "") << "no file was selected";
}

TEST_F(LineFiles, ANewFileIsWrittenBackWithEmptyLinesBeforeTheText) {
    Write("new.txt", 3, "text");
    EXPECT_FALSE(Exists("new.txt"));
    Read("other.txt", 0);
    EXPECT_EQ(Get("new.txt"), "\r\n\r\n\r\ntext\r\n");
}

TEST_F(LineFiles, NumbersAsText) {
    Printed([] {
        // 2.50 is written as "2.5" and 0.5 as ".5", so no leading zero is written. A number read
        // from a line with no data gives 0.
        WriteFileLineNumber(String("n.txt"), 0, 2.50);
        WriteFileLineNumber(String("n.txt"), 1, 0.5);
    });
    EXPECT_EQ(Read("n.txt", 0), "2.5");
    EXPECT_EQ(Read("n.txt", 1), ".5");
    double value = 0;
    Printed([&] { value = ReadFileLineNumber(String("n.txt"), 1); });
    EXPECT_EQ(value, 0.5);
    Printed([&] { value = ReadFileLineNumber(String("n.txt"), 7); });
    EXPECT_EQ(value, 0.0);
    SelectNone();
    EXPECT_EQ(Get("n.txt"), "2.5\r\n.5\r\n");
}

// Writing a line's current text still sets changed to 1. The write-back then turns the LF ending
// into CRLF.
TEST_F(LineFiles, RewritingTheSameTextStillWritesTheFileBack) {
    Put("same.txt", "keep\n");
    Write("same.txt", 0, "keep");
    EXPECT_EQ(GlobalLineFileCache.changed, 1);
    SelectNone();
    EXPECT_EQ(Get("same.txt"), "keep\r\n");
}

// A name differing only in letter case is treated as a new selection, so Case.txt is written back
// first. The load finds it again without case, and no second file appears.
TEST_F(LineFiles, AnotherLetterCaseSelectsTheFileAnew) {
    Put("Case.txt", "one\r\n");
    Write("Case.txt", 1, "two");
    EXPECT_EQ(Read("case.TXT", 1), "two") << "written back, then loaded again";
    EXPECT_EQ(Listing(), std::vector<std::string>{"Case.txt"});
}

// Of 300 lines only indices 0 to 255 are loaded.
TEST_F(LineFiles, OnlyTheFirst256LinesAreLoaded) {
    std::string file;
    for (int i = 0; i < 300; ++i) file += "line" + std::to_string(i) + "\n";
    Put("long.txt", file);
    EXPECT_EQ(Read("long.txt", 255), "line255");
    EXPECT_EQ(GlobalLineFileCache.highest, 255);
}

// A line is cut at 1024 bytes and the rest reads as the next line. 1500 g's become 1024 plus 476,
// and a CRLF right after 1024 bytes makes an empty line.
TEST_F(LineFiles, LinesOf1024BytesKeepEveryByte) {
    const std::string full(1024, 'f');
    Put("wide.txt", full + "\r\n" + std::string(1500, 'g'));
    EXPECT_EQ(Read("wide.txt", 0), full);
    EXPECT_EQ(Read("wide.txt", 1), "NO_DATA") << "the line end after 1024 bytes reads as a line of its own";
    EXPECT_EQ(Read("wide.txt", 2), std::string(1024, 'g'));
    EXPECT_EQ(Read("wide.txt", 3), std::string(476, 'g'));
    Write("wide.txt", 4, std::string(2000, 'h').c_str());
    EXPECT_EQ(Read("wide.txt", 4), std::string(1024, 'h')) << "a longer text keeps its first 1024 bytes";
}

// Ten 500-byte lines exceed the child's 1024-byte file limit. The write-back fails, prints its
// message, and neither changes kept.txt nor leaves a second file.
TEST_F(LineFiles, AFailedWriteBackKeepsTheOldFile) {
    Put("kept.txt", "old\r\n");
    ChildResult r = RunInChild([] {
        LimitFileSize(1024);
        for (int i = 0; i < 10; ++i) WriteFileLine(String("kept.txt"), i, String(std::string(500, 'n').c_str()));
        GlobalLineFileCache.SelectFile(nullptr);
    });
    EXPECT_EQ(Get("kept.txt"), "old\r\n");
    EXPECT_NE(r.out.find("can't write to file: kept.txt"), std::string::npos) << r.out;
    EXPECT_EQ(Listing(), std::vector<std::string>{"kept.txt"});
}

}  // namespace
