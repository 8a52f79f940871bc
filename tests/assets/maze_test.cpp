// The ten maze pictures against the wall flags of the game's DATA tables: every way an actor can
// leave a crossing is open floor in the picture, every way it cannot is closed by a wall, and the
// status numbers find room on the walls.
#include <gtest/gtest.h>

#include <map>

#include "assets/readers.h"
#include "game/program_data.h"

namespace {

enum Exit { Right, Left, Up, Down };

bool Blocked(int maze, int row, int col, Exit e) { return MazeData[maze][(row * 14 + col) * 4 + e] != 0; }

Picture Maze(int maze) { return ReadPng(GameDir() + "/graph/gobmun" + std::to_string(maze + 1) + ".png"); }

// The floor is the colour under the hero's start crossing, which every maze leaves open.
uint32_t Floor(const Picture& p) { return p.At(168, 168); }

class MazePicture : public ::testing::TestWithParam<int> {};

TEST_P(MazePicture, IsAnOpaqueScreenThatKeepsEveryPixel) {
    Picture p = Maze(GetParam());
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint32_t c = p.At(x, y);
            ASSERT_TRUE((c >> 19) != 0 && ((c >> 10) & 0x3F) != 0 && ((c >> 3) & 0x1F) != 0)
                << std::hex << c << " at " << std::dec << x << "," << y;
        }
}

// Every crossing and every stretch between two neighbouring crossings, and the edges.
TEST_P(MazePicture, AgreesWithItsWallTable) {
    const int m = GetParam();
    Picture p = Maze(m);
    ASSERT_EQ(p.error, "");
    const uint32_t floor = Floor(p);
    // A stretch from (x0, y0) to (x1, y1) along a grid line: open means floor three pixels to each
    // side of the line all along (room for a sprite's body); closed means a wall across the line.
    auto check = [&](int x0, int y0, int x1, int y1, bool there, bool back, const std::string& what) {
        int walls = 0;
        bool horizontal = y0 == y1;
        for (int t = horizontal ? x0 : y0; t <= (horizontal ? x1 : y1); ++t) {
            int x = horizontal ? t : x0, y = horizontal ? y0 : t;
            if (p.At(x, y) != floor) ++walls;
        }
        if (there && back) {
            for (int t = horizontal ? x0 : y0; t <= (horizontal ? x1 : y1); ++t)
                for (int side = -3; side <= 3; ++side) {
                    int x = horizontal ? t : x0 + side, y = horizontal ? y0 + side : t;
                    ASSERT_EQ(p.At(x, y), floor) << what << " should be open at " << x << "," << y;
                }
        } else if (there || back) {
            // Open one way only: a door across the floor, and nothing else in the way.
            EXPECT_GT(walls, 0) << what << " has no door";
            EXPECT_LE(walls, 2) << what << " is walled up";
        } else {
            EXPECT_GT(walls, 0) << what << " should be closed";
        }
    };
    for (int r = 0; r < MazeRowCount; ++r)
        for (int c = 0; c < MazeColumnCount; ++c) {
            const int x = MazeColumnX[c], y = MazeRowY[r];
            const std::string at = "maze " + std::to_string(m + 1) + " at " + std::to_string(x) + "," + std::to_string(y);
            bool reachable = !(Blocked(m, r, c, Right) && Blocked(m, r, c, Left) && Blocked(m, r, c, Up) && Blocked(m, r, c, Down));
            EXPECT_EQ(p.At(x, y) == floor, reachable) << at;
            if (c + 1 < MazeColumnCount)
                check(x, y, MazeColumnX[c + 1], y, !Blocked(m, r, c, Right), !Blocked(m, r, c + 1, Left), at + " going right");
            if (r + 1 < MazeRowCount)
                check(x, y, x, MazeRowY[r + 1], !Blocked(m, r, c, Down), !Blocked(m, r + 1, c, Up), at + " going down");
            if (c == 0) check(0, y, x, y, !Blocked(m, r, c, Left), !Blocked(m, r, c, Left), at + " to the left edge");
            if (c == MazeColumnCount - 1)
                check(x, y, 319, y, !Blocked(m, r, c, Right), !Blocked(m, r, c, Right), at + " to the right edge");
            if (r == 0) check(x, 0, x, y, !Blocked(m, r, c, Up), !Blocked(m, r, c, Up), at + " to the top edge");
            if (r == MazeRowCount - 1)
                check(x, y, x, 239, !Blocked(m, r, c, Down), !Blocked(m, r, c, Down), at + " to the bottom edge");
        }
}

TEST_P(MazePicture, LeavesRoomForTheStatusNumbers) {
    // Font cells of 8 x 8 at the places the game prints: power charges, score (six digits), lives
    // and level. In maze 6 a corridor runs down the left edge where the lives are printed.
    struct Place { int x, y, characters; bool overCorridorInMaze6; };
    const Place places[] = {{98, 72, 3, false}, {128, 35, 6, false}, {8, 146, 3, true}, {273, 130, 3, false}};
    const int m = GetParam();
    Picture p = Maze(m);
    ASSERT_EQ(p.error, "");
    const uint32_t floor = Floor(p);
    for (const Place& place : places) {
        int floorPixels = 0;
        for (int y = place.y; y < place.y + 8; ++y)
            for (int x = place.x; x < place.x + 8 * place.characters; ++x) floorPixels += p.At(x, y) == floor;
        EXPECT_EQ(floorPixels > 0, m == 5 && place.overCorridorInMaze6) << "maze " << m + 1 << " at " << place.x << "," << place.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Assets, MazePicture, ::testing::Range(0, MazeCount),
                         [](const auto& info) { return "Maze" + std::to_string(info.param + 1); });

TEST(Mazes, TunnelsGhostHouseAndDoorsWhereTheTablesHaveThem) {
    struct Spot { int maze, x, y; bool floor; const char* what; };
    const Spot spots[] = {
        {1, 0, 120, true, "maze 1 tunnel, left end"},    {1, 319, 120, true, "maze 1 tunnel, right end"},
        {3, 0, 120, false, "maze 3 has no tunnel"},      {8, 319, 120, false, "maze 8 has no tunnel"},
        {1, 150, 144, true, "ghost house, left"},        {1, 186, 144, true, "ghost house, right"},
        {1, 168, 156, false, "below the ghost house"},   {1, 168, 126, true, "above the house door"},
        {8, 228, 30, true, "maze 8, one-way stretch"},   {2, 228, 39, true, "maze 2, open stretch"},
    };
    for (const Spot& s : spots) {
        Picture p = Maze(s.maze - 1);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.At(s.x, s.y) == Floor(p), s.floor) << s.what;
    }
    // The doors: across the way out of the ghost house in every maze, and across the stretch of
    // maze 8 that can be walked up but not down.
    for (int m = 0; m < MazeCount; ++m) {
        Picture p = Maze(m);
        EXPECT_NE(p.At(168, 132), Floor(p)) << "maze " << m + 1 << " house door";
    }
    Picture eight = Maze(7);
    EXPECT_NE(eight.At(228, 39), Floor(eight));
}

TEST(Mazes, EachHasItsOwnColours) {
    // The floor and the commonest wall colour of each maze differ from those of every other maze.
    std::vector<uint32_t> floors, walls;
    for (int m = 0; m < MazeCount; ++m) {
        Picture p = Maze(m);
        ASSERT_EQ(p.error, "");
        std::map<uint32_t, int> count;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (p.At(x, y) != Floor(p)) ++count[p.At(x, y)];
        uint32_t wall = 0;
        int most = 0;
        for (const auto& [c, n] : count)
            if (n > most) wall = c, most = n;
        for (int other = 0; other < m; ++other) {
            EXPECT_NE(Floor(p), floors[other]) << "mazes " << other + 1 << " and " << m + 1;
            EXPECT_NE(wall, walls[other]) << "mazes " << other + 1 << " and " << m + 1;
        }
        floors.push_back(Floor(p));
        walls.push_back(wall);
    }
}

}  // namespace
