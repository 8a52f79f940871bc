// Triangles: coverage by the top-left rule (small cases, and random triangles against a
// brute-force reference in every variant on both paths), gradients and their rounding, clip,
// interlace and the choice of path.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "raster_fixture.h"

namespace {

using V = ShaderVariant;
using Picture = std::vector<std::string>;

class Triangles : public Raster8 {};

TEST_F(Triangles, CoverTheSamplePointsByTheTopLeftRule) {
    struct Case {
        int32_t ax, ay, bx, by, cx, cy;
        Picture covered;  // the first five rows
        bool everyVariant = false;  // in every variant on both paths, not only Plain's affine one
    };
    const Case cases[] = {
        {0, 0, 0, 64, 64, 0, {"####....", "###.....", "##......", "#.......", "........"}},
        {0, 0, 64, 0, 0, 64, {"........", "........", "........", "........", "........"}},  // clockwise
        // A square split along its diagonal: every pixel once, the diagonal to the triangle whose
        // left edge it is.
        {0, 0, 0, 64, 64, 64, {"........", "#.......", "##......", "###.....", "........"}},
        {0, 0, 64, 64, 64, 0, {"####....", ".###....", "..##....", "...#....", "........"}},
        // Half a pixel down and right: row 0 and column 0 lie above and left of it.
        {8, 8, 8, 72, 72, 8, {"........", ".###....", ".##.....", ".#......", "........"}},
        // Doubled areas of 15 and 16.
        {0, 0, 0, 5, 3, 0, {"........", "........", "........", "........", "........"}},
        {0, 0, 0, 4, 4, 0, {"#.......", "........", "........", "........", "........"}},
        // Every vertex between two sample rows.
        {0, 17, 0, 31, 100, 20, {"........", "........", "........", "........", "........"}},
        // A long thin one, and one whose middle vertex lies right of the long edge.
        {0, 0, 16, 64, 24, 0, {"##......", ".#......", ".#......", ".#......", "........"}},
        {40, 0, 8, 40, 72, 56, {"........", "..##....", ".###....", "...##...", "........"}},
        // A vertex below the last row whose number fits (y + 15 would wrap): refused.
        {-1, 0, -134217728, -134217728, 134217728, INT32_MAX,
         {"........", "........", "........", "........", "........"}, true},
    };
    const uint16_t texel = 0x0841;
    GlSetTexture(&texel, 1, 1);
    for (const Case& c : cases) {
        for (int32_t variant = 0; variant < (c.everyVariant ? kShaderVariantCount : 1); ++variant) {
            for (uint8_t perspective = 0; perspective < (c.everyVariant ? 2 : 1); ++perspective) {
                Clear();
                r.perspective = perspective;
                Triangle(static_cast<V>(variant), At(c.ax, c.ay), At(c.bx, c.by), At(c.cx, c.cy));
                EXPECT_EQ(Coverage(5), c.covered) << c.ax << "," << c.ay << " " << c.bx << "," << c.by << " " << c.cx
                                                  << "," << c.cy << " " << kVariantTags[variant]
                                                  << (perspective != 0 ? " perspective" : "");
            }
        }
    }
}

TEST_F(Triangles, DepthStepsByItsGradients) {
    const uint16_t texel = 0x0841;
    GlSetTexture(&texel, 1, 1);
    GlSetColourKey(0xF810, 1);
    const std::initializer_list<int32_t> varyings = {0, 0, kOne, kOne, kOne, 255 * kOne};
    Triangle(V::TexColLitZ, At(0, 0, 0, varyings), At(0, 64, 4 * kOne, varyings), At(64, 0, 0, varyings));
    const uint16_t expected[4][4] = {{0, 0, 0, 0}, {1, 1, 1, 0xFFFF}, {2, 2, 0xFFFF, 0xFFFF}, {3, 0xFFFF, 0xFFFF, 0xFFFF}};
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Depth(x, y), expected[y][x]) << x << "," << y;
    }
    EXPECT_EQ(Colour(0, 0), 0x0020);  // 0x0841 under light 255: red and blue lose their one step
}

TEST_F(Triangles, ClipKeepsTheValuesOfTheWholeTriangle) {
    // z rises by 1.0 per column and 0.5 per row from 0 at the top-left corner.
    const ScreenVertex a = At(0, 0, 0), b = At(0, 128, 4 * kOne), c = At(128, 0, 8 * kOne);
    r.SetClipRect(2, 2, 3, 3);
    Triangle(V::PlainZ, a, b, c);
    EXPECT_EQ(Coverage(6), (Picture{"........", "........", "..###...", "..###...", "..##....", "........"}));
    EXPECT_EQ(Depth(2, 2), 3);  // 2 + 1
    EXPECT_EQ(Depth(4, 2), 5);  // 4 + 1
    EXPECT_EQ(Depth(3, 4), 5);  // 3 + 2
}

TEST_F(Triangles, InterlaceDrawsEveryOtherRowWithTheSameValues) {
    const ScreenVertex a = At(0, 0, 0), b = At(0, 128, 8 * kOne), c = At(128, 0, 0);
    Triangle(V::PlainZ, a, b, c);
    const std::vector<uint16_t> whole = depth;
    for (int32_t offset : {0, 1}) {
        Clear();
        r.interlaceOffset = offset;
        r.interlaceMask = 1;
        Triangle(V::PlainZ, a, b, c);
        for (int32_t y = 0; y < kSize; ++y) {
            for (int32_t x = 0; x < kSize; ++x) {
                const bool drawn = ((y + offset) & 1) == 0;
                EXPECT_EQ(Depth(x, y), drawn ? whole[static_cast<size_t>(y * kSize + x)] : 0xFFFF);
            }
        }
    }
}

TEST_F(Triangles, BoundingBoxOutsideTheClipDrawsNothing) {
    const struct {
        int32_t dx, dy;
    } moves[] = {{128, 0}, {0, 128}, {-80, 0}, {0, -80}};
    for (const auto& m : moves) {
        Clear();
        Triangle(V::Plain, At(m.dx, m.dy), At(m.dx, m.dy + 64), At(m.dx + 64, m.dy));
        EXPECT_TRUE(Written().empty()) << m.dx << "," << m.dy;
    }
}

TEST_F(Triangles, ExtremeValuesWrapWithoutFault) {
    // Far corners, thin triangles and varyings at the ends of their range: the gradient products
    // pass 2^63 and every sum wraps. Nothing reaches a pixel outside the clip rectangle.
    const uint16_t texel = 0x0841;
    GlSetTexture(&texel, 1, 1);
    r.SetClipRect(2, 2, 4, 4);
    std::mt19937 random(7);
    const int32_t xs[] = {INT32_MIN, -0x40000000, -5, 0, 37, 100, 0x3FFFFFFF, INT32_MAX};
    const int32_t values[] = {INT32_MIN, -1, 0, 1, 0x7FFF, INT32_MAX};
    std::uniform_int_distribution<size_t> pickX(0, std::size(xs) - 1), pickValue(0, std::size(values) - 1);
    std::uniform_int_distribution<int32_t> y(-200, 300), w(-3, 3);
    for (int32_t i = 0; i < 300; ++i) {
        ScreenVertex v[3];
        for (ScreenVertex& p : v) {
            p = At(xs[pickX(random)], y(random), values[pickValue(random)], {}, w(random));
            for (int32_t& value : p.varyings) value = values[pickValue(random)];
        }
        for (int32_t variant = 0; variant < kShaderVariantCount; ++variant) {
            for (uint8_t perspective : {0, 1}) {
                r.perspective = perspective;
                Triangle(static_cast<V>(variant), v[0], v[1], v[2]);
            }
            ScreenVertex shortEnd = v[1];
            shortEnd.x = v[0].x / 16 + 300;  // lines stay short: they walk every step
            Line(static_cast<V>(variant), At(v[0].x / 16, v[0].y, v[0].z, {}, v[0].w), shortEnd);
            Point(static_cast<V>(variant), v[2]);
        }
    }
    for (int32_t y0 = 0; y0 < kSize; ++y0) {
        for (int32_t x0 = 0; x0 < kSize; ++x0) {
            if (x0 >= 2 && x0 < 6 && y0 >= 2 && y0 < 6) continue;
            EXPECT_EQ(Colour(x0, y0), kSentinel) << x0 << "," << y0;
            EXPECT_EQ(Depth(x0, y0), 0xFFFF) << x0 << "," << y0;
        }
    }
}

// A texture whose texel shows u: the strip is 65536 x 1 with texel c = c, so a pixel shows
// frac(u) - 1 (0 for a whole u).
class StripProbe {
public:
    StripProbe() : strip_(65536) {
        for (size_t i = 0; i < strip_.size(); ++i) strip_[i] = static_cast<uint16_t>(i);
        GlSetTexture(strip_.data(), 65536, 1);
    }

private:
    std::vector<uint16_t> strip_;
};

class WideTriangles : public RasterFixture<32> {};

TEST_F(WideTriangles, GradientsKeepTheRoundingOfTheAreaReciprocal) {
    // D = 12288, whose reciprocal 0x55555 lies just below 2^32 / 12288: u steps by 0xFFFF.
    StripProbe probe;
    Triangle(V::Tex, At(0, 0, 0, {0, 0}), At(0, 64, 0, {0, 0}), At(192, 0, 0, {12 * kOne, 0}));
    for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(Colour(x, 0), x == 0 ? 0 : 0xFFFF - x) << x;
    EXPECT_EQ(Colour(12, 0), kSentinel);
}

TEST_F(WideTriangles, EachTriangleTakesTheReciprocalOfItsOwnArea) {
    // The same triangle as above, drawn right after triangles of other areas (and of its own):
    // u keeps the step 0xFFFF of its own area reciprocal every time.
    StripProbe probe;
    const ScreenVertex before[][3] = {
        {At(0, 256, 0, {0, 0}), At(0, 320, 0, {0, 0}), At(64, 256, 0, {kOne, 0})},          // D = 4096
        {At(0, 256, 0, {0, 0}), At(0, 320, 0, {0, 0}), At(193, 256, 0, {kOne, 0})},         // D = 12352
        {At(0, 256, 0, {0, 0}), At(0, 320, 0, {0, 0}), At(192, 256, 0, {12 * kOne, 0})},   // D = 12288
    };
    for (const auto& t : before) {
        Clear();
        Triangle(V::Tex, t[0], t[1], t[2]);
        Triangle(V::Tex, At(0, 0, 0, {0, 0}), At(0, 64, 0, {0, 0}), At(192, 0, 0, {12 * kOne, 0}));
        for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(Colour(x, 0), x == 0 ? 0 : 0xFFFF - x) << x;
    }
}

TEST_F(WideTriangles, PerspectivePathDividesEverySixteenColumns) {
    // Row 0 runs 32 columns from u = 0 at w = 1.0 to u = 1.0 at w = 2.0 (q from 1.0 to 0.5).
    StripProbe probe;
    const ScreenVertex a = At(0, 0, 0, {0, 0}), b = At(0, 512, 0, {0, 0}), c = At(512, 0, 0, {kOne, 0}, 2 * kOne);
    struct Case {
        uint8_t perspective;
        int32_t threshold;
        uint16_t shown[5];  // columns 0, 1, 15, 16, 17
    };
    const Case cases[] = {
        // Segment 0..15: 0 to 1/(0.75) * 0.25 = 0x5555, by 0x555; segment 16..31 from 0x5555 by 0xAAA.
        {1, 0, {0, 0x554, 0x4FFA, 0x5554, 0x5FFE}},
        {1, 262144, {0, 0x554, 0x4FFA, 0x5554, 0x5FFE}},  // D = 262144 reaches the threshold
        // Affine: u by 0x800 per column.
        {1, 262145, {0, 0x7FF, 0x77FF, 0x7FFF, 0x87FF}},
        {0, 0, {0, 0x7FF, 0x77FF, 0x7FFF, 0x87FF}},
    };
    for (const Case& c0 : cases) {
        Clear();
        r.perspective = c0.perspective;
        r.areaThreshold = c0.threshold;
        Triangle(V::Tex, a, b, c);
        const int32_t columns[5] = {0, 1, 15, 16, 17};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Colour(columns[i], 0), c0.shown[i]) << int(c0.perspective) << " " << c0.threshold << " column "
                                                          << columns[i];
        }
        EXPECT_EQ(Colour(31, 0), c0.perspective && c0.threshold <= 262144 ? 0xF54A : 0xF7FF);
    }
}

// Brute force: the sample point (16X, 16Y) lies inside when it is on the inner side of all three
// edges; on an edge it counts when the edge runs downwards (a left edge) or leftwards (a top edge).
bool Inside(const ScreenVertex& p, const ScreenVertex& q, int64_t sx, int64_t sy) {
    const int64_t e = (sx - p.x) * (static_cast<int64_t>(q.y) - p.y) - (sy - p.y) * (static_cast<int64_t>(q.x) - p.x);
    if (e != 0) return e > 0;
    return q.y > p.y || (q.y == p.y && q.x < p.x);
}

template <int32_t Size>
std::vector<std::string> Reference(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                                   const swr::RasterizerSubdivAffine& clip) {
    std::vector<std::string> picture(Size, std::string(Size, '.'));
    const int64_t area = (static_cast<int64_t>(a.x) - b.x) * (c.y - a.y) - (static_cast<int64_t>(a.y) - b.y) * (c.x - a.x);
    if (area <= 15) return picture;
    for (int32_t y = clip.minY; y < clip.maxY; ++y) {
        for (int32_t x = clip.minX; x < clip.maxX; ++x) {
            if (Inside(a, b, 16 * x, 16 * y) && Inside(b, c, 16 * x, 16 * y) && Inside(c, a, 16 * x, 16 * y)) {
                picture[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
            }
        }
    }
    return picture;
}

class RandomTriangles : public Raster16 {
protected:
    // Corners from a little outside the buffer; mostly counter-clockwise, some clockwise.
    void Next(ScreenVertex (&v)[3]) {
        std::uniform_int_distribution<int32_t> coordinate(-40, 16 * 16 + 40);
        std::uniform_int_distribution<int32_t> snap(0, 3);
        std::uniform_int_distribution<int32_t> w(0x8000, 0x40000);
        for (ScreenVertex& p : v) {
            p = At(coordinate(random), coordinate(random), 0, {}, w(random));
            if (snap(random) == 0) p.x &= ~15;  // on the sample grid, where the ties are
            if (snap(random) == 0) p.y &= ~15;
        }
        if (snap(random) == 0) v[1].y = v[0].y;  // a horizontal edge
        const int64_t area = (static_cast<int64_t>(v[0].x) - v[1].x) * (v[2].y - v[0].y) -
                             (static_cast<int64_t>(v[0].y) - v[1].y) * (v[2].x - v[0].x);
        if (area < 0 && snap(random) != 0) std::swap(v[1], v[2]);
    }
    void RandomClip() {
        std::uniform_int_distribution<int32_t> edge(-2, 18);
        if (std::uniform_int_distribution<int32_t>(0, 3)(random) != 0) {
            r.SetClipRect(0, 0, 16, 16);
            return;
        }
        const int32_t x = edge(random), y = edge(random);
        r.SetClipRect(x, y, edge(random) - x, edge(random) - y);
        r.maxX = std::min(r.maxX, 16);
        r.maxY = std::min(r.maxY, 16);
    }
    std::mt19937 random{20240607};
};

TEST_F(RandomTriangles, CoverageMatchesTheBruteForceReference) {
    int32_t filled = 0;
    for (int32_t i = 0; i < 6000; ++i) {
        ScreenVertex v[3];
        Next(v);
        RandomClip();
        r.perspective = static_cast<uint8_t>(i & 1);
        Clear();
        Triangle(V::Plain, v[0], v[1], v[2]);
        const std::vector<std::string> expected = Reference<16>(v[0], v[1], v[2], r);
        ASSERT_EQ(Coverage(), expected) << "triangle " << i << ": " << v[0].x << "," << v[0].y << " " << v[1].x << ","
                                        << v[1].y << " " << v[2].x << "," << v[2].y;
        filled += !Written().empty();
    }
    EXPECT_GT(filled, 3000);  // the cases are not mostly empty
}

TEST_F(RandomTriangles, EveryVariantCoversTheSamePixels) {
    const uint16_t texel = 0x0841;
    GlSetTexture(&texel, 1, 1);
    GlSetColourKey(0xF810, 1);
    for (int32_t i = 0; i < 300; ++i) {
        ScreenVertex v[3];
        Next(v);
        RandomClip();
        for (ScreenVertex& p : v) {
            const int32_t values[6] = {0, 0, 0x8000, 0x8000, 0x8000, 10 * kOne};
            for (int k = 0; k < 6; ++k) p.varyings[k] = values[k];
        }
        for (int32_t variant = 0; variant < kShaderVariantCount; ++variant) {
            // The varyings start after u and v for the variants without texture.
            ScreenVertex w[3] = {v[0], v[1], v[2]};
            const int32_t skip = (variant & 8) != 0 ? 0 : 2;
            for (ScreenVertex& p : w) {
                for (int k = 0; k + skip < 6; ++k) p.varyings[k] = p.varyings[k + skip];
            }
            for (uint8_t perspective : {0, 1}) {
                Clear();
                r.perspective = perspective;
                Triangle(static_cast<V>(variant), w[0], w[1], w[2]);
                ASSERT_EQ(Coverage(), (Reference<16>(v[0], v[1], v[2], r)))
                    << kVariantTags[variant] << (perspective ? " perspective" : " affine") << " triangle " << i;
            }
        }
    }
}

}  // namespace
