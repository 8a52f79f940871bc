#include "gfx3d/frontend/geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr int32_t kPlanes[6] = {1, 2, 4, 8, 16, 32};

// The signed distance of a vertex from one plane of the clip volume -w <= x, y, z <= w.
int32_t PlaneDistance(int32_t plane, const ScreenVertex& v) {
    switch (plane) {
        case 1: return WrapSub(v.w, v.x);
        case 2: return WrapAdd(v.w, v.x);
        case 4: return WrapSub(v.w, v.y);
        case 8: return WrapAdd(v.w, v.y);
        case 16: return WrapSub(v.w, v.z);
        default: return WrapAdd(v.w, v.z);
    }
}

// 1 when the distance d is negative, else 0.
int32_t Behind(int32_t d) { return static_cast<int32_t>(static_cast<uint32_t>(d) >> 31); }

// The six planes' bits of the vertex: bit k set when it lies outside plane k (the order of kPlanes).
int32_t ClipCode(const ScreenVertex& v) {
    return Behind(WrapSub(v.w, v.x)) | Behind(WrapAdd(v.w, v.x)) << 1 | Behind(WrapSub(v.w, v.y)) << 2 |
           Behind(WrapAdd(v.w, v.y)) << 3 | Behind(WrapSub(v.w, v.z)) << 4 | Behind(WrapAdd(v.w, v.z)) << 5;
}

// Four words, in a vector register where the processor has them: written once on the compiler's
// generic vectors, the code below needs no choice of versions.
typedef uint32_t Words4 __attribute__((vector_size(16)));

// Whether some of the slots lies outside some plane: the OR of every slot's six plane distances,
// w - (x, y, z) and w + (x, y, z) in the first three lanes, is negative.
bool SomeSlotOutside(const ScreenVertex* slots, int32_t count) {
    static_assert(offsetof(ScreenVertex, w) == offsetof(ScreenVertex, x) + 12, "x, y, z, w are four words in a row");
    Words4 distances{};
    for (int32_t s = 0; s < count; ++s) {
        Words4 position;
        std::memcpy(&position, &slots[s].x, sizeof position);
        const Words4 w = Words4{} + position[3];
        distances |= (w - position) | (w + position);
    }
    return static_cast<int32_t>(distances[0] | distances[1] | distances[2]) < 0;
}

// Where the edge from s to e crosses the plane, as a fraction of the way from s, 24 fraction bits.
int32_t CrossingParameter(int32_t ds, int32_t de) {
    return Low32Shr(WideMul(ds, FixReciprocal(WrapSub(ds, de))), 8);
}

int32_t Lerp24(int32_t a, int32_t b, int32_t t) {
    return WrapAdd(a, Low32Shr(WideMul(WrapSub(b, a), t), 24));
}

}  // namespace

GeometryStage::GeometryStage(swr::IRasterizer& rasterizer) : rasterizer(&rasterizer) {}

void GeometryStage::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    halfWidth = w / 2;
    halfHeight = h / 2;
    centreX = WrapShl(WrapAdd(x, w / 2), 16);
    centreY = WrapShl(WrapAdd(y, h / 2), 16);
}

void GeometryStage::SetDepthRange(int32_t nearZ, int32_t farZ) {
    depthCentre = static_cast<int32_t>((static_cast<int64_t>(nearZ) + farZ) / 2);
    depthHalfRange = static_cast<int32_t>((static_cast<int64_t>(farZ) - nearZ) / 2);
}

void GeometryStage::SetAttributeStream(int32_t i, int32_t stride, const void* pointer) {
    if (i < 0 || i >= kStreamCount) return;
    streams[i].stride = stride;
    streams[i].pointer = pointer;
}

void GeometryStage::DrawTriangles(int32_t count, const int32_t* list) {
    mode = kTriangles;
    if (vertexRoutine != nullptr) vertexRoutine(*this, count, list);
}

void GeometryStage::DrawLines(int32_t count, const int32_t* list) {
    mode = kLines;
    if (vertexRoutine != nullptr) vertexRoutine(*this, count, list);
}

void GeometryStage::DrawPoints(int32_t count, const int32_t* list) {
    mode = kPoints;
    if (vertexRoutine != nullptr) vertexRoutine(*this, count, list);
}

void GeometryStage::Flush() {
    switch (mode) {
        case kTriangles: FlushTriangles(); break;
        case kLines: FlushLines(); break;
        case kPoints: FlushPoints(); break;
        default: break;
    }
}

int32_t GeometryStage::ClipVertexLerp(int32_t t, int32_t a, int32_t b) {
    if (slotCount >= kSlotCapacity) return -1;
    const ScreenVertex va = slots[a];
    const ScreenVertex vb = slots[b];
    const int32_t number = slotCount;
    ScreenVertex& v = NewVertexSlot();
    v.x = Lerp24(va.x, vb.x, t);
    v.y = Lerp24(va.y, vb.y, t);
    v.z = Lerp24(va.z, vb.z, t);
    v.w = Lerp24(va.w, vb.w, t);
    const int32_t varyings = std::clamp(rasterizer->VaryingCount(), 0, 8);
    for (int32_t i = 0; i < varyings; ++i) v.varyings[i] = Lerp24(va.varyings[i], vb.varyings[i], t);
    return number;
}

int32_t GeometryStage::ComputeSlotCodes() {
    // Most batches lie wholly inside: the signs of every slot's distances first.
    if (!SomeSlotOutside(slots, slotCount)) return 0;
    int32_t all = 0;
    for (int32_t s = 0; s < slotCount; ++s) {
        codes_[s] = static_cast<uint8_t>(ClipCode(slots[s]));
        all |= codes_[s];
    }
    return all;
}

int32_t GeometryStage::ClipPolygon(int32_t plane, const int32_t* in, int32_t n, int32_t* out) {
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = in[i];
        const int32_t b = in[i + 1 < n ? i + 1 : 0];
        const int32_t da = PlaneDistance(plane, slots[a]);
        const int32_t db = PlaneDistance(plane, slots[b]);
        if (da >= 0) out[m++] = a;
        if ((da > 0 && db <= 0) || (da <= 0 && db > 0)) {
            const int32_t crossing = db < 0 ? ClipVertexLerp(CrossingParameter(db, da), b, a)
                                            : ClipVertexLerp(CrossingParameter(da, db), a, b);
            if (crossing < 0) return -1;
            out[m++] = crossing;
        }
    }
    return m;
}

void GeometryStage::ClipTriangles() {
    const int32_t all = ComputeSlotCodes();
    if (all != 0) ClipEachTriangle(all);
}

void GeometryStage::ClipEachTriangle(int32_t all) {
    const int32_t count = indexCount;
    int32_t polygon[kMaxClipPolygon];
    int32_t clipped[kMaxClipPolygon];
    for (int32_t k = 0; 3 * k + 2 < count; ++k) {
        int32_t* entry = &indices[3 * k];
        int32_t n = 3;
        for (int32_t i = 0; i < 3; ++i) {
            polygon[i] = entry[i];
            entry[i] = -1;
        }
        for (int32_t plane : kPlanes) {
            if ((all & plane) == 0) continue;
            n = ClipPolygon(plane, polygon, n, clipped);
            if (n < 3) break;
            std::memcpy(polygon, clipped, sizeof(int32_t) * static_cast<size_t>(n));
        }
        if (n < 3) continue;  // outside, or no slot left for it
        entry[0] = polygon[0];
        entry[1] = polygon[1];
        entry[2] = polygon[2];
        for (int32_t j = 3; j < n && indexCount + 3 <= kIndexCapacity; ++j) {
            indices[indexCount++] = polygon[0];
            indices[indexCount++] = polygon[j - 1];
            indices[indexCount++] = polygon[j];
        }
    }
}

void GeometryStage::ClipLines() {
    const int32_t all = ComputeSlotCodes();
    if (all == 0) return;
    for (int32_t k = 0; 2 * k + 1 < indexCount; ++k) {
        int32_t* entry = &indices[2 * k];
        const int32_t start = entry[0];
        const int32_t end = entry[1];
        entry[0] = entry[1] = -1;
        int32_t tIn = 0;
        int32_t tOut = 0;
        bool visible = true;
        for (int32_t plane : kPlanes) {
            if ((all & plane) == 0) continue;
            const int32_t d0 = PlaneDistance(plane, slots[start]);
            const int32_t d1 = PlaneDistance(plane, slots[end]);
            if (d0 < 0 && d1 < 0) {
                visible = false;
                break;
            }
            if (d0 < 0) tIn = std::max(tIn, CrossingParameter(d0, d1));
            if (d1 < 0) tOut = std::max(tOut, CrossingParameter(d1, d0));
            if (static_cast<int64_t>(tIn) + tOut >= 0x1000000) {
                visible = false;
                break;
            }
        }
        if (!visible) continue;
        int32_t first = start;
        int32_t second = end;
        if (codes_[start] != 0) first = ClipVertexLerp(tIn, start, end);
        if (codes_[end] != 0) second = ClipVertexLerp(tOut, end, start);
        if (first < 0 || second < 0) continue;
        entry[0] = first;
        entry[1] = second;
    }
}

void GeometryStage::ComputeClipCodes() {
    if (ComputeSlotCodes() == 0) return;
    for (int32_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= 0 && codes_[indices[i]] != 0) indices[i] = -1;
    }
}

__attribute__((always_inline)) inline void GeometryStage::ProjectSlot(ScreenVertex& v) {
    // Vertices in a row often share their w (every vertex of a 2D projection does): its
    // reciprocal is taken once for them, and kept for the next flush.
    if (v.w != lastW_) {
        lastW_ = v.w;
        lastQ_ = FixReciprocal(v.w);  // 0x7FFFFFFF for w = 0
    }
    const Fixed16 q = lastQ_;
    const Fixed16 x = FixMul(v.x, q);
    const Fixed16 y = FixMul(v.y, q);
    const Fixed16 z = FixMul(v.z, q);
    v.x = WrapAdd(WrapMul(halfWidth, x), centreX) >> 12;
    v.y = WrapSub(centreY, WrapMul(halfHeight, y)) >> 12;
    v.z = WrapAdd(depthCentre, Low32Shr(WideMul(z, depthHalfRange), 16));
}

void GeometryStage::ProjectVertices() {
    // What the front end hands over, one unclipped triangle of three fresh slots, names slots
    // 0, 1 and 2 once each.
    if (indexCount == 3 && slotCount == 3 && indices[0] == 0 && indices[1] == 1 && indices[2] == 2) {
        for (int32_t s = 0; s < 3; ++s) ProjectSlot(slots[s]);
        return;
    }
    // A slot counts as projected when its mark equals this flush's number; the marks are cleared
    // only when the number wraps.
    if (++projectPass_ == 0) {
        std::memset(projectedPass_, 0, sizeof(projectedPass_));
        projectPass_ = 1;
    }
    for (int32_t i = 0; i < indexCount; ++i) {
        const int32_t s = indices[i];
        if (s < 0 || projectedPass_[s] == projectPass_) continue;
        projectedPass_[s] = projectPass_;
        ProjectSlot(slots[s]);
    }
}

void GeometryStage::FlushTriangles() {
    ClipTriangles();
    ProjectVertices();
    for (int32_t k = 0; 3 * k + 3 <= indexCount; ++k) {
        if (indices[3 * k] == -1) continue;
        const ScreenVertex& a = slots[indices[3 * k]];
        const ScreenVertex& b = slots[indices[3 * k + 1]];
        const ScreenVertex& c = slots[indices[3 * k + 2]];
        // Positive when a, b, c run counter-clockwise on the screen (y grows downwards).
        const int32_t winding = WrapSub(WrapMul(WrapSub(c.y, b.y), WrapSub(a.x, b.x)),
                                        WrapMul(WrapSub(a.y, b.y), WrapSub(c.x, b.x)));
        if (winding <= 0) {
            if (cullMode != kCullClockwise) rasterizer->DrawTriangle(c, b, a);
        } else if (cullMode != kCullCounterClockwise) {
            rasterizer->DrawTriangle(a, b, c);
        }
    }
    slotCount = 0;
    indexCount = 0;
}

void GeometryStage::FlushLines() {
    ClipLines();
    ProjectVertices();
    for (int32_t k = 0; 2 * k + 2 <= indexCount; ++k) {
        if (indices[2 * k] == -1) continue;
        rasterizer->DrawLine(slots[indices[2 * k]], slots[indices[2 * k + 1]]);
    }
    slotCount = 0;
    indexCount = 0;
}

void GeometryStage::FlushPoints() {
    ComputeClipCodes();
    ProjectVertices();
    for (int32_t i = 0; i < indexCount; ++i) {
        if (indices[i] != -1) rasterizer->DrawPoint(slots[indices[i]]);
    }
    slotCount = 0;
    indexCount = 0;
}
