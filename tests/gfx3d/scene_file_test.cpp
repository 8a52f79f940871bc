// Loading and saving object slots: object files and scenes into a slot through the module and the
// commands, on disk and in the archive, and saving a slot as a binary object file.
#include "gfx3d/scene_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "files/archive.h"
#include "files/archive_writer.h"
#include "files/files_fixture.h"
#include "gfx2d/image.h"
#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/gfx3d_commands.h"
#include "gfx3d/object_file.h"
#include "gfx3d/object_file_commands.h"
#include "module_fixture.h"
#include "process_memory.h"

namespace {

// One red triangle of the text form.
const char* const kTriangle = "QVDA 1.05 0 1 255 0 0 3 0 0 1 0 2 0 1 3  0 0 0  1 0 0  0 1 0";
// Two triangles: a fan over four corners.
const char* const kSquare = "QVDA 1.05 0 1 0 255 0 4 0 0 1 0 2 0 3 0 1 4  0 0 0  1 0 0  1 1 0  0 1 0";

// A binary object of frames fans of vertices each, in red, every vertex on its own spot: a fan
// start, then vertex k at (k mod 256, k / 256 mod 256, 0); every pair 0. Compiled, a frame is
// 3 x (vertices - 2) triangle-list entries.
std::string BinaryFan(uint32_t frames, uint32_t vertices) {
    std::string fan("\x17\xB3\xC6\x00\x52\xB8\x1E\x85\xEB\x51\xF0\x3F", 12);
    auto word = [&fan](uint32_t w) {
        for (int shift = 0; shift < 32; shift += 8) fan.push_back(static_cast<char>(w >> shift));
    };
    word(frames), word(2), word(vertices);
    word(kGroupFan), word(0xFF);
    fan.append(8 * static_cast<size_t>(vertices), '\0');
    for (uint32_t f = 0; f < frames; ++f) {
        word(vertices);
        for (float x : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}) word(std::bit_cast<uint32_t>(x));
        fan.append(5, '\0');  // the fan's start
        for (uint32_t k = 1; k < vertices; ++k) fan += {static_cast<char>(k), static_cast<char>(k >> 8), 0, 0, 1};
    }
    return fan;
}

class SceneFile : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        char buffer[4096];
        previous_ = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        setenv("VANTOR_TEMP_DIR", (dir_ / "members").c_str(), 1);
        archive_.SetPath("pack.hmp");
        GeneralArchive = &archive_;
    }
    void TearDown() override {
        GeneralArchive = nullptr;
        unsetenv("VANTOR_TEMP_DIR");
        ASSERT_EQ(chdir(previous_.c_str()), 0);
        ModuleFixture::TearDown();
    }

    void Put(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories((std::filesystem::path(dir_.path()) / name).parent_path());
        dir_.Write(name, bytes);
    }
    static std::vector<uint8_t> Data(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

    int32_t Load(const std::string& name, int32_t slot) {
        int32_t result = -1;
        printed = Printed([&] { result = module->LoadObject(name.c_str(), slot); });
        return result;
    }
    static int32_t Triangles(const MeshObjectX& part) {
        return part.frames.count > 0 ? part.frames.data[0].triangles.count / 3 : -1;
    }

    TempDir dir_;
    std::string previous_;
    HamperArchive archive_;
    std::string printed;
};

TEST_F(SceneFile, ObjectFilesIntoASlot) {
    Put("tri.qvd", kTriangle);
    ASSERT_EQ(Load("tri.qvd", 7), 1);
    const ObjectSlot& slot = Slot(7);
    EXPECT_EQ(slot.loaded, 1);
    EXPECT_EQ(slot.multiPart, 0);
    ASSERT_EQ(slot.parts.count, 1);
    EXPECT_EQ(Triangles(slot.parts.data[0]), 1);
    EXPECT_EQ(slot.parts.data[0].displayLists.count, 1);
    EXPECT_EQ(slot.parts.data[0].frames.data[0].radius > 0.0f, true);

    // What does not load leaves the slot with one empty part, not loaded.
    Put("only.qvd", "QVDA");
    Put("noframes.qvd", std::string("\x17\xB3\xC6\x00\x52\xB8\x1E\x85\xEB\x51\xF0\x3F", 12) + std::string(12, '\0'));
    Put("refused.qvd", "QVDA 1.05 0 1 0 0 0 3 0 0 1 0 7 0 1 3");
    for (const char* name : {"only.qvd", "noframes.qvd", "refused.qvd", "missing.qvd"}) {
        EXPECT_EQ(Load(name, 7), 0) << name;
        EXPECT_EQ(slot.loaded, 0) << name;
        EXPECT_EQ(slot.parts.count, 1) << name;
        EXPECT_EQ(slot.parts.data[0].frames.count, 0) << name;
    }
    EXPECT_EQ(Load("tri.qvd", -1), 0);
    EXPECT_EQ(Load("tri.qvd", 4096), 0);
}

TEST_F(SceneFile, AScenesPartsAndTheirNumbers) {
    // The scene is known by its first bytes, whatever its name; names are taken from its folder,
    // a/b\ (the last separator of either kind).
    Put("a/b\\scene.qvd",
        ";QVW scene\n[Textures]\nCOUNT=2\n1=red.bmp\n2=missing.png\n"
        "[objects]\ncount=3\n1=tri.txt\n2=missing.qvd\n3=square.txt\n1ta=1\n1tb=3\n3ta=-2\n2ta=0\n");
    Put("a/b\\tri.txt", kTriangle);
    Put("a/b\\square.txt", kSquare);
    Printed([&] {
        EXPECT_EQ(WriteBmp24((dir_ / "a/b\\red.bmp").c_str(), 2, 2,
                             [](int32_t, uint8_t* row) { std::memset(row, 0x40, 6); }),
                  1);
    });
    ASSERT_EQ(Load("a/b\\scene.qvd", 3), 1);
    const ObjectSlot& slot = Slot(3);
    EXPECT_EQ(slot.loaded, 1);
    EXPECT_EQ(slot.multiPart, 1);
    EXPECT_EQ(slot.textureEntries.count, 2);
    ASSERT_EQ(slot.parts.count, 3);
    EXPECT_EQ(Triangles(slot.parts.data[0]), 1);
    EXPECT_EQ(Triangles(slot.parts.data[1]), -1);  // missing: an empty part
    EXPECT_EQ(Triangles(slot.parts.data[2]), 2);
    const int32_t numbers[3][2] = {{0, 2}, {0, 0}, {-2, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slot.parts.data[i].ta, numbers[i][0]) << i;
        EXPECT_EQ(slot.parts.data[i].tb, numbers[i][1]) << i;
    }
    EXPECT_EQ(ObjectFaceCount(3), 3.0);

    // A scene without a folder takes its names as they are.
    Put("plain.qvw", ";QVW\n[objects]\ncount=1\n1=a/b\\tri.txt\n");
    ASSERT_EQ(Load("plain.qvw", 4), 1);
    EXPECT_EQ(Triangles(Slot(4).parts.data[0]), 1);
}

TEST_F(SceneFile, CountsAreHeldToTheEntriesOfTheirSection) {
    Put("big.qvw", ";QVW\n[textures]\ncount=100000000\n1=x.bmp\n[objects]\ncount=100000000\n1=tri.txt\n");
    Put("tri.txt", kTriangle);
    ASSERT_EQ(Load("big.qvw", 1), 1);
    EXPECT_EQ(Slot(1).textureEntries.count, 2);  // "count" and "1"
    ASSERT_EQ(Slot(1).parts.count, 2);
    EXPECT_EQ(Triangles(Slot(1).parts.data[0]), 1);
    EXPECT_EQ(Triangles(Slot(1).parts.data[1]), -1);

    // A scene the ini reader finds nothing in is loaded with no parts.
    Put("empty.qvw", ";QVW\n");
    ASSERT_EQ(Load("empty.qvw", 1), 1);
    EXPECT_EQ(Slot(1).loaded, 1);
    EXPECT_EQ(Slot(1).parts.count, 0);
    EXPECT_EQ(Slot(1).textureEntries.count, 0);
}

TEST_F(SceneFile, ASceneInTheArchiveLoadsAsOneOnDisk) {
    const std::string scene = ";QVW\n[objects]\ncount=2\n1=tri.txt\n2=square.txt\n1tb=2\n";
    ASSERT_EQ(WriteArchiveFile("pack.hmp",
                               {{"scene.qvw", Data(scene)}, {"tri.txt", Data(kTriangle)}, {"square.txt", Data(kSquare)}},
                               DirectoryOffsetForm::FromEnd),
              1);
    // The command looks the name up into a buffer of its own: the caller's text stays, and a
    // second load through the same text finds the member again.
    String name("models/scene.qvw");
    for (int32_t slot : {10, 11}) {
        int32_t result = -1;
        Printed([&] { result = LoadObject(name, slot); });
        ASSERT_EQ(result, 1) << slot;
        EXPECT_STREQ(StringCStr(name), "models/scene.qvw");
        ASSERT_EQ(Slot(slot).parts.count, 2) << slot;
        EXPECT_EQ(Triangles(Slot(slot).parts.data[0]), 1) << slot;
        EXPECT_EQ(Triangles(Slot(slot).parts.data[1]), 2) << slot;
        EXPECT_EQ(Slot(slot).parts.data[0].tb, 1) << slot;
    }

    Put("models/scene.qvw", scene);
    Put("models/tri.txt", kTriangle);
    Put("models/square.txt", kSquare);
    ASSERT_EQ(Printed([&] { EXPECT_EQ(LoadObject(name, 12), 1); }).find("can't open"), std::string::npos);
    EXPECT_EQ(ObjectFaceCount(12), ObjectFaceCount(10));

    String missing("nothing.qvd");
    Printed([&] { EXPECT_EQ(LoadObject(missing, 13), 0); });
    EXPECT_STREQ(StringCStr(missing), "nothing.qvd");
}

TEST_F(SceneFile, RunningOutOfStorageFailsOnlyTheLoad) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps far more than an address-space limit allows";
#endif
    // A text polygon of a million corners round three vertices (4 MB; 76 MB of source vertices).
    std::string polygon = "QVDA 1.05 0 1 255 0 0 1000000 ";
    polygon.reserve(4000100);
    for (int i = 0; i < 1000000; ++i) polygon += i % 3 == 0 ? "0 0 " : i % 3 == 1 ? "1 0 " : "2 0 ";
    Put("polygon.qvd", polygon + "1 3  0 0 0  1 0 0  0 1 0");
    // A binary fan of a million vertices (13 MB; some 15 MB read, 228 MB of triangles compiled).
    Put("fan.qvd", BinaryFan(1, 1000000));
    Put("scene.qvw", ";QVW\n[objects]\ncount=2\n1=tri.txt\n2=fan.qvd\n");
    Put("tri.txt", kTriangle);

    struct Case {
        const char* file;
        size_t headroomMb;
        const char* printed;  // the line of the file that was being read, then the slot
        // Through the command, into a slot that holds an object, with no storage left at all: the
        // copy of the name (longer than a string holds in place) is the first it asks for.
        bool command = false;
    } cases[] = {
        {"polygon.qvd", 40, "# malloc error\npolygon.qvd\nresult 0 loaded 0 parts 1 frames 0\n"},
        {"fan.qvd", 96, "# malloc error\nfan.qvd\nresult 0 loaded 0 parts 1 frames 0\n"},
        {"scene.qvw", 96, "# malloc error\nfan.qvd\nresult 0 loaded 0 parts 0 frames -1\n"},
        {"models/the-triangle.txt", 1,
         "# malloc error\nmodels/the-triangle.txt\nresult 0 loaded 0 parts 0 frames -1\n", true},
    };
    for (const Case& c : cases) {
        ChildResult r = RunInChild([&] {
            String name(c.file);
            if (c.command && module->LoadObject("tri.txt", 1) != 1) std::printf("no object to replace\n");
            LimitAddressSpace(c.headroomMb << 20);
            void* taken = c.command ? TakeAllStorage() : nullptr;
            const int32_t result = c.command ? LoadObject(name, 1) : module->LoadObject(c.file, 1);
            GiveBackStorage(taken);
            const ObjectSlot& slot = Slot(1);
            std::printf("result %d loaded %d parts %d frames %d\n", result, slot.loaded, slot.parts.count,
                        slot.parts.count > 0 ? slot.parts.data[0].frames.count : -1);
            // The program goes on, and so does loading.
            std::printf("then %d\n", module->LoadObject("tri.txt", 2));
        });
        EXPECT_TRUE(r.exited) << c.file;
        EXPECT_EQ(r.out.substr(0, r.out.find("then 1\n")), c.printed) << c.file;
        EXPECT_NE(r.out.find("then 1\n"), std::string::npos) << c.file;
    }
}

// A load that fails keeps nothing it made: no table, frame or display list stays behind for the
// slot to hold until it is loaded again.
TEST_F(SceneFile, AFailedLoadKeepsNothing) {
    // A header that gives no frames: no object, so the 8 MB of colours and pairs behind it are not
    // read into tables.
    std::string frameless("\x17\xB3\xC6\x00\x52\xB8\x1E\x85\xEB\x51\xF0\x3F\0\0\0\0", 16);
    frameless += std::string("\x00\x00\x10\x00\x00\x00\x08\x00", 8);  // 1,048,576 colours, 524,288 pairs
    frameless.append(8 << 20, '\x07');
    Put("frameless.qvd", frameless);
    EXPECT_EQ(Load("frameless.qvd", 3), 0);
    EXPECT_EQ(printed, "");
    const ObjectSlot& slot = Slot(3);
    EXPECT_EQ(slot.loaded, 0);
    ASSERT_EQ(slot.parts.count, 1);
    const MeshObjectX& part = slot.parts.data[0];
    EXPECT_EQ(part.colours.capacity, 0);
    EXPECT_EQ(part.texU.capacity, 0);
    EXPECT_EQ(part.texV.capacity, 0);
    EXPECT_EQ(part.frames.capacity, 0);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps far more than an address-space limit allows";
#endif
    // Eight frames of 40,000 vertices: 2.2 MB of compact vertices read, 73 MB of triangle lists,
    // then 5.8 MB of display list a frame. With 100 MB to spare the lists run out part-way.
    Put("frames.qvd", BinaryFan(8, 40000));
    Put("tri.txt", kTriangle);
    ChildResult r = RunInChild([&] {
        MapLargeBlocksApart();
        const size_t before = HeapInUse();
        LimitAddressSpace(100 << 20);
        const int32_t result = module->LoadObject("frames.qvd", 1);
        const ObjectSlot& failed = Slot(1);
        int32_t listsKept = 0;
        for (int32_t n = 0; n < Gl.lists.count; ++n) listsKept += GlListHandedOut(n) ? 1 : 0;
        std::printf("result %d loaded %d parts %d frames %d lists made %d kept %d\n", result, failed.loaded,
                    failed.parts.count, failed.parts.data[0].frames.count, Gl.lists.count, listsKept);
        // What the load took is given back: the storage in use is within 1 MB of what it was.
        std::printf("storage back %d\n", HeapInUse() < before + (1 << 20) ? 1 : 0);
        std::printf("then %d\n", module->LoadObject("tri.txt", 2));
    });
    EXPECT_TRUE(r.exited);
    const std::string expected =
        "# malloc error\nframes.qvd\nresult 0 loaded 0 parts 1 frames 0 lists made 8 kept 0\nstorage back 1\nthen 1\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

// Only a regular file is read as an object or a scene. A pipe that no one writes, a device that
// never ends or swallows everything and a directory are refused at once, with the line of an object
// file that cannot be read, whether the slot's file is one or a scene's object is; a scene's texture
// that is one is left out without a word, as a missing one is. The bytes of such a file are not
// read either.
TEST_F(SceneFile, WhatIsNotARegularFileIsRefusedInOneLine) {
    Put("scene.qvw", ";QVW\n[textures]\ncount=1\n1=odd.qvd\n[objects]\ncount=2\n1=odd.qvd\n2=tri.txt\n");
    Put("tri.txt", kTriangle);
    const std::string path = dir_ / "odd.qvd";
    for (NotRegularFile kind : {NotRegularFile::kPipe, NotRegularFile::kLinkToDevZero, NotRegularFile::kLinkToDevNull,
                                NotRegularFile::kDirectory}) {
        SCOPED_TRACE(Describe(kind));
        std::filesystem::remove(path);
        ASSERT_TRUE(MakeNotRegularFile(kind, path));
        ChildResult r = RunWithDeadline([&] {
            const int32_t slot = module->LoadObject("odd.qvd", 7);
            std::printf("slot %d loaded %d\n", slot, Slot(7).loaded);
            MeshObjectX part;
            std::printf("object %d\n", QvdLoad(part, "odd.qvd", 0));
            const int32_t scene = module->LoadObject("scene.qvw", 8);
            const ObjectSlot& parts = Slot(8);
            std::printf("scene %d parts %d, triangles %d and %d\n", scene, parts.parts.count,
                        Triangles(parts.parts.data[0]), Triangles(parts.parts.data[1]));
            FileBytes bytes;
            std::printf("bytes %d\n", ReadObjectFileBytes("odd.qvd", bytes) ? 1 : 0);
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status << " after:\n" << r.out;
        EXPECT_EQ(r.out,
                  "# read error\nodd.qvd\nslot 0 loaded 0\n"
                  "# read error\nodd.qvd\nobject 0\n"
                  "# read error\nodd.qvd\nscene 1 parts 2, triangles -1 and 1\n"
                  "bytes 0\n");
    }
}

TEST_F(SceneFile, LoadingIntoTheSlotBeingBuiltEndsTheBuild) {
    Put("tri.qvd", kTriangle);
    BeginObject(5);
    AddObjectVertex(0, 0, 0, 0, 0, 0xFFFFFF);
    AddObjectVertex(1, 0, 0, 0, 0, 0xFFFFFF);
    ASSERT_EQ(Load("tri.qvd", 5), 1);
    EXPECT_EQ(module->currentBuildSlot, -1);
    AddObjectVertex(0, 1, 0, 0, 0, 0xFFFFFF);
    EndObject();
    ASSERT_EQ(Slot(5).parts.count, 1);
    EXPECT_EQ(Slot(5).parts.data[0].frames.data[0].compact.count, 4);  // the fan start and 3 corners
    EXPECT_EQ(Slot(5).parts.data[0].frames.data[0].source.count, 0);
    EXPECT_EQ(Triangles(Slot(5).parts.data[0]), 1);

    // A build in another slot goes on.
    BeginObject(6);
    AddObjectVertex(0, 0, 0, 0, 0, 0xFFFFFF);
    ASSERT_EQ(Load("tri.qvd", 5), 1);
    EXPECT_EQ(module->currentBuildSlot, 6);
}

TEST_F(SceneFile, NamesOfAnyLength) {
    const std::string longName(5000, 'n');
    String name(longName.c_str());
    Printed([&] { EXPECT_EQ(LoadObject(name, 1), 0); });
    EXPECT_EQ(Load(longName, 1), 0);
    Put("long.qvw", ";QVW\n[objects]\ncount=2\n1=" + std::string(3000, 'x') + "/tri.txt\n2=" + longName + "\n");
    ASSERT_EQ(Load("long.qvw", 1), 1);
    ASSERT_EQ(Slot(1).parts.count, 2);
    EXPECT_EQ(Triangles(Slot(1).parts.data[0]), -1);
    EXPECT_EQ(Triangles(Slot(1).parts.data[1]), -1);
}

TEST_F(SceneFile, SavingASlot) {
    BeginObject(2);
    AddObjectVertex(0, 0, 0, 0, 0, 0x0000FF);
    AddObjectVertex(2, 0, 0, 1, 0, 0x0000FF);
    AddObjectVertex(0, 2, 0, 0, 1, 0x00FF00);
    AddObjectVertex(2, 2, 0, 1, 1, 0x00FF00);
    EndObject();
    String name("saved.qvd");
    Printed([&] { EXPECT_EQ(SaveObject(name, 2), 1); });
    ASSERT_EQ(Load("saved.qvd", 3), 1);
    const MeshObjectX& a = Slot(2).parts.data[0];
    const MeshObjectX& b = Slot(3).parts.data[0];
    ASSERT_EQ(b.frames.data[0].compact.count, 5);
    for (int k = 0; k < 5; ++k) {
        const CompactVertex& p = a.frames.data[0].compact.data[k];
        const CompactVertex& q = b.frames.data[0].compact.data[k];
        EXPECT_EQ(std::vector<int>({p.x, p.y, p.z, p.normal, p.colour}), std::vector<int>({q.x, q.y, q.z, q.normal, q.colour}));
    }
    ASSERT_EQ(Triangles(b), 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b.frames.data[0].triangles.data[i].position.x, a.frames.data[0].triangles.data[i].position.x) << i;
        EXPECT_EQ(b.frames.data[0].triangles.data[i].normal.z, a.frames.data[0].triangles.data[i].normal.z) << i;
    }

    // A slot that never held an object saves as an empty object: the 24-byte header.
    String empty("empty.qvd");
    Printed([&] { EXPECT_EQ(SaveObject(empty, 100), 1); });
    EXPECT_EQ(dir_.Read("empty.qvd").size(), 24u);
    Printed([&] { EXPECT_EQ(SaveObject(empty, 4096), 0); });

    // A write that fails keeps the old file, and the command says so.
    Put("kept.qvd", "old");
    ChildResult r = RunInChild([&] {
        LimitFileSize(30);
        String kept("kept.qvd");
        std::printf("result %d\n", SaveObject(kept, 2));
    });
    EXPECT_NE(r.out.find("result 0"), std::string::npos) << r.out;
    EXPECT_EQ(dir_.Read("kept.qvd"), "old");
    String nowhere("no/such/dir.qvd");
    Printed([&] { EXPECT_EQ(SaveObject(nowhere, 2), 0); });
}

}  // namespace
