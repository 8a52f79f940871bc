#include "gfx3d/frontend/display_lists.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "raster/shader_variants.h"
#include "runtime/errors.h"

namespace {

DisplayList* scratchList = nullptr;

bool ListHandedOut(int64_t n) { return n >= 0 && n < Gl.lists.count && Gl.lists.data[n].released == 0; }

// Room for n elements of a, with n counted in 64 bits: a count beyond the engine's arrays is
// storage that is not available. exactly leaves nothing spare, for a list that keeps its elements
// (a recorded list).
template <class T>
void ReserveWide(DynArray<T>& a, int64_t n, bool exactly = false) {
    if (n > INT32_MAX - 256) RaiseRuntimeError(7);
    if (exactly) {
        a.ReserveExactly(static_cast<int32_t>(n));
    } else {
        a.Reserve(static_cast<int32_t>(n));
    }
}

// The floats of a run of vertices read straight from GlDrawPrimitive's buffer.
struct FloatBuffer {
    const float* vertices;
    int32_t stride;
};

const float* FromBuffer(const void* context, int32_t first, int32_t, float*) {
    const FloatBuffer& buffer = *static_cast<const FloatBuffer*>(context);
    return buffer.vertices + static_cast<int64_t>(first) * buffer.stride;
}

// The floats of each vertex: x, y, [z], [nx, ny, [nz]], u, v, [r, g, b, a].
int32_t FloatsPerVertex(int32_t hasZ, int32_t hasNormals, int32_t hasColours, int32_t hasColourSlots) {
    return 4 + (hasZ != 0) + (hasNormals != 0 ? 2 + (hasZ != 0) : 0) + (hasColours != 0 || hasColourSlots != 0 ? 4 : 0);
}

// The number of corners TriangleCorners writes for count vertices in mode: three per triangle.
int64_t CornerCount(int32_t mode, int32_t count) {
    switch (mode) {
        case kGlTriangles: return static_cast<int64_t>(count) / 3 * 3;
        case kGlTriangleStrip:
        case kGlTriangleFan: return count > 2 ? 3 * (static_cast<int64_t>(count) - 2) : 0;
        default: return 0;
    }
}

// Writes the corners of the triangles that count vertices make in mode, three per triangle (a
// strip's odd triangles swap their first two to keep the winding); returns the number written.
int32_t TriangleCorners(int32_t mode, int32_t count, int32_t* corners) {
    int32_t n = 0;
    switch (mode) {
        case kGlTriangles:
            for (int32_t i = 2; i < count; i += 3) corners[n++] = i - 2, corners[n++] = i - 1, corners[n++] = i;
            break;
        case kGlTriangleStrip:
            for (int32_t i = 2; i < count; ++i) {
                const int32_t k = i - 2;
                const int32_t odd = k & 1;
                corners[n++] = k + odd, corners[n++] = k + 1 - odd, corners[n++] = i;
            }
            break;
        case kGlTriangleFan:
            for (int32_t i = 2; i < count; ++i) corners[n++] = 0, corners[n++] = i - 1, corners[n++] = i;
            break;
        default: break;
    }
    return n;
}

// The floats of a vertex in order: x, y, [z], [nx, ny, [nz]], two texture slots, [four colour
// slots]; Z, N, T and C say which are there and taken. Builds count vertices from their floats
// already converted to 16.16 words, stride words apart; every field is written.
template <bool Z, bool N, bool T, bool C>
void BuildVertices(const Fixed16* words, int32_t stride, int32_t count, EngineVertex* out) {
    constexpr int32_t kNormal = Z ? 3 : 2;
    constexpr int32_t kTex = kNormal + (N ? (Z ? 3 : 2) : 0);
    constexpr int32_t kColour = kTex + 2;
    for (int32_t i = 0; i < count; ++i, words += stride) {
        EngineVertex& v = out[i];
        v.x = words[0];
        v.y = words[1];
        v.z = Z ? words[2] : 0;
        v.nx = N ? words[kNormal] : 0;
        v.ny = N ? words[kNormal + 1] : 0;
        v.nz = N && Z ? words[kNormal + 2] : 0;
        v.r = C ? words[kColour] : kFixOne;
        v.g = C ? words[kColour + 1] : kFixOne;
        v.b = C ? words[kColour + 2] : kFixOne;
        v.u = T ? words[kTex] : 0;
        v.v = T ? words[kTex + 1] : 0;
    }
}

using VertexBuilder = void (*)(const Fixed16*, int32_t, int32_t, EngineVertex*);

template <int32_t... Layouts>
constexpr VertexBuilder kBuilders[] = {BuildVertices<(Layouts & 8) != 0, (Layouts & 4) != 0, (Layouts & 2) != 0,
                                                     (Layouts & 1) != 0>...};

}  // namespace

// The list table grows 128 lists at a time up to this size, and by half its size beyond.
constexpr int32_t kListStep = 128;
constexpr int32_t kSteadyGrowthLists = 4096;

int32_t GlGenLists(int32_t n) {
    DynArray<DisplayList>& table = Gl.lists;
    // The first run of released lists long enough is handed out again, so that objects compiled
    // over and over do not grow the table.
    if (const int32_t reused = n > 0 ? Gl.releasedLists.FirstRun(n) : -1; reused >= 0) {
        for (int32_t k = reused; k < reused + n; ++k) {
            table.data[k].released = 0;
            Gl.releasedLists.Set(k, false);
        }
        return reused;
    }
    const int32_t first = table.count;
    const int64_t needed = static_cast<int64_t>(table.count) + (n > 0 ? n : 0);
    // A rebuilt table moves every list; numbers handed out stay valid.
    if (needed > INT32_MAX - 256) RaiseRuntimeError(7);
    Gl.releasedLists.Cover(static_cast<int32_t>(needed));
    // Every rebuild moves each list, so a table that kept growing by 128 lists would cost a time
    // growing with its size per list handed out; past kSteadyGrowthLists it grows by half its size.
    table.step = table.capacity < kSteadyGrowthLists ? kListStep : table.capacity / 2 / kListStep * kListStep;
    if (needed >= table.capacity) ReserveWide(table, needed);
    for (int32_t k = first; k < needed; ++k) table.data[k].released = 0;
    table.count = static_cast<int32_t>(needed);
    return first;
}

void GlDeleteLists(int32_t n, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int64_t number = static_cast<int64_t>(n) + i;
        if (!ListHandedOut(number)) continue;
        DisplayList& list = Gl.lists.data[number];
        if (Gl.recordingList == number) Gl.recordingList = -1;
        list.vertices.Clear();
        list.indices.Clear();
        list.released = 1;
        Gl.releasedLists.Set(static_cast<int32_t>(number), true);
    }
}

bool GlListHandedOut(int32_t n) { return ListHandedOut(n); }

void GlStartList(int32_t n) {
    if (!ListHandedOut(n)) return;
    DisplayList& list = Gl.lists.data[n];
    list.vertices.Empty();
    list.indices.Empty();
    Gl.recordingList = n;
}

void GlEndList() { Gl.recordingList = -1; }

void GlCallLists(int32_t n, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int64_t number = static_cast<int64_t>(n) + i;
        if (ListHandedOut(number)) GlDrawList(Gl.lists.data[number]);
    }
}

void GlDrawList(const DisplayList& list) {
    if (!GlInstallShaderVariants(list)) return;
    Gl.geometry.SetAttributeStream(0, sizeof(EngineVertex), list.vertices.data);
    Gl.modelViewProjection = FixMatrixMultiply(Gl.projection, Gl.modelview[Gl.modelviewLevel]);
    // One triangle per call: each is shaded, clipped, culled and drawn before the next.
    for (int32_t k = 0; k + 3 <= list.indices.count; k += 3) Gl.geometry.DrawTriangles(3, &list.indices.data[k]);
}

DisplayList& GlScratchList() {
    if (scratchList == nullptr) {
        scratchList = new DisplayList;
        std::atexit(FreeScratchList);
    }
    return *scratchList;
}

void FreeScratchList() {
    if (scratchList == nullptr) return;
    scratchList->indices.Clear();
    scratchList->vertices.Clear();
}

void GlDrawPrimitive(int32_t mode, int32_t count, const float* vertices, int32_t hasZ, int32_t hasNormals,
                     int32_t hasTexCoords, int32_t hasColours, int32_t hasColourSlots) {
    const FloatBuffer buffer{vertices, FloatsPerVertex(hasZ, hasNormals, hasColours, hasColourSlots)};
    GlDrawPrimitiveRuns(mode, count, FromBuffer, &buffer, hasZ, hasNormals, hasTexCoords, hasColours, hasColourSlots);
}

void GlDrawPrimitiveRuns(int32_t mode, int32_t count, GlVertexRun run, const void* context, int32_t hasZ,
                         int32_t hasNormals, int32_t hasTexCoords, int32_t hasColours, int32_t hasColourSlots) {
    if (count < 0) count = 0;
    const bool recording = Gl.recordingList >= 0;
    if (recording && !ListHandedOut(Gl.recordingList)) return;
    // A recorded list is built in place with room for just what it holds; the scratch list keeps
    // the room of its largest draw.
    DisplayList& list = recording ? Gl.lists.data[Gl.recordingList] : GlScratchList();
    list.indices.count = 0;
    list.vertices.count = 0;
    ReserveWide(list.indices, CornerCount(mode, count), recording);
    ReserveWide(list.vertices, count, recording);
    list.hasTexCoords = hasTexCoords;
    list.hasColours = hasColours;
    list.hasNormals = hasNormals;

    list.indices.count = TriangleCorners(mode, count, list.indices.data);

    // The floats go through the conversion a run of vertices at a time, then into the records.
    const int32_t stride = FloatsPerVertex(hasZ, hasNormals, hasColours, hasColourSlots);
    const VertexBuilder build = kBuilders<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>[
        (hasZ != 0) * 8 + (hasNormals != 0) * 4 + (hasTexCoords != 0) * 2 + (hasColours != 0)];
    constexpr int32_t kMostFloats = 12;  // x, y, z, three normals, two texture and four colour slots
    float floats[kGlVertexRun * kMostFloats];
    Fixed16 words[kGlVertexRun * kMostFloats];
    for (int32_t first = 0; first < count; first += kGlVertexRun) {
        const int32_t n = std::min(kGlVertexRun, count - first);
        FloatsToFixed(run(context, first, n, floats), n * stride, words);
        build(words, stride, n, &list.vertices.data[first]);
    }
    list.vertices.count = count;

    if (!recording) GlDrawList(list);
}
