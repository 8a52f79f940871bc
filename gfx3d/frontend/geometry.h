// The geometry stage: collects the shaded vertices and primitives of a draw, clips them against
// the clip volume, projects them to 28.4 screen coordinates and a depth value, culls triangles by
// their winding and hands what remains to the rasterizer.
//
// The installed vertex-processing routine fills vertex slots (NewVertexSlot) and appends slot
// numbers (AddIndex); a full batch, or the routine's closing Flush, draws what was collected and
// empties both lists.
#pragma once

#include <cstdint>

#include "gfx3d/frontend/fixed.h"
#include "platform/swr/rasterizer.h"

class GeometryStage;

// Shades the vertices named by count indices into slots of the stage and appends their slot
// numbers; installed per draw from the vertex shader variant.
using VertexProcessingRoutine = void (*)(GeometryStage& stage, int32_t count, const int32_t* indices);

// Element i of a stream lies at pointer + i * stride bytes.
struct AttributeStream {
    int32_t stride = 0;
    const void* pointer = nullptr;
};

class GeometryStage {
public:
    enum PrimitiveMode : int32_t { kTriangles = 0, kLines = 1, kPoints = 2 };
    // Which triangles are dropped by their winding on the screen (y growing downwards).
    enum CullMode : int32_t { kCullNone = 0, kCullCounterClockwise = 1, kCullClockwise = 2 };

    // Index entries after which a batch is flushed.
    static constexpr int32_t kTriangleBatch = 96;
    static constexpr int32_t kLineBatch = 64;
    static constexpr int32_t kPointBatch = 32;
    static_assert(kPointBatch <= kLineBatch && kPointBatch <= kTriangleBatch, "the smallest batch");
    static constexpr int32_t kStreamCount = 3;

    // Clipping a polygon against one plane can at most double its vertices (every edge gives its
    // start and a crossing point), so a triangle clipped against all six planes has at most
    // 3 * 2^6 vertices and needs at most 3 + 6 + ... + 96 new slots. The pools hold a full
    // triangle batch in that worst case.
    static constexpr int32_t kMaxClipPolygon = 3 << 6;
    static constexpr int32_t kBatchTriangles = kTriangleBatch / 3;
    static constexpr int32_t kSlotCapacity = kTriangleBatch + kBatchTriangles * (kMaxClipPolygon - 3);
    static constexpr int32_t kIndexCapacity =
        kTriangleBatch + kBatchTriangles * (kMaxClipPolygon - 3) * 3;

    explicit GeometryStage(swr::IRasterizer& rasterizer);
    GeometryStage(const GeometryStage&) = delete;
    GeometryStage& operator=(const GeometryStage&) = delete;

    void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
    void SetDepthRange(int32_t nearZ, int32_t farZ);
    void SetAttributeStream(int32_t i, int32_t stride, const void* pointer);
    // A CullMode; any other value culls as kCullNone.
    void SetCullMode(int32_t mode) { cullMode = mode; }
    void SetVertexRoutine(VertexProcessingRoutine routine) { vertexRoutine = routine; }

    // Set the primitive mode and run the installed vertex routine (nothing when none is).
    void DrawTriangles(int32_t count, const int32_t* indices);
    void DrawLines(int32_t count, const int32_t* indices);
    void DrawPoints(int32_t count, const int32_t* indices);

    // The vertex routine's side.
    void BeginBatch() {}
    // The next free slot. When every slot is taken, a spare that is never drawn comes back
    // instead and the count stays; the batch sizes keep vertex processing far below the limit.
    ScreenVertex& NewVertexSlot() {
        if (slotCount >= kSlotCapacity) return spareSlot_;
        return slots[slotCount++];
    }
    // Appends a slot number; returns 1 when that filled the batch and it has been flushed.
    int32_t AddIndex(int32_t slot) {
        if (indexCount >= kIndexCapacity) return 0;
        indices[indexCount++] = slot;
        if (indexCount < kPointBatch) return 0;  // below every batch size
        const int32_t batch = mode == kTriangles ? kTriangleBatch
                              : mode == kLines   ? kLineBatch
                              : mode == kPoints  ? kPointBatch
                                                 : 0;
        if (batch == 0 || indexCount < batch) return 0;
        Flush();
        return 1;
    }
    void Flush();

    // The steps of the flushes.
    // A new slot between slots a and b: a + (((b - a) * t) >> 24) for x, y, z, w and the
    // rasterizer's varyings; t has 24 fraction bits. Returns the slot number, -1 when the slots
    // are used up.
    int32_t ClipVertexLerp(int32_t t, int32_t a, int32_t b);
    void ClipTriangles();
    void ClipLines();
    void ComputeClipCodes();  // for a point batch: removes the points outside
    void ProjectVertices();
    void FlushTriangles();
    void FlushLines();
    void FlushPoints();

    // The record.
    AttributeStream streams[kStreamCount];
    VertexProcessingRoutine vertexRoutine = nullptr;
    int32_t mode = kTriangles;
    ScreenVertex slots[kSlotCapacity];
    int32_t slotCount = 0;
    int32_t indices[kIndexCapacity];
    int32_t indexCount = 0;
    Fixed16 centreX = 0;  // pixels as 16.16
    Fixed16 centreY = 0;
    int32_t halfWidth = 0;  // pixels
    int32_t halfHeight = 0;
    int32_t depthHalfRange = 0x1FFFFFFF;
    int32_t depthCentre = 0x1FFFFFFF;
    int32_t cullMode = kCullClockwise;
    swr::IRasterizer* rasterizer;

private:
    // The clip codes of every slot in use; returns their OR. When that is 0 the codes are not
    // stored: nothing reads them.
    int32_t ComputeSlotCodes();
    // Steps 1 to 4 of the projection for one slot.
    void ProjectSlot(ScreenVertex& v);
    // ClipTriangles once some slot lies outside; all is the OR of the slots' codes.
    void ClipEachTriangle(int32_t all);
    // One plane of the polygon clipper; returns the new vertex count, -1 when the slots ran out.
    int32_t ClipPolygon(int32_t plane, const int32_t* in, int32_t n, int32_t* out);

    ScreenVertex spareSlot_;
    uint8_t codes_[kSlotCapacity];
    // ProjectVertices: the number of its latest pass, each slot's pass number when it was last
    // projected, and the last w with its reciprocal.
    uint32_t projectPass_ = 0;
    uint32_t projectedPass_[kSlotCapacity] = {};
    Fixed16 lastW_ = 0;
    Fixed16 lastQ_ = 0x7FFFFFFF;
};
