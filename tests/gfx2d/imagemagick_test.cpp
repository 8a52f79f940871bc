// The readers meet files that another program wrote: ImageMagick's convert turns a PPM picture
// into each BMP and PNG form, and the reader must give the PPM's pixels back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gfx2d/colour.h"
#include "gfx2d/image.h"
#include "gfx2d/png_io.h"
#include "image_fixtures.h"
#include "support/child.h"

namespace {

// 20 colours (more than a 4-bit palette holds), 5 x 4.
std::vector<Rgb> ManyColours() {
    std::vector<Rgb> p;
    // Red is i * 12, different for every i, so all 20 colours are distinct.
    for (int i = 0; i < 20; ++i) p.push_back({static_cast<uint8_t>(i * 12), static_cast<uint8_t>(255 - i * 9), static_cast<uint8_t>(i * i % 256)});
    return p;
}
// 6 colours, 3 x 2.
std::vector<Rgb> FewColours() { return {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {16, 32, 48}}; }
// Black and white, 5 x 2.
std::vector<Rgb> TwoColours() {
    return {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255},
            {255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}};
}
// Grey levels, 4 x 1.
std::vector<Rgb> Greys() { return {{0, 0, 0}, {60, 60, 60}, {200, 200, 200}, {255, 255, 255}}; }

// One convert run: the picture and its size, convert's options, and the header fields the output
// must show.
struct ConvertCase {
    const char* name;
    std::vector<Rgb> (*picture)();
    int width, height;
    // Joined to the output path with ':', so the last word names the output format, as in "BMP3".
    const char* options;  // convert's options and output format
    bool png;
    // What the file must be: BMP info header size and depth, or PNG IHDR depth, colour type and
    // interlace method.
    int form[3];
};

class ConvertedFile : public testing::TestWithParam<ConvertCase> {};

// Little-endian 32-bit read at offset at; the last byte is widened to uint32_t before the shift by
// 24, so a byte of 0x80 or more cannot reach the sign bit of int.
uint32_t Le32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST_P(ConvertedFile, ReadsBackThePicture) {
    const ConvertCase& c = GetParam();
    TempDir dir;
    const std::vector<Rgb> pixels = c.picture();
    dir.Write("in.ppm", PpmBytes(c.width, c.height, pixels));
    const std::string out = dir / (c.png ? "out.png" : "out.bmp");
    // The input path, the options, then the output as FORMAT:path.
    ASSERT_TRUE(Convert(dir / "in.ppm" + " " + c.options + ":" + out)) << "convert " << c.options;

    const std::string file = dir.Read(c.png ? "out.png" : "out.bmp");
    if (c.png) {
        ASSERT_EQ(file.substr(1, 3), "PNG");
        // IHDR data starts at 16; width and height take 8 bytes, so depth is at 24 and colour type
        // at 25, then compression and filter, and interlace at 28.
        EXPECT_EQ(file[24], c.form[0]) << "bit depth";
        EXPECT_EQ(file[25], c.form[1]) << "colour type";
        EXPECT_EQ(file[28], c.form[2]) << "interlace";
    } else {
        // The info header size sits right after the 14-byte file header.
        EXPECT_EQ(Le32(file, 14), static_cast<uint32_t>(c.form[0])) << "info header size";
        // Bits per pixel: 14 + 4 + 2 + 2 + 2 = 24 in a core header, 14 + 4 + 4 + 4 + 2 = 28 in a
        // 40-byte one.
        EXPECT_EQ(static_cast<uint8_t>(file[c.form[0] == 12 ? 24 : 28]), c.form[1]) << "bits per pixel";
    }

    RgbaImage image;
    ASSERT_EQ(c.png ? LoadPngFile(image, out.c_str(), kNoColourKey) : LoadBmpFile(image, out.c_str(), kNoColourKey), 1);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    std::vector<Rgba> expected;
    // Every pixel is expected opaque, including in the 32-bit BMP and the RGBA PNG made with alpha
    // set.
    for (const Rgb& p : pixels) expected.push_back({p[0], p[1], p[2], 255});
    EXPECT_EQ(PixelsOf(image), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ConvertedFile,
    testing::Values(
        ConvertCase{"bmp_bits24", FewColours, 3, 2, "-type TrueColor BMP3", false, {40, 24}},
        ConvertCase{"bmp_bits32", FewColours, 3, 2, "-alpha set -define bmp3:alpha=true BMP3", false, {40, 32}},
        ConvertCase{"bmp_bits8", ManyColours, 5, 4, "-type Palette -compress None BMP3", false, {40, 8}},
        ConvertCase{"bmp_bits4", FewColours, 3, 2, "-type Palette BMP3", false, {40, 4}},
        ConvertCase{"bmp_bits1", TwoColours, 5, 2, "-type Bilevel BMP3", false, {40, 1}},
        ConvertCase{"bmp_core_bits24", FewColours, 3, 2, "-type TrueColor BMP2", false, {12, 24}},
        ConvertCase{"bmp_core_bits8", ManyColours, 5, 4, "-type Palette BMP2", false, {12, 8}},
        ConvertCase{"bmp_core_bits4", FewColours, 3, 2, "-type Palette BMP2", false, {12, 4}},
        ConvertCase{"png_rgb", FewColours, 3, 2, "PNG24", true, {8, 2, 0}},
        ConvertCase{"png_rgba", FewColours, 3, 2, "-alpha set PNG32", true, {8, 6, 0}},
        ConvertCase{"png_palette", ManyColours, 5, 4, "PNG8", true, {8, 3, 0}},
        ConvertCase{"png_rgb16", FewColours, 3, 2, "-depth 16 PNG48", true, {16, 2, 0}},
        ConvertCase{"png_grey", Greys, 4, 1, "-define png:color-type=0 -define png:bit-depth=8 PNG", true, {8, 0, 0}},
        ConvertCase{"png_interlaced", ManyColours, 5, 4, "-interlace PNG PNG24", true, {8, 2, 1}}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

TEST(ConvertedFile, TransparencyOfAnotherProgramsPng) {
    // A palette PNG with a transparent colour (tRNS) and an RGBA PNG with one clear pixel.
    TempDir dir;
    dir.Write("in.ppm", PpmBytes(3, 2, FewColours()));
    ASSERT_TRUE(Convert(dir / "in.ppm" + " -transparent '#0000FF' PNG8:" + dir / "p8.png"));
    ASSERT_TRUE(Convert(dir / "in.ppm" + " -transparent '#0000FF' PNG32:" + dir / "p32.png"));
    for (const char* name : {"p8.png", "p32.png"}) {
        RgbaImage image;
        ASSERT_EQ(LoadPngFile(image, (dir / name).c_str(), kNoColourKey), 1) << name;
        std::vector<Rgba> pixels = PixelsOf(image);
        // Pixel 2 is FewColours' blue, the one made transparent; only its alpha is checked.
        EXPECT_EQ(pixels[2][3], 0) << name;
        EXPECT_EQ(pixels[0], (Rgba{255, 0, 0, 255})) << name;
        EXPECT_EQ(pixels[5], (Rgba{16, 32, 48, 255})) << name;
    }
}

TEST(ConvertedFile, RefusedForms) {
    // A BMP with a 124-byte info header, a run-length coded BMP and a grey PNG with alpha.
    TempDir dir;
    dir.Write("in.ppm", PpmBytes(3, 2, FewColours()));
    dir.Write("many.ppm", PpmBytes(5, 4, ManyColours()));
    ASSERT_TRUE(Convert(dir / "in.ppm" + " BMP:" + dir / "v5.bmp"));
    ASSERT_TRUE(Convert(dir / "many.ppm" + " -type Palette -compress RLE BMP3:" + dir / "rle.bmp"));
    ASSERT_TRUE(Convert(dir / "in.ppm" + " -colorspace Gray -alpha set -define png:color-type=4 PNG:" + dir / "ga.png"));
    // A plain BMP: output gets the 124-byte info header.
    EXPECT_EQ(Le32(dir.Read("v5.bmp"), 14), 124u);
    // Offset 30 is the compression field (14 + 16); 1 is 8-bit run-length coding.
    EXPECT_EQ(Le32(dir.Read("rle.bmp"), 30), 1u);
    // Colour type 4 is grey with alpha.
    EXPECT_EQ(dir.Read("ga.png")[25], 4);
    RgbaImage image;
    // All three forms are refused with 0 rather than decoded.
    EXPECT_EQ(LoadBmpFile(image, (dir / "v5.bmp").c_str(), kNoColourKey), 0);
    EXPECT_EQ(LoadBmpFile(image, (dir / "rle.bmp").c_str(), kNoColourKey), 0);
    EXPECT_EQ(LoadPngFile(image, (dir / "ga.png").c_str(), kNoColourKey), 0);
}

}  // namespace

namespace {

// Every picture of the game's asset set reads with the readers the loaders use.
TEST(GamePictures, EveryAssetReads) {
    const std::filesystem::path graph = std::filesystem::path(VANTOR_BINARY_DIR) / "game" / "graph";
    // Skipped, not failed, when the asset directory is absent.
    if (!std::filesystem::is_directory(graph)) GTEST_SKIP() << "no asset set in " << graph;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(graph)) {
        const std::string path = entry.path().string();
        RgbaImage image;
        // Each entry must load with the default key as BMP or, failing that, as PNG.
        EXPECT_TRUE(LoadBmpFile(image, path.c_str(), kDefaultColourKey) || LoadPngFile(image, path.c_str(), kDefaultColourKey))
            << path;
        EXPECT_GT(image.width, 0) << path;
        ++count;
    }
    const std::string font = std::string(VANTOR_BINARY_DIR) + "/game/smalfont.bmp";
    RgbaImage image;
    EXPECT_EQ(LoadBmpFile(image, font.c_str(), 0), 1);
    // Fewer than 41 entries fails the test even when every one of them loaded.
    EXPECT_GT(count, 40);
}

}  // namespace
