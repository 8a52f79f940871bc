// Start-up shows "Loading..." centred, with the built-in font when the program's directory holds no
// "smalfont.bmp" and with that font when it does. The game runs from a copy in a private directory
// on the virtual clock; the frame dump gives the frame that start-up presents (frame 2: the screen's
// opening shows frame 0, start-up's first end of frame frame 1).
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

namespace fs = std::filesystem;

class StartUp : public testing::Test {
protected:
    // Runs the game from dir and returns the frame that start-up presented.
    std::vector<Rgba> LoadingFrame() {
        const std::string program = dir / "glomper32";
        fs::copy_file(VANTOR_GAME_EXE, program, fs::copy_options::overwrite_existing);
        ChildResult r = RunProgram(program, {},
                                   {{"VANTOR_CLOCK", "virtual"}, {"VANTOR_WINDOW", "0"}, {"SDL_AUDIODRIVER", "dummy"},
                                    {"VANTOR_DUMP", dir.path()}, {"VANTOR_DUMP_FRAMES", "2"}, {"VANTOR_MAX_FRAMES", "4"}},
                                   dir.path());
        EXPECT_TRUE(r.exited) << r.out;
        EXPECT_NE(r.out.find("Init OK\n"), std::string::npos) << r.out;
        RgbaImage frame;
        EXPECT_EQ(LoadPngFile(frame, (dir / "frame-000002.png").c_str(), kNoColourKey), 1) << r.out;
        EXPECT_EQ(frame.width, 320);
        return PixelsOf(frame);
    }
    static Rgba At(const std::vector<Rgba>& frame, int x, int y) { return frame[static_cast<size_t>(y) * 320 + x]; }

    TempDir dir;
};

const Rgba kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255}, kOutline{8, 8, 8, 255}, kBlue{0, 0, 255, 255};

TEST_F(StartUp, LoadingWithTheBuiltInFont) {
    const std::vector<Rgba> frame = LoadingFrame();
    ASSERT_EQ(frame.size(), 320u * 240u);
    // Ten 8 x 8 cells from (120, 116). The L: its stem at cell column 1, its foot on cell row 5.
    EXPECT_EQ(At(frame, 121, 117), kWhite);
    EXPECT_EQ(At(frame, 120, 117), kOutline);
    EXPECT_EQ(At(frame, 122, 117), kOutline);
    EXPECT_EQ(At(frame, 123, 117), kBlack);
    EXPECT_EQ(At(frame, 125, 121), kWhite);
    EXPECT_EQ(At(frame, 119, 117), kBlack);
    EXPECT_EQ(At(frame, 200, 121), kBlack);
    int lit = 0;
    for (const Rgba& p : frame) lit += p == kWhite;
    EXPECT_GT(lit, 60);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (y < 116 || y >= 124 || x < 120 || x >= 200) {
                ASSERT_EQ(At(frame, x, y), kBlack) << x << "," << y;
            }
        }
    }
}

TEST_F(StartUp, LoadingWithTheProgramsFont) {
    // 256 x 128 wholly blue: 128 glyphs of 16 x 16, every one a blue square.
    BmpFixture font{40, 256, 128, 24, {}, std::vector<std::string>(128, std::string(256 * 3, '\0'))};
    for (std::string& row : font.rows)
        for (size_t i = 0; i < row.size(); i += 3) row[i] = static_cast<char>(255);
    dir.Write("smalfont.bmp", font.Bytes());
    const std::vector<Rgba> frame = LoadingFrame();
    ASSERT_EQ(frame.size(), 320u * 240u);
    // Ten 16 x 16 squares from ((320 - 160) / 2, (240 - 16) / 2).
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inText = x >= 80 && x < 240 && y >= 112 && y < 128;
            ASSERT_EQ(At(frame, x, y), inText ? kBlue : kBlack) << x << "," << y;
        }
}

}  // namespace
