// Damaged picture and font files: each loader says in one line which file it could not decode and
// why, in the words of the file's own format, and goes on as for a missing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/commands.h"
#include "gfx2d/png_io.h"
#include "image_fixtures.h"
#include "support/child.h"

namespace {

// A 4 x 2 picture of 24-bit pixels: 54 bytes of headers, then two rows of 12 bytes.
std::string Bmp4x2() {
    return BmpFixture{40, 4, 2, 24, {}, {std::string(12, '\x40'), std::string(12, '\x80')}}.Bytes();
}

// A 4 x 2 RGB picture: the signature and the IHDR chunk take the first 33 bytes.
std::string Png4x2() {
    return PngFixture{4, 2, 8, 2, false, {std::string(12, '\x40'), std::string(12, '\x80')}}.Bytes();
}

const std::string kGarbage = "\x13\x37 these bytes are no picture at all \x01\x02\x03";

struct Damage {
    const char* what;
    std::string bytes;
    const char* failure;
};

std::vector<Damage> DamagedPictures() {
    const std::string bmp = Bmp4x2(), png = Png4x2();
    return {
        {"BMP, headers only", bmp.substr(0, 54), "BMP: file ends inside its pixel data"},
        {"BMP, half", bmp.substr(0, bmp.size() / 2), "BMP: file ends inside its header"},
        {"PNG, signature and IHDR only", png.substr(0, 33), "PNG: file ends early"},
        {"PNG, half", png.substr(0, png.size() / 2), "PNG: file ends early"},
        {"zero bytes", "", "empty file"},
        {"garbage", kGarbage, "neither a BMP nor a PNG picture"},
    };
}

class DamagedFiles : public DeviceTest {
protected:
    // What body prints on standard output; standard error must stay silent.
    std::string Run(const std::function<void()>& body) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        body();
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return out;
    }
    TempDir dir;
};

TEST_F(DamagedFiles, EachLoaderGivesOneLineAndGoesOnAsForAMissingFile) {
    for (const Damage& d : DamagedPictures()) {
        SCOPED_TRACE(d.what);
        dir.Write("damaged.png", d.bytes);
        const std::string path = dir / "damaged.png";
        const std::string because = std::string(" (") + d.failure + ")\n";

        PutSprite(7, {"RG"});
        String sprite(path.c_str());
        EXPECT_EQ(Run([&] { LOADSPRITE(sprite, 7); }), "LOADSPRITE: failed to decode file: " + path + because);
        int32_t w, h;
        Device().SpriteSize(7, w, h);
        EXPECT_EQ(w, 0) << "the slot is empty";

        String background(path.c_str());
        EXPECT_EQ(Run([&] { Loadbmp(background); }),
                  "Loadbmp\nHampering\nOK?\nLoadbmp: failed to decode file: " + path + because);
        EXPECT_FALSE(Device().screens[0].HasPixels());

        String font(path.c_str());
        EXPECT_EQ(Run([&] { LoadFontSlot(font, 3); }), "LoadFontSlot: failed to decode file: " + path + because);
        EXPECT_EQ(Device().fonts[3].glyphWidth, 8) << "the built-in font";
    }
}

// Only a regular file is read as a picture. A pipe that no one writes, a device that never ends and
// a directory each give the loader's one line at once, as a file that cannot be read, through both
// readers.
TEST_F(DamagedFiles, WhatIsNotARegularFileCannotBeRead) {
    const std::string path = dir / "odd.png";
    for (NotRegularFile kind : {NotRegularFile::kPipe, NotRegularFile::kLinkToDevZero, NotRegularFile::kDirectory}) {
        SCOPED_TRACE(Describe(kind));
        std::filesystem::remove(path);
        ASSERT_TRUE(MakeNotRegularFile(kind, path));
        ChildResult r = RunWithDeadline([&] {
            String sprite(path.c_str()), background(path.c_str()), font(path.c_str());
            LOADSPRITE(sprite, 7);
            Loadbmp(background);
            LoadFontSlot(font, 3);
            RgbaImage image;
            const char* bmp = nullptr;
            const char* png = nullptr;
            const int bmpResult = LoadBmpFile(image, path.c_str(), kNoColourKey, &bmp);
            const int pngResult = LoadPngFile(image, path.c_str(), kNoColourKey, &png);
            std::printf("%d %s, %d %s\n", bmpResult, bmp, pngResult, png);
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, "LOADSPRITE: failed to decode file: " + path + " (cannot be read)\n"
                         "Loadbmp\nHampering\nOK?\nLoadbmp: failed to decode file: " + path + " (cannot be read)\n"
                         "LoadFontSlot: failed to decode file: " + path + " (cannot be read)\n"
                         "0 cannot be read, 0 cannot be read\n");
    }
}

TEST_F(DamagedFiles, AFontPictureTooSmallForItsGlyphsGivesTheBuiltInFont) {
    dir.Write("tiny.bmp", BmpFixture{40, 1, 1, 24, {}, {std::string(3, '\x7f')}}.Bytes());
    String font((dir / "tiny.bmp").c_str());
    EXPECT_EQ(Run([&] { LoadFontSlot(font, 4); }), "LoadFontSlot: failed to decode file: " + dir / "tiny.bmp" +
                                                       " (picture of 1 x 1 pixels gives no glyphs of 16 per row)\n");
    EXPECT_EQ(Device().fonts[4].glyphWidth, 8);
    EXPECT_EQ(Device().fonts[4].glyphHeight, 8);
    EXPECT_EQ(CurrentFont, 4);
}

TEST_F(DamagedFiles, ABmpIsNeverReportedAsAPng) {
    // A BMP that the PNG reader is tried on as well: only the BMP's own failure is named.
    dir.Write("cut.png", Bmp4x2().substr(0, 60));
    RgbaImage image;
    std::string failure;
    EXPECT_EQ(Run([&] { EXPECT_EQ(LoadPictureFile(image, (dir / "cut.png").c_str(), kNoColourKey, &failure), 0); }), "");
    EXPECT_EQ(failure, "BMP: file ends inside its pixel data");
}

}  // namespace
