// The file layer's place in the end of the program: the exit-time clean-ups and the flush before
// the process is replaced.
#include "files/channels.h"
#include "files/ini.h"
#include "files/line_cache.h"
#include "files_fixture.h"
#include "engine/engine.h"

namespace {

class ProgramEnd : public InTempDir {};

TEST_F(ProgramEnd, ANormalExitSavesTheIniClosesTheChannelsAndWritesTheLineFileBack) {
    RunInChild([] {
        OpenIniFile(String("exit.ini"));
        PutIniValue(String("hitscore"), String("0"), String("900"));
        OpenFile(0, String("channel.txt"), 0);
        WriteLine(0, String("from the channel"));
        WriteFileLine(String("lines.txt"), 1, String("from the cache"));
    });
    EXPECT_EQ(Get("exit.ini"), "[hitscore]\r\n0=900\r\n");
    EXPECT_EQ(Get("channel.txt"), "from the channel\r\n");
    EXPECT_EQ(Get("lines.txt"), "\r\nfrom the cache\r\n");
}

TEST_F(ProgramEnd, TheCleanUpsRunInTheirOrder) {
    // The ini file's end first, then the channels, then the line-file cache: on a shared file
    // the later one's bytes stay.
    RunInChild([] {
        OpenIniFile(String("first.txt"));
        PutIniValue(String("s"), String("k"), String("ini"));
        OpenFile(3, String("first.txt"), 0);
        WriteText(3, String("channel"));
        OpenFile(4, String("second.txt"), 0);
        WriteText(4, String("channel"));
        WriteFileLine(String("second.txt"), 0, String("cache"));
    });
    EXPECT_EQ(Get("first.txt"), "channel");
    EXPECT_EQ(Get("second.txt"), "cache\r\n");
}

TEST_F(ProgramEnd, ReplacingTheProcessPutsTheChannelFilesInPlace) {
    Put("progress.dat", "old");
    RunInChild([] {
        OpenFile(2, String("progress.dat"), 0);
        WriteText(2, String("written before the next program"));
        RunProgramAndQuit(String("/bin/true"));
    });
    EXPECT_EQ(Get("progress.dat"), "written before the next program");
    EXPECT_EQ(Listing(), std::vector<std::string>{"progress.dat"});
}

}  // namespace
