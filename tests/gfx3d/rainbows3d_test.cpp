// The 3D module: its slots, building objects vertex by vertex, the cull mode and the small
// setters, Begin3D and the camera, and objects drawn onto the screen through the whole chain.
#include "gfx3d/rainbows3d.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/gl.h"
#include "module_fixture.h"
#include "process_memory.h"
#include "support/child.h"

namespace {

class ModuleTest : public ModuleFixture {
protected:
    MeshFrame& BuildFrame(int32_t n) { return Slot(n).parts.data[0].frames.data[0]; }

    // A red triangle in the lower left half of the square (-1, -1) to (1, 1) at z = 0, counter-
    // clockwise seen from +z.
    void BuildTriangle(int32_t n) {
        module->BeginObject(n, 0);
        module->AddObjectVertex(-1, -1, 0, 0, 0, 0x0000FF);
        module->AddObjectVertex(1, -1, 0, 0, 0, 0x0000FF);
        module->AddObjectVertex(-1, 1, 0, 0, 0, 0x0000FF);
        module->EndObject();
    }

    static uint16_t Pixel(int x, int y) { return TheScreen->backBuffer[y * 320 + x]; }
    static uint16_t Depth(int x, int y) { return TheScreen->depthBuffer[y * 320 + x]; }
};

TEST_F(ModuleTest, FourThousandNinetySixEmptySlots) {
    EXPECT_EQ(module->slots.count, 4096);
    EXPECT_EQ(module->slots.capacity, 4224);
    for (int32_t n : {0, 4095}) {
        EXPECT_EQ(Slot(n).loaded, 0);
        EXPECT_EQ(Slot(n).parts.count, 0);
        EXPECT_EQ(Slot(n).parts.capacity, 0);
    }
    EXPECT_EQ(module->Slot(-1), nullptr);
    EXPECT_EQ(module->Slot(4096), nullptr);
    EXPECT_EQ(module->normalsMode, 2);
    EXPECT_EQ(module->levels.CurrentIndex(), 0);
    // Drawing an empty slot or one outside the table draws nothing.
    module->Begin3D(1, 100, 90);
    for (int32_t n : {7, -1, 4096, INT32_MIN}) module->DrawObject(n, 0, 0, 0, false);
    EXPECT_EQ(std::count(TheScreen->backBuffer, TheScreen->backBuffer + 320 * 240, 0), 320 * 240);
}

TEST_F(ModuleTest, BuildingVertexByVertex) {
    module->BeginObject(3, 1);
    EXPECT_EQ(module->currentBuildSlot, 3);
    module->AddObjectVertex(0, 0, 0, 0.5f, 0.25f, 0x0000FF);
    module->AddObjectVertex(1, 0, 0, 0, 0, 0xFF8000);
    module->AddObjectVertex(0, 1, 0, 0, 0, 0xFFFFFFFF);
    const MeshFrame& frame = BuildFrame(3);
    ASSERT_EQ(frame.source.count, 4);
    const MeshVertex* s = frame.source.data;
    EXPECT_EQ(s[0].colour, kGroupStrip);
    EXPECT_EQ(s[0].red, 1.0f);
    EXPECT_EQ(s[0].position.x, 0.0f);
    EXPECT_EQ(s[1].u, 0.5f);
    EXPECT_EQ(s[1].v, 0.25f);
    EXPECT_EQ(s[1].red, 1.0f);
    EXPECT_EQ(s[1].green, 0.0f);
    EXPECT_EQ(s[2].red, 0.0f);
    EXPECT_EQ(s[2].green, 128.0f / 255.0f);
    EXPECT_EQ(s[2].blue, 1.0f);
    EXPECT_EQ(s[3].green, 1.0f);  // a group code: read as one later
    EXPECT_EQ(Slot(3).loaded, 0);

    module->EndObject();
    EXPECT_EQ(module->currentBuildSlot, -1);
    EXPECT_EQ(Slot(3).loaded, 1);
    EXPECT_EQ(Slot(3).parts.count, 1);
    const MeshObjectX& part = Slot(3).parts.data[0];
    EXPECT_EQ(part.frames.data[0].compact.count, 4);
    EXPECT_EQ(part.hasNormals, 1);  // normals mode 2
    EXPECT_EQ(part.displayLists.count, 1);
    // The last vertex's colour is the code -1: a new group of separate triangles, so no triangle.
    EXPECT_EQ(part.frames.data[0].triangles.count, 0);

    // Building calls outside a build do nothing.
    module->AddObjectVertex(5, 5, 5, 0, 0, 0);
    module->NewObjectGroup(0);
    module->EndObject();
    EXPECT_EQ(Slot(3).parts.data[0].frames.data[0].compact.count, 4);
}

TEST_F(ModuleTest, SmallObjectsAndGroupKinds) {
    struct Case {
        int vertices;
        int32_t compact;  // 0: discarded
        int32_t triangles;
    } cases[] = {{1, 0, 0}, {2, 3, 0}, {3, 4, 3}};
    for (const Case& c : cases) {
        module->BeginObject(10, 1);
        for (int i = 0; i < c.vertices; ++i) module->AddObjectVertex(static_cast<float>(i), static_cast<float>(i * i), 0, 0, 0, 0xFF);
        module->EndObject();
        EXPECT_EQ(Slot(10).loaded, 1) << c.vertices;
        ASSERT_EQ(Slot(10).parts.count, 1);
        const MeshObjectX& part = Slot(10).parts.data[0];
        if (c.compact == 0) {
            EXPECT_EQ(part.frames.count, 0);
        } else {
            EXPECT_EQ(part.frames.data[0].compact.count, c.compact) << c.vertices;
            EXPECT_EQ(part.frames.data[0].triangles.count, c.triangles) << c.vertices;
        }
    }

    struct Kind {
        int32_t kind;
        uint32_t code;
    } kinds[] = {{0, kGroupTriangles}, {1, kGroupStrip}, {2, kGroupFan}, {5, kGroupStrip}, {-3, kGroupStrip}};
    module->BeginObject(11, 0);
    for (const Kind& k : kinds) module->NewObjectGroup(k.kind);
    const MeshFrame& frame = BuildFrame(11);
    ASSERT_EQ(frame.source.count, 6);
    EXPECT_EQ(frame.source.data[0].colour, kGroupTriangles);  // BeginObject's own group
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frame.source.data[i + 1].colour, kinds[i].code) << kinds[i].kind;

    // A second BeginObject moves the build on and leaves the first slot unfinished.
    module->BeginObject(12, 1);
    EXPECT_EQ(module->currentBuildSlot, 12);
    EXPECT_EQ(Slot(11).loaded, 0);
    EXPECT_EQ(Slot(11).parts.data[0].frames.data[0].source.count, 6);
    module->BeginObject(4096, 1);  // outside the table: nothing
    EXPECT_EQ(module->currentBuildSlot, 12);
}

// Storage that runs out while building ends the build and nothing else: the slot is left as a
// build of too few entries leaves it, what the build made is freed, and the next build succeeds.
TEST_F(ModuleTest, BuildingBeyondTheStorageEndsOnlyTheBuild) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps far more than an address-space limit allows";
#endif
    // A strip over 35 spots (so that the normals gather few entries). Each vertex takes 76 bytes
    // of source list (up to twice that in room, three times while the list grows), then 228 bytes
    // of triangle list and 144 of display list.
    struct Case {
        const char* what;
        int32_t vertices;
        size_t headroomMb;
        int32_t lists;  // display lists handed out before the storage ran out
    } cases[] = {
        {"adding vertices", 3000000, 64, 0},            // 228 MB of source list at the least
        {"compiling", 200000, 50, 0},                   // 20 MB of source list, then 46 MB of triangles
        {"recording the display list", 200000, 82, 1},  // 69 MB with the tables, then 29 MB of list
    };
    for (const Case& c : cases) {
        ChildResult r = RunInChild([&] {
            MapLargeBlocksApart();
            const size_t before = HeapInUse();
            LimitAddressSpace(c.headroomMb << 20);
            module->BeginObject(1, 1);
            for (int32_t i = 0; i < c.vertices; ++i) {
                module->AddObjectVertex(static_cast<float>(i % 7), static_cast<float>(i / 7 % 5), 0, 0, 0, 0xFF);
            }
            module->EndObject();
            const ObjectSlot& slot = Slot(1);
            int32_t kept = 0;
            for (int32_t n = 0; n < Gl.lists.count; ++n) kept += GlListHandedOut(n) ? 1 : 0;
            std::printf("building %d loaded %d parts %d frames %d lists made %d kept %d storage back %d\n",
                        module->currentBuildSlot, slot.loaded, slot.parts.count, slot.parts.data[0].frames.count,
                        Gl.lists.count, kept, HeapInUse() < before + (1 << 20) ? 1 : 0);
            // The program goes on: a small object builds, in this slot and in another.
            for (int32_t n : {1, 2}) {
                BuildTriangle(n);
                std::printf("then slot %d loaded %d triangles %d\n", n, Slot(n).loaded,
                            BuildFrame(n).triangles.count / 3);
            }
        });
        EXPECT_TRUE(r.exited) << c.what;
        const std::string expected = "# malloc error\nbuilding -1 loaded 1 parts 1 frames 0 lists made " +
                                     std::to_string(c.lists) +
                                     " kept 0 storage back 1\nthen slot 1 loaded 1 triangles 1\n"
                                     "then slot 2 loaded 1 triangles 1\n";
        EXPECT_EQ(r.out.substr(0, expected.size()), expected) << c.what;
    }
}

// The normal builder finds a vertex's accumulation entry by its key (the vertex, or its position
// when smooth): the normal indices are those of a search of every entry from the newest back, on a
// band of strips that goes round three times over the same positions.
TEST_F(ModuleTest, NormalsOfEachModeAreThoseOfTheBackwardSearch) {
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        module->normalsMode = mode;
        module->BeginObject(1, 1);
        for (int32_t i = 0; i < 3 * 48; ++i) {
            const float turn = static_cast<float>(i / 2 % 24) * 0.2618f, r = i % 2 == 0 ? 2.0f : 1.0f;
            module->AddObjectVertex(r * std::cos(turn), r * std::sin(turn), static_cast<float>(i % 2), 0, 0, 0xFF);
        }
        module->NewObjectGroup(1);  // a second strip over half of the band, the other way round
        for (int32_t i = 0; i < 24; ++i) {
            const float turn = static_cast<float>(11 - i / 2) * 0.2618f, r = i % 2 == 0 ? 1.0f : 2.0f;
            module->AddObjectVertex(r * std::cos(turn), r * std::sin(turn), static_cast<float>(1 - i % 2), 0, 0, 0xFF);
        }
        module->EndObject();
        const MeshObjectX& part = Slot(1).parts.data[0];
        const MeshFrame& frame = BuildFrame(1);
        ASSERT_EQ(frame.compact.count, 1 + 144 + 1 + 24);

        // The walk of the strips with entries searched from the newest back.
        struct Entry {
            int32_t key;
            Vec3 sum;
        };
        std::vector<Entry> entries;
        std::vector<int32_t> entryOf(static_cast<size_t>(frame.compact.count), 0);
        std::vector<int32_t> corners;  // the strip's last corners, by vertex
        bool flipped = false;
        for (int32_t k = 0; k < frame.compact.count; ++k) {
            const CompactVertex& c = frame.compact.data[k];
            if (IsGroupCode(part.ColourWord(c.colour))) {
                corners.clear();
                flipped = false;
                continue;
            }
            const int32_t key = mode == 2 ? c.x + 256 * c.y + 65536 * c.z : k;
            int32_t e = static_cast<int32_t>(entries.size()) - 1;
            while (e >= 0 && entries[static_cast<size_t>(e)].key != key) --e;
            if (e < 0) {
                entries.push_back({key, {0, 0, 0}});
                e = static_cast<int32_t>(entries.size()) - 1;
            }
            entryOf[static_cast<size_t>(k)] = e;
            corners.push_back(k);
            if (corners.size() < 3) continue;
            const Vec3 a = part.Decode(frame, corners[0]).position, b = part.Decode(frame, corners[1]).position,
                       d = part.Decode(frame, corners[2]).position;
            Vec3 face = Cross(d - b, b - a);
            if (flipped) face = Vec3{0, 0, 0} - face;
            for (int32_t v : corners) {
                Vec3& sum = entries[static_cast<size_t>(entryOf[static_cast<size_t>(v)])].sum;
                sum = sum + face;
            }
            corners.erase(corners.begin());
            flipped = !flipped;
        }
        EXPECT_EQ(entries.size(), mode == 2 ? 48u : 168u);  // the positions of the band; every vertex
        for (int32_t k = 0; k < frame.compact.count; ++k) {
            Vec3 sum = entries[static_cast<size_t>(entryOf[static_cast<size_t>(k)])].sum;
            NormalizeVector(sum);
            EXPECT_EQ(frame.compact.data[k].normal, NearestNormalIndex(sum)) << k;
        }
    }
}

TEST_F(ModuleTest, SettersAndFlags) {
    GlCullFace(1028);
    module->SetCullMode(7);
    EXPECT_EQ(module->cullMode, 7);
    EXPECT_EQ(GlGeometry.cullMode, 2);  // left as it was
    module->SetCullMode(1);
    EXPECT_EQ(GlGeometry.cullMode, 1);
    module->SetCullMode(0);
    EXPECT_EQ(GlGeometry.cullMode, 0);
    module->SetCullMode(-1);
    EXPECT_EQ(module->cullMode, -1);
    EXPECT_EQ(GlGeometry.cullMode, 2);
    module->SetCullMode(0x101);  // stored as its low byte, 1, but only 1 itself selects culling
    EXPECT_EQ(module->cullMode, 1);
    EXPECT_EQ(GlGeometry.cullMode, 2);

    module->SetFrameFlag(5);
    EXPECT_EQ(module->frameFlag, 5);
    module->SetFrameFlag(0x100);
    EXPECT_EQ(module->frameFlag, 0);

    module->SetPairSetting(1.5f, -2);
    EXPECT_EQ(module->pair[1], -2.0f);

    std::fill(TheScreen->depthBuffer, TheScreen->depthBuffer + 320 * 240, 0);
    module->ClearDepthBuffer();
    EXPECT_EQ(std::count(TheScreen->depthBuffer, TheScreen->depthBuffer + 320 * 240, 0xFFFF), 320 * 240);
    // Without a depth buffer there is nothing to clear.
    uint16_t* depth = TheScreen->depthBuffer;
    TheScreen->depthBuffer = nullptr;
    module->ClearDepthBuffer();
    TheScreen->depthBuffer = depth;

    // The level's matrix onto the front end's modelview.
    GlLoadIdentity();
    module->levels.SetTranslation(1, 2, -3);
    module->ApplyLevelMatrix();
    EXPECT_EQ(Gl.modelview[Gl.modelviewLevel].m[3], 0x10000);
    EXPECT_EQ(Gl.modelview[Gl.modelviewLevel].m[7], 0x20000);
    EXPECT_EQ(Gl.modelview[Gl.modelviewLevel].m[11], -0x30000);
}

TEST_F(ModuleTest, Begin3DProjectionAndCamera) {
    module->SetFrameFlag(1);
    module->SetCullMode(1);
    module->SetPairSetting(1, 2);
    module->switches[1] = module->switches[2] = 1;
    module->SetUpVector(1, 0, 0);
    module->levels.Push();
    module->levels.SetTranslation(1, 2, 3);
    module->Begin3D(1, 1000, 60);
    // GlPerspective(60, 1.3333334, 1, 1000) under the front end's fixed-point rules.
    const Fixed16 projection[16] = {85133, 0, 0, 0, 0, 113511, 0, 0, 0, 0, -65667, -131203, 0, 0, -65536, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Gl.projection.m[i], projection[i]) << "element " << i;
    const FixMatrix fromModule = Gl.projection;
    GlPerspective(60, 1.3333334f, 1, 1000);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fromModule.m[i], Gl.projection.m[i]) << "element " << i;
    EXPECT_EQ(Gl.depthTest, 1);
    EXPECT_EQ(module->frameFlag, 0);
    EXPECT_EQ(module->cullMode, 0);
    EXPECT_EQ(GlGeometry.cullMode, 0);
    EXPECT_EQ(module->pair[0], 0.0f);
    EXPECT_EQ(module->switches[1], 0);
    EXPECT_EQ(module->switches[2], 0);
    EXPECT_EQ(module->up.x, 0.0f);
    EXPECT_EQ(module->up.y, 1.0f);
    EXPECT_EQ(module->levels.CurrentIndex(), 0);
    EXPECT_EQ(Gl.texture, nullptr);
    // The camera at the origin looking down -z: the identity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Gl.modelview[Gl.modelviewLevel].m[i], i % 5 == 0 ? 0x10000 : 0) << i;

    // A camera at (0, 0, 5) looking at the origin is the front end's look-at with the up vector;
    // the stack is reset. (The fixed-point look-at moves the world by -4.9995 along z.)
    auto lookAt = [](float eyeZ, float upX) {
        const FixMatrix kept = Gl.modelview[Gl.modelviewLevel];
        GlLookAt(0, 0, eyeZ, 0, 0, 0, upX, 1, 0);
        const FixMatrix view = Gl.modelview[Gl.modelviewLevel];
        Gl.modelview[Gl.modelviewLevel] = kept;
        return view;
    };
    auto expectView = [](const FixMatrix& expected) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(Gl.modelview[Gl.modelviewLevel].m[i], expected.m[i]) << i;
    };
    module->levels.Push();
    module->SetCamera(0, 0, 5, 0, 0, 0);
    EXPECT_EQ(module->levels.CurrentIndex(), 0);
    EXPECT_EQ(module->eye.z, 5.0f);
    EXPECT_EQ(module->target.z, 0.0f);
    EXPECT_EQ(Gl.modelview[Gl.modelviewLevel].m[11], -327650);
    expectView(lookAt(5, 0));
    // A second camera replaces the first, with the up vector set since.
    module->SetUpVector(0.5f, 1, 0);
    module->SetCamera(0, 0, 2, 0, 0, 0);
    expectView(lookAt(2, 0.5f));
}

// The triangle at z = -2 in front of a camera at the origin, 90 degrees of view on 320 x 240:
// the square (-1, -1) to (1, 1) spans x 100 to 220 and y 60 to 180 on the screen. The front end's
// fixed-point projection puts its edges a little past 60 and 180 (and 220), so rows 61 to 180 are
// covered; unturned the triangle fills row y from column 100 to 100 + (y - 61), turned 90 degrees
// about z (its lower right half) from 220 - (y - 61) to 220.
TEST_F(ModuleTest, DrawnOnTheExactPixels) {
    BuildTriangle(1);
    module->Begin3D(1, 100, 90);
    constexpr uint16_t kRed = 0xF800;
    struct Probe {
        int x, y;
        bool plain, turned;  // red unturned; red turned
    } probes[] = {
        {100, 180, true, false},   // the lower left corner
        {101, 180, true, true},
        {99, 179, false, false},   // left of it
        {100, 181, false, false},  // below it
        {219, 180, true, true},    // the lower right corner
        {220, 180, false, true},
        {100, 61, true, false},    // the upper left corner: only unturned
        {100, 60, false, false},
        {220, 61, false, true},    // the upper right corner: only turned
        {220, 60, false, false},
        {160, 121, true, true},    // on the diagonal: in both halves
        {161, 120, false, true},
        {159, 120, true, false},
        {130, 80, false, false},   // above the diagonal, away from both
    };
    for (bool turned : {false, true}) {
        std::fill(TheScreen->backBuffer, TheScreen->backBuffer + 320 * 240, 0);
        module->ClearDepthBuffer();
        module->levels.SetTranslation(0, 0, -2);
        if (turned) module->levels.QueueRotation(90, 0, 0, 1);
        module->DrawObject(1, 0, 0, 0, false);
        for (const Probe& p : probes) {
            EXPECT_EQ(Pixel(p.x, p.y), (turned ? p.turned : p.plain) ? kRed : 0)
                << p.x << "," << p.y << (turned ? " turned" : "");
        }
        // Depth: z = -2 between near 1 and far 100 is 1/99 on the -1..1 scale, 8191.99 * (1 + 1/99)
        // = 8274.7, truncated.
        EXPECT_EQ(Depth(160, 121), 8274);
        EXPECT_EQ(Depth(130, 80), 0xFFFF);
    }
    // The front end's modelview is as it was.
    EXPECT_EQ(Gl.modelviewLevel, 0);
    EXPECT_EQ(Gl.modelview[0].m[11], 0);
}

TEST_F(ModuleTest, CullingAndDepth) {
    BuildTriangle(1);
    module->Begin3D(1, 100, 90);
    module->levels.SetTranslation(0, 0, -2);
    struct Case {
        int32_t mode;
        bool drawn;
    } cases[] = {{0, true}, {1, false}, {-1, true}};  // counter-clockwise on the screen: 1 culls it
    for (const Case& c : cases) {
        std::fill(TheScreen->backBuffer, TheScreen->backBuffer + 320 * 240, 0);
        module->ClearDepthBuffer();
        module->SetCullMode(c.mode);
        module->DrawObject(1, 0, 0, 0, false);
        EXPECT_EQ(Pixel(110, 170), c.drawn ? 0xF800 : 0) << c.mode;
    }

    // A green triangle behind the red one is hidden by the depth test until the depth buffer is
    // cleared.
    module->SetCullMode(0);
    module->BeginObject(2, 0);
    for (float xy : {-1.0f, 1.0f}) module->AddObjectVertex(xy, -1, 0, 0, 0, 0x00FF00);
    module->AddObjectVertex(-1, 1, 0, 0, 0, 0x00FF00);
    module->EndObject();
    std::fill(TheScreen->backBuffer, TheScreen->backBuffer + 320 * 240, 0);
    module->ClearDepthBuffer();
    module->DrawObject(1, 0, 0, 0, false);
    module->levels.SetTranslation(0, 0, -3);
    module->levels.SetScale(1.5f, 1.5f, 1.5f);
    module->DrawObject(2, 0, 0, 0, false);
    EXPECT_EQ(Pixel(110, 170), 0xF800);
    module->ClearDepthBuffer();
    module->DrawObject(2, 0, 0, 0, false);
    EXPECT_EQ(Pixel(110, 170), 0x07E0);
}

TEST_F(ModuleTest, FramesWithoutListsAreSkipped) {
    BuildTriangle(1);
    module->Begin3D(1, 100, 90);
    module->levels.SetTranslation(0, 0, -2);
    MeshObjectX& part = Slot(1).parts.data[0];
    part.displayLists.count = 0;  // as a part whose frames outnumber its lists
    for (int32_t frame : {0, 1, -1}) module->DrawObject(1, frame, frame, 0, false);
    EXPECT_EQ(Pixel(110, 170), 0);
    part.displayLists.count = 1;
    module->DrawObject(1, 0, 0, 0, false);
    EXPECT_EQ(Pixel(110, 170), 0xF800);
}

TEST_F(ModuleTest, RebuildingLeavesTheHeapFlat) {
    auto build = [this] {
        module->BeginObject(5, 1);
        for (int i = 0; i < 40; ++i) module->AddObjectVertex(static_cast<float>(i), static_cast<float>(i % 2), 0, 0, 0, 0xFF);
        module->EndObject();
    };
    build();
    const int32_t lists = Gl.lists.count;
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 1000; ++i) build();
    EXPECT_EQ(mallinfo2().uordblks, before);
    EXPECT_EQ(Gl.lists.count, lists);
}

}  // namespace
