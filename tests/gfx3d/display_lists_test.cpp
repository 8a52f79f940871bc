// Display lists and primitive submission: fans, strips and lists turned into index triples,
// the vertex layouts, recording and calling lists, the list table, and whole draws through the
// front end into a small render target with the shader variant chosen per draw.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/gl.h"
#include "raster/shader_routines.h"
#include "raster/shader_variants.h"

namespace {

constexpr int32_t kOne = 0x10000;
constexpr uint16_t kSentinel = 0x1234;
constexpr int32_t kSize = 16;

std::vector<int32_t> Indices(const DisplayList& list) {
    return std::vector<int32_t>(list.indices.data, list.indices.data + list.indices.count);
}

class DisplayLists : public ::testing::Test {
protected:
    DisplayLists() : colour(kSize * kSize, kSentinel), depth(kSize * kSize, 0xFFFF) {
        GlSetRenderTarget(colour.data(), depth.data(), kSize, kSize);
        GlSetColourKey(0, 0);
        GlSetTexture(nullptr, 0, 0);
        // The 2D state of every frame, on a 16 x 16 screen: pixel corners map to themselves.
        GlCullFace(1028);
        Gl.modelviewLevel = 0;
        GlLoadIdentity();
        GlEnableDepthTest(0);
        GlViewport(0, 0, kSize, kSize);
        GlOrtho(0, kSize, kSize, 0, -1.0f, 1.0f);
    }
    ~DisplayLists() override {
        GlEndList();
        GlSetRenderTarget(nullptr, nullptr, 0, 0);
        Gl.rasterizer.ClearRoutines();
        GlGeometry.SetVertexRoutine(nullptr);
    }

    // Records one primitive into a fresh list and returns it.
    const DisplayList& Record(int32_t mode, int32_t count, const float* vertices, int32_t hasZ, int32_t hasNormals,
                              int32_t hasTexCoords, int32_t hasColours, int32_t hasColourSlots) {
        const int32_t n = GlGenLists(1);
        GlStartList(n);
        GlDrawPrimitive(mode, count, vertices, hasZ, hasNormals, hasTexCoords, hasColours, hasColourSlots);
        GlEndList();
        return Gl.lists.data[n];
    }
    std::vector<std::string> Coverage() const {
        std::vector<std::string> rows;
        for (int32_t y = 0; y < kSize; ++y) {
            std::string row;
            for (int32_t x = 0; x < kSize; ++x) row += colour[static_cast<size_t>(y * kSize + x)] == kSentinel ? '.' : '#';
            rows.push_back(row);
        }
        return rows;
    }
    uint16_t Colour(int32_t x, int32_t y) const { return colour[static_cast<size_t>(y * kSize + x)]; }
    uint16_t Depth(int32_t x, int32_t y) const { return depth[static_cast<size_t>(y * kSize + x)]; }

    std::vector<uint16_t> colour;
    std::vector<uint16_t> depth;
};

// The square from (2, 2) to (10, 10), its corners counter-clockwise on the screen.
std::vector<std::string> Square() {
    std::vector<std::string> rows(kSize, std::string(kSize, '.'));
    for (int32_t y = 2; y < 10; ++y) rows[static_cast<size_t>(y)] = "..########......";
    return rows;
}

TEST_F(DisplayLists, FansStripsAndListsBecomeIndexTriples) {
    const float xy[7 * 4] = {};  // x, y, u, v per vertex
    struct Case {
        int32_t mode, count;
        std::vector<int32_t> indices;
    };
    const Case cases[] = {
        {6, 4, {0, 1, 2, 0, 2, 3}},
        {6, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {5, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {4, 7, {0, 1, 2, 3, 4, 5}},  // vertex 6 is converted but in no triangle
        {4, 2, {}},
        {6, 2, {}},
        {7, 6, {}},
        {6, 0, {}},
        {6, -3, {}},
    };
    for (const Case& c : cases) {
        const DisplayList& list = Record(c.mode, c.count, xy, 0, 0, 0, 0, 0);
        EXPECT_EQ(Indices(list), c.indices) << c.mode << " x " << c.count;
        EXPECT_EQ(list.vertices.count, c.count > 0 ? c.count : 0);
        // A recorded list has room for just what it holds (a block holds one more than it may
        // count).
        EXPECT_EQ(list.indices.capacity, static_cast<int32_t>(c.indices.size()) + 1) << c.mode << " x " << c.count;
    }
}

TEST_F(DisplayLists, VertexLayouts) {
    // hasZ, normals, texture coordinates and colours: 12 floats per vertex.
    const float full[12] = {1.5f, -2.0f, 0.25f, 0.5f, 0.75f, -1.0f, 0.125f, 2.0f, 1.0f, 0.5f, 0.0f, 0.3f};
    const DisplayList& a = Record(4, 1, full, 1, 1, 1, 1, 1);
    const EngineVertex& v = a.vertices.data[0];
    EXPECT_EQ((std::array<Fixed16, 11>{v.x, v.y, v.z, v.nx, v.ny, v.nz, v.r, v.g, v.b, v.u, v.v}),
              (std::array<Fixed16, 11>{0x18000, -0x20000, 0x4000, 0x8000, 0xC000, -kOne, kOne, 0x8000, 0, 0x2000,
                                       0x20000}));
    EXPECT_EQ((std::array<int32_t, 3>{a.hasTexCoords, a.hasColours, a.hasNormals}), (std::array<int32_t, 3>{1, 1, 1}));
    // A 2D normal has no z; without colours but with their slot, four floats are skipped and the
    // vertex is white; u and v are skipped without texture coordinates; z is 0 without hasZ.
    const float flat[2 * 10] = {3.0f, 4.0f, 9.0f, 9.0f, 0.5f, 0.5f, 0.1f, 0.2f, 0.3f, 0.4f,
                                5.0f, 6.0f, 7.0f, 7.0f, 0.5f, 0.5f, 0.1f, 0.2f, 0.3f, 0.4f};
    const DisplayList& b = Record(4, 2, flat, 0, 1, 0, 0, 1);
    const EngineVertex& second = b.vertices.data[1];
    EXPECT_EQ((std::array<Fixed16, 11>{second.x, second.y, second.z, second.nx, second.ny, second.nz, second.r,
                                       second.g, second.b, second.u, second.v}),
              (std::array<Fixed16, 11>{5 * kOne, 6 * kOne, 0, 7 * kOne, 7 * kOne, 0, kOne, kOne, kOne, 0, 0}));
    // The 2D polygon's layout: x, y, u, v, r, g, b, a with texture coordinates.
    const float polygon[8] = {10.0f, 20.0f, 0.5f, 0.25f, 1.0f, 0.0f, 0.5f, 1.0f};
    const EngineVertex& p = Record(6, 1, polygon, 0, 0, 1, 1, 1).vertices.data[0];
    EXPECT_EQ((std::array<Fixed16, 7>{p.x, p.y, p.u, p.v, p.r, p.g, p.b}),
              (std::array<Fixed16, 7>{10 * kOne, 20 * kOne, 0x8000, 0x4000, kOne, 0, 0x8000}));
}

// Every layout, over more vertices than one run of the conversion: float j of the stream holds
// (j + 1) / 2, so its word is (j + 1) * 0x8000, and each field must come from its own float or be
// its default (0, or white for the colours).
TEST_F(DisplayLists, EveryLayoutTakesEachFieldFromItsFloat) {
    constexpr int32_t kVertices = 131;
    std::vector<float> stream(kVertices * 12);
    for (size_t j = 0; j < stream.size(); ++j) stream[j] = static_cast<float>(j + 1) * 0.5f;
    const auto word = [](int32_t j) { return (j + 1) * 0x8000; };
    for (int32_t layout = 0; layout < 32; ++layout) {
        const int32_t hasZ = layout & 1, hasNormals = (layout >> 1) & 1, hasTex = (layout >> 2) & 1;
        const int32_t hasColours = (layout >> 3) & 1, hasSlots = (layout >> 4) & 1;
        const DisplayList& list = Record(4, kVertices, stream.data(), hasZ, hasNormals, hasTex, hasColours, hasSlots);
        ASSERT_EQ(list.vertices.count, kVertices);
        int32_t j = 0;  // the vertex's first float
        for (int32_t i = 0; i < kVertices; ++i) {
            const EngineVertex& v = list.vertices.data[i];
            std::array<Fixed16, 11> expected = {word(j), word(j + 1), 0, 0, 0, 0, kOne, kOne, kOne, 0, 0};
            int32_t next = j + 2;
            if (hasZ != 0) expected[2] = word(next++);
            if (hasNormals != 0) {
                expected[3] = word(next++);
                expected[4] = word(next++);
                if (hasZ != 0) expected[5] = word(next++);
            }
            if (hasTex != 0) expected[9] = word(next), expected[10] = word(next + 1);
            next += 2;
            if (hasColours != 0) {
                expected[6] = word(next), expected[7] = word(next + 1), expected[8] = word(next + 2);
            }
            if (hasColours != 0 || hasSlots != 0) next += 4;
            ASSERT_EQ((std::array<Fixed16, 11>{v.x, v.y, v.z, v.nx, v.ny, v.nz, v.r, v.g, v.b, v.u, v.v}), expected)
                << "layout " << layout << ", vertex " << i;
            j = next;
        }
    }
}

TEST_F(DisplayLists, RecordingKeepsOnlyTheLastPrimitive) {
    const float xy[5 * 8] = {};
    const int32_t n = GlGenLists(2);
    GlStartList(n + 1);
    EXPECT_EQ(Gl.recordingList, n + 1);
    GlDrawPrimitive(6, 5, xy, 0, 0, 0, 1, 0);
    GlDrawPrimitive(6, 3, xy, 0, 0, 1, 0, 0);
    GlEndList();
    EXPECT_EQ(Gl.recordingList, -1);
    const DisplayList& list = Gl.lists.data[n + 1];
    EXPECT_EQ(Indices(list), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(list.vertices.count, 3);
    EXPECT_EQ(list.hasTexCoords, 1);
    EXPECT_EQ(list.hasColours, 0);
    EXPECT_EQ(Gl.lists.data[n].indices.count, 0);
    // Starting the list again empties it and keeps its storage.
    const int32_t* storage = list.indices.data;
    GlStartList(n + 1);
    EXPECT_EQ(list.indices.count, 0);
    EXPECT_EQ(list.indices.data, storage);
    // A number not handed out is not recorded into.
    GlStartList(n + 5);
    EXPECT_EQ(Gl.recordingList, n + 1);
}

TEST_F(DisplayLists, ListTableGrowsByItsRule) {
    EXPECT_EQ(Gl.lists.count, 0);
    EXPECT_EQ(GlGenLists(1), 0);
    EXPECT_EQ(Gl.lists.capacity, 512);
    for (int32_t i = 1; i < 511; ++i) ASSERT_EQ(GlGenLists(1), i);
    Gl.lists.data[7].indices.Add(42);
    const DisplayList* before = Gl.lists.data;
    EXPECT_EQ(GlGenLists(1), 511);  // needs 512, not below the capacity: rebuilt at 512
    EXPECT_NE(Gl.lists.data, before);
    EXPECT_EQ(Gl.lists.capacity, 512);
    EXPECT_EQ(GlGenLists(1), 512);
    EXPECT_EQ(Gl.lists.capacity, 640);
    EXPECT_EQ(Indices(Gl.lists.data[7]), std::vector<int32_t>{42});  // moved along
    EXPECT_EQ(GlGenLists(0), 513);
    EXPECT_EQ(GlGenLists(-4), 513);
    EXPECT_EQ(Gl.lists.count, 513);
    EXPECT_EQ(GlGenLists(200), 513);
    EXPECT_EQ(Gl.lists.capacity, 768);
}

TEST_F(DisplayLists, ReleasedListsAreHandedOutAgain) {
    EXPECT_EQ(GlGenLists(6), 0);
    Gl.lists.data[3].indices.Add(7);
    GlDeleteLists(1, 1);
    GlDeleteLists(3, 2);
    GlDeleteLists(40, 3);  // not handed out: ignored
    EXPECT_FALSE(GlListHandedOut(1));
    EXPECT_TRUE(GlListHandedOut(2));
    EXPECT_EQ(Gl.lists.data[3].indices.capacity, 0);
    // A released list is neither recorded into nor drawn.
    GlStartList(3);
    EXPECT_EQ(Gl.recordingList, -1);
    EXPECT_EQ(GlGenLists(2), 3);  // the first run long enough
    EXPECT_EQ(GlGenLists(2), 6);  // none left: new ones at the end
    EXPECT_EQ(GlGenLists(1), 1);
    EXPECT_EQ(Gl.lists.count, 8);
}

// Released lists are found without a walk over the table, and handed out as the table's order
// gives them: the first run (by number) of at least n, from its first list; else n new ones at the
// end, even beside a shorter released run there.
TEST_F(DisplayLists, ReleasedRunsAreHandedOutInTheTablesOrder) {
    struct Release {
        int32_t first, count;
    };
    struct Request {
        int32_t n, handedOut;
    };
    struct Case {
        const char* what;
        int32_t lists;
        std::vector<Release> released;
        bool everySecondReleased;  // and lists 1, 3, 5, ... released too
        bool targetSetAgain;  // the render target is set between releasing and asking
        std::vector<Request> requests;
    };
    const Case cases[] = {
        {"runs across the halves of the numbers", 200, {{3, 1}, {62, 5}, {100, 2}}, false, false,
         {{2, 62}, {3, 64}, {1, 3}, {1, 100}, {2, 200}, {1, 101}, {1, 202}}},
        {"a short run at the end of the table", 200, {{150, 1}, {198, 2}}, false, false, {{3, 200}, {2, 198}, {1, 150}}},
        {"one list of a run taken, the rest found next", 70, {{10, 3}, {64, 6}}, false, false,
         {{1, 10}, {4, 64}, {2, 11}, {2, 68}, {1, 70}}},
        {"every second list of 5,000", 5000, {}, true, false, {{1, 1}, {1, 3}, {2, 5000}, {1, 5}}},
        {"released before the render target was set again", 100, {{0, 50}}, false, true, {{10, 0}, {1, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlSetRenderTarget(colour.data(), depth.data(), kSize, kSize);
        ASSERT_EQ(GlGenLists(c.lists), 0);
        for (const Release& r : c.released) GlDeleteLists(r.first, r.count);
        if (c.everySecondReleased) {
            for (int32_t n = 1; n < c.lists; n += 2) GlDeleteLists(n, 1);
        }
        if (c.targetSetAgain) GlSetRenderTarget(colour.data(), depth.data(), kSize, kSize);
        for (const Request& r : c.requests) EXPECT_EQ(GlGenLists(r.n), r.handedOut) << r.n;
    }
}

TEST_F(DisplayLists, DrawsThroughTheWholeChain) {
    // An untextured white-coloured-slot fan: Plain.
    const float square[4 * 8] = {2, 2, 0, 0, 1, 1, 1, 1, 2, 10, 0, 0, 1, 1, 1, 1,
                                 10, 10, 0, 0, 1, 1, 1, 1, 10, 2, 0, 0, 1, 1, 1, 1};
    GlDrawPrimitive(6, 4, square, 0, 0, 0, 0, 1);
    EXPECT_EQ(Coverage(), Square());
    EXPECT_EQ(Colour(2, 2), 0xFFFF);
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTrianglePlain);
    // The same corners clockwise on the screen: culled.
    std::fill(colour.begin(), colour.end(), kSentinel);
    const float clockwise[4 * 4] = {2, 2, 0, 0, 10, 2, 0, 0, 10, 10, 0, 0, 2, 10, 0, 0};
    GlDrawPrimitive(6, 4, clockwise, 0, 0, 0, 0, 0);
    EXPECT_EQ(Coverage(), std::vector<std::string>(kSize, std::string(kSize, '.')));
    GlCullFace(0);
    GlDrawPrimitive(6, 4, clockwise, 0, 0, 0, 0, 0);
    EXPECT_EQ(Coverage(), Square());
}

TEST_F(DisplayLists, ShaderVariantChosenPerDraw) {
    // Texel (row, column) of the grid is 0x0100 * (row + 1) + column + 1; 0x0302 is the key.
    const uint16_t grid[16] = {0x0101, 0x0102, 0x0103, 0x0104, 0x0201, 0x0202, 0x0203, 0x0204,
                               0x0301, 0x0302, 0x0303, 0x0304, 0x0401, 0x0402, 0x0403, 0x0404};
    const float textured[4 * 8] = {2, 2, 0, 1, 1, 0, 0, 1, 2, 10, 0, 0, 1, 0, 0, 1,
                                   10, 10, 1, 0, 1, 0, 0, 1, 10, 2, 1, 1, 1, 0, 0, 1};
    GlSetTexture(grid, 4, 4);
    GlSetColourKey(0x0302, 1);
    GlDrawPrimitive(6, 4, textured, 0, 0, 1, 0, 1);
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTriangleTex);
    // Column floor(3 (X - 2) / 8); v from 1.0 at row 2 down by 1/8 a row: stored rows 3, 1, 1,
    // 2, 2, 2, 3, 3 (v = 1.0 wraps to the last row); the key texel stays undrawn.
    const int32_t rows[8] = {3, 1, 1, 2, 2, 2, 3, 3};
    for (int32_t y = 2; y < 10; ++y) {
        for (int32_t x = 2; x < 10; ++x) {
            const int32_t texel = rows[y - 2] * 4 + (3 * (x - 2)) / 8;
            EXPECT_EQ(Colour(x, y), grid[texel] == 0x0302 ? kSentinel : grid[texel]) << x << "," << y;
        }
    }
    EXPECT_EQ(Colour(5, 5), kSentinel);
    // The same vertices with their colours and the depth test: TexColZ; the red channel stays.
    GlEnableDepthTest(1);
    GlDrawPrimitive(6, 4, textured, 0, 0, 1, 1, 1);
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTriangleTexColZ);
    EXPECT_EQ(Colour(2, 2), 0x0000);  // 0x0401 times red: green 32 * 0, red 0 stays 0
    EXPECT_EQ(Colour(5, 5), kSentinel);
    EXPECT_EQ(Depth(5, 5), 0x1FFF);  // z 0 at the middle of the depth range, written under the key
    // No texture: ColZ; coordinates but no texture.
    GlSetTexture(nullptr, 0, 0);
    GlDrawPrimitive(6, 4, textured, 0, 0, 1, 1, 1);
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTriangleColZ);
    EXPECT_EQ(Colour(5, 5), 0xF800);
    // A texture of width 0 counts as none.
    GlSetTexture(grid, 0, 4);
    GlEnableDepthTest(0);
    GlDrawPrimitive(6, 4, textured, 0, 0, 1, 0, 0);
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTrianglePlain);
    // Nothing to draw installs nothing.
    GlDrawPrimitive(6, 2, textured, 0, 0, 1, 1, 1);
    EXPECT_EQ(GlRasterizer.triangleRoutine, &RasterTrianglePlain);
}

TEST_F(DisplayLists, CalledListsDrawUnderTheCurrentMatrices) {
    const float square[4 * 4] = {2, 2, 0, 0, 2, 10, 0, 0, 10, 10, 0, 0, 10, 2, 0, 0};
    const int32_t n = GlGenLists(3);
    GlStartList(n);
    GlDrawPrimitive(6, 4, square, 0, 0, 0, 0, 0);
    GlEndList();
    EXPECT_EQ(Coverage(), std::vector<std::string>(kSize, std::string(kSize, '.')));  // recorded, not drawn
    GlCallLists(n, 0);
    EXPECT_EQ(Coverage(), std::vector<std::string>(kSize, std::string(kSize, '.')));
    const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 3, 0, 1};
    GlMultMatrix(move);
    GlCallLists(n, 3);  // the two empty lists draw nothing
    std::vector<std::string> moved(kSize, std::string(kSize, '.'));
    for (int32_t y = 5; y < 13; ++y) moved[static_cast<size_t>(y)] = "......########..";
    EXPECT_EQ(Coverage(), moved);
    GlCallLists(n + 2, 40);  // past the lists handed out: ignored
    // A list of 7 indices draws two triangles, the seventh entry left over.
    std::fill(colour.begin(), colour.end(), kSentinel);
    GlLoadIdentity();
    DisplayList& list = Gl.lists.data[n];
    list.indices.Add(0);
    GlCallLists(n, 1);
    EXPECT_EQ(Coverage(), Square());
}

}  // namespace
