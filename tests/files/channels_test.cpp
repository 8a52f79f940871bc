// The eight file channels: byte forms, lines and their runtime errors.
#include <cmath>
#include <limits>

#include "files/channels.h"
#include "files_fixture.h"

namespace {

// Tests the eight numbered file channels inside a fixture that works in a temporary directory.
// Written opens channel 2 for writing, runs the given writes and then returns the file's bytes
// only after CloseFile, because a file being written takes the place of its name only at the
// close. OpenForReading puts the given bytes into a file and opens channel 3 on it. The tests
// check exact byte forms, the position and size fields of FileChannels, how lines are split, and
// which runtime error number each misuse raises, with -1 where the body raises none.
class Channels : public InTempDir {
protected:
    // CloseAllFiles runs before the base teardown so that no test leaves a channel open for the
    // next one.
    void TearDown() override {
        CloseAllFiles();
        InTempDir::TearDown();
    }
    // Writes through channel 2 into a new file and returns the file's bytes.
    std::string Written(const std::function<void()>& writes) {
        // Mode 0 opens the file for writing, and OpenFile returns 1.0 when it succeeds.
        Printed([&] { EXPECT_EQ(OpenFile(2, String("out.bin"), 0), 1.0); });
        writes();
        CloseFile(2);
        return Get("out.bin");
    }
    void OpenForReading(const std::string& bytes) {
        Put("in.bin", bytes);
        // An ASSERT_EQ inside a void helper returns only from the helper, so the calling test goes
        // on and fails at its own checks.
        ASSERT_EQ(OpenFile(3, String("in.bin"), 1), 1.0);
    }
};

std::string Hex(const std::string& bytes) {
    std::string out;
    // Four chars hold the two hex digits, the space and the terminating NUL that snprintf writes.
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

TEST_F(Channels, WrittenByteForms) {
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* hex;
    };
    // The expected bytes fix each conversion. 258 is 0x0102 written low byte first, -5 becomes
    // four zeros, and 65537 keeps only its low word 01 00. For WriteByte, -1 and 256 both give 00
    // while 255.9 drops its fraction. Doubles are IEEE 754 bytes written low byte first. Text gets
    // no terminator, every WriteLine ends with 0D 0A even when it is empty, and WriteNumberLine
    // drops leading and trailing zeros, so 0.5 becomes ".5".
    const Case cases[] = {
        {"WriteLong 258", [] { WriteLong(2, 258); }, "02 01 00 00 "},
        {"WriteLong -5", [] { WriteLong(2, -5); }, "00 00 00 00 "},
        {"WriteLong 4294967295", [] { WriteLong(2, 4294967295.0); }, "FF FF FF FF "},
        {"WriteWord 65537", [] { WriteWord(2, 65537); }, "01 00 "},
        {"WriteByte -1, 256, 255.9", [] { WriteByte(2, -1); WriteByte(2, 256); WriteByte(2, 255.9); }, "00 00 FF "},
        {"WriteByte NaN", [] { WriteByte(2, std::nan("")); }, "00 "},
        {"WriteDouble 1.0", [] { WriteDouble(2, 1.0); }, "00 00 00 00 00 00 F0 3F "},
        {"WriteDouble -2.5", [] { WriteDouble(2, -2.5); }, "00 00 00 00 00 00 04 C0 "},
        {"WriteText", [] { WriteText(2, String("ab")); WriteText(2, String("")); }, "61 62 "},
        {"WriteLine", [] { WriteLine(2, String("ab")); WriteLine(2, String("")); }, "61 62 0D 0A 0D 0A "},
        {"WriteNumberLine 0.5", [] { WriteNumberLine(2, 0.5); }, "2E 35 0D 0A "},
        {"WriteNumberLine 2.50", [] { WriteNumberLine(2, 2.50); }, "32 2E 35 0D 0A "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(Written(c.write)), c.hex);
    }
}

TEST_F(Channels, ReadByteForms) {
    struct Case {
        const char* what;
        std::string bytes;
        std::function<double()> read;
        double value;
    };
    // Each case must consume the whole file, so afterwards the position equals the byte count and
    // EndOfFile is 1. ReadNumberLine therefore takes "12.5e1" as 125 and also eats " rest" and the
    // CR LF, while a line with no number reads as 0.
    const Case cases[] = {
        {"ReadByte 0xFF", "\xFF", [] { return ReadByte(3); }, 255},
        {"ReadWord 0xFF 0xFF", "\xFF\xFF", [] { return ReadWord(3); }, 65535},
        {"ReadWord 0x01 0x02", "\x01\x02", [] { return ReadWord(3); }, 513},
        {"ReadLong 258", std::string("\x02\x01\x00\x00", 4), [] { return ReadLong(3); }, 258},
        {"ReadLong all ones", "\xFF\xFF\xFF\xFF", [] { return ReadLong(3); }, 4294967295.0},
        {"ReadDouble 1.0", std::string("\0\0\0\0\0\0\xF0\x3F", 8), [] { return ReadDouble(3); }, 1.0},
        {"ReadNumberLine", "12.5e1 rest\r\n", [] { return ReadNumberLine(3); }, 125},
        {"ReadNumberLine without a number", "abc\r\n", [] { return ReadNumberLine(3); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenForReading(c.bytes);
        EXPECT_EQ(c.read(), c.value);
        EXPECT_EQ(FileChannels[3].position, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(EndOfFile(3), 1.0);
    }
}

TEST_F(Channels, LinesEndAtLineFeedsWithOrWithoutCarriageReturns) {
    // Traced through the test: the size is 6, "ab" ends at the LF and leaves the position at 4,
    // past the CR LF. "cd" ends at the end of the file without a line end, which sets EndOfFile,
    // so a third ReadLine raises error 3.
    OpenForReading("ab\r\ncd");
    EXPECT_EQ(FileChannels[3].size, 6);
    EXPECT_EQ(EndOfFile(3), 0.0);
    EXPECT_STREQ(StringCStr(ReadLine(3)), "ab");
    EXPECT_EQ(FileChannels[3].position, 4);
    EXPECT_STREQ(StringCStr(ReadLine(3)), "cd");
    EXPECT_EQ(EndOfFile(3), 1.0);
    EXPECT_EQ(RuntimeErrorOf([] { ReadLine(3); }), 3) << "a third line is past the end";
}

TEST_F(Channels, LongLinesComeInPiecesOf1024) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> lines;
    };
    const std::string x64(64, 'x');
    // A line longer than 1024 bytes comes back in pieces, so 1500 bytes give 1024 and then 476. A
    // line of exactly 1024 bytes gives the full piece, and its LF then reads as an empty line. A
    // CR LF split across bytes 63 and 64 still ends the line cleanly. A NUL cuts the returned line
    // at "ab", and a lone LF gives an empty line.
    const Case cases[] = {
        {"64 bytes without a line end", x64, {x64}},
        {"a CR at byte 63 and its LF at byte 64", std::string(63, 'y') + "\r\nz", {std::string(63, 'y'), "z"}},
        {"a line of exactly 1024 bytes", std::string(1024, 'k') + "\n", {std::string(1024, 'k'), ""}},
        {"a line of 1500 bytes", std::string(1500, 'w'), {std::string(1024, 'w'), std::string(476, 'w')}},
        {"a NUL inside a line", std::string("ab\0cd\n", 6), {"ab"}},
        {"a lone LF", "\nq", {"", "q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenForReading(c.file);
        // EXPECT_EQ compares the C string with a std::string by content, not by pointer.
        for (const std::string& line : c.lines) EXPECT_EQ(StringCStr(ReadLine(3)), line);
    }
}

TEST_F(Channels, ReadTextStopsAtTheFirstZeroByte) {
    OpenForReading(std::string("hello\0world!", 12));
    // All 12 bytes are consumed, yet the returned string ends at the zero byte after "hello".
    EXPECT_STREQ(StringCStr(ReadText(3, 12)), "hello");
    EXPECT_EQ(FileChannels[3].position, 12);
    // A zero or negative count returns an empty string without checking the channel, so channel 99
    // raises nothing; the RuntimeErrors test shows that a positive count on channel 9 raises 7.
    EXPECT_STREQ(StringCStr(ReadText(99, 0)), "") << "no count, no channel check";
    EXPECT_STREQ(StringCStr(ReadText(99, -3)), "");
}

TEST_F(Channels, AChannelOpenedForWritingIsAtItsEnd) {
    // The channel number 7.9 is cut down to channel 7. A new write channel reports EndOfFile 1 at
    // size 0.
    Printed([&] { ASSERT_EQ(OpenFile(7.9, String("w.bin"), 0), 1.0); });
    EXPECT_EQ(EndOfFile(7), 1.0);
    EXPECT_EQ(FileChannels[7].size, 0);
}

TEST_F(Channels, ReadingFindsANameInAnotherLetterCase) {
    // The file is put as "Data.BIN" but opened as "data.bin", so opening for reading matches names
    // whatever their letter case. A name with no file makes OpenFile return 0.0 and leaves the
    // channel's file null.
    Put("Data.BIN", "\x07");
    Printed([&] { ASSERT_EQ(OpenFile(0, String("data.bin"), 1), 1.0); });
    EXPECT_EQ(ReadByte(0), 7.0);
    Printed([&] { EXPECT_EQ(OpenFile(0, String("nothing.bin"), 1), 0.0); });
    EXPECT_EQ(FileChannels[0].file, nullptr);
}

TEST_F(Channels, AFileBeingWrittenReplacesTheOldOneAtTheClose) {
    Put("save.dat", "old save");
    Printed([&] { ASSERT_EQ(OpenFile(1, String("save.dat"), 0), 1.0); });
    WriteText(1, String("new save"));
    // Until CloseFile the old contents stay under the name, and the new bytes replace them only at
    // the close.
    EXPECT_EQ(Get("save.dat"), "old save");
    CloseFile(1);
    EXPECT_EQ(Get("save.dat"), "new save");
    EXPECT_EQ(FileChannels[1].file, nullptr);
}

TEST_F(Channels, RuntimeErrors) {
    // in.bin is put first so that the cases opening channel 5 for reading find it.
    Put("in.bin", "ab");
    struct Case {
        const char* what;
        std::function<void()> body;
        int error;
    };
    // Channel numbers outside 0 to 7, NaN included, raise error 7. A channel without a file, a
    // read past the end and a channel used in the wrong direction all raise 3. The two -1 cases
    // show that an empty WriteText and a zero-count ReadText raise no error, even on a channel
    // without a file.
    const Case cases[] = {
        {"channel 8", [] { ReadByte(8); }, 7},
        {"channel -1", [] { WriteByte(-1, 0); }, 7},
        {"channel NaN", [] { CloseFile(std::nan("")); }, 7},
        {"EndOfFile of channel 8", [] { EndOfFile(8); }, 7},
        {"OpenFile on channel 8", [] { OpenFile(8, String("in.bin"), 1); }, 7},
        {"ReadText of a positive count on channel 9", [] { ReadText(9, 1); }, 7},
        {"reading a channel without a file", [] { ReadLong(4); }, 3},
        {"writing a channel without a file", [] { WriteLine(4, String("x")); }, 3},
        {"a short read", [] { OpenFile(5, String("in.bin"), 1); ReadLong(5); }, 3},
        {"ReadText past the end", [] { OpenFile(5, String("in.bin"), 1); ReadText(5, 1e9); }, 3},
        {"writing a channel opened for reading", [] { OpenFile(5, String("in.bin"), 1); WriteByte(5, 1); }, 3},
        {"reading a channel opened for writing", [] { OpenFile(5, String("o.bin"), 0); ReadByte(5); }, 3},
        {"an empty WriteText without a file", [] { WriteText(4, String("")); }, -1},
        {"ReadText of no count without a file", [] { ReadText(4, 0); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RuntimeErrorOf(c.body), c.error);
    }
}

TEST_F(Channels, AShortReadHasAdvancedThePositionAlready) {
    OpenForReading("abc");
    // The short read ends the process, so the position is printed from an atexit handler
    // registered in the child. ReadLong on a 3-byte file leaves the position at 4, because all
    // four bytes are counted before the error.
    ChildResult r = RunInChild([] {
        StartupSettings.lineReport = 0;
        std::atexit([] { std::printf("position %d\n", FileChannels[3].position); });
        ReadLong(3);
    });
    EXPECT_NE(r.out.find("position 4\n"), std::string::npos) << r.out;
}

TEST_F(Channels, AWriteThatFailsIsErrorThreeAndKeepsTheOldFile) {
    Put("big.dat", "old");
    int error = RuntimeErrorOf([] {
        LimitFileSize(1024);
        OpenFile(0, String("big.dat"), 0);
        // 100 writes of 100 bytes make 10000 bytes, well past the 1024-byte limit. The failing
        // write raises error 3, the "old" contents stay, and Listing shows that no partly written
        // file is left beside them.
        for (int i = 0; i < 100; ++i) WriteText(0, String(std::string(100, 'z').c_str()));
        CloseFile(0);
    });
    EXPECT_EQ(error, 3);
    EXPECT_EQ(Get("big.dat"), "old");
    EXPECT_EQ(Listing(), std::vector<std::string>{"big.dat"});
}

TEST_F(Channels, CloseAllFilesPutsEveryWrittenFileInPlace) {
    Printed([&] {
        OpenFile(0, String("zero.txt"), 0);
        OpenFile(6, String("six.txt"), 0);
    });
    WriteLine(0, String("0"));
    WriteLine(6, String("6"));
    // CloseAllFiles puts every written file in place, each with the CR LF from WriteLine, and
    // clears the file of every channel.
    CloseAllFiles();
    EXPECT_EQ(Get("zero.txt"), "0\r\n");
    EXPECT_EQ(Get("six.txt"), "6\r\n");
    for (const FileChannel& ch : FileChannels) EXPECT_EQ(ch.file, nullptr);
}

TEST_F(Channels, FlushAllFilesPublishesAndKeepsTheChannelsOpen) {
    Printed([&] { OpenFile(4, String("flushed.txt"), 0); });
    WriteText(4, String("before"));
    // FlushAllFiles makes the bytes written so far visible under the name while channel 4 stays
    // open, so the later write and the close give "before after".
    FlushAllFiles();
    EXPECT_EQ(Get("flushed.txt"), "before");
    WriteText(4, String(" after"));
    CloseFile(4);
    EXPECT_EQ(Get("flushed.txt"), "before after");
}

}  // namespace
