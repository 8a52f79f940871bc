// Levels, bonus items and extra lives.
#include "game_fixture.h"

namespace {

class Levels : public GameTest {
protected:
    // The four exit flags of a crossing, given by row and column in CrossingTable.
    static std::vector<double> Exits(double row, double column) {
        return {Elem(CrossingTable, row, column, 1), Elem(CrossingTable, row, column, 2),
                Elem(CrossingTable, row, column, 3), Elem(CrossingTable, row, column, 4)};
    }
    // The speeds of ghosts 1 to 5, in that order.
    static std::vector<double> Speeds() {
        std::vector<double> s;
        for (int k = 1; k <= 5; ++k) s.push_back(Ghost(k).speed);
        return s;
    }
};

TEST_F(Levels, ABonusSpawnsEveryTenSecondsAsOneKind) {
    // Kinds 0 to 10: the life, the power charge, the speed bonus or the apple.
    const char* const kinds[11] = {"life", "power", "speed", "apple", "speed", "speed",
                                   "speed", "speed", "speed", "speed", "power"};
    // 9999.99 ms is just short of the 10000 ms interval, so the first call spawns nothing.
    BonusTimer = MillisecondsSinceStart() - 9999.99;
    test_tableau();
    EXPECT_EQ(LifeBonusActive + PowerBonusActive + SpeedBonusActive + AppleBonusActive, 0);
    // Sixty spawns give the random draws of kind and corner room to vary. Each spawn sets exactly
    // one of the four active flags and restarts BonusTimer at the current time.
    for (int spawn = 0; spawn < 60; ++spawn) {
        Pass(10001);
        test_tableau();
        EXPECT_NEAR(BonusTimer, MillisecondsSinceStart(), 0.005);
        const std::string kind = kinds[ToInt32(BonusKind)];
        EXPECT_EQ(LifeBonusActive, kind == "life" ? 1 : 0);
        EXPECT_EQ(PowerBonusActive, kind == "power" ? 1 : 0);
        EXPECT_EQ(SpeedBonusActive, kind == "speed" ? 1 : 0);
        EXPECT_EQ(AppleBonusActive, kind == "apple" ? 1 : 0);
        // A corner flag of 1 shifts the item by 180 across or 135 down, otherwise by 0.
        EXPECT_EQ(BonusOffsetX, BonusCornerX == 1 ? 180 : 0);
        EXPECT_EQ(BonusOffsetY, BonusCornerY == 1 ? 135 : 0);
    }
}

TEST_F(Levels, AnExtraLifePerTenThousandPoints) {
    const struct {
        double score, atLastLife, lives;
        double livesAfter, atLastLifeAfter;
    } cases[] = {
        {9999, 0, 3, 3, 0},         {10000, 0, 3, 4, 10000},    {10000, 0, 5, 5, 10000},
        {19999, 10000, 2, 2, 10000}, {25000, 10000, 2, 3, 25000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "score " << c.score);
        Score = c.score;
        ScoreAtLastLife = c.atLastLife;
        Lives = c.lives;
        test_tableau();
        EXPECT_EQ(Lives, c.livesAfter);
        EXPECT_EQ(ScoreAtLastLife, c.atLastLifeAfter);
    }
}

TEST_F(Levels, BonusItemsShowWhileTheirConditionHoldsAndAreTakenByTouch) {
    PlayerFrame = 1;
    Place(Player(), 168, 168);
    // Shown only while it can help.
    LifeBonusActive = 1;
    Lives = 5;
    bonus();
    EXPECT_EQ(LifeBonusY, -100);
    Lives = 4;
    bonus();
    EXPECT_EQ(LifeBonusY, 54);
    EXPECT_EQ(SpeedBonusY, -100);

    // Taken in the top-left corner: the item's picture lies at (72, 52).
    Player().x = 78;
    Player().y = 58;
    bonus();
    EXPECT_EQ(Lives, 5);
    EXPECT_EQ(LifeBonusActive, 0);
    EXPECT_EQ(LifeBonusY, -100);

    // Two speed bonuses in the bottom-right corner, (252, 187): speed 2, then 3, then none shown.
    BonusOffsetX = 180;
    BonusOffsetY = 135;
    Player().x = 258;
    Player().y = 192;
    // Each speed item taken raises the player's speed by one and sets SpeedBoost to speed - 1. At
    // speed 3 a further item is only hidden, not taken.
    for (double expected : {2.0, 3.0}) {
        SpeedBonusActive = 1;
        bonus();
        EXPECT_EQ(Player().speed, expected);
        EXPECT_EQ(SpeedBoost, expected - 1);
        EXPECT_EQ(SpeedBonusActive, 0);
    }
    SpeedBonusActive = 1;
    bonus();
    EXPECT_EQ(SpeedBonusY, -100);
    EXPECT_EQ(SpeedBonusActive, 1) << "hidden, still active";

    // The apple adds 1000 points and the power item adds one to PowerStock. Both are taken in the
    // same call at the same corner.
    AppleBonusActive = 1;
    PowerBonusActive = 1;
    SpeedBonusActive = 0;
    Score = 0;
    PowerStock = 1;
    bonus();
    EXPECT_EQ(Score, 1000);
    EXPECT_EQ(PowerStock, 2);
    EXPECT_EQ(AppleBonusActive + PowerBonusActive, 0);
}

TEST_F(Levels, AClearedLevelSetsUpTheNextOnItsMaze) {
    const struct {
        double cleared;
        std::vector<double> speeds;
        // Speeds are listed for ghosts 1 to 5. The exit flags tell which maze the next level uses,
        // as each case's comment names.
        std::vector<double> exitsAt54x24;  // row 1, column 2
        std::vector<double> exitsAt24x216;  // row 10, column 1
    } cases[] = {
        {1, {1, 1, 1, 1, 1}, {0, 0, 1, 0}, {0, 1, 0, 1}},   // level 2 on maze 2
        {10, {2, 2, 2, 1, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}},  // level 11 on maze 1, after the first chase
        {20, {3, 3, 2, 2, 2}, {0, 0, 1, 1}, {0, 1, 0, 1}},  // level 21 on maze 1, after the second chase
        {29, {3, 3, 3, 3, 3}, {0, 0, 1, 1}, {1, 1, 0, 1}},  // level 30 on maze 10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.cleared << " cleared");
        Level = c.cleared;
        // 110 dots eaten marks the level as cleared. The changed values set just below must all be
        // reset by the level change.
        DotsEaten = 110;
        Frightened = 1;
        SpeedBoost = 2;
        Elem(DotX, 7) = -1050;
        Elem(PelletX, 2) = -100;
        Player().x = 30;
        PlayerMovingUp = 1;
        Ghost(4).x = 24;
        // Keeps what the level change prints out of the test log.
        testing::internal::CaptureStdout();
        test_tableau();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Level, c.cleared + 1);
        EXPECT_EQ(DotsEaten, 0);
        EXPECT_EQ(Speeds(), c.speeds);
        EXPECT_EQ(Exits(1, 2), c.exitsAt54x24);
        EXPECT_EQ(Exits(10, 1), c.exitsAt24x216);
        // Eaten dots and pellets come back at their positions: dot 7 at x 54 and pellet 2 at x
        // 294.
        EXPECT_EQ(Elem(DotX, 7), 54);
        EXPECT_EQ(Elem(PelletX, 2), 294);
        EXPECT_EQ(Player().x, 168);
        EXPECT_EQ(Player().y, 168);
        EXPECT_EQ(Player().speed, 1);
        EXPECT_EQ(PlayerMovingUp, 0);
        EXPECT_EQ(Ghost(4).x, 168);
        EXPECT_EQ(Ghost(4).y, 144);
        EXPECT_EQ(Frightened, 0);
        EXPECT_EQ(SpeedBoost, 0);
        EXPECT_EQ(PlayerDirection, 0);
    }
}

}  // namespace
