/*
 * Tests the engine's load and save calls on a device fixture. Sprites, strips, screen pictures,
 * cross-fades and bitmap fonts are loaded from BMP files made by BmpOf, and saved sprites and
 * screens are read back with the plain readers. Pictures are written as letter rows that kLetters
 * maps to colours, and Back(x, y, w, h) returns letter rows for comparison. Each test gets a fresh
 * TempDir from the Loading fixture, and Run captures stdout so the exact messages of the loaders
 * can be checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/png_io.h"
#include "image_fixtures.h"
#include "support/child.h"

namespace {

using Rows = std::vector<std::string>;

// A 24-bit BMP file from rows of letters (every pixel opaque; '.' is black).
std::string BmpOf(const Rows& rows) {
    // Width comes from the first row's length and height from the row count.
    BmpFixture f{40, static_cast<int64_t>(rows[0].size()), static_cast<int64_t>(rows.size()), 24, {}, {}};
    // Written in reverse, since a BMP with positive height stores its bottom row first.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        std::string stored;
        for (char c : *r) {
            Rgb rgb{0, 0, 0};
            // A letter missing from kLetters stays black; a later match overrides an earlier one.
            for (const Letter& l : kLetters)
                if (l.letter == c) rgb = {l.red, l.green, l.blue};
            stored += {static_cast<char>(rgb[2]), static_cast<char>(rgb[1]), static_cast<char>(rgb[0])};
        }
        f.rows.push_back(stored);
    }
    return f.Bytes();
}

class Loading : public DeviceTest {
protected:
    // Captures everything body prints; body must not start a capture of its own.
    std::string Run(const std::function<void()>& body) {
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    }
    TempDir dir;
};

// ---- Sprites ----

TEST_F(Loading, SpritesLoadWithTheDeviceKey) {
    // 'k' is the sprite key colour letter, so pixel (1, 0) must become the surface's colourKey.
    dir.Write("s.bmp", BmpOf({"Rk", "G."}));
    String name((dir / "s.bmp").c_str());
    LOADSPRITE(name, 3);
    const Surface& s = Device().sprites[3];
    ASSERT_EQ(s.width, 2);
    EXPECT_EQ(s.At(1, 0), s.colourKey);  // 0x8000FF is transparent
    EXPECT_EQ(s.hasTransparent, 1);
    EXPECT_EQ(s.At(1, 1), 0);  // black is not
    EXPECT_EQ(Device().spriteInfo[3].textureWidth, 2);
    EXPECT_EQ(Device().spriteInfo[3].height, 2);
    // The caller's name is left unchanged by the load.
    EXPECT_EQ(StringCStr(name), dir / "s.bmp");
}

TEST_F(Loading, AMissingSpriteEmptiesTheSlotAndNamesTheFile) {
    PutSprite(3, {"RG"});
    String name((dir / "Missing.PNG").c_str());
    // The failed load must print the file name, empty the slot and set textureWidth to -1.
    const std::string out = Run([&] { LOADSPRITE(name, 3); });
    EXPECT_NE(out.find("LOADSPRITE: failed to open file: " + dir / "Missing.PNG" + "\n"), std::string::npos) << out;
    EXPECT_FALSE(Device().sprites[3].HasPixels());
    EXPECT_EQ(Device().spriteInfo[3].textureWidth, -1);
    // The caller's String still holds the name, with its length.
    EXPECT_EQ(StringCStr(name), dir / "Missing.PNG");
    EXPECT_EQ(StringLengthInt(name), std::strlen(StringCStr(name)));

    String empty;
    const std::string none = Run([&] { LOADSPRITE(empty, 3); });
    // An empty name still prints the message, with nothing after the colon.
    EXPECT_EQ(none, "LOADSPRITE: failed to open file: \n");
    EXPECT_EQ(StringLengthInt(empty), 0u);
}

TEST_F(Loading, NamesAreFoundWithoutRegardToCase) {
    dir.Write("Sprite.BMP", BmpOf({"RG"}));
    String name((dir / "sprite.bmp").c_str());
    // "Sprite.BMP" on disk is found from "sprite.bmp".
    Run([&] { LOADSPRITE(name, 4); });
    EXPECT_EQ(Device().sprites[4].width, 2);
}

TEST_F(Loading, KeyedLoadsAreSilent) {
    dir.Write("s.bmp", BmpOf({"Rk"}));
    // SetColourKey(0) does not change the keyed load's key colour.
    SetColourKey(0);  // the keyed load keeps 0x8000FF
    String name((dir / "s.bmp").c_str());
    EXPECT_EQ(LoadSpriteKeyed(name, 5), 1);
    EXPECT_EQ(Device().sprites[5].At(1, 0), Device().sprites[5].colourKey);
    EXPECT_EQ(Device().sprites[5].colourKey, 0xF810);
    String missing((dir / "none.bmp").c_str());
    double result = 1;
    // The missing file gives 0 and prints no LOADSPRITE message; an undecodable file also gives 0.
    const std::string out = Run([&] { result = LoadSpriteKeyed(missing, 5); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.find("LOADSPRITE"), std::string::npos);
    dir.Write("bad.bmp", "not a picture");
    String bad((dir / "bad.bmp").c_str());
    EXPECT_EQ(LoadSpriteKeyed(bad, 5), 0);
}

TEST_F(Loading, StripsGetTheirFrameSizeOnlyWhenLoaded) {
    dir.Write("strip.bmp", BmpOf({"RRGG", "RRGG"}));
    String name((dir / "strip.bmp").c_str());
    LoadSpriteStrip(name, 6, 2, 2);
    EXPECT_EQ(Device().spriteInfo[6].frameWidth, 2);
    String missing((dir / "none.bmp").c_str());
    Run([&] { LoadSpriteStrip(missing, 6, 8, 8); });
    // A failed strip load leaves the slot's frame size from the last successful load.
    EXPECT_EQ(Device().spriteInfo[6].frameWidth, 2);  // the old frame size stays
    EXPECT_EQ(StringCStr(missing), dir / "none.bmp");
}

// ---- Screen pictures ----

TEST_F(Loading, LoadbmpShowsThePictureAndKeepsItAsBackground) {
    dir.Write("back.bmp", BmpOf({"Gk", "BR"}));
    String name((dir / "back.bmp").c_str());
    // Loadbmp prints these three lines in this order on success.
    EXPECT_EQ(Run([&] { Loadbmp(name); }), "Loadbmp\nHampering\nOK?\n");
    // The third column is '.': the picture is 2 wide and the rest stays black; 'k' survives
    // because screen pictures use no key.
    EXPECT_EQ(Back(0, 0, 3, 2), (Rows{"Gk.", "BR."}));  // no key for screen pictures
    Device().EndFrame();
    // The picture stays after the frame ends, as the background.
    EXPECT_EQ(Back(0, 0, 3, 2), (Rows{"Gk.", "BR."}));

    String missing((dir / "none.bmp").c_str());
    // A missing file clears screen 0 and leaves black, with "failed" as the last word printed.
    const std::string out = Run([&] { Loadbmp(missing); });
    EXPECT_EQ(out.substr(0, 18), "Loadbmp\nHampering\n");
    EXPECT_EQ(out.substr(out.size() - 7), "failed\n");
    EXPECT_FALSE(Device().screens[0].HasPixels());
    EXPECT_EQ(Back(0, 0, 1, 1), (Rows{"."}));

    dir.Write("bad.bmp", "not a picture");
    // The 'Y' fill is replaced by black, so an undecodable file also clears the picture, after
    // "OK?" and a decode message.
    FillBack('Y');
    String bad((dir / "bad.bmp").c_str());
    EXPECT_EQ(Run([&] { Loadbmp(bad); }), "Loadbmp\nHampering\nOK?\nLoadbmp: failed to decode file: " + dir / "bad.bmp" +
                                              " (neither a BMP nor a PNG picture)\n");
    EXPECT_EQ(Back(0, 0, 1, 1), (Rows{"."}));
}

TEST_F(Loading, CrossFadeEndsOnTheNewPicture) {
    dir.Write("new.bmp", BmpOf({"BB"}));
    FillBack('G');
    String name((dir / "new.bmp").c_str());
    const double start = Device().DeviceTime();
    // Takes at least 1500 units of device time and ends with only screen 0 holding pixels and
    // blendAmount back at 0.
    CrossFadeBitmap(name);
    EXPECT_GE(Device().DeviceTime() - start, 1500.0);
    EXPECT_EQ(Back(0, 0, 3, 1), (Rows{"BB."}));
    EXPECT_TRUE(Device().screens[0].HasPixels());
    EXPECT_FALSE(Device().screens[1].HasPixels());
    EXPECT_FALSE(Device().screens[2].HasPixels());
    EXPECT_EQ(TheScreen->blendAmount, 0);
}

// ---- Fonts ----

TEST_F(Loading, FontSlotsAreClampedAndFallBackToTheBuiltInFont) {
    String empty;
    // An empty name loads the built-in font silently; slot 40 is clamped to 31 and -3 to 0.
    EXPECT_EQ(Run([&] { LoadFontSlot(empty, 40); }), "");
    EXPECT_EQ(CurrentFont, 31);
    EXPECT_EQ(Device().fonts[31].glyphWidth, 8);
    EXPECT_EQ(Device().fonts[31].glyphCount, 128);
    LoadFontSlot(empty, -3);
    EXPECT_EQ(CurrentFont, 0);
    // SelectFont drops the fraction (31.9 gives 31, 3.7 gives 3) and clamps negatives to 0.
    SelectFont(31.9);
    EXPECT_EQ(CurrentFont, 31);
    SelectFont(3.7);
    EXPECT_EQ(CurrentFont, 3);
    SelectFont(-2);
    EXPECT_EQ(CurrentFont, 0);

    dir.Write("bad.bmp", "not a picture");
    String bad((dir / "bad.bmp").c_str());
    // An undecodable file leaves slot 2 with the built-in 8 x 8 font.
    LoadFontSlot(bad, 2);
    double w, h;
    QueryFontSize(w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
}

TEST_F(Loading, FontsUseBlackAsKeyUntilTheKeyIsSet) {
    // 16 x 8 picture: 16 glyphs of 1 x 1 per row. Glyph 0 black, glyph 1 the sprite key colour.
    Rows rows(8, std::string(16, 'R'));
    rows[0][0] = '.';
    rows[0][1] = 'k';
    dir.Write("f.bmp", BmpOf(rows));
    String name((dir / "f.bmp").c_str());
    // With no key set, black glyph 0 is transparent and key-coloured glyph 1 is not; after
    // SetColourKey(0x8000FF) it is the reverse, read through the same fonts[1] reference.
    LoadFontSlot(name, 1);
    const BitmapFont& font = Device().fonts[1];
    EXPECT_EQ(font.glyphWidth, 1);
    EXPECT_EQ(font.glyphHeight, 1);
    EXPECT_EQ(font.glyphs[0].hasTransparent, 1);
    EXPECT_EQ(font.glyphs[1].hasTransparent, 0);
    SetColourKey(0x8000FF);
    LoadFontSlot(name, 1);
    EXPECT_EQ(font.glyphs[0].hasTransparent, 0);
    EXPECT_EQ(font.glyphs[1].hasTransparent, 1);
}

TEST_F(Loading, FontPicturesAreCutIntoGlyphs) {
    RgbaImage image;
    ASSERT_TRUE(image.Prepare(256, 128));
    BitmapFont font;
    font.FromImage(image);
    // 256 x 128 gives 16 x 16 glyphs, 16 per row over 8 rows: 128.
    EXPECT_EQ(font.glyphWidth, 16);
    EXPECT_EQ(font.glyphHeight, 16);
    EXPECT_EQ(font.glyphCount, 128);
    ASSERT_TRUE(image.Prepare(128, 256));
    font.FromImage(image);
    // 128 x 256 gives 8 x 16 glyphs, 16 per row over 16 rows: 256.
    EXPECT_EQ(font.glyphWidth, 8);
    EXPECT_EQ(font.glyphHeight, 16);
    EXPECT_EQ(font.glyphCount, 256);
    // A picture wider than the glyph sizes' 16 bits is refused.
    RgbaImage huge;
    huge.width = 40000;
    huge.height = 8;
    // huge gets its size without Prepare; FromImage returns 0 and leaves glyphWidth 0.
    EXPECT_EQ(font.FromImage(huge), 0);
    EXPECT_EQ(font.glyphWidth, 0);
}

TEST_F(Loading, TextWithTheBuiltInFont) {
    String empty;
    LoadFontSlot(empty, 0);
    PrintText(String("AB"), 10, 20);
    // Top rows of A (".###.") and B ("####.") at cell row 1: glyph pixel k at cell column k + 1,
    // the outline beside them; B's cell starts 8 to the right.
    EXPECT_EQ(Back(10, 21, 16, 1), (Rows{".oWWWo..oWWWWo.."}));
    EXPECT_EQ(Back(10, 20, 16, 1), (Rows{"..ooo....oooo..."}));
    // The byte 200 with a 128-glyph font is glyph 72, H.
    FillBack('.');
    PrintText(String("\xC8"), 0, 0);
    EXPECT_EQ(Back(0, 1, 8, 1), (Rows{"oWo.oWo."}));
    PrintNumber(3.5, 0, 10);
    PrintNumber(2, 30, 10);
    // "3.5" fills three 8-pixel cells from x = 0; the middle cell, columns 8 to 15, is the full
    // stop.
    EXPECT_EQ(Back(0, 11, 24, 1)[0].substr(8, 8), "........");  // "3.5": a full stop in the middle
    EXPECT_NE(Back(16, 11, 8, 1)[0], "........");
    // At x = 30 the cell from 38 is empty, so 2 prints without a decimal part.
    EXPECT_EQ(Back(38, 11, 8, 1)[0], "........");  // "2" is one character
}

// ---- Saving ----

TEST_F(Loading, SavedSpritesReadBackWithTheirKeyPixels) {
    PutSprite(3, {"R.", "GB"});
    ASSERT_EQ(Device().SaveSprite(3, (dir / "s.png").c_str()), 1);
    SaveSpriteImage(String((dir / "s.bmp").c_str()), 3);
    RgbaImage image;
    ASSERT_EQ(LoadPngFile(image, (dir / "s.png").c_str(), kNoColourKey), 1);
    // Colours come back with reduced precision (0xF8 red and blue, 0xFC green); the second pixel
    // is transparent (0, 0, 255) in the PNG.
    EXPECT_EQ(PixelsOf(image), (std::vector<Rgba>{{0xF8, 0, 0, 255}, {0, 0, 255, 0}, {0, 0xFC, 0, 255}, {0, 0, 0xF8, 255}}));
    ASSERT_EQ(LoadBmpFile(image, (dir / "s.bmp").c_str(), kNoColourKey), 1);
    // In the BMP the same pixel is written as (255, 0, 128) instead of being transparent.
    EXPECT_EQ(PixelsOf(image), (std::vector<Rgba>{{0xF8, 0, 0, 255}, {255, 0, 128, 255}, {0, 0xFC, 0, 255}, {0, 0, 0xF8, 255}}));
}

TEST_F(Loading, SpritesWithoutPixelsOrWithBadSizesAreNotSaved) {
    // An empty slot, a negative stored width, a size without pixels and slot 70000 each give 0 and
    // write nothing.
    EXPECT_EQ(Device().SaveSprite(3, (dir / "empty.png").c_str()), 0);
    CopyScreenToSprite(4, 10, 10, -4, 4);  // a 4 x 4 picture whose stored width is -4
    EXPECT_TRUE(Device().sprites[4].HasPixels());
    EXPECT_EQ(Device().SaveSprite(4, (dir / "negative.bmp").c_str()), 0);
    CopyScreenToSprite(5, 400, 0, 4, 4);  // off the screen: a size without pixels
    EXPECT_EQ(Device().SaveSprite(5, (dir / "nothing.bmp").c_str()), 0);
    EXPECT_EQ(Device().SaveSprite(70000, (dir / "x.bmp").c_str()), 0);
    // A new target saves its top-left part as BMP.
    CreateOffscreen(0, 6, 3, 3);
    EXPECT_EQ(Device().SaveSprite(6, (dir / "target.bmp").c_str()), 1);
    RgbaImage image;
    ASSERT_EQ(LoadBmpFile(image, (dir / "target.bmp").c_str(), kNoColourKey), 1);
    EXPECT_EQ(image.width, 3);
    // Only target.bmp was written; the refused saves left no files.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"target.bmp"}));
}

TEST_F(Loading, SavedScreensStartAtTheClipWindow) {
    FillBack('G');
    SetPixel(1, 1, 0x0000FF);
    SaveScreenImage(String((dir / "screen.bmp").c_str()));
    RgbaImage image;
    ASSERT_EQ(LoadBmpFile(image, (dir / "screen.bmp").c_str(), kNoColourKey), 1);
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 240);
    // 321 = row 1 x 320 + column 1, the pixel SetPixel changed; pixel 0 is the green fill.
    EXPECT_EQ(PixelsOf(image)[321], (Rgba{0xF8, 0, 0, 255}));
    EXPECT_EQ(PixelsOf(image)[0], (Rgba{0, 0xFC, 0, 255}));
    // 320 x 3 = 960 bytes per row, already a multiple of 4, so the rows need no padding.
    EXPECT_EQ(dir.Read("screen.bmp").size(), 54u + 960u * 240u);

    // What lies outside the clip window comes out in the key colour: transparent in a PNG.
    SetDrawViewport(300, 200, 0, 0);
    Device().SaveScreen((dir / "screen.png").c_str());
    ASSERT_EQ(LoadPngFile(image, (dir / "screen.png").c_str(), kNoColourKey), 1);
    EXPECT_EQ(PixelsOf(image)[0], (Rgba{0, 0xFC, 0, 255}));
    EXPECT_EQ(PixelsOf(image)[20][3], 0);
    // With the new viewport, (0, 0) still holds green, while (20, 0) and (0, 40) lie outside the
    // clip window and come out transparent.
    EXPECT_EQ(PixelsOf(image)[40 * 320][3], 0);
}

}  // namespace
