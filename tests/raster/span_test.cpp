// Perspective spans: segments of 16 columns with the true values at both ends, the tail stepped
// by the reciprocal of its length, and the clip on either side.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "raster/triangle.h"
#include "raster_fixture.h"

namespace {

class Spans : public RasterFixture<64> {
protected:
    // A start edge at column x of row y with q, z and the varyings times q, and the per-column
    // gradients dq, dz and d(a.q).
    TriangleEdge Edge(int32_t x, int32_t y, int32_t q, int32_t z, std::initializer_list<int32_t> aq, int32_t dq,
                      int32_t dz, std::initializer_list<int32_t> daq) {
        TriangleEdge e{};
        e.x = x;
        e.y = y;
        e.values[kCarriedQ] = static_cast<uint32_t>(q);
        e.values[kCarriedZ] = static_cast<uint32_t>(z);
        gradients.gx[kCarriedQ] = static_cast<uint32_t>(dq);
        gradients.gx[kCarriedZ] = static_cast<uint32_t>(dz);
        int32_t i = kCarriedVaryings;
        for (int32_t value : aq) e.values[i++] = static_cast<uint32_t>(value);
        i = kCarriedVaryings;
        for (int32_t value : daq) gradients.gx[i++] = static_cast<uint32_t>(value);
        e.gradients = &gradients;
        return e;
    }
    std::string Row(int32_t y, int32_t columns) { return Coverage(y + 1)[static_cast<size_t>(y)].substr(0, columns); }

    TriangleGradients gradients{};
};

TEST_F(Spans, EmptyRangesDrawNothing) {
    const struct {
        int32_t x, end, minX, maxX;
    } cases[] = {{5, 5, 0, 64}, {9, 5, 0, 64}, {3, 10, 10, 64}, {-20, -4, 0, 64}, {40, 50, 0, 40}, {50, 60, 0, 40}};
    for (const auto& c : cases) {
        Clear();
        const TriangleEdge e = Edge(c.x, 1, kOne, 0, {kOne}, 0, kOne, {0});
        RasterSpanPlainZ(e, c.end, c.minX, c.maxX);
        RasterSpanPlain(e, c.end, c.minX, c.maxX);
        RasterSpanCol(Edge(c.x, 1, kOne, 0, {kOne, kOne, kOne}, 0, 0, {0, 0, 0}), c.end, c.minX, c.maxX);
        EXPECT_TRUE(Written().empty()) << c.x << " to " << c.end;
        EXPECT_EQ(Depth(c.x >= 0 && c.x < 64 ? c.x : 0, 1), 0xFFFF);
    }
}

TEST_F(Spans, SegmentsOfSixteenAndATailSteppedByItsReciprocal) {
    // z from 0 by 1.0 per column: exact in a segment; a tail of 3 steps by 0xFFFF (1/3 is 0x5555).
    struct Case {
        int32_t x, end, minX, maxX;
        std::vector<uint16_t> depths;  // from column x (or min x) on
    };
    std::vector<uint16_t> sixteen, seventeen;
    for (uint16_t d = 0; d < 17; ++d) (d < 16 ? sixteen : seventeen).push_back(d);
    seventeen.insert(seventeen.begin(), sixteen.begin(), sixteen.end());
    const Case cases[] = {
        {0, 16, 0, 64, sixteen},
        {0, 17, 0, 64, seventeen},  // the tail of one gets the exact value at its column
        {0, 3, 0, 64, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Clear();
        RasterSpanPlainZ(Edge(c.x, 2, 0, 0, {}, 0, kOne, {}), c.end, c.minX, c.maxX);
        for (size_t k = 0; k < c.depths.size(); ++k) EXPECT_EQ(Depth(c.x + static_cast<int32_t>(k), 2), c.depths[k]) << k;
        EXPECT_EQ(Depth(c.end, 2), 0xFFFF);
        EXPECT_EQ(Colour(c.x, 2), 0xFFFF);
    }
    // Cut on the left at 10: the segments count from 10, values advanced by 7 columns; the tail
    // of 14 (26 to 39) steps by 14 x 1/14 = 0xFFFE and shows one less from its second pixel.
    Clear();
    RasterSpanPlainZ(Edge(3, 4, 0, 3 * kOne, {}, 0, kOne, {}), 40, 10, 64);
    EXPECT_EQ(Row(4, 41), std::string(10, '.') + std::string(30, '#') + ".");
    for (int32_t x = 10; x < 40; ++x) EXPECT_EQ(Depth(x, 4), x <= 26 ? x : x - 1) << x;
    // Cut on the right at 50: a segment 30 to 45 and an exact tail of 4.
    Clear();
    RasterSpanPlainZ(Edge(30, 5, 0, 30 * kOne, {}, 0, kOne, {}), 60, 0, 50);
    EXPECT_EQ(Row(5, 51), std::string(30, '.') + std::string(20, '#') + ".");
    for (int32_t x = 30; x < 50; ++x) EXPECT_EQ(Depth(x, 5), x) << x;
}

TEST_F(Spans, TrueValueAtTheStartOfEverySegment) {
    // q from 1.0 by 1/16 per column, u.q from 0 by 1/256: u = x / (256 + 16x). A strip texture
    // shows frac(u) - 1. Segment 0..15 steps by 0x80 up to 0x780, segment 16..31 starts at the
    // true 0x800 and steps by 0x2A; the tail 32..34 starts at the true 0xAAA and steps by 0x1A.
    std::vector<uint16_t> strip(65536);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint16_t>(i);
    GlSetTexture(strip.data(), 65536, 1);
    RasterSpanTex(Edge(0, 3, kOne, 0, {0, 0}, 0x1000, 0, {0x100, 0}), 35, 0, 64);
    const struct {
        int32_t x;
        uint16_t shown;
    } pixels[] = {{0, 0},       {1, 0x7F},     {15, 0x77F},   {16, 0x7FF},  {17, 0x829},
                  {31, 0xA75},  {32, 0xAA9},   {33, 0xAC3},   {34, 0xADD}};
    for (const auto& p : pixels) EXPECT_EQ(Colour(p.x, 3), p.shown) << p.x;
    EXPECT_EQ(Colour(35, 3), kSentinel);
}

TEST_F(Spans, TailStepOfTheLight) {
    // Light from 16.0 rising by 1.0: the tail's step 0xFFFF leaves the second pixel at level 16.
    RasterSpanLit(Edge(0, 0, kOne, 0, {16 * kOne}, 0, 0, {kOne}), 3, 0, 64);
    EXPECT_EQ(Colour(0, 0), 0x0861);
    EXPECT_EQ(Colour(1, 0), 0x0861);
    EXPECT_EQ(Colour(2, 0), 0x1082);
    EXPECT_EQ(Depth(0, 0), 0xFFFF);  // no depth without Z
}

TEST_F(Spans, KeyedTexelKeepsItsDepthWritten) {
    const uint16_t texel = 0x0302;
    GlSetTexture(&texel, 1, 1);
    GlSetColourKey(0x0302, 1);
    const TriangleEdge e = Edge(0, 6, kOne, 5 * kOne, {0, 0, kOne, kOne, kOne, kOne}, 0, 0, {0, 0, 0, 0, 0, 0});
    RasterSpanTexZ(e, 20, 0, 64);
    RasterSpanTexLitZ(e, 20, 0, 64);
    RasterSpanTexColZ(e, 20, 0, 64);
    RasterSpanTexColLitZ(e, 20, 0, 64);
    for (int32_t x = 0; x < 20; ++x) {
        EXPECT_EQ(Colour(x, 6), kSentinel);
        EXPECT_EQ(Depth(x, 6), 5);
    }
    GlSetColourKey(0x0302, 0);
    RasterSpanTexZ(e, 20, 0, 64);
    EXPECT_EQ(Colour(19, 6), 0x0302);
}

TEST_F(Spans, PlainZTestsTheDepth) {
    for (int32_t x = 0; x < 8; ++x) Depth(x, 7) = static_cast<uint16_t>(x % 2 == 0 ? 0 : 0xFFFF);
    RasterSpanPlainZ(Edge(0, 7, 0, 2 * kOne, {}, 0, 0, {}), 8, 0, 64);
    EXPECT_EQ(Row(7, 9), ".#.#.#.#.");
    EXPECT_EQ(Depth(1, 7), 2);
    EXPECT_EQ(Depth(2, 7), 0);
}

}  // namespace
