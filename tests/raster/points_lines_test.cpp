// Points (the pixel holding the vertex, clip and interlace) and lines (exact integer stepping,
// the first end point left out, clip and interlace per pixel).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "raster_fixture.h"

namespace {

using V = ShaderVariant;
using Pixels = std::vector<std::pair<int32_t, int32_t>>;

class Points : public Raster16 {};

TEST_F(Points, LandOnThePixelHoldingThemWithinClipAndInterlace) {
    struct Case {
        int32_t x, y;  // 28.4
        std::array<int32_t, 4> clip;  // x, y, w, h
        int32_t offset, mask;
        Pixels drawn;
    };
    const Case cases[] = {
        {255, 100, {0, 0, 16, 16}, 0, 0, {{15, 6}}},
        {256, 100, {0, 0, 16, 16}, 0, 0, {}},
        {-1, 100, {0, 0, 16, 16}, 0, 0, {}},  // pixel -1, not 0
        {100, 255, {0, 0, 16, 16}, 0, 0, {{6, 15}}},
        {100, 256, {0, 0, 16, 16}, 0, 0, {}},
        {100, -1, {0, 0, 16, 16}, 0, 0, {}},
        {175, 200, {0, 0, 16, 16}, 0, 0, {{10, 12}}},  // 10.9375, 12.5
        {80, 9 * 16, {0, 10, 16, 6}, 0, 0, {}},        // row 9 above min y 10
        {80, 10 * 16, {0, 10, 16, 6}, 0, 0, {{5, 10}}},
        {80, 11 * 16 + 15, {0, 10, 16, 6}, 0, 0, {{5, 11}}},
        {3 * 16, 5 * 16, {4, 0, 12, 16}, 0, 0, {}},  // column 3 left of min x 4
        {80, 3 * 16, {0, 0, 16, 16}, 0, 1, {}},      // odd row, mask 1
        {80, 4 * 16, {0, 0, 16, 16}, 0, 1, {{5, 4}}},
        {80, 4 * 16, {0, 0, 16, 16}, 1, 1, {}},      // even row, offset 1
        {80, 3 * 16, {0, 0, 16, 16}, 1, 1, {{5, 3}}},
    };
    for (const Case& c : cases) {
        Clear();
        r.SetClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
        r.interlaceOffset = c.offset;
        r.interlaceMask = c.mask;
        Point(V::Plain, At(c.x, c.y));
        EXPECT_EQ(Written(), c.drawn) << c.x << ", " << c.y;
    }
}

TEST_F(Points, TakeTheVertexDepthAndVaryings) {
    Depth(2, 3) = 0x0100;
    Point(V::ColZ, At(2 * 16, 3 * 16, 0x00FF0000, {kOne, 0, kOne}));
    EXPECT_EQ(Colour(2, 3), 0xF81F);
    EXPECT_EQ(Depth(2, 3), 0x00FF);
    Point(V::ColZ, At(2 * 16, 3 * 16, 0x01000000, {0, kOne, 0}));  // behind: refused
    EXPECT_EQ(Colour(2, 3), 0xF81F);
}

class Lines : public Raster16 {};

TEST_F(Lines, StepOnePixelPerMajorUnitLeavingOutTheFirstEnd) {
    struct Case {
        int32_t x0, y0, x1, y1;  // 28.4
        Pixels drawn;            // in the order drawn, sorted by row then column below
    };
    const Case cases[] = {
        {16, 16, 31, 31, {}},  // both ends inside one pixel
        {16, 16, 16, 16, {}},
        {0, 0, 16, 0, {{1, 0}}},
        {0, 0, 48, 16, {{1, 0}, {2, 0}, {3, 1}}},
        {64, 64, 112, 48, {{5, 3}, {6, 3}, {7, 3}}},  // falling: the minor step comes first
        {48, 16, 0, 0, {{2, 0}, {1, 0}, {0, 0}}},     // the same line backwards covers others
        {0, 0, 32, 32, {{1, 1}, {2, 2}}},             // equal extents step along y
        {15, 15, 47, 47, {{1, 1}, {2, 2}}},           // fractions play no part
        {5 * 16, 2 * 16, 2 * 16, 9 * 16, {{4, 3}, {4, 4}, {3, 5}, {3, 6}, {2, 7}, {2, 8}, {2, 9}}},
    };
    for (const Case& c : cases) {
        Clear();
        Line(V::Plain, At(c.x0, c.y0), At(c.x1, c.y1));
        Pixels expected = c.drawn;
        std::sort(expected.begin(), expected.end(), [](auto a, auto b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        EXPECT_EQ(Written(), expected) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
}

TEST_F(Lines, CarryDepthAndVaryingsExactlyToTheSecondEnd) {
    // Depth words floor(k * d / 4) above the first end, on a steep line and on a flat one,
    // rising and falling.
    struct Case {
        int32_t x1, y1, z0, z1;
        uint16_t depths[4];
    };
    const Case cases[] = {
        {0, 4, 1 * kOne, 8 * kOne, {2, 4, 6, 8}},
        {0, 4, 8 * kOne, 1 * kOne, {6, 4, 2, 1}},
        {4, 1, 1 * kOne, 8 * kOne, {2, 4, 6, 8}},
        {4, 0, 8 * kOne, 1 * kOne, {6, 4, 2, 1}},
    };
    for (const Case& c : cases) {
        Clear();
        Line(V::PlainZ, At(0, 0, c.z0), At(c.x1 * 16, c.y1 * 16, c.z1));
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t x = c.x1 == 0 ? 0 : k;
            const int32_t y = c.x1 == 0 ? k : (c.y1 * k) / 4;
            EXPECT_EQ(Depth(x, y), c.depths[k - 1]) << "to " << c.x1 << "," << c.y1 << " pixel " << k;
        }
    }
    // Varyings through a texture that shows u: texel c of a 65536 x 1 strip is c, and the column
    // is (65535 * frac(u)) >> 16, frac(u) - 1 for any fraction but 0.
    std::vector<uint16_t> strip(65536);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint16_t>(i);
    GlSetTexture(strip.data(), 65536, 1);
    const struct {
        int32_t u0, u1;
        uint16_t shown[3];
    } ramps[] = {
        {0, kOne, {0x5554, 0xAAA9, 0}},       // 0x5555, 0xAAAA, 1.0
        {kOne, 0, {0xAAA9, 0x5554, 0}},       // 0xAAAA, 0x5555, 0
        {0, -kOne, {0xAAA9, 0x5554, 0}},      // -0x5556 (floor), -0xAAAB, -1.0
        {0x100, 0x103, {0x100, 0x101, 0x102}},  // remainders carried exactly: 0x101, 0x102, 0x103
    };
    for (const auto& ramp : ramps) {
        Clear();
        Line(V::Tex, At(0, 16, 0, {ramp.u0, 0}), At(48, 16, 0, {ramp.u1, 0}));
        EXPECT_EQ(Colour(0, 1), kSentinel);
        for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(Colour(k, 1), ramp.shown[k - 1]) << ramp.u0 << " pixel " << k;
    }
}

TEST_F(Lines, ClipAndInterlacePerPixel) {
    struct Case {
        int32_t x0, y0, x1, y1;
        int32_t offset, mask;
        Pixels drawn;
    };
    const Case cases[] = {
        {-5, 10, 5, 10, 0, 0, {{0, 10}, {1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}}},
        {7, -3, 7, 3, 0, 0, {{7, 0}, {7, 1}, {7, 2}, {7, 3}}},
        {0, 16, 15, 16, 0, 0, {}},  // along the row below the buffer
        {-40, 3, -20, 8, 0, 0, {}},
        {0, 0, 0, 5, 0, 1, {{0, 2}, {0, 4}}},
        {0, 0, 0, 5, 1, 1, {{0, 1}, {0, 3}, {0, 5}}},
    };
    for (const Case& c : cases) {
        Clear();
        r.interlaceOffset = c.offset;
        r.interlaceMask = c.mask;
        Line(V::Plain, At(c.x0 * 16, c.y0 * 16), At(c.x1 * 16, c.y1 * 16));
        EXPECT_EQ(Written(), c.drawn) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
    // A pixel skipped by the clip still advances the values: (0, 10) gets what it would get
    // without the clip, 3/8 of the way from -5 to 5 with z from 0 to 8.0.
    r.interlaceMask = 0;
    Clear();
    Line(V::PlainZ, At(-5 * 16, 10 * 16, 0), At(3 * 16, 10 * 16, 8 * kOne));
    EXPECT_EQ(Depth(0, 10), 5);
    EXPECT_EQ(Depth(3, 10), 8);
}

TEST_F(Lines, JoinedLinesDrawTheSharedPixelOnce) {
    // A closed outline: each line's pixels on their own, disjoint, the corners each in one.
    const std::pair<int32_t, int32_t> corners[] = {{2, 1}, {12, 4}, {5, 13}};
    std::set<std::pair<int32_t, int32_t>> all;
    size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        Clear();
        const auto [x0, y0] = corners[i];
        const auto [x1, y1] = corners[(i + 1) % 3];
        Line(V::Plain, At(x0 * 16, y0 * 16), At(x1 * 16, y1 * 16));
        const Pixels drawn = Written();
        total += drawn.size();
        all.insert(drawn.begin(), drawn.end());
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), corners[(i + 1) % 3]), 1);
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), corners[i]), 0);
    }
    EXPECT_EQ(all.size(), total);
    EXPECT_EQ(total, 10u + 9u + 12u);  // the longer extents: 10, 9 and 12 steps
}

}  // namespace
