// The vertex shaders: each transforms a front-end vertex by the model-view-projection matrix into
// clip space and writes its variant's varyings; each vertex-processing routine feeds the geometry
// stage through a 16-entry vertex cache, so that a vertex named twice in one call is shaded once.
#pragma once

#include <cstdint>

#include "gfx3d/frontend/geometry.h"
#include "gfx3d/frontend/gl_state.h"
#include "raster/fragment.h"

namespace raster_detail {

// Row `row` of m times (x, y, z, 1.0): the 64-bit sum of the four products shifted once.
VANTOR_INLINE Fixed16 TransformRow(const FixMatrix& m, int32_t row, Fixed16 x, Fixed16 y, Fixed16 z) {
    return FixAccumulator()
        .Add(m.m[row * 4], x)
        .Add(m.m[row * 4 + 1], y)
        .Add(m.m[row * 4 + 2], z)
        .Add(m.m[row * 4 + 3], kFixOne)
        .Shifted(16);
}

// Whether m only scales and translates (every 2D projection does): its products with the zero
// elements add nothing to the rows' sums, and w comes out as 1.0.
inline bool ScalesAndTranslates(const FixMatrix& m) {
    // The OR of the elements that must be 0 and of m[15] - 1.0 (as the difference of the bits).
    const uint32_t rest = static_cast<uint32_t>(m.m[1] | m.m[2] | m.m[4] | m.m[6] | m.m[8] | m.m[9] | m.m[12] |
                                                m.m[13] | m.m[14] | (m.m[15] ^ kFixOne));
    return rest == 0;
}

}  // namespace raster_detail

// The light of a vertex from its normal and the light vector: 0 facing away, 15.5 across, 31.0
// facing the light, for unit vectors.
VANTOR_INLINE Fixed16 VertexLight(const EngineVertex& v, const Fixed16 light[3]) {
    const Fixed16 d = FixAccumulator().Add(v.nx, light[0]).Add(v.ny, light[1]).Add(v.nz, light[2]).Shifted(16);
    return WrapMul(WrapAdd(0x8000, FixMul(0x8000, d)), 31);
}

// ShadeVertex; ScaleTranslate leaves out the products with the elements that are zero in such a
// matrix, which gives the same words.
template <VertexShaderVariant V, bool ScaleTranslate>
VANTOR_INLINE void ShadeVertexBy(const FixMatrix& m, const EngineVertex& in, ScreenVertex& out) {
    using T = VertexTraits<V>;
    if constexpr (ScaleTranslate) {
        const auto row = [&](int32_t r, Fixed16 v) {
            return FixAccumulator().Add(m.m[r * 5], v).Add(m.m[r * 4 + 3], kFixOne).Shifted(16);
        };
        out.x = row(0, in.x);
        out.y = row(1, in.y);
        out.z = row(2, in.z);
        out.w = kFixOne;
    } else {
        out.x = raster_detail::TransformRow(m, 0, in.x, in.y, in.z);
        out.y = raster_detail::TransformRow(m, 1, in.x, in.y, in.z);
        out.z = raster_detail::TransformRow(m, 2, in.x, in.y, in.z);
        out.w = raster_detail::TransformRow(m, 3, in.x, in.y, in.z);
    }
    int32_t next = 0;
    if constexpr (T::kTex) {
        out.varyings[next++] = in.u;
        out.varyings[next++] = in.v;
    }
    if constexpr (T::kCol) {
        out.varyings[next++] = in.r;
        out.varyings[next++] = in.g;
        out.varyings[next++] = in.b;
    }
    if constexpr (T::kLit) out.varyings[next++] = VertexLight(in, Gl.light);
}

template <VertexShaderVariant V>
VANTOR_INLINE void ShadeVertex(const EngineVertex& in, ScreenVertex& out) {
    ShadeVertexBy<V, false>(Gl.modelViewProjection, in, out);
}

namespace raster_detail {

template <VertexShaderVariant V, bool ScaleTranslate>
void ProcessVerticesBy(GeometryStage& stage, int32_t count, const int32_t* indices) {
    constexpr int32_t kCacheEntries = 16;
    int32_t cachedIndex[kCacheEntries];
    int32_t cachedSlot[kCacheEntries] = {};
    for (int32_t& i : cachedIndex) i = -1;
    int32_t next = 0;  // the slot number the next fresh slot gets
    stage.BeginBatch();
    const auto* base = static_cast<const char*>(stage.streams[0].pointer);
    const int64_t stride = stage.streams[0].stride;
    const FixMatrix& m = Gl.modelViewProjection;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = indices[k];
        const int32_t e = i & (kCacheEntries - 1);
        if (cachedIndex[e] != i) {
            ScreenVertex& slot = stage.NewVertexSlot();
            ShadeVertexBy<V, ScaleTranslate>(m, *reinterpret_cast<const EngineVertex*>(base + i * stride), slot);
            cachedIndex[e] = i;
            cachedSlot[e] = next++;
        }
        if (stage.AddIndex(cachedSlot[e]) == 1) {
            for (int32_t& c : cachedIndex) c = -1;
            next = 0;
        }
    }
    stage.Flush();
}

}  // namespace raster_detail

// Shades the vertices named by count indices of stream 0 into fresh slots of the stage (each once
// while it stays in the cache) and appends one slot number per index; ends with a flush.
template <VertexShaderVariant V>
void ProcessVertices(GeometryStage& stage, int32_t count, const int32_t* indices) {
    if (raster_detail::ScalesAndTranslates(Gl.modelViewProjection)) {
        raster_detail::ProcessVerticesBy<V, true>(stage, count, indices);
    } else {
        raster_detail::ProcessVerticesBy<V, false>(stage, count, indices);
    }
}
