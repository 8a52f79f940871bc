// Eating dots, pellets and frightened ghosts, the ghost series, and being caught.
#include "game_fixture.h"

namespace {

class Contacts : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // Both frame counters start from the same value in every test, whatever the common set-up
        // left in them.
        PlayerFrame = 1;
        GhostFrame = 1;
        // The ghosts well away from the player unless a test brings one over.
        for (int k = 1; k <= 5; ++k) {
            // Ghost k goes to x 30k, so the five ghosts sit at x 30, 60, 90, 120 and 150 on row y
            // 216.
            Ghost(k).x = 30 * k;
            Ghost(k).y = 216;
        }
    }
};

TEST_F(Contacts, ADotIsEatenOnceAndAPelletStartsFrightenedMode) {
    Place(Player(), 24, 54);  // dot 1
    toucheboules();
    EXPECT_EQ(Score, 10);
    EXPECT_EQ(DotsEaten, 1);
    // An eaten dot is marked by moving its X to -1050. The second call below finds nothing left at
    // the player's spot, so the score and the count stay.
    EXPECT_EQ(Elem(DotX, 1), -1050);
    toucheboules();
    EXPECT_EQ(Score, 10);
    EXPECT_EQ(DotsEaten, 1);

    // A pellet adds 100 points (10 becomes 110) and counts in DotsEaten like a dot. Its X is moved
    // to -100, and it starts frightened mode at the current virtual time.
    Place(Player(), 294, 216);  // pellet 4
    toucheboules();
    EXPECT_EQ(Score, 110);
    EXPECT_EQ(DotsEaten, 2);
    EXPECT_EQ(Elem(PelletX, 4), -100);
    EXPECT_EQ(Frightened, 1);
    EXPECT_EQ(FrightenedModeChanged, 1);
    // The tolerance is needed because the virtual clock moves by a microsecond at every reading.
    EXPECT_NEAR(FrightenedStart, MillisecondsSinceStart(), 0.005);
}

TEST_F(Contacts, TwoNeighbouringDotsAreEatenInOneCall) {
    // At y 91 the player is 7 pixels from dot 2 and 5 from dot 3, close enough to both, so one
    // call eats both for 10 points each.
    Place(Player(), 24, 91);  // between dot 2 (24, 84) and dot 3 (24, 96)
    toucheboules();
    EXPECT_EQ(Elem(DotX, 2), -1050);
    EXPECT_EQ(Elem(DotX, 3), -1050);
    EXPECT_EQ(Score, 20);
    EXPECT_EQ(DotsEaten, 2);
}

// One run of eats within a single frightened mode, with the lives before it and the expected
// score, lives and series count after it.
struct SeriesCase {
    double livesBefore;
    int eats;
    double score;
    double lives;
    double countAfter;
};

TEST_F(Contacts, FrightenedGhostsEatenInOneModeScoreASeries) {
    // Totals by number of eats: 1 eat gives 100, 4 give 1000 and 5 give 2000. The fifth eat adds a
    // life unless there are already 5, and it resets the count to 0, so a sixth eat starts a new
    // series (2100 in all, count 1).
    const SeriesCase cases[] = {
        {3, 1, 100, 3, 1},  {3, 4, 1000, 3, 4},  {3, 5, 2000, 4, 0},
        {5, 5, 2000, 5, 0}, {3, 6, 2100, 4, 1},
    };
    for (const SeriesCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.eats << " eats with " << c.livesBefore << " lives");
        Score = 0;
        Lives = c.livesBefore;
        GhostsEatenCount = 0;
        Frightened = 1;
        Place(Player(), 120, 120);
        for (int i = 0; i < c.eats; ++i) {
            // Cycles through ghosts 1 to 5, so the sixth eat uses ghost 1 again.
            MovingObject& ghost = Ghost(1 + i % 5);
            ghost.x = 120;
            ghost.y = 120;
            touchefantomebleu();
            EXPECT_EQ(ghost.x, 168) << "sent home";
            EXPECT_EQ(ghost.y, 144);
        }
        EXPECT_EQ(Score, c.score);
        EXPECT_EQ(Lives, c.lives);
        EXPECT_EQ(GhostsEatenCount, c.countAfter);
    }
    // A frame outside frightened mode ends the series.
    Frightened = 0;
    touchefantomebleu();
    EXPECT_EQ(GhostsEatenCount, 0);
}

// The calls run in this order with ghost 3 two pixels from pellet 1. The pellet turns frightened
// mode on first, so the contact costs no life, and ghost 3 is then eaten: 100 for the pellet plus
// 100 for the ghost gives 200.
TEST_F(Contacts, APelletEatenWhileTouchingAGhostSavesTheLife) {
    Place(Player(), 24, 24);  // pellet 1
    Ghost(3).x = 26;
    Ghost(3).y = 24;
    toucheboules();
    touchefantomes();
    touchefantomebleu();
    EXPECT_EQ(Lives, 3);
    EXPECT_EQ(Score, 200);
    EXPECT_EQ(Ghost(3).x, 168);
}

TEST_F(Contacts, CaughtWithALifeLeftTheGameStartsAgainAtHome) {
    Lives = 1;
    SpeedBoost = 2;
    Player().speed = 3;
    Place(Player(), 120, 120);
    PlayerMovingLeft = 1;
    PlayerDirection = 2;
    Ghost(2).x = 121;
    Ghost(2).y = 120;
    Elem(DotX, 5) = -1050;
    Score = 470;
    // Frames are counted as a difference, so frames published by earlier tests do not matter.
    const uint64_t framesBefore = platform::PublishedFrameCount();
    touchefantomes();
    EXPECT_EQ(platform::PublishedFrameCount() - framesBefore, 11u) << "ten animation frames and the restart";
    EXPECT_EQ(Lives, 0);
    EXPECT_EQ(GhostFrame, 11);
    EXPECT_EQ(Player().x, 168);
    EXPECT_EQ(Player().y, 168);
    EXPECT_EQ(Player().speed, 1);
    EXPECT_EQ(SpeedBoost, 0);
    EXPECT_EQ(PlayerDirection, 0);
    EXPECT_EQ(PlayerMovingLeft, 0);
    // After the restart the player's wall flags have only up and down blocked.
    EXPECT_EQ((std::vector<double>{Elem(BlockedRight, 1), Elem(BlockedLeft, 1), Elem(BlockedUp, 1),
                                   Elem(BlockedDown, 1)}),
              (std::vector<double>{0, 0, 1, 1}));
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(Ghost(k).x, 168);
        EXPECT_EQ(Ghost(k).y, 144);
    }
    EXPECT_EQ(Elem(DotX, 5), -1050) << "dots stay eaten";
    EXPECT_EQ(Score, 470);
}

class ContactsEnd : public GameEndTest {};

TEST_F(ContactsEnd, CaughtWithoutALifeTheGameEndsOnTheEndScreen) {
    // The child never returns from touchefantomes. The program prints its shutdown and exit and
    // ends with status 0, so the later printf never shows up in the output.
    ChildResult result = RunGameInChild([] {
        Lives = 0;
        Place(Player(), 120, 120);
        Ghost(1).x = 120;
        Ghost(1).y = 120;
        // Once on the end screen, both volume buttons end the program.
        platform::SetFrameObserver([](uint64_t, const uint16_t*) {
            // Called for each published frame; the buttons are held only once Lives has dropped to
            // -1.
            if (Lives == -1) platform::SetTestButtons(gp2x::kGpioVolUp | gp2x::kGpioVolDown);
        });
        touchefantomes();
        std::printf("touchefantomes returned\n");
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find("touchefantomes returned"), std::string::npos);
    EXPECT_NE(result.out.find("shutdown"), std::string::npos);
    EXPECT_NE(result.out.find("exit"), std::string::npos);
}

}  // namespace
