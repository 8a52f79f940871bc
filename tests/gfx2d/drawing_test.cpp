#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/surface.h"

namespace {

using Rows = std::vector<std::string>;

class Drawing : public DeviceTest {};

// ---- Plain, keyed and per-pixel draws ----

TEST_F(Drawing, OpaqueDrawIsAKeyedBlitterCopy) {
    FillBack('Y');
    PutSprite(1, {"R.G", "BWB"});
    Device().DrawSprite(1, 1, 1);
    EXPECT_EQ(Back(0, 0, 5, 4), (Rows{"YYYYY", "YRYGY", "YBWBY", "YYYYY"}));
}

TEST_F(Drawing, BlendedDrawGoesPixelByPixelAndSkipsKeyedRows) {
    // Blend -1 onto black gives each channel * 255 >> 8; transparent pixels leave the black.
    PutSprite(1, {"R.G", "BWB"});
    Device().SetBlendAmount(-1.0f);
    Device().DrawSprite(1, 0, 0);
    EXPECT_EQ(Back(0, 0, 4, 2), (Rows{"r.g.", "bwb."}));
}

TEST_F(Drawing, AnOpaqueKeyColouredPixelShowsOnlyInARowWithoutTransparency) {
    // Row 0 holds a transparent pixel, row 1 an opaque pixel of the key's colour. The blitter's
    // keyed copy skips every key-coloured pixel; the per-pixel path only those in flagged rows.
    PutSprite(1, {"R.", "kW"});
    FillBack('Y');
    Device().DrawSprite(1, 0, 0);
    EXPECT_EQ(Back(0, 0, 2, 2), (Rows{"RY", "YW"}));
    FillBack('.');
    Device().SetBlendAmount(-1.0f);
    Device().DrawSprite(1, 0, 0);
    EXPECT_EQ(Back(0, 0, 2, 2)[0], "r.");
    EXPECT_NE(BackPixel(0, 1), 0);  // the key-coloured pixel was plotted
}

TEST_F(Drawing, ClippingAtTheEdgesOfTheClipWindow) {
    PutSprite(1, {"RGBWYRGBWY"});
    Device().DrawSprite(1, -5, 0);  // columns 5 to 9 land on 0 to 4
    EXPECT_EQ(Back(0, 0, 6, 1), (Rows{"RGBWY."}));

    FillBack('.');
    Device().SetViewport(100, 100, 20, 20);
    Device().DrawSprite(1, 15, 0);  // cut at the clip window's right edge
    EXPECT_EQ(Back(114, 100, 7, 1), (Rows{".RGBWY."}));
    Device().DrawSprite(1, 0, -1);  // wholly above the window
    EXPECT_EQ(Back(100, 99, 10, 1), (Rows{".........."}));
}

TEST_F(Drawing, SourceRectanglesAreCutAtThePicture) {
    PutSprite(1, {"RGB"});
    const Surface& s = Device().sprites[1];
    s.Draw(0, 0, 1, 0, 9, 1);  // past the right edge: up to the last column
    s.Draw(0, 1, 3, 0, 9, 1);  // starting past the right edge: nothing
    s.Draw(0, 2, -2, 0, 2, 1);  // starting left of the picture: from its first column
    EXPECT_EQ(Back(0, 0, 4, 3), (Rows{"GB..", "....", "..RG"}));
}

// ---- Stretched, turned and zoomed ----

TEST_F(Drawing, StretchedPicturesStepInSixteenSixteen) {
    // Columns (i * 3 * (65536 / 5)) >> 16 for i = 0..4 are 0, 0, 1, 1, 2.
    PutSprite(1, {"RGB"});
    Device().DrawSpriteStretched(1, 0, 0, 5, 2);
    // Corners given the other way round draw the same.
    Device().sprites[1].DrawStretched(5, 4, 0, 2);
    EXPECT_EQ(Back(0, 0, 6, 5), (Rows{"RRGGB.", "RRGGB.", "RRGGB.", "RRGGB.", "......"}));

    PutSprite(2, {"R.", "GB"});
    FillBack('Y');
    Device().DrawSpriteStretched(2, 0, 0, 4, 4);
    EXPECT_EQ(Back(0, 0, 5, 5), (Rows{"RRYYY", "RRYYY", "GGBBY", "GGBBY", "YYYYY"}));
}

TEST_F(Drawing, StretchedToNothingDrawsNothing) {
    PutSprite(1, {"RGB"});
    Device().DrawSpriteStretched(1, 5, 5, 0, 3);
    Device().DrawSpriteStretched(1, 5, 5, 3, 0);
    EXPECT_EQ(Back(4, 4, 5, 5), (Rows{".....", ".....", ".....", ".....", "....."}));
}

TEST(FixedSine, PolynomialSineInSixteenSixteen) {
    struct Case {
        float degrees;
        int32_t sine;
    };
    for (const Case& c : {Case{0, 0}, Case{30, 32768}, Case{45, 46387}, Case{90, 65536}, Case{120, 56797}, Case{180, 0},
                          Case{270, -65536}, Case{-90, -65536}, Case{360, 0}, Case{720, 0}, Case{450, 65536},
                          // Beyond the folding's reach the angle is reduced first; no number turns by 0.
                          Case{1.0e7f, -64547}, Case{std::numeric_limits<float>::infinity(), 0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        EXPECT_EQ(FixedSine(c.degrees), c.sine) << c.degrees;
    }
}

TEST_F(Drawing, RotatedCopyByZeroCentresThePicture) {
    // 10 x 20 gives a square of 142 * 20 / 100 = 28: column 14 + dx, row 14 + dy shows source
    // pixel (5 + dx, 10 + dy); the rest is the key colour and transparent.
    Rows rows(20, std::string(10, 'R'));
    rows[0][0] = 'G';
    rows[19][9] = 'B';
    PutSprite(1, rows);
    Surface turned;
    Device().sprites[1].RotatedCopy(0, turned);
    ASSERT_EQ(turned.width, 28);
    ASSERT_EQ(turned.height, 28);
    EXPECT_EQ(turned.At(9, 4), Colour('G'));
    EXPECT_EQ(turned.At(18, 23), Colour('B'));
    EXPECT_EQ(turned.At(8, 4), turned.colourKey);
    EXPECT_EQ(turned.At(9, 3), turned.colourKey);
    EXPECT_EQ(turned.At(19, 23), turned.colourKey);
    EXPECT_EQ(turned.hasTransparent, 1);
    EXPECT_EQ(turned.rowFlags[3], 1);
    for (float same : {360.0f, 720.0f}) {
        Surface again;
        Device().sprites[1].RotatedCopy(same, again);
        EXPECT_EQ(std::vector<uint16_t>(again.pixels, again.pixels + 28 * 28),
                  std::vector<uint16_t>(turned.pixels, turned.pixels + 28 * 28));
    }
}

std::vector<std::string> Letters(const Surface& s) {
    std::vector<std::string> rows;
    for (int y = 0; y < s.height; ++y) {
        std::string row;
        for (int x = 0; x < s.width; ++x) row += DeviceTest::LetterOf(s.At(x, y));
        rows.push_back(row);
    }
    return rows;
}

TEST_F(Drawing, RotatedCopyByQuarterTurns) {
    // 3 x 2 gives a square of 4 (half 2). At 90 degrees (sine 65536, cosine 0) destination (i, j)
    // shows source (3 - j, i - 1); at 270 (folded to -90: sine -65536) source (j - 1, 3 - i); where
    // that lies outside the picture, the key.
    PutSprite(1, {"RGB", "WY."});
    Surface turned;
    Device().sprites[1].RotatedCopy(90, turned);
    EXPECT_EQ(Letters(turned), (Rows{"kkkk", "kBkk", "kGYk", "kRWk"}));
    Device().sprites[1].RotatedCopy(270, turned);
    EXPECT_EQ(Letters(turned), (Rows{"kkkk", "kkWR", "kkYG", "kkkB"}));
}

TEST_F(Drawing, TurnedAtZoomOneKeepsTheSpritesPlace) {
    Rows rows(20, std::string(10, 'R'));
    rows[0][0] = 'G';
    PutSprite(1, rows);
    // The 28 x 28 square goes to (100 - 9, 100 - 4): its centre on the sprite's centre.
    Device().DrawSpriteRotatedZoomed(1, 100, 100, 0, 1.0f);
    EXPECT_EQ(Back(99, 99, 3, 2), (Rows{"...", ".GR"}));
    EXPECT_EQ(Back(108, 118, 3, 3), (Rows{"RR.", "RR.", "..."}));
}

TEST_F(Drawing, ZoomedTurnedSpritesAreStretchedSquares) {
    // 2 x 2 turns into a 2 x 2 square. Zoom 2: W = 4, drawn from (x - 1, y - 1), every column twice.
    PutSprite(1, {"RG", "BY"});
    Device().DrawSpriteRotatedZoomed(1, 10, 10, 0, 2.0f);
    EXPECT_EQ(Back(8, 8, 6, 6), (Rows{"......", ".RRGG.", ".RRGG.", ".BBYY.", ".BBYY.", "......"}));
    // Zoom 3: W = 6 from x - 2; columns (i * 2 * 10922) >> 16 are 0, 0, 0, 0, 1, 1. A negative
    // zoom draws like its magnitude.
    FillBack('.');
    Device().DrawSpriteRotatedZoomed(1, 10, 10, 0, -3.0f);
    EXPECT_EQ(Back(8, 8, 6, 6), (Rows{"RRRRGG", "RRRRGG", "RRRRGG", "RRRRGG", "BBBBYY", "BBBBYY"}));
}

TEST_F(Drawing, ZoomedSpriteCommandKeepsTheCentre) {
    PutSprite(1, {"RG", "BW"});
    // Twice as wide about the same centre: from x = 9, 4 columns; height unchanged.
    DrawSpriteZoomed(1, 10, 10, 2, 1);
    EXPECT_EQ(Back(8, 9, 6, 4), (Rows{"......", ".RRGG.", ".BBWW.", "......"}));
}

// ---- Strip frames ----

class StripFrames : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // 64 x 32 with 16 x 16 frames: R G B W on the first row of frames, Y C M K on the second.
        const std::string colours[2] = {"RGBW", "YCMK"};
        Rows rows;
        for (int y = 0; y < 32; ++y) {
            std::string row;
            for (int x = 0; x < 64; ++x) row += colours[y / 16][x / 16];
            rows.push_back(row);
        }
        PutSprite(7, rows);
        Device().SetStripFrameSize(7, 16, 16);
    }
    // The colour at the middle of a frame drawn at (100, 100), or '.' when nothing was drawn.
    char DrawnFrame(int32_t frame) {
        FillBack('.');
        Device().DrawStripFrame(7, frame, 100, 100);
        EXPECT_EQ(LetterOf(BackPixel(116, 116)), '.');
        return LetterOf(BackPixel(108, 108));
    }
};

TEST_F(StripFrames, FramesRunAlongTheRowsOfTheStrip) {
    EXPECT_EQ(DrawnFrame(0), 'R');
    EXPECT_EQ(DrawnFrame(3), 'W');
    EXPECT_EQ(DrawnFrame(5), 'C');  // column 1, row 1: (16, 16) to (32, 32)
    EXPECT_EQ(DrawnFrame(7), 'K');
    EXPECT_EQ(Back(100, 100, 16, 16), Rows(16, std::string(16, 'K')));
}

TEST_F(StripFrames, FramesThatDoNotExistDrawNothing) {
    EXPECT_EQ(DrawnFrame(8), '.');   // past the last row
    EXPECT_EQ(DrawnFrame(-1), '.');  // negative
    EXPECT_EQ(DrawnFrame(INT_MAX), '.');
    EXPECT_EQ(DrawnFrame(INT_MIN), '.');
    Device().SetStripFrameSize(7, 0, 16);
    EXPECT_EQ(DrawnFrame(0), '.');  // no frame size
    Device().SetStripFrameSize(7, 100, 16);
    EXPECT_EQ(DrawnFrame(0), '.');  // wider than the strip
    Device().SetStripFrameSize(7, -16, 16);
    EXPECT_EQ(DrawnFrame(1), '.');
}

TEST_F(StripFrames, AnEmptySlotKeepsItsFrameSizeAndDrawsNothing) {
    String missing("no-such-strip.png");
    testing::internal::CaptureStdout();
    LoadSpriteStrip(missing, 7, 8, 8);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Device().spriteInfo[7].frameWidth, 16);
    EXPECT_EQ(DrawnFrame(0), '.');
    EXPECT_EQ(Device().StripFrameCollision(7, 0, 0, 0, 7, 0, 0, 0), 0);
}

// ---- Collisions ----

class Collisions : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        PutSprite(1, {"RRRR", "RRRR", "RRRR", "RRRR"});  // opaque
        PutSprite(2, {"GG", "GG"});                      // opaque
        PutSprite(3, {"BB..", "BB..", "....", "...."});  // solid only in its top-left quarter
    }
};

TEST_F(Collisions, OpaqueRectanglesOverlapEvenWhereTheyOnlyTouch) {
    EXPECT_EQ(SpriteCollision(1, 0, 0, 2, 3, 3), 1);
    EXPECT_EQ(SpriteCollision(1, 0, 0, 2, 4, 0), 1);  // edge to edge
    EXPECT_EQ(SpriteCollision(1, 0, 0, 2, 5, 0), 0);
    EXPECT_EQ(SpriteCollision(1, 0, 0, 2, 0, -3), 0);
}

TEST_F(Collisions, TransparentPixelsNeverCollide) {
    EXPECT_EQ(SpriteCollision(3, 0, 0, 2, 2, 0), 0);  // over the clear right half
    EXPECT_EQ(SpriteCollision(3, 0, 0, 2, 2, 2), 0);
    EXPECT_EQ(SpriteCollision(3, 0, 0, 2, 1, 1), 1);  // one shared solid pixel: (1, 1)
    EXPECT_EQ(SpriteCollision(3, 0, 0, 1, 4, 0), 0);  // touching is not enough with transparency
    EXPECT_EQ(SpriteCollision(3, 10, 10, 3, 11, 11), 1);
    EXPECT_EQ(SpriteCollision(3, 10, 10, 3, 12, 10), 0);
}

TEST_F(Collisions, StripFramesAndWholeSprites) {
    // Sprite 4 is a strip of two 2 x 2 frames: a clear one and a solid one.
    PutSprite(4, {"..YY", "..YY"});
    Device().SetStripFrameSize(4, 2, 2);
    EXPECT_EQ(StripFrameCollision(4, 0, 0, 0, 3, 0, 0, 0), 0);
    EXPECT_EQ(StripFrameCollision(4, 1, 0, 0, 3, 0, 0, 0), 1);
    EXPECT_EQ(StripFrameCollision(4, 1, 0, 0, 3, 0, 2, 0), 0);  // the whole of 3: its clear part
    // Frames of an opaque strip collide edge to edge, as whole opaque sprites do, and not a pixel
    // farther apart.
    PutSprite(5, {"RRYY", "RRYY"});
    Device().SetStripFrameSize(5, 2, 2);
    EXPECT_EQ(StripFrameCollision(5, 1, 0, 0, 2, 0, 2, 0), 1);
    EXPECT_EQ(StripFrameCollision(5, 1, 0, 0, 2, 0, 0, -2), 1);
    EXPECT_EQ(StripFrameCollision(5, 1, 0, 0, 2, 0, 3, 0), 0);
    EXPECT_EQ(StripFrameCollision(5, 1, 0, 0, 2, 0, -3, 0), 0);
    EXPECT_EQ(StripFrameCollision(5, 1, 0, 0, 2, 0, 0, 3), 0);
    EXPECT_EQ(StripFrameCollision(5, 1, 10, 10, 5, 0, 12, 12), 1);
    // Frames that do not exist collide with nothing.
    EXPECT_EQ(StripFrameCollision(4, 2, 0, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(StripFrameCollision(4, -1, 0, 0, 1, 0, 0, 0), 0);
    Device().SetStripFrameSize(4, 9, 2);
    EXPECT_EQ(StripFrameCollision(4, 0, 0, 0, 1, 0, 0, 0), 0);
}

TEST_F(Collisions, RectanglesAreCutToThePicture) {
    // Frames of 2 x 4 on a 4 x 2 strip: each frame reaches two rows below the picture, where
    // nothing is solid.
    PutSprite(4, {"..YY", "..YY"});
    Device().SetStripFrameSize(4, 2, 4);
    EXPECT_EQ(StripFrameCollision(4, 1, 0, 0, 3, 0, 0, 1), 1);
    EXPECT_EQ(StripFrameCollision(4, 1, 0, 0, 3, 0, 0, 2), 0);
    // A sprite whose stored size is larger than its picture.
    Device().spriteInfo[2].width = Device().spriteInfo[2].height = 100;
    EXPECT_EQ(StripFrameCollision(2, 0, 0, 0, 3, 0, 5, 5), 0);
    EXPECT_EQ(StripFrameCollision(2, 0, 0, 0, 3, 0, 1, 1), 1);
}

TEST_F(Collisions, PicturesWithoutPixelsCollideWithNothing) {
    // Areas grabbed wholly off the screen keep their (here enormous) size but hold no pixel.
    CopyScreenToSprite(5, 400, 0, 2e9, 2e9);
    CopyScreenToSprite(6, 500, 0, 2e9, 2e9);
    ASSERT_EQ(Device().sprites[5].width, 2000000000);
    EXPECT_EQ(SpriteCollision(5, 0, 0, 6, 0, 0), 0);
    EXPECT_EQ(SpriteCollision(5, 0, 0, 1, 0, 0), 0);
    EXPECT_EQ(SpriteCollision(3, 0, 0, 5, 0, 0), 0);
}

TEST_F(Collisions, SlotsOutsideTheTableCollideWithNothing) {
    EXPECT_EQ(SpriteCollision(70000, 0, 0, 1, 0, 0), 0);
    EXPECT_EQ(StripFrameCollision(1, 0, 0, 0, -1, 0, 0, 0), 0);
}

// ---- Pixels, lines and rectangles ----

TEST_F(Drawing, PixelsReachTheWholeScreenFromTheClipOrigin) {
    Device().SetViewport(100, 100, 20, 20);
    SetPixel(50, 50, 0x0000FF);      // outside the viewport, on the screen
    SetPixel(-101, 0, 0x0000FF);     // off the screen
    SetPixel(-0.5, 0, 0x00FF00);     // truncated toward zero
    SetPixel(1e300, 0, 0x00FF00);    // saturates, off the screen
    EXPECT_EQ(LetterOf(BackPixel(150, 150)), 'R');
    EXPECT_EQ(LetterOf(BackPixel(100, 100)), 'G');
    EXPECT_EQ(LetterOf(BackPixel(99, 100)), '.');
    EXPECT_EQ(GetPixelColour(50, 50), 0x0000F8);
    EXPECT_EQ(GetPixelColour(500, 0), 0);
}

TEST_F(Drawing, ColoursReadBackWithoutTheirLowBits) {
    SetPixel(0, 0, 0x123456);
    SetPixel(1, 0, 0xFFFFFF);
    SetPixel(2, 0, -1);              // wraps to 0xFFFFFFFF: white
    SetPixel(3, 0, 4294967296.0 + 0xFF);  // wraps to 0xFF: red
    EXPECT_EQ(GetPixelColour(0, 0), 0x103450);
    EXPECT_EQ(GetPixelColour(1, 0), 16317688);
    EXPECT_EQ(GetPixelColour(2, 0), 16317688);
    EXPECT_EQ(GetPixelColour(3, 0), 0x0000F8);
    EXPECT_EQ(GetPixelColour(-1, 0), 0);
}

TEST_F(Drawing, RectanglesWithNegativeSizes) {
    FillRect(10, 0, -1, 1, 0x0000FF);  // column 10 only
    FillRect(10, 1, -5, 1, 0x0000FF);  // columns 6 to 10
    FillRect(10, 2, 5, 1, 0x0000FF);   // columns 10 to 14
    FillRect(10, 3, 0, 1, 0x0000FF);   // nothing
    EXPECT_EQ(Back(5, 0, 11, 4), (Rows{".....R.....", ".RRRRR.....", ".....RRRRR.", "..........."}));
}

TEST_F(Drawing, LinesThroughThePlotRoutine) {
    PlotLine(0, 0, 3, 1, 0x00FF00);
    EXPECT_EQ(Back(0, 0, 5, 2), (Rows{"GG...", "..GG."}));
}

// ---- The viewport ----

TEST_F(Drawing, ViewportAndClipWindow) {
    struct Case {
        int32_t x, y, w, h;
        int32_t viewport[4];
        int32_t clip[4];
    };
    for (const Case& c : {Case{0, 0, 0, 0, {0, 0, 320, 240}, {0, 0, 320, 240}},
                          Case{10, 10, 0, 0, {10, 10, 320, 240}, {10, 10, 310, 230}},
                          Case{-10, 0, 100, 50, {-10, 0, 100, 50}, {0, 0, 100, 50}},
                          Case{0, 0, 1024, 768, {0, 0, 1024, 768}, {0, 0, 320, 240}},
                          Case{400, 300, 50, 50, {400, 300, 50, 50}, {320, 240, 0, 0}},
                          Case{INT_MAX, INT_MIN, INT_MAX, INT_MAX, {INT_MAX, INT_MIN, INT_MAX, INT_MAX}, {320, 0, 0, 240}}}) {
        Device().SetViewport(c.x, c.y, c.w, c.h);
        const int32_t clip[4] = {TheScreen->clipX, TheScreen->clipY, TheScreen->clipWidth, TheScreen->clipHeight};
        EXPECT_EQ(std::vector<int32_t>(Device().viewport, Device().viewport + 4), std::vector<int32_t>(c.viewport, c.viewport + 4))
            << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(std::vector<int32_t>(clip, clip + 4), std::vector<int32_t>(c.clip, c.clip + 4))
            << c.x << "," << c.y << "," << c.w << "," << c.h;
    }
}

TEST_F(Drawing, DrawingStaysInsideTheScreenWhateverTheViewport) {
    // The clip window ends at the screen's edges: a large fill does not run into the next row.
    Device().SetViewport(10, 10, 0, 0);
    FillRect(0, 0, 400, 400, 0x0000FF);
    PutSprite(1, {std::string(400, 'G')});
    Device().DrawSprite(1, 0, 5);
    Device().DrawSpriteStretched(1, 0, 6, 1000, 1);
    EXPECT_EQ(LetterOf(BackPixel(9, 11)), '.');
    EXPECT_EQ(LetterOf(BackPixel(319, 239)), 'R');
    EXPECT_EQ(LetterOf(BackPixel(0, 16)), '.');
    EXPECT_EQ(LetterOf(BackPixel(319, 15)), 'G');
}

// ---- Slot numbers from the program ----

TEST_F(Drawing, NumbersOutsideTheTablesDoNothing) {
    DrawSprite(70000, 0, 0);
    DrawSprite(-1, 0, 0);
    DrawStripFrame(65536, 0, 0, 0);
    DrawSpriteRotatedZoomed(-5, 0, 0, 10, 2);
    CopyScreenToSprite(1e12, 0, 0, 4, 4);
    double w = 9, h = 9;
    QuerySpriteSize(65536, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(Back(0, 0, 2, 2), (Rows{"..", ".."}));
}

// ---- The colour key as the writers see it ----

TEST_F(Drawing, QuantisedKeyNeedsNoScreen) {
    EXPECT_EQ(Device().QuantisedColourKey(), 0xF8008000u);
    Device().SetBlendAmount(0.5f);             // a blend mode does not change it
    Device().SetViewport(400, 400, 10, 10);    // nor a probe point off the screen
    EXPECT_EQ(Device().QuantisedColourKey(), 0xF8008000u);
    EXPECT_EQ(LetterOf(BackPixel(4, 4)), '.');  // and nothing was drawn
    SetColourKey(0);
    EXPECT_EQ(Device().QuantisedColourKey(), 0u);
}

// ---- Zero areas ----

TEST_F(Drawing, GrabbingNothingIsAnEmptySurfaceWithoutAMessage) {
    testing::internal::CaptureStdout();
    CopyScreenToSprite(1, 0, 0, 0, 10);
    CopyScreenToSprite(2, 5, 5, 10, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(Device().sprites[1].HasPixels());
    EXPECT_EQ(Device().sprites[1].width, 0);
    EXPECT_FALSE(Device().sprites[2].HasPixels());
}

TEST_F(Drawing, GrabbedAreasReachingOutsideAreTransparentThere) {
    FillBack('G');
    Device().SetViewport(0, 0, 0, 0);
    CopyScreenToSprite(1, 318, 0, 4, 1);  // two columns on the screen, two beyond
    const Surface& s = Device().sprites[1];
    ASSERT_EQ(s.width, 4);
    EXPECT_EQ(s.At(1, 0), Colour('G'));
    EXPECT_EQ(s.At(2, 0), s.colourKey);
    EXPECT_EQ(s.hasTransparent, 1);
    // (10, 10, 0, 0): the 10 x 10 area whose top-left is (10, 10).
    Surface grabbed;
    grabbed.GrabScreen(10, 10, 0, 0, kDefaultColourKey);
    EXPECT_EQ(grabbed.width, 10);
    EXPECT_EQ(grabbed.height, 10);
    EXPECT_EQ(grabbed.colourKey, kNoKey565);  // no transparent pixel
    // Wholly outside: the size stays, without pixels.
    grabbed.GrabScreen(400, 0, 410, 10, kDefaultColourKey);
    EXPECT_EQ(grabbed.width, 10);
    EXPECT_FALSE(grabbed.HasPixels());
}

TEST_F(Drawing, FromImageCutsTheRectangleAndFlagsTransparentRows) {
    RgbaImage image;
    Picture(image, {"RGB", "WYC", "M.K", "RRR"});
    Surface s;
    ImageRect rect{1, 9, 1, 9};
    s.FromImage(image, kDefaultColourKey, &rect);
    EXPECT_EQ(rect.right, 2);
    EXPECT_EQ(rect.bottom, 3);
    EXPECT_EQ(Letters(s), (Rows{"YC", "kK", "RR"}));
    EXPECT_EQ((std::vector<int>{s.rowFlags[0], s.rowFlags[1], s.rowFlags[2]}), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(s.hasTransparent, 1);
    // Without a transparent pixel the key is 0xFFFF.
    ImageRect top{0, 2, 0, 0};
    s.FromImage(image, kDefaultColourKey, &top);
    EXPECT_EQ(s.colourKey, 0xFFFF);
    EXPECT_EQ(s.hasTransparent, 0);
    // A rectangle outside the picture gives an empty Surface.
    ImageRect outside{5, 9, 0, 0};
    s.FromImage(image, kDefaultColourKey, &outside);
    EXPECT_FALSE(s.HasPixels());
}

TEST_F(Drawing, TransposedAndCopiedSurfaces) {
    RgbaImage image;
    Picture(image, {"RG.", "BWY"});
    Surface s, copy;
    s.FromImage(image, kDefaultColourKey);
    copy.CopyFrom(s);
    s.Transposed();
    EXPECT_EQ(Letters(s), (Rows{"RB", "GW", "kY"}));
    EXPECT_EQ((std::vector<int>{s.rowFlags[0], s.rowFlags[1], s.rowFlags[2]}), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(Letters(copy), (Rows{"RGk", "BWY"}));
    EXPECT_EQ(copy.hasTransparent, 1);
    EXPECT_EQ(copy.rowFlags[0], 1);
}

TEST_F(Drawing, PlaceholderIsACrossOnBlue) {
    Surface s;
    s.MakePlaceholder();
    ASSERT_EQ(s.width, 14);
    EXPECT_EQ(s.At(0, 0), Colour('B'));
    EXPECT_EQ(s.At(4, 4), Colour('W'));
    EXPECT_EQ(s.At(10, 4), Colour('W'));
    EXPECT_EQ(s.At(11, 4), Colour('W'));
    EXPECT_EQ(s.At(5, 4), Colour('B'));
    EXPECT_EQ(s.hasTransparent, 0);
}

}  // namespace
