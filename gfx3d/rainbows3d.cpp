/*
 * Implements the 3D module declared in gfx3d/rainbows3d.h: a fixed table of object slots, object
 * building, loading and saving, drawing and collision tests. Building is a sequence of calls that
 * share currentBuildSlot: BeginObject sets it, NewObjectGroup and AddObjectVertex append source
 * entries to frame 0 of part 0 of that slot, and EndObject compiles the part and sets it back to
 * -1. Each building step runs under BuildStep, so running out of storage ends the build through
 * AbandonBuild instead of escaping. UnloadSlot, which every load calls first, also ends a build in
 * that slot. Drawing and collision tests apply the current level matrix from levels to each part
 * in turn.
 */
#include "gfx3d/rainbows3d.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "gfx2d/device.h"
#include "gfx3d/collision.h"
#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/gl.h"
#include "gfx3d/object_file.h"
#include "gfx3d/scene_file.h"
#include "gp2x/screen.h"

Rainbows3D* Module3D = nullptr;

// Both return 0 and never write to the result array.
int32_t ProjectWorldPoint(float, float, float, float*) { return 0; }
int32_t UnprojectScreenPoint(float, float, float, float*) { return 0; }

void ObjectSlot::Empty() {
    // Parts are cleared in reverse with the release flag 1 before the part list itself is freed.
    for (int32_t i = parts.count - 1; i >= 0; --i) parts.data[i].Clear(1);
    parts.Clear();
    textureEntries.Clear();
    loaded = 0;
    multiPart = 0;
}

Rainbows3D::Rainbows3D(OpenGLRainbows* device) : device(device) {
    slots.Reserve(kObjectSlots);
    // The count is set directly after reserving, so every one of the 4096 entries counts as a slot
    // from the start and Slot accepts any n from 0 to 4095.
    slots.count = kObjectSlots;
}

Rainbows3D::~Rainbows3D() {
    // Each slot is emptied first so its parts' storage is released before the table goes.
    for (int32_t i = slots.count - 1; i >= 0; --i) slots.data[i].Empty();
    slots.Clear();
}

// The bound is the table's count, so for example n 4096 or -1 gives null.
ObjectSlot* Rainbows3D::Slot(int32_t n) { return n >= 0 && n < slots.count ? &slots.data[n] : nullptr; }

void Rainbows3D::ClearDepthBuffer() {
    Gp2xScreen* screen = TheScreen;
    if (screen == nullptr || screen->depthBuffer == nullptr || screen->width <= 0 || screen->height <= 0) return;
    // Filling every byte with 0xFF makes each 16-bit entry 0xFFFF. The size is computed in size_t,
    // so 320 by 240 gives 153600 bytes.
    std::memset(screen->depthBuffer, 0xFF,
                static_cast<size_t>(screen->width) * static_cast<size_t>(screen->height) * sizeof(uint16_t));
}

void Rainbows3D::SetCullMode(int32_t mode) {
    // The value is stored even when it matches no mode; the front end's cull face then stays as it
    // was.
    cullMode = static_cast<int8_t>(mode);
    if (mode == kNoCulling) {
        GlCullFace(kGlCullNone);
    } else if (mode == kCullBackFaces) {
        GlCullFace(kGlBack);
    } else if (mode == kCullFrontFaces) {
        GlCullFace(kGlFront);
    }
}

void Rainbows3D::UnbindTexture() {
    if (device != nullptr) device->BindSpriteTexture(-1, -1, 0);
}

void Rainbows3D::Begin3D(float nearZ, float farZ, float fieldOfView) {
    frameFlag = 0;
    up = {0, 1, 0};
    int32_t width = 0, height = 0;
    if (device != nullptr) {
        width = device->viewport[2];
        height = device->viewport[3];
    }
    GlPerspective(fieldOfView, static_cast<float>(width) / static_cast<float>(height), nearZ, farZ);
    GlEnableDepthTest(1);
    switches[1] = switches[2] = 0;
    levels.Reset();
    cullMode = kNoCulling;
    GlCullFace(kGlCullNone);
    pair[0] = pair[1] = 0.0f;
    UnbindTexture();
    // The initial camera uses the up vector reset above, and it also resets the matrix levels.
    SetCamera(0, 0, 0, 0, 0, -1);
}

void Rainbows3D::SetCamera(float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ) {
    eye = {eyeX, eyeY, eyeZ};
    target = {targetX, targetY, targetZ};
    // The up vector is the one last given by SetUpVector or Begin3D, not a parameter.
    GlLookAt(eyeX, eyeY, eyeZ, targetX, targetY, targetZ, up.x, up.y, up.z);
    levels.Reset();
}

void Rainbows3D::LookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ, float upX,
                        float upY, float upZ) {
    // Unlike SetCamera, this neither stores eye and target nor resets the matrix levels.
    GlLookAt(eyeX, eyeY, eyeZ, centreX, centreY, centreZ, upX, upY, upZ);
}

void Rainbows3D::ApplyLevelMatrix() { GlMultMatrix(levels.Update().m); }

// ---- Building objects ---------------------------------------------------------------------------

namespace {

// Appends to the source vertices of the object being built. Their room doubles from a few
// entries: a small object takes little, a large one is copied a few times only.
void AppendSource(DynArray<MeshVertex>& source, const MeshVertex& vertex) {
    // Room is grown before it is full: from an empty list it becomes 4, and at 7 entries in room 8
    // it becomes 14.
    if (source.count + 1 >= source.capacity) source.ReserveExactly(source.count < 4 ? 4 : 2 * source.count);
    source.data[source.count++] = vertex;
}

}  // namespace

MeshFrame* Rainbows3D::BuildFrame() {
    ObjectSlot* slot = Slot(currentBuildSlot);
    // Null also when no build is in progress, since Slot(-1) is null, so vertex and group calls
    // then do nothing.
    if (slot == nullptr || slot->parts.count < 1 || slot->parts.data[0].frames.count < 1) return nullptr;
    return &slot->parts.data[0].frames.data[0];
}

template <class Step>
void Rainbows3D::BuildStep(Step step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        // Only std::bad_alloc is caught here; any other exception reaches the caller.
        AbandonBuild();
    }
}

void Rainbows3D::AbandonBuild() {
    std::puts(kOutOfStorageLine);
    ObjectSlot* slot = Slot(currentBuildSlot);
    // Reset before the slot check so that later vertex and group calls find no build frame.
    currentBuildSlot = -1;
    if (slot == nullptr) return;
    // The slot counts as loaded, as after a build with too few entries.
    slot->loaded = 1;
    slot->multiPart = 0;
    // No part at all when even the first could not be had.
    if (slot->parts.count > 0) slot->parts.data[0].Release();
}

void Rainbows3D::BeginObject(int32_t n, int32_t kind) {
    ObjectSlot* slot = Slot(n);
    if (slot == nullptr) return;
    // Parts are cleared with flag 0, unlike Empty, which clears them with flag 1.
    for (int32_t i = 0; i < slot->parts.count; ++i) slot->parts.data[i].Clear(0);
    slot->parts.count = 0;
    slot->loaded = 0;
    slot->textureEntries.count = 0;
    slot->multiPart = 0;
    currentBuildSlot = n;
    // If this step runs out of storage, AbandonBuild has already ended the build, and the
    // NewObjectGroup call below then finds no frame.
    BuildStep([&] {
        ResizeParts(slot->parts, 1);
        slot->parts.count = 1;
        slot->parts.data[0].frames.ReserveExactly(1);
        slot->parts.data[0].AddFrame();
    });
    NewObjectGroup(kind);
}

void Rainbows3D::NewObjectGroup(int32_t kind) {
    MeshFrame* frame = BuildFrame();
    if (frame == nullptr) return;
    MeshVertex start{};
    // A group start is a source entry whose colour holds the group marker: kind 0 gives triangles,
    // kind 2 a fan, and 1 or any other value a strip.
    start.colour = kind == 0 ? kGroupTriangles : kind == 2 ? kGroupFan : kGroupStrip;
    start.red = start.green = start.blue = 1.0f;
    BuildStep([&] { AppendSource(frame->source, start); });
}

void Rainbows3D::AddObjectVertex(float x, float y, float z, float u, float v, uint32_t colour) {
    MeshFrame* frame = BuildFrame();
    if (frame == nullptr) return;
    MeshVertex vertex{};
    vertex.position = {x, y, z};
    vertex.u = u;
    vertex.v = v;
    vertex.colour = colour;
    // The packed colour is kept and also split into float components for the vertex.
    ColourFloats(colour, vertex.red, vertex.green, vertex.blue);
    BuildStep([&] { AppendSource(frame->source, vertex); });
}

void Rainbows3D::EndObject() {
    ObjectSlot* slot = Slot(currentBuildSlot);
    if (slot == nullptr || slot->parts.count < 1) {
        currentBuildSlot = -1;
        return;
    }
    BuildStep([&] {
        MeshObjectX& part = slot->parts.data[0];
        slot->loaded = 1;
        slot->multiPart = 0;
        // Group-start entries count too: a group start with two vertices (3 entries) is kept,
        // while a start with one vertex (2 entries) leaves the part empty.
        if (part.frames.count == 0 || part.frames.data[0].source.count <= 2) {
            part.Clear(0);
            return;
        }
        // The steps must run in this order: rebuild from the source, then normals for mode 1 or 2
        // (mode 2 smooths), then the display lists, then the frame bounds.
        part.Rebuild();
        if (normalsMode == 1 || normalsMode == 2) part.BuildFromGroups(true, normalsMode == 2, false);
        // The qualified call runs MeshObjectX's own Compile, not an override.
        part.MeshObjectX::Compile();
        part.ComputeFrameBounds();
    });
    // Reached after a failed step as well; AbandonBuild has then already set it to -1.
    currentBuildSlot = -1;
}

// ---- Loading and saving -------------------------------------------------------------------------

namespace {

// The colour key of a device that has not changed it.
constexpr uint32_t kUnchangedColourKey = 0x8000FFu;

}  // namespace

void Rainbows3D::UnloadSlot(int32_t n) {
    ObjectSlot* slot = Slot(n);
    if (slot == nullptr) return;
    // The build would go on writing into the parts that loading replaces.
    if (currentBuildSlot == n) currentBuildSlot = -1;
    slot->Empty();
}

int32_t Rainbows3D::LoadObject(const char* fileName, int32_t n) {
    ObjectSlot* slot = Slot(n);
    if (slot == nullptr) return 0;
    // Emptying the slot first means every failure below leaves the slot not loaded.
    UnloadSlot(n);
    try {
        if (IsSceneFile(fileName)) {
            // A scene's result is returned as the scene loader gives it. Without a device the
            // loader gets the colour key of a device that has not changed it.
            return LoadQvwScene(fileName, *slot, device != nullptr ? device->colourKey : kUnchangedColourKey);
        }
        ResizeParts(slot->parts, 1);
        slot->parts.count = 1;
        MeshObjectX& part = slot->parts.data[0];
        // An object without frames is not loaded, so a file that gives none is read no further.
        if (QvdLoadOrThrow(part, fileName, 0, FramelessObject::kRefused) == 0 || part.frames.count == 0 ||
            part.frames.data[0].compact.count == 0) {
            // Release frees what was read as well, leaving one empty part.
            part.Release();
            return 0;
        }
        // The slot is marked loaded only once the load has given at least one compact vertex in
        // frame 0.
        slot->multiPart = 0;
        slot->loaded = 1;
        part.MeshObjectX::Compile();
        part.ComputeFrameBounds();
        return 1;
    } catch (const std::bad_alloc&) {
        // As for a file that cannot be read: the slot is not loaded, its one part (if it has one
        // still) empty, and nothing read or compiled is kept: no table, frame or display list.
        ReportOutOfStorage(fileName);
        slot->loaded = 0;
        // The part count is checked because storage can run out before ResizeParts has made the
        // part.
        if (slot->parts.count > 0) slot->parts.data[0].Release();
        return 0;
    }
}

int32_t Rainbows3D::SaveObject(const char* fileName, int32_t n) {
    ObjectSlot* slot = Slot(n);
    if (slot == nullptr) return 0;
    // Only part 0 is written, even for a scene of several parts.
    if (slot->parts.count > 0) return QvdWrite(slot->parts.data[0], fileName);
    const MeshObject empty;
    return QvdWrite(empty, fileName);
}

// ---- Drawing ------------------------------------------------------------------------------------

void Rainbows3D::DrawObject(int32_t n, int32_t frame, int32_t secondFrame, float tween, bool tweenFlag) {
    ObjectSlot* slot = Slot(n);
    if (slot == nullptr) return;
    // For a scene without textures, the texture is unbound before each part is drawn.
    if (slot->multiPart != 0) {
        for (int32_t i = 0; i < slot->parts.count; ++i) {
            if (slot->textureEntries.count == 0) UnbindTexture();
            DrawObjectPart(slot->parts.data[i], frame, secondFrame, tween, tweenFlag);
        }
    } else if (slot->parts.count > 0) {
        DrawObjectPart(slot->parts.data[0], frame, secondFrame, tween, tweenFlag);
    }
}

void Rainbows3D::DrawObjectPart(MeshObjectX& part, int32_t frame, int32_t, float, bool) {
    // The frame must have both a frame and a display list. secondFrame, tween and tweenFlag are
    // not used.
    if (frame < 0 || frame >= part.frames.count || frame >= part.displayLists.count) return;
    // Push and pop leave the front end's modelview as it was before the part was drawn.
    GlPushMatrix();
    GlMultMatrix(levels.Update().m);
    GlCallLists(part.displayLists.data[frame], 1);
    GlPopMatrix();
}

// ---- Collision tests ----------------------------------------------------------------------------

namespace {

// Calls test for part 0, 1, 2, ... of the slot until one reports a hit; 0 for a slot outside the
// table or without parts.
template <typename Test>
auto FirstPartHit(Rainbows3D& module, int32_t slot, Test test) -> decltype(test(module.slots.data[0].parts.data[0])) {
    // The return type is the test's own, int32_t or float, so the 0 answers take that type.
    const ObjectSlot* s = module.Slot(slot);
    if (s == nullptr) return 0;
    for (int32_t i = 0; i < s->parts.count; ++i) {
        // The first part with a nonzero result decides; later parts are not tested.
        if (const auto hit = test(s->parts.data[i]); hit != 0) return hit;
    }
    return 0;
}

}  // namespace

int32_t Rainbows3D::CollideObjectBox(int32_t slot, uint32_t frame, Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3) {
    // The level matrix is brought up to date once and used for every part.
    const Matrix4& level = levels.Update();
    return FirstPartHit(*this, slot, [&](const MeshObjectX& part) {
        return CollidePartBox(part, level, frame, centre, h1, h2, h3);
    });
}

int32_t Rainbows3D::CollideObjectSphere(int32_t slot, uint32_t frame, float radius, Vec3 centre) {
    const Matrix4& level = levels.Update();
    return FirstPartHit(*this, slot,
                        [&](const MeshObjectX& part) { return CollidePartSphere(part, level, frame, radius, centre); });
}

float Rainbows3D::CollideObjectCone(int32_t slot, uint32_t frame, Vec3 apex, Vec3 direction, float angle) {
    const Matrix4& level = levels.Update();
    return FirstPartHit(*this, slot, [&](const MeshObjectX& part) {
        return CollidePartCone(part, level, frame, apex, direction, angle);
    });
}

float Rainbows3D::CollideObjectRay(int32_t slot, uint32_t frame, Vec3 origin, Vec3 direction) {
    const Matrix4& level = levels.Update();
    const ObjectSlot* s = Slot(slot);
    if (s == nullptr) return 0;
    RayHits hits;
    // Unlike the other tests, every part is tested, and RayHits combines their results into the
    // nearest hit.
    for (int32_t i = 0; i < s->parts.count; ++i) hits.Take(CollidePartRay(s->parts.data[i], level, frame, origin, direction));
    return hits.Result();
}
