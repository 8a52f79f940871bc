/*
 * Drives the handheld screen through its drawing, flipping, opening and clean-up calls and checks
 * each result where the program would see it. Each drawing test flips the back buffer and compares
 * the frame last published by the platform layer, pixel by pixel, with the pixels it expects. Line
 * tests compare against a reference walk over every point of the line, including random lines from
 * a fixed seed. Other tests read the emulated display registers back through their window, and
 * upper-memory buffers through their physical addresses; every test starts from the FreshHandheld
 * fixture, whose opening has already published one frame.
 */
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <tuple>

#include "gfx3d/frontend/gl.h"
#include "handheld_fixture.h"
#include "platform/gp2x_layout.h"

namespace {

using Pixel = std::tuple<int, int, uint16_t>;

// Reads one 16-bit display register at the given offset from the register window the screen
// opened, so tests see the values the screen code wrote there.
uint16_t Register(uint32_t offset) { return platform::ReadRegister16(ScreenRegisterWindow(), offset); }

// Gives each test two small source pictures in upper memory, for blits that read them by physical
// address.
class ScreenTest : public FreshHandheld {
protected:
    void SetUp() override {
        // The base class opens the screen first, and the pictures are taken from the upper memory
        // that opening set up; without an open screen, as the last test shows, UpperMalloc returns
        // null.
        FreshHandheld::SetUp();
        // A 4 x 3 source picture (stride 8 bytes): row r, column c holds 0x0100 * (r + 1) + c + 1.
        picture = static_cast<uint16_t*>(UpperMalloc(4 * 3 * 2));
        // Row 0 holds 0x101..0x104, row 1 0x201..0x204 and row 2 0x301..0x304, so each value names
        // its own place and a blit that reads the wrong row or column shows up in the expected
        // lists.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) picture[r * 4 + c] = static_cast<uint16_t>(0x0100 * (r + 1) + c + 1);
        }
        // A 3 x 2 picture: its rows start 6 bytes apart, so every other row starts mid-word.
        narrow = static_cast<uint16_t*>(UpperMalloc(3 * 2 * 2));
        // 0xA1..0xA3 form row 0 and 0xB1..0xB3 row 1, so the expected pixels show which row and
        // column a copy read.
        const uint16_t narrowPixels[6] = {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3};
        std::memcpy(narrow, narrowPixels, sizeof narrowPixels);
    }

    // BlitCopy takes its source as a physical address, so the pictures' upper-memory pointers are
    // converted before each draw.
    uint32_t Picture() const { return UpperToPhysical(picture); }
    uint32_t Narrow() const { return UpperToPhysical(narrow); }

    // Shows the back buffer and returns the frame that reached the frame sinks.
    std::vector<uint16_t> Publish() {
        // The returned frame holds 320 x 240 pixels row by row, which the tests index as y * 320 +
        // x.
        TheScreen->ScreenFlip();
        return platform::LastPublishedFrame();
    }

    uint16_t* picture = nullptr;
    uint16_t* narrow = nullptr;
};

// One drawing scenario: draw gets the screen and the physical addresses of the 4 x 3 and 3 x 2
// pictures, and expected lists (x, y, colour) for each pixel the drawing may change.
struct DrawCase {
    const char* name;
    std::function<void(Gp2xScreen&, uint32_t picture, uint32_t narrow)> draw;
    std::vector<Pixel> expected;  // every other pixel stays 0
};

TEST_F(ScreenTest, DrawingReachesThePublishedFrameExactly) {
    const DrawCase cases[] = {
        {"fill", [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenFillRect(2, 3, 3, 2, 0x1234); },
         {{2, 3, 0x1234}, {3, 3, 0x1234}, {4, 3, 0x1234}, {2, 4, 0x1234}, {3, 4, 0x1234}, {4, 4, 0x1234}}},
        {"fill at an odd x", [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenFillRect(5, 1, 2, 1, 0xF800); },
         {{5, 1, 0xF800}, {6, 1, 0xF800}}},
        {"fill with negative sizes lies left of and above x, y",
         [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenFillRect(10, 10, -3, -2, 0x07E0); },
         {{7, 8, 0x07E0}, {8, 8, 0x07E0}, {9, 8, 0x07E0}, {7, 9, 0x07E0}, {8, 9, 0x07E0}, {9, 9, 0x07E0}}},
        {"fill cut at the screen's corner",
         [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenFillRect(318, 238, 5, 5, 0x001F); },
         {{318, 238, 0x001F}, {319, 238, 0x001F}, {318, 239, 0x001F}, {319, 239, 0x001F}}},
        {"fill inside a clip window",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // Fill coordinates are relative to the clip origin: the fill covers x 99..107, y
             // 51..59 on screen, and the window x 100..102, y 50..51 keeps only row 51.
             s.clipX = 100, s.clipY = 50, s.clipWidth = 3, s.clipHeight = 2;
             s.ScreenFillRect(-1, 1, 9, 9, 0x4444);
         },
         {{100, 51, 0x4444}, {101, 51, 0x4444}, {102, 51, 0x4444}}},
        {"fill wholly outside the clip window",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // On screen the fill covers x 103..106, y 50..53, which begins just past the window's
             // last column 102, so nothing changes.
             s.clipX = 100, s.clipY = 50, s.clipWidth = 3, s.clipHeight = 2;
             s.ScreenFillRect(3, 0, 4, 4, 0x4444);
         },
         {}},
        {"clear after a fill",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // BlitClear has to zero the whole back buffer, including pixels a blitter fill has
             // just set.
             s.BlitFillRect(0, 0, 320, 240, 0xFFFF);
             s.BlitClear();
         },
         {}},
        {"copy", [](Gp2xScreen& s, uint32_t p, uint32_t) { s.BlitCopy(p, 0, 0, 8, 10, 20, 4, 3); },
         {{10, 20, 0x101}, {11, 20, 0x102}, {12, 20, 0x103}, {13, 20, 0x104},
          {10, 21, 0x201}, {11, 21, 0x202}, {12, 21, 0x203}, {13, 21, 0x204},
          {10, 22, 0x301}, {11, 22, 0x302}, {12, 22, 0x303}, {13, 22, 0x304}}},
        {"copy from an odd x to an odd x", [](Gp2xScreen& s, uint32_t p, uint32_t) { s.BlitCopy(p, 1, 1, 8, 11, 21, 2, 2); },
         {{11, 21, 0x202}, {12, 21, 0x203}, {11, 22, 0x302}, {12, 22, 0x303}}},
        {"copy from an odd x to an even x", [](Gp2xScreen& s, uint32_t p, uint32_t) { s.BlitCopy(p, 1, 0, 8, 10, 20, 3, 1); },
         {{10, 20, 0x102}, {11, 20, 0x103}, {12, 20, 0x104}}},
        {"copy from an even x to an odd x", [](Gp2xScreen& s, uint32_t p, uint32_t) { s.BlitCopy(p, 0, 2, 8, 13, 25, 2, 1); },
         {{13, 25, 0x301}, {14, 25, 0x302}}},
        {"copy of the second row of a 3-pixel-wide picture",
         [](Gp2xScreen& s, uint32_t, uint32_t n) { s.BlitCopy(n, 0, 1, 6, 30, 30, 3, 1); },
         {{30, 30, 0xB1}, {31, 30, 0xB2}, {32, 30, 0xB3}}},
        {"copy of a 3-pixel-wide picture from its second column",
         [](Gp2xScreen& s, uint32_t, uint32_t n) { s.BlitCopy(n, 1, 0, 6, 31, 31, 2, 2); },
         {{31, 31, 0xA2}, {32, 31, 0xA3}, {31, 32, 0xB2}, {32, 32, 0xB3}}},
        {"keyed copy leaves the key's pixels",
         [](Gp2xScreen& s, uint32_t p, uint32_t) {
             // The white background shows where the keyed copy skipped: only source pixel 0x0202,
             // at (11, 21), equals the key.
             s.BlitFillRect(10, 20, 4, 3, 0xFFFF);
             s.BlitCopyKeyed(p, 0, 0, 8, 10, 20, 4, 3, 0x0202);
         },
         {{10, 20, 0x101}, {11, 20, 0x102}, {12, 20, 0x103}, {13, 20, 0x104},
          {10, 21, 0x201}, {11, 21, 0xFFFF}, {12, 21, 0x203}, {13, 21, 0x204},
          {10, 22, 0x301}, {11, 22, 0x302}, {12, 22, 0x303}, {13, 22, 0x304}}},
        {"shallow line", [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenDrawLine(0, 0, 5, 2, 0xFFFF); },
         {{0, 0, 0xFFFF}, {1, 0, 0xFFFF}, {2, 1, 0xFFFF}, {3, 1, 0xFFFF}, {4, 2, 0xFFFF}, {5, 2, 0xFFFF}}},
        {"steep line drawn backwards", [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenDrawLine(101, 103, 100, 100, 0x1111); },
         {{101, 103, 0x1111}, {101, 102, 0x1111}, {100, 101, 0x1111}, {100, 100, 0x1111}}},
        {"diagonal line", [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenDrawLine(7, 7, 4, 10, 0x2222); },
         {{7, 7, 0x2222}, {6, 8, 0x2222}, {5, 9, 0x2222}, {4, 10, 0x2222}}},
        {"line of one point", [](Gp2xScreen& s, uint32_t, uint32_t) { s.ScreenDrawLine(50, 50, 50, 50, 0x3333); },
         {{50, 50, 0x3333}}},
        {"line partly off the screen draws its inside pixels, even outside the clip window",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // With origin (10, 10) the line spans screen x -2..2 on row 15; lines are cut at the
             // screen's edges but, unlike fills, not at the clip window.
             s.clipX = 10, s.clipY = 10, s.clipWidth = 5, s.clipHeight = 5;
             s.ScreenDrawLine(-12, 5, -8, 5, 0x5555);
         },
         {{0, 15, 0x5555}, {1, 15, 0x5555}, {2, 15, 0x5555}}},
        {"additive 128 of white onto 0x0841",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // Additive adds each channel of the colour scaled by amount / 256: red and blue 31 *
             // 128 >> 8 = 15, plus 1, give 16; green 63 * 128 >> 8 = 31, plus 2, gives 33; packed,
             // 0x8430.
             s.ScreenFillRect(0, 0, 2, 1, 0x0841);
             s.SetBlendMode(128);
             s.ScreenFillRect(0, 0, 2, 1, 0xFFFF);
         },
         {{0, 0, 0x8430}, {1, 0, 0x8430}}},
        {"additive 255 of white onto white saturates",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // Red and blue 31 + 30 and green 63 + 62 all stop at their channel's maximum.
             s.ScreenFillRect(0, 0, 1, 1, 0xFFFF);
             s.SetBlendMode(255);
             s.ScreenFillRect(0, 0, 1, 1, 0xFFFF);
         },
         {{0, 0, 0xFFFF}}},
        {"additive 255 of blue onto blue saturates blue alone",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // Blue stops at 31 while red and green, 0 in both colours, stay 0: the saturated
             // channel does not spill into its neighbours.
             s.ScreenFillRect(0, 0, 1, 1, 0x001F);
             s.SetBlendMode(255);
             s.ScreenFillRect(0, 0, 1, 1, 0x001F);
         },
         {{0, 0, 0x001F}}},
        {"translucent -128 of white onto black",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // A negative amount weighs the colour by 128 / 256 and the background by the rest:
             // white onto black gives red 15, green 31, blue 15, that is 0x7BEF.
             s.SetBlendMode(-128);
             s.ScreenFillRect(3, 0, 1, 1, 0xFFFF);
         },
         {{3, 0, 0x7BEF}}},
        {"translucent -255 of red onto blue is almost red",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // The red fill weighs 255 / 256, 31 * 255 >> 8 = 30, shifted to 0xF000; the blue
             // background weighs 1 / 256, and 31 * 1 >> 8 rounds down to 0.
             s.ScreenFillRect(0, 0, 1, 1, 0x001F);
             s.SetBlendMode(-255);
             s.ScreenFillRect(0, 0, 1, 1, 0xF800);
         },
         {{0, 0, 0xF000}}},
        {"translucent -64 of green onto red",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             s.ScreenFillRect(0, 0, 1, 1, 0xF800);
             s.SetBlendMode(-64);
             s.ScreenFillRect(0, 0, 1, 1, 0x07E0);
         },
         // red (0xF800 * 192) >> 8 = 0xBA00 -> 0xB800; green (0x07E0 * 64) >> 8 = 0x01F8 -> 0x01E0
         {{0, 0, 0xB9E0}}},
        {"a blended line goes through the plot routine",
         [](Gp2xScreen& s, uint32_t, uint32_t) {
             // With a blend set, lines also go through the screen's plot routine, so both points
             // get the same 0x7BEF as the translucent fill.
             s.SetBlendMode(-128);
             s.ScreenDrawLine(0, 0, 1, 0, 0xFFFF);
         },
         {{0, 0, 0x7BEF}, {1, 0, 0x7BEF}}},
    };
    // Each case starts from a cleared back buffer and a full-screen clip window at origin 0,
    // because earlier cases move the clip window.
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        TheScreen->BlitClear();
        TheScreen->clipX = TheScreen->clipY = 0;
        TheScreen->clipWidth = 320;
        TheScreen->clipHeight = 240;
        c.draw(*TheScreen, Picture(), Narrow());
        std::vector<uint16_t> frame = Publish();
        std::vector<uint16_t> expected(320 * 240, 0);
        for (const auto& [x, y, value] : c.expected) expected[y * 320 + x] = value;
        // Reporting stops after five wrong pixels, so one bad case does not print thousands of
        // lines.
        int wrong = 0;
        for (int i = 0; i < 320 * 240 && wrong < 5; ++i) {
            if (frame[i] != expected[i]) {
                ADD_FAILURE() << "pixel (" << i % 320 << ", " << i / 320 << ") is 0x" << std::hex << frame[i]
                              << ", expected 0x" << expected[i];
                ++wrong;
            }
        }
        // The loop never resets the blend itself, so a case that sets one relies on the flip
        // putting it back to 0 with PlotPlain; otherwise the next case would draw blended.
        EXPECT_EQ(TheScreen->blendAmount, 0) << "every flip sets the blend back to opaque";
        EXPECT_EQ(TheScreen->plot, &PlotPlain);
    }
}

// The points of a line that lie on the screen, as a walk of every point of it finds them: the walk
// as the screen drew lines before it learned to start and stop at the screen's edges.
std::set<std::pair<int64_t, int64_t>> EveryPointWalk(int32_t clipX, int32_t clipY, int32_t x0, int32_t y0, int32_t x1,
                                                     int32_t y1) {
    // Points are kept in screen coordinates, after the clip origin is added, and any off the 320 x
    // 240 screen are dropped, so they compare directly with the pixels found in the published
    // frame.
    std::set<std::pair<int64_t, int64_t>> points;
    auto put = [&](int64_t x, int64_t y) {
        if (x + clipX >= 0 && x + clipX < 320 && y + clipY >= 0 && y + clipY < 240) points.insert({x + clipX, y + clipY});
    };
    int64_t x = x0, y = y0;
    // All arithmetic is 64-bit: x1 - x0 reaches 2^32 - 1 for ends at INT32_MIN and INT32_MAX,
    // which would overflow int32_t.
    const int64_t dx = std::abs(int64_t{x1} - x0), dy = std::abs(int64_t{y1} - y0);
    const int64_t sx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0, sy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
    // The axis with the larger span gets one step per point; when dx equals dy, y is the major
    // axis and error stays positive, so x moves with every step.
    const bool alongX = dx > dy;
    const int64_t da = alongX ? dx : dy, db = alongX ? dy : dx;
    // Worked for (0, 0) to (5, 2): da 5, db 2, error starts at -1 and runs 3, -3, 1, -5, -1, so y
    // steps after the 2nd and 4th points, giving (0,0) (1,0) (2,1) (3,1) (4,2) (5,2), as in the
    // shallow line case above.
    int64_t error = 2 * db - da;
    // da + 1 points with both ends included; a line of one point has da 0 and puts that point
    // once.
    for (int64_t i = 0; i <= da; ++i) {
        put(x, y);
        (alongX ? x : y) += alongX ? sx : sy;
        if (error > 0) {
            (alongX ? y : x) += alongX ? sy : sx;
            error += 2 * db - 2 * da;
        } else {
            error += 2 * db;
        }
    }
    return points;
}

TEST_F(ScreenTest, LinesAcrossTheEdgesDrawWhatTheWalkOfEveryPointDraws) {
    struct LineCase {
        const char* name;
        int32_t clipX, clipY, x0, y0, x1, y1;
        std::vector<std::pair<int64_t, int64_t>> expected;  // empty: what the walk of every point draws
    };
    // The two far-off lines list their points outright, because walking them would take about 2^32
    // steps.
    std::vector<std::pair<int64_t, int64_t>> row5, diagonal;
    for (int64_t x = 0; x < 320; ++x) row5.push_back({x, 5});
    for (int64_t t = 0; t < 240; ++t) diagonal.push_back({t, t});
    std::vector<LineCase> cases = {
        {"shallow, in through the left edge", 0, 0, -50, 10, 30, 40, {}},
        {"shallow, out through the right edge, backwards", 0, 0, 400, 7, 250, 60, {}},
        {"steep, through the top and the bottom", 0, 0, 100, -30, 160, 300, {}},
        {"corner to corner, beyond both", 0, 0, -10, -10, 330, 250, {}},
        {"backwards through the top-right corner", 0, 0, 340, -20, 280, 40, {}},
        {"just past the top-left corner", 0, 0, -5, 3, 3, -5, {}},
        {"along the bottom row, off both ends", 0, 0, -5, 239, 400, 239, {}},
        {"down the last column, off both ends", 0, 0, 319, -7, 319, 260, {}},
        {"wholly above the screen", 0, 0, -100, -1, 500, -40, {}},
        {"off the screen past a corner", 0, 0, 300, 260, 340, 200, {}},
        {"a diagonal through the bottom-left corner", 0, 0, -3, 236, 3, 242, {}},
        {"with the clip window's origin moved", 100, 50, -200, -100, 300, 220, {}},
        {"with the clip window's origin off the screen", -40, 400, 10, -500, 90, -300, {}},
        {"a shallow line of two million points", 0, 0, -1000000, 7, 1000000, 200, {}},
        {"a steep line of two million points", 0, 0, 3, 1000000, 300, -1000000, {}},
        {"far off: from one end of the numbers to the other", 0, 0, INT32_MIN, 5, INT32_MAX, 5, row5},
        {"far off: the diagonal of the numbers", 0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, diagonal},
    };
    // And lines at random across the edges, from a fixed seed.
    std::mt19937 random(40);
    // Ends range well past every edge and origins shift by up to 60 either way, so random lines
    // enter, leave or miss the screen; seed 40 makes every run draw the same 300 lines.
    std::uniform_int_distribution<int32_t> x(-400, 720), y(-300, 540), origin(-60, 60);
    for (int n = 0; n < 300; ++n) cases.push_back({"at random", origin(random), origin(random), x(random), y(random), x(random), y(random), {}});

    for (const LineCase& c : cases) {
        // The trace prints the ends and the origin, so a failing random line can be drawn again by
        // hand.
        SCOPED_TRACE(testing::Message() << c.name << ": (" << c.x0 << ", " << c.y0 << ") to (" << c.x1 << ", " << c.y1
                                        << "), clip origin (" << c.clipX << ", " << c.clipY << ")");
        TheScreen->BlitClear();
        TheScreen->clipX = c.clipX;
        TheScreen->clipY = c.clipY;
        TheScreen->ScreenDrawLine(c.x0, c.y0, c.x1, c.y1, 0xFFFF);
        std::vector<uint16_t> frame = Publish();
        std::set<std::pair<int64_t, int64_t>> drawn;
        // Any nonzero pixel counts as drawn, since the line is 0xFFFF on a cleared buffer.
        for (int i = 0; i < 320 * 240; ++i) {
            if (frame[i] != 0) drawn.insert({i % 320, i / 320});
        }
        // An empty expected list means the reference walk decides.
        const std::set<std::pair<int64_t, int64_t>> expected =
            c.expected.empty() ? EveryPointWalk(c.clipX, c.clipY, c.x0, c.y0, c.x1, c.y1)
                               : std::set<std::pair<int64_t, int64_t>>(c.expected.begin(), c.expected.end());
        EXPECT_EQ(drawn, expected);
    }
}

TEST_F(ScreenTest, BlendedFillTouchesTheSamePixelsAsTheOpaqueFill) {
    // White blended at -100 or 100 over black leaves every touched pixel nonzero (31 * 100 >> 8 =
    // 12), so the nonzero pixels are exactly the ones the fill touched.
    auto changed = [&](int32_t blend) {
        TheScreen->BlitClear();
        TheScreen->clipX = 5, TheScreen->clipY = 5, TheScreen->clipWidth = 10, TheScreen->clipHeight = 10;
        TheScreen->SetBlendMode(blend);
        TheScreen->ScreenFillRect(-2, 8, 5, 5, 0xFFFF);
        std::vector<int> pixels;
        std::vector<uint16_t> frame = Publish();
        for (int i = 0; i < 320 * 240; ++i) {
            if (frame[i] != 0) pixels.push_back(i);
        }
        return pixels;
    };
    std::vector<int> opaque = changed(0);
    // (0..2, 8..9) moved by the clip origin: x 5..7, y 13..14.
    EXPECT_EQ(opaque, (std::vector<int>{13 * 320 + 5, 13 * 320 + 6, 13 * 320 + 7, 14 * 320 + 5, 14 * 320 + 6,
                                        14 * 320 + 7}));
    EXPECT_EQ(changed(-100), opaque);
    EXPECT_EQ(changed(100), opaque);
}

// Amounts are clamped to -255..255 on the full 32-bit value, and the sign alone picks the plot
// routine: 0 plain, negative blend, positive additive.
TEST_F(ScreenTest, SetBlendModeClampsAndChoosesThePlotRoutine) {
    const struct {
        int32_t amount, stored;
        PlotRoutine plot;
    } cases[] = {
        {0, 0, PlotPlain},          {-300, -255, PlotBlend},    {300, 255, PlotAdditive},
        {-1, -1, PlotBlend},        {1, 1, PlotAdditive},       {INT_MIN, -255, PlotBlend},
        {INT_MAX, 255, PlotAdditive}, {65736, 255, PlotAdditive},  // would be 200 as 16 bits
    };
    for (const auto& c : cases) {
        TheScreen->SetBlendMode(c.amount);
        EXPECT_EQ(TheScreen->blendAmount, c.stored) << c.amount;
        EXPECT_EQ(TheScreen->plot, c.plot) << c.amount;
    }
}

// openingOutput holds what the fixture's opening printed; that opening ran insmod exactly once.
TEST_F(ScreenTest, OpeningPreparesRegistersBuffersAndTheFrontEnd) {
    EXPECT_NE(openingOutput.find("Got /dev/mem at 0x"), std::string::npos) << openingOutput;
    EXPECT_NE(openingOutput.find("Got blitter at: 0x"), std::string::npos) << openingOutput;
    EXPECT_NE(openingOutput.find("BackBuffer is 0x"), std::string::npos) << openingOutput;
    EXPECT_NE(openingOutput.find(" (virtual)\n"), std::string::npos) << openingOutput;
    EXPECT_EQ(openingOutput.find("MMU hack failed"), std::string::npos);
    EXPECT_EQ(platform::ModuleCommands(), std::vector<std::string>{"/sbin/insmod mmuhack.o"});

    // Values the opening left in the registers; 0x5904 in the PLL is what SetCpuClock(240) writes,
    // per the clock test below.
    EXPECT_EQ(Register(gp2x::kRegDisplayMask), 0xFFFF);
    EXPECT_EQ(Register(gp2x::kRegDisplayControl) & 0x0400, 0x0400);
    EXPECT_EQ(Register(gp2x::kRegCpuPll), 0x5904);
    EXPECT_EQ(Register(gp2x::kRegScanoutLow), 0x1000);
    EXPECT_EQ(Register(gp2x::kRegScanoutHigh), 0x0310);
    EXPECT_EQ(Register(gp2x::kRegScanoutFirstLow), 0x1000);
    EXPECT_EQ(Register(gp2x::kRegScanoutFirstHigh), 0x0310);

    // Back buffer B, shown buffer A, at their physical addresses; the depth buffer is 320 x 240.
    EXPECT_EQ(UpperToPhysical(TheScreen->backBuffer), kFramebufferB);
    EXPECT_EQ(UpperToPhysical(TheScreen->shownBuffer), kFramebufferA);
    // 153600 bytes = 320 * 240 pixels, two bytes of depth each.
    EXPECT_EQ(GetUpperSize(TheScreen->depthBuffer), 153600);
    EXPECT_EQ(TheScreen->width, 320);
    EXPECT_EQ(TheScreen->height, 240);
    EXPECT_EQ(TheScreen->clipWidth, 320);
    EXPECT_EQ(TheScreen->clipHeight, 240);
    // The 3D front end draws into the back buffer and shares the screen's depth buffer, with a
    // pitch of 320 pixels.
    EXPECT_EQ(Gl.colourBuffer, TheScreen->backBuffer);
    EXPECT_EQ(Gl.depthBuffer, TheScreen->depthBuffer);
    EXPECT_EQ(Gl.pitch, 320);
    EXPECT_EQ(Gl.height, 240);

    // The opening showed framebuffer A as frame 0.
    EXPECT_EQ(platform::PublishedFrameCount(), 1u);
}

// A flip swaps the shown and back buffers, moves scanout to the new shown buffer, points the 3D
// front end at the new back buffer, resets the blend and publishes one frame.
TEST_F(ScreenTest, FlipsAlternateTheBuffersAndHandThemToTheFrontEnd) {
    uint16_t* a = TheScreen->shownBuffer;
    uint16_t* b = TheScreen->backBuffer;
    TheScreen->SetBlendMode(-50);
    TheScreen->ScreenFlip();
    EXPECT_EQ(TheScreen->shownBuffer, b);
    EXPECT_EQ(TheScreen->backBuffer, a);
    EXPECT_EQ(Register(gp2x::kRegScanoutLow), 0x1000);
    EXPECT_EQ(Register(gp2x::kRegScanoutHigh), 0x0338);
    EXPECT_EQ(Gl.colourBuffer, a);
    EXPECT_EQ(Gl.depthBuffer, TheScreen->depthBuffer);
    EXPECT_EQ(TheScreen->blendAmount, 0);
    EXPECT_EQ(platform::PublishedFrameCount(), 2u);

    // ScreenShowFirstBuffer goes back to A, without the blend reset; then it does nothing.
    TheScreen->SetBlendMode(-50);
    // The two calls together publish one frame, leaving the count at 3, and neither touches
    // Gl.colourBuffer.
    TheScreen->ScreenShowFirstBuffer();
    EXPECT_EQ(TheScreen->shownBuffer, a);
    EXPECT_EQ(Register(gp2x::kRegScanoutHigh), 0x0310);
    EXPECT_EQ(TheScreen->blendAmount, -50);
    EXPECT_EQ(Gl.colourBuffer, a) << "no hand-over";
    TheScreen->ScreenShowFirstBuffer();
    EXPECT_EQ(platform::PublishedFrameCount(), 3u);
}

TEST_F(ScreenTest, CleanUpRestoresTheRegistersThatTheOpeningSaved) {
    // A second opening saves what the first one set, and the clean-up restores those.
    testing::internal::CaptureStdout();
    TheScreen->ScreenInit(0, 320, 240, 0);
    TheScreen->ScreenCleanup();
    std::string out = testing::internal::GetCapturedStdout();
    // The clean-up's last output is "Cleaning up...", with no newline after it.
    EXPECT_EQ(out.substr(out.size() - 14), "Cleaning up...");
    EXPECT_EQ(Register(gp2x::kRegDisplayMask), 0xFFFF);
    EXPECT_EQ(Register(gp2x::kRegDisplayControl) & 0x0400, 0x0400);
    // The PLL ends at 0x4904, the value SetCpuClock(200) writes, not the 0x5904 that the opening
    // set.
    EXPECT_EQ(Register(gp2x::kRegCpuPll), 0x4904);
    // Buffers are released and the upper-memory mapping is closed: base null, descriptor -1.
    EXPECT_EQ(TheScreen->backBuffer, nullptr);
    EXPECT_EQ(TheScreen->depthBuffer, nullptr);
    EXPECT_EQ(UpperMemoryBase(), nullptr);
    EXPECT_EQ(UpperMemoryDescriptor(), -1);
}

TEST_F(ScreenTest, OtherSizesAreKeptToTheFramebuffers) {
    testing::internal::CaptureStdout();
    // A size larger than the framebuffers is not taken; width and height stay 320 x 240.
    TheScreen->ScreenInit(0, 640, 480, 0);
    EXPECT_EQ(TheScreen->width, 320);
    EXPECT_EQ(TheScreen->height, 240);
    // 320 x 200 with the rotation flag is accepted; its depth buffer is 320 * 200 * 2 = 128000
    // bytes.
    TheScreen->ScreenInit(0, 320, 200, 1);
    // The output of both openings is captured only to keep it off the test log.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(TheScreen->height, 200);
    EXPECT_EQ(GetUpperSize(TheScreen->depthBuffer), 128000);
    int32_t w = 0, h = 0;
    TheScreen->ScreenDimensions(w, h);
    EXPECT_EQ(w, 200) << "rotated: swapped";
    EXPECT_EQ(h, 320);
    TheScreen->rotated = 0;
    TheScreen->ScreenDimensions(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
}

TEST_F(ScreenTest, CpuClockRegister) {
    const struct {
        uint32_t mhz;
        uint16_t value;
    } cases[] = {{200, 0x4904}, {240, 0x5904}, {100, 0x2004}};
    // Each clock writes its own PLL value; 240 MHz matches what the opening set.
    for (const auto& c : cases) {
        TheScreen->SetCpuClock(c.mhz);
        EXPECT_EQ(Register(gp2x::kRegCpuPll), c.value) << c.mhz;
    }
}

TEST_F(ScreenTest, RotatesSmallFramesAndRefusesLargeOnes) {
    TheScreen->width = 3;
    TheScreen->height = 2;
    uint16_t frame[6] = {1, 2, 3, 4, 5, 6};  // rows 1 2 3 / 4 5 6
    // RotateFrame320 turns the frame a quarter turn counter-clockwise in place: the last column 3
    // 6 becomes the first row.
    TheScreen->RotateFrame320(frame);
    const uint16_t rotated[6] = {3, 6, 2, 5, 1, 4};  // rows 3 6 / 2 5 / 1 4
    EXPECT_EQ(0, std::memcmp(frame, rotated, sizeof frame));

    // 300 x 260 adds up to 560 but holds more pixels than the 320 x 240 buffer.
    TheScreen->width = 300;
    // 300 * 260 = 78000 pixels, above 320 * 240 = 76800, so the frame is refused with a message
    // and left untouched.
    TheScreen->height = 260;
    std::vector<uint16_t> large(300 * 260, 7);
    large[0] = 1;
    testing::internal::CaptureStdout();
    TheScreen->RotateFrame320(large.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RotateFrame320: a 300x260 frame is larger than 320x240\n");
    EXPECT_EQ(large[0], 1);

    // 240 x 320 goes through the static buffer: the top-left pixel ends bottom-left.
    TheScreen->width = 240;
    TheScreen->height = 320;
    std::vector<uint16_t> full(240 * 320, 0);
    full[0] = 9;
    // Rotated, the frame is 320 wide and 240 high: the old top-left pixel lands at x 0, y 239,
    // index 239 * 320.
    TheScreen->RotateFrame320(full.data());
    EXPECT_EQ(full[239 * 320], 9);
    // Puts the size back to the screen's usual 320 x 240.
    TheScreen->width = 320;
    TheScreen->height = 240;
}

TEST_F(ScreenTest, ModuleLoadMessages) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"module loads", [] {}, nullptr, {"/sbin/insmod mmuhack.o"}},
        {"module already loaded", [] { platform::SetDeviceState("/dev/mmuhack", platform::DeviceState::Present); },
         nullptr, {}},
        {"module fails", [] { platform::SetModuleLoadFails(true); }, "MMU hack failed\n", {"/sbin/insmod mmuhack.o"}},
        {"Open2X firmware", [] { platform::SetDeviceState("/etc/open2x", platform::DeviceState::Present); },
         "On Open2X modprobing mmuhack.o\n", {"/sbin/modprobe mmuhack"}},
    };
    // Each case resets the emulated devices, arranges one device state, then closes and reopens
    // the screen so the module step runs again under that state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ResetDevices();
        c.arrange();
        testing::internal::CaptureStdout();
        TheScreen->ScreenCleanup();
        TheScreen->ScreenInit(0, 320, 240, 0);
        std::string out = testing::internal::GetCapturedStdout();
        // Where no message is expected, the opening must at least not report a failed module load.
        if (c.message != nullptr) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("MMU hack failed"), std::string::npos) << out;
        }
        // An existing /dev/mmuhack means no command at all, and Open2X firmware uses modprobe
        // instead of insmod.
        EXPECT_EQ(platform::ModuleCommands(), c.commands);
        // The screen opens in every case, even when the module fails to load.
        EXPECT_TRUE(TheScreen->IsOpen());
    }
}

TEST_F(ScreenTest, WithoutDevMemTheScreenStaysClosedAndDrawsNothing) {
    platform::SetDeviceState("/dev/mem", platform::DeviceState::Absent);
    testing::internal::CaptureStdout();
    // Closing and reopening makes the opening run again without /dev/mem; it prints the error and
    // leaves the screen closed.
    TheScreen->ScreenCleanup();
    TheScreen->ScreenInit(0, 320, 240, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("can't open /dev/mem"), std::string::npos) << out;
    EXPECT_FALSE(TheScreen->IsOpen());
    // A blend, a fill, a line and a flip on the closed screen must not publish a frame.
    uint64_t frames = platform::PublishedFrameCount();
    TheScreen->SetBlendMode(-10);
    TheScreen->ScreenFillRect(0, 0, 10, 10, 0xFFFF);
    TheScreen->ScreenDrawLine(0, 0, 10, 10, 0xFFFF);
    TheScreen->ScreenFlip();
    EXPECT_EQ(platform::PublishedFrameCount(), frames);
    testing::internal::CaptureStdout();
    // With no upper memory mapped, UpperMalloc returns null and prints its message with no
    // newline.
    EXPECT_EQ(UpperMalloc(16), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UpperMalloc out of mem!");
}

}  // namespace
