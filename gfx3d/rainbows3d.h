// The 3D module: one instance, created by the engine's start-up for the graphics device and kept
// until the process ends.
//
// It owns 4096 object slots, each an object of one or more mesh parts, built vertex by vertex or
// loaded from files; its own matrix stack and the camera; the cull mode and the normals mode. It
// draws a slot's object part by part through each part's display list for the frame, under the
// front end's modelview times the current level's matrix. Slot numbers outside 0 to 4095 do
// nothing (a query answers 0).
#pragma once

#include <cstdint>

#include "gfx3d/matrix_levels.h"
#include "gfx3d/mesh.h"
#include "gfx3d/vector3.h"
#include "runtime/arrays.h"

class OpenGLRainbows;

struct ObjectSlot {
    uint8_t loaded = 0;     // an object was built or loaded into the slot
    uint8_t multiPart = 0;  // a scene: its objects are separate parts
    DynArray<MeshObjectX> parts;
    DynArray<int32_t> textureEntries;  // only the count is used: a scene's texture count

    // Every part cleared with release and destroyed, both lists freed, both bytes 0.
    void Empty();
};

constexpr int32_t kObjectSlots = 4096;

class Rainbows3D {
public:
    explicit Rainbows3D(OpenGLRainbows* device);
    virtual ~Rainbows3D();
    Rainbows3D(const Rainbows3D&) = delete;
    Rainbows3D& operator=(const Rainbows3D&) = delete;

    // Slot n, or null outside 0 to 4095.
    ObjectSlot* Slot(int32_t n);

    void SetFrameFlag(int32_t value) { frameFlag = static_cast<uint8_t>(value); }
    // Every depth entry to 0xFFFF, the farthest; nothing without a depth buffer.
    void ClearDepthBuffer();
    // The module's cull modes, as the cull command gives them: none, the front end's kGlBack, its
    // kGlFront. Another value is only stored.
    static constexpr int32_t kNoCulling = 0, kCullBackFaces = 1, kCullFrontFaces = -1;
    void SetCullMode(int32_t mode);
    void SetPairSetting(float a, float b) { pair[0] = a, pair[1] = b; }

    // ---- Projection, camera and matrix levels ----
    // The perspective projection from the device's viewport, depth test on, no culling, no
    // texture, the matrix stack reset and the camera at the origin looking down -z.
    void Begin3D(float nearZ, float farZ, float fieldOfView);
    void SetUpVector(float x, float y, float z) { up = {x, y, z}; }
    // The look-at camera as the front end's modelview; the matrix stack back to level 0.
    void SetCamera(float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ);
    void LookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ, float upX, float upY,
                float upZ);
    void UpdateLevelMatrix() { levels.Update(); }
    // The current level's matrix onto the front end's modelview.
    void ApplyLevelMatrix();

    // ---- Building objects ----
    // Storage that runs out in any of these ends the build as a build of too few entries ends
    // (the slot loaded, its part empty), after the out-of-storage line (kOutOfStorageLine); what
    // the build had made is freed, and the program goes on.
    // Starts building in slot: its parts emptied, one part with one frame, a first group of kind.
    void BeginObject(int32_t slot, int32_t kind);
    // Kind 0: separate triangles, 2: a fan, any other: a strip.
    void NewObjectGroup(int32_t kind);
    void AddObjectVertex(float x, float y, float z, float u, float v, uint32_t colour);
    // Quantises, gives normals by the normals mode, compiles and bounds the object; one of two
    // source entries or fewer is discarded (the slot stays loaded and draws nothing).
    void EndObject();
    // Room for n parts, and no more; the count stays.
    static void ResizeParts(DynArray<MeshObjectX>& parts, int32_t n) { parts.ReserveExactly(n); }

    // ---- Loading and saving ----
    // Empties the slot and loads a scene (a file starting ";QVW") or an object file into it: 1, or
    // 0 with the slot not loaded (an object file that is missing, refused or without vertices; a
    // slot outside the table; storage that ran out, after "# malloc error" and the file's name).
    // An object file that fails keeps nothing it read or compiled: the slot holds one empty part
    // (none when storage ran out before that). A build in progress in the slot ends first.
    int32_t LoadObject(const char* fileName, int32_t slot);
    // What every load does first, and all that a load which fails before it reads anything leaves:
    // a build in progress in the slot ended, the slot emptied (no parts) and not loaded.
    void UnloadSlot(int32_t slot);
    // Part 0 of the slot (an empty object for a slot without parts) as a binary object file: 1 when
    // written, else 0 with any old file unchanged.
    int32_t SaveObject(const char* fileName, int32_t slot);

    // ---- Drawing ----
    void DrawObject(int32_t slot, int32_t frame, int32_t secondFrame, float tween, bool tweenFlag);
    // Part at frame under the current level; nothing for a frame the part has no list for.
    void DrawObjectPart(MeshObjectX& part, int32_t frame, int32_t secondFrame, float tween, bool tweenFlag);

    // ---- Collision tests (gfx3d/collision.h) of the slot's parts under the current level ----
    // 1 when some part is hit, else 0.
    int32_t CollideObjectBox(int32_t slot, uint32_t frame, Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3);
    int32_t CollideObjectSphere(int32_t slot, uint32_t frame, float radius, Vec3 centre);
    // The nearest world distance ahead over all parts, else the nearest behind (negative), else 0.
    float CollideObjectRay(int32_t slot, uint32_t frame, Vec3 origin, Vec3 direction);
    // 1.0 when some part is hit, else 0.0. The angle is the cone's half-angle in degrees, 0 to 90;
    // any other hits nothing (CollidePartCone).
    float CollideObjectCone(int32_t slot, uint32_t frame, Vec3 apex, Vec3 direction, float angle);

    // ---- Hooks with nothing to do on this platform ----
    void SetByteTable(const uint8_t*, int32_t) {}
    void SetIntWord(int32_t, uint32_t) {}
    void DebugCommand(int32_t, uint32_t, float, float, float, float, float, float, float, int32_t) {}
    void SetVector(float, float, float) {}
    void SetWordIntPair(uint32_t, int32_t, float, float) {}
    void DrawPoint(const float*, uint32_t, float) {}
    void DrawLine(const float*, const float*, uint32_t, float) {}
    void DrawSphere(const float*, float, uint32_t, int32_t) {}
    void DrawBox(const float*, const float*, const float*, const float*, uint32_t, int32_t) {}

    DynArray<ObjectSlot> slots;
    uint8_t frameFlag = 0;
    int8_t cullMode = 0;
    MatrixLevels levels;
    float pair[2] = {0, 0};
    uint8_t switches[3] = {0, 0, 0};  // kept for the command layer; nothing reads them
    OpenGLRainbows* device;
    Vec3 up{0, 1, 0};
    Vec3 eye{0, 0, 0};
    Vec3 target{0, 0, -1};
    int32_t normalsMode = 2;  // 1 or 2: EndObject builds normals (2 smooth by position)
    int32_t currentBuildSlot = -1;  // the slot whose object is being built, or -1

private:
    // Frame 0 of part 0 of the slot being built, or null when none is.
    MeshFrame* BuildFrame();
    // Runs one step of the build; storage that runs out in it ends the build (AbandonBuild).
    template <class Step>
    void BuildStep(Step step);
    // The build ended for want of storage: the line printed, the slot loaded with its part empty
    // and freed (display lists given back), no build going on.
    void AbandonBuild();
    void UnbindTexture();
};

// The projection of a world point to the screen (x, y, depth) and back. Neither has a back end on
// this platform: both give 0 and leave the result as it was.
int32_t ProjectWorldPoint(float x, float y, float z, float result[3]);
int32_t UnprojectScreenPoint(float x, float y, float depth, float result[3]);

// The one 3D module; null until the engine's start-up creates it.
extern Rainbows3D* Module3D;
