// The triangle and span routines of the fragment variants.
//
// A triangle fills the pixels whose sample point (the pixel's top-left corner) lies inside it, a
// point on a top or left edge counting as inside and one on a bottom or right edge as outside. It
// is walked row by row along its edges with exact integer stepping. On the affine path the depth
// value and the varyings change linearly on the screen and each row is filled here; on the
// perspective path q = 1/w, z and every varying times q change linearly, and each row goes to the
// variant's span routine, which divides by q again every 16 columns.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "gfx3d/frontend/fixed.h"
#include "platform/cpu_features.h"
#include "platform/swr/rasterizer.h"
#include "raster/depth_rows.h"
#include "raster/fragment.h"
#include "raster/points_lines.h"

// Carried values by slot: q, z, then the varyings (room for eight, as in ScreenVertex).
constexpr int32_t kCarriedQ = 0;
constexpr int32_t kCarriedZ = 1;
constexpr int32_t kCarriedVaryings = 2;
constexpr int32_t kCarriedSlots = 10;

// The gradients of one triangle: per column (gx) and per row (gy), in the format of each value.
// On the affine path the q slot is unused.
struct TriangleGradients {
    uint32_t gx[kCarriedSlots];
    uint32_t gy[kCarriedSlots];
};

// One edge as the rows are walked along it. Only the edge that starts the rows (the left edge)
// carries values and their per-row steps; the right edge is walked for its column alone.
struct TriangleEdge {
    int32_t x;           // the first column on or right of the edge in row y
    int32_t xStep;       // whole columns per row
    int32_t errorStep;   // the rest per row, in 1/errorLimit of a column
    int32_t errorLimit;  // 16 x the edge's height in 28.4
    int32_t error;       // 0 <= error < errorLimit
    int32_t y;
    int32_t rowsLeft;
    uint32_t values[kCarriedSlots];  // at column x of row y
    uint32_t steps[kCarriedSlots];   // per row
    const TriangleGradients* gradients;
};

namespace raster_detail {

// Which slots variant V carries on one path: the perspective path adds q whenever there are
// varyings; the depth value only in the Z variants.
template <ShaderVariant V, bool Perspective>
struct Carried {
    static constexpr int32_t kVaryings = VariantTraits<V>::kVaryings;
    static constexpr bool kQ = Perspective && kVaryings > 0;
    static constexpr bool kDepth = VariantTraits<V>::kZ;
    static constexpr bool kAny = kQ || kDepth || kVaryings > 0;
    static constexpr bool Active(int32_t k) {
        return k == kCarriedQ ? kQ : k == kCarriedZ ? kDepth : k - kCarriedVaryings < kVaryings;
    }
};

template <class C, class F, int32_t... K>
VANTOR_INLINE void ForEachCarriedIn(F& f, std::integer_sequence<int32_t, K...>) {
    (
        [&] {
            if constexpr (C::Active(K)) f(K);
        }(),
        ...);
}

// f(k) for every slot k that C carries, unrolled at build time.
template <class C, class F>
VANTOR_INLINE void ForEachCarried(F&& f) {
    ForEachCarriedIn<C>(f, std::make_integer_sequence<int32_t, kCarriedSlots>{});
}

// FixReciprocal24(area), kept for the next triangle: the two halves of a quad, and the triangles
// of a tiling, share their area.
VANTOR_INLINE Fixed16 AreaReciprocal(int32_t area) {
    struct Last {
        int32_t area = 0;
        Fixed16 reciprocal = 0x7FFFFFFF;  // FixReciprocal24(0)
    };
    static thread_local Last last;
    if (area != last.area) {
        last.area = area;
        last.reciprocal = FixReciprocal24(area);
    }
    return last.reciprocal;
}

// ((p * s1 - q * s2) * reciprocal) >> 28: two full 64-bit products, their difference and the
// product with the area reciprocal all modulo 2^64, then bits 28 to 59.
VANTOR_INLINE uint32_t GradientTerm(uint32_t p, int32_t s1, uint32_t q, int32_t s2, int32_t reciprocal) {
    const uint64_t difference = static_cast<uint64_t>(WideMul(static_cast<int32_t>(p), s1)) -
                                static_cast<uint64_t>(WideMul(static_cast<int32_t>(q), s2));
    const uint64_t product = difference * static_cast<uint64_t>(static_cast<int64_t>(reciprocal));
    return static_cast<uint32_t>(static_cast<int64_t>(product) >> 28);
}

// 32-bit product shifted right arithmetically by 4.
VANTOR_INLINE uint32_t ProductShr4(uint32_t a, int32_t b) {
    return static_cast<uint32_t>(static_cast<int32_t>(a * static_cast<uint32_t>(b)) >> 4);
}

// The values at the edge's first column and row (set up from its upper end p with pValues).
template <class C, class E>
VANTOR_INLINE void EdgeStartValues(const E& e, const ScreenVertex& p, const uint32_t* pValues,
                                   const TriangleGradients& g, uint32_t* out) {
    const int32_t xo = WrapSub(WrapMul(16, e.x), p.x);
    const int32_t yo = WrapSub(WrapMul(16, e.y), p.y);
    ForEachCarried<C>([&](int32_t k) { out[k] = pValues[k] + ProductShr4(g.gx[k], xo) + ProductShr4(g.gy[k], yo); });
}

// The columns of the edge from its upper end p to its lower end q (of a TriangleEdge, or of a
// SmallEdge to compare with SetUpSmallEdgeColumns): its first row and rows, its first column with
// the error, and the steps per row. False, with nothing else set, when it has no rows.
template <class E>
VANTOR_INLINE bool SetUpEdgeColumns(E& e, const ScreenVertex& p, const ScreenVertex& q) {
    const int32_t firstRow = WrapAdd(p.y, 15) >> 4;
    const int32_t endRow = WrapAdd(q.y, 15) >> 4;
    const int32_t rows = WrapSub(endRow, firstRow);
    e.rowsLeft = rows > 0 ? rows : 0;
    if (e.rowsLeft == 0) return false;
    const int32_t dx = WrapSub(q.x, p.x);
    const int32_t dy = WrapSub(q.y, p.y);
    e.errorLimit = WrapMul(16, dy);
    const int32_t numerator =
        WrapAdd(WrapAdd(WrapMul(p.x, dy), WrapSub(WrapMul(WrapMul(firstRow, dx), 16), WrapMul(dx, p.y))),
                WrapSub(e.errorLimit, 1));
    FloorDivide(numerator, e.errorLimit, e.x, e.error);
    FloorDivide(WrapMul(16, dx), e.errorLimit, e.xStep, e.errorStep);
    e.y = firstRow;
    return true;
}

// Sets up the edge from its upper end p to its lower end q; carry gives it the values of pValues
// and their steps.
template <class C>
VANTOR_INLINE void SetUpEdge(TriangleEdge& e, const ScreenVertex& p, const ScreenVertex& q, const uint32_t* pValues,
                             const TriangleGradients& g, bool carry) {
    if (!SetUpEdgeColumns(e, p, q)) return;
    e.gradients = &g;
    if (!carry) return;
    EdgeStartValues<C>(e, p, pValues, g, e.values);
    ForEachCarried<C>([&](int32_t k) { e.steps[k] = g.gx[k] * static_cast<uint32_t>(e.xStep) + g.gy[k]; });
}

// To the next row, keeping x the first column on or right of the edge.
template <class C, bool Carry>
VANTOR_INLINE void StepEdge(TriangleEdge& e) {
    ++e.y;
    --e.rowsLeft;
    e.x = WrapAdd(e.x, e.xStep);
    e.error = WrapAdd(e.error, e.errorStep);
    if constexpr (Carry) ForEachCarried<C>([&](int32_t k) { e.values[k] += e.steps[k]; });
    if (e.error >= e.errorLimit) {
        e.x = WrapAdd(e.x, 1);
        e.error = WrapSub(e.error, e.errorLimit);
        if constexpr (Carry) ForEachCarried<C>([&](int32_t k) { e.values[k] += e.gradients->gx[k]; });
    }
}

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

// The values of carried set C at one vertex: on the perspective path q = 1/w and each varying
// times q; the depth value as it stands.
template <class C, bool Perspective>
VANTOR_INLINE void VertexValues(const ScreenVertex& v, uint32_t* out) {
    const Fixed16 q = C::kQ ? FixReciprocal(v.w) : 0;
    ForEachCarried<C>([&](int32_t k) {
        if (k == kCarriedQ) {
            out[k] = static_cast<uint32_t>(q);
        } else if (k == kCarriedZ) {
            out[k] = static_cast<uint32_t>(v.z);
        } else if (Perspective) {
            out[k] = static_cast<uint32_t>(FixMul(v.varyings[k - kCarriedVaryings], q));
        } else {
            out[k] = static_cast<uint32_t>(v.varyings[k - kCarriedVaryings]);
        }
    });
}

// The carried values at the vertices a, b, c and their gradients.
template <class C, bool Perspective>
VANTOR_INLINE void SetUpGradients(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int32_t area,
                                  uint32_t (&values)[3][kCarriedSlots], TriangleGradients& g) {
    if constexpr (C::kAny) {
        VertexValues<C, Perspective>(a, values[0]);
        VertexValues<C, Perspective>(b, values[1]);
        VertexValues<C, Perspective>(c, values[2]);
        const Fixed16 reciprocal = AreaReciprocal(area);
        const int32_t cyay = WrapSub(c.y, a.y);
        const int32_t ayby = WrapSub(a.y, b.y);
        const int32_t axbx = WrapSub(a.x, b.x);
        const int32_t cxax = WrapSub(c.x, a.x);
        ForEachCarried<C>([&](int32_t k) {
            const uint32_t ab = values[0][k] - values[1][k];
            const uint32_t ca = values[2][k] - values[0][k];
            g.gx[k] = GradientTerm(ab, cyay, ca, ayby, reciprocal);
            g.gy[k] = GradientTerm(ca, axbx, ab, cxax, reciprocal);
        });
    }
}

// The values of vertex v, one of a, b, c, in values.
VANTOR_INLINE const uint32_t* ValuesAt(const ScreenVertex* v, const ScreenVertex& a, const ScreenVertex& b,
                                       const uint32_t (&values)[3][kCarriedSlots]) {
    return values[v == &a ? 0 : v == &b ? 1 : 2];
}

// The values at the vertices, their gradients, and the upper (top to middle), lower (middle to
// bottom) and long (top to bottom) edge; the first two carry the values when carryShort is set,
// the long one when carryLong is.
template <class C, bool Perspective>
VANTOR_INLINE void SetUpTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int32_t area,
                                 const ScreenVertex* top, const ScreenVertex* middle, const ScreenVertex* bottom,
                                 uint32_t (&values)[3][kCarriedSlots], TriangleGradients& g, TriangleEdge& upper,
                                 TriangleEdge& lower, TriangleEdge& longEdge, bool carryShort, bool carryLong) {
    SetUpGradients<C, Perspective>(a, b, c, area, values, g);
    const uint32_t* topValues = ValuesAt(top, a, b, values);
    SetUpEdge<C>(upper, *top, *middle, topValues, g, carryShort);
    SetUpEdge<C>(lower, *middle, *bottom, ValuesAt(middle, a, b, values), g, carryShort);
    SetUpEdge<C>(longEdge, *top, *bottom, topValues, g, carryLong);
}

template <ShaderVariant V, bool Perspective>
void FillTriangle(const swr::RasterizerSubdivAffine& r, const FragmentTarget& t, const ScreenVertex& a,
                  const ScreenVertex& b, const ScreenVertex& c, int32_t area, const ScreenVertex* top,
                  const ScreenVertex* middle, const ScreenVertex* bottom, bool middleLeft) {
    using C = Carried<V, Perspective>;
    uint32_t values[3][kCarriedSlots];
    TriangleGradients g;
    TriangleEdge upper{}, lower{}, longEdge{};
    SetUpTriangle<C, Perspective>(a, b, c, area, top, middle, bottom, values, g, upper, lower, longEdge, middleLeft,
                                  !middleLeft);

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
    if (middleLeft) {
        walk(upper, longEdge, upper.rowsLeft);
        walk(lower, longEdge, lower.rowsLeft);
    } else {
        walk(longEdge, upper, upper.rowsLeft);
        walk(longEdge, lower, lower.rowsLeft);
    }
}

// The small triangles' path: one whose 28.4 bounding box spans less than kSmallSpan each way,
// whose reachable rows and columns all lie inside the clip rectangle and that no interlace
// restricts. Its rows need no clipping, and its edges carry no values: the value of a pixel is
// the left edge's start value plus gy per row walked and gx per column from the edge's first
// column, the same words as the stepped sums of FillTriangle, since both wrap modulo 2^32.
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

// A small triangle with its rows shaded by Rows (FragmentRows, or the vector rows of the fill
// below). A row has at most 16 pixels: the bounding box spans fewer than 256 sixteenths.
template <ShaderVariant V, class Rows = FragmentRows<V>>
void FillSmallTriangle(const FragmentTarget& t, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       int32_t area, const ScreenVertex* top, const ScreenVertex* middle, const ScreenVertex* bottom,
                       bool middleLeft) {
    using C = Carried<V, false>;
    SmallEdge longEdge;
    if (!SetUpSmallEdgeColumns(longEdge, *top, *bottom)) return;
    SmallEdge upper, lower;
    SetUpSmallEdgeColumns(upper, *top, *middle);
    SetUpSmallEdgeColumns(lower, *middle, *bottom);
    uint32_t values[3][kCarriedSlots];
    TriangleGradients g;
    SetUpGradients<C, false>(a, b, c, area, values, g);
    const Rows rowShader(g);

    int32_t y = longEdge.y;
    // The values at the left edge's first column and row, stepped by gy per row.
    uint32_t rowValues[kCarriedSlots] = {};
    if (middleLeft) {
        if (upper.rowsLeft > 0) {
            EdgeStartValues<C>(upper, *top, ValuesAt(top, a, b, values), g, rowValues);
            SmallRows<C>(t, g, rowShader, upper, longEdge, upper.rowsLeft, y, rowValues, upper.x);
        }
        if (lower.rowsLeft > 0) {
            EdgeStartValues<C>(lower, *middle, ValuesAt(middle, a, b, values), g, rowValues);
            SmallRows<C>(t, g, rowShader, lower, longEdge, lower.rowsLeft, y, rowValues, lower.x);
        }
    } else {
        const int32_t firstColumn = longEdge.x;
        EdgeStartValues<C>(longEdge, *top, ValuesAt(top, a, b, values), g, rowValues);
        if (upper.rowsLeft > 0) {
            SmallRows<C>(t, g, rowShader, longEdge, upper, upper.rowsLeft, y, rowValues, firstColumn);
        }
        if (lower.rowsLeft > 0) {
            SmallRows<C>(t, g, rowShader, longEdge, lower, lower.rowsLeft, y, rowValues, firstColumn);
        }
    }
}

using SmallTriangleRoutine = void (*)(const FragmentTarget& t, const ScreenVertex& a, const ScreenVertex& b,
                                      const ScreenVertex& c, int32_t area, const ScreenVertex* top,
                                      const ScreenVertex* middle, const ScreenVertex* bottom, bool middleLeft);

// The versions of variant's small-triangle fill by vector set: FillSmallTriangle with the fragments
// one after the other, and with each row shaded at once on AVX-512 vectors (the same words).
const platform::Versions<SmallTriangleRoutine>& SmallTriangleFillVersions(ShaderVariant variant);

// By variant, the widest version of each fill that this processor runs.
std::array<SmallTriangleRoutine, kShaderVariantCount> ChooseSmallTriangleFills();

// The variant's fill in the version chosen on the first call.
inline SmallTriangleRoutine WidestSmallTriangleFill(ShaderVariant variant) {
    static const std::array<SmallTriangleRoutine, kShaderVariantCount> fills = ChooseSmallTriangleFills();
    return fills[static_cast<size_t>(variant)];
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
    // Twice the area in 1/256 of a square pixel, positive when a, b, c run counter-clockwise on
    // the screen; clockwise, degenerate and tiny triangles draw nothing.
    const int32_t area = WrapSub(WrapMul(WrapSub(a.x, b.x), WrapSub(c.y, a.y)),
                                 WrapMul(WrapSub(a.y, b.y), WrapSub(c.x, a.x)));
    if (area <= 15) return;
    FragmentTarget t;
    if (!t.Load<V>()) return;
    // Top, middle and bottom; middleLeft when they are a rotation of a, b, c, which puts the
    // middle vertex left of the long edge.
    const ScreenVertex *top, *middle, *bottom;
    bool middleLeft;
    if (a.y < b.y) {
        if (a.y < c.y) {
            if (b.y < c.y) {
                top = &a, middle = &b, bottom = &c, middleLeft = true;
            } else {
                top = &a, middle = &c, bottom = &b, middleLeft = false;
            }
        } else {
            top = &c, middle = &a, bottom = &b, middleLeft = true;
        }
    } else if (b.y < c.y) {
        if (a.y < c.y) {
            top = &b, middle = &a, bottom = &c, middleLeft = false;
        } else {
            top = &b, middle = &c, bottom = &a, middleLeft = true;
        }
    } else {
        top = &c, middle = &b, bottom = &a, middleLeft = false;
    }
    if (r.perspective != 0 && area >= r.areaThreshold) {
        raster_detail::FillTriangle<V, true>(r, t, a, b, c, area, top, middle, bottom, middleLeft);
    } else if (Small != SmallFill::General && raster_detail::FitsSmallPath(r, minX, maxX, minY, maxY)) {
        if constexpr (Small == SmallFill::Vectors) {
            raster_detail::WidestSmallTriangleFill(V)(t, a, b, c, area, top, middle, bottom, middleLeft);
        } else {
            raster_detail::FillSmallTriangle<V>(t, a, b, c, area, top, middle, bottom, middleLeft);
        }
    } else {
        raster_detail::FillTriangle<V, false>(r, t, a, b, c, area, top, middle, bottom, middleLeft);
    }
}
