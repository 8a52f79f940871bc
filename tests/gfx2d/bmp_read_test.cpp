/*
 * Checks LoadBmpFile against files that BmpFixture builds in a temporary folder. Files of 1, 4, 8,
 * 24 and 32 bits, with either the 40-byte or the 12-byte header, must give the expected size and
 * RGBA pixels, top row first. Malformed or oversized files must return 0 and leave the RgbaImage
 * empty, even when it held a buffer before. Further tests cover a missing file, the widest side of
 * 16384, the colour key turning pixels transparent, and how RgbaImage::Prepare reuses, grows and
 * frees its buffer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "gfx2d/colour.h"
#include "gfx2d/image.h"
#include "image_fixtures.h"
#include "support/child.h"

namespace {

// Each int is cast to char, so values from 0 to 255 become single raw bytes, zero included.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Channels run red, green, blue, alpha, while BMP pixel bytes run blue, green, red; that is why
// the byte lists look reversed, as with 48, 32, 16 for kGrey.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255}, kGrey{16, 32, 48, 255};

struct ReadCase {
    const char* name;
    // Built by the fixture in its own field order; the bit-field case adds 3, the BMP bit-field
    // compression value.
    BmpFixture file;
    int32_t width, height;
    std::vector<Rgba> pixels;  // top row first
};

class BmpRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BmpRead, GivesThePicture) {
    TempDir dir;
    dir.Write("p.bmp", GetParam().file.Bytes());
    RgbaImage image;
    // Loading with no colour key keeps alpha at 255 in every expected pixel.
    ASSERT_EQ(LoadBmpFile(image, (dir / "p.bmp").c_str(), kNoColourKey), 1);
    EXPECT_EQ(image.width, GetParam().width);
    EXPECT_EQ(image.height, GetParam().height);
    // In bits1_width8, 0b10110001 is read from the high bit down, giving white, black, white,
    // white, black, black, black, white, with palette entry 1 as white. In bits4, 0x12 gives green
    // then blue, and 0x00 gives red twice.
    EXPECT_EQ(PixelsOf(image), GetParam().pixels);
}

// Rows are stored bottom row first; each row is padded to 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Depths, BmpRead,
    testing::Values(
        ReadCase{"bits24_width3",
                 {40, 3, 2, 24, {}, {Bytes({0, 0, 255, 0, 255, 0, 255, 0, 0}), Bytes({255, 255, 255, 48, 32, 16, 0, 0, 0})}},
                 3, 2, {kWhite, kGrey, kBlack, kRed, kGreen, kBlue}},
        ReadCase{"bits32_fourth_byte_ignored",
                 {40, 3, 1, 32, {}, {Bytes({0, 0, 255, 7, 0, 255, 0, 0, 48, 32, 16, 255})}},
                 3, 1, {kRed, kGreen, kGrey}},
        // The three masks of a bit-field file take the place of the palette.
        ReadCase{"bits32_bitfields",
                 {40, 1, 1, 32, {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}, {Bytes({48, 32, 16, 0})}, -1, 3},
                 1, 1, {kGrey}},
        ReadCase{"bits1_width8",
                 {40, 8, 1, 1, {{0, 0, 0}, {255, 255, 255}}, {Bytes({0b10110001})}},
                 8, 1, {kWhite, kBlack, kWhite, kWhite, kBlack, kBlack, kBlack, kWhite}},
        ReadCase{"bits4_width4_high_half_left",
                 {40, 4, 1, 4, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {Bytes({0x12, 0x00})}},
                 4, 1, {kGreen, kBlue, kRed, kRed}},
        ReadCase{"bits8",
                 {40, 2, 2, 8, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {16, 32, 48}}, {Bytes({0, 1}), Bytes({2, 3})}},
                 2, 2, {kBlue, kGrey, kRed, kGreen}},
        ReadCase{"negative_height_reads_bottom_up",
                 {40, 1, -2, 24, {}, {Bytes({0, 0, 255}), Bytes({255, 0, 0})}},
                 1, 2, {kBlue, kRed}},
        ReadCase{"index_past_the_palette_is_black",
                 {40, 2, 1, 8, {{255, 255, 255}}, {Bytes({0, 9})}},
                 2, 1, {kWhite, kBlack}},
        ReadCase{"core_header_bits24",
                 {12, 2, 1, 24, {}, {Bytes({0, 255, 0, 255, 0, 0})}},
                 2, 1, {kGreen, kBlue}},
        ReadCase{"core_header_bits4_offset74",
                 {12, 2, 1, 4, [] { std::vector<Rgb> p(16, Rgb{0, 0, 0}); p[0] = {255, 0, 0}; p[15] = {16, 32, 48}; return p; }(),
                  {Bytes({0xF0})}},
                 2, 1, {kGrey, kRed}},
        ReadCase{"core_header_bits8_offset794",
                 {12, 1, 1, 8, [] { std::vector<Rgb> p(256, Rgb{0, 0, 0}); p[200] = {16, 32, 48}; return p; }(),
                  {Bytes({200})}},
                 1, 1, {kGrey}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(BmpLayout, PaletteOffsetsOfTheCoreHeader) {
    // 16 and 256 entries of 3 bytes after the 26 bytes of headers.
    BmpFixture four{12, 2, 1, 4, std::vector<Rgb>(16, Rgb{0, 0, 0}), {Bytes({0})}};
    BmpFixture eight{12, 1, 1, 8, std::vector<Rgb>(256, Rgb{0, 0, 0}), {Bytes({0})}};
    // The data offset field sits at byte 10 in little-endian order: 74 fits in one byte, while 794
    // = 3 × 256 + 26 is written as 26 followed by 3.
    EXPECT_EQ(four.Bytes().substr(10, 1), Bytes({74}));
    EXPECT_EQ(eight.Bytes().substr(10, 2), Bytes({794 & 0xFF, 794 >> 8}));
}

struct RefusedCase {
    const char* name;
    std::string bytes;
};

class BmpRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(BmpRefused, EmptiesTheImage) {
    TempDir dir;
    dir.Write("p.bmp", GetParam().bytes);
    RgbaImage image;
    // The image is given a 4x4 buffer first, so the checks show that a refused file releases the
    // buffer rather than merely never filling it.
    ASSERT_TRUE(image.Prepare(4, 4));
    EXPECT_EQ(LoadBmpFile(image, (dir / "p.bmp").c_str(), kNoColourKey), 0);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.allocated, 0);
}

BmpFixture Valid24() { return {40, 1, 1, 24, {}, {Bytes({1, 2, 3})}}; }
// The fixture is taken by value, so each case changes its own copy.
template <typename Change>
std::string Altered(BmpFixture f, Change change) {
    change(f);
    return f.Bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BmpRefused,
    testing::Values(
        RefusedCase{"other_signature", "BN" + Valid24().Bytes().substr(2)},
        RefusedCase{"header_ends_early", Valid24().Bytes().substr(0, 30)},
        RefusedCase{"info_header_108", Altered(Valid24(), [](BmpFixture& f) { f.infoSize = 108; })},
        RefusedCase{"run_length_coded", Altered(Valid24(), [](BmpFixture& f) { f.compression = 1; })},
        RefusedCase{"bits16", Altered(Valid24(), [](BmpFixture& f) { f.bitsPerPixel = 16; })},
        RefusedCase{"bits2", Altered(Valid24(), [](BmpFixture& f) {
                        // Two bits per pixel is refused even with a full palette of four entries.
                        f.bitsPerPixel = 2;
                        f.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
                    })},
        RefusedCase{"bits8_without_palette", Altered(Valid24(), [](BmpFixture& f) {
                        // The palette stays empty, and each row holds the single index byte.
                        f.bitsPerPixel = 8;
                        f.rows = {Bytes({0})};
                    })},
        RefusedCase{"core_header_bits1_has_no_palette",
                    BmpFixture{12, 8, 1, 1, {{0, 0, 0}, {9, 9, 9}}, {Bytes({0xFF})}}.Bytes()},
        RefusedCase{"core_header_bits24_with_palette_offset",
                    Altered(BmpFixture{12, 1, 1, 24, {}, {Bytes({1, 2, 3})}}, [](BmpFixture& f) { f.dataOffset = 60; })},
        RefusedCase{"data_offset_inside_the_headers", Altered(Valid24(), [](BmpFixture& f) { f.dataOffset = 20; })},
        RefusedCase{"pixel_rows_cut_short", Valid24().Bytes().substr(0, 56)},
        RefusedCase{"palette_past_the_end", Altered(Valid24(), [](BmpFixture& f) { f.dataOffset = 100000; })},
        RefusedCase{"width_0", Altered(Valid24(), [](BmpFixture& f) { f.width = 0; })},
        RefusedCase{"width_negative", Altered(Valid24(), [](BmpFixture& f) { f.width = -1; })},
        RefusedCase{"width_16385", Altered(Valid24(), [](BmpFixture& f) { f.width = 16385; })},
        RefusedCase{"height_int_min", Altered(Valid24(), [](BmpFixture& f) { f.height = INT_MIN; })},
        RefusedCase{"core_header_65535_square_with_one_row", BmpFixture{12, 65535, 65535, 24, {}, {Bytes({1, 2, 3})}}.Bytes()},
        RefusedCase{"announced_16384_square_in_a_small_file",
                    Altered(Valid24(), [](BmpFixture& f) { f.width = f.height = 16384; })}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(BmpRead, MissingFileFails) {
    TempDir dir;
    RgbaImage image;
    // A file that does not exist returns 0 like any refused file.
    EXPECT_EQ(LoadBmpFile(image, (dir / "none.bmp").c_str(), kNoColourKey), 0);
}

TEST(BmpRead, TheLargestSideIsAccepted) {
    TempDir dir;
    // 16384 is the widest side accepted, while 16385 is refused. At 1 bit per pixel a row takes
    // 2048 bytes, and each 0x80 sets only the high bit, so pixels 0, 8, 16 and so on are white.
    dir.Write("wide.bmp", BmpFixture{40, 16384, 1, 1, {{0, 0, 0}, {255, 255, 255}}, {std::string(2048, '\x80')}}.Bytes());
    RgbaImage image;
    ASSERT_EQ(LoadBmpFile(image, (dir / "wide.bmp").c_str(), kNoColourKey), 1);
    EXPECT_EQ(image.width, 16384);
    EXPECT_EQ(PixelsOf(image)[0], kWhite);
    EXPECT_EQ(PixelsOf(image)[1], kBlack);
    EXPECT_EQ(PixelsOf(image)[8], kWhite);
}

TEST(BmpRead, TheKeyColourExactlyBecomesTransparent) {
    // The key 0x8000FF is red 255, green 0, blue 128; a pixel one step off in any channel stays.
    TempDir dir;
    // The first pixel is exactly the key. The next three each differ from it by one step, in red,
    // green and blue in turn.
    dir.Write("k.bmp", BmpFixture{40, 4, 1, 24, {}, {Bytes({128, 0, 255, 128, 0, 254, 128, 1, 255, 127, 0, 255})}}.Bytes());
    RgbaImage image;
    ASSERT_EQ(LoadBmpFile(image, (dir / "k.bmp").c_str(), 0x8000FF), 1);
    // A keyed pixel becomes all zeros, not just alpha 0.
    EXPECT_EQ(PixelsOf(image), (std::vector<Rgba>{{0, 0, 0, 0}, {254, 0, 128, 255}, {255, 1, 128, 255}, {255, 0, 127, 255}}));
}

TEST(RgbaImage, KeepsALargeEnoughBufferAndClearsIt) {
    RgbaImage image;
    ASSERT_TRUE(image.Prepare(4, 4));
    uint8_t* buffer = image.data;
    image.data[0] = 7;
    // 2x3 needs 24 bytes, fewer than the 64 held, so the same buffer is kept, allocated stays 64
    // and the contents are cleared.
    ASSERT_TRUE(image.Prepare(2, 3));
    EXPECT_EQ(image.data, buffer);
    EXPECT_EQ(image.allocated, 64);
    EXPECT_EQ(image.data[0], 0);
    // 5x4 needs 80 bytes, more than 64, so the buffer grows to exactly 80.
    ASSERT_TRUE(image.Prepare(5, 4));
    EXPECT_EQ(image.allocated, 80);
    // A zero side fails and frees the buffer.
    EXPECT_FALSE(image.Prepare(0, 4));
    EXPECT_EQ(image.data, nullptr);
}

}  // namespace
