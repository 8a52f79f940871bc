// The steps that the frame loop and the screens share: the volume keys and the animation counters;
// the table of subs by name.
#include <cmath>

#include "game_fixture.h"
#include "runtime/callbyname.h"

namespace {

class FrameSteps : public GameTest {};

// Sound follows music: both settings are checked together after each run of frames.
TEST_F(FrameSteps, VolumeKeysMoveBothVolumesByOneHundredthPerFrame) {
    Hold(gp2x::kGpioVolDown);
    for (int i = 0; i < 50; ++i) VolumeKeys();
    EXPECT_NEAR(MusicVolumeSetting, 0, 1e-9);
    EXPECT_NEAR(SoundVolumeSetting, 0, 1e-9);
    for (int i = 0; i < 10; ++i) VolumeKeys();
    // A further step only while the music volume was still above 0: at most one more.
    EXPECT_GE(MusicVolumeSetting, -0.01 - 1e-9);
    EXPECT_LE(MusicVolumeSetting, 1e-9);
    EXPECT_EQ(SoundVolumeSetting, MusicVolumeSetting);

    Hold(gp2x::kGpioVolUp);
    // Going up, the same rule applies: at most one step past 1, giving at most 1.01.
    for (int i = 0; i < 150; ++i) VolumeKeys();
    EXPECT_GE(MusicVolumeSetting, 1 - 1e-9);
    EXPECT_LE(MusicVolumeSetting, 1.01 + 1e-9);
    EXPECT_NEAR(SoundVolumeSetting, MusicVolumeSetting, 1e-9);
}

TEST_F(FrameSteps, TheAnimationCountersStepByTheirIntervals) {
    const struct {
        const char* what;
        double boostOrDelay;
        double elapsed;
        double frameBefore, frameAfter;
    } playerCases[] = {
        {"30 ms", 0, 29.99, 4, 4},         {"just over 30 ms", 0, 30.01, 4, 5},
        {"24 ms boosted", 1, 23.99, 4, 4}, {"just over 24 ms boosted", 1, 24.01, 4, 5},
        {"18 ms at 3", 2, 17.99, 4, 4},    {"just over 18 ms at 3", 2, 18.01, 4, 5},
        {"past 9", 0, 31, 9, 1},
    };
    for (const auto& c : playerCases) {
        SCOPED_TRACE(c.what);
        SpeedBoost = c.boostOrDelay;
        PlayerFrame = c.frameBefore;
        PlayerFrameTime = MillisecondsSinceStart() - c.elapsed;
        framegob();
        EXPECT_EQ(PlayerFrame, c.frameAfter);
        // PlayerFrameElapsed keeps the time measured at the check, whether or not the frame
        // stepped.
        EXPECT_NEAR(PlayerFrameElapsed, c.elapsed, 0.005);
    }
    const struct {
        double delay, elapsed, frameBefore, frameAfter;
    } ghostCases[] = {
        {0, 39.99, 4, 4}, {0, 40.01, 4, 5}, {100, 139.99, 4, 4}, {100, 140.01, 4, 5}, {0, 41, 17, 1},
    };
    for (const auto& c : ghostCases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " ms, delay " << c.delay);
        GhostAnimDelay = c.delay;
        GhostFrame = c.frameBefore;
        GhostFrameTime = MillisecondsSinceStart() - c.elapsed;
        framefanthome();
        EXPECT_EQ(GhostFrame, c.frameAfter);
    }
}

TEST_F(FrameSteps, EverySubIsFoundByItsName) {
    // Names are listed in byte order, with capitals before lower case.
    const char* const names[] = {
        "Fin", "InitAllSprites", "affichebob", "afficheboules", "bonus", "croisements", "delaixfanthome",
        "deplacementfanthome", "dir_bas", "dir_droite", "dir_f_bas", "dir_f_droite", "dir_f_gauche",
        "dir_f_haut", "dir_gauche", "dir_haut", "entre_niv", "fanthomebfonce", "framefanthome",
        "framegob", "peupas", "poursuite", "poursuite1", "test_tableau", "testclavier", "titre",
        "toucheboules", "touchefantomebleu", "touchefantomes", "vitesse"};
    int count = 0;
    // The table ends at the first entry with a null function. The ASSERT stops before names is
    // read past its 30 entries.
    for (const SubNameEntry* e = SubNameTable; e->function != nullptr; ++e) {
        ASSERT_LT(count, 30);
        EXPECT_STREQ(e->name, names[count]);
        ++count;
    }
    EXPECT_EQ(count, 30);
    // Called by name: the speed step on a boosted player.
    SpeedBoost = 1;
    Player().x = 169;
    EXPECT_EQ(CALLBYNAME(String("vitesse")), 1);
    EXPECT_EQ(Player().x, 168);
}

}  // namespace
