// The fragment of every variant as exact colour and depth words: depth test and write, texel
// fetch with its column and row rule, colour key, vertex colour, light. The same pixel comes out
// of the point, line and triangle routines (both paths) alike.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "raster_fixture.h"

namespace {

using V = ShaderVariant;

// Texel (row, column) of the grid is 0x0100 * (row + 1) + column + 1.
const uint16_t kGrid[16] = {0x0101, 0x0102, 0x0103, 0x0104, 0x0201, 0x0202, 0x0203, 0x0204,
                            0x0301, 0x0302, 0x0303, 0x0304, 0x0401, 0x0402, 0x0403, 0x0404};
const uint16_t kWhite = 0xFFFF;
const uint16_t kMid = 0x8410;  // red 16, green 32, blue 16
const uint16_t kOdd = 0x5A5A;

enum Texture { kNone, kGridTexture, kWhiteTexel, kMidTexel, kOddTexel };

struct Case {
    V variant;
    std::vector<int32_t> varyings;
    int32_t z;
    uint16_t storedDepth;
    Texture texture;
    bool key;  // the grid's texel 0x0302 is the key, enabled
    uint16_t colour;  // kSentinel: nothing written
    uint16_t depth;
};

constexpr int32_t kHalf = 0x8000;
constexpr uint16_t kNoColour = kSentinel;

const Case kCases[] = {
    // Plain: always white, no depth touched.
    {V::Plain, {}, 0x12345678, 0x4444, kNone, false, 0xFFFF, 0x4444},
    // Depth: the top 16 bits of z (unsigned), passing when not greater than the stored word.
    {V::PlainZ, {}, 0x12345678, 0xFFFF, kNone, false, 0xFFFF, 0x1234},
    {V::PlainZ, {}, 0x12345678, 0x1234, kNone, false, 0xFFFF, 0x1234},
    {V::PlainZ, {}, 0x12345678, 0x1233, kNone, false, kNoColour, 0x1233},
    {V::PlainZ, {}, 0x0000FFFF, 0x0000, kNone, false, 0xFFFF, 0x0000},
    {V::PlainZ, {}, 0x00010000, 0x0000, kNone, false, kNoColour, 0x0000},
    {V::PlainZ, {}, INT32_MIN, 0x7FFF, kNone, false, kNoColour, 0x7FFF},
    {V::PlainZ, {}, -1, 0xFFFF, kNone, false, 0xFFFF, 0xFFFF},
    // Light: the integer part held to 0..255, grey = L * 255.
    {V::Lit, {255 * kOne}, 0, 0x4444, kNone, false, 0xFFFF, 0x4444},
    {V::Lit, {128 * kOne}, 0, 0x4444, kNone, false, 0x7BEF, 0x4444},
    {V::Lit, {128 * kOne + 0xC000}, 0, 0x4444, kNone, false, 0x7BEF, 0x4444},
    {V::Lit, {300 * kOne}, 0, 0x4444, kNone, false, 0xFFFF, 0x4444},
    {V::Lit, {-5 * kOne}, 0, 0x4444, kNone, false, 0x0000, 0x4444},
    {V::LitZ, {128 * kOne}, 0x00050000, 0x0006, kNone, false, 0x7BEF, 0x0005},
    {V::LitZ, {128 * kOne}, 0x00050000, 0x0004, kNone, false, kNoColour, 0x0004},
    // Vertex colour, each channel held to 0..1.0.
    {V::Col, {kOne, kOne, kOne}, 0, 0x4444, kNone, false, 0xFFFF, 0x4444},
    {V::Col, {kHalf, 0, 0}, 0, 0x4444, kNone, false, 0x7800, 0x4444},
    {V::Col, {-655, kOne, kOne}, 0, 0x4444, kNone, false, 0x07FF, 0x4444},
    {V::Col, {kOne + kHalf, 0, 0}, 0, 0x4444, kNone, false, 0xF800, 0x4444},
    {V::Col, {0, kOne + 1, -1}, 0, 0x4444, kNone, false, 0x07E0, 0x4444},
    {V::ColZ, {kHalf, 0, 0}, 0x00090000, 0x0009, kNone, false, 0x7800, 0x0009},
    {V::ColZ, {kHalf, 0, 0}, 0x000A0000, 0x0009, kNone, false, kNoColour, 0x0009},
    // Colour times light.
    {V::ColLit, {kOne, kOne, kOne, 255 * kOne}, 0, 0x4444, kNone, false, 0xFFFF, 0x4444},
    {V::ColLit, {kOne, kOne, kOne, 128 * kOne}, 0, 0x4444, kNone, false, 0x7BEF, 0x4444},
    {V::ColLit, {kHalf, 0, kOne, 200 * kOne}, 0, 0x4444, kNone, false, 0x6018, 0x4444},
    {V::ColLit, {-kOne, kOne, kOne, 255 * kOne}, 0, 0x4444, kNone, false, 0x07FF, 0x4444},
    {V::ColLitZ, {kHalf, 0, kOne, 200 * kOne}, 0x00020000, 0x0003, kNone, false, 0x6018, 0x0002},
    // Texel fetch on a 4 x 4 grid: column ((w - 1) * frac(u)) >> 16, row h - 1 - ((h - 1) * frac(v)) >> 16.
    {V::Tex, {0, 0}, 0, 0x4444, kGridTexture, false, 0x0401, 0x4444},
    {V::Tex, {0x4000, 0}, 0, 0x4444, kGridTexture, false, 0x0401, 0x4444},
    {V::Tex, {0x8000, 0}, 0, 0x4444, kGridTexture, false, 0x0402, 0x4444},
    {V::Tex, {0xC000, 0}, 0, 0x4444, kGridTexture, false, 0x0403, 0x4444},
    {V::Tex, {0xFFFF, 0}, 0, 0x4444, kGridTexture, false, 0x0403, 0x4444},
    {V::Tex, {kOne, 0}, 0, 0x4444, kGridTexture, false, 0x0401, 0x4444},
    {V::Tex, {-0x4000, 0}, 0, 0x4444, kGridTexture, false, 0x0403, 0x4444},
    {V::Tex, {0, kHalf}, 0, 0x4444, kGridTexture, false, 0x0301, 0x4444},
    {V::Tex, {0, 0xFFFF}, 0, 0x4444, kGridTexture, false, 0x0201, 0x4444},
    {V::Tex, {0, 2 * kOne + kHalf}, 0, 0x4444, kGridTexture, false, 0x0301, 0x4444},
    {V::Tex, {3 * kOne + 0x1234, -2 * kOne - 0x3456}, 0, 0x4444, kOddTexel, false, kOdd, 0x4444},
    // The key leaves the colour alone; with its flag off the texel is drawn.
    {V::Tex, {kHalf, kHalf}, 0, 0x4444, kGridTexture, true, kNoColour, 0x4444},
    {V::Tex, {kHalf, kHalf}, 0, 0x4444, kGridTexture, false, 0x0302, 0x4444},
    {V::TexZ, {kHalf, kHalf}, 0x00070000, 0xFFFF, kGridTexture, true, kNoColour, 0x0007},
    {V::TexZ, {0x8000, 0}, 0x00070000, 0x0007, kGridTexture, true, 0x0402, 0x0007},
    {V::TexZ, {0x8000, 0}, 0x00080000, 0x0007, kGridTexture, false, kNoColour, 0x0007},
    // TexLit writes the texel whatever the light.
    {V::TexLit, {0x8000, 0, 3 * kOne}, 0, 0x4444, kGridTexture, false, 0x0402, 0x4444},
    {V::TexLit, {0x8000, 0, -100 * kOne}, 0, 0x4444, kGridTexture, false, 0x0402, 0x4444},
    {V::TexLitZ, {kHalf, kHalf, 9 * kOne}, 0x00030000, 0xFFFF, kGridTexture, true, kNoColour, 0x0003},
    {V::TexLitZ, {0, 0, 9 * kOne}, 0x00030000, 0xFFFF, kGridTexture, true, 0x0401, 0x0003},
    // Texel times colour.
    {V::TexCol, {0, 0, kOne, kOne, kOne}, 0, 0x4444, kWhiteTexel, false, 0xFFFF, 0x4444},
    {V::TexCol, {0, 0, kHalf, kOne, 0x4000}, 0, 0x4444, kMidTexel, false, 0x4404, 0x4444},
    {V::TexCol, {0, 0, -kOne, kOne, kOne}, 0, 0x4444, kWhiteTexel, false, 0x07FF, 0x4444},
    {V::TexColZ, {kHalf, kHalf, kOne, kOne, kOne}, 0x00010000, 0xFFFF, kGridTexture, true, kNoColour, 0x0001},
    {V::TexColZ, {0, 0, kHalf, kOne, 0x4000}, 0x00010000, 0x0002, kMidTexel, true, 0x4404, 0x0001},
    // Texel times colour times light: at most 31/32 of the unlit result.
    {V::TexColLit, {0, 0, kOne, kOne, kOne, 255 * kOne}, 0, 0x4444, kWhiteTexel, false, 0xF7DE, 0x4444},
    {V::TexColLit, {0, 0, kOne, kOne, kOne, 1000 * kOne}, 0, 0x4444, kWhiteTexel, false, 0xF7DE, 0x4444},
    {V::TexColLitZ, {0, 0, kOne, kOne, kOne, 128 * kOne}, 0x00040000, 0x0004, kWhiteTexel, false, 0x7BEF, 0x0004},
    {V::TexColLitZ, {kHalf, kHalf, kOne, kOne, kOne, 128 * kOne}, 0x00040000, 0xFFFF, kGridTexture, true,
     kNoColour, 0x0004},
};

class FragmentTable : public Raster8 {
protected:
    void SetUpCase(const Case& c) {
        Clear();
        Depth(1, 2) = c.storedDepth;
        switch (c.texture) {
            case kNone: GlSetTexture(nullptr, 0, 0); break;
            case kGridTexture: GlSetTexture(kGrid, 4, 4); break;
            case kWhiteTexel: GlSetTexture(&kWhite, 1, 1); break;
            case kMidTexel: GlSetTexture(&kMid, 1, 1); break;
            case kOddTexel: GlSetTexture(&kOdd, 1, 1); break;
        }
        GlSetColourKey(0x0302, c.key ? 1 : 0);
    }
    ScreenVertex VertexOf(const Case& c, int32_t x, int32_t y) {
        ScreenVertex v = At(x, y, c.z);
        for (size_t i = 0; i < c.varyings.size(); ++i) v.varyings[i] = c.varyings[i];
        return v;
    }
    void Expect(const Case& c, const char* how) {
        EXPECT_EQ(Colour(1, 2), c.colour) << kVariantTags[static_cast<int32_t>(c.variant)] << " by " << how;
        EXPECT_EQ(Depth(1, 2), c.depth) << kVariantTags[static_cast<int32_t>(c.variant)] << " by " << how;
    }
};

TEST_F(FragmentTable, EveryVariantByEveryRoutine) {
    bool seen[kShaderVariantCount] = {};
    for (const Case& c : kCases) {
        seen[static_cast<int32_t>(c.variant)] = true;
        ASSERT_EQ(c.varyings.size(), static_cast<size_t>(ShaderVaryingCount(c.variant)));
        // A point inside pixel (1, 2).
        SetUpCase(c);
        Point(c.variant, VertexOf(c, 16 + 9, 32 + 15));
        Expect(c, "point");
        // The second end point of a line, with the same values at both ends.
        SetUpCase(c);
        Line(c.variant, VertexOf(c, 0, 32), VertexOf(c, 16, 32));
        Expect(c, "line");
        // A triangle over the pixel, on each path.
        for (uint8_t perspective : {0, 1}) {
            SetUpCase(c);
            r.perspective = perspective;
            Triangle(c.variant, VertexOf(c, 0, 0), VertexOf(c, 0, 96), VertexOf(c, 96, 0));
            Expect(c, perspective ? "perspective triangle" : "affine triangle");
        }
        r.perspective = 0;
        // The fragment computation on its own.
        SetUpCase(c);
        const ScreenVertex v = VertexOf(c, 0, 0);
        switch (c.variant) {
#define VANTOR_CALL_FRAGMENT(tag) \
    case V::tag: ShadeFragment##tag(2 * 8 + 1, v.z, v.varyings); break;
            VANTOR_FRAGMENT_VARIANT_TAGS(VANTOR_CALL_FRAGMENT)
#undef VANTOR_CALL_FRAGMENT
        }
        Expect(c, "fragment");
    }
    for (int32_t v = 0; v < kShaderVariantCount; ++v) EXPECT_TRUE(seen[v]) << kVariantTags[v];
}

TEST_F(FragmentTable, OnlyTheFragmentsPixelIsWritten) {
    const Case& c = kCases[std::size(kCases) - 2];  // TexColLitZ, drawn
    SetUpCase(c);
    Point(c.variant, VertexOf(c, 16, 32));
    for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
            if (x == 1 && y == 2) continue;
            EXPECT_EQ(Colour(x, y), kSentinel);
            EXPECT_EQ(Depth(x, y), 0xFFFF);
        }
    }
}

TEST_F(FragmentTable, UnusableTargetOrTextureDrawsNothing) {
    // A textured variant finds no texture it can sample (sides of 0 or beyond 65536, no pixels).
    const struct {
        const uint16_t* pixels;
        int32_t w, h;
    } textures[] = {{kGrid, 0, 4}, {kGrid, 4, 0}, {kGrid, -4, 4}, {kGrid, 70000, 1}, {nullptr, 4, 4}};
    for (const auto& t : textures) {
        Clear();
        GlSetTexture(t.pixels, t.w, t.h);
        const ScreenVertex v = At(16, 32, 0, {0, 0, kOne, kOne, kOne});
        Point(V::TexColZ, v);
        Line(V::TexColZ, At(0, 32), v);
        Triangle(V::TexColZ, At(0, 0, 0, {0, 0, kOne, kOne, kOne}), At(0, 96, 0, {0, 0, kOne, kOne, kOne}),
                 At(96, 0, 0, {0, 0, kOne, kOne, kOne}));
        EXPECT_EQ(Coverage(), std::vector<std::string>(8, "........")) << t.w << " x " << t.h;
        EXPECT_EQ(Depth(1, 2), 0xFFFF);
    }
    // No depth buffer for a depth-tested variant.
    GlSetRenderTarget(colour.data(), nullptr, 8, 8);
    Point(V::PlainZ, At(16, 32));
    EXPECT_EQ(Colour(1, 2), kSentinel);
    Point(V::Plain, At(16, 32));
    EXPECT_EQ(Colour(1, 2), 0xFFFF);
}

}  // namespace
