// The front end's state block: render target, clip rectangle, culling, matrices, the choice of
// shader variants, the exit-time release and the 2D chain of every frame.
#include "gfx3d/frontend/gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "raster/shader_variants.h"
#include "support/child.h"

namespace {

constexpr int32_t kOne = 0x10000;

// Builds an all-zero expected array, writes each listed index/value pair into it, then compares
// all sixteen elements. An empty list therefore demands an all-zero matrix, and any element not
// listed must be exactly zero. If an index is listed twice, the later value wins.
void ExpectMatrix(const FixMatrix& m, std::initializer_list<std::pair<int, Fixed16>> nonZero) {
    Fixed16 expected[16] = {};
    for (const auto& [index, value] : nonZero) expected[index] = value;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], expected[i]) << "element " << i;
}

// Reads the rasterizer's clip rectangle in min/max order, so a width or height of zero shows up as
// equal min and max.
std::array<int32_t, 4> ClipRect() {
    return {GlRasterizer.minX, GlRasterizer.minY, GlRasterizer.maxX, GlRasterizer.maxY};
}

// Every test shares the global Gl, GlRasterizer and GlGeometry state. Each test starts from a 320
// by 240 target and an identity model-view at level 0.
class GlTest : public ::testing::Test {
protected:
    // The render target is set first because it resets the drawing state. Then the level is forced
    // to 0 so that GlLoadIdentity writes the identity into modelview[0].
    GlTest() : colour(320 * 240), depth(320 * 240) {
        GlSetRenderTarget(colour.data(), depth.data(), 320, 240);
        Gl.modelviewLevel = 0;
        GlLoadIdentity();
    }
    // Routines a test installs would otherwise stay in the global rasterizer and be called by the
    // next test's draws.
    ~GlTest() override { Gl.rasterizer.ClearRoutines(); }

    std::vector<uint16_t> colour;
    std::vector<uint16_t> depth;
};

// The state as static initialisation leaves it, taken before main and before any test runs.
struct StartState {
    // Built during static initialisation, before any fixture constructor runs. It copies values,
    // and matrices by value, so later tests changing the globals do not alter what
    // StaticStateBeforeMain checks.
    StartState()
        : colourBuffer(Gl.colourBuffer),
          depthBuffer(Gl.depthBuffer),
          pitch(Gl.pitch),
          perspective(GlRasterizer.perspective),
          areaThreshold(GlRasterizer.areaThreshold),
          anyRoutine(GlRasterizer.triangleRoutine != nullptr || GlRasterizer.lineRoutine != nullptr ||
                     GlRasterizer.pointRoutine != nullptr),
          clip(ClipRect()),
          interlace{GlRasterizer.interlaceOffset, GlRasterizer.interlaceMask},
          cullMode(GlGeometry.cullMode),
          geometryRasterizer(GlGeometry.rasterizer),
          depthTest(Gl.depthTest),
          lighting(Gl.lighting),
          level(Gl.modelviewLevel),
          recordingList(Gl.recordingList),
          lists{Gl.lists.count, Gl.lists.first, Gl.lists.step},
          texture(Gl.texture),
          colourKey(Gl.colourKey),
          colourKeyEnabled(Gl.colourKeyEnabled),
          projection(Gl.projection),
          modelview(Gl.modelview[0]) {}

    uint16_t* colourBuffer;
    uint16_t* depthBuffer;
    int32_t pitch;
    uint8_t perspective;
    int32_t areaThreshold;
    // The three routine pointers are reduced to one flag: true if any of them is set.
    bool anyRoutine;
    std::array<int32_t, 4> clip;
    std::array<int32_t, 2> interlace;
    int32_t cullMode;
    const swr::IRasterizer* geometryRasterizer;
    int32_t depthTest;
    int32_t lighting;
    int32_t level;
    int32_t recordingList;
    std::array<int32_t, 3> lists;
    const uint16_t* texture;
    uint16_t colourKey;
    uint8_t colourKeyEnabled;
    FixMatrix projection;
    FixMatrix modelview;
} startState;

TEST(GlFrontEnd, StaticStateBeforeMain) {
    const StartState& s = startState;
    EXPECT_EQ(s.colourBuffer, nullptr);
    EXPECT_EQ(s.depthBuffer, nullptr);
    EXPECT_EQ(s.pitch, 0);
    // Starts at 1 here, although GlSetRenderTarget later sets it to 0, as
    // RenderTargetResetsTheDrawingState checks.
    EXPECT_EQ(s.perspective, 1);
    EXPECT_EQ(s.areaThreshold, 0);
    EXPECT_FALSE(s.anyRoutine);
    EXPECT_EQ(s.clip, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(s.interlace, (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ(s.cullMode, 2);
    EXPECT_EQ(s.geometryRasterizer, &GlRasterizer);
    EXPECT_EQ(s.depthTest, 0);
    EXPECT_EQ(s.lighting, 0);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.recordingList, -1);
    EXPECT_EQ(s.lists, (std::array<int32_t, 3>{0, 512, 128}));
    EXPECT_EQ(s.texture, nullptr);
    EXPECT_EQ(s.colourKey, 0);
    EXPECT_EQ(s.colourKeyEnabled, 0);
    // Both matrices start all zero, not as the identity. Only the fixture's GlLoadIdentity makes
    // the model-view usable.
    ExpectMatrix(s.projection, {});
    ExpectMatrix(s.modelview, {});
}

TEST_F(GlTest, RenderTargetResetsTheDrawingState) {
    // Allocated with new[] because GlSetRenderTarget releases the lists and sets data to nullptr.
    // Ownership passes to Gl from here.
    Gl.lists.data = new DisplayList[3];
    Gl.lists.capacity = 3;
    Gl.lists.count = 2;
    Gl.lists.data[1].vertices.Add(EngineVertex{});
    Gl.lists.data[1].indices.Add(0);
    Gl.recordingList = 1;
    GlEnableDepthTest(1);
    GlSetColourKey(0x1234, 0);
    GlRasterizer.perspective = 1;
    const uint16_t texel = 7;
    GlSetTexture(&texel, 1, 1);
    // The push and the ortho projection are made before the switch, to show that the level and the
    // projection survive it.
    GlPushMatrix();
    GlOrtho(0, 100, 100, 0, -1.0f, 1.0f);

    uint16_t otherColour[4];
    uint16_t otherDepth[4];
    GlSetRenderTarget(otherColour, otherDepth, 2, 2);
    EXPECT_EQ(Gl.colourBuffer, otherColour);
    EXPECT_EQ(Gl.depthBuffer, otherDepth);
    EXPECT_EQ(Gl.pitch, 2);
    EXPECT_EQ(Gl.height, 2);
    EXPECT_EQ(Gl.depthTest, 0);
    // The colour key comes back as 0xF810 and enabled, whatever GlSetColourKey set before.
    EXPECT_EQ(Gl.colourKey, 0xF810);
    EXPECT_EQ(Gl.colourKeyEnabled, 1);
    EXPECT_EQ(Gl.recordingList, -1);
    EXPECT_EQ(Gl.lists.data, nullptr);
    EXPECT_EQ(Gl.lists.count, 0);
    EXPECT_EQ(Gl.lists.capacity, 0);
    EXPECT_EQ(GlRasterizer.perspective, 0);
    // Left alone: the texture, the level and the projection.
    EXPECT_EQ(Gl.texture, &texel);
    EXPECT_EQ(Gl.modelviewLevel, 1);
    // The ortho x scale is 2 / (100 - 0) = 0.02 in 16.16, which is 65536 * 0.02 = 1310.72,
    // truncated to 1310.
    EXPECT_EQ(Gl.projection.m[0], 1310);

    uint16_t flipped[4];
    // Only the two buffer pointers change. The pitch stays 2, and the test passes the previous
    // colour buffer as the new depth buffer.
    GlSetRenderBuffers(flipped, otherColour);
    EXPECT_EQ(Gl.colourBuffer, flipped);
    EXPECT_EQ(Gl.depthBuffer, otherColour);
    EXPECT_EQ(Gl.pitch, 2);
}

TEST_F(GlTest, CullFaceModes) {
    // Only 1028 and 1029 map to modes 2 and 1. Every other value, 0 and the neighbours 1027 and
    // 1030 included, turns culling off.
    const std::pair<int32_t, int32_t> cases[] = {{1028, 2}, {1029, 1}, {0, 0}, {1027, 0}, {1030, 0}};
    for (const auto& [face, mode] : cases) {
        GlCullFace(face);
        EXPECT_EQ(GlGeometry.cullMode, mode) << face;
    }
}

TEST_F(GlTest, ClipRectangleStaysInsideTheRenderTarget) {
    struct Case {
        int32_t x, y, w, h;
        std::array<int32_t, 4> clip;
    };
    // The minimum is clamped at 0 and the target size, and the maximum is x + w clamped the same
    // way. For example, (-10, -5, 100, 50) gives max 90 and 45 with min 0. The last case shows x +
    // w past the int32 range still landing at 320 rather than wrapping.
    const Case cases[] = {
        {-10, -5, 100, 50, {0, 0, 90, 45}},
        {0, 0, 320, 240, {0, 0, 320, 240}},
        {10, 20, 0, 5, {10, 20, 10, 25}},        // width 0: nothing to draw
        {300, 200, 100, 100, {300, 200, 320, 240}},  // cut at the target
        {400, 250, 10, 10, {320, 240, 320, 240}},    // wholly beyond it
        {-50, -50, 20, 20, {0, 0, 0, 0}},
        {0x7FFFFFF0, 0, 0x7FFFFFF0, 10, {320, 0, 320, 10}},
    };
    for (const Case& c : cases) {
        GlViewport(c.x, c.y, c.w, c.h);
        EXPECT_EQ(ClipRect(), c.clip) << c.x << ", " << c.y << ", " << c.w << ", " << c.h;
    }
    // A smaller target cuts the rectangle already set; a larger one does not widen it.
    GlViewport(0, 0, 320, 240);
    // The same array serves as colour and depth buffer, since only the clip rectangle is checked.
    uint16_t small[100 * 50];
    GlSetRenderTarget(small, small, 100, 50);
    EXPECT_EQ(ClipRect(), (std::array<int32_t, 4>{0, 0, 100, 50}));
    GlSetRenderTarget(colour.data(), depth.data(), 320, 240);
    EXPECT_EQ(ClipRect(), (std::array<int32_t, 4>{0, 0, 100, 50}));
    // The viewport transform itself is not cut.
    GlViewport(300, 200, 100, 100);
    // halfWidth is 100 / 2, and the centre is (300 + 50) << 16, even though the clip rectangle
    // ends at 320.
    EXPECT_EQ(GlGeometry.halfWidth, 50);
    EXPECT_EQ(GlGeometry.centreX, 350 << 16);
}

TEST_F(GlTest, ModelviewStack) {
    // Popping at level 0 is ignored, not taken below zero.
    GlPopMatrix();
    EXPECT_EQ(Gl.modelviewLevel, 0);
    // Column-major floats: the translation sits in elements 12 to 14. The fixed-point matrix
    // stores it in m[3], m[7] and m[11], so the float layout is transposed on the way in.
    const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
    GlMultMatrix(move);
    ExpectMatrix(Gl.modelview[0],
                 {{0, kOne}, {3, 2 * kOne}, {5, kOne}, {7, 3 * kOne}, {10, kOne}, {11, 4 * kOne}, {15, kOne}});
    GlPushMatrix();
    EXPECT_EQ(Gl.modelviewLevel, 1);
    GlMultMatrix(move);  // applies to vertices first: the translations add up
    EXPECT_EQ(Gl.modelview[1].m[3], 4 * kOne);
    GlPopMatrix();
    ExpectMatrix(Gl.modelview[0],
                 {{0, kOne}, {3, 2 * kOne}, {5, kOne}, {7, 3 * kOne}, {10, kOne}, {11, 4 * kOne}, {15, kOne}});
    // Fifteen pushes fill the stack; more are ignored and leave the top level as it was.
    for (int i = 0; i < 15; ++i) GlPushMatrix();
    EXPECT_EQ(Gl.modelviewLevel, 15);
    GlLoadIdentity();
    GlPushMatrix();
    EXPECT_EQ(Gl.modelviewLevel, 15);
    ExpectMatrix(Gl.modelview[15], {{0, kOne}, {5, kOne}, {10, kOne}, {15, kOne}});
    // A matrix not of the scale and translation kind: the columns are read as columns.
    GlLoadIdentity();
    // Float element 1 is column 0, row 1. It lands in m[4] (row 1, column 0), while m[1] stays 0.
    const float shear[16] = {1, 0.5f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GlMultMatrix(shear);
    EXPECT_EQ(Gl.modelview[15].m[4], kOne / 2);
    EXPECT_EQ(Gl.modelview[15].m[1], 0);
}

TEST_F(GlTest, FloatArgumentsOutsideTheRangeSaturate) {
    const float nan = std::nanf("");
    // On the identity, the product equals this matrix. So 40000, which is beyond 16.16's range,
    // shows up saturated to INT32_MAX, NaN shows up as 0, and -1e20 as INT32_MIN.
    const float m[16] = {40000.0f, nan, 0, 0, 0, -1e20f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GlMultMatrix(m);  // on the identity
    EXPECT_EQ(Gl.modelview[0].m[0], INT32_MAX);
    EXPECT_EQ(Gl.modelview[0].m[4], 0);  // NaN
    EXPECT_EQ(Gl.modelview[0].m[5], INT32_MIN);
    // Out-of-range eyes and views give some matrix, with no undefined conversion on the way.
    GlLookAt(1e30f, -1e30f, nan, -1e30f, 1e30f, 0, 1e30f, 0, -1e30f);
    GlPerspective(nan, 1e30f, -1e30f, 1e30f);
    GlFrustum(-1e30f, 1e30f, nan, 1e30f, 1, 1e30f);
    GlOrtho(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, -1e30f, 1e30f);
}

TEST_F(GlTest, Projections) {
    GlOrtho(0, 320, 240, 0, -1.0f, 1.0f);
    // 2/320 * 65536 = 409.6 becomes 409, and 2/(0 - 240) * 65536 = -546.1 becomes -546. With
    // bottom 240 and top 0, the y translation is -(0 + 240)/(0 - 240) = +1. Both scales truncate
    // toward zero.
    ExpectMatrix(Gl.projection, {{0, 409}, {3, -65536}, {5, -546}, {7, 65536}, {10, -65536}, {15, 65536}});
    GlFrustum(-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 10.0f);
    // With near 1 and far 10: m[10] = -11/9 * 65536 = -80099.6, and m[11] = -20/9 * 65536 =
    // -145635.6. Both truncate toward zero, and m[15] is 0.
    ExpectMatrix(Gl.projection, {{0, 65536}, {5, 65536}, {10, -80099}, {11, -145635}, {14, -65536}});
    GlPerspective(60.0f, 4.0f / 3.0f, 1.0f, 100.0f);
    // 1/tan(30°) = 1.732 gives 113511 for y, and 1.299 (divided by the aspect) gives 85133 for x.
    // m[10] = -101/99 and m[11] = -200/99 are scaled the same way.
    ExpectMatrix(Gl.projection, {{0, 85133}, {5, 113511}, {10, -66859}, {11, -132395}, {14, -65536}});
    GlPerspective(60.0f, 4.0f / 3.0f, 10.0f, 2000.0f);
    // -2 * 2000 * 10 / 1990 = -20.1005, which times 65536 is -1317306.5, truncated.
    EXPECT_EQ(Gl.projection.m[11], -1317306);
    GlPerspective(60.0f, 0.0f, 1.0f, 100.0f);
    // An aspect of 0 gives the identity rather than a division by zero.
    ExpectMatrix(Gl.projection, {{0, kOne}, {5, kOne}, {10, kOne}, {15, kOne}});
}

TEST_F(GlTest, LookAt) {
    struct Case {
        float eye[3], centre[3];
        Fixed16 expected[16];
    };
    // In the second case the view direction is (3, 0, -4), of length 5. The forward vector is
    // (0.6, 0, -0.8) and the side is (0.8, 0, 0.6), so row 0 holds 0.8 and 0.6 in 16.16, that is
    // 52428 and 39321.
    const Case cases[] = {
        // Looking down -z from the origin: the identity.
        {{0, 0, 0}, {0, 0, -1}, {kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne}},
        {{1, 2, 3},
         {4, 2, -1},
         {52428, 0, 39321, -170391, 0, 65529, 0, -131058, -39318, 0, 52424, -117954, 0, 0, 0, kOne}},
        // A view vector of length 500: its squared length does not fit in 16.16, so it is halved
        // first; the result stays close to the short vector's of the same direction.
        {{1, 2, 3},
         {301, 2, -399},
         {52523, 0, 39196, -170111, 0, 65459, 0, -130918, -39150, 0, 52461, -118233, 0, 0, 0, kOne}},
        {{0, 0, 0}, {0, 0, -1000}, {kOne, 0, 0, 0, 0, 65500, 0, 0, 0, 0, 65500, 0, 0, 0, 0, kOne}},
    };
    for (const Case& c : cases) {
        Gl.modelview[0].m[3] = 12345;  // replaced, not multiplied
        GlLookAt(c.eye[0], c.eye[1], c.eye[2], c.centre[0], c.centre[1], c.centre[2], 0, 1, 0);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(Gl.modelview[0].m[i], c.expected[i]) << "element " << i;
    }
}

// The varying counts add up per feature: texture 2, colour 3, lighting 1, and depth testing none.
// So TexColLitZ has 6.
TEST_F(GlTest, ShaderVariantChoice) {
    struct Case {
        bool texCoords, colours, normals, texture, lighting, depthTest;
        ShaderVariant variant;
        int32_t varyings;
    };
    const Case cases[] = {
        {false, false, false, false, false, false, ShaderVariant::Plain, 0},
        {false, false, false, false, false, true, ShaderVariant::PlainZ, 0},
        {true, false, false, false, false, false, ShaderVariant::Plain, 0},  // no texture set
        {true, true, false, false, false, true, ShaderVariant::ColZ, 3},
        {true, false, false, true, false, false, ShaderVariant::Tex, 2},
        {true, true, true, true, false, true, ShaderVariant::TexColZ, 5},  // unlit without the flag
        {false, false, true, false, true, false, ShaderVariant::Lit, 1},
        {false, true, true, false, true, true, ShaderVariant::ColLitZ, 4},
        {true, false, true, true, true, false, ShaderVariant::TexLit, 3},
        {true, true, true, true, true, true, ShaderVariant::TexColLitZ, 6},
    };
    const uint16_t texels[4] = {};
    for (const Case& c : cases) {
        DisplayList list;
        list.indices.Add(0);
        list.hasTexCoords = c.texCoords;
        list.hasColours = c.colours;
        list.hasNormals = c.normals;
        // A null texture pointer is how the non-textured cases clear the one a previous case set.
        GlSetTexture(c.texture ? texels : nullptr, 2, 2);
        Gl.lighting = c.lighting;
        GlEnableDepthTest(c.depthTest);
        EXPECT_EQ(GlSelectShaderVariant(list), c.variant);
        ASSERT_TRUE(GlInstallShaderVariants(list));
        EXPECT_EQ(GlRasterizer.VaryingCount(), c.varyings);
    }
    Gl.lighting = 0;
    // A texture without texels to sample is no texture.
    DisplayList textured;
    textured.indices.Add(0);
    textured.hasTexCoords = 1;
    // Depth testing is still on from the last case, hence the Z variants. A width of 0 or a height
    // of 70000 is rejected, while a height of 65536 is accepted.
    GlSetTexture(texels, 0, 2);
    EXPECT_EQ(GlSelectShaderVariant(textured), ShaderVariant::PlainZ);
    GlSetTexture(texels, 2, 70000);
    EXPECT_EQ(GlSelectShaderVariant(textured), ShaderVariant::PlainZ);
    GlSetTexture(texels, 1, 65536);
    EXPECT_EQ(GlSelectShaderVariant(textured), ShaderVariant::TexZ);
    // An empty list installs nothing: the previous variant stays.
    DisplayList empty;
    empty.hasColours = 1;
    // No index entries means nothing to install. The varying count stays at the 6 of the
    // TexColLitZ case installed last.
    EXPECT_FALSE(GlInstallShaderVariants(empty));
    EXPECT_EQ(GlRasterizer.VaryingCount(), 6);
}

// Shared by the recording routines. Each use clears them first, since earlier tests may have left
// entries.
std::vector<std::array<int32_t, 3>> recordedPoints;
std::vector<std::array<std::array<int32_t, 3>, 3>> recordedTriangles;

void RecordPoint(const swr::RasterizerTemplateShaderBase&, const ScreenVertex& a) {
    recordedPoints.push_back({a.x, a.y, a.z});
}
void RecordTriangle(const swr::RasterizerSubdivAffine&, const ScreenVertex& a, const ScreenVertex& b,
                    const ScreenVertex& c) {
    recordedTriangles.push_back({{{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}}});
}

// Positions of stream 0's EngineVertex records through the model-view-projection matrix.
void TransformVertices(GeometryStage& stage, int32_t count, const int32_t* indices) {
    stage.BeginBatch();
    const auto* base = static_cast<const char*>(stage.streams[0].pointer);
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto& v = *reinterpret_cast<const EngineVertex*>(base + indices[i] * stage.streams[0].stride);
        const Fixed16 position[4] = {v.x, v.y, v.z, kOne};
        Fixed16 clip[4];
        FixMatrixApply(Gl.modelViewProjection, position, clip);
        ScreenVertex& slot = stage.NewVertexSlot();
        slot.x = clip[0];
        slot.y = clip[1];
        slot.z = clip[2];
        slot.w = clip[3];
        // AddIndex returns 1 once a batch has been flushed and the slots reset. The local slot
        // numbering then restarts at 0 to match.
        if (stage.AddIndex(next++) == 1) next = 0;
    }
    stage.Flush();
}

TEST_F(GlTest, WholeScreenTwoDimensionalChain) {
    // What the 2D graphics set every frame.
    GlCullFace(1028);
    GlLoadIdentity();
    GlEnableDepthTest(0);
    GlViewport(0, 0, 320, 240);
    GlOrtho(0, 320, 240, 0, -1.0f, 1.0f);
    EXPECT_EQ(ClipRect(), (std::array<int32_t, 4>{0, 0, 320, 240}));
    // Computed here by hand, because the test drives GlGeometry directly rather than through a
    // front-end draw.
    Gl.modelViewProjection = FixMatrixMultiply(Gl.projection, Gl.modelview[Gl.modelviewLevel]);
    ExpectMatrix(Gl.modelViewProjection,
                 {{0, 409}, {3, -65536}, {5, -546}, {7, 65536}, {10, -65536}, {15, 65536}});

    GlRasterizer.pointRoutine = RecordPoint;
    GlRasterizer.triangleRoutine = RecordTriangle;
    GlGeometry.SetVertexRoutine(TransformVertices);

    // Pixel corners: x * 65440 >> 12 and y * 65520 >> 12 in 28.4, a little short of x * 16.
    struct Corner {
        int32_t px, py;
        std::array<int32_t, 3> screen;
    };
    // For the centre pixel, 160 * 65440 >> 12 = 2556 and 120 * 65520 >> 12 = 1919. At 320 by 240
    // this gives 5112 and 3839, rather than the 5120 and 3840 of x * 16 and y * 16.
    const Corner corners[] = {
        {0, 0, {0, 0, 0x1FFFFFFF}},         {1, 1, {15, 15, 0x1FFFFFFF}},
        {160, 120, {2556, 1919, 0x1FFFFFFF}}, {319, 239, {5096, 3823, 0x1FFFFFFF}},
        {320, 240, {5112, 3839, 0x1FFFFFFF}}, {0, 240, {0, 3839, 0x1FFFFFFF}},
    };
    std::vector<EngineVertex> vertices;
    std::vector<int32_t> indices;
    for (const Corner& c : corners) {
        EngineVertex v{};
        v.x = c.px << 16;
        v.y = c.py << 16;
        indices.push_back(static_cast<int32_t>(vertices.size()));
        vertices.push_back(v);
    }
    GlGeometry.SetAttributeStream(0, sizeof(EngineVertex), vertices.data());
    recordedPoints.clear();
    GlGeometry.DrawPoints(static_cast<int32_t>(indices.size()), indices.data());
    ASSERT_EQ(recordedPoints.size(), std::size(corners));
    for (size_t i = 0; i < recordedPoints.size(); ++i) EXPECT_EQ(recordedPoints[i], corners[i].screen) << i;

    // The lower-left half of the screen as the polygon path gives it, and the same corners in
    // the other turning order, which the per-frame culling drops.
    recordedTriangles.clear();
    // Corners 0, 5 and 4 are the pixels (0, 0), (0, 240) and (320, 240).
    const int32_t lowerLeft[3] = {0, 5, 4};
    GlGeometry.DrawTriangles(3, lowerLeft);
    const int32_t otherWay[3] = {0, 4, 5};
    GlGeometry.DrawTriangles(3, otherWay);
    ASSERT_EQ(recordedTriangles.size(), 1u);
    EXPECT_EQ(recordedTriangles[0], (std::array<std::array<int32_t, 3>, 3>{
                                        {{0, 0, 0x1FFFFFFF}, {0, 3839, 0x1FFFFFFF}, {5112, 3839, 0x1FFFFFFF}}}));
    // The fixture clears only the rasterizer's routines, so the vertex routine is reset here to
    // keep later GlGeometry draws from using TransformVertices.
    GlGeometry.SetVertexRoutine(nullptr);
}

TEST_F(GlTest, ShutdownReleasesListsAndClearsRoutinesOnly) {
    Gl.lists.data = new DisplayList[2];
    Gl.lists.capacity = 2;
    Gl.lists.count = 2;
    Gl.lists.data[0].indices.Add(1);
    GlRasterizer.pointRoutine = RecordPoint;
    GlRasterizer.triangleRoutine = RecordTriangle;
    // The test fails if a late DrawLine ever reaches this routine.
    GlRasterizer.lineRoutine = [](const swr::RasterizerTemplateShaderBase&, const ScreenVertex&,
                                  const ScreenVertex&) { FAIL(); };
    GlShutdown();
    EXPECT_EQ(Gl.lists.data, nullptr);
    EXPECT_EQ(Gl.lists.count, 0);
    // A late draw through the interface still reaches the rasterizer, which draws nothing.
    swr::IRasterizer& late = GlRasterizer;
    recordedPoints.clear();
    recordedTriangles.clear();
    ScreenVertex v;
    late.DrawTriangle(v, v, v);
    late.DrawLine(v, v);
    late.DrawPoint(v);
    EXPECT_TRUE(recordedPoints.empty());
    EXPECT_TRUE(recordedTriangles.empty());
    // The interface keeps reporting the rasterizer's stored count after shutdown.
    EXPECT_EQ(late.VaryingCount(), GlRasterizer.varyingCount);
}

TEST(GlFrontEnd, DrawsAfterProcessExitDoNothing) {
    // The exit-time release runs; a clean-up that runs after it and draws finds no routine.
    ChildResult r = RunInChild([] {
        // Static, so the buffer outlives the lambda while the target still points into it during
        // exit handling.
        static uint16_t pixels[16];
        GlSetRenderTarget(pixels, pixels, 4, 4);
        GlRasterizer.pointRoutine = [](const swr::RasterizerTemplateShaderBase&, const ScreenVertex&) {
            std::printf("drawn\n");
        };
        GlRasterizer.DrawPoint(ScreenVertex{});
        // The handler calls GlShutdown itself, reproducing the state the exit-time release leaves
        // before this later clean-up draws.
        std::atexit([] {
            GlShutdown();  // as the exit-time release leaves it
            swr::IRasterizer& late = GlRasterizer;
            late.DrawPoint(ScreenVertex{});
            std::printf("late draw done\n");
        });
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // An rfind at position 0 checks that the output starts with the two lines, in this order.
    EXPECT_EQ(r.out.rfind("drawn\nlate draw done\n", 0), 0u) << r.out;  // exit-time lines of other layers may follow
}

}  // namespace
