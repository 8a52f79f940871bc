// The whole game in one run: the title left with B, each of the 30 levels cleared by the test hook
// after a few frames of play, both chase scenes, the game-won sequence and the end screen, left
// with both volume buttons. The run's frames and state are summed up on standard output at its
// end and checked here.
#include <cstdio>
#include <map>
#include <sstream>

#include "game_fixture.h"

namespace tables {
#include "game/program_data.h"
}

namespace {

struct RunRecord {
    int passesInLevel = 0;
    double level = 0;
    int chase1Frames = 0;  // frames of the first chase with both actors on a black screen
    int chase2Frames = 0;
    int wonFrames = 0;     // frames of the game-won sequence showing its texts
    int endFrames = 0;     // frames of the end screen
    std::string levels;    // one line per level: number, wall-flag sum, ghost speeds
};
RunRecord run;

bool BlackOutsideRows(const uint16_t* pixels, int top, int bottom, bool& somethingInside) {
    somethingInside = false;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (pixels[y * 320 + x] == 0) continue;
            if (y < top || y > bottom) return false;
            somethingInside = true;
        }
    }
    return true;
}

bool AnythingInRows(const uint16_t* pixels, int top, int bottom) {
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (pixels[y * 320 + x] != 0) return true;
        }
    }
    return false;
}

void WatchFrame(uint64_t, const uint16_t* pixels) {
    bool inside = false;
    if (Level == 1 && TitleCounter > 580 && run.level == 0) Hold(gp2x::kGpioB);  // leave the title
    if (Level == 11 && run.level == 10 && ChaseX >= 0 && ChaseX <= 300) {
        if (BlackOutsideRows(pixels, 120, 131, inside) && inside) ++run.chase1Frames;
    }
    if (Level == 21 && run.level == 20 && ChaseBackX >= 0 && ChaseBackX <= 250) {
        if (BlackOutsideRows(pixels, 120, 131, inside) && inside) ++run.chase2Frames;
    }
    // The game-won frames: the logo from row 20 down, the texts in rows 150 to 180.
    if (Level == 31 && WinFrameCounter <= 1000 && !AnythingInRows(pixels, 0, 15) && AnythingInRows(pixels, 150, 180)) {
        ++run.wonFrames;
    }
    if (Level == 31 && WinFrameCounter > 1000) {
        if (++run.endFrames == 30) Hold(gp2x::kGpioVolUp | gp2x::kGpioVolDown);
    }
}

// At the start of every pass of play: the third pass of each level eats every dot and pellet.
void ClearLevelSoon() {
    if (Level != run.level) {
        run.level = Level;
        run.passesInLevel = 0;
        Hold(0);
    }
    if (++run.passesInLevel != 3) return;
    double walls = 0;
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 14; ++c)
            for (int e = 1; e <= 4; ++e) walls += Elem(CrossingTable, r, c, e);
    std::ostringstream line;
    line << "level " << Level << " walls " << walls << " speeds";
    for (int k = 1; k <= 5; ++k) line << ' ' << Actor(k + 4).speed;
    run.levels += line.str() + "\n";
    for (int i = 1; i <= 106; ++i) Elem(DotX, i) = -1050;
    for (int p = 1; p <= 4; ++p) Elem(PelletX, p) = -100;
    DotsEaten = 110;
}

void Summary() {
    std::printf("%s", run.levels.c_str());
    std::printf("chase1 %d\nchase2 %d\nwon %d\nend %d\nfinal level %g\n", run.chase1Frames,
                run.chase2Frames, run.wonFrames, run.endFrames, Level);
    std::fflush(stdout);
}

class WholeGame : public GameEndTest {};

TEST_F(WholeGame, ThirtyLevelsBothChaseScenesTheGameWonAndTheEndScreen) {
    ChildResult result = RunInChild([] {
        StartGameEngine();
        platform::SetFrameObserver(WatchFrame);
        GameFrameHook = ClearLevelSoon;
        std::atexit(Summary);
        MainProgram();
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);

    // The ghosts' speeds by level, as the level table gives them.
    const std::map<int, std::string> speeds = {
        {1, "1 1 1 1 1"},  {6, "2 1 1 1 1"},  {8, "2 2 1 1 1"},  {10, "2 2 2 1 1"}, {12, "2 2 2 2 1"},
        {14, "2 2 2 2 2"}, {17, "3 2 2 2 2"}, {20, "3 3 2 2 2"}, {23, "3 3 3 2 2"}, {26, "3 3 3 3 2"},
        {29, "3 3 3 3 3"},
    };
    std::string expected;
    for (int level = 1; level <= 30; ++level) {
        int walls = 0;
        for (int v : tables::MazeData[(level - 1) % 10]) walls += v;
        expected += "level " + std::to_string(level) + " walls " + std::to_string(walls) + " speeds " +
                    std::prev(speeds.upper_bound(level))->second + "\n";
    }
    expected += "chase1 301\nchase2 251\nwon 1001\nend 30\nfinal level 31\n";
    std::string tail = result.out.substr(result.out.find("level 1 walls"));
    tail = tail.substr(0, tail.find("final level 31\n") + 15);
    EXPECT_EQ(tail, expected);
    EXPECT_NE(result.out.find("shutdown"), std::string::npos);
}

}  // namespace
