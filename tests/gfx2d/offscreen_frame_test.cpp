/*
 * Exercises the device's off-screen render targets and its end-of-frame step through the
 * DeviceTest fixture. A target pairs a slot in Device().targets with a sprite. Selecting it shows
 * that sprite's picture in the back buffer, and drawing then lands there. Deselecting it,
 * selecting another, or ending the frame copies the screen area back into the sprite and restores
 * the back buffer. The Frames tests drive EndFrame's limiter, whose return value and nextFrameTime
 * follow msPerFrame, and the per-frame restore of the background and depth buffer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "engine/engine.h"

namespace {

using Rows = std::vector<std::string>;

// ---- Off-screen targets ----

class Offscreen : public DeviceTest {
protected:
    // True only if every pixel of sprite n equals its colour key and the sprite is marked as
    // having transparency, as a freshly created target is.
    bool AllKey(int32_t n) {
        const Surface& s = Device().sprites[n];
        // The width times height product is formed in 64 bits.
        for (int64_t i = 0; i < static_cast<int64_t>(s.width) * s.height; ++i)
            if (s.pixels[i] != s.colourKey) return false;
        return s.hasTransparent == 1;
    }
};

TEST_F(Offscreen, ANewTargetIsATransparentPowerOfTwoPicture) {
    // Both sides round up to the next power of two for the texture (320 to 512, 768 to 1024),
    // while the sprite info keeps the requested 320 x 768.
    CreateOffscreen(31, 35, 320, 768);
    const SpriteInfo& info = Device().spriteInfo[35];
    EXPECT_EQ(info.textureWidth, 512);
    EXPECT_EQ(info.textureHeight, 1024);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 768);
    double w, h;
    // QuerySpriteSize reports the texture size, not the requested one.
    QuerySpriteSize(35, w, h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 1024);
    EXPECT_TRUE(AllKey(35));
    EXPECT_EQ(Device().targets[31].sprite, 35);
    // Small sides round up too: 3 becomes 4 and 1 becomes 2.
    CreateOffscreen(0, 36, 3, 1);
    EXPECT_EQ(Device().spriteInfo[36].textureWidth, 4);
    EXPECT_EQ(Device().spriteInfo[36].textureHeight, 2);
}

TEST_F(Offscreen, DrawingGoesIntoTheTargetAndTheScreenComesBack) {
    CreateOffscreen(31, 35, 320, 768);
    FillBack('Y');
    SelectOffscreen(31);
    EXPECT_EQ(Device().currentTarget, 31);
    EXPECT_EQ(Back(0, 0, 2, 1), (Rows{"kk"}));  // the target's transparent picture
    FillRect(0, 0, 10, 10, 0x0000FF);
    // A negative argument returns drawing to the screen; -0.5 gives currentTarget -1 just as -1
    // does.
    SelectOffscreen(-0.5);
    EXPECT_EQ(Device().currentTarget, -1);
    // The back buffer shows its own yellow picture again, untouched by the fill.
    EXPECT_EQ(Back(0, 0, 12, 1), (Rows{"YYYYYYYYYYYY"}));
    EXPECT_EQ(Back(319, 239, 1, 1), (Rows{"Y"}));

    // The target is now 320 x 768; only the rows on the screen could be drawn.
    const Surface& s = Device().sprites[35];
    ASSERT_EQ(s.width, 320);
    ASSERT_EQ(s.height, 768);
    // Once the target is closed, its texture width equals the 320 pixels it holds, no longer the
    // rounded 512.
    EXPECT_EQ(Device().spriteInfo[35].textureWidth, 320);
    EXPECT_EQ(s.At(9, 9), Colour('R'));
    EXPECT_EQ(s.At(10, 0), s.colourKey);
    // Row 300 lies below the 240-row screen, so it keeps the key.
    EXPECT_EQ(s.At(0, 300), s.colourKey);
    EXPECT_EQ(s.hasTransparent, 1);

    // Drawn later, its key pixels are transparent.
    Device().DrawSprite(35, 0, 0);
    // Columns 8 and 9 were filled red; 10 and 11 hold the key and let the yellow through.
    EXPECT_EQ(Back(8, 0, 4, 1), (Rows{"RRYY"}));
}

TEST_F(Offscreen, SwitchingCopiesOpaqueWhateverTheBlendMode) {
    CreateOffscreen(31, 35, 64, 64);
    FillBack('Y');
    // 0.5 is stored as blendAmount 127, checked at the end to show the switch did not reset it.
    SetBlendAmount(0.5);
    SelectOffscreen(31);
    EXPECT_EQ(Back(0, 0, 2, 1), (Rows{"kk"}));
    SelectOffscreen(-1);
    EXPECT_EQ(Back(0, 0, 2, 1), (Rows{"YY"}));
    EXPECT_TRUE(AllKey(35));
    EXPECT_EQ(TheScreen->blendAmount, 127);  // the program's blend mode stays
}

TEST_F(Offscreen, KeyColouredPixelsUnderATargetComeBackBlack) {
    CreateOffscreen(0, 40, 8, 8);
    FillBack('Y');
    // 0x8000FF is the colour key here; after the round trip through the target, this pixel reads
    // back as black.
    SetPixel(5, 5, 0x8000FF);
    SelectOffscreen(0);
    SelectOffscreen(-1);
    EXPECT_EQ(Back(4, 5, 3, 1), (Rows{"Y.Y"}));
}

TEST_F(Offscreen, SelectingAnotherTargetClosesTheFirst) {
    CreateOffscreen(5, 40, 8, 8);
    CreateOffscreen(3, 41, 8, 8);
    SelectOffscreen(5);
    FillRect(0, 0, 2, 2, 0x0000FF);
    SelectOffscreen(3);
    EXPECT_EQ(Device().currentTarget, 3);
    // Switching from 5 to 3 saved the red fill into target 5's sprite 40.
    EXPECT_EQ(Device().sprites[40].At(1, 1), Colour('R'));
    EXPECT_EQ(Back(0, 0, 3, 1), (Rows{"kkk"}));  // target 3's own picture
    SelectOffscreen(5);  // and again the same one: closed and opened, its picture survives
    SelectOffscreen(5);
    // Reopening 5 shows its 2-pixel red fill followed by key.
    EXPECT_EQ(Back(0, 0, 3, 1), (Rows{"RRk"}));
}

TEST_F(Offscreen, ATargetLargerThanTheScreenIsDrawnOnlyOnTheScreen) {
    CreateOffscreen(30, 36, 1024, 768);
    EXPECT_EQ(Device().spriteInfo[36].textureWidth, 1024);
    SelectOffscreen(30);
    // The clip shrinks to the 320 x 240 screen even though the target is 1024 wide, so the
    // oversized fill only reaches the screen area.
    EXPECT_EQ(TheScreen->clipWidth, 320);
    EXPECT_EQ(TheScreen->clipHeight, 240);
    FillRect(0, 0, 2000, 2000, 0x00FF00);
    SelectOffscreen(-1);
    const Surface& s = Device().sprites[36];
    ASSERT_EQ(s.width, 1024);
    EXPECT_EQ(s.At(319, 239), Colour('G'));
    EXPECT_EQ(s.At(320, 0), s.colourKey);
}

TEST_F(Offscreen, OutOfRangeTargetsAndSizesDoNothing) {
    PutSprite(40, {"RG"});
    // Each of these sizes, on either side, must leave sprite 40's 2 x 1 picture alone.
    for (int32_t bad : {0, -5, 4097, 100000, INT_MAX}) {
        CreateOffscreen(0, 40, bad, 8);
        CreateOffscreen(0, 40, 8, bad);
    }
    // Targets 32 and -1 are out of range, as is sprite 70000.
    CreateOffscreen(32, 40, 8, 8);
    CreateOffscreen(-1, 40, 8, 8);
    CreateOffscreen(0, 70000, 8, 8);
    EXPECT_EQ(Device().sprites[40].width, 2);
    EXPECT_EQ(Device().targets[0].sprite, 0);
    SelectOffscreen(32);
    // Neither 32 nor 1e10 selects a target.
    SelectOffscreen(1e10);
    EXPECT_EQ(Device().currentTarget, -1);
}

TEST_F(Offscreen, TheEndOfAFrameClosesASelectedTarget) {
    CreateOffscreen(31, 35, 32, 32);
    FillBack('Y');
    SelectOffscreen(31);
    FillRect(0, 0, 32, 32, 0x0000FF);
    Device().EndFrame();
    EXPECT_EQ(Device().currentTarget, -1);
    // The frame that is shown has the back buffer's own picture in that area.
    EXPECT_EQ(platform::LastPublishedFrame()[0], Colour('Y'));
    // The target's sprite still kept the red fill.
    EXPECT_EQ(Device().sprites[35].At(0, 0), Colour('R'));
}

// ---- The end of a frame ----

class Frames : public DeviceTest {
protected:
    double Now() { return Device().DeviceTime(); }
};

TEST_F(Frames, FrameRates) {
    struct Case {
        int32_t fps;
        double ms;
    };
    // A rate of zero or below falls back to 2 ms per frame; otherwise the period is 1000 / fps, so
    // 40 gives 25 ms and 1000 gives 1 ms.
    for (const Case& c : {Case{0, 2.0}, Case{-5, 2.0}, Case{40, 25.0}, Case{60, 1000.0 / 60}, Case{1000, 1.0}}) {
        Device().SetFrameRate(c.fps);
        EXPECT_EQ(Device().msPerFrame, c.ms) << c.fps;
    }
}

TEST_F(Frames, TheLimiterHoldsTheFrameRate) {
    Device().SetFrameRate(40);
    // The first frame after opening does not wait.
    EXPECT_EQ(Device().EndFrame(), 1.0);
    // The next one waits for its period: about 25 ms, plus 1.
    const double waited = Device().EndFrame();
    // The upper bound allows the added 1 plus 0.1 ms of slack.
    EXPECT_GT(waited, 25.0);
    EXPECT_LT(waited, 26.1);
    const double start = Now();
    for (int i = 0; i < 10; ++i) Device().EndFrame();
    // Ten limited frames span ten periods, 250 ms, to within half a millisecond, so the waits do
    // not drift.
    EXPECT_NEAR(Now() - start, 250.0, 0.5);
}

TEST_F(Frames, ALateFrameSkipsTheMissedPeriods) {
    Device().SetFrameRate(40);
    Device().EndFrame();
    platform::ClockSleep(0, 100000000);  // a frame that took 100 ms
    // After 100 ms, four periods late, EndFrame does not wait and does not run the missed frames.
    EXPECT_LT(Device().EndFrame(), 1.01);
    const double now = Now();
    // nextFrameTime is moved to within one period of now instead of staying in the past.
    EXPECT_GE(Device().nextFrameTime, now - 0.01);
    EXPECT_LT(Device().nextFrameTime, now + 25.0);
    // The following frame is limited again at once.
    EXPECT_GT(Device().EndFrame(), 20.0);
}

TEST_F(Frames, AClockSetBackDoesNotStallTheFrame) {
    Device().SetFrameRate(40);
    Device().EndFrame();
    platform::ClockSetVirtualTime(platform::ClockMicroseconds() - 10000000);  // ten seconds back
    // With the clock ten seconds behind nextFrameTime, this frame waits about one period at most
    // rather than ten seconds.
    EXPECT_LT(Device().EndFrame(), 26.1);
    const double waited = Device().EndFrame();
    EXPECT_GT(waited, 25.0);
    EXPECT_LT(waited, 26.1);
}

TEST_F(Frames, AFrameRateBeyondTheClocksResolutionEnds) {
    // INT_MAX frames per second gives a period far below the clock's resolution; the late frame
    // must still return promptly with nextFrameTime caught up to now.
    Device().SetFrameRate(INT_MAX);
    Device().EndFrame();
    platform::ClockSleep(0, 100000000);
    EXPECT_LT(Device().EndFrame(), 1.01);
    EXPECT_GE(Device().nextFrameTime, Now() - 0.01);
}

TEST_F(Frames, EveryFrameStartsFromTheBackground) {
    FillBack('Y');
    Device().EndFrame();
    EXPECT_EQ(Back(0, 0, 2, 1), (Rows{".."}));  // no background picture: black
    FillBack('G');
    // GrabBackground stores the current green back buffer as the picture each frame starts from.
    GrabBackground();
    FillBack('Y');
    Device().EndFrame();
    EXPECT_EQ(Back(0, 0, 2, 1), (Rows{"GG"}));
    EXPECT_EQ(Back(319, 239, 1, 1), (Rows{"G"}));
    // The depth buffer is reset to 0xFFFF as well; every 997th entry is sampled.
    for (int i = 0; i < 320 * 240; i += 997) EXPECT_EQ(TheScreen->depthBuffer[i], 0xFFFF);
    ClearBackground();
    // ClearBackground blacks the back buffer at once, and the next frame stays black.
    EXPECT_EQ(Back(0, 0, 1, 1), (Rows{"."}));
    Device().EndFrame();
    EXPECT_EQ(Back(0, 0, 1, 1), (Rows{"."}));
}

TEST_F(Frames, PresentFrameResetsBlendAndViewport) {
    SetFrameRateLimit(40);
    // PresentFrame returns the blend amount to 0, opacity to 1 and the clip to the full-width
    // screen at x 0.
    SetBlendAmount(-0.5);
    SetDrawViewport(10, 10, 20, 20);
    PresentFrame();
    EXPECT_EQ(TheScreen->blendAmount, 0);
    EXPECT_EQ(Device().opacity, 1.0f);
    EXPECT_EQ(TheScreen->clipX, 0);
    EXPECT_EQ(TheScreen->clipWidth, 320);
    PresentFrame();
    PresentFrame();  // the clock is read before the wait: the frames before are 25 ms apart
    EXPECT_NEAR(FrameTime(), 25.0, 0.1);
}

}  // namespace
