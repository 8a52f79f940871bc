// Drawing the actors and the dots: the blink windows of frightened mode, the teeth of chasing
// ghosts and the pellets' animation. Each drawing is compared with the expected pictures drawn
// alone into a cleared back buffer.
#include "game_fixture.h"

namespace {

// The player sits at (168, 168) and ghosts 2 to 5 on row y 216. This keeps them out of the 24 x 24
// area compared around ghost 1, which each test places itself.
class Drawing : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        GhostFrame = 1;
        PlayerFrame = 1;
        Player().x = 168;
        Player().y = 168;
        for (int k = 2; k <= 5; ++k) {
            Ghost(k).x = 30 * k;
            Ghost(k).y = 216;
        }
    }
    // The 24 x 24 area around ghost 1 after affichebob, and after drawing the given sprites there.
    static std::vector<double> Drawn() {
        ClearBackground();
        affichebob();
        return Area(ToInt32(Ghost(1).x) - 12, ToInt32(Ghost(1).y) - 12, 24, 24);
    }
    // Draws ghost 1's strip at frame GhostFrame - 1, offset by (-6, -6), then each teeth picture
    // at (-7, -6). Both are drawn into a cleared buffer, so the area holds only these pictures.
    static std::vector<double> Expected(double ghostSprite, std::vector<double> teeth) {
        ClearBackground();
        DrawStripFrame(ghostSprite, GhostFrame - 1, Ghost(1).x - 6, Ghost(1).y - 6);
        for (double t : teeth) DrawSprite(t, Ghost(1).x - 7, Ghost(1).y - 6);
        return Area(ToInt32(Ghost(1).x) - 12, ToInt32(Ghost(1).y) - 12, 24, 24);
    }
};

TEST_F(Drawing, FrightenedGhostsBlinkBackToTheirOwnPictures) {
    const struct {
        double elapsed;
        bool own;
    } cases[] = {
        {3000, false}, {4500, false}, {4550, true},  {4600, false}, {5525, true},  {5550, false},
        {6050, true},  {6150, false}, {6225, true},  {6325, true},  {6375, false}, {6400, false},
        {6401, true},
    };
    Ghost(1).x = 90;
    Ghost(1).y = 54;
    Frightened = 1;
    Elem(ChaseRuleFlags1, 5) = 1;  // no teeth while frightened
    const std::vector<double> own = Expected(kYellowGhostStrip, {});
    const std::vector<double> frightened = Expected(kFrightenedGhostStrip, {});
    // Guards against the loop passing trivially if both strips drew the same pixels.
    ASSERT_NE(own, frightened);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " ms");
        FrightenedElapsed = c.elapsed;
        EXPECT_EQ(Drawn(), c.own ? own : frightened);
    }
}

TEST_F(Drawing, ChasingGhostsShowTeethAndMoreOfThemWhenNear) {
    const struct {
        double dx;
        double chasing;
        std::vector<double> teeth;
    } cases[] = {
        {120, 1, {kChaseTeethPicture}},
        {90, 1, {kChaseTeethPicture, kNearTeethPicture}},
        {-99, 1, {kChaseTeethPicture, kNearTeethPicture}},
        {90, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ghost " << c.dx << " pixels from the player");
        Ghost(1).x = 168 + c.dx;
        Ghost(1).y = 168;
        Elem(ChaseRuleFlags1, 5) = c.chasing;
        EXPECT_EQ(Drawn(), Expected(kYellowGhostStrip, c.teeth));
    }
}

TEST_F(Drawing, PelletsStepEveryMoreThan24Milliseconds) {
    // 23.99 ms is not more than 24, so the frame stays at 3. Another 0.02 ms steps it to 4 and
    // restarts the timing. From frame 17 the next step wraps to 0.
    PelletFrameTime = MillisecondsSinceStart() - 23.99;
    PelletFrame = 3;
    afficheboules();
    EXPECT_EQ(PelletFrame, 3);
    Pass(0.02);
    afficheboules();
    EXPECT_EQ(PelletFrame, 4);
    EXPECT_NEAR(PelletFrameTime, MillisecondsSinceStart(), 0.005);
    PelletFrame = 17;
    Pass(25);
    afficheboules();
    EXPECT_EQ(PelletFrame, 0);
}

}  // namespace
