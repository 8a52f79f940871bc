// Vertex shaders: the clip position by the model-view-projection matrix, the varyings in their
// order, the light, and the 16-entry vertex cache of the vertex-processing routines.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "gfx3d/frontend/gl.h"
#include "raster/shader_routines.h"
#include "raster/vertex_shaders.h"

namespace {

constexpr int32_t kOne = 0x10000;

EngineVertex Vertex(Fixed16 x, Fixed16 y, Fixed16 z) {
    EngineVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

class CountingRasterizer : public swr::RasterizerSubdivAffine {
public:
    void DrawTriangle(const ScreenVertex& a, const ScreenVertex&, const ScreenVertex&) override {
        slotsAtDraw.push_back(stage->slotCount);
        firstX.push_back(a.x);
    }
    const GeometryStage* stage = nullptr;
    std::vector<int32_t> slotsAtDraw;
    std::vector<int32_t> firstX;
};

class VertexShaders : public ::testing::Test {
protected:
    VertexShaders() : stage(std::make_unique<GeometryStage>(rasterizer)) {
        rasterizer.stage = stage.get();
        Gl.modelViewProjection = FixIdentity();
        for (int32_t i = 0; i < 32; ++i) vertices.push_back(Vertex(i * kOne / 64, 0, 0));
        stage->SetAttributeStream(0, sizeof(EngineVertex), vertices.data());
        stage->SetViewport(0, 0, 64, 64);
        stage->SetCullMode(0);
    }
    ~VertexShaders() override {
        Gl.modelViewProjection = FixMatrix{};
        for (Fixed16& l : Gl.light) l = 0;
    }

    CountingRasterizer rasterizer;
    std::unique_ptr<GeometryStage> stage;
    std::vector<EngineVertex> vertices;
};

TEST_F(VertexShaders, CacheShadesEachIndexOnceWhileItStays) {
    struct Case {
        std::vector<int32_t> indices;
        int32_t shaded;
        std::vector<int32_t> slots;
    };
    const Case cases[] = {
        {{5, 5, 7}, 2, {0, 0, 1}},
        {{3, 19, 3}, 3, {0, 1, 2}},  // 19 evicts 3 from entry 3
        {{1, 2, 1, 2, 17, 1}, 4, {0, 1, 0, 1, 2, 3}},  // 17 evicts 1, which comes back
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        stage->mode = 3;  // a mode that never flushes, so what was handed over stays to be seen
        stage->slotCount = 0;
        stage->indexCount = 0;
        ProcessVerticesPlain(*stage, static_cast<int32_t>(c.indices.size()), c.indices.data());
        EXPECT_EQ(stage->slotCount, c.shaded);
        EXPECT_EQ(std::vector<int32_t>(stage->indices, stage->indices + stage->indexCount), c.slots);
    }
    // The slots hold the shaded vertices: index 19 then index 3 in the last two of {3, 19, 3}.
    stage->slotCount = stage->indexCount = 0;
    const int32_t again[] = {3, 19, 3};
    ProcessVerticesPlain(*stage, 3, again);
    EXPECT_EQ(stage->slots[1].x, 19 * kOne / 64);
    EXPECT_EQ(stage->slots[2].x, 3 * kOne / 64);
}

TEST_F(VertexShaders, FullBatchFlushesAndRestartsTheCache) {
    // 33 triangles over the same three vertices: the first 32 fill the batch with 3 slots; the
    // last is shaded afresh after the flush.
    std::vector<int32_t> indices;
    for (int32_t t = 0; t < 33; ++t) indices.insert(indices.end(), {0, 1, 8});
    stage->DrawTriangles(0, nullptr);  // no routine installed: nothing
    InstallVertexShaderVariant(*stage, VertexShaderVariant::Col);
    stage->DrawTriangles(static_cast<int32_t>(indices.size()), indices.data());
    EXPECT_EQ(rasterizer.slotsAtDraw, std::vector<int32_t>(33, 3));
    // A call without indices still flushes what the stage holds.
    rasterizer.slotsAtDraw.clear();
    stage->mode = GeometryStage::kTriangles;
    for (int32_t i = 0; i < 3; ++i) {
        ShadeVertexPlain(vertices[static_cast<size_t>(i * 4)], stage->NewVertexSlot());
        stage->AddIndex(i);
    }
    ProcessVerticesTexColLit(*stage, 0, nullptr);
    EXPECT_EQ(rasterizer.slotsAtDraw, std::vector<int32_t>{3});
    EXPECT_EQ(stage->slotCount, 0);
}

TEST_F(VertexShaders, ClipPositionAndVaryings) {
    EngineVertex in = Vertex(0x10000, 0x20000, 0x30000);
    in.nx = 1, in.ny = 2, in.nz = 3;
    in.r = 0x1111, in.g = 0x2222, in.b = 0x3333;
    in.u = 0x4444, in.v = -0x5555;
    struct Case {
        void (*shade)(const EngineVertex&, ScreenVertex&);
        std::vector<int32_t> varyings;
    };
    const int32_t lit = 0xF8000;  // no light vector: half of 31
    const Case cases[] = {
        {ShadeVertexPlain, {}},
        {ShadeVertexLit, {lit}},
        {ShadeVertexCol, {0x1111, 0x2222, 0x3333}},
        {ShadeVertexColLit, {0x1111, 0x2222, 0x3333, lit}},
        {ShadeVertexTex, {0x4444, -0x5555}},
        {ShadeVertexTexLit, {0x4444, -0x5555, lit}},
        {ShadeVertexTexCol, {0x4444, -0x5555, 0x1111, 0x2222, 0x3333}},
        {ShadeVertexTexColLit, {0x4444, -0x5555, 0x1111, 0x2222, 0x3333, lit}},
    };
    for (const Case& c : cases) {
        ScreenVertex out;
        for (int32_t& w : out.varyings) w = 77;
        c.shade(in, out);
        EXPECT_EQ((std::array<int32_t, 4>{out.x, out.y, out.z, out.w}),
                  (std::array<int32_t, 4>{0x10000, 0x20000, 0x30000, 0x10000}));
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out.varyings[i], i < c.varyings.size() ? c.varyings[i] : 77) << i;
        }
    }
    // Each row the 64-bit sum of its products shifted once, rounding toward minus infinity.
    FixMatrix m{};
    m.m[0] = 0x8000;            // x / 2
    m.m[1] = 0x8000;            // + y / 2, summed before the shift
    m.m[7] = 0x18000;           // y: 1.5
    m.m[8] = -0x10000;          // z: -x
    m.m[14] = 0x10000;          // w: z + 4.0
    m.m[15] = 0x40000;
    Gl.modelViewProjection = m;
    ScreenVertex out;
    ShadeVertexPlain(Vertex(1, 0, 0x7FFF0000), out);
    EXPECT_EQ(out.x, 0);  // (0x8000 + 0) >> 16
    EXPECT_EQ(out.y, 0x18000);
    EXPECT_EQ(out.z, -1);
    EXPECT_EQ(out.w, static_cast<int32_t>(0x7FFF0000u + 0x40000u));  // wraps to the low 32 bits
    ShadeVertexPlain(Vertex(1, 1, 0), out);
    EXPECT_EQ(out.x, 1);
}

TEST_F(VertexShaders, LightFromTheNormal) {
    struct Case {
        Fixed16 normal[3];
        Fixed16 light;
    };
    Gl.light[0] = 0, Gl.light[1] = kOne, Gl.light[2] = 0;
    const Case cases[] = {
        {{0, kOne, 0}, 0x1F0000},    // facing the light: 31.0
        {{0, -kOne, 0}, 0},          // away
        {{kOne, 0, 0}, 0xF8000},     // across: 15.5
        {{0, kOne / 2, 0}, 0x174000},  // half way: 23.25
    };
    for (const Case& c : cases) {
        EngineVertex in = Vertex(0, 0, 0);
        in.nx = c.normal[0], in.ny = c.normal[1], in.nz = c.normal[2];
        ScreenVertex out;
        ShadeVertexLit(in, out);
        EXPECT_EQ(out.varyings[0], c.light);
        ShadeVertexTexColLit(in, out);
        EXPECT_EQ(out.varyings[5], c.light);
    }
}

TEST_F(VertexShaders, MatricesThatOnlyScaleAndTranslateGiveTheFullProducts) {
    // Vertex processing leaves out the zero products of such matrices; every word must stay what
    // the full four-product rows give, also where the sums round or wrap.
    FixMatrix nearly = OrthoMatrix(0, 320 << 16, 240 << 16, 0, -kOne, kOne);
    nearly.m[13] = 1;  // one product in the w row: the whole matrix takes the full rows
    FixMatrix w2 = OrthoMatrix(0, 320 << 16, 240 << 16, 0, -kOne, kOne);
    w2.m[15] = 2 * kOne;
    const FixMatrix matrices[] = {OrthoMatrix(0, 320 << 16, 240 << 16, 0, -kOne, kOne),
                                  OrthoMatrix(-7 << 16, 3 << 16, 5 << 16, -1 << 16, -3 * kOne, 9 * kOne),
                                  nearly, w2, FixIdentity()};
    std::vector<EngineVertex> in = {Vertex(0, 0, 0), Vertex(160 * kOne + 0x8001, -0x3FFF, 0x7FFF0000),
                                    Vertex(INT32_MIN, INT32_MAX, -1), Vertex(-0x1234567, 0x89ABCDE, 0x10000)};
    for (EngineVertex& v : in) v.u = 0x4444, v.r = 0x1111, v.b = -3;
    stage->SetAttributeStream(0, sizeof(EngineVertex), in.data());
    const int32_t indices[] = {0, 1, 2, 3};
    for (const FixMatrix& m : matrices) {
        Gl.modelViewProjection = m;
        stage->mode = 3;  // never flushes: the slots stay to be read
        stage->slotCount = stage->indexCount = 0;
        ProcessVerticesTexColLit(*stage, 4, indices);
        ASSERT_EQ(stage->slotCount, 4);
        for (int32_t i = 0; i < 4; ++i) {
            ScreenVertex full;
            ShadeVertexTexColLit(in[static_cast<size_t>(i)], full);
            const ScreenVertex& s = stage->slots[i];
            EXPECT_EQ((std::array<int32_t, 4>{s.x, s.y, s.z, s.w}), (std::array<int32_t, 4>{full.x, full.y, full.z, full.w}))
                << "vertex " << i << ", m[13] " << m.m[13] << ", m[15] " << m.m[15];
            for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(s.varyings[k], full.varyings[k]);
        }
    }
    // The screen projection of the 2D graphics: pixel (160, 0) lands on clip (-96 / 65536, 1.0),
    // the scale 2 / 320 being 409 / 65536.
    Gl.modelViewProjection = matrices[0];
    stage->slotCount = stage->indexCount = 0;
    in[0] = Vertex(160 * kOne, 0, 0);
    ProcessVerticesPlain(*stage, 1, indices);
    EXPECT_EQ((std::array<int32_t, 4>{stage->slots[0].x, stage->slots[0].y, stage->slots[0].z, stage->slots[0].w}),
              (std::array<int32_t, 4>{-96, kOne, 0, kOne}));
}

// Any element outside the diagonal and the translation column, or w's scale other than 1.0,
// takes the matrix off the shortened path; the diagonal and the translations may be anything.
TEST(ScalesAndTranslates, TellsTheMatricesWhoseOtherProductsAreZero) {
    FixMatrix m = FixIdentity();
    for (int32_t i : {0, 3, 5, 7, 10, 11}) m.m[i] = static_cast<Fixed16>(0x80000001u + 77u * static_cast<uint32_t>(i));
    EXPECT_TRUE(raster_detail::ScalesAndTranslates(m));
    for (int32_t i : {1, 2, 4, 6, 8, 9, 12, 13, 14, 15}) {
        for (Fixed16 value : {1, -1, INT32_MIN, kOne + (i == 15 ? 1 : 0)}) {
            FixMatrix other = m;
            other.m[i] = value;
            EXPECT_FALSE(raster_detail::ScalesAndTranslates(other)) << "element " << i << " = " << value;
        }
    }
}

}  // namespace
