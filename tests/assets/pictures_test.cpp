// The sprite pictures and fonts of the game: sizes and cells as the game loads them, every cell
// drawn, and no visible pixel that the black colour key would take away.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "assets/readers.h"

namespace {

// A visible pixel must keep every channel above zero in RGB565, or it would read as the key.
bool SurvivesKey(uint32_t rgb) {
    return (rgb >> 19) != 0 && ((rgb >> 10) & 0x3F) != 0 && ((rgb >> 3) & 0x1F) != 0;
}

bool CellDrawn(const Picture& p, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (p.At(x, y) != 0) return true;
    return false;
}

bool SameCells(const Picture& p, int a, int b, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (p.At(a * w + x, y) != p.At(b * w + x, y)) return false;
    return true;
}

struct SpriteCase {
    const char* file;
    int width, height, cellWidth, cellHeight;
};

// Every sprite file the game loads, with the cells the game draws from it.
const SpriteCase Sprites[] = {
    {"glomper2.png", 320, 72, 320, 72},    {"gobmun.png", 320, 240, 320, 240},
    {"glomper6.png", 64, 64, 64, 64},      {"vnt.png", 96, 32, 96, 32},
    {"ghost-blanc.bmp", 216, 12, 12, 12},  {"ghost-blanc1.bmp", 512, 32, 32, 32},
    {"gobdroite1.bmp", 120, 12, 12, 12},   {"gobbas1.bmp", 120, 12, 12, 12},
    {"gobgauche1.bmp", 120, 12, 12, 12},   {"gobhaut1.bmp", 120, 12, 12, 12},
    {"ghost-jaune.bmp", 216, 12, 12, 12},  {"ghost-bleu.bmp", 216, 12, 12, 12},
    {"ghost-rouge.bmp", 216, 12, 12, 12},  {"ghost-vert.bmp", 216, 12, 12, 12},
    {"ghost-b-fonce3.bmp", 216, 12, 12, 12}, {"ball31.bmp", 108, 6, 6, 6},
    {"ball21.bmp", 108, 6, 6, 6},          {"gobnaze.bmp", 120, 12, 12, 12},
    {"100p.bmp", 38, 12, 38, 12},          {"200p.bmp", 38, 12, 38, 12},
    {"300p.bmp", 38, 12, 38, 12},          {"400p.bmp", 38, 12, 38, 12},
    {"1000p.bmp", 38, 12, 38, 12},         {"bonusjaune.bmp", 10, 10, 10, 10},
    {"bonusvert.bmp", 10, 10, 10, 10},     {"bonusrouge.bmp", 10, 10, 10, 10},
    {"bonuspomme.bmp", 10, 10, 10, 10},    {"dents4.bmp", 14, 12, 14, 12},
    {"dents2.bmp", 14, 12, 14, 12},        {"dents3.bmp", 32, 32, 32, 32},
    {"dents5.bmp", 32, 32, 32, 32},
};

class SpriteFile : public ::testing::TestWithParam<SpriteCase> {};

TEST_P(SpriteFile, HasItsSizeEveryCellDrawnAndNoPixelLostToTheKey) {
    const SpriteCase& c = GetParam();
    Picture p = ReadPicture(GameDir() + "/graph/" + c.file);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.width, c.width);
    ASSERT_EQ(p.height, c.height);
    for (int x = 0; x < p.width; x += c.cellWidth)
        EXPECT_TRUE(CellDrawn(p, x, 0, c.cellWidth, c.cellHeight)) << "empty cell at x " << x;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint32_t rgb = p.At(x, y);
            if (rgb != 0) {
                ASSERT_TRUE(SurvivesKey(rgb)) << std::hex << rgb << " at " << std::dec << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Assets, SpriteFile, ::testing::ValuesIn(Sprites),
                         [](const auto& info) { return TestName(info.param.file); });

TEST(Sprites, PlayerStripsEndWithTheirFirstFrameAgain) {
    for (const char* f : {"gobdroite1.bmp", "gobbas1.bmp", "gobgauche1.bmp", "gobhaut1.bmp"}) {
        Picture p = ReadBmp(GameDir() + "/graph/" + f);
        ASSERT_EQ(p.error, "") << f;
        EXPECT_TRUE(SameCells(p, 0, 9, 12, 12)) << f;
        EXPECT_FALSE(SameCells(p, 0, 4, 12, 12)) << f << ": the mouth never opens";
    }
}

TEST(Sprites, TheTitlePicturesShowWholeWhereverTheirCirclesTakeThem) {
    // The title screen draws the title picture at (x, y) and the logo at (2 y, 2 x + 10), where x and
    // y circle within 10 * sqrt(2) of 0 and are truncated toward zero when drawn: the title picture
    // moves from -14 to 14 pixels either way, the logo from -28 to 28 across and from -18 to 38 down.
    struct Case {
        const char* file;
        int left, right, up, down;  // the farthest moves
    };
    for (const Case& c : {Case{"gobmun.png", -14, 14, -14, 14}, Case{"glomper2.png", -28, 28, -18, 38}}) {
        Picture p = ReadPng(GameDir() + "/graph/" + c.file);
        ASSERT_EQ(p.error, "") << c.file;
        int lit = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                if (p.At(x, y) == 0) continue;  // black is transparent
                ++lit;
                EXPECT_TRUE(x + c.left >= 0 && x + c.right < 320 && y + c.up >= 0 && y + c.down < 240)
                    << c.file << ": the pixel at " << x << ", " << y << " leaves the screen";
                if (HasFailure()) return;
            }
        }
        EXPECT_GT(lit, 1000) << c.file;
    }
}

TEST(Sprites, CopiedThroughTheSmallOffscreenTargetFitIt) {
    // The cut-scenes, the death and the level end copy these through a 320 x 64 area.
    for (const char* f : {"ghost-blanc.bmp", "gobdroite1.bmp", "gobgauche1.bmp", "ghost-b-fonce3.bmp", "gobnaze.bmp"}) {
        Picture p = ReadBmp(GameDir() + "/graph/" + f);
        ASSERT_EQ(p.error, "") << f;
        EXPECT_LE(p.width, 320) << f;
        EXPECT_LE(p.height, 64) << f;
    }
}

TEST(Sprites, SmallTeethStayOverTheGhostTheyAreDrawnOn) {
    // Drawn at (ghost x - 7, ghost y - 6) over a 12 x 12 ghost at (x - 6, y - 6): the ghost covers
    // columns 1 to 12 and rows 0 to 11 of the teeth picture.
    for (const char* f : {"dents4.bmp", "dents2.bmp"}) {
        Picture p = ReadBmp(GameDir() + "/graph/" + f);
        ASSERT_EQ(p.error, "") << f;
        for (int y = 0; y < p.height; ++y) {
            EXPECT_EQ(p.At(0, y), 0u) << f << " row " << y;
            EXPECT_EQ(p.At(13, y), 0u) << f << " row " << y;
        }
    }
}

// The colour that covers most of a strip's visible pixels.
uint32_t MainColour(const std::string& file) {
    Picture p = ReadBmp(GameDir() + "/graph/" + file);
    std::map<uint32_t, int> count;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.At(x, y) != 0) ++count[p.At(x, y)];
    uint32_t best = 0;
    int most = 0;
    for (const auto& [c, n] : count)
        if (n > most) best = c, most = n;
    return best;
}

TEST(Sprites, HeroAndGhostsAreToldApartByTheirColours) {
    const char* files[] = {"gobdroite1.bmp", "ghost-blanc.bmp", "ghost-jaune.bmp", "ghost-bleu.bmp",
                           "ghost-rouge.bmp", "ghost-vert.bmp", "ghost-b-fonce3.bmp"};
    std::vector<uint32_t> colours;
    for (const char* f : files) colours.push_back(MainColour(f));
    for (size_t a = 0; a < colours.size(); ++a)
        for (size_t b = a + 1; b < colours.size(); ++b) {
            int distance = 0;
            for (int shift : {16, 8, 0})
                distance += std::abs(int((colours[a] >> shift) & 0xFF) - int((colours[b] >> shift) & 0xFF));
            EXPECT_GE(distance, 90) << files[a] << " and " << files[b] << " look alike";
        }
}

struct FontCase {
    const char* path;  // below the game folder
};

class FontFile : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontFile, HoldsEveryPrintableCharacterInAsciiCells) {
    Picture p = ReadPicture(GameDir() + "/" + GetParam().path);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.width, 128);
    ASSERT_EQ(p.height, 64);
    std::set<std::vector<uint32_t>> shapes;
    for (int code = 0; code < 127; ++code) {
        const int x0 = (code % 16) * 8, y0 = (code / 16) * 8;
        bool drawn = CellDrawn(p, x0, y0, 8, 8);
        EXPECT_EQ(drawn, code > 32) << "character " << code;
        std::vector<uint32_t> cell;
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < x0 + 8; ++x) {
                cell.push_back(p.At(x, y));
                if (p.At(x, y) != 0) {
                    EXPECT_TRUE(SurvivesKey(p.At(x, y))) << "character " << code;
                }
            }
        if (drawn) {
            EXPECT_TRUE(shapes.insert(cell).second) << "character " << code << " looks like another";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Assets, FontFile,
                         ::testing::Values(FontCase{"graph/smalfont.png"}, FontCase{"graph/smalfont1.png"},
                                           FontCase{"smalfont.bmp"}),
                         [](const auto& info) { return TestName(info.param.path); });

TEST(Fonts, TheTwoGameFontsDiffer) {
    Picture a = ReadPng(GameDir() + "/graph/smalfont.png"), b = ReadPng(GameDir() + "/graph/smalfont1.png");
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_NE(a.rgb, b.rgb);
}

}  // namespace
