// The 3D commands as the translated program calls them: numbers arrive as doubles and become
// whole numbers (ToInt32), words (ToUint32, saturating: -1 gives 0) or single floats; texts are
// Strings. Each command calls the 3D module, its matrix levels or the graphics device. Before
// start-up has created the module and the device the commands do nothing (queries answer 0).
#pragma once

#include <cstdint>

#include "runtime/arrays.h"
#include "runtime/string.h"

// The texture that drawing binds again before every object: the sprite number, a second number
// kept with it and a parameter; every frame sets the parameter back to 0.
struct TextureBinding3DType {
    int32_t sprite;
    int32_t second;
    int32_t parameter;
};
extern TextureBinding3DType TextureBinding3D;
// The cull mode that SetCullMode3D or Begin3D last set; DrawSprite3D restores it.
extern int32_t SavedCullMode3D;

// ---- Projection, camera and matrix levels ----
void Begin3D(double nearZ, double farZ, double fieldOfView);
void Restore2DViewport();
void SetUpVector(double x, double y, double z);
void SetCamera(double eyeX, double eyeY, double eyeZ, double targetX, double targetY, double targetZ);
void PushMatrix3D();
void PopMatrix3D();
void SetTranslation3D(double x, double y, double z);
void SetScale3D(double x, double y, double z);
void QueueRotation3D(double angle, double x, double y, double z);
// Only an array of one dimension of 16 elements, column by column; any other shape does nothing.
void QueueUserMatrix3D(NumberArray& matrix);
// 0: no culling; positive: the module's kCullBackFaces; negative or NaN: its kCullFrontFaces.
void SetCullMode3D(double mode);
void ClearDepthBuffer3D();
// The projections have no back end on this platform: the out variables keep their values.
void WorldToScreen3D(double x, double y, double z, double& screenX, double& screenY, double& depth);
void ScreenToWorld3D(double screenX, double screenY, double depth, double& x, double& y, double& z);

// ---- Textures and drawing ----
void SetTexture3D(double sprite, double second);
void SetTextureParam3D(double value);
void DrawObject(double slot, double frame);
void DrawObjectTween(double slot, double frame, double secondFrame, double tween, double flag);
void DrawSprite3D(double sprite, double x, double y, double z, double size);
void DrawText3D(String& text, double x, double y, double z, double size);

// ---- Building objects ----
// BeginObject's first group and NewObjectGroup's groups are strips.
void BeginObject(double slot);
void AddObjectVertex(double x, double y, double z, double u, double v, double colour);
void NewObjectGroup();
void EndObject();
// The remainder of mode by 3 with the sign of mode: 1 flat normals, 2 smooth, others none.
void SetNormalsMode(double mode);

// ---- Object queries ----
// Faces of frame 0 of every part with frames; 0 for a slot outside the table.
double ObjectFaceCount(double slot);
// DIMs array to 3 x 9 and fills (v, k) for the three vertices v of face number face (counted
// over the parts in order) with x, y, z, u, v, colour word, normal x, y, z; all 0 when there is no
// such face (a face below 0, a slot outside the table, a frame the part lacks).
void GetObjectFaces(double slot, double frame, double face, NumberArray& array);

// ---- Hooks without a back end on this platform ----
void SetPairSetting3D(double a, double b);
void SetSwitch3D(double value);
void DrawPoint3D(double x, double y, double z, double size, double colour);
void DrawLine3D(double x1, double y1, double z1, double x2, double y2, double z2, double size, double colour);
void SetIntWord3D(double a, double b);
void DebugCommand3D(double a, double b, double c1, double c2, double c3, double c4, double c5, double c6, double c7);
void SetVector3D(double x, double y, double z);
void SetWordIntPair3D(double a, double b, double c, double d);
double PassTextPair3D(double ignored, String& a, String& b);
const char* PassText3D(String& text);
void NoOp3D();
// The size of a 3D point or line: 1.0 to 512.0.
float LimitDrawSize(double size);
// The points that DrawPoint3D and DrawLine3D hand on, kept until the next call.
extern float DrawPoint3DPoint[3];
extern float DrawLine3DPoints[2][3];

// ---- Byte arrays ----
// Bytes in up to four dimensions, laid out like the other arrays; DIM rounds the capacity to a
// multiple of 64 above the byte count (runtime error 7 when that cannot be had or held).
using ByteArray = RecordArray<uint8_t>;
void DimByteArray(ByteArray& array, double s0, double s1 = 0, double s2 = 0, double s3 = 0);
// Bytes from numbers 0 to 1: the low 8 bits of the word of each number times 255 (0.5 gives 127,
// 2.0 gives 254). Runtime error 9 for an empty array.
void BytesFromNumbers(NumberArray& numbers, ByteArray& bytes);
void ByteArrayFromNumbers(NumberArray& numbers);

// Prints text and a line end.
void PrintLine(const char* text);
