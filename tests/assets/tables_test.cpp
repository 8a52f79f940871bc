// The program's DATA tables as the game and the maze pictures share them: spot values written out
// from the maze, speed and dot tables of the game.
#include <gtest/gtest.h>

#include "game/program_data.h"

namespace {

// The four wall flags of a crossing as one code: 8 right + 4 left + 2 up + 1 down.
int Code(int maze, int row, int col) {
    // Each maze holds 14 crossings per row with 4 flags each, and maze, row and column count from
    // 1: maze 1, row 5, column 1 starts at index (4 * 14 + 0) * 4 = 224.
    const int* f = &MazeData[maze - 1][((row - 1) * 14 + (col - 1)) * 4];
    return f[0] * 8 + f[1] * 4 + f[2] * 2 + f[3];
}

TEST(Tables, MazeCrossingsHoldTheirCodes) {
    struct Case { int maze, row, col, code; };
    const Case cases[] = {
        {1, 5, 1, 0x1},  {3, 5, 1, 0x5},  {1, 8, 6, 0x3},  {1, 1, 1, 0x6},  {1, 1, 9, 0xF},
        {1, 6, 5, 0x7},  {1, 6, 6, 0x1},  {1, 6, 7, 0xB},  {2, 9, 7, 0x0},  {4, 10, 1, 0xD},
        {6, 1, 10, 0xE}, {6, 8, 14, 0xD}, {7, 10, 6, 0x9}, {8, 1, 10, 0x3}, {8, 2, 10, 0x0},
        {10, 10, 14, 0xB}, {10, 3, 13, 0x7}, {5, 6, 9, 0x6}, {9, 4, 14, 0xC}, {10, 1, 14, 0xA},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code(c.maze, c.row, c.col), c.code) << "maze " << c.maze << " row " << c.row << " column " << c.col;
    // Every flag must be 0 or 1, so that Code always lies in 0 to 15.
    for (int m = 0; m < MazeCount; ++m)
        for (int i = 0; i < MazeItemCount; ++i) ASSERT_TRUE(MazeData[m][i] == 0 || MazeData[m][i] == 1);
}

TEST(Tables, LevelSpeeds) {
    // Five records per level, numbered 5 to 9: level 6, record 5 reads index 25.
    auto speed = [](int level, int record) { return LevelSpeedData[(level - 1) * 5 + (record - 5)]; };
    struct Case { int level, speeds[5]; };
    const Case cases[] = {{1, {1, 1, 1, 1, 1}},  {5, {1, 1, 1, 1, 1}},  {6, {2, 1, 1, 1, 1}},
                          {9, {2, 2, 1, 1, 1}},  {11, {2, 2, 2, 1, 1}}, {13, {2, 2, 2, 2, 1}},
                          {16, {2, 2, 2, 2, 2}}, {17, {3, 2, 2, 2, 2}}, {22, {3, 3, 2, 2, 2}},
                          {25, {3, 3, 3, 2, 2}}, {28, {3, 3, 3, 3, 2}}, {32, {3, 3, 3, 3, 3}}};
    for (const Case& c : cases)
        for (int r = 5; r <= 9; ++r) EXPECT_EQ(speed(c.level, r), c.speeds[r - 5]) << "level " << c.level << " record " << r;
}

TEST(Tables, DotsLieOnOpenCrossingsAndOffThePelletCorners) {
    // Index i holds dot i + 1.
    EXPECT_EQ(DotXData[0], 24);
    EXPECT_EQ(DotYData[0], 54);
    EXPECT_EQ(DotXData[43], 168);  // dot 44
    EXPECT_EQ(DotYData[43], 24);
    EXPECT_EQ(DotXData[105], 294);
    EXPECT_EQ(DotYData[105], 192);
    for (int i = 0; i < DotCount; ++i) {
        int col = 0, row = 0;
        while (col < MazeColumnCount && MazeColumnX[col] != DotXData[i]) ++col;
        while (row < MazeRowCount && MazeRowY[row] != DotYData[i]) ++row;
        ASSERT_LT(col, MazeColumnCount) << "dot " << i + 1;
        ASSERT_LT(row, MazeRowCount) << "dot " << i + 1;
        // Indices here count from 0, so these are the four corner crossings.
        EXPECT_FALSE((col == 0 || col == 13) && (row == 0 || row == 9)) << "dot " << i + 1;
        // Code counts from 1, hence the + 1; 0xF, all four flags set, must not hold at a dot's
        // crossing in any maze.
        for (int m = 1; m <= MazeCount; ++m) EXPECT_NE(Code(m, row + 1, col + 1), 0xF) << "dot " << i + 1 << " maze " << m;
    }
}

}  // namespace
