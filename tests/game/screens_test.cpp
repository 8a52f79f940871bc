// The screens and the sprite copies: the circling picture between levels, the slots that the chase
// scenes and the level end rebuild, copies of empty slots, and collisions at the highest frame
// numbers of play.
#include "game_fixture.h"

namespace {

class Screens : public GameTest {
protected:
    // The whole back buffer after drawing sprite n alone at (0, 0).
    static std::vector<double> SpriteAlone(double n) {
        ClearBackground();
        DrawSprite(n, 0, 0);
        return Area(0, 0, 320, 240);
    }
    static std::vector<double> SpriteSize(double n) {
        double w = -1, h = -1;
        QuerySpriteSize(n, w, h);
        return {w, h};
    }
};

TEST_F(Screens, ACopyOfAnEmptySlotIsEmptyAndACopyOfAPictureIsThatPicture) {
    testing::internal::CaptureStdout();
    CopySpriteViaScreen31(40000, kPlayerWorkStrip);  // nothing was ever loaded there
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(SpriteSize(kPlayerWorkStrip), (std::vector<double>{0, 0}));
    EXPECT_EQ(CopyWidth, 0);
    EXPECT_EQ(out.find("out of mem"), std::string::npos) << out;

    CopySpriteViaScreen31(kPlayerFacingLeft, kPlayerWorkStrip);
    EXPECT_EQ(SpriteSize(kPlayerWorkStrip), SpriteSize(kPlayerFacingLeft));
    EXPECT_EQ(SpriteAlone(kPlayerWorkStrip), SpriteAlone(kPlayerFacingLeft));
    CopySpriteViaScreen30(kTitlePicture, kCirclingPicture);
    EXPECT_EQ(SpriteSize(kCirclingPicture), SpriteSize(kTitlePicture));
    EXPECT_EQ(SpriteAlone(kCirclingPicture), SpriteAlone(kTitlePicture));
}

TEST_F(Screens, CollisionsAtTheHighestFramesOfPlayStayInsideThePictures) {
    // The player is tested with frames up to 9 and the ghosts up to 17: the last frames of their
    // strips. Past them a strip has nothing to collide with.
    for (double sprite : {kPlayerFacingRight, kPlayerFacingDown, kPlayerFacingLeft, kPlayerFacingUp}) {
        EXPECT_EQ(StripFrameCollision(sprite, 9, 100, 100, kYellowGhostStrip, 17, 100, 100), 1);
        EXPECT_EQ(StripFrameCollision(sprite, 9, 100, 100, kFirstDotStrip + 5, 0, 103, 103), 1);
        EXPECT_EQ(StripFrameCollision(sprite, 10, 100, 100, kYellowGhostStrip, 17, 100, 100), 0);
    }
    for (double ghost = kYellowGhostStrip; ghost <= kFrightenedGhostStrip; ++ghost) {
        EXPECT_EQ(StripFrameCollision(kPlayerFacingRight, 1, 100, 100, ghost, 17, 100, 100), 1);
        EXPECT_EQ(StripFrameCollision(kPlayerFacingRight, 1, 100, 100, ghost, 18, 100, 100), 0);
    }
    EXPECT_EQ(StripFrameCollision(kPlayerFacingRight, 1, 100, 100, kFirstPelletStrip, 17, 103, 103), 1);
}

TEST_F(Screens, TheCirclingPictureAfterALevelIsTheBareMazePicture) {
    // What entre_niv grabs comes after the level's last frame was shown: the next frame holds only
    // the background, the maze of the finished level.
    String maze1("graph/gobmun1.png");
    testing::internal::CaptureStdout();
    Loadbmp(maze1);
    testing::internal::GetCapturedStdout();
    PresentFrame();
    const std::vector<double> bareMaze = Area(0, 0, 320, 240);
    afficheboules();
    affichebob();
    ASSERT_NE(Area(0, 0, 320, 240), bareMaze) << "the level's drawing shows over the maze";

    DotsEaten = 110;
    testing::internal::CaptureStdout();
    test_tableau();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Level, 2);
    EXPECT_EQ(SpriteSize(kCirclingPicture), (std::vector<double>{1024, 768}));
    ClearBackground();
    DrawSprite(kCirclingPicture, 0, 0);
    EXPECT_EQ(Area(0, 0, 320, 240), bareMaze);
}

TEST_F(Screens, ChaseScenesAndTheLevelEndRebuildTheWorkSlots) {
    const std::vector<double> whiteGhost = SpriteAlone(kWhiteGhostOriginal);
    const std::vector<double> rightFacing = SpriteAlone(kPlayerFacingRight);
    const std::vector<double> leftFacing = SpriteAlone(kPlayerFacingLeft);
    testing::internal::CaptureStdout();
    poursuite();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ChaseX, 340);
    EXPECT_EQ(SpriteAlone(kWhiteGhostStrip), whiteGhost);
    EXPECT_EQ(SpriteAlone(kPlayerWorkStrip), rightFacing);

    testing::internal::CaptureStdout();
    poursuite1();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ChaseBackX, -50);
    EXPECT_EQ(SpriteAlone(kWhiteGhostStrip), whiteGhost);
    EXPECT_EQ(SpriteAlone(kPlayerWorkStrip), leftFacing);
}

TEST_F(Screens, TheIntroCannotBeSkippedAndTheSmallGhostSwingsOnTheLogoScreen) {
    // B held from the start: 580 intro frames, the logo screen left at once, 100 + 1 last frames.
    static int frames;
    frames = 0;
    platform::SetFrameObserver([](uint64_t, const uint16_t*) { ++frames; });
    Hold(gp2x::kGpioB);
    titre();
    EXPECT_EQ(frames, 681);

    // Without B the small ghost starts at 168 with step 1 and turns at every frame.
    static std::vector<double> ghostX;
    ghostX.clear();
    Hold(0);
    TitleGhostX = 168;
    TitleGhostStep = 1;
    platform::SetFrameObserver([](uint64_t, const uint16_t*) {
        if (TitleCounter > 580 && ghostX.size() < 4) {
            ghostX.push_back(TitleGhostX);
            if (ghostX.size() == 4) Hold(gp2x::kGpioB);
        }
    });
    titre();
    platform::SetFrameObserver(nullptr);
    EXPECT_EQ(ghostX, (std::vector<double>{169, 168, 169, 168}));
}

}  // namespace
