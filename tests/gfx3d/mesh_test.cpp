// Mesh objects: the normal table, the vector helpers, the quantiser, the normal builder, the
// compiler with its display lists, and the frame bounds.
#include "gfx3d/mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/gl.h"

namespace {

MeshVertex Source(float x, float y, float z, uint32_t colour = 0x00FFFFFF, float u = 0, float v = 0,
                  Vec3 normal = {0, 0, 0}) {
    MeshVertex s{};
    s.position = {x, y, z};
    s.normal = normal;
    s.u = u;
    s.v = v;
    s.colour = colour;
    return s;
}

MeshVertex GroupStart(uint32_t code) { return Source(0, 0, 0, code); }

// The u coordinates of a frame's triangle list: the tests number their vertices by u.
std::vector<float> TriangleUs(const MeshFrame& frame) {
    std::vector<float> us;
    for (int32_t i = 0; i < frame.triangles.count; ++i) us.push_back(frame.triangles.data[i].u);
    return us;
}

class MeshTest : public ::testing::Test {
protected:
    MeshTest() : colour(64 * 64), depth(64 * 64) { GlSetRenderTarget(colour.data(), depth.data(), 64, 64); }

    // A part of one frame holding these source vertices, quantised and compiled.
    void Build(const std::vector<MeshVertex>& vertices) {
        MeshFrame& frame = part.AddFrame();
        for (const MeshVertex& v : vertices) frame.source.Add(v);
        part.Rebuild();
        part.Compile();
    }

    std::vector<uint16_t> colour;
    std::vector<uint16_t> depth;
    MeshObjectX part;
};

TEST(NormalTableTest, EntriesAndChecksum) {
    EXPECT_EQ(NormalTable[0].x, -0.525731f);
    EXPECT_EQ(NormalTable[0].y, 0.0f);
    EXPECT_EQ(NormalTable[0].z, 0.850651f);
    EXPECT_EQ(NormalTable[161].x, -0.688191f);
    EXPECT_EQ(NormalTable[161].y, -0.587785f);
    EXPECT_EQ(NormalTable[161].z, -0.425325f);
    // FNV-1a over the little-endian bytes of the 486 floats, computed once from the published
    // decimals outside this code.
    uint32_t hash = 0x811C9DC5u;
    for (const Vec3& n : NormalTable) {
        for (float f : {n.x, n.y, n.z}) {
            uint8_t bytes[4];
            std::memcpy(bytes, &f, 4);
            for (uint8_t b : bytes) hash = (hash ^ b) * 0x01000193u;
        }
    }
    EXPECT_EQ(hash, 0x32826CC9u);
}

TEST(NormalTableTest, NearestEntry) {
    EXPECT_EQ(NearestNormalIndex({0, 0, 1}), 5);
    EXPECT_EQ(NearestNormalIndex({1, 0, 0}), 52);
    EXPECT_EQ(NearestNormalIndex({0, 0, -1}), 84);
    EXPECT_EQ(NearestNormalIndex({0, 0, 0}), 0);  // e is 0 for the first entry
    EXPECT_EQ(NearestNormalIndex({0.1f, 0.05f, 0.99f}), 5);
}

TEST(VectorTest, LengthAndNormalize) {
    struct Case {
        Vec3 in;
        Vec3 normalized;
        float length;
    } cases[] = {
        {{3, 4, 0}, {0.6f, 0.8f, 0}, 5.0f},
        {{0, 0, 0}, {0, 0, 0}, 0.0f},
        {{0.0003f, 0, 0}, {0.0003f, 0, 0}, 0.0f},  // squared 9e-8: counts as zero
        {{0, -0.0004f, 0}, {0, -1, 0}, 0.0004f},   // squared 1.6e-7
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(VectorLength(c.in), c.length);
        Vec3 v = c.in;
        NormalizeVector(v);
        EXPECT_FLOAT_EQ(v.x, c.normalized.x);
        EXPECT_FLOAT_EQ(v.y, c.normalized.y);
        EXPECT_FLOAT_EQ(v.z, c.normalized.z);
    }
}

TEST_F(MeshTest, QuantiserBytesScaleAndOffset) {
    Build({GroupStart(kGroupTriangles), Source(0, 3.5f, -1, 0xFF, 0.25f, 0.5f, {0, 0, 5}),
           Source(254.99f, 3.5f, 1, 0xFF00, 0.75f, 1.0f), Source(255, 3.5f, 0.5f, 0xFF, 1.0f, 0.0f, {1, 0, 0})});
    const MeshFrame& frame = part.frames.data[0];
    // x spans exactly 255: scale 1; y is flat: scale 1, offset -3.5; z spans 2.
    EXPECT_EQ(frame.scale.x, 1.0f);
    EXPECT_EQ(frame.offset.x, 0.0f);
    EXPECT_EQ(frame.scale.y, 1.0f);
    EXPECT_EQ(frame.offset.y, -3.5f);
    EXPECT_EQ(frame.scale.z, 2.0f / 255.0f);
    ASSERT_EQ(frame.compact.count, 4);
    const CompactVertex* c = frame.compact.data;
    EXPECT_EQ(c[1].x, 0);
    EXPECT_EQ(c[2].x, 254);  // 254.99 truncated, not rounded
    EXPECT_EQ(c[3].x, 255);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(c[i].y, 0);
    EXPECT_EQ(c[1].z, 0);
    EXPECT_EQ(c[2].z, 254);  // q = 254.999985 in single precision
    EXPECT_EQ(c[3].z, 191);  // 1.5 / (2 / 255) = 191.25
    // Normals: (0, 0, 5) normalised is entry 5, a zero normal entry 0, (1, 0, 0) entry 52.
    EXPECT_EQ(c[1].normal, 5);
    EXPECT_EQ(c[2].normal, 0);
    EXPECT_EQ(c[3].normal, 52);
    // The colour table: the group code, then each new colour once.
    ASSERT_EQ(part.colours.count, 3);
    EXPECT_EQ(part.colours.data[0], kGroupTriangles);
    EXPECT_EQ(part.colours.data[1], 0xFFu);
    EXPECT_EQ(part.colours.data[2], 0xFF00u);
    EXPECT_EQ(c[0].colour, 0);
    EXPECT_EQ(c[1].colour, 1);
    EXPECT_EQ(c[2].colour, 2);
    EXPECT_EQ(c[3].colour, 1);
    // Texture coordinates from frame 0, one pair per vertex index, the group start included.
    ASSERT_EQ(part.texU.count, 4);
    EXPECT_EQ(part.texU.data[1], 0.25f);
    EXPECT_EQ(part.texV.data[2], 1.0f);
    EXPECT_EQ(frame.source.count, 0);
    EXPECT_EQ(part.hasNormals, 0);

    // The triangle list decodes the bytes back, v negated, with the colour floats.
    ASSERT_EQ(frame.triangles.count, 3);
    const MeshVertex* t = frame.triangles.data;
    EXPECT_EQ(t[0].position.x, 0.0f);
    EXPECT_EQ(t[0].position.y, 3.5f);
    EXPECT_EQ(t[1].position.x, 254.0f);
    EXPECT_EQ(t[0].v, -0.5f);
    EXPECT_EQ(t[0].colour, 0xFFu);
    EXPECT_EQ(t[0].red, 1.0f);
    EXPECT_EQ(t[0].green, 0.0f);
    EXPECT_EQ(t[1].green, 1.0f);
    EXPECT_EQ(t[1].red, 0.0f);
    EXPECT_EQ(t[0].normal.z, NormalTable[5].z);
}

TEST(ColourFloatsTest, BytesAndGroupCodes) {
    struct Case {
        uint32_t colour;
        float r, g, b;
    } cases[] = {
        {0x0000FF, 1.0f, 0.0f, 0.0f},
        {0xFF8000, 0.0f, 128.0f / 255.0f, 1.0f},
        {0xFFFFFFFB, 251.0f / 255.0f, 1.0f, 1.0f},
        {0xFFFFFFFC, 1.0f, 1.0f, 1.0f},
        {0xFFFFFFFF, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        float r, g, b;
        ColourFloats(c.colour, r, g, b);
        EXPECT_EQ(r, c.r) << std::hex << c.colour;
        EXPECT_EQ(g, c.g) << std::hex << c.colour;
        EXPECT_EQ(b, c.b) << std::hex << c.colour;
    }
}

TEST_F(MeshTest, GroupsBecomeTriangles) {
    // Vertices are numbered by u; positions spread so that none coincide.
    auto run = [](uint32_t code, int first, int n) {
        std::vector<MeshVertex> v{GroupStart(code)};
        for (int i = 0; i < n; ++i) {
            v.push_back(Source(static_cast<float>(i), static_cast<float>(i * i), 0, 0x00FFFFFF,
                               static_cast<float>(first + i)));
        }
        return v;
    };
    struct Case {
        std::vector<std::vector<MeshVertex>> groups;
        std::vector<float> us;
    } cases[] = {
        {{run(kGroupStrip, 0, 5)}, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {{run(kGroupFan, 0, 5)}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {{run(kGroupTriangles, 0, 7), run(kGroupStrip, 10, 3)}, {0, 1, 2, 3, 4, 5, 10, 11, 12}},
        {{run(kGroupTriangles, 0, 2), run(kGroupFan, 10, 3)}, {10, 11, 12}},
        // The reserved code is decoded as a vertex of the running group.
        {{run(kGroupTriangles, 0, 2), {Source(9, 9, 9, kGroupReserved, 42)}}, {0, 1, 42}},
    };
    for (const Case& c : cases) {
        MeshObjectX object;
        MeshFrame& frame = object.AddFrame();
        for (const auto& group : c.groups) {
            for (const MeshVertex& v : group) frame.source.Add(v);
        }
        object.Rebuild();
        object.Compile();
        EXPECT_EQ(TriangleUs(object.frames.data[0]), c.us);
        EXPECT_EQ(object.firstFrameTriangles.count, static_cast<int32_t>(c.us.size()));
    }
}

TEST_F(MeshTest, DisplayListsPerFrame) {
    Build({GroupStart(kGroupStrip), Source(0, 0, 0), Source(1, 0, 0), Source(0, 1, 0), Source(1, 1, 0)});
    ASSERT_EQ(part.displayLists.count, 1);
    const int32_t n = part.displayLists.data[0];
    EXPECT_EQ(Gl.lists.data[n].indices.count, 6);
    EXPECT_EQ(Gl.lists.data[n].hasColours, 0);  // all white
    EXPECT_EQ(Gl.lists.data[n].hasNormals, 1);
    EXPECT_EQ(Gl.lists.data[n].hasTexCoords, 1);
    EXPECT_EQ(part.hasVertexColours, 0);

    // A recompilation records into the same lists; a coloured vertex sets the colour flag.
    part.colours.data[1] = 0x0000FF;
    part.Compile();
    ASSERT_EQ(part.displayLists.count, 1);
    EXPECT_EQ(part.displayLists.data[0], n);
    EXPECT_EQ(Gl.lists.data[n].hasColours, 1);
    EXPECT_EQ(Gl.lists.data[n].vertices.data[0].r, 0x10000);
    EXPECT_EQ(Gl.lists.data[n].vertices.data[0].g, 0);
    EXPECT_EQ(part.hasVertexColours, 1);
    EXPECT_EQ(Gl.lists.count, n + 1);

    // No frame: nothing is compiled and the numbers stay.
    part.Clear(0);
    part.Compile();
    EXPECT_EQ(part.displayLists.count, 1);
    EXPECT_EQ(part.displayLists.data[0], n);
}

TEST_F(MeshTest, LaterFrameLongerThanFrameZero) {
    // Frame 0 holds one triangle, frame 1 three: the compile buffer must hold the longest list.
    MeshFrame& first = part.AddFrame();
    first.source.Add(GroupStart(kGroupTriangles));
    for (int i = 0; i < 3; ++i) first.source.Add(Source(static_cast<float>(i), static_cast<float>(i % 2), 0));
    MeshFrame& second = part.AddFrame();
    second.source.Add(GroupStart(kGroupTriangles));
    for (int i = 0; i < 9; ++i) second.source.Add(Source(static_cast<float>(i), static_cast<float>(i % 2), 1));
    part.Rebuild();
    part.Compile();
    ASSERT_EQ(part.displayLists.count, 2);
    EXPECT_EQ(part.displayLists.data[1], part.displayLists.data[0] + 1);
    EXPECT_EQ(Gl.lists.data[part.displayLists.data[0]].indices.count, 3);
    EXPECT_EQ(Gl.lists.data[part.displayLists.data[1]].indices.count, 9);
    // Each list's indices have room for its triangles and no more (a block holds one more than it
    // may count).
    EXPECT_EQ(Gl.lists.data[part.displayLists.data[0]].indices.capacity, 4);
    EXPECT_EQ(Gl.lists.data[part.displayLists.data[1]].indices.capacity, 10);
    EXPECT_EQ(Gl.lists.data[part.displayLists.data[1]].vertices.data[8].z, 0x10000);
}

TEST_F(MeshTest, DestroyedPartGivesItsListsBack) {
    int32_t first;
    {
        MeshObjectX other;
        MeshFrame& frame = other.AddFrame();
        for (const MeshVertex& v : {GroupStart(kGroupTriangles), Source(0, 0, 0), Source(1, 0, 0), Source(0, 1, 0)})
            frame.source.Add(v);
        other.AddFrame().source.Add(GroupStart(kGroupTriangles));
        other.Rebuild();
        other.Compile();
        ASSERT_EQ(other.displayLists.count, 2);
        first = other.displayLists.data[0];
    }
    EXPECT_FALSE(GlListHandedOut(first));
    EXPECT_FALSE(GlListHandedOut(first + 1));
    EXPECT_EQ(Gl.lists.data[first].indices.capacity, 0);
    const int32_t count = Gl.lists.count;
    EXPECT_EQ(GlGenLists(2), first);  // the run is handed out again
    EXPECT_EQ(Gl.lists.count, count);
    EXPECT_TRUE(GlListHandedOut(first + 1));
}

TEST_F(MeshTest, NormalBuilderFaces) {
    // One triangle A = (0, 0, 0), B = (1, 0, 0), C = (0, 1, 0): face (C - B) x (B - A) = (0, 0, -1).
    Build({GroupStart(kGroupTriangles), Source(0, 0, 0), Source(255, 0, 0), Source(0, 255, 0)});
    part.BuildFromGroups(true, false, false);
    EXPECT_EQ(part.hasNormals, 1);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(part.frames.data[0].compact.data[k].normal, 84) << k;
    EXPECT_EQ(part.frames.data[0].compact.data[0].normal, 84);  // the group start shares entry 0
    EXPECT_EQ(part.frames.data[0].triangles.data[0].normal.z, -1.0f);  // and it recompiled

    // Only while hasNormals is 0.
    part.frames.data[0].compact.data[1].normal = 7;
    part.BuildFromGroups(true, false, false);
    EXPECT_EQ(part.frames.data[0].compact.data[1].normal, 7);
}

TEST_F(MeshTest, NormalBuilderStripParityAndSmoothing) {
    // A flat strip in z = 0: every second face is negated, so all four vertices face one way.
    Build({GroupStart(kGroupStrip), Source(0, 0, 0), Source(255, 0, 0), Source(0, 255, 0), Source(255, 255, 0)});
    part.BuildFromGroups(true, true, false);
    for (int k = 1; k < 5; ++k) EXPECT_EQ(part.frames.data[0].compact.data[k].normal, 84) << k;

    // Two triangles of a fold that share an edge by position: smoothing adds both faces at the
    // shared positions, without it each vertex keeps its own face.
    const std::vector<MeshVertex> fold{GroupStart(kGroupTriangles), Source(0, 0, 0), Source(255, 0, 0),
                                       Source(0, 255, 0), Source(255, 0, 0), Source(0, 0, 0),
                                       Source(0, 0, 255)};
    for (bool smooth : {false, true}) {
        MeshObjectX object;
        MeshFrame& frame = object.AddFrame();
        for (const MeshVertex& v : fold) frame.source.Add(v);
        object.Rebuild();
        object.BuildFromGroups(true, smooth, false);
        const CompactVertex* c = object.frames.data[0].compact.data;
        // Second triangle: (255,0,0), (0,0,0), (0,0,255): face (-255,0,255) x (-255,0,0) = (0,-65025,0).
        EXPECT_EQ(c[3].normal, 84);
        EXPECT_EQ(c[6].normal, 104);
        // Shared positions: (0, -1, -1) normalised; entries 91 and 92 are equally near and the later
        // wins. Alone: 84 and 104.
        EXPECT_EQ(c[1].normal, smooth ? 92 : 84);
        EXPECT_EQ(c[5].normal, smooth ? 92 : 104);
    }
}

TEST_F(MeshTest, IndicesPastTheirTablesDecodeSafely) {
    // As a damaged file may hold them: a colour index past the table, a normal index past 161 and
    // texture coordinates for fewer vertices than the frame has.
    Build({GroupStart(kGroupTriangles), Source(0, 0, 0, 0xFF), Source(1, 0, 0, 0xFF), Source(0, 1, 0, 0xFF)});
    CompactVertex* c = part.frames.data[0].compact.data;
    c[1].colour = 200;
    c[2].normal = 170;
    part.texU.count = 2;
    part.texV.count = 2;
    part.Compile();
    const MeshVertex* t = part.frames.data[0].triangles.data;
    ASSERT_EQ(part.frames.data[0].triangles.count, 3);
    EXPECT_EQ(t[0].colour, 0x00FFFFFFu);
    EXPECT_EQ(t[0].green, 1.0f);
    EXPECT_EQ(t[1].normal.x, NormalTable[0].x);
    EXPECT_EQ(t[2].u, 0.0f);
}

TEST_F(MeshTest, FrameOfGroupStartsOnly) {
    MeshFrame& frame = part.AddFrame();
    frame.source.Add(GroupStart(kGroupStrip));
    frame.source.Add(GroupStart(kGroupFan));
    part.Rebuild();
    part.frames.data[0].compact.data[0].normal = 9;
    part.BuildFromGroups(true, true, false);  // no accumulation entry to read
    EXPECT_EQ(part.frames.data[0].compact.data[0].normal, 0);
    EXPECT_EQ(part.frames.data[0].compact.data[1].normal, 0);
    EXPECT_EQ(part.frames.data[0].triangles.count, 0);
}

TEST_F(MeshTest, FullColourTableKeepsGroupCodesExact) {
    // 255 greys and three more colours in one triangle group, then a strip group: the table stops
    // at 256 entries with an exact entry for both codes, and a colour without room shares the
    // nearest colour entry (sum of the squared byte differences).
    MeshFrame& frame = part.AddFrame();
    frame.source.Add(GroupStart(kGroupTriangles));
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 255; ++i) colours.push_back(i * 0x010101u);
    colours.insert(colours.end(), {0x808081u, 0xFFFFFFu, 0xFE0000u});
    for (size_t i = 0; i < colours.size(); ++i)
        frame.source.Add(Source(static_cast<float>(i), static_cast<float>(i % 7), 0, colours[i]));
    frame.source.Add(GroupStart(kGroupStrip));
    for (int i = 0; i < 3; ++i) frame.source.Add(Source(static_cast<float>(i), static_cast<float>(i), 1, 0x0000FE));
    part.Rebuild();
    part.Compile();

    ASSERT_EQ(part.colours.count, 256);
    EXPECT_EQ(part.colours.data[0], kGroupTriangles);
    EXPECT_EQ(part.colours.data[1], 0x000000u);
    EXPECT_EQ(part.colours.data[254], 0xFDFDFDu);  // the greys 0 to 253 took entries 1 to 254
    EXPECT_EQ(part.colours.data[255], kGroupStrip);
    const CompactVertex* c = part.frames.data[0].compact.data;
    EXPECT_EQ(c[0].colour, 0);
    EXPECT_EQ(c[259].colour, 255);
    struct Case {
        int k;
        uint8_t entry;
    } cases[] = {
        {254, 254},  // 0xFDFDFD itself
        {255, 254},  // 0xFEFEFE: no room, nearest 0xFDFDFD
        {256, 129},  // 0x808081: 0x808080
        {257, 254},  // 0xFFFFFF: 0xFDFDFD
        {258, 86},   // blue 254 alone: grey 85 (43011) beats grey 84 (43012)
        {260, 86},   // red 254 alone likewise
    };
    for (const Case& e : cases) EXPECT_EQ(c[e.k].colour, e.entry) << e.k;
    for (int32_t k = 0; k < part.frames.data[0].compact.count; ++k) {
        if (k == 0 || k == 259) continue;
        EXPECT_FALSE(IsGroupCode(part.colours.data[c[k].colour])) << k;
    }
    EXPECT_EQ(part.frames.data[0].triangles.count, 258 + 3);
}

TEST(MeshBoundsTest, CentreAndRadius) {
    MeshObjectX part;
    MeshFrame& frame = part.AddFrame();
    for (const MeshVertex& v : {Source(0, 0, 0), Source(2, 0, 0), Source(0, 2, 0)}) frame.triangles.Add(v);
    part.AddFrame();  // an empty list: centre at the origin, radius 0
    part.ComputeFrameBounds();
    EXPECT_EQ(frame.centre.x, 2.0f * (1.0f / 3.0f));
    EXPECT_EQ(frame.centre.y, 0.6666667f);
    EXPECT_EQ(frame.centre.z, 0.0f);
    EXPECT_FLOAT_EQ(frame.radius, 1.4907120f);  // sqrt(20) / 3
    EXPECT_EQ(part.frames.data[1].radius, 0.0f);
    EXPECT_EQ(part.frames.data[1].centre.x, 0.0f);
}

}  // namespace
