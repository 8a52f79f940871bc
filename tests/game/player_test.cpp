// Player control: power charges, requests from the stick and the touchscreen and their expiry,
// turns and steps.
#include "game_fixture.h"

namespace {

using namespace gp2x;

// Each test drives testclavier, and sometimes croisements, on the fixture's shared game state. The
// helpers set the motion flags the way a finished step leaves them, and read the four request
// values as one vector.
class PlayerControl : public GameTest {
protected:
    // The player moving in a direction (0 right, 1 down, 2 left, 3 up) after a step that way.
    static void Moving(int direction) {
        // Moving(-1) matches none of the four numbers, so it clears all six flags; the case tables
        // use it for a still player.
        PlayerMovingRight = direction == 0;
        PlayerMovingDown = direction == 1;
        PlayerMovingLeft = direction == 2;
        PlayerMovingUp = direction == 3;
        HorizontalMove = direction == 0 || direction == 2;
        VerticalMove = direction == 1 || direction == 3;
    }
    // The order is left, right, down, up, which is the order of the case tables' expectations, not
    // the 0 to 3 direction numbering used by Moving.
    static std::vector<double> Wanted() { return {WantedLeft, WantedRight, WantedDown, WantedUp}; }
};

TEST_F(PlayerControl, MovingIntoAWallStopsOnTheCrossingAndTurnsWhereTheWayIsOpen) {
    // Maze 1 at (54, 84): code 8, only the right way blocked.
    Place(Player(), 54, 84);
    Moving(0);
    // The right way is blocked at this crossing, so after one frame x stays at 54, while the right
    // flag and direction 0 are kept.
    testclavier();
    EXPECT_EQ(Player().x, 54);
    EXPECT_EQ(PlayerMovingRight, 1);
    EXPECT_EQ(PlayerDirection, 0);

    // Up is open here, so the request turns the player in the same frame: one pixel up, from 84 to
    // 83, with the axis flags swapped.
    Hold(kGpioUp);
    testclavier();
    EXPECT_EQ(PlayerMovingUp, 1);
    EXPECT_EQ(PlayerMovingRight, 0);
    EXPECT_EQ(Player().y, 83);
    EXPECT_EQ(PlayerDirection, 3);
    EXPECT_EQ(VerticalMove, 1);
    EXPECT_EQ(HorizontalMove, 0);
}

TEST_F(PlayerControl, BetweenCrossingsAReversalIsAtOnceAndATurnWaitsUntilItExpires) {
    // Maze 1, row y 54 between x 54 and 90.
    Place(Player(), 54, 54);
    Moving(0);
    // One frame of rightward motion between crossings takes x from 54 to 55.
    testclavier();
    croisements();
    EXPECT_EQ(Player().x, 55);

    // Down is not the reverse of right, so the player keeps going right (x becomes 56) and the
    // turn is only stored as WantedDown.
    Hold(kGpioDown);
    testclavier();
    croisements();
    EXPECT_EQ(Player().x, 56);
    EXPECT_EQ(PlayerMovingRight, 1);
    EXPECT_EQ(WantedDown, 1);

    Hold(0);
    // With nothing held, the request survives 199.9 ms and is cleared once a further 0.2 ms brings
    // the total to 200.1.
    Pass(199.9);
    testclavier();
    EXPECT_EQ(WantedDown, 1) << "a request lives 200 ms";
    Pass(0.2);
    testclavier();
    EXPECT_EQ(Wanted(), (std::vector<double>{0, 0, 0, 0}));

    // Left is the reverse of the rightward motion, so it takes effect at once: direction 2 and one
    // step back.
    Hold(kGpioLeft);
    croisements();
    // x is read after croisements, so the check measures only testclavier's step.
    double x = Player().x;
    testclavier();
    EXPECT_EQ(PlayerMovingLeft, 1);
    EXPECT_EQ(Player().x, x - 1);
    EXPECT_EQ(PlayerDirection, 2);
}

// A held button set, with the requests it should leave when the requests start cleared.
struct StickCase {
    const char* held;
    uint32_t buttons;
    int moving;  // the player's moving direction, -1 none
    std::vector<double> wanted;  // left, right, down, up
};

TEST_F(PlayerControl, TheStickRequestsADirection) {
    // Opposite directions cancel each other, down-left gives down only, and a direction the player
    // already moves in leaves no request.
    const StickCase cases[] = {
        {"left", kGpioLeft, -1, {1, 0, 0, 0}},
        {"right", kGpioRight, -1, {0, 1, 0, 0}},
        {"down", kGpioDown, -1, {0, 0, 1, 0}},
        {"up", kGpioUp, -1, {0, 0, 0, 1}},
        {"left and right", kGpioLeft | kGpioRight, -1, {0, 0, 0, 0}},
        {"left and down", kGpioDownLeft, -1, {0, 0, 1, 0}},
        {"left while moving left", kGpioLeft, 2, {0, 0, 0, 0}},
        {"nothing", 0, -1, {0, 0, 0, 0}},
    };
    for (const StickCase& c : cases) {
        SCOPED_TRACE(c.held);
        Place(Player(), 100, 100);  // off the grid: nothing moves
        Moving(c.moving);
        // Requests are cleared before each case because they last 200 ms across frames.
        WantedLeft = WantedRight = WantedDown = WantedUp = 0;
        Hold(c.buttons);
        testclavier();
        EXPECT_EQ(Wanted(), c.wanted);
    }
}

struct TouchCase {
    double touchX, touchY;
    int moving;
    std::vector<double> wanted;  // left, right, down, up
};

TEST_F(PlayerControl, TheTouchPointRequestsADirection) {
    // The player stands at (168, 168). Each touch point appears twice, still and then moving: a
    // player already moving the way of the first choice gets the other axis's direction instead.
    const TouchCase cases[] = {
        {188, 218, -1, {0, 1, 0, 0}},  // 20 right and 50 below: across first
        {188, 218, 0, {0, 0, 1, 0}},   // ... but it already moves right
        {175, 175, -1, {0, 0, 0, 0}},  // within 10 pixels
        {100, 168, -1, {1, 0, 0, 0}},
        {168, 100, -1, {0, 0, 0, 1}},
        {230, 120, -1, {0, 0, 0, 1}},  // 62 right and 48 above: along first
        {230, 120, 3, {0, 1, 0, 0}},
    };
    for (const TouchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "touch at " << c.touchX << ", " << c.touchY);
        Player().x = 168;
        Player().y = 168;
        Moving(c.moving);
        Elem(BlockedRight, 1) = Elem(BlockedLeft, 1) = Elem(BlockedUp, 1) = Elem(BlockedDown, 1) = 1;
        WantedLeft = WantedRight = WantedDown = WantedUp = 0;
        TouchX = c.touchX;
        TouchY = c.touchY;
        TouchButton1 = 1;
        // The distances are set by hand, as the absolute differences from 168, because this frame
        // skips the touchscreen read.
        TouchDistanceX = std::abs(168 - c.touchX);
        TouchDistanceY = std::abs(168 - c.touchY);
        TouchPollCounter = 0;  // no read of the touchscreen in this frame
        testclavier();
        EXPECT_EQ(Wanted(), c.wanted);
    }
}

TEST_F(PlayerControl, TheTouchscreenIsReadEverySecondFrame) {
    TouchButton1 = 1;
    TouchX = 5;
    TouchPollCounter = 0;
    testclavier();
    // With the counter at 0, the frame only advances it to 1, and the touch values set by hand
    // stay as they are.
    EXPECT_EQ(TouchPollCounter, 1);
    EXPECT_EQ(TouchButton1, 1);
    EXPECT_EQ(TouchX, 5);
    testclavier();  // the read: nobody touches the screen
    EXPECT_EQ(TouchPollCounter, 0);
    EXPECT_EQ(TouchButton1, 0);
}

struct ChargeCase {
    const char* what;
    uint32_t buttons;
    double frightened, stock;
    double stockAfter, frightenedAfter;
};

TEST_F(PlayerControl, APowerButtonSpendsACharge) {
    // B spends a charge from a stock of 1, and L or R spend one from a stock of 2. Already
    // frightened, or with no charge, nothing is spent.
    const ChargeCase cases[] = {
        {"B", kGpioB, 0, 1, 0, 1},          {"L", kGpioL, 0, 2, 1, 1},
        {"R", kGpioR, 0, 2, 1, 1},          {"B while frightened", kGpioB, 1, 1, 1, 1},
        {"B without a charge", kGpioB, 0, 0, 0, 0}, {"no button", 0, 0, 1, 1, 0},
    };
    for (const ChargeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Frightened = c.frightened;
        PowerStock = c.stock;
        FrightenedModeChanged = 0;
        // Every ghost starts at speed 2, and ghost 1 at the odd x of 57, so the halving of speed
        // and the snap down to 56 can be seen.
        for (int k = 1; k <= 5; ++k) Ghost(k).speed = 2;
        Ghost(1).x = 57;
        Hold(c.buttons);
        testclavier();
        EXPECT_EQ(PowerStock, c.stockAfter);
        EXPECT_EQ(Frightened, c.frightenedAfter);
        // These checks run only when fright begins in this very frame.
        if (c.frightenedAfter == 1 && c.frightened == 0) {
            // The ghosts slow down at once, snapped to even positions.
            EXPECT_EQ(Ghost(1).speed, 1);
            EXPECT_EQ(Ghost(1).x, 56);
            EXPECT_EQ(GhostAnimDelay, 100);
        }
    }
}

TEST_F(PlayerControl, BothVolumeButtonsSetTheQuitFlagAndAStillPlayerKeepsItsDirection) {
    PlayerDirection = 2;
    // A frame with nothing held keeps direction 2 and does not set the quit flag.
    testclavier();
    EXPECT_EQ(PlayerDirection, 2);
    EXPECT_EQ(QuitFlag, 0);
    Hold(kGpioVolUp | kGpioVolDown);
    testclavier();
    EXPECT_EQ(QuitFlag, 1);
}

}  // namespace
