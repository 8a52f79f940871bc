// The 3D commands: argument conversion, the texture binding, the cull mode they keep, the
// normals mode, the face queries, the hooks' arguments and the byte arrays.
#include "gfx3d/gfx3d_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/engine.h"
#include "gfx2d/device.h"
#include "gfx2d/image.h"
#include "gfx3d/frontend/gl.h"
#include "gfx3d/rainbows3d.h"
#include "module_fixture.h"
#include "runtime/startup_settings.h"
#include "support/child.h"

namespace {

// Adds two helpers that put data straight into the module's sprite and object slots, so the tests
// below can query and draw against known contents.
class CommandsTest : public ModuleFixture {
protected:
    // A 2 x 2 sprite of one colour in slot n.
    static void PutSprite(int32_t n) {
        RgbaImage image;
        ASSERT_TRUE(image.Prepare(2, 2));
        // All four pixels are visited once: i % 2 gives the column and i / 2 the row, so i = 3
        // lands on (1, 1).
        for (int i = 0; i < 4; ++i) {
            uint8_t* p = image.Pixel(i % 2, i / 2);
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        }
        GraphicsDevice->sprites[n].FromImage(image, GraphicsDevice->colourKey);
    }

    // A strip of n vertices in slot s, vertex i at (i, i * i, 0) with u = i.
    static void BuildStrip(double s, int n) {
        BeginObject(s);
        // With n = 5 the vertices are (0,0), (1,1), (2,4), (3,9), (4,16), and u equals the vertex
        // index, so a face query shows which vertex came back through its u column.
        for (int i = 0; i < n; ++i) AddObjectVertex(i, i * i, 0, i, 0, 0xFFFFFF);
        EndObject();
    }
};

// Each row pairs an input with the value kept in both the saved mode and the module, and the
// geometry stage's mode. Negative and NaN inputs give -1 and stage mode 2, any positive input,
// however small or large, gives 1, and 0 gives 0.
TEST_F(CommandsTest, CullModeAndNormalsModeConversions) {
    struct Cull {
        double mode;
        int32_t value;
        int32_t frontEnd;  // the geometry stage's cull mode afterwards
    } culls[] = {{-0.5, -1, 2}, {0.001, 1, 1}, {0, 0, 0}, {std::nan(""), -1, 2}, {1e300, 1, 1}};
    for (const Cull& c : culls) {
        SetCullMode3D(c.mode);
        EXPECT_EQ(SavedCullMode3D, c.value) << c.mode;
        EXPECT_EQ(Module3D->cullMode, c.value) << c.mode;
        EXPECT_EQ(GlGeometry.cullMode, c.frontEnd) << c.mode;
    }
    // DrawSprite3D draws with -1 and then restores the saved mode.
    SetCullMode3D(1);
    // The sprite number and position don't matter here; after the draw, both the module's mode and
    // the geometry stage's mode must be the saved 1 again.
    DrawSprite3D(65537, 0, 0, 0, 1);
    EXPECT_EQ(Module3D->cullMode, 1);
    EXPECT_EQ(GlGeometry.cullMode, 1);

    struct Normals {
        double mode;
        int32_t value;
    } normals[] = {{5, 2}, {-4, -1}, {3, 0}, {1.9, 1}, {-2, -2}, {1e10, 1}};  // 1e10 saturates to 2^31 - 1
    // Every row fits truncating toward zero and then taking the remainder by 3 with the input's
    // sign. For example, 1.9 gives 1, -4 gives -1, and 1e10 saturates to 2147483647, whose
    // remainder is 1.
    for (const Normals& n : normals) {
        SetNormalsMode(n.mode);
        EXPECT_EQ(Module3D->normalsMode, n.value) << n.mode;
    }
}

// The colour argument becomes an unsigned 32-bit word, clamped. Negatives and NaN give 0, anything
// at or above 2^32 - 1 gives 0xFFFFFFFF, and fractions truncate, so 255.9 gives 255.
TEST_F(CommandsTest, VertexColoursAreSaturatedWords) {
    struct Case {
        double colour;
        uint32_t word;
    } cases[] = {{-1, 0}, {4294967295.0, 0xFFFFFFFF}, {1e12, 0xFFFFFFFF}, {255.9, 255}, {std::nan(""), 0}};
    BeginObject(1);
    for (const Case& c : cases) AddObjectVertex(0.5, 0, 0, 0.25, 0, c.colour);
    const MeshFrame& frame = Slot(1).parts.data[0].frames.data[0];
    // The marker at entry 0 pushes the five vertices to entries 1 to 5, hence a count of 6.
    ASSERT_EQ(frame.source.count, 6);
    EXPECT_EQ(frame.source.data[0].colour, kGroupStrip);  // BeginObject starts a strip
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frame.source.data[i + 1].colour, cases[i].word) << cases[i].colour;
    // Position and u are stored as floats; 0.5 and 0.25 are exact in float, so exact equality
    // holds.
    EXPECT_EQ(frame.source.data[1].position.x, 0.5f);
    EXPECT_EQ(frame.source.data[1].u, 0.25f);
    // NewObjectGroup appends another strip marker after the last vertex, at entry 6.
    NewObjectGroup();
    EXPECT_EQ(frame.source.data[6].colour, kGroupStrip);
}

TEST_F(CommandsTest, TextureBinding) {
    PutSprite(3);
    // The parameter truncates 7.9 to 7, and the 1e12 below saturates to INT32_MAX.
    SetTextureParam3D(7.9);
    EXPECT_EQ(TextureBinding3D.parameter, 7);
    SetTextureParam3D(1e12);
    EXPECT_EQ(TextureBinding3D.parameter, INT32_MAX);
    // Binding sprite 3 records both arguments and points the GL texture at that sprite's pixels.
    SetTexture3D(3, 4);
    EXPECT_EQ(TextureBinding3D.sprite, 3);
    EXPECT_EQ(TextureBinding3D.second, 4);
    EXPECT_EQ(Gl.texture, GraphicsDevice->sprites[3].pixels);
    // Drawing binds the 3D texture again, whatever was bound since.
    GraphicsDevice->BindSpriteTexture(-1);
    EXPECT_EQ(Gl.texture, nullptr);
    DrawObject(9, 0);
    EXPECT_EQ(Gl.texture, GraphicsDevice->sprites[3].pixels);
    GraphicsDevice->BindSpriteTexture(-1);
    DrawObjectTween(9, 0, 1, 0.5, 1);
    EXPECT_EQ(Gl.texture, GraphicsDevice->sprites[3].pixels);

    // Begin3D forgets the texture and resets the kept state; the parameter stays.
    SetCullMode3D(1);
    // Non-default values are set first, so the checks after Begin3D prove a reset rather than a
    // value that was already 0.
    Module3D->switches[0] = Module3D->switches[1] = Module3D->switches[2] = 1;
    Begin3D(1, 1000, 60);
    EXPECT_EQ(TextureBinding3D.sprite, -1);
    EXPECT_EQ(TextureBinding3D.second, -1);
    EXPECT_EQ(TextureBinding3D.parameter, INT32_MAX);
    EXPECT_EQ(Gl.texture, nullptr);
    EXPECT_EQ(SavedCullMode3D, 0);
    EXPECT_EQ(Module3D->cullMode, 0);
    EXPECT_EQ(Module3D->switches[0], 0);
    EXPECT_EQ(Module3D->switches[1], 0);
    EXPECT_EQ(Module3D->switches[2], 0);
    EXPECT_EQ(Gl.depthTest, 1);

    // Every frame sets the parameter back to 0.
    PresentFrame();
    EXPECT_EQ(TextureBinding3D.parameter, 0);
    EXPECT_EQ(Module3D->frameFlag, 0);
    EXPECT_EQ(Gl.depthTest, 0);  // the 2D viewport again
    // -0.5 sets switch 1 to 1, so the switch is not truncated toward zero; only an exact 0 clears
    // it.
    SetSwitch3D(-0.5);
    EXPECT_EQ(Module3D->switches[1], 1);
    SetSwitch3D(0);
    EXPECT_EQ(Module3D->switches[1], 0);
}

TEST_F(CommandsTest, MatrixCommands) {
    NumberArray m;
    DimNumberArray(m, 16);
    // The diagonal ones plus entries 12 to 14 make an identity carrying the translation (3, 4, 5),
    // which the checks on level.m read back at the same indices.
    for (int i : {0, 5, 10, 15}) *NumberArrayAt(m, i) = 1;
    *NumberArrayAt(m, 12) = 3, *NumberArrayAt(m, 13) = 4, *NumberArrayAt(m, 14) = 5;
    NumberArray square, short15;
    DimNumberArray(square, 4, 4);
    DimNumberArray(short15, 15);
    // Neither a two-dimensional array nor a 15-element one is queued, so the user count stays 0.
    QueueUserMatrix3D(square);  // two dimensions: nothing
    QueueUserMatrix3D(short15);
    EXPECT_EQ(Module3D->levels.Current().userCount, 0);
    QueueUserMatrix3D(m);
    SetScale3D(2, 2, 2);  // a restart drops the queued matrix again
    EXPECT_EQ(Module3D->levels.Current().userCount, 0);
    QueueUserMatrix3D(m);
    // Update combines the scale of 2 with the queued matrix: m[0] becomes 2, while m[12..14] keep
    // the matrix's 3, 4, 5 unscaled.
    const Matrix4& level = Module3D->levels.Update();
    EXPECT_EQ(level.m[0], 2.0f);
    EXPECT_EQ(level.m[12], 3.0f);
    EXPECT_EQ(level.m[13], 4.0f);
    EXPECT_EQ(level.m[14], 5.0f);

    // PushMatrix3D moves to level 1; the translation and rotation below change only that level.
    PushMatrix3D();
    EXPECT_EQ(Module3D->levels.CurrentIndex(), 1);
    SetTranslation3D(1, 0, 0);
    QueueRotation3D(90, 0, 0, 1);
    EXPECT_EQ(Module3D->levels.Current().rotationCount, 1);
    EXPECT_EQ(Module3D->levels.Current().translation[0], 1.0f);
    PopMatrix3D();
    PopMatrix3D();
    // After two pops the index is 0, and level 0 no longer carries the queued translation.
    EXPECT_EQ(Module3D->levels.CurrentIndex(), 0);
    EXPECT_EQ(Module3D->levels.Update().m[12], 0.0f);

    SetUpVector(0, 0, 1);
    SetCamera(1, 2, 3, 0, 0, 0);
    EXPECT_EQ(Module3D->up.z, 1.0f);
    EXPECT_EQ(Module3D->eye.y, 2.0f);
}

TEST_F(CommandsTest, ProjectionsKeepTheirOutVariables) {
    double a = 1, b = 2, c = 3;
    // Both projections are handed out variables, yet leave all three as they were.
    WorldToScreen3D(0, 0, -5, a, b, c);
    ScreenToWorld3D(10, 20, 0.5, a, b, c);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 2.0);
    EXPECT_EQ(c, 3.0);
}

TEST_F(CommandsTest, FaceQueries) {
    BuildStrip(2, 5);
    // Five strip vertices give 5 - 2 = 3 faces. An empty slot 3 and the indices -1 and 4096 each
    // report 0.
    EXPECT_EQ(ObjectFaceCount(2), 3.0);
    EXPECT_EQ(ObjectFaceCount(3), 0.0);
    EXPECT_EQ(ObjectFaceCount(-1), 0.0);
    EXPECT_EQ(ObjectFaceCount(4096), 0.0);

    // Face 1 of the strip is (P2, P1, P3).
    NumberArray faces;
    GetObjectFaces(2, 0, 1, faces);
    // The result has one row per corner and nine numbers per row.
    EXPECT_EQ(faces.size0, 3);
    EXPECT_EQ(faces.size1, 9);
    // Column 3 holds u, which equals the vertex index, so face 1's corners come back as vertices
    // 2, 1, 3.
    const double u[3] = {2, 1, 3};
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(*NumberArrayAt(faces, v, 3), u[v]) << v;
        EXPECT_NEAR(*NumberArrayAt(faces, v, 0), u[v] - 0.008, 0.008) << v;  // x = i less at most a step of 4/255
        // Column 5 is the vertex colour 0xFFFFFF as a number.
        EXPECT_EQ(*NumberArrayAt(faces, v, 5), 16777215.0) << v;
        EXPECT_EQ(*NumberArrayAt(faces, v, 4), -0.0);
    }
    // The normal: smooth normals of the strip in z = 0 point along -z (entry 84).
    EXPECT_EQ(*NumberArrayAt(faces, 0, 8), -1.0);

    // Two parts of 4 and 6 faces: face 5 is face 1 of the second part.
    ObjectSlot& slot = Slot(7);
    // Slot 7 is filled by hand. Part 0 holds 12 triangle vertices (4 faces) and part 1 holds 18 (6
    // faces); each vertex's x is its part and y its index.
    Rainbows3D::ResizeParts(slot.parts, 2);
    slot.parts.count = 2;
    for (int p = 0; p < 2; ++p) {
        MeshFrame& frame = slot.parts.data[p].AddFrame();
        for (int i = 0; i < (p == 0 ? 12 : 18); ++i) {
            MeshVertex v{};
            v.position = {static_cast<float>(p), static_cast<float>(i), 0};
            frame.triangles.Add(v);
        }
    }
    // 4 + 6 = 10 faces across both parts.
    EXPECT_EQ(ObjectFaceCount(7), 10.0);
    GetObjectFaces(7, 0, 5, faces);
    // Face 5 minus part 0's 4 faces is face 1 of part 1, vertices 3 to 5, so x is 1 and y runs 3,
    // 4, 5.
    EXPECT_EQ(*NumberArrayAt(faces, 0, 0), 1.0);
    EXPECT_EQ(*NumberArrayAt(faces, 0, 1), 3.0);
    EXPECT_EQ(*NumberArrayAt(faces, 2, 1), 5.0);
    GetObjectFaces(7, 0, 4.5, faces);  // face 4.5: whole(0.5) of the second part
    EXPECT_EQ(*NumberArrayAt(faces, 1, 1), 1.0);

    // No such face: the array stays all 0.
    const std::function<void(NumberArray&)> none[] = {
        [](NumberArray& a) { GetObjectFaces(7, 0, 10, a); },   // the face count
        [](NumberArray& a) { GetObjectFaces(7, 0, -1, a); },
        [](NumberArray& a) { GetObjectFaces(7, 0, -0.5, a); },
        [](NumberArray& a) { GetObjectFaces(7, 0, std::nan(""), a); },
        [](NumberArray& a) { GetObjectFaces(7, 1, 0, a); },    // a frame the parts lack
        [](NumberArray& a) { GetObjectFaces(7, -1, 0, a); },
        [](NumberArray& a) { GetObjectFaces(4096, 0, 0, a); },
        [](NumberArray& a) { GetObjectFaces(8, 0, 0, a); },    // a slot without parts
    };
    for (const auto& query : none) {
        // Each case first fills the array with face 5, so an all-zero result shows the failed
        // query cleared it rather than leaving it untouched.
        GetObjectFaces(7, 0, 5, faces);
        query(faces);
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 9; ++k) ASSERT_EQ(*NumberArrayAt(faces, v, k), 0.0) << v << "," << k;
    }
}

TEST_F(CommandsTest, HookArguments) {
    struct Case {
        double size;
        float limited;
    } sizes[] = {{0.5, 1.0f}, {1000, 512.0f}, {3.7, 3.7f}, {1, 1.0f}, {512, 512.0f}, {-3, 1.0f}};
    // LimitDrawSize keeps a size between 1 and 512: 0.5 and -3 rise to 1, 1000 drops to 512, and
    // 3.7 passes through as a float.
    for (const Case& c : sizes) EXPECT_EQ(LimitDrawSize(c.size), c.limited) << c.size;

    // The point and line hooks copy their coordinates into globals as floats.
    DrawPoint3D(1.5, 2.5, 3.5, 4, 0xFF);
    EXPECT_EQ(DrawPoint3DPoint[2], 3.5f);
    DrawLine3D(1, 2, 3, 4, 5, 6, 1, 0);
    EXPECT_EQ(DrawLine3DPoints[0][0], 1.0f);
    EXPECT_EQ(DrawLine3DPoints[1][2], 6.0f);
    SetPairSetting3D(0.5, 2);
    EXPECT_EQ(Module3D->pair[0], 0.5f);
    EXPECT_EQ(Module3D->pair[1], 2.0f);

    String a("left"), b("right");
    // PassTextPair3D returns 0 for these strings, and PassText3D hands back its argument's
    // characters.
    EXPECT_EQ(PassTextPair3D(5, a, b), 0.0);
    EXPECT_STREQ(PassText3D(b), "right");
    String text("3D");
    // These calls run only to show they return; nothing is checked on them.
    DrawText3D(text, 0, 0, 0, 1);
    SetIntWord3D(1, -1);
    DebugCommand3D(1, 2, 3, 4, 5, 6, 7, 8, 9);
    SetVector3D(1, 2, 3);
    SetWordIntPair3D(1, 2, 3, 4);
    NoOp3D();
    ClearDepthBuffer3D();
    // Clearing fills the depth buffer with 0xFFFF, checked at its first entry.
    EXPECT_EQ(TheScreen->depthBuffer[0], 0xFFFF);
}

TEST(ByteArraysTest, DimRoundsTheCapacity) {
    struct Case {
        double s0, s1;
        int32_t capacity, dimensions, stride1, stride2;
    } cases[] = {
        {100, 0, 128, 1, 100, 0},
        {128, 0, 192, 1, 128, 0},
        {0.5, 0, 64, 0, 0, 0},
        {2, 3, 64, 2, 2, 6},
    };
    // Capacity in the table is floor(bytes / 64) + 1 blocks of 64: 100 gives 128, 128 gives 192,
    // and 6 or under one byte give 64. Stride2 is s0 × s1, here 2 × 3 = 6.
    for (const Case& c : cases) {
        ByteArray a;
        DimByteArray(a, c.s0, c.s1);
        EXPECT_EQ(a.capacity, c.capacity) << c.s0;
        EXPECT_EQ(a.dimensions, c.dimensions) << c.s0;
        EXPECT_EQ(a.stride1, c.stride1) << c.s0;
        EXPECT_EQ(a.stride2, c.stride2) << c.s0;
        // Every byte up to the capacity starts at 0, not only the used ones.
        for (int32_t i = 0; i < a.capacity; ++i) ASSERT_EQ(a.data[i], 0);
    }
    // A smaller DIM keeps the storage and clears it.
    ByteArray a;
    DimByteArray(a, 300);
    a.data[5] = 9;
    uint8_t* storage = a.data;
    // Ten bytes fit in the 300-byte storage, so the pointer stays the same, and byte 5 set above
    // is cleared.
    DimByteArray(a, 10);
    EXPECT_EQ(a.data, storage);
    EXPECT_EQ(a.data[5], 0);
    EXPECT_EQ(a.size0, 10);
}

TEST(ByteArraysTest, BytesFromNumbers) {
    NumberArray numbers;
    const double values[] = {0.0, 1.0, 0.5, 2.0, -0.3, 0.999};
    NumberArrayFromValues(numbers, 6, values);
    ByteArray bytes;
    BytesFromNumbers(numbers, bytes);
    // Values are scaled by 255 and truncated, so 0.5 gives 127 and 0.999 gives 254; -0.3 comes out
    // as 0.
    const uint8_t expected[] = {0, 255, 127, 254, 0, 254};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes.data[i], expected[i]) << values[i];
}

// The error number a child ends with (its end-of-program report), or "returned".
std::string EndReport(const std::function<void()>& body) {
    // The child runs with line reporting on, so an ending error prints the end-of-program report.
    ChildResult r = RunInChild([&] {
        StartupSettings.lineReport = 1;
        body();
        std::printf("returned\n");
    });
    const size_t at = r.out.find("-End On Line\n");
    // With no report marker, the child either printed "returned" or ended some other way, which
    // gives "?".
    if (at == std::string::npos) return r.out.find("returned") != std::string::npos ? "returned" : "?";
    const std::vector<std::string> lines = Lines(r.out.substr(at));
    // The line after the marker holds the error number.
    return lines.size() >= 2 ? lines[1] : "?";
}

TEST(ByteArraysTest, RuntimeErrors) {
    // Sizes whose byte count no longer fits the capacity: storage not available.
    EXPECT_EQ(EndReport([] { ByteArray a; DimByteArray(a, 65536, 65536); }), "7");
    // 2147483600 is below INT32_MAX, but floor(2147483600 / 64) + 1 = 33554432 blocks make
    // 2147483648 bytes, past INT32_MAX.
    EXPECT_EQ(EndReport([] { ByteArray a; DimByteArray(a, 2147483600); }), "7");
    EXPECT_EQ(EndReport([] { ByteArray a; DimByteArray(a, 1e300, 1e300, 1e300, 1e300); }), "7");
    // An empty number array leaves no first byte to pass on.
    EXPECT_EQ(EndReport([] { NumberArray n; ByteArrayFromNumbers(n); }), "9");
    EXPECT_EQ(EndReport([] {
                  NumberArray n;
                  DimNumberArray(n, 3);
                  // A three-element array has a first entry, so the child reaches "returned".
                  ByteArrayFromNumbers(n);
              }),
              "returned");
}

TEST(PrintLineTest, SameBytesEitherWay) {
    // Output with the report flag off and on must start with the same ten bytes: the text, its
    // newline, and the lone newline of the empty line.
    for (int32_t flag : {0, 1}) {
        ChildResult r = RunInChild([flag] {
            StartupSettings.lineReport = flag;
            PrintLine("one line");
            PrintLine("");
        });
        EXPECT_EQ(r.out.substr(0, 10), "one line\n\n") << flag;
    }
}

}  // namespace
