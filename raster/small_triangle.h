// The small triangles' walk of the affine path: a triangle whose 28.4 bounding box spans less than
// kSmallSpan each way, whose reachable rows and columns all lie inside the clip rectangle and that
// no interlace restricts. Its rows need no clipping, and its edges carry no values: the value of a
// pixel is the left edge's start value plus gy per row walked and gx per column from the edge's
// first column, the same words as the stepped sums of the general walk, since both wrap modulo
// 2^32. Its versions (raster/small_triangles.cpp) shade a row one fragment after the other or at
// once on vectors.
#pragma once

#include <array>
#include <cstdint>

#include "platform/cpu_features.h"
#include "platform/swr/rasterizer.h"
#include "raster/depth_rows.h"
#include "raster/fragment.h"
#include "raster/shader_variants.h"
#include "raster/triangle_setup.h"

namespace raster_detail {

constexpr int32_t kSmallSpan = 16 * 16;

// Whether the triangle with this 28.4 bounding box takes the small triangles' path. The
// coordinates are held to +-2^22 so that no ceiling below wraps and no product of an edge's
// set-up leaves 32 bits.
VANTOR_INLINE bool FitsSmallPath(const swr::RasterizerSubdivAffine& r, int32_t minX, int32_t maxX, int32_t minY,
                                 int32_t maxY) {
    constexpr int32_t kLimit = 1 << 22;
    if (r.interlaceMask != 0 || minX < -kLimit || minY < -kLimit || maxX > kLimit || maxY > kLimit) return false;
    if (maxX - minX >= kSmallSpan || maxY - minY >= kSmallSpan) return false;
    const auto ceiling = [](int32_t v) { return (v + 15) >> 4; };
    return ceiling(minX) >= r.minX && ceiling(maxX) <= r.maxX && ceiling(minY) >= r.minY && ceiling(maxY) <= r.maxY;
}

// The column walk of one edge of a small triangle: StepEdge on x alone.
struct SmallEdge {
    int32_t x = 0, xStep = 0, errorStep = 0, errorLimit = 0, error = 0, y = 0, rowsLeft = 0;

    VANTOR_INLINE void Step() {
        x = WrapAdd(x, xStep);
        error = WrapAdd(error, errorStep);
        if (error >= errorLimit) {
            x = WrapAdd(x, 1);
            error = WrapSub(error, errorLimit);
        }
    }
};

// ceil(2^30 / d) for d = 1 to kSmallSpan - 1 (entry 0 unused).
struct SmallReciprocals {
    uint32_t of[kSmallSpan];
    constexpr SmallReciprocals() : of{} {
        for (uint32_t d = 1; d < kSmallSpan; ++d) of[d] = ((1u << 30) + d - 1) / d;
    }
};
inline constexpr SmallReciprocals kSmallReciprocals{};

// floor(n / (16 d)) for 0 < d < kSmallSpan and 0 <= n with n x 16 d <= 2^34, by one product with
// ceil(2^34 / (16 d)): the product overshoots n / (16 d) by less than n / 2^34 <= 1 / (16 d), too
// little to reach the next whole number.
VANTOR_INLINE int32_t SmallFloorDivide16(uint32_t n, int32_t d) {
    return static_cast<int32_t>((static_cast<uint64_t>(n) * kSmallReciprocals.of[d]) >> 34);
}

// SetUpEdgeColumns for an edge of a small triangle, the same columns without a division. With
// p.x = 16 px + fx and fy = 16 firstRow - p.y, the numerator of the first column is
// 16 dy px + s where s = fx dy + fy dx + 16 dy - 1; as fy < dy and |dx| < kSmallSpan,
// s + 16 x 16 dy lies in 0 .. 542 dy, which SmallFloorDivide16 divides exactly.
VANTOR_INLINE bool SetUpSmallEdgeColumns(SmallEdge& e, const ScreenVertex& p, const ScreenVertex& q) {
    const int32_t firstRow = (p.y + 15) >> 4;
    const int32_t rows = ((q.y + 15) >> 4) - firstRow;
    e.rowsLeft = rows > 0 ? rows : 0;
    if (e.rowsLeft == 0) return false;
    const int32_t dx = q.x - p.x;
    const int32_t dy = q.y - p.y;
    e.errorLimit = 16 * dy;
    const int32_t s = (p.x & 15) * dy + (16 * firstRow - p.y) * dx + e.errorLimit - 1 + 16 * e.errorLimit;
    const int32_t columns = SmallFloorDivide16(static_cast<uint32_t>(s), dy);
    e.x = (p.x >> 4) + columns - 16;
    e.error = s - columns * e.errorLimit;
    // floor(dx / dy) = floor(16 (dx + kSmallSpan dy) / 16 dy) - kSmallSpan.
    const int32_t steps = SmallFloorDivide16(static_cast<uint32_t>(16 * (dx + kSmallSpan * dy)), dy);
    e.xStep = steps - kSmallSpan;
    e.errorStep = 16 * dx - (e.xStep * e.errorLimit);
    e.y = firstRow;
    return true;
}

// A small triangle's rows one fragment after the other: count pixels from index on, the values
// v at the first and growing by the per-column gradients.
template <ShaderVariant V>
struct FragmentRows {
    explicit FragmentRows(const TriangleGradients& g) : gx(g.gx) {}
    VANTOR_INLINE void Shade(const FragmentTarget& t, uint32_t index, int32_t count, const uint32_t* v) const {
        ShadeRowByFragment<V>(t, index, count, v[kCarriedZ], gx[kCarriedZ], &v[kCarriedVaryings],
                              &gx[kCarriedVaryings]);
    }
    const uint32_t* gx;
};

// rows rows of a small triangle from row y on, between the left and the right edge, each shaded
// by rowShader; rowValues hold the values at column rowX of row y.
template <class C, class Rows>
VANTOR_INLINE void SmallRows(const FragmentTarget& t, const TriangleGradients& g, const Rows& rowShader,
                             SmallEdge& left, SmallEdge& right, int32_t rows, int32_t& y, uint32_t* rowValues,
                             int32_t rowX) {
    for (; rows > 0; --rows, ++y) {
        const int32_t count = right.x - left.x;
        if (count > 0) {
            uint32_t v[kCarriedSlots] = {};
            const uint32_t columns = static_cast<uint32_t>(left.x - rowX);
            ForEachCarried<C>([&](int32_t k) { v[k] = rowValues[k] + g.gx[k] * columns; });
            rowShader.Shade(t, t.Index(left.x, y), count, v);
        }
        ForEachCarried<C>([&](int32_t k) { rowValues[k] += g.gy[k]; });
        left.Step();
        right.Step();
    }
}

// A small triangle with its rows shaded by Rows (FragmentRows, or the vector rows of
// raster/small_triangles.cpp). A row has at most 16 pixels: the bounding box spans fewer than 256
// sixteenths.
template <ShaderVariant V, class Rows = FragmentRows<V>>
VANTOR_INLINE void FillSmallTriangle(const FragmentTarget& t, const ScreenVertex& a, const ScreenVertex& b,
                                     const ScreenVertex& c, int32_t area, const RowOrder& order) {
    using C = Carried<V, false>;
    const ScreenVertex& top = *order.top;
    const ScreenVertex& middle = *order.middle;
    const ScreenVertex& bottom = *order.bottom;
    SmallEdge longEdge;
    if (!SetUpSmallEdgeColumns(longEdge, top, bottom)) return;
    SmallEdge upper, lower;
    SetUpSmallEdgeColumns(upper, top, middle);
    SetUpSmallEdgeColumns(lower, middle, bottom);
    uint32_t values[3][kCarriedSlots];
    TriangleGradients g;
    SetUpGradients<C, false>(a, b, c, area, values, g);
    const Rows rowShader(g);

    int32_t y = longEdge.y;
    // The values at the left edge's first column and row, stepped by gy per row.
    uint32_t rowValues[kCarriedSlots] = {};
    if (order.middleLeft) {
        if (upper.rowsLeft > 0) {
            EdgeStartValues<C>(upper, top, ValuesAt(&top, a, b, values), g, rowValues);
            SmallRows<C>(t, g, rowShader, upper, longEdge, upper.rowsLeft, y, rowValues, upper.x);
        }
        if (lower.rowsLeft > 0) {
            EdgeStartValues<C>(lower, middle, ValuesAt(&middle, a, b, values), g, rowValues);
            SmallRows<C>(t, g, rowShader, lower, longEdge, lower.rowsLeft, y, rowValues, lower.x);
        }
    } else {
        const int32_t firstColumn = longEdge.x;
        EdgeStartValues<C>(longEdge, top, ValuesAt(&top, a, b, values), g, rowValues);
        if (upper.rowsLeft > 0) {
            SmallRows<C>(t, g, rowShader, longEdge, upper, upper.rowsLeft, y, rowValues, firstColumn);
        }
        if (lower.rowsLeft > 0) {
            SmallRows<C>(t, g, rowShader, longEdge, lower, lower.rowsLeft, y, rowValues, firstColumn);
        }
    }
}

using SmallTriangleRoutine = void (*)(const FragmentTarget& t, const ScreenVertex& a, const ScreenVertex& b,
                                      const ScreenVertex& c, int32_t area, const RowOrder& order);

// The versions of variant's small-triangle fill by vector set: FillSmallTriangle with the fragments
// one after the other, and with each row shaded at once on AVX-512 vectors (the same words).
const platform::Versions<SmallTriangleRoutine>& SmallTriangleFillVersions(ShaderVariant variant);

// By variant, the widest version of each fill that this processor runs.
std::array<SmallTriangleRoutine, kShaderVariantCount> ChooseSmallTriangleFills();

// The variant's fill in the version chosen on the first call.
VANTOR_INLINE SmallTriangleRoutine WidestSmallTriangleFill(ShaderVariant variant) {
    static const std::array<SmallTriangleRoutine, kShaderVariantCount> fills = ChooseSmallTriangleFills();
    return fills[static_cast<size_t>(variant)];
}

}  // namespace raster_detail
