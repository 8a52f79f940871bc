// Polygons and turned, zoomed or stretched strip frames, drawn through the whole chain: the 2D
// device binds the sprite and hands a fan to the 3D front end, whose shader routines draw into
// the screen's back buffer, keyed texels left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/polygons.h"
#include "gfx3d/frontend/gl.h"
#include "raster/shader_routines.h"

namespace {

using Rows = std::vector<std::string>;

// A 32 x 8 strip of four 8 x 8 frames: frame 1 all red; frame 2 green with a blue bottom row and
// a keyed 2 x 2 hole in rows 3-4, columns 3-4.
const Rows kStrip = {
    "WWWWWWWWRRRRRRRRGGGGGGGGCCCCCCCC", "WWWWWWWWRRRRRRRRGGGGGGGGCCCCCCCC", "WWWWWWWWRRRRRRRRGGGGGGGGCCCCCCCC",
    "WWWWWWWWRRRRRRRRGGG..GGGCCCCCCCC", "WWWWWWWWRRRRRRRRGGG..GGGCCCCCCCC", "WWWWWWWWRRRRRRRRGGGGGGGGCCCCCCCC",
    "WWWWWWWWRRRRRRRRGGGGGGGGCCCCCCCC", "WWWWWWWWRRRRRRRRBBBBBBBBCCCCCCCC",
};

class Polygons : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A 64 x 64 viewport: its projection maps pixel corners exactly, so the expectations below
        // follow from the texel rule alone.
        Device().SetViewport(0, 0, 64, 64);
    }
    void PutStrip(int32_t n) {
        PutSprite(n, kStrip);
        Device().SetStripFrameSize(n, 8, 8);
    }
};

TEST_F(Polygons, UntexturedPolygonShadedByItsVertexColours) {
    Device().BeginPolygon(-1);
    Device().AddPolygonVertex(0, 0, 0, 0, 0x0000FF);   // red
    Device().AddPolygonVertex(0, 8, 0, 0, 0x00FF00);   // green
    Device().AddPolygonVertex(8, 0, 0, 0, 0xFF0000);   // blue
    Device().EndPolygon();
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTriangleCol);
    Rows covered;
    for (const std::string& row : Back(0, 0, 9, 9)) {
        std::string c;
        for (char p : row) c += p == '.' ? '.' : '#';
        covered.push_back(c);
    }
    EXPECT_EQ(covered, (Rows{"########.", "#######..", "######...", "#####....", "####.....", "###......", "##.......",
                             "#........", "........."}));
    EXPECT_EQ(BackPixel(0, 0), 0xF800);
    // Each channel falls by 1/8 a pixel from its own corner: at (0, 6) red 1/4, green 3/4; at
    // (6, 0) red 1/4, blue 3/4.
    EXPECT_EQ(BackPixel(0, 6), (7 << 11) | (47 << 5) | 0);
    EXPECT_EQ(BackPixel(6, 0), (7 << 11) | (0 << 5) | 23);
}

TEST_F(Polygons, VertexData) {
    // Texture positions in the sprite's pixels become fractions; v counts from the bottom row.
    RgbaImage image;
    ASSERT_TRUE(image.Prepare(64, 32));
    Device().sprites[5].FromImage(image, Device().colourKey);
    SpriteInfo& info = Device().spriteInfo[5];
    info.textureWidth = info.width = 64;
    info.textureHeight = info.height = 32;
    Device().opacity = 0.75f;
    Device().BeginPolygon(5);
    Device().AddPolygonVertex(3, 4, 32, 0, 0x00FF80);
    Device().AddPolygonVertex(5, 6, 0, 32, 0x8000FF);  // the colour key: alpha 0
    ASSERT_EQ(Polygon.vertices.count, 2);
    const PolygonVertex& a = Polygon.vertices.data[0];
    EXPECT_EQ((std::vector<float>{a.x, a.y, a.u, a.v, a.r, a.g, a.b, a.a}),
              (std::vector<float>{3, 4, 0.5f, 1.0f, static_cast<float>(128 / 255.0), 1.0f, 0.0f, 0.75f}));
    const PolygonVertex& b = Polygon.vertices.data[1];
    EXPECT_EQ((std::vector<float>{b.u, b.v, b.r, b.g, b.b, b.a}), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f, static_cast<float>(128 / 255.0), 0.0f}));
    // Without a texture, u and v are 0.
    Device().BeginPolygon(-7);
    EXPECT_EQ(Polygon.vertices.count, 0);
    Device().AddPolygonVertex(1, 1, 32, 16, 0);
    EXPECT_EQ(Polygon.vertices.data[0].u, 0.0f);
    EXPECT_EQ(Polygon.vertices.data[0].v, 0.0f);
}

TEST_F(Polygons, TexturedPolygonLeavesKeyedTexelsOut) {
    // The sprite 1:1 on an 8 x 8 quad, through the texel rule: pixel column X samples column
    // floor(7X / 8), pixel row Y row 7 - floor(7 frac(1 - Y/8)) (row 7 at the top, where v is 1.0).
    PutSprite(3, {"WWWWWWWW", "RR..RRRR", "GGGGGGGG", "BBB.BBBB", "YYYYYYYY", "CCCCCC.C", "MMMMMMMM", "KKKKKKKK"});
    Device().BeginPolygon(3);
    for (const auto& [x, y] : {std::pair{0, 0}, {0, 8}, {8, 8}, {8, 0}}) {
        Device().AddPolygonVertex(x, y, static_cast<float>(x), static_cast<float>(y), 0xFFFFFF);
    }
    Device().EndPolygon();
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTriangleTexCol);
    EXPECT_EQ(Back(0, 0, 9, 9), (Rows{"KKKKKKKK.", "RRR..RRR.", "GGGGGGGG.", "BBBB.BBB.", "YYYYYYYY.", "CCCCCCC..",
                                      "MMMMMMMM.", "KKKKKKKK.", "........."}));
}

TEST_F(Polygons, PolygonStaysToBeDrawnAgainOrExtended) {
    Device().SetViewport(10, 20, 64, 64);  // coordinates count from the viewport's corner
    Device().BeginPolygon(-1);
    Device().AddPolygonVertex(0, 0, 0, 0, 0xFFFFFF);
    Device().AddPolygonVertex(0, 2, 0, 0, 0xFFFFFF);
    Device().EndPolygon();  // two vertices: nothing
    EXPECT_EQ(Back(10, 20, 3, 3), (Rows{"...", "...", "..."}));
    Device().AddPolygonVertex(2, 2, 0, 0, 0xFFFFFF);
    Device().EndPolygon();
    EXPECT_EQ(Back(10, 20, 3, 3), (Rows{"...", "W..", "..."}));
    Device().EndPolygon();  // the same again
    EXPECT_EQ(Polygon.vertices.count, 3);
    Device().AddPolygonVertex(2, 0, 0, 0, 0xFFFFFF);
    Device().EndPolygon();
    EXPECT_EQ(Back(10, 20, 3, 3), (Rows{"WW.", "WW.", "..."}));
}

TEST_F(Polygons, BindingASpriteAsTexture) {
    PutSprite(4, {"RG", "B."});
    Device().BindSpriteTexture(4);
    EXPECT_EQ(Gl.texture, Device().sprites[4].pixels);
    EXPECT_EQ(Gl.textureWidth, 2);
    EXPECT_EQ(Gl.colourKey, Device().sprites[4].colourKey);
    EXPECT_EQ(Gl.colourKeyEnabled, 1);
    EXPECT_EQ(Polygon.textureSprite, 4);
    // A number past the last slot, a negative one, or an empty slot binds no texture.
    for (int32_t n : {65536, 70000, -1, 9}) {
        Device().BindSpriteTexture(4);
        Device().BindSpriteTexture(n);
        EXPECT_EQ(Gl.texture, nullptr) << n;
        EXPECT_EQ(Polygon.textureSprite, -1) << n;
    }
    // A polygon on an empty slot is drawn untextured with its colours.
    Device().BeginPolygon(9);
    Device().AddPolygonVertex(0, 0, 5, 5, 0x0000FF);
    Device().AddPolygonVertex(0, 1, 5, 5, 0x0000FF);
    Device().AddPolygonVertex(1, 0, 5, 5, 0x0000FF);
    Device().EndPolygon();
    EXPECT_EQ(Back(0, 0, 2, 2), (Rows{"R.", ".."}));
}

TEST_F(Polygons, StretchedStripFrame) {
    // Frame 2 from (0.3, 0) over 8 x 8: the quad runs from (1, 0) to (9.1, 8.1), so it covers
    // columns 1-9 and rows 0-8. u runs from 0.5 (column 15 of the strip by the texel rule, the
    // last of frame 1) to 0.75; v from 1.0 (the frame's bottom row) down.
    PutStrip(2);
    Device().DrawStripFrameStretched(2, 2, 0.3f, 0.0f, 8.0f, 8.0f);
    EXPECT_EQ(Back(0, 0, 11, 10), (Rows{".RBBBBBBBB.", ".RGGGGGGGG.", ".RGGGGGGGG.", ".RGGG..GGG.", ".RGGG..GGG.",
                                        ".RGGGGGGGG.", ".RGGGGGGGG.", ".RBBBBBBBB.", ".RBBBBBBBB.", "..........."}));
}

TEST_F(Polygons, RotatedAndZoomedStripFrame) {
    PutStrip(2);
    // At 90 degrees the frame stands upright; zoom 2 shows it at 16 x 16 from (16, 16).
    Device().DrawStripFrameRotatedZoomed(2, 2, 20.0f, 20.0f, 90.0f, 2.0f);
    const Rows upright = {"RRBBBBBBBBBBBBBB", "RRGGGGGGGGGGGGGG", "RRGGGGGGGGGGGGGG", "RRGGGGGGGGGGGGGG",
                          "RRGGGGGGGGGGGGGG", "RRGGGGGG....GGGG", "RRGGGGGG....GGGG", "RRGGGGGG....GGGG",
                          "RRGGGGGG....GGGG", "RRGGGGGG....GGGG", "RRGGGGGGGGGGGGGG", "RRGGGGGGGGGGGGGG",
                          "RRGGGGGGGGGGGGGG", "RRGGGGGGGGGGGGGG", "RRBBBBBBBBBBBBBB", "RRBBBBBBBBBBBBBB"};
    EXPECT_EQ(Back(16, 16, 16, 16), upright);
    EXPECT_EQ(Back(15, 15, 18, 1), (Rows{".................."}));
    EXPECT_EQ(Back(32, 16, 1, 16), Rows(16, "."));
    // At 0 degrees it is turned a quarter turn counter-clockwise: its bottom row along the left
    // and right edges, its columns running upwards.
    FillBack('.');
    Device().DrawStripFrameRotatedZoomed(2, 2, 20.0f, 20.0f, 0.0f, 1.0f);
    EXPECT_EQ(Back(19, 19, 10, 10), (Rows{"..........", ".BGGGGGGB.", ".BGGGGGGB.", ".BGGGGGGB.", ".BGG..GGB.",
                                          ".BGG..GGB.", ".BGGGGGGB.", ".BGGGGGGB.", ".BGGGGGGB.", ".........."}));
}

TEST_F(Polygons, StripFramesThatDoNotExistDrawNothing) {
    PutStrip(2);
    PutSprite(6, {"RRRR", "RRRR"});
    Device().SetStripFrameSize(6, 8, 2);  // frames wider than the strip: none per row
    struct Case {
        int32_t n, frame;
    };
    const Case cases[] = {{2, -1}, {2, 4}, {2, 1000}, {6, 0}, {7, 0}, {65536, 0}, {-3, 0}};
    for (const Case& c : cases) {
        Device().DrawStripFrameStretched(c.n, c.frame, 0, 0, 8, 8);
        Device().DrawStripFrameRotatedZoomed(c.n, c.frame, 20, 20, 30, 1);
        EXPECT_EQ(Back(0, 0, 40, 40), Rows(40, std::string(40, '.'))) << c.n << " frame " << c.frame;
    }
    // Without a frame size, nothing; at zoom 0 a quad of no size.
    PutSprite(8, {"RRRR"});
    Device().DrawStripFrameStretched(8, 0, 0, 0, 8, 8);
    Device().DrawStripFrameRotatedZoomed(2, 2, 20, 20, 30, 0);
    EXPECT_EQ(Back(0, 0, 40, 40), Rows(40, std::string(40, '.')));
}

TEST_F(Polygons, CommandsConvertTheirArguments) {
    PutStrip(2);
    DrawStripFrameStretched(2.9, 2.2, 0.3, 0, 8, 8);
    EXPECT_EQ(Back(1, 0, 2, 1), (Rows{"RB"}));
    BeginPolygon(-1.5);
    AddPolygonVertex(40.7, 40, 0, 0, 0x1FF0000FF);  // wraps to 0xFF0000FF: red
    AddPolygonVertex(40, 42, 0, 0, 0x0000FF);
    AddPolygonVertex(42, 40, 0, 0, 0x0000FF);
    EndPolygon();
    EXPECT_EQ(Back(40, 40, 3, 2), (Rows{"RR.", "R.."}));
}

}  // namespace
