// The file-system commands.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "files/fs_commands.h"
#include "files_fixture.h"

namespace {

class FileSystem : public InTempDir {};

// The cases pin the rules: '*' takes any run of characters including none, '?' takes exactly one
// but not a leading '.', the letter case is ignored ("*.PNG" matches "title.png"), and the whole
// name must be used up, so "*.txt" misses "a.txt.bak" and "a?c" misses "abcd". An empty pattern
// matches only the empty name.
TEST(WildcardMatch, Patterns) {
    struct Case {
        const char* pattern;
        const char* name;
        int match;
    };
    const Case cases[] = {
        {"*.PNG", "title.png", 1}, {"?itle.png", ".itle.png", 0}, {"?itle.png", "title.png", 1},
        {"a*b*c", "axbyc", 1},     {"", "a", 0},                  {"*", "", 1},
        {"**.txt", "a.txt", 1},    {"a*", "a", 1},                {"*.txt", "a.txt.bak", 0},
        {"*a", "banana", 1},       {"a?c", "abcd", 0},            {"", "", 1},
        {"x*y", "xay", 1},         {"x*y", "xya", 0},             {"*?", "", 0},
    };
    // The pattern and name are streamed so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(FileSystem, ListDirectoryPutsDirectoriesFirstThenMatchingFiles) {
    std::filesystem::create_directory(dir_ / "data");
    Put("a.txt", "a");
    Put("b.png", "b");
    // The directories in the order the system lists them.
    std::vector<std::string> expected;
    // The directories' expected order is read back from readdir, because the test does not assume
    // one.
    DIR* d = opendir(".");
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n == "data") expected.push_back(n);
    }
    closedir(d);
    expected.push_back("a.txt");

    StringArray array;
    // The result packs both counts as directories times 65536 plus files: ".", ".." and "data" are
    // 3 directories and "a.txt" is the one match ("b.png" is not), so 3 * 65536 + 1 = 196609.
    EXPECT_EQ(ListDirectory(String("*.txt"), array), 3 * 65536 + 1);
    // The array holds the directories first, then the matching files.
    ASSERT_EQ(array.size0, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(StringCStr(*StringArrayAt(array, i)), expected[i]);

    // With no file matching "", the count is 3 * 65536 = 196608, and the array shrinks to the 3
    // directories.
    EXPECT_EQ(ListDirectory(String(""), array), 3 * 65536) << "an empty pattern lists only the directories";
    EXPECT_EQ(array.size0, 3);
}

TEST_F(FileSystem, CurrentDirectoryEndsInASlash) {
    // A trailing slash is added to the path, but at the root the result stays "/" rather than
    // "//".
    EXPECT_EQ(StringCStr(CurrentDirectory()), dir_.path() + "/");
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_STREQ(StringCStr(CurrentDirectory()), "/");
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);

    // The nested path grows past 300 characters, longer than CurrentDirectory reads, and the test
    // expects the "/" fallback there.
    std::string deep = ".";
    while (deep.size() < 300) deep += "/abcdefghijklmnopqrstuvwxyz";
    std::filesystem::create_directories(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    EXPECT_STREQ(StringCStr(CurrentDirectory()), "/") << "too long to be read";
}

TEST_F(FileSystem, ChangeDirectoryReportsItsResult) {
    std::filesystem::create_directory(dir_ / "sub");
    double result = -1;
    // ChangeDirectory prints the call with 0 or 1 and returns the same value as a double; a
    // failure leaves the working directory as it was.
    EXPECT_EQ(Printed([&] { result = ChangeDirectory(String("missing")); }), "chdir(\"missing\") = 0\n");
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(StringCStr(CurrentDirectory()), dir_.path() + "/");
    EXPECT_EQ(Printed([&] { result = ChangeDirectory(String("sub")); }), "chdir(\"sub\") = 1\n");
    EXPECT_EQ(result, 1.0);
    EXPECT_EQ(StringCStr(CurrentDirectory()), dir_.path() + "/sub/");
}

// "Level1.DAT" on disk is found under "level1.dat" too. A size of -1 in a case means the size is
// not checked (the directory).
TEST_F(FileSystem, ExistenceAndSizeIgnoreTheLetterCase) {
    Put("Level1.DAT", std::string(1234, 'x'));
    Put("empty.dat", "");
    std::filesystem::create_directory(dir_ / "graph");
    struct Case {
        const char* name;
        double exists, size;
    };
    const Case cases[] = {
        {"level1.dat", 1, 1234}, {"Level1.DAT", 1, 1234}, {"empty.dat", 1, 0}, {"missing.dat", 0, 0}, {"graph", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Printed swallows what the lookups print.
        Printed([&] {
            EXPECT_EQ(FileExists(String(c.name)), c.exists);
            if (c.size >= 0) {
                EXPECT_EQ(FileSize(String(c.name)), c.size);
            }
        });
    }
    EXPECT_EQ(IsDirectory("graph"), 1);
    EXPECT_EQ(IsDirectory("Level1.DAT"), 0);
    EXPECT_EQ(IsDirectory("GRAPH"), 0) << "no letter-case retry";
}

TEST_F(FileSystem, DeleteRemovesFilesAndEmptyDirectories) {
    Put("gone.txt", "x");
    std::filesystem::create_directory(dir_ / "emptydir");
    std::filesystem::create_directory(dir_ / "full");
    Put("full/keep.txt", "x");
    // "full" still holds a file and stays; the missing name is just passed over.
    for (const char* name : {"gone.txt", "emptydir", "full", "missing"}) DeleteFile(String(name));
    EXPECT_EQ(Listing(), std::vector<std::string>{"full"});
}

TEST_F(FileSystem, CopyFileCopiesInPieces) {
    std::string content;
    // i * 7 % 256 runs through every byte value, zero included, over 10000 bytes.
    for (int i = 0; i < 10000; ++i) content += static_cast<char>(i * 7 % 256);
    Put("Source.bin", content);
    Put("empty.bin", "");
    Printed([&] {
        // The lower-case source name finds "Source.bin"; the empty source still gives an empty
        // copy, and the missing one gives nothing.
        CopyFile(String("source.bin"), String("copy.bin"));
        CopyFile(String("empty.bin"), String("copy-empty.bin"));
        CopyFile(String("missing.bin"), String("never.bin"));
    });
    EXPECT_EQ(Get("copy.bin"), content);
    EXPECT_TRUE(Exists("copy-empty.bin"));
    EXPECT_EQ(Get("copy-empty.bin"), "");
    EXPECT_FALSE(Exists("never.bin"));
}

TEST_F(FileSystem, ACopyOntoTheSourceItselfIsRefused) {
    Put("Score.dat", "the only copy");
    // The two names differ only in letter case, so both reach the same file and the copy is
    // refused with a message.
    std::string printed = Printed([&] { CopyFile(String("Score.dat"), String("score.DAT")); });
    EXPECT_EQ(Get("Score.dat"), "the only copy");
    EXPECT_EQ(Listing(), std::vector<std::string>{"Score.dat"});
    EXPECT_NE(printed.find("CopyFile: score.DAT is the source itself\n"), std::string::npos) << printed;

    // A hard link is a second name for the same file; copying onto it must leave the content whole
    // too.
    ASSERT_EQ(link((dir_ / "Score.dat").c_str(), (dir_ / "hardlink.dat").c_str()), 0);
    Printed([&] { CopyFile(String("Score.dat"), String("hardlink.dat")); });
    EXPECT_EQ(Get("Score.dat"), "the only copy");
}

TEST_F(FileSystem, AFailedCopyKeepsTheOldDestination) {
    Put("dest.bin", "old destination");
    Put("source.bin", std::string(10000, 's'));
    // Files may not grow past 1024 bytes: the copy's writes fail part-way.
    ChildResult r = RunInChild([] {
        // The limit is set only in the child, so the test process keeps writing freely.
        LimitFileSize(1024);
        CopyFile(String("source.bin"), String("dest.bin"));
    });
    // SIGXFSZ is ignored, so the child ends normally and the write just fails.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(Get("dest.bin"), "old destination");
    // No temporary file is left beside the two originals.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"dest.bin", "source.bin"}));
}

}  // namespace
