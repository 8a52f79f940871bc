/*
 * Converts the translated program's double arguments into the whole numbers, words and single
 * floats that the 3D module (Module3D), its matrix levels and the graphics device take, and skips
 * each call while the needed pointer is still null. Three pieces of state are shared between
 * commands. TextureBinding3D is filled by SetTexture3D and SetTextureParam3D and bound again
 * before every object draw. SavedCullMode3D is set by SetCullMode3D and Begin3D, and DrawSprite3D
 * restores it after forcing front-face culling for the sprite. Begin3D resets culling, two module
 * switches and the texture binding. The object queries walk the triangle lists that the module
 * keeps for each slot, part and frame.
 */
#include "gfx3d/gfx3d_commands.h"

#include <cstdio>

#include "gfx2d/commands.h"
#include "gfx2d/device.h"
#include "gfx3d/rainbows3d.h"
#include "runtime/convert.h"
#include "runtime/startup_settings.h"

// Sprite and second start at -1, the same pair that Begin3D stores and binds at the start of each
// 3D section.
TextureBinding3DType TextureBinding3D = {-1, -1, 0};
int32_t SavedCullMode3D = Rainbows3D::kNoCulling;
float DrawPoint3DPoint[3] = {0, 0, 0};
float DrawLine3DPoints[2][3] = {{0, 0, 0}, {0, 0, 0}};

namespace {

// Scratch results for the projections; StoreResults copies them out only when the projection call
// returns nonzero.
float WorldToScreenResult[3] = {0, 0, 0};
float ScreenToWorldResult[3] = {0, 0, 0};

float Single(double value) { return static_cast<float>(value); }

// The third argument is always the stored parameter, so a value set by SetTextureParam3D applies
// to every later bind until it is changed.
void BindTexture(int32_t sprite, int32_t second) {
    if (GraphicsDevice != nullptr) GraphicsDevice->BindSpriteTexture(sprite, second, TextureBinding3D.parameter);
}

void StoreResults(const float results[3], double& a, double& b, double& c) {
    a = results[0];
    b = results[1];
    c = results[2];
}

// The triangle list of frame of part, or null when the part lacks that frame.
const DynArray<MeshVertex>* FrameTriangles(const MeshObjectX& part, int32_t frame) {
    // A negative frame, or one at or past the count, gives null, and GetObjectFaces then counts
    // that part as having 0 faces.
    if (frame < 0 || frame >= part.frames.count) return nullptr;
    return &part.frames.data[frame].triangles;
}

}  // namespace

// ---- Projection, camera and matrix levels -------------------------------------------------------

void Begin3D(double nearZ, double farZ, double fieldOfView) {
    if (Module3D == nullptr) return;
    Module3D->Begin3D(Single(nearZ), Single(farZ), Single(fieldOfView));
    // The saved mode is reset together with the module's mode, so a DrawSprite3D in the new
    // section restores no culling rather than an earlier section's mode.
    SavedCullMode3D = Rainbows3D::kNoCulling;
    Module3D->SetCullMode(Rainbows3D::kNoCulling);
    // Only switches 0 and 2 are cleared; switch 1, which SetSwitch3D sets, keeps its value across
    // sections.
    Module3D->switches[0] = Module3D->switches[2] = 0;
    TextureBinding3D.sprite = TextureBinding3D.second = -1;
    BindTexture(-1, -1);
}

void Restore2DViewport() {
    if (GraphicsDevice != nullptr) GraphicsDevice->SetViewport(0, 0, 0, 0);
}

void SetUpVector(double x, double y, double z) {
    if (Module3D != nullptr) Module3D->SetUpVector(Single(x), Single(y), Single(z));
}

void SetCamera(double eyeX, double eyeY, double eyeZ, double targetX, double targetY, double targetZ) {
    if (Module3D == nullptr) return;
    Module3D->SetCamera(Single(eyeX), Single(eyeY), Single(eyeZ), Single(targetX), Single(targetY), Single(targetZ));
}

void PushMatrix3D() {
    if (Module3D != nullptr) Module3D->levels.Push();
}

void PopMatrix3D() {
    if (Module3D != nullptr) Module3D->levels.Pop();
}

void SetTranslation3D(double x, double y, double z) {
    if (Module3D != nullptr) Module3D->levels.SetTranslation(Single(x), Single(y), Single(z));
}

void SetScale3D(double x, double y, double z) {
    if (Module3D != nullptr) Module3D->levels.SetScale(Single(x), Single(y), Single(z));
}

void QueueRotation3D(double angle, double x, double y, double z) {
    if (Module3D != nullptr) Module3D->levels.QueueRotation(Single(angle), Single(x), Single(y), Single(z));
}

void QueueUserMatrix3D(NumberArray& matrix) {
    // size1 must be 0 (a single dimension) and size0 exactly 16. Element i becomes m[i] column by
    // column, so elements 12 to 14 are the translation.
    if (Module3D == nullptr || matrix.size0 != 16 || matrix.size1 != 0) return;
    Matrix4 m;
    for (int32_t i = 0; i < 16; ++i) m.m[i] = Single(*NumberArrayAt(matrix, i));
    Module3D->levels.QueueUserMatrix(m);
}

void SetCullMode3D(double mode) {
    const int32_t value = mode == 0.0  ? Rainbows3D::kNoCulling
                          : mode > 0.0 ? Rainbows3D::kCullBackFaces
                                       : Rainbows3D::kCullFrontFaces;
    // Stored even when the module is absent, so DrawSprite3D can put this mode back after its own
    // forced culling.
    SavedCullMode3D = value;
    if (Module3D != nullptr) Module3D->SetCullMode(value);
}

void ClearDepthBuffer3D() {
    if (Module3D != nullptr) Module3D->ClearDepthBuffer();
}

void WorldToScreen3D(double x, double y, double z, double& screenX, double& screenY, double& depth) {
    // When the projection reports failure, screenX, screenY and depth keep the values they had.
    if (ProjectWorldPoint(Single(x), Single(y), Single(z), WorldToScreenResult) != 0)
        StoreResults(WorldToScreenResult, screenX, screenY, depth);
}

void ScreenToWorld3D(double screenX, double screenY, double depth, double& x, double& y, double& z) {
    if (GraphicsDevice == nullptr) return;
    // Rows are counted from the other edge: with a device height of 480, a screenY of 0 becomes
    // 479.
    const float flippedY = static_cast<float>(GraphicsDevice->height - 1) - Single(screenY);
    if (UnprojectScreenPoint(Single(screenX), flippedY, Single(depth), ScreenToWorldResult) != 0)
        StoreResults(ScreenToWorldResult, x, y, z);
}

// ---- Textures and drawing -----------------------------------------------------------------------

void SetTexture3D(double sprite, double second) {
    TextureBinding3D.sprite = ToInt32(sprite);
    TextureBinding3D.second = ToInt32(second);
    BindTexture(TextureBinding3D.sprite, TextureBinding3D.second);
}

void SetTextureParam3D(double value) { TextureBinding3D.parameter = ToInt32(value); }

void DrawObject(double slot, double frame) {
    if (Module3D == nullptr) return;
    // The stored binding is applied again, so each object draws with the texture last chosen by
    // SetTexture3D whatever was bound in between.
    BindTexture(TextureBinding3D.sprite, TextureBinding3D.second);
    const int32_t f = ToInt32(frame);
    // The same frame is passed as both tween frames, with a tween of 0 and the flag false, so a
    // plain draw goes through the tween path.
    Module3D->DrawObject(ToInt32(slot), f, f, 0.0f, false);
}

void DrawObjectTween(double slot, double frame, double secondFrame, double tween, double flag) {
    if (Module3D == nullptr) return;
    BindTexture(TextureBinding3D.sprite, TextureBinding3D.second);
    Module3D->DrawObject(ToInt32(slot), ToInt32(frame), ToInt32(secondFrame), Single(tween), flag != 0.0);
}

void DrawSprite3D(double sprite, double x, double y, double z, double size) {
    if (Module3D == nullptr || GraphicsDevice == nullptr) return;
    // The sprite is always drawn with front faces culled, and the saved mode is put back
    // afterwards.
    Module3D->SetCullMode(Rainbows3D::kCullFrontFaces);
    // Only the low 16 bits of the number survive, read as signed: 65537 gives 1 and 40000 gives
    // -25536.
    const int16_t n = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(sprite))));
    GraphicsDevice->DrawSprite3D(n, Single(x), Single(y), Single(z), Single(size));
    Module3D->SetCullMode(SavedCullMode3D);
}

void DrawText3D(String& text, double x, double y, double z, double size) {
    if (GraphicsDevice == nullptr) return;
    GraphicsDevice->DrawText3D(CurrentFont, StringCStr(text), Single(x), Single(y), Single(z), Single(size));
}

// ---- Building objects ---------------------------------------------------------------------------

void BeginObject(double slot) {
    if (Module3D != nullptr) Module3D->BeginObject(ToInt32(slot), 1);
}

void AddObjectVertex(double x, double y, double z, double u, double v, double colour) {
    if (Module3D == nullptr) return;
    Module3D->AddObjectVertex(Single(x), Single(y), Single(z), Single(u), Single(v), ToUint32(colour));
}

void NewObjectGroup() {
    if (Module3D != nullptr) Module3D->NewObjectGroup(1);
}

void EndObject() {
    if (Module3D != nullptr) Module3D->EndObject();
}

void SetNormalsMode(double mode) {
    // For example, 5 gives 2 (smooth) and -4 gives -1 (none).
    if (Module3D != nullptr) Module3D->normalsMode = ToInt32(mode) % 3;
}

// ---- Object queries -----------------------------------------------------------------------------

double ObjectFaceCount(double slot) {
    ObjectSlot* s = Module3D != nullptr ? Module3D->Slot(ToInt32(slot)) : nullptr;
    if (s == nullptr) return 0.0;
    int64_t entries = 0;
    for (int32_t i = 0; i < s->parts.count; ++i) {
        // Only frame 0 of each part counts, and the division by 3 is done once on the total number
        // of entries.
        if (s->parts.data[i].frames.count > 0) entries += s->parts.data[i].frames.data[0].triangles.count;
    }
    return static_cast<double>(entries / 3);
}

void GetObjectFaces(double slot, double frame, double face, NumberArray& array) {
    // The array is dimensioned before any check, so every early return still leaves a freshly
    // dimensioned 3 x 9 array.
    DimNumberArray(array, 3, 9);
    ObjectSlot* s = Module3D != nullptr ? Module3D->Slot(ToInt32(slot)) : nullptr;
    // The negated test rejects NaN as well as negative faces.
    if (s == nullptr || !(face >= 0.0)) return;
    const int32_t f = ToInt32(frame);
    double total = 0.0;
    for (int32_t p = 0; p < s->parts.count; ++p) {
        const MeshObjectX& part = s->parts.data[p];
        // A part without frames is skipped; a part that lacks frame f adds 0 faces through
        // FrameTriangles.
        if (part.frames.count == 0) continue;
        const DynArray<MeshVertex>* triangles = FrameTriangles(part, f);
        const int32_t faces = triangles != nullptr ? triangles->count / 3 : 0;
        // Face numbers run on across the parts. With 4 faces in the first part and face 5, the
        // first part only adds to total (4). A second part of 10 faces then gives i = 1, its
        // entries 3 to 5.
        if (!(total + faces > face)) {
            total += faces;
            continue;
        }
        const int32_t i = ToInt32(face - total);
        for (int32_t v = 0; v < 3; ++v) {
            const MeshVertex& vertex = triangles->data[3 * i + v];
            const double values[9] = {vertex.position.x, vertex.position.y, vertex.position.z,
                                      vertex.u,          vertex.v,          static_cast<double>(vertex.colour),
                                      vertex.normal.x,   vertex.normal.y,   vertex.normal.z};
            for (int32_t k = 0; k < 9; ++k) *NumberArrayAt(array, v, k) = values[k];
        }
        // Only the first matching face is copied. A face past the last part's faces ends the loop
        // with the array untouched.
        return;
    }
}

// ---- Hooks --------------------------------------------------------------------------------------

float LimitDrawSize(double size) {
    if (size < 1.0) return 1.0f;
    if (size > 512.0) return 512.0f;
    return Single(size);
}

void SetPairSetting3D(double a, double b) {
    if (Module3D != nullptr) Module3D->SetPairSetting(Single(a), Single(b));
}

void SetSwitch3D(double value) {
    // Any nonzero value, NaN included, stores 1.
    if (Module3D != nullptr) Module3D->switches[1] = value != 0.0 ? 1 : 0;
}

void DrawPoint3D(double x, double y, double z, double size, double colour) {
    // The point is kept in the global even when the module is absent.
    DrawPoint3DPoint[0] = Single(x), DrawPoint3DPoint[1] = Single(y), DrawPoint3DPoint[2] = Single(z);
    if (Module3D != nullptr) Module3D->DrawPoint(DrawPoint3DPoint, ToUint32(colour), LimitDrawSize(size));
}

void DrawLine3D(double x1, double y1, double z1, double x2, double y2, double z2, double size, double colour) {
    float(&p)[2][3] = DrawLine3DPoints;
    p[0][0] = Single(x1), p[0][1] = Single(y1), p[0][2] = Single(z1);
    p[1][0] = Single(x2), p[1][1] = Single(y2), p[1][2] = Single(z2);
    if (Module3D != nullptr) Module3D->DrawLine(p[0], p[1], ToUint32(colour), LimitDrawSize(size));
}

void SetIntWord3D(double a, double b) {
    if (Module3D != nullptr) Module3D->SetIntWord(ToInt32(a), ToUint32(b));
}

void DebugCommand3D(double a, double b, double c1, double c2, double c3, double c4, double c5, double c6, double c7) {
    if (Module3D == nullptr) return;
    Module3D->DebugCommand(ToInt32(a), ToUint32(b), Single(c1), Single(c2), Single(c3), Single(c4), Single(c5),
                           Single(c6), Single(c7), StartupSettings.lineReport);
}

void SetVector3D(double x, double y, double z) {
    if (Module3D != nullptr) Module3D->SetVector(Single(x), Single(y), Single(z));
}

void SetWordIntPair3D(double a, double b, double c, double d) {
    if (Module3D != nullptr) Module3D->SetWordIntPair(ToUint32(a), ToInt32(b), Single(c), Single(d));
}

double PassTextPair3D(double, String& a, String& b) {
    // The results of both conversions are discarded, and the answer is always 0.
    StringCStr(a);
    StringCStr(b);
    return 0.0;
}

const char* PassText3D(String& text) { return StringCStr(text); }

void NoOp3D() {}

// ---- Byte arrays --------------------------------------------------------------------------------

void DimByteArray(ByteArray& array, double s0, double s1, double s2, double s3) {
    DimRecordArray(array, s0, s1, s2, s3);
}

void BytesFromNumbers(NumberArray& numbers, ByteArray& bytes) {
    const int32_t n = numbers.size0;
    // The byte count comes from the first dimension of numbers alone.
    DimByteArray(bytes, n);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t byte = static_cast<uint8_t>(ToUint32(*NumberArrayAt(numbers, i) * 255.0));
        bytes.data[i] = byte;
    }
    // The table is passed on by its first element: an empty one is an index out of range.
    RecordArrayAt(bytes, 0);
}

void ByteArrayFromNumbers(NumberArray& numbers) {
    ByteArray bytes;
    BytesFromNumbers(numbers, bytes);
    // The count passed is the number of source numbers, which is also the number of bytes filled.
    if (Module3D != nullptr) Module3D->SetByteTable(bytes.data, numbers.size0);
}

void PrintLine(const char* text) {
    // With lineReport set, the line goes through WriteStdout with an appended newline; otherwise
    // puts writes the newline itself.
    if (StartupSettings.lineReport != 0) {
        String line(text);
        WriteStdout(StringAppend(line, "\n"));
    } else {
        std::puts(text);
    }
}
