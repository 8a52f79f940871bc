/*
 * Checks the colour helpers against fixed tables: 24-bit colours (red in the low byte) packed to
 * RGB565 and read back with the dropped low bits as zero, the colour key, and a float blend value
 * split into an amount and an opacity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gfx2d/colour.h"

namespace {

TEST(Colour, ToRgb565AndBack) {
    struct Case {
        uint32_t colour;
        uint16_t rgb565;
        uint32_t back;
    };
    // Worked case 0x123456: red 0x56 >> 3 = 10, green 0x34 >> 2 = 13 and blue 0x12 >> 3 = 2 pack
    // as 10 << 11 | 13 << 5 | 2 = 0x51A2, which reads back as 0x103450.
    for (const Case& c : {Case{0xFFFFFF, 0xFFFF, 0xF8FCF8}, Case{0x8000FF, 0xF810, 0x8000F8}, Case{0x000000, 0x0000, 0x000000},
                          Case{0x0000FF, 0xF800, 0x0000F8}, Case{0x00FF00, 0x07E0, 0x00FC00}, Case{0xFF0000, 0x001F, 0xF80000},
                          Case{0x123456, 0x51A2, 0x103450}, Case{0x070307, 0x0000, 0x000000}, Case{0xFF000000, 0x0000, 0x000000},
                          Case{0x080408, 0x0821, 0x080408}}) {
        EXPECT_EQ(ColourToRgb565(c.colour), c.rgb565) << std::hex << c.colour;
        EXPECT_EQ(Rgb565ToColour(c.rgb565), c.back) << std::hex << c.colour;
    }
}

TEST(Colour, DecodedPixelsAndTheKey) {
    EXPECT_EQ(RgbToRgb565(255, 0, 128), 0xF810);
    EXPECT_EQ(RgbToRgb565(8, 4, 8), 0x0821);
    EXPECT_EQ(RgbToRgb565(7, 3, 7), 0x0000);
    // kNoColourKey packs to 0xFFFF, yet MatchesKey does not match it even with white; a real key
    // matches only on exact 8-bit channels.
    EXPECT_EQ(KeyToRgb565(kNoColourKey), 0xFFFF);
    EXPECT_EQ(KeyToRgb565(0), 0x0000);
    EXPECT_EQ(KeyToRgb565(0x8000FF), 0xF810);
    EXPECT_TRUE(MatchesKey(255, 0, 128, 0x8000FF));
    EXPECT_FALSE(MatchesKey(255, 0, 127, 0x8000FF));
    EXPECT_FALSE(MatchesKey(255, 255, 255, kNoColourKey));
}

TEST(Colour, QuantisedKeyIsTheKeyAsItReadsBack) {
    // Bytes red, green, blue, 0 from the top.
    EXPECT_EQ(QuantisedKey(0x8000FF), 0xF8008000u);
    EXPECT_EQ(QuantisedKey(0), 0u);
    EXPECT_EQ(QuantisedKey(0xFFFFFF), 0xF8FCF800u);
    EXPECT_EQ(QuantisedKey(0x123456), 0x50341000u);
}

TEST(Colour, BlendRule) {
    struct Case {
        float a;
        int32_t amount;
        float opacity;
    };
    // The amount is a * 255 truncated toward zero, so 0.5 gives 127; the opacity is |a| capped at
    // 1, and 0 and NaN give 1.
    for (const Case& c : {Case{0.0f, 0, 1.0f}, Case{0.5f, 127, 0.5f}, Case{0.001f, 1, 0.001f}, Case{-0.001f, -1, 0.001f},
                          Case{1.0f, 255, 1.0f}, Case{2.0f, 510, 1.0f}, Case{-0.5f, -127, 0.5f}, Case{-3.0f, -765, 1.0f},
                          // 51000 taken as 16 bits is negative, so it is raised to 1.
                          Case{200.0f, 1, 1.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0, 1.0f},
                          Case{std::numeric_limits<float>::infinity(), 1, 1.0f}}) {
        BlendSetting s = BlendFor(c.a);
        EXPECT_EQ(s.amount, c.amount) << c.a;
        EXPECT_EQ(s.opacity, c.opacity) << c.a;
    }
}

}  // namespace
