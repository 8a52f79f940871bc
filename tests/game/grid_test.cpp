// The maze grid: the tunnel, the column and row flags, the wall flags of crossings and the
// player's speed lattice.
#include "game_fixture.h"

namespace {

struct GridCase {
    double x, y;
    double wrappedX;
    int column;  // the one column flag set, 0 for none
    int row;     // the one row flag set, 0 for none
};

class Grid : public GameTest {};

TEST_F(Grid, TunnelAndFlagsOfThePlayerAndOfAGhost) {
    const GridCase cases[] = {
        {-1, 24, 320, 0, 1},     {321, 24, 0, 0, 1},     {320, 24, 320, 0, 1},  {0, 24, 0, 0, 1},
        {25, 24, 25, 0, 1},      {24.5, 24, 24.5, 0, 1}, {168, 168, 168, 6, 8}, {170, 168, 170, 0, 8},
        {24, 216, 24, 1, 10},    {294, 100, 294, 14, 0}, {186, 84, 186, 7, 3},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
        for (int object : {1, 4}) {
            Place(Player(), 100, 100);  // no crossing
            MovingObject& actor = Actor(object + 3);
            Place(actor, c.x, c.y);
            EXPECT_EQ(actor.x, c.wrappedX);
            EXPECT_EQ(actor.y, c.y);
            for (int col = 1; col <= 14; ++col) EXPECT_EQ(Elem(ColumnFlags, object, col), col == c.column ? 1 : 0);
            for (int row = 1; row <= 10; ++row) EXPECT_EQ(Elem(RowFlags, object, row), row == c.row ? 1 : 0);
            // Only the player's own flags tell whether the player stands on a crossing.
            double expected = object == 1 && c.column != 0 && c.row != 0 ? 1 : 0;
            EXPECT_EQ(PlayerOnCrossing, expected);
        }
    }
}

struct WallCase {
    double x, y;
    double right, left, up, down;
};

TEST_F(Grid, ActorsOnACrossingTakeItsWallFlagsAndKeepThemBetweenCrossings) {
    // Maze 1: (24, 24) code 6, (24, 120) code 1, (168, 168) code 3, (294, 216) code 9, (120, 120) code 0.
    const WallCase cases[] = {
        {24, 24, 0, 1, 1, 0},  {24, 120, 0, 0, 0, 1},   {168, 168, 0, 0, 1, 1},
        {294, 216, 1, 0, 0, 1}, {120, 120, 0, 0, 0, 0},
    };
    for (const WallCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
        for (int object : {1, 6}) {
            MovingObject& actor = Actor(object + 3);
            Place(actor, c.x, c.y);
            EXPECT_EQ(Elem(BlockedRight, object), c.right);
            EXPECT_EQ(Elem(BlockedLeft, object), c.left);
            EXPECT_EQ(Elem(BlockedUp, object), c.up);
            EXPECT_EQ(Elem(BlockedDown, object), c.down);
            // One pixel off the crossing: the flags stay.
            Place(actor, c.x, c.y + 1);
            EXPECT_EQ(Elem(BlockedUp, object), c.up);
            EXPECT_EQ(Elem(BlockedDown, object), c.down);
        }
    }
}

TEST_F(Grid, EachMazeIsReadInRowColumnExitOrder) {
    auto exits = [](double row, double column) {
        return std::vector<double>{Elem(CrossingTable, row, column, 1), Elem(CrossingTable, row, column, 2),
                                   Elem(CrossingTable, row, column, 3), Elem(CrossingTable, row, column, 4)};
    };
    // The crossing at (24, 120), row 5, column 1: code 1 in maze 1, code 5 in maze 3.
    EXPECT_EQ(exits(5, 1), (std::vector<double>{0, 0, 0, 1}));
    ReadMaze(MazeData[2]);
    EXPECT_EQ(exits(5, 1), (std::vector<double>{0, 1, 0, 1}));
    // Maze 10 at (24, 216): code D, everything but up blocked; (294, 216): code B.
    ReadMaze(MazeData[9]);
    EXPECT_EQ(exits(10, 1), (std::vector<double>{1, 1, 0, 1}));
    EXPECT_EQ(exits(10, 14), (std::vector<double>{1, 0, 1, 1}));
    // Only dots 1 to 106 are filled.
    EXPECT_EQ(Elem(DotX, 106), 294);
    EXPECT_EQ(Elem(DotY, 106), 192);
    EXPECT_EQ(Elem(DotX, 107), 0);
    EXPECT_EQ(Elem(DotX, 111), 0);
}

struct SpeedCase {
    double boost, x, y;
    double snappedX, snappedY, speed;
};

TEST_F(Grid, SpeedSnapsThePlayerOntoItsLattice) {
    const SpeedCase cases[] = {
        {2, 170, 168, 168, 168, 3}, {2, 171, 171, 171, 171, 3}, {1, 169, 169, 168, 168, 2},
        {0, 169, 169, 169, 169, 1}, {1, -1, 168, 0, 168, 2},   {7, 169, 171, 169, 171, 1},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "boost " << c.boost << " at " << c.x << ", " << c.y);
        SpeedBoost = c.boost;
        Player().x = c.x;
        Player().y = c.y;
        vitesse();
        EXPECT_EQ(Player().x, c.snappedX);
        EXPECT_EQ(Player().y, c.snappedY);
        EXPECT_EQ(Player().speed, c.speed);
    }
}

}  // namespace
