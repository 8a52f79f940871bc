#include <gtest/gtest.h>

#include "gfx2d/font.h"
#include "gfx2d/image.h"
#include "image_fixtures.h"

namespace {

TEST(DefaultFontBits, LayoutOfTheWords) {
    // Row r of a glyph sits in bits 5r to 5r + 4, column 0 lowest; written here bottom row first.
    EXPECT_EQ(DefaultFontBits['H' - 32], 0b00000'10001'10001'11111'10001'10001u);
    EXPECT_EQ(DefaultFontBits['F' - 32], 0b00000'00001'00001'01111'00001'11111u);
    EXPECT_EQ(DefaultFontBits[' ' - 32], 0u);
    for (uint32_t word : DefaultFontBits) EXPECT_EQ(word >> 30, 0u);
}

class DefaultFontImage : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(BuildDefaultFontImage(image)); }
    Rgba At(int x, int y) const {
        const uint8_t* p = image.Pixel(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    RgbaImage image;
};

const Rgba kClear{0, 0, 0, 0}, kLit{255, 255, 255, 255}, kOutline{8, 8, 8, 255};

TEST_F(DefaultFontImage, IsAGridOf8x8Cells) {
    EXPECT_EQ(image.width, 128);
    EXPECT_EQ(image.height, 64);
    // 'H' (72) is in column 8, row 4: its top-left glyph pixel is at cell pixel (1, 1).
    const int x = 64, y = 32;
    EXPECT_EQ(At(x + 1, y + 1), kLit);
    EXPECT_EQ(At(x + 5, y + 1), kLit);
    EXPECT_EQ(At(x + 3, y + 3), kLit);   // the bar
    EXPECT_EQ(At(x + 0, y + 1), kOutline);
    EXPECT_EQ(At(x + 1, y + 0), kOutline);
    EXPECT_EQ(At(x + 3, y + 2), kOutline);  // above the bar
    EXPECT_EQ(At(x + 3, y + 4), kOutline);  // below the bar
    EXPECT_EQ(At(x + 3, y + 5), kClear);    // between the legs, away from any lit pixel
    EXPECT_EQ(At(x + 1, y + 6), kOutline);  // under the legs
    EXPECT_EQ(At(x + 1, y + 7), kClear);
}

TEST_F(DefaultFontImage, CellBordersHoldOutlineOnly) {
    for (int code = 0; code < 128; ++code) {
        const int x = (code % 16) * 8, y = (code / 16) * 8;
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(At(x + 7, y + j), kClear) << code;
            for (int k : {0, 6}) EXPECT_NE(At(x + k, y + j), kLit) << code;
        }
        for (int k = 0; k < 8; ++k)
            for (int j : {0, 7}) EXPECT_NE(At(x + k, y + j), kLit) << code;
        if (code <= 32) {
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 8; ++k) EXPECT_EQ(At(x + k, y + j), kClear) << code;
        }
    }
}

}  // namespace
