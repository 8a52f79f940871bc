// The ghosts: chase ranges, random wishes, frightened wishes, corners, directions, steps and the
// speeds of frightened mode.
#include "game_fixture.h"

namespace {

class Ghosts : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // No random draw during a test unless it asks for one.
        for (int k = 1; k <= 5; ++k) Elem(GhostTimerStart, k) = MillisecondsSinceStart() + 100000;
        // The ghosts out of the player's rows and columns.
        for (int k = 1; k <= 5; ++k) {
            Ghost(k).x = 101 + k;
            Ghost(k).y = 111 + k;
        }
    }
    static void Wishes(int k, double across, double along) {
        Elem(GhostWish, k, 1) = across;
        Elem(GhostWish, k, 2) = along;
    }
    static std::vector<double> Wishes(int k) { return {Elem(GhostWish, k, 1), Elem(GhostWish, k, 2)}; }
};

struct ChaseCase {
    int ghost;
    double dx, dy;  // ghost position minus player position
    int rule;       // the rule that fires, 0 none
};

TEST_F(Ghosts, ChaseRulesFireWithinEachGhostsRange) {
    const ChaseCase cases[] = {
        {2, 0, 61, 1},    {2, 0, 62, 0},   {1, 0, 149, 1},  {1, 0, 150, 0},  {1, 0, -149, 2},
        {3, 77, 0, 3},    {3, 78, 0, 0},   {3, -77, 0, 4},  {4, 93, 0, 3},   {4, -94, 0, 0},
        {5, 0, -155, 2},  {5, 155, 0, 3},  {1, 1, 30, 0},   {1, 0, 0, 0},
    };
    // The wishes each rule leaves: {horizontal, vertical}.
    const std::vector<double> wishes[5] = {{7, 7}, {2, 1}, {2, 0}, {1, 2}, {0, 2}};
    for (const ChaseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "ghost " << c.ghost << " at " << c.dx << ", " << c.dy);
        Player().x = 150;
        Player().y = 120;
        Ghost(c.ghost).x = 150 + c.dx;
        Ghost(c.ghost).y = 120 + c.dy;
        Wishes(c.ghost, 7, 7);
        delaixfanthome();
        NumberArray& flags = ChaseRuleFlags(c.ghost);
        for (int rule = 1; rule <= 4; ++rule) EXPECT_EQ(Elem(flags, rule), rule == c.rule ? 1 : 0);
        EXPECT_EQ(Elem(flags, 5), c.rule != 0 ? 1 : 0);
        EXPECT_EQ(Wishes(c.ghost), wishes[c.rule]);
    }
}

TEST_F(Ghosts, ARandomDrawComesOnlyAfterMoreThanTheInterval) {
    // The virtual clock moves by a microsecond at every reading: 199.99 ms is just short of 200.
    Elem(GhostTimerStart, 1) = MillisecondsSinceStart() - 199.99;
    Wishes(1, 7, 7);
    delaixfanthome();
    EXPECT_EQ(Wishes(1), (std::vector<double>{7, 7}));
    EXPECT_NEAR(Elem(GhostTimerElapsed, 1), 199.99, 0.005);

    Pass(0.02);
    delaixfanthome();
    EXPECT_TRUE(Elem(GhostWish, 1, 1) == 0 || Elem(GhostWish, 1, 1) == 1);
    EXPECT_TRUE(Elem(GhostWish, 1, 2) == 0 || Elem(GhostWish, 1, 2) == 1);
    EXPECT_NEAR(Elem(GhostTimerStart, 1), MillisecondsSinceStart(), 0.005) << "the next interval counts from the draw";
}

TEST_F(Ghosts, FrightenedGhostsTurnAwayFromThePlayerAtAnyDistance) {
    Frightened = 1;
    Player().x = 54;
    Player().y = 120;
    Ghost(1).x = 254;  // far to the right, in the player's row
    Ghost(1).y = 120;
    Ghost(2).x = 54;  // straight below, within ghost 2's range: rule 2 fires, then is overridden
    Ghost(2).y = 150;
    Wishes(1, 1, 7);
    Wishes(2, 7, 7);
    delaixfanthome();
    EXPECT_EQ(Wishes(1), (std::vector<double>{0, 7}));
    EXPECT_EQ(Elem(ChaseRuleFlags2, 1), 1);
    EXPECT_EQ(Wishes(2), (std::vector<double>{2, 0}));
}

struct DirectionCase {
    double across, along;
    double right, left, up, down;  // wall flags of the ghost
    std::vector<double> moving;    // right, left, down, up
};

TEST_F(Ghosts, TheLastDirectionRuleThatHoldsWins) {
    const DirectionCase cases[] = {
        {0, 0, 0, 0, 0, 0, {0, 0, 1, 0}},
        {1, 0, 0, 0, 0, 0, {0, 1, 0, 0}},
        {0, 1, 0, 0, 0, 0, {0, 0, 0, 1}},
        {1, 1, 0, 0, 0, 0, {0, 0, 0, 1}},
        {0, 0, 0, 0, 0, 1, {1, 0, 0, 0}},
        {0, 1, 0, 0, 1, 0, {1, 0, 0, 0}},
        {2, 2, 0, 0, 0, 0, {0, 1, 0, 0}},  // no wish: it keeps moving left
        {1, 0, 1, 1, 1, 1, {0, 1, 0, 0}},  // walled in: keeps its direction
    };
    for (const DirectionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "wishes " << c.across << ", " << c.along);
        Place(Ghost(1), 120, 120);
        Elem(GhostMovingLeft, 1) = 1;
        Elem(GhostMovingRight, 1) = Elem(GhostMovingDown, 1) = Elem(GhostMovingUp, 1) = 0;
        Elem(BlockedRight, 2) = c.right;
        Elem(BlockedLeft, 2) = c.left;
        Elem(BlockedUp, 2) = c.up;
        Elem(BlockedDown, 2) = c.down;
        Wishes(1, c.across, c.along);
        deplacementfanthome();
        EXPECT_EQ((std::vector<double>{Elem(GhostMovingRight, 1), Elem(GhostMovingLeft, 1),
                                       Elem(GhostMovingDown, 1), Elem(GhostMovingUp, 1)}),
                  c.moving);
    }
}

struct CornerCase {
    double x, y, across, along;
    double newAcross, newAlong;
};

TEST_F(Ghosts, WishesPointingOutOfACornerAreReversed) {
    const CornerCase cases[] = {
        {294, 24, 0, 0, 1, 0},  {294, 216, 0, 0, 1, 1}, {24, 24, 1, 1, 0, 0},
        {24, 216, 1, 0, 0, 1},  {24, 216, 0, 1, 0, 1},  {120, 120, 0, 0, 0, 0},
    };
    for (const CornerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
        Place(Ghost(1), c.x, c.y);
        Wishes(1, c.across, c.along);
        deplacementfanthome();
        EXPECT_EQ(Wishes(1), (std::vector<double>{c.newAcross, c.newAlong}));
    }
}

TEST_F(Ghosts, StepsFollowTheGridAndClearTheWayBack) {
    // Moving right along row y 54 from (54, 54): one step of its speed, the left flag cleared.
    Place(Ghost(1), 54, 54);
    Ghost(1).speed = 2;
    Elem(BlockedLeft, 2) = 1;
    Wishes(1, 0, 2);
    deplacementfanthome();
    EXPECT_EQ(Ghost(1).x, 56);
    EXPECT_EQ(Elem(BlockedLeft, 2), 0);

    // Between crossings a wish for the other axis stops it until a horizontal way comes back.
    croisements();
    Wishes(1, 2, 0);
    deplacementfanthome();
    EXPECT_EQ(Elem(GhostMovingDown, 1), 1);
    EXPECT_EQ(Ghost(1).x, 56);
    EXPECT_EQ(Ghost(1).y, 54);
}

TEST_F(Ghosts, FrightenedModeSwitchesSpeedsAndSnapsPositions) {
    Level = 29;  // all five ghosts at speed 3
    Frightened = 1;
    FrightenedModeChanged = 1;
    FrightenedStart = MillisecondsSinceStart();
    Ghost(1).x = 57;
    Ghost(1).y = 121;
    fanthomebfonce();
    EXPECT_EQ(Ghost(1).x, 56);
    EXPECT_EQ(Ghost(1).y, 120);
    EXPECT_EQ(Ghost(1).speed, 1);
    EXPECT_EQ(GhostAnimDelay, 100);
    EXPECT_EQ(FrightenedModeChanged, 0);

    // 6500 ms are not yet the end; one more is.
    Pass(6499.9);
    fanthomebfonce();
    EXPECT_EQ(Frightened, 1);
    Pass(0.2);
    fanthomebfonce();
    EXPECT_EQ(Frightened, 0);
    EXPECT_EQ(FrightenedModeChanged, 1);

    for (double x : {57.0, 58.0}) {
        Ghost(1).x = x;
        FrightenedModeChanged = 1;
        fanthomebfonce();
        EXPECT_EQ(Ghost(1).x, 57);
        EXPECT_EQ(Ghost(1).speed, 3);
        EXPECT_EQ(GhostAnimDelay, 0);
    }
}

}  // namespace
