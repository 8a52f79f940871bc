// The geometry stage driven through a rasterizer that records what it is handed.
#include "gfx3d/frontend/geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kOne = 0x10000;

using Words = std::array<int32_t, 6>;  // x, y, z, w and the first two varyings

Words WordsOf(const ScreenVertex& v) { return {v.x, v.y, v.z, v.w, v.varyings[0], v.varyings[1]}; }

ScreenVertex Vertex(int32_t x, int32_t y, int32_t z, int32_t w, int32_t u = 0, int32_t v = 0) {
    ScreenVertex s;
    s.x = x;
    s.y = y;
    s.z = z;
    s.w = w;
    s.varyings[0] = u;
    s.varyings[1] = v;
    return s;
}

class RecordingRasterizer : public swr::IRasterizer {
public:
    int32_t VaryingCount() const override { return varyings; }
    void SetClipRect(int32_t, int32_t, int32_t, int32_t) override {}
    void DrawTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) override {
        triangles.push_back({WordsOf(a), WordsOf(b), WordsOf(c)});
        slotsAtDraw.push_back(stage->slotCount);
    }
    void DrawLine(const ScreenVertex& a, const ScreenVertex& b) override {
        lines.push_back({WordsOf(a), WordsOf(b)});
    }
    void DrawPoint(const ScreenVertex& a) override { points.push_back(WordsOf(a)); }

    int32_t varyings = 2;
    const GeometryStage* stage = nullptr;
    std::vector<std::array<Words, 3>> triangles;
    std::vector<std::array<Words, 2>> lines;
    std::vector<Words> points;
    std::vector<int32_t> slotsAtDraw;
};

// Vertex processing for these tests: stream 0 holds clip-space vertices, taken as they are.
void CopyVertices(GeometryStage& stage, int32_t count, const int32_t* indices) {
    stage.BeginBatch();
    const auto* base = static_cast<const char*>(stage.streams[0].pointer);
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
        stage.NewVertexSlot() =
            *reinterpret_cast<const ScreenVertex*>(base + indices[i] * stage.streams[0].stride);
        if (stage.AddIndex(next++) == 1) next = 0;
    }
    stage.Flush();
}

class GeometryTest : public ::testing::Test {
protected:
    GeometryTest() : stage(std::make_unique<GeometryStage>(raster)) {
        raster.stage = stage.get();
        stage->SetViewport(0, 0, 320, 240);
        stage->SetVertexRoutine(CopyVertices);
    }

    enum Kind { kTriangles, kLines, kPoints };
    void Draw(Kind kind, const std::vector<ScreenVertex>& vertices) {
        stage->SetAttributeStream(0, sizeof(ScreenVertex), vertices.data());
        std::vector<int32_t> indices(vertices.size());
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<int32_t>(i);
        const int32_t n = static_cast<int32_t>(indices.size());
        if (kind == kTriangles) stage->DrawTriangles(n, indices.data());
        if (kind == kLines) stage->DrawLines(n, indices.data());
        if (kind == kPoints) stage->DrawPoints(n, indices.data());
    }

    // Fills the slots and triangle entries directly, for the steps of a flush.
    void Collect(const std::vector<ScreenVertex>& vertices) {
        for (const ScreenVertex& v : vertices) {
            stage->slots[stage->slotCount] = v;
            stage->indices[stage->indexCount++] = stage->slotCount++;
        }
    }

    RecordingRasterizer raster;
    std::unique_ptr<GeometryStage> stage;
};

TEST_F(GeometryTest, StartsAsConstructed) {
    EXPECT_EQ(stage->cullMode, 2);
    EXPECT_EQ(stage->depthHalfRange, 0x1FFFFFFF);
    EXPECT_EQ(stage->depthCentre, 0x1FFFFFFF);
    EXPECT_EQ(stage->slotCount, 0);
    EXPECT_EQ(stage->indexCount, 0);
    GeometryStage other(raster);
    EXPECT_EQ(other.vertexRoutine, nullptr);
    EXPECT_EQ(other.halfWidth, 0);
    EXPECT_EQ(other.centreX, 0);
    // Without a vertex routine nothing is collected or drawn.
    const int32_t indices[3] = {0, 1, 2};
    other.DrawTriangles(3, indices);
    EXPECT_TRUE(raster.triangles.empty());
}

TEST_F(GeometryTest, ViewportAndDepthRange) {
    stage->SetViewport(-10, 5, 101, 51);
    EXPECT_EQ(stage->halfWidth, 50);
    EXPECT_EQ(stage->halfHeight, 25);
    EXPECT_EQ(stage->centreX, 40 << 16);
    EXPECT_EQ(stage->centreY, 30 << 16);
    stage->SetDepthRange(-7, 10);
    EXPECT_EQ(stage->depthCentre, 1);
    EXPECT_EQ(stage->depthHalfRange, 8);
}

TEST_F(GeometryTest, ProjectsToScreenCoordinatesAndDepth) {
    struct Case {
        ScreenVertex in;
        Words out;
    };
    const Case cases[] = {
        {Vertex(0, 0, 0, kOne), {2560, 1920, 0x1FFFFFFF, kOne, 0, 0}},           // centre
        {Vertex(-kOne, kOne, -kOne, kOne), {0, 0, 0, kOne, 0, 0}},              // top left, near
        {Vertex(kOne, -kOne, kOne, kOne), {5120, 3840, 0x3FFFFFFE, kOne, 0, 0}},  // bottom right, far
        {Vertex(kOne, kOne / 2, kOne / 2, 2 * kOne, 7, 9), {3840, 1440, 671088638, 2 * kOne, 7, 9}},
        // w = 0 divides by 0x7FFFFFFF
        {Vertex(1, -1, 1, 0), {3839, 2880, 805298174, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        stage->slotCount = 0;
        stage->indexCount = 0;
        Collect({c.in});
        stage->ProjectVertices();
        EXPECT_EQ(WordsOf(stage->slots[0]), c.out);
    }
    // A slot that two entries name is projected once.
    stage->slotCount = 0;
    stage->indexCount = 0;
    Collect({Vertex(kOne, kOne / 2, kOne / 2, 2 * kOne)});
    stage->indices[stage->indexCount++] = 0;
    stage->ProjectVertices();
    EXPECT_EQ(stage->slots[0].x, 3840);
}

// a, b, c counter-clockwise on the screen; the same points clockwise; three on one line.
const ScreenVertex kA = Vertex(0, 0, 0, kOne);
const ScreenVertex kB = Vertex(-kOne / 2, -kOne / 2, 0, kOne);
const ScreenVertex kC = Vertex(kOne / 2, -kOne / 2, 0, kOne);
const ScreenVertex kD = Vertex(kOne / 2, kOne / 2, 0, kOne);
const Words kAs = {2560, 1920, 0x1FFFFFFF, kOne, 0, 0};
const Words kBs = {1280, 2880, 0x1FFFFFFF, kOne, 0, 0};
const Words kCs = {3840, 2880, 0x1FFFFFFF, kOne, 0, 0};
const Words kDs = {3840, 960, 0x1FFFFFFF, kOne, 0, 0};

TEST_F(GeometryTest, InsideTrianglesAreDrawnOrCulledByWinding) {
    struct Case {
        int32_t cullMode;
        std::vector<ScreenVertex> in;
        std::vector<std::array<Words, 3>> drawn;
    };
    const Case cases[] = {
        {2, {kA, kB, kC}, {{kAs, kBs, kCs}}},  // counter-clockwise: as given
        {2, {kA, kC, kB}, {}},                 // clockwise: culled
        {2, {kB, kA, kD}, {}},                 // degenerate: culled
        {1, {kA, kB, kC}, {}},
        {1, {kA, kC, kB}, {{kBs, kCs, kAs}}},  // clockwise: reversed
        {1, {kB, kA, kD}, {{kDs, kAs, kBs}}},
        {0, {kA, kB, kC}, {{kAs, kBs, kCs}}},
        {0, {kA, kC, kB}, {{kBs, kCs, kAs}}},
        {0, {kB, kA, kD}, {{kDs, kAs, kBs}}},
    };
    for (const Case& c : cases) {
        raster.triangles.clear();
        raster.slotsAtDraw.clear();
        stage->SetCullMode(c.cullMode);
        Draw(kTriangles, c.in);
        EXPECT_EQ(raster.triangles, c.drawn) << "cull mode " << c.cullMode;
        for (int32_t slots : raster.slotsAtDraw) EXPECT_EQ(slots, 3);  // nothing added
        EXPECT_EQ(stage->slotCount, 0);
        EXPECT_EQ(stage->indexCount, 0);
    }
}

TEST_F(GeometryTest, ClipsAgainstOnePlaneIntoAQuadrilateral) {
    // b lies beyond x = w; the edges a-b and b-c both cross it 2/3 of the way from b.
    Collect({Vertex(0, 0, 0, kOne, 0, 0), Vertex(3 * kOne, 0, 0, kOne, kOne, 0),
             Vertex(0, kOne / 2, 0, kOne, 0, kOne)});
    stage->ClipTriangles();
    ASSERT_EQ(stage->slotCount, 5);
    EXPECT_EQ(std::vector<int32_t>(stage->indices, stage->indices + stage->indexCount),
              (std::vector<int32_t>{0, 3, 4, 0, 4, 2}));
    EXPECT_EQ(WordsOf(stage->slots[3]), (Words{65538, 0, 0, kOne, 21846, 0}));
    EXPECT_EQ(WordsOf(stage->slots[4]), (Words{65538, 21845, 0, kOne, 21846, 43690}));
    // The crossing parameters, with 24 fraction bits.
    EXPECT_EQ(stage->ClipVertexLerp(0xAAAA00, 1, 0), 5);
    EXPECT_EQ(WordsOf(stage->slots[5]), WordsOf(stage->slots[3]));
    EXPECT_EQ(stage->ClipVertexLerp(0xAAAA00, 1, 2), 6);
    EXPECT_EQ(WordsOf(stage->slots[6]), WordsOf(stage->slots[4]));
}

TEST_F(GeometryTest, ClipsAgainstTwoPlanes) {
    Collect({Vertex(0, 0, 0, kOne, 0, 0), Vertex(3 * kOne, 0, 0, kOne, kOne, 0),
             Vertex(0, 3 * kOne, 0, kOne, 0, kOne)});
    stage->ClipTriangles();
    ASSERT_EQ(stage->slotCount, 7);  // slot 4 fell to the second plane
    EXPECT_EQ(std::vector<int32_t>(stage->indices, stage->indices + stage->indexCount),
              (std::vector<int32_t>{0, 3, 5, 0, 5, 6}));
    EXPECT_EQ(WordsOf(stage->slots[3]), (Words{65538, 0, 0, kOne, 21846, 0}));
    EXPECT_EQ(WordsOf(stage->slots[5]), (Words{65538, 65538, 0, kOne, 21846, 21846}));
    EXPECT_EQ(WordsOf(stage->slots[6]), (Words{0, 65538, 0, kOne, 0, 21846}));

    // The whole flush, projected, without culling.
    stage->slotCount = 0;
    stage->indexCount = 0;
    stage->SetCullMode(0);
    Draw(kTriangles, {Vertex(0, 0, 0, kOne, 0, 0), Vertex(3 * kOne, 0, 0, kOne, kOne, 0),
                      Vertex(0, 3 * kOne, 0, kOne, 0, kOne)});
    const Words a = {2560, 1920, 0x1FFFFFFF, kOne, 0, 0};
    const Words q1 = {5120, 1920, 0x1FFFFFFF, kOne, 21846, 0};
    const Words q2 = {5120, -1, 0x1FFFFFFF, kOne, 21846, 21846};
    const Words q3 = {2560, -1, 0x1FFFFFFF, kOne, 0, 21846};
    EXPECT_EQ(raster.triangles, (std::vector<std::array<Words, 3>>{{a, q1, q2}, {a, q2, q3}}));
}

TEST_F(GeometryTest, DropsTrianglesWhollyOutsideOnePlane) {
    // The second triangle brings planes x = w and y = w into the batch; the first lies wholly
    // beyond x = -w and vanishes, the third is inside and stays as it is.
    stage->SetCullMode(0);
    Draw(kTriangles, {Vertex(-3 * kOne, 0, 0, kOne), Vertex(-2 * kOne, kOne / 2, 0, kOne),
                      Vertex(-2 * kOne, 0, 0, kOne), Vertex(0, 0, 0, kOne, 0, 0),
                      Vertex(3 * kOne, 0, 0, kOne, kOne, 0), Vertex(0, 3 * kOne, 0, kOne, 0, kOne),
                      kA, kB, kC});
    ASSERT_EQ(raster.triangles.size(), 3u);
    EXPECT_EQ(raster.triangles[1], (std::array<Words, 3>{kAs, kBs, kCs}));
}

TEST_F(GeometryTest, FullBatchOfNineSidedPolygonsIsDrawnWhole) {
    // Each triangle in the plane x + y + z = 0 pokes out of all six faces and clips into nine
    // vertices: twelve new slots and six appended triangles each, 672 index entries in all.
    const ScreenVertex a = Vertex(98304, -98304, 0, kOne);
    const ScreenVertex b = Vertex(0, 98304, -98304, kOne);
    const ScreenVertex c = Vertex(-98304, 0, 98304, kOne);
    std::vector<ScreenVertex> batch;
    for (int i = 0; i < 32; ++i) batch.insert(batch.end(), {a, b, c});
    stage->SetCullMode(0);
    Draw(kTriangles, batch);
    ASSERT_EQ(raster.triangles.size(), 224u);
    for (int32_t slots : raster.slotsAtDraw) EXPECT_EQ(slots, 480);
    const Words q0 = {5120, 2880, 268435455, kOne, 0, 0};
    const std::array<Words, 3> fan[] = {
        {q0, Words{3840, 960, 0, kOne, 0, 0}, Words{2560, 0, -16384, kOne, 0, 0}},
        {q0, Words{2560, 0, -16384, kOne, 0, 0}, Words{1280, 0, 268427263, kOne, 0, 0}},
        {q0, Words{1280, 0, 268427263, kOne, 0, 0}, Words{-1, 960, 805314558, kOne, 0, 0}},
        {q0, Words{-1, 960, 805314558, kOne, 0, 0}, Words{-1, 1920, 1073750013, kOne, 0, 0}},
        {q0, Words{-1, 1920, 1073750013, kOne, 0, 0}, Words{1279, 2880, 1073733630, kOne, 0, 0}},
        {q0, Words{1279, 2880, 1073733630, kOne, 0, 0}, Words{3839, 3840, 805298174, kOne, 0, 0}},
        {q0, Words{3839, 3840, 805298174, kOne, 0, 0}, Words{5120, 3840, 536854527, kOne, 0, 0}},
    };
    // Own entries first (one triangle per input), then the appended fans in input order.
    EXPECT_EQ(raster.triangles[0], fan[0]);
    EXPECT_EQ(raster.triangles[31], fan[0]);
    for (int j = 1; j < 7; ++j) {
        EXPECT_EQ(raster.triangles[32 + j - 1], fan[j]) << j;
        EXPECT_EQ(raster.triangles[32 + 31 * 6 + j - 1], fan[j]) << j;
    }
}

TEST_F(GeometryTest, SlotsAreBoundedByTheirCapacity) {
    for (int32_t i = 0; i < GeometryStage::kSlotCapacity; ++i) stage->NewVertexSlot();
    EXPECT_EQ(stage->slotCount, GeometryStage::kSlotCapacity);
    ScreenVertex& spare = stage->NewVertexSlot();
    EXPECT_EQ(stage->slotCount, GeometryStage::kSlotCapacity);
    EXPECT_FALSE(&spare >= stage->slots && &spare < stage->slots + GeometryStage::kSlotCapacity);
    EXPECT_EQ(stage->ClipVertexLerp(0x800000, 0, 1), -1);
    // A triangle that needs a new slot then is dropped, not written past the pool.
    stage->slots[0] = Vertex(0, 0, 0, kOne);
    stage->slots[1] = Vertex(3 * kOne, 0, 0, kOne);
    stage->slots[2] = Vertex(0, kOne / 2, 0, kOne);
    for (int32_t i = 0; i < 3; ++i) stage->indices[stage->indexCount++] = i;
    stage->SetCullMode(0);
    stage->FlushTriangles();
    EXPECT_TRUE(raster.triangles.empty());
    EXPECT_EQ(stage->slotCount, 0);
}

TEST_F(GeometryTest, BatchesFlushAtTheirCounts) {
    struct Case {
        int32_t mode;
        int32_t batch;
    };
    for (const Case& c : {Case{0, 96}, Case{1, 64}, Case{2, 32}}) {
        stage->mode = c.mode;
        for (int32_t i = 0; i < c.batch - 1; ++i) {
            stage->NewVertexSlot() = kA;
            ASSERT_EQ(stage->AddIndex(i), 0) << "mode " << c.mode << " entry " << i;
        }
        stage->NewVertexSlot() = kA;
        EXPECT_EQ(stage->AddIndex(c.batch - 1), 1) << "mode " << c.mode;
        EXPECT_EQ(stage->slotCount, 0);
        EXPECT_EQ(stage->indexCount, 0);
    }
    EXPECT_EQ(raster.lines.size(), 32u);
    EXPECT_EQ(raster.points.size(), 32u);
    raster.lines.clear();
    raster.points.clear();
    // In another mode nothing flushes, and Flush does nothing.
    stage->mode = 7;
    for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(stage->AddIndex(0), 0);
    stage->Flush();
    EXPECT_EQ(stage->indexCount, 100);
    EXPECT_TRUE(raster.points.empty());
    EXPECT_TRUE(raster.lines.empty());
}

TEST_F(GeometryTest, TrianglesOfALongCallAreDrawnPerBatch) {
    // 99 entries: 32 triangles go out when the 96th arrives (96 slots in use), the last one at
    // the routine's closing flush.
    std::vector<ScreenVertex> vertices;
    for (int i = 0; i < 33; ++i) vertices.insert(vertices.end(), {kA, kB, kC});
    Draw(kTriangles, vertices);
    ASSERT_EQ(raster.triangles.size(), 33u);
    std::vector<int32_t> expected(32, 96);
    expected.push_back(3);
    EXPECT_EQ(raster.slotsAtDraw, expected);
}

TEST_F(GeometryTest, LinesAreClippedAtTheirEnds) {
    raster.varyings = 1;
    Draw(kLines, {Vertex(0, 0, 0, kOne, 0), Vertex(3 * kOne, 0, 0, kOne, 3 * kOne),
                  Vertex(-3 * kOne, kOne / 2, 0, kOne, 0), Vertex(3 * kOne, kOne / 2, 0, kOne, 6 * kOne),
                  // beyond the corner x = w, y = w: the two cuts meet (tIn + tOut = 1.0)
                  Vertex(2 * kOne, 0, 0, kOne), Vertex(0, 2 * kOne, 0, kOne),
                  // wholly beyond x = w
                  Vertex(2 * kOne, 0, 0, kOne), Vertex(3 * kOne, 2 * kOne, 0, kOne),
                  // inside
                  kA, kD});
    const std::vector<std::array<Words, 2>> expected = {
        {Words{2560, 1920, 0x1FFFFFFF, kOne, 0, 0}, Words{5120, 1920, 0x1FFFFFFF, kOne, 65538, 0}},
        {Words{-1, 960, 0x1FFFFFFF, kOne, 131064, 0}, Words{5120, 960, 0x1FFFFFFF, kOne, 262152, 0}},
        {kAs, kDs},
    };
    EXPECT_EQ(raster.lines, expected);
    EXPECT_EQ(stage->slotCount, 0);
}

// Each plane on its own: a point one word beyond it vanishes, one on it stays, and a distance
// that wraps past the top of the words counts as negative.
TEST_F(GeometryTest, EachPlaneDecidesOnItsOwnSide) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        ScreenVertex v;
        bool drawn;
    };
    const Case cases[] = {
        {Vertex(0, 0, 0, kOne), true},
        {Vertex(kOne, -kOne, kOne, kOne), true},  // on three planes
        {Vertex(-kOne, kOne, -kOne, kOne), true},
        {Vertex(kOne + 1, 0, 0, kOne), false},
        {Vertex(-kOne - 1, 0, 0, kOne), false},
        {Vertex(0, kOne + 1, 0, kOne), false},
        {Vertex(0, -kOne - 1, 0, kOne), false},
        {Vertex(0, 0, kOne + 1, kOne), false},
        {Vertex(0, 0, -kOne - 1, kOne), false},
        {Vertex(0, 0, 0, -1), false},
        {Vertex(-1, 0, 0, kMax), false},  // w - x wraps
        {Vertex(0, 1, 0, kMax), false},   // w + y wraps
        {Vertex(0, 0, 0, kMax), true},
    };
    for (const Case& c : cases) {
        raster.points.clear();
        Draw(kPoints, {c.v});
        EXPECT_EQ(raster.points.size(), c.drawn ? 1u : 0u) << c.v.x << " " << c.v.y << " " << c.v.z << " " << c.v.w;
    }
    // A line from the centre to three beyond one plane is cut where it meets that plane (the
    // screen's edge, or the depth range's end, to the crossing's rounding) and nowhere else.
    // Each line is a call of its own, so that only its own end's planes are clipped against.
    const ScreenVertex beyond[6] = {Vertex(3 * kOne, 0, 0, kOne), Vertex(-3 * kOne, 0, 0, kOne),
                                    Vertex(0, 3 * kOne, 0, kOne), Vertex(0, -3 * kOne, 0, kOne),
                                    Vertex(0, 0, 3 * kOne, kOne), Vertex(0, 0, -3 * kOne, kOne)};
    for (const ScreenVertex& end : beyond) Draw(kLines, {Vertex(0, 0, 0, kOne), end});
    ASSERT_EQ(raster.lines.size(), 6u);
    const Words ends[6] = {
        {5120, 1920, 0x1FFFFFFF, kOne, 0, 0}, {-1, 1920, 0x1FFFFFFF, kOne, 0, 0},
        {2560, -1, 0x1FFFFFFF, kOne, 0, 0},   {2560, 3840, 0x1FFFFFFF, kOne, 0, 0},
        {2560, 1920, 0x3FFFFFFE + 16383, kOne, 0, 0}, {2560, 1920, -16384, kOne, 0, 0},
    };
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(raster.lines[i][1], ends[i]) << "plane " << (1 << i);
}

TEST_F(GeometryTest, PointsOutsideVanish) {
    Draw(kPoints, {kA, Vertex(2 * kOne, 0, 0, kOne), kD, Vertex(0, 0, 2 * kOne, kOne), Vertex(0, 0, 0, 0)});
    EXPECT_EQ(raster.points, (std::vector<Words>{kAs, kDs, Words{2560, 1920, 0x1FFFFFFF, 0, 0, 0}}));
    // A full point batch is drawn when its 32nd point arrives.
    raster.points.clear();
    std::vector<ScreenVertex> many(33, kD);
    Draw(kPoints, many);
    EXPECT_EQ(raster.points.size(), 33u);
}

}  // namespace

namespace {

TEST_F(GeometryTest, ExtremeCoordinatesStayDefined) {
    // Clip-space words at the ends of the range: distances, crossings, interpolation and the
    // projection all wrap on unsigned words (checked by the sanitizer build).
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    stage->SetCullMode(0);
    stage->SetViewport(small, big, big, small);
    Draw(kTriangles, {Vertex(big, small, big, small, big, small), Vertex(small, big, 0, big, small, big),
                      Vertex(0, 0, small, 1, 0, 0), Vertex(big, big, big, big), Vertex(small, small, small, small),
                      Vertex(1, -1, 0, 0)});
    Draw(kLines, {Vertex(big, 0, 0, small), Vertex(small, 0, 0, big), Vertex(0, big, 0, 1), Vertex(0, small, 0, 1)});
    Draw(kPoints, {Vertex(0, 0, 0, 0), Vertex(big, big, big, big)});
    EXPECT_EQ(stage->slotCount, 0);
    EXPECT_EQ(stage->indexCount, 0);
}

}  // namespace
