// The generator itself: a second run writes exactly the files of the build, and a run that cannot
// write says so and fails.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>

#include "assets/readers.h"
#include "support/child.h"

namespace {

// Collects the entry names in dir, leaving out those that begin with a dot, which also drops . and
// ..; a folder that cannot be opened gives an empty set.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(Generator, WritesTheSameBytesOnEveryRun) {
    TempDir dir;
    // The generator writes into dir, and each output is then compared byte for byte with the
    // folder that GameDir names.
    ChildResult r = RunProgram(ASSETGEN_EXE, {dir / "game", dir / "sheet.png"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "game/smalfont.bmp"), ReadFile(GameDir() + "/smalfont.bmp"));
    // The fixed file counts per folder catch the case where both sides lack the same files.
    const std::pair<const char*, size_t> folders[] = {{"graph", 43}, {"wav", 10}, {"music", 3}};
    for (const auto& [folder, count] : folders) {
        std::set<std::string> names = Names(dir / "game/" + folder);
        EXPECT_EQ(names.size(), count) << folder;
        EXPECT_EQ(names, Names(GameDir() + "/" + folder)) << folder;
        for (const std::string& n : names) {
            std::string mine = ReadFile(dir / "game/" + folder + "/" + n);
            EXPECT_FALSE(mine.empty()) << n;
            EXPECT_TRUE(mine == ReadFile(GameDir() + "/" + folder + "/" + n)) << n << " differs";
        }
    }
    // The contact sheet is a picture of the whole set.
    Picture sheet = ReadPng(dir / "sheet.png");
    ASSERT_EQ(sheet.error, "");
    EXPECT_GE(sheet.width, 640);
    EXPECT_GE(sheet.height, 480);
}

TEST(Generator, FailsWhenItCannotWrite) {
    TempDir dir;
    dir.Write("file", "x");
    // A path below an ordinary file cannot be made into a folder, so this run must fail, and a run
    // with no arguments must exit with status 2.
    ChildResult r = RunProgram(ASSETGEN_EXE, {dir / "file/game", dir / "sheet.png"});
    EXPECT_TRUE(r.exited);
    EXPECT_NE(r.status, 0);
    ChildResult usage = RunProgram(ASSETGEN_EXE, {});
    EXPECT_TRUE(usage.exited);
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
