/*
 * Tests the picture writers. WritePictureFile picks BMP or PNG from the file name, and the saved
 * bytes are checked field by field and read back with LoadBmpFile and LoadPngFile. The cases cover
 * row order and padding, how key-coloured pixels are stored in each format, a source buffer taller
 * than the picture and layouts that cannot hold the picture. They also cover failures: a file-size
 * limit, a missing directory, an existing name in other letter case, and a pipe. Pixels are given
 * as blue, green, red bytes, made from RGB triples by Bgr.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx2d/colour.h"
#include "gfx2d/image.h"
#include "gfx2d/png_io.h"
#include "image_fixtures.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;

// Passed as the key colour when saving; the next test shows pixels of exactly this colour reading
// back as (255, 0, 128) from a BMP.
constexpr uint32_t kQuantisedDefaultKey = 0xF8008000;  // red 0xF8, green 0x00, blue 0x80

// A picture of 3 bytes per pixel (blue, green, red).
std::vector<uint8_t> Bgr(const std::vector<Rgb>& rgb) {
    std::vector<uint8_t> out;
    for (const Rgb& p : rgb) out.insert(out.end(), {p[2], p[1], p[0]});
    return out;
}

TEST(SavedBmp, HeaderRowsAndPadding) {
    TempDir dir;
    // 3 x 2, top row first.
    std::vector<uint8_t> pixels = Bgr({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}});
    ASSERT_EQ(WritePictureFile((dir / "s.bmp").c_str(), {pixels.data(), 3, 2, 3, 2, true}, kQuantisedDefaultKey), 1);
    const std::string file = dir.Read("s.bmp");
    // 54 header bytes plus two rows of 3 pixels x 3 bytes = 9, each padded to 12: 54 + 24 = 78.
    ASSERT_EQ(file.size(), 78u);
    const std::string header(
        "BM\x4e\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x03\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\0\0\0\0"
        "\x10\x27\0\0\x10\x27\0\0\0\0\0\0\0\0\0\0",
        54);
    EXPECT_EQ(file.substr(0, 54), header);
    // The bottom row first, blue, green, red, padded to 12 bytes.
    EXPECT_EQ(file.substr(54), std::string("\x0c\x0b\x0a\x0f\x0e\x0d\x12\x11\x10\0\0\0\x03\x02\x01\x06\x05\x04\x09\x08\x07\0\0\0", 24));

    RgbaImage image;
    // Read back without a key, the pixels come out top row first, each with alpha 255, so the
    // bottom-up storage is undone.
    ASSERT_EQ(LoadBmpFile(image, (dir / "s.bmp").c_str(), kNoColourKey), 1);
    EXPECT_EQ(PixelsOf(image), (std::vector<Rgba>{{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 11, 12, 255},
                                                 {13, 14, 15, 255}, {16, 17, 18, 255}}));
    // No other file is left beside the result.
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"s.bmp"});
}

TEST(SavedBmp, KeyPixelsBecomeTheDefaultKeyColour) {
    TempDir dir;
    // (0xF8, 0, 0x80) is the key as it reads back; one step off in red is not.
    std::vector<uint8_t> pixels = Bgr({{0xF8, 0, 0x80}, {0xF0, 0, 0x80}});
    // The first pixel matches the key and is rewritten as (255, 0, 128); the second differs by 8
    // in red and is written unchanged.
    ASSERT_EQ(WritePictureFile((dir / "k.bmp").c_str(), {pixels.data(), 2, 1, 2, 1, true}, kQuantisedDefaultKey), 1);
    RgbaImage image;
    ASSERT_EQ(LoadBmpFile(image, (dir / "k.bmp").c_str(), kNoColourKey), 1);
    EXPECT_EQ(PixelsOf(image), (std::vector<Rgba>{{255, 0, 128, 255}, {0xF0, 0, 0x80, 255}}));
    ASSERT_EQ(LoadBmpFile(image, (dir / "k.bmp").c_str(), kDefaultColourKey), 1);
    // Loading with kDefaultColourKey turns that rewritten pixel into fully transparent black.
    EXPECT_EQ(PixelsOf(image)[0], (Rgba{0, 0, 0, 0}));
}

TEST(SavedPng, RgbaWithAPaletteAndTransparentKeyPixels) {
    TempDir dir;
    std::vector<uint8_t> pixels = Bgr({{0xF8, 0, 0x80}, {0xF0, 0, 0x80}, {1, 2, 3}});
    ASSERT_EQ(WritePictureFile((dir / "k.png").c_str(), {pixels.data(), 3, 1, 3, 1, true}, kQuantisedDefaultKey), 1);
    const std::string file = dir.Read("k.png");
    // IHDR: 3 x 1, depth 8, colour type 6; then a PLTE of 256 black entries.
    EXPECT_EQ(file.substr(16, 10), std::string("\0\0\0\x03\0\0\0\x01\x08\x06", 10));
    // 33 = 8 + 25, the IHDR chunk being 4 + 4 + 13 data + 4 CRC bytes; PLTE's length is 0x300 =
    // 768 = 256 entries x 3.
    EXPECT_EQ(file.substr(33, 8), std::string("\0\0\x03\0PLTE", 8));
    EXPECT_EQ(file.substr(41, 768), std::string(768, '\0'));

    RgbaImage image;
    ASSERT_EQ(LoadPngFile(image, (dir / "k.png").c_str(), kNoColourKey), 1);
    // In the PNG the key pixel is stored as (0, 0, 255) with alpha 0, not as the BMP's (255, 0,
    // 128).
    EXPECT_EQ(PixelsOf(image), (std::vector<Rgba>{{0, 0, 255, 0}, {0xF0, 0, 0x80, 255}, {1, 2, 3, 255}}));
}

TEST(SavedPicture, TheNameChoosesTheFormat) {
    struct Case {
        const char* name;
        bool png;
    };
    for (const Case& c : {Case{"shot.PnG", true}, Case{"a.png", true}, Case{".png", false}, Case{"x.pngx", false},
                          Case{"x.bmp", false}, Case{"png", false}}) {
        // The suffix ".png" matches in any letter case, but only with something before the dot and
        // nothing after "png".
        EXPECT_EQ(IsPngName(c.name), c.png) << c.name;
    }
    TempDir dir;
    uint8_t pixel[3] = {1, 2, 3};
    ASSERT_EQ(WritePictureFile((dir / "shot.PnG").c_str(), {pixel, 1, 1, 1, 1, true}, 0), 1);
    // Bytes 1 to 3 of the PNG signature read "PNG".
    EXPECT_EQ(dir.Read("shot.PnG").substr(1, 3), "PNG");
}

TEST(SavedPicture, RowsTakenFromATallerBuffer) {
    // One pixel per row, rows A, B, C in the buffer; the picture is 2 rows high.
    std::vector<uint8_t> pixels = Bgr({{10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
    // A fresh TempDir per call; whichever reader accepts the file supplies the two values read
    // back.
    auto saved = [&](const char* name, bool topDown) {
        TempDir dir;
        EXPECT_EQ(WritePictureFile((dir / name).c_str(), {pixels.data(), 1, 2, 1, 3, topDown}, 0), 1);
        RgbaImage image;
        // The PNG reader is only tried when the BMP reader refuses the file.
        EXPECT_EQ(LoadBmpFile(image, (dir / name).c_str(), kNoColourKey) || LoadPngFile(image, (dir / name).c_str(), kNoColourKey), 1);
        return std::vector<int>{image.Pixel(0, 0)[0], image.Pixel(0, 1)[0]};
    };
    // Top-down: the PNG takes the last two rows, the BMP the first two.
    EXPECT_EQ(saved("t.png", true), (std::vector<int>{20, 30}));
    EXPECT_EQ(saved("t.bmp", true), (std::vector<int>{10, 20}));
    // Bottom-up: the first row is the bottom of the picture.
    EXPECT_EQ(saved("b.png", false), (std::vector<int>{20, 10}));
    EXPECT_EQ(saved("b.bmp", false), (std::vector<int>{20, 10}));
}

TEST(SavedPicture, ALayoutThatDoesNotHoldThePictureWritesNothing) {
    TempDir dir;
    uint8_t pixels[12] = {};
    const std::string name = dir / "x.bmp";
    // Null pixels, zero width, width 2 against a fourth value of 1, height 3 against a fifth value
    // of 2, and negative height: each returns 0 and creates no file.
    for (BgrPicture p : {BgrPicture{nullptr, 1, 1, 1, 1, true}, BgrPicture{pixels, 0, 1, 1, 1, true},
                         BgrPicture{pixels, 2, 1, 1, 2, true}, BgrPicture{pixels, 1, 3, 1, 2, true},
                         BgrPicture{pixels, 1, -1, 1, 2, true}}) {
        EXPECT_EQ(WritePictureFile(name.c_str(), p, 0), 0);
    }
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST(SavedPicture, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    dir.Write("old.bmp", "old picture");
    dir.Write("old.png", "old picture");
    // The file-size limit makes every write past 100 bytes fail.
    ChildResult r = RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<uint8_t> pixels(64 * 64 * 3, 0x55);
        int bmp = WritePictureFile((dir / "old.bmp").c_str(), {pixels.data(), 64, 64, 64, 64, true}, 0);
        int png = PngWriteRgba((dir / "old.png").c_str(), std::vector<uint8_t>(64 * 64 * 4, 0x37).data(), 64, 64);
        std::printf("results %d %d\n", bmp, png);
    });
    EXPECT_NE(r.out.find("results 0 0"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("old.bmp"), "old picture");
    EXPECT_EQ(dir.Read("old.png"), "old picture");
    // Besides keeping the old contents, the failed writes must leave no second file behind.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"old.bmp", "old.png"}));
}

TEST(SavedPicture, AnExistingFileKeepsItsLetterCase) {
    TempDir dir;
    dir.Write("SHOT.BMP", "old");
    uint8_t pixel[3] = {1, 2, 3};
    // Saving "shot.bmp" where "SHOT.BMP" exists replaces that file instead of adding a second one.
    ASSERT_EQ(WritePictureFile((dir / "shot.bmp").c_str(), {pixel, 1, 1, 1, 1, true}, 0), 1);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"SHOT.BMP"});
    // 58 = 54 + one 3-byte pixel padded to 4.
    EXPECT_EQ(dir.Read("SHOT.BMP").size(), 58u);
}

TEST(SavedPicture, ANameInAMissingDirectoryFails) {
    TempDir dir;
    uint8_t pixel[3] = {1, 2, 3};
    // Both formats return 0 and no directory is made.
    EXPECT_EQ(WritePictureFile((dir / "no/such.bmp").c_str(), {pixel, 1, 1, 1, 1, true}, 0), 0);
    EXPECT_EQ(WritePictureFile((dir / "no/such.png").c_str(), {pixel, 1, 1, 1, 1, true}, 0), 0);
}

// A pipe that no one reads is no picture file: both writers give 0 with the one line of the
// writer's open, at once, and the pipe stays.
TEST(SavedPicture, APipeIsNotWrittenTo) {
    TempDir dir;
    for (const char* name : {"shot.bmp", "shot.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kPipe, dir / name));
        // Run against a deadline, so a writer that blocked on the unread pipe would end the child
        // instead of hanging the test.
        ChildResult r = RunWithDeadline([&] {
            uint8_t pixel[3] = {1, 2, 3};
            std::printf("result %d\n", WritePictureFile((dir / name).c_str(), {pixel, 1, 1, 1, 1, true}, 0));
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, "can't write to file: " + dir / name + "\nresult 0\n");
        EXPECT_EQ(fs::status(dir / name).type(), fs::file_type::fifo);
    }
}

}  // namespace
