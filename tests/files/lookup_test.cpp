// Finding input files without regard to letter case, and opening output files.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "files/archive.h"
#include "files/archive_writer.h"
#include "files/lookup.h"
#include "files_fixture.h"

namespace {

class Lookup : public InTempDir {};

struct LookupCase {
    const char* request;
    int result;
    const char* out;  // what out holds afterwards ("untouched" when result is 0)
    const char* printed;
};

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
        char out[kLookupBufferSize] = "untouched";
        int result = -1;
        EXPECT_EQ(Printed([&] { result = GetNoCaseName4Input(c.request, out); }), c.printed);
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(out, c.out);
    }
}

TEST_F(Lookup, ANameUnderTheRootIsSearchedInTheRoot) {
    char out[kLookupBufferSize] = "";
    std::string printed = Printed([&] { EXPECT_EQ(GetNoCaseName4Input("/TMP", out), 1); });
    EXPECT_STREQ(out, "/tmp");
    EXPECT_NE(printed.find("can open(\"/tmp\") luckily"), std::string::npos);
}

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

TEST_F(Lookup, ResolveHandsBackTheNameAsPassed) {
    Put("Sound/hit.wav", "wav");
    char buffer[kLookupBufferSize] = "Sound/Hit.WAV";
    HamperArchive archive;
    Printed([&] { EXPECT_EQ(ResolveInputFile(&archive, buffer, buffer), 1); });
    EXPECT_STREQ(buffer, "Sound/Hit.WAV");
}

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

TEST_F(Lookup, PathToSlashesTurnsEveryBackslash) {
    String path("a\\b\\c.png");
    PathToSlashes(path);
    EXPECT_STREQ(StringCStr(path), "a/b/c.png");
    EXPECT_EQ(path.length, 9u);
}

}  // namespace
