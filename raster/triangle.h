// The triangle and span routines of the fragment variants.
//
// A triangle fills the pixels whose sample point (the pixel's top-left corner) lies inside it, a
// point on a top or left edge counting as inside and one on a bottom or right edge as outside. It
// is walked row by row along its edges with exact integer stepping. On the affine path the depth
// value and the varyings change linearly on the screen and each row is filled here; on the
// perspective path q = 1/w, z and every varying times q change linearly, and each row goes to the
// variant's span routine, which divides by q again every 16 columns.
//
// Here: the general walk, the span and the dispatcher. The set-up the walks share is in
// raster/triangle_setup.h; small triangles on the affine path take the walk of
// raster/small_triangle.h.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gfx3d/frontend/fixed.h"
#include "platform/swr/rasterizer.h"
#include "raster/depth_rows.h"
#include "raster/fragment.h"
#include "raster/points_lines.h"
#include "raster/small_triangle.h"
#include "raster/triangle_setup.h"

namespace raster_detail {

// count pixels from index on, pixel k with z + k x zStep and the varyings s[i] + k x step[i]: the
// depth-tested variants through the widest row this processor runs.
template <ShaderVariant V>
VANTOR_INLINE void SpanPixels(const FragmentTarget& t, uint32_t index, int32_t count, uint32_t z, uint32_t zStep,
                              const uint32_t* s, const uint32_t* step) {
    if constexpr (VariantTraits<V>::kZ) {
        WidestDepthRow(V)(t, index, count, z, zStep, s, step);
    } else {
        ShadeRowByFragment<V>(t, index, count, z, zStep, s, step);
    }
}

// One row on the perspective path: see RasterSpan below.
template <ShaderVariant V>
VANTOR_INLINE void FillSpan(const FragmentTarget& t, const TriangleEdge& start, int32_t endColumn, int32_t minX,
                            int32_t maxX) {
    using T = VariantTraits<V>;
    constexpr int32_t n = T::kVaryings;
    constexpr int32_t slots = n > 0 ? n : 1;
    const int32_t end = std::min(endColumn, maxX);
    int32_t x = start.x;
    const uint32_t row = t.Index(0, start.y);
    if constexpr (n == 0 && !T::kZ) {
        for (x = std::max(x, minX); x < end; ++x) ShadeFragment<V>(t, row + static_cast<uint32_t>(x), 0, nullptr);
        return;
    } else {
        const TriangleGradients& g = *start.gradients;
        uint32_t q = start.values[kCarriedQ];
        uint32_t z = start.values[kCarriedZ];
        uint32_t aq[slots];
        for (int32_t i = 0; i < n; ++i) aq[i] = start.values[kCarriedVaryings + i];
        const uint32_t dq = g.gx[kCarriedQ];
        const uint32_t dz = g.gx[kCarriedZ];
        const uint32_t* daq = &g.gx[kCarriedVaryings];
        if (x < minX) {
            const uint32_t d = static_cast<uint32_t>(WrapSub(minX, x));
            q += d * dq;
            z += d * dz;
            for (int32_t i = 0; i < n; ++i) aq[i] += d * daq[i];
            x = minX;
        }
        uint32_t s[slots] = {};
        uint32_t step[slots] = {};
        // Full segments of 16 columns: the true values at both ends, linear in between.
        while (static_cast<int64_t>(x) + 16 <= end) {
            if constexpr (n > 0) {
                const Fixed16 w0 = FixReciprocal(static_cast<int32_t>(q));
                const Fixed16 w1 = FixReciprocal(static_cast<int32_t>(q + 16 * dq));
                for (int32_t i = 0; i < n; ++i) {
                    s[i] = static_cast<uint32_t>(FixMul(static_cast<int32_t>(aq[i]), w0));
                    const uint32_t e = static_cast<uint32_t>(FixMul(static_cast<int32_t>(aq[i] + 16 * daq[i]), w1));
                    step[i] = static_cast<uint32_t>(static_cast<int32_t>(e - s[i]) / 16);
                }
            }
            const uint32_t zStep = static_cast<uint32_t>(static_cast<int32_t>(16 * dz) / 16);
            SpanPixels<V>(t, row + static_cast<uint32_t>(x), 16, z, zStep, s, step);
            q += 16 * dq;
            z += 16 * dz;
            for (int32_t i = 0; i < n; ++i) aq[i] += 16 * daq[i];
            x += 16;
        }
        // The tail of fewer than 16 columns, stepped by the reciprocal of its length.
        const int64_t left = static_cast<int64_t>(end) - x;
        if (left <= 0) return;
        const int32_t columns = static_cast<int32_t>(left);
        const Fixed16 r = FixReciprocal(columns << 16);
        const uint32_t zStep =
            T::kZ ? static_cast<uint32_t>(FixMul(static_cast<int32_t>(static_cast<uint32_t>(columns) * dz), r)) : 0;
        if constexpr (n > 0) {
            const Fixed16 w0 = FixReciprocal(static_cast<int32_t>(q));
            const Fixed16 w1 = FixReciprocal(static_cast<int32_t>(q + static_cast<uint32_t>(columns) * dq));
            for (int32_t i = 0; i < n; ++i) {
                s[i] = static_cast<uint32_t>(FixMul(static_cast<int32_t>(aq[i]), w0));
                const uint32_t e = static_cast<uint32_t>(
                    FixMul(static_cast<int32_t>(aq[i] + static_cast<uint32_t>(columns) * daq[i]), w1));
                step[i] = static_cast<uint32_t>(FixMul(static_cast<int32_t>(e - s[i]), r));
            }
        }
        SpanPixels<V>(t, row + static_cast<uint32_t>(x), columns, z, zStep, s, step);
    }
}

// count pixels of one row on the affine path from index on, the values starting at start and
// growing by step per pixel. Pixel k takes start + k x step, the same words as k additions; the
// loop is written so that the variants without a per-pixel test can be vectorised, and the
// depth-tested variants take the widest row this processor runs.
template <ShaderVariant V, class C>
VANTOR_INLINE void AffineRow(const FragmentTarget& t, uint32_t index, int32_t count, const uint32_t* start,
                             const uint32_t* step) {
    if constexpr (VariantTraits<V>::kZ) {
        WidestDepthRow(V)(t, index, count, start[kCarriedZ], step[kCarriedZ], start + kCarriedVaryings,
                          step + kCarriedVaryings);
    } else {
        uint32_t first[kCarriedSlots] = {};
        uint32_t delta[kCarriedSlots] = {};
        ForEachCarried<C>([&](int32_t k) {
            first[k] = start[k];
            delta[k] = step[k];
        });
        for (int32_t i = 0; i < count; ++i) {
            uint32_t v[kCarriedSlots] = {};
            ForEachCarried<C>([&](int32_t k) { v[k] = first[k] + static_cast<uint32_t>(i) * delta[k]; });
            ShadeFragment<V>(t, static_cast<size_t>(index) + static_cast<size_t>(i), v[kCarriedZ],
                             &v[kCarriedVaryings]);
        }
    }
}

// The values at the vertices, their gradients, and the upper (top to middle), lower (middle to
// bottom) and long (top to bottom) edge; the first two carry the values when carryShort is set,
// the long one when carryLong is.
template <class C, bool Perspective>
VANTOR_INLINE void SetUpTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int32_t area,
                                 const RowOrder& order, uint32_t (&values)[3][kCarriedSlots], TriangleGradients& g,
                                 TriangleEdge& upper, TriangleEdge& lower, TriangleEdge& longEdge, bool carryShort,
                                 bool carryLong) {
    SetUpGradients<C, Perspective>(a, b, c, area, values, g);
    const uint32_t* topValues = ValuesAt(order.top, a, b, values);
    SetUpEdge<C>(upper, *order.top, *order.middle, topValues, g, carryShort);
    SetUpEdge<C>(lower, *order.middle, *order.bottom, ValuesAt(order.middle, a, b, values), g, carryShort);
    SetUpEdge<C>(longEdge, *order.top, *order.bottom, topValues, g, carryLong);
}

// The general walk: the left edge carries the values, rows are clipped and pass the interlace rule.
template <ShaderVariant V, bool Perspective>
void FillTriangle(const swr::RasterizerSubdivAffine& r, const FragmentTarget& t, const ScreenVertex& a,
                  const ScreenVertex& b, const ScreenVertex& c, int32_t area, const RowOrder& order) {
    using C = Carried<V, Perspective>;
    uint32_t values[3][kCarriedSlots];
    TriangleGradients g;
    TriangleEdge upper{}, lower{}, longEdge{};
    SetUpTriangle<C, Perspective>(a, b, c, area, order, values, g, upper, lower, longEdge, order.middleLeft,
                                  !order.middleLeft);

    const auto drawRow = [&](const TriangleEdge& left, const TriangleEdge& right) {
        const int32_t y = left.y;
        if (!RowPasses(r, y) || y < r.minY || y >= r.maxY) return;
        if constexpr (Perspective) {
            FillSpan<V>(t, left, right.x, r.minX, r.maxX);
        } else {
            const int32_t end = std::min(right.x, r.maxX);
            int32_t x = left.x;
            uint32_t v[kCarriedSlots] = {};
            ForEachCarried<C>([&](int32_t k) { v[k] = left.values[k]; });
            if (x < r.minX) {
                const uint32_t d = static_cast<uint32_t>(WrapSub(r.minX, x));
                ForEachCarried<C>([&](int32_t k) { v[k] += g.gx[k] * d; });
                x = r.minX;
            }
            if (x < end) AffineRow<V, C>(t, t.Index(x, y), end - x, v, g.gx);
        }
    };
    // The left edge carries the values; the right edge is walked for its column alone.
    const auto walk = [&](TriangleEdge& left, TriangleEdge& right, int32_t rows) {
        for (; rows > 0; --rows) {
            drawRow(left, right);
            StepEdge<C, true>(left);
            StepEdge<C, false>(right);
        }
    };
    if (order.middleLeft) {
        walk(upper, longEdge, upper.rowsLeft);
        walk(lower, longEdge, lower.rowsLeft);
    } else {
        walk(longEdge, upper, upper.rowsLeft);
        walk(longEdge, lower, lower.rowsLeft);
    }
}

}  // namespace raster_detail

// One row of a triangle on the perspective path: columns max(start.x, minX) to
// min(endColumn, maxX) - 1 of row start.y, from the start edge's q, z and varyings times q and the
// triangle's per-column gradients. Segments of 16 columns take the true values at both ends and
// step linearly in between (their steps divided by 16, truncating toward zero); the tail of fewer
// than 16 steps by the reciprocal of its length. The caller has accepted the row.
template <ShaderVariant V>
void RasterSpan(const TriangleEdge& start, const int32_t& endColumn, int32_t minX, int32_t maxX) {
    FragmentTarget t;
    if (!t.Load<V>()) return;
    raster_detail::FillSpan<V>(t, start, endColumn, minX, maxX);
}

// How the small triangles of the affine path are filled: by the general walk, by their own walk
// one fragment at a time, or by their own walk in the widest version this processor runs. All
// three give the same words.
enum class SmallFill { General, Fragments, Vectors };

template <ShaderVariant V, SmallFill Small = SmallFill::Vectors>
void RasterTriangle(const swr::RasterizerSubdivAffine& r, const ScreenVertex& a, const ScreenVertex& b,
                    const ScreenVertex& c) {
    const int32_t minX = std::min({a.x, b.x, c.x});
    const int32_t maxX = std::max({a.x, b.x, c.x});
    const int32_t minY = std::min({a.y, b.y, c.y});
    const int32_t maxY = std::max({a.y, b.y, c.y});
    if ((minX >> 4) >= r.maxX || (minY >> 4) >= r.maxY || (maxX >> 4) < r.minX || (maxY >> 4) < r.minY) return;
    // A vertex below the last row whose number (y + 15) >> 4 can be formed: the rows of its edges
    // cannot be counted, so the triangle is refused.
    if (maxY > raster_detail::kLowestVertexY) return;
    // Twice the area in 1/256 of a square pixel, positive when a, b, c run counter-clockwise on
    // the screen; clockwise, degenerate and tiny triangles draw nothing.
    const int32_t area = WrapSub(WrapMul(WrapSub(a.x, b.x), WrapSub(c.y, a.y)),
                                 WrapMul(WrapSub(a.y, b.y), WrapSub(c.x, a.x)));
    if (area <= 15) return;
    FragmentTarget t;
    if (!t.Load<V>()) return;
    const raster_detail::RowOrder order = raster_detail::SortByRow(a, b, c);
    if (r.perspective != 0 && area >= r.areaThreshold) {
        raster_detail::FillTriangle<V, true>(r, t, a, b, c, area, order);
    } else if (Small != SmallFill::General && raster_detail::FitsSmallPath(r, minX, maxX, minY, maxY)) {
        // The plain version is called directly, so that it is inlined here.
        const raster_detail::SmallTriangleRoutine fill =
            Small == SmallFill::Vectors ? raster_detail::WidestSmallTriangleFill(V) : nullptr;
        if (fill != nullptr && fill != &raster_detail::FillSmallTriangle<V>) {
            fill(t, a, b, c, area, order);
        } else {
            raster_detail::FillSmallTriangle<V>(t, a, b, c, area, order);
        }
    } else {
        raster_detail::FillTriangle<V, false>(r, t, a, b, c, area, order);
    }
}
