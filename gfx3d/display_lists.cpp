// Display lists and primitive submission: everything the front end draws is a display list, a set
// of EngineVertex records with three indices per triangle. GlDrawPrimitive turns float vertices
// into one (a private scratch list drawn at once, or the list being recorded); GlDrawList draws
// one under the current state.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx3d/gl.h"
#include "runtime/errors.h"

namespace {

DisplayList* scratchList = nullptr;

bool ListHandedOut(int64_t n) { return n >= 0 && n < Gl.lists.count && Gl.lists.data[n].released == 0; }

// Room for n elements of a, with n counted in 64 bits: a count beyond the engine's arrays is
// storage that is not available.
template <class T>
void ReserveWide(DynArray<T>& a, int64_t n) {
    if (n > INT32_MAX - 256) RaiseRuntimeError(7);
    a.Reserve(static_cast<int32_t>(n));
}

template <class T>
void CopyArray(DynArray<T>& to, const DynArray<T>& from) {
    to.Empty();
    to.Reserve(from.count);
    if (from.count > 0) std::memcpy(to.data, from.data, sizeof(T) * static_cast<size_t>(from.count));
    to.count = from.count;
}

// The triangle that vertex i completes in mode, if any.
bool TriangleEndingAt(int32_t mode, int32_t i, int32_t triangle[3]) {
    switch (mode) {
        case 4:
            if (i % 3 != 2) return false;
            triangle[0] = i - 2, triangle[1] = i - 1, triangle[2] = i;
            return true;
        case 5: {
            if (i < 2) return false;
            const int32_t k = i - 2;  // odd triangles swap their first two to keep the winding
            triangle[0] = (k & 1) == 0 ? k : k + 1, triangle[1] = (k & 1) == 0 ? k + 1 : k, triangle[2] = i;
            return true;
        }
        case 6:
            if (i < 2) return false;
            triangle[0] = 0, triangle[1] = i - 1, triangle[2] = i;
            return true;
        default:
            return false;
    }
}

}  // namespace

int32_t GlGenLists(int32_t n) {
    DynArray<DisplayList>& table = Gl.lists;
    // A run of released lists is handed out again, so that objects compiled over and over do
    // not grow the table.
    int32_t run = 0;
    for (int32_t i = 0; n > 0 && i < table.count; ++i) {
        run = table.data[i].released != 0 ? run + 1 : 0;
        if (run < n) continue;
        for (int32_t k = i - n + 1; k <= i; ++k) table.data[k].released = 0;
        return i - n + 1;
    }
    const int32_t first = table.count;
    const int64_t needed = static_cast<int64_t>(table.count) + (n > 0 ? n : 0);
    // A rebuilt table moves every list; numbers handed out stay valid.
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
    DisplayList& scratch = GlScratchList();
    if (count < 0) count = 0;
    ReserveWide(scratch.indices, 3 * static_cast<int64_t>(count));
    scratch.indices.count = 0;
    ReserveWide(scratch.vertices, count);
    scratch.vertices.count = count;
    scratch.hasTexCoords = hasTexCoords;
    scratch.hasColours = hasColours;
    scratch.hasNormals = hasNormals;

    const float* in = vertices;
    for (int32_t i = 0; i < count; ++i) {
        int32_t triangle[3];
        if (TriangleEndingAt(mode, i, triangle)) {
            for (int32_t corner : triangle) scratch.indices.data[scratch.indices.count++] = corner;
        }
        EngineVertex& v = scratch.vertices.data[i];
        v = EngineVertex{};
        v.x = FloatToFixed(*in++);
        v.y = FloatToFixed(*in++);
        if (hasZ != 0) v.z = FloatToFixed(*in++);
        if (hasNormals != 0) {
            v.nx = FloatToFixed(*in++);
            v.ny = FloatToFixed(*in++);
            if (hasZ != 0) v.nz = FloatToFixed(*in++);
        }
        if (hasTexCoords != 0) {
            v.u = FloatToFixed(in[0]);
            v.v = FloatToFixed(in[1]);
        }
        in += 2;
        if (hasColours != 0) {
            v.r = FloatToFixed(in[0]);
            v.g = FloatToFixed(in[1]);
            v.b = FloatToFixed(in[2]);
            in += 4;
        } else {
            v.r = v.g = v.b = kFixOne;
            if (hasColourSlots != 0) in += 4;
        }
    }

    if (Gl.recordingList >= 0) {
        if (!ListHandedOut(Gl.recordingList)) return;
        DisplayList& list = Gl.lists.data[Gl.recordingList];
        CopyArray(list.vertices, scratch.vertices);
        CopyArray(list.indices, scratch.indices);
        list.hasTexCoords = scratch.hasTexCoords;
        list.hasColours = scratch.hasColours;
        list.hasNormals = scratch.hasNormals;
        return;
    }
    GlDrawList(scratch);
}
