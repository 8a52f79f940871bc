// Finding input files without regard to letter case, and opening output files.
#include <dirent.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>

#include "files/archive.h"
#include "files/archive_writer.h"
#include "files/lookup.h"
#include "files_fixture.h"

namespace {

class Lookup : public InTempDir {};

// One lookup request, the return value it expects, and the exact text it prints.
struct LookupCase {
    const char* request;
    int result;
    const char* out;  // what out holds afterwards ("untouched" when result is 0)
    const char* printed;
};

// Only the last path component is matched without regard to case, because a directory in a
// different case fails. A name with no directory part prints no "internal error" line, and a "./"
// prefix is kept in the result.
TEST_F(Lookup, EachEdgeCasePrintsItsLines) {
    Put("graph/title.png", "png");
    Put("title.png", "png");
    const LookupCase cases[] = {
        {"graph/title.png", 1, "graph/title.png", ""},
        {"graph/Title.PNG", 1, "graph/title.png",
         "fopen(\"graph/Title.PNG\", \"rb\") failed.\n"
         "internal error: relative pathname and non-matching case sensitivity\n"
         "can open(\"graph/title.png\") luckily\n"},
        {"GRAPH/title.png", 0, "untouched",
         "fopen(\"GRAPH/title.png\", \"rb\") failed.\n"
         "internal error: relative pathname and non-matching case sensitivity\n"
         "cannot read directory GRAPH - watch case sensitivity for directory names!\n"
         "GetNoCaseName4Input - bailing out\n"},
        {"Title.PNG", 1, "title.png",
         "fopen(\"Title.PNG\", \"rb\") failed.\n"
         "can open(\"title.png\") luckily\n"},
        {"./graph/Title.PNG", 1, "./graph/title.png",
         "fopen(\"./graph/Title.PNG\", \"rb\") failed.\n"
         "internal error: relative pathname and non-matching case sensitivity\n"
         "can open(\"./graph/title.png\") luckily\n"},
        {"graph/missing.png", 0, "untouched",
         "fopen(\"graph/missing.png\", \"rb\") failed.\n"
         "internal error: relative pathname and non-matching case sensitivity\n"
         "GetNoCaseName4Input - bailing out\n"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.request);
        // out starts as "untouched" so a result of 0 can be checked to leave it unchanged. result
        // starts at -1 so a call that never assigns it is caught.
        char out[kLookupBufferSize] = "untouched";
        int result = -1;
        EXPECT_EQ(Printed([&] { result = GetNoCaseName4Input(c.request, out); }), c.printed);
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(out, c.out);
    }
}

// For an absolute name the last component is searched in "/", so "/TMP" resolves to "/tmp".
TEST_F(Lookup, ANameUnderTheRootIsSearchedInTheRoot) {
    char out[kLookupBufferSize] = "";
    std::string printed = Printed([&] { EXPECT_EQ(GetNoCaseName4Input("/TMP", out), 1); });
    EXPECT_STREQ(out, "/tmp");
    EXPECT_NE(printed.find("can open(\"/tmp\") luckily"), std::string::npos);
}

// When two entries differ only in case, the lookup takes the first that readdir lists. The loop
// reads the same order to learn which one that is.
TEST_F(Lookup, TheEntryListedFirstWinsAmongSeveralCases) {
    Put("a.png", "lower");
    Put("A.PNG", "upper");
    std::string first;
    DIR* d = opendir(".");
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, "a.png") == 0) {
            first = e->d_name;
            break;
        }
    }
    closedir(d);
    char out[kLookupBufferSize] = "";
    Printed([&] { EXPECT_EQ(GetNoCaseName4Input("a.Png", out), 1); });
    EXPECT_EQ(out, first);
}

// Input and output share one buffer. A disk file found in another case returns 1, yet the buffer
// keeps the name as passed.
TEST_F(Lookup, ResolveHandsBackTheNameAsPassed) {
    Put("Sound/hit.wav", "wav");
    char buffer[kLookupBufferSize] = "Sound/Hit.WAV";
    HamperArchive archive;
    Printed([&] { EXPECT_EQ(ResolveInputFile(&archive, buffer, buffer), 1); });
    EXPECT_STREQ(buffer, "Sound/Hit.WAV");
}

// VANTOR_TEMP_DIR points member extraction into the test directory. Resolving "old-member"
// extracts it to a temporary file whose path lands in out, so that the empty-name call can be
// checked to remove it.
TEST_F(Lookup, ResolveOfAnEmptyNameEmptiesOutSilently) {
    setenv("VANTOR_TEMP_DIR", (dir_ / "members").c_str(), 1);
    ASSERT_EQ(WriteArchiveFile("pack.hmp", {{"old-member", {'x'}}}, DirectoryOffsetForm::FromEnd), 1);
    HamperArchive archive;
    archive.SetPath("pack.hmp");
    char out[kLookupBufferSize] = "something";
    Printed([&] { ASSERT_EQ(ResolveInputFile(&archive, "old-member", out), 1); });
    const std::string previous = out;
    EXPECT_EQ(Printed([&] { EXPECT_EQ(ResolveInputFile(&archive, "", out), 0); }), "");
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(previous)) << "the previous temporary file goes at every call";
    EXPECT_STREQ(archive.temp, "");
    unsetenv("VANTOR_TEMP_DIR");
}

// A 1030-byte name that no file or archive member matches returns 0 and leaves out's first byte as
// it was.
TEST_F(Lookup, ResolveNeverWritesMoreThan1024Bytes) {
    const std::string longName(1030, 'n');
    HamperArchive archive;
    archive.SetPath("no-such-archive.hmp");
    char out[kLookupMaxPath];
    std::memset(out, 'u', sizeof out);
    Printed([&] { EXPECT_EQ(ResolveInputFile(&archive, longName.c_str(), out), 0); });
    EXPECT_EQ(out[0], 'u') << "untouched";
}

// ---- Output files ----------------------------------------------------------------------------

TEST_F(Lookup, OutputIntoAMissingDirectoryFailsWithItsLines) {
    // OpenOutputFile first looks the name up for reading and prints those lookup lines. It then
    // tries a plain write open, which fails here because nodir does not exist.
    FILE* f = nullptr;
    std::string printed = Printed([&] { f = OpenOutputFile("nodir/x.txt"); });
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(printed,
              "fopen(\"nodir/x.txt\", \"rb\") failed.\n"
              "internal error: relative pathname and non-matching case sensitivity\n"
              "cannot read directory nodir - watch case sensitivity for directory names!\n"
              "GetNoCaseName4Input - bailing out\n"
              "ok, write mode - simply fopen now (0)\n"
              "can't write to file: nodir/x.txt\n");
}

// With no directory part the failed lookup has no "internal error" line, and the write open that
// follows creates the file.
TEST_F(Lookup, ANewFileIsAnnouncedAndWritten) {
    FILE* f = nullptr;
    std::string printed = Printed([&] { f = OpenOutputFile("new.txt"); });
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(printed,
              "fopen(\"new.txt\", \"rb\") failed.\n"
              "GetNoCaseName4Input - bailing out\n"
              "ok, write mode - simply fopen now (1)\n");
    std::fputs("hello", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(Get("new.txt"), "hello");
}

// The lookup finds Scores.INI for "scores.ini", so the new content replaces that file instead of
// creating a second name.
TEST_F(Lookup, WritersReuseTheLetterCaseOfAnExistingFile) {
    Put("Scores.INI", "old");
    FILE* f = nullptr;
    Printed([&] { f = OpenOutputFile("scores.ini"); });
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(Listing(), std::vector<std::string>{"Scores.INI"});
    EXPECT_EQ(Get("Scores.INI"), "new");
}

// A name that is a pipe, a device or a socket, also through a link, is refused in one line and is
// not opened on the way, not even for reading by the lookup: a pipe without a reader would hold the
// writer for ever.
TEST_F(Lookup, OutputToWhatIsNotARegularFileIsRefusedInOneLine) {
    ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kPipe, "pipe.ini"));
    ASSERT_EQ(symlink("pipe.ini", "to-pipe.ini"), 0);
    ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kLinkToDevNull, "to-null.ini"));
    ASSERT_TRUE(MakeSocket(dir_ / "socket.ini"));
    const struct {
        const char* name;
        bool watched;  // whether an open of it is looked for (not of /dev/null, which anyone may open)
    } cases[] = {{"pipe.ini", true}, {"to-pipe.ini", true}, {"to-null.ini", false}, {"socket.ini", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = RunWithDeadline([&] {
            // The inotify descriptor is non-blocking, so the read returns at once. It yields bytes
            // only if an IN_OPEN event was seen on the watched name.
            const int opens = inotify_init1(IN_NONBLOCK);
            if (c.watched && inotify_add_watch(opens, c.name, IN_OPEN) < 0) std::printf("no watch\n");
            FILE* f = OpenOutputFile(c.name);
            char event[4096];
            const bool opened = read(opens, event, sizeof event) > 0;
            std::printf("%s, %s\n", f == nullptr ? "null" : "a file", opened ? "opened" : "not opened");
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        // Every kind is refused with one message and a null stream, and no open of the watched
        // name happens.
        EXPECT_EQ(r.out, std::string("can't write to file: ") + c.name + "\nnull, not opened\n");
    }
    // The listing and the FIFO behind to-pipe show that nothing was created or replaced.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"pipe.ini", "socket.ini", "to-null.ini", "to-pipe.ini"}));
    EXPECT_EQ(std::filesystem::status("to-pipe.ini").type(), std::filesystem::file_type::fifo);
}

// A link to a regular file: the new file takes the link's place, and the file it pointed to stays.
TEST_F(Lookup, OutputThroughALinkToARegularFileReplacesTheLink) {
    Put("real.ini", "old");
    ASSERT_EQ(symlink("real.ini", "link.ini"), 0);
    FILE* f = nullptr;
    // The existing name is found exactly, so no lookup lines are printed. symlink_status then
    // shows that the link itself became a regular file.
    EXPECT_EQ(Printed([&] { f = OpenOutputFile("link.ini"); }), "");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(std::filesystem::symlink_status("link.ini").type(), std::filesystem::file_type::regular);
    EXPECT_EQ(Get("link.ini"), "new");
    EXPECT_EQ(Get("real.ini"), "old");
}

// The conversion is in place and keeps the length, because each backslash becomes a single slash.
TEST_F(Lookup, PathToSlashesTurnsEveryBackslash) {
    String path("a\\b\\c.png");
    PathToSlashes(path);
    EXPECT_STREQ(StringCStr(path), "a/b/c.png");
    EXPECT_EQ(path.length, 9u);
}

}  // namespace
