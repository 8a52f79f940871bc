/*
 * Checks LoadPngFile against PNGs built by PngFixture in a temporary directory. It covers which
 * colour types and bit depths are decoded into RGBA, when the colour key turns pixels transparent,
 * and which files are refused without touching the image or printing anything. Each refusal is
 * followed by a good read, showing the read state is released. The last test opens a file with
 * PngOpenRead to see the decoded row layout and closes it with PngCloseRead.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "gfx2d/colour.h"
#include "gfx2d/image.h"
#include "gfx2d/png_io.h"
#include "image_fixtures.h"
#include "support/child.h"

namespace {

// Builds a byte string from values 0 to 255, one char each, so fixture rows and whole files can be
// written as numbers.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

constexpr uint32_t kKey = 0x8000FF;  // red 255, green 0, blue 128

struct PngCase {
    const char* name;
    PngFixture file;
    uint32_t key;
    std::vector<Rgba> pixels;  // top row first
};

class PngRead : public testing::TestWithParam<PngCase> {};

TEST_P(PngRead, GivesThePicture) {
    TempDir dir;
    dir.Write("p.png", GetParam().file.Bytes());
    RgbaImage image;
    // LoadPngFile returns 1 on success; pixels are compared as RGBA, alpha included.
    ASSERT_EQ(LoadPngFile(image, (dir / "p.png").c_str(), GetParam().key), 1);
    EXPECT_EQ(image.width, static_cast<int32_t>(GetParam().file.width));
    EXPECT_EQ(image.height, static_cast<int32_t>(GetParam().file.height));
    EXPECT_EQ(PixelsOf(image), GetParam().pixels);
}

// Bit-packed rows read most significant bit first: 0b10100001 gives white, black, white, four
// blacks and a white, and 2-bit indices 00 01 10 11 give palette entries 0 to 3. Sixteen-bit
// samples keep their high byte, so 0x12FF becomes 0x12. Without tRNS a keyed pixel becomes
// 0,0,0,0; with tRNS it keeps its colour and takes the file's alpha. RGB keys only an exact match,
// so 254,0,128 stays opaque, and RGBA ignores the key.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngRead,
    testing::Values(
        // Grey pictures ignore the key.
        PngCase{"grey8", {2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {Bytes({0, 128})}}, 0x808080,
                {{0, 0, 0, 255}, {128, 128, 128, 255}}},
        PngCase{"grey1_expanded", {8, 1, 1, PNG_COLOR_TYPE_GRAY, false, {Bytes({0b10100001})}}, kNoColourKey,
                {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
                 {0, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
        PngCase{"grey16_stripped", {1, 1, 16, PNG_COLOR_TYPE_GRAY, false, {Bytes({0x12, 0xFF})}}, kNoColourKey,
                {{0x12, 0x12, 0x12, 255}}},
        // A palette without tRNS reads as RGB, so the key applies.
        PngCase{"palette",
                {3, 1, 8, PNG_COLOR_TYPE_PALETTE, false, {Bytes({0, 1, 2})}, {{255, 0, 0}, {255, 0, 128}, {0, 0, 255}}},
                kKey, {{255, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}}},
        PngCase{"palette2_packed",
                {4, 1, 2, PNG_COLOR_TYPE_PALETTE, false, {Bytes({0b00011011})}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}},
                kNoColourKey, {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}}},
        // With tRNS the file's own alpha counts, whatever the key.
        PngCase{"palette_trns",
                {3, 1, 8, PNG_COLOR_TYPE_PALETTE, false, {Bytes({0, 1, 2})}, {{255, 0, 0}, {255, 0, 128}, {0, 0, 255}}, {255, 0, 128}},
                kKey, {{255, 0, 0, 255}, {255, 0, 128, 0}, {0, 0, 255, 128}}},
        PngCase{"rgb_key_exactly", {2, 1, 8, PNG_COLOR_TYPE_RGB, false, {Bytes({255, 0, 128, 254, 0, 128})}}, kKey,
                {{0, 0, 0, 0}, {254, 0, 128, 255}}},
        PngCase{"rgba_as_stored", {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {Bytes({1, 2, 3, 4, 255, 0, 128, 255})}},
                kKey, {{1, 2, 3, 4}, {255, 0, 128, 255}}},
        PngCase{"rgb16_stripped",
                {1, 1, 16, PNG_COLOR_TYPE_RGB, false, {Bytes({0x12, 0xFF, 0x34, 0xFF, 0x56, 0xFF})}}, kNoColourKey,
                {{0x12, 0x34, 0x56, 255}}},
        PngCase{"rgb_interlaced",
                {3, 3, 8, PNG_COLOR_TYPE_RGB, true,
                 {Bytes({1, 0, 0, 2, 0, 0, 3, 0, 0}), Bytes({4, 0, 0, 5, 0, 0, 6, 0, 0}), Bytes({7, 0, 0, 8, 0, 0, 9, 0, 0})}},
                kNoColourKey,
                {{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}, {4, 0, 0, 255}, {5, 0, 0, 255}, {6, 0, 0, 255},
                 {7, 0, 0, 255}, {8, 0, 0, 255}, {9, 0, 0, 255}}}),
    [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

struct PngRefusedCase {
    const char* name;
    std::string bytes;
};

class PngRefused : public testing::TestWithParam<PngRefusedCase> {};

// A refused file returns 0 and leaves the prepared 2 x 2 image and its first byte as they were.
TEST_P(PngRefused, LeavesTheImageAndSaysNothing) {
    TempDir dir;
    dir.Write("p.png", GetParam().bytes);
    RgbaImage image;
    ASSERT_TRUE(image.Prepare(2, 2));
    image.data[0] = 42;
    // Standard output is captured to check that a refusal prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadPngFile(image, (dir / "p.png").c_str(), kNoColourKey), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.data[0], 42);

    // The read state is released: the next file reads.
    dir.Write("ok.png", PngFixture{1, 1, 8, PNG_COLOR_TYPE_GRAY, false, {Bytes({9})}}.Bytes());
    ASSERT_EQ(LoadPngFile(image, (dir / "ok.png").c_str(), kNoColourKey), 1);
    EXPECT_EQ(PixelsOf(image), (std::vector<Rgba>{{9, 9, 9, 255}}));
}

// Builds a 64 x 64 RGB file filled with a varying byte pattern and keeps only its first half, so
// the file ends partway through its image data.
std::string Truncated() {
    PngFixture f{64, 64, 8, PNG_COLOR_TYPE_RGB};
    for (int y = 0; y < 64; ++y) {
        std::string row;
        for (int x = 0; x < 64 * 3; ++x) row += static_cast<char>((x * 7 + y * 13) & 0xFF);
        f.rows.push_back(row);
    }
    std::string bytes = f.Bytes();
    return bytes.substr(0, bytes.size() / 2);
}

// Grey with alpha and grey with tRNS are refused. The header-only files announce 65535 x 65535, a
// width of 16385 on a single row, or a 16384 square whose data the small file does not hold.
INSTANTIATE_TEST_SUITE_P(
    Forms, PngRefused,
    testing::Values(
        PngRefusedCase{"grey_with_alpha",
                       PngFixture{1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {Bytes({1, 2})}}.Bytes()},
        PngRefusedCase{"grey_with_trns",
                       PngFixture{1, 1, 8, PNG_COLOR_TYPE_GRAY, false, {Bytes({1})}, {}, {}, 1}.Bytes()},
        PngRefusedCase{"not_a_png", "GIF89a and some more bytes"},
        PngRefusedCase{"cut_in_the_image_data", Truncated()},
        PngRefusedCase{"side_65535", PngWithHeaderOnly(65535, 65535, PNG_COLOR_TYPE_RGB_ALPHA)},
        PngRefusedCase{"width_16385", PngWithHeaderOnly(16385, 1, PNG_COLOR_TYPE_GRAY)},
        PngRefusedCase{"announced_16384_square_in_a_small_file", PngWithHeaderOnly(16384, 16384, PNG_COLOR_TYPE_RGB_ALPHA)}),
    [](const testing::TestParamInfo<PngRefusedCase>& info) { return std::string(info.param.name); });

TEST(PngRead, MissingFileFails) {
    TempDir dir;
    RgbaImage image;
    // A missing file returns 0.
    EXPECT_EQ(LoadPngFile(image, (dir / "none.png").c_str(), kNoColourKey), 0);
}

TEST(PngRead, HeaderGivesTheDecodedRowLayout) {
    TempDir dir;
    // The first row packs 4-bit indices 0, 1 and 2 into 0x01 0x20, the last nibble being padding,
    // and tRNS gives two entries.
    dir.Write("p.png", PngFixture{3, 2, 4, PNG_COLOR_TYPE_PALETTE, false, {Bytes({0x01, 0x20}), Bytes({0, 0})},
                                  {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {255, 0}}
                           .Bytes());
    int32_t w = 0, h = 0, rowBytes = 0, channels = 0;
    ASSERT_EQ(PngOpenRead((dir / "p.png").c_str(), &w, &h, &rowBytes, &channels), 1);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // The palette and tRNS expand to four channels, so each decoded row is 3 pixels x 4 bytes = 12
    // bytes rather than the file's 2 packed bytes.
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(rowBytes, 12);
    // A successful PngOpenRead is paired with PngCloseRead here.
    PngCloseRead();
}

}  // namespace
