// The set-up that both walks of a triangle share (the general walk of raster/triangle.h and the
// small triangles' walk of raster/small_triangle.h): the order of the vertices from the top row
// down, the values carried along the edges (q, z and the varyings) with their gradients, and each
// edge's first column and steps, exact integer stepping by a floor division with remainder.
#pragma once

#include <cstdint>
#include <utility>

#include "gfx3d/frontend/fixed.h"
#include "platform/swr/rasterizer.h"
#include "raster/fragment.h"
#include "raster/shader_variants.h"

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

// The vertices of a triangle from the top row down. middleLeft is set when top, middle and bottom
// are a rotation of a, b, c, which puts the middle vertex left of the long edge (top to bottom) of
// a triangle counter-clockwise on the screen.
struct RowOrder {
    const ScreenVertex* top;
    const ScreenVertex* middle;
    const ScreenVertex* bottom;
    bool middleLeft;
};

// a, b and c by their rows (y), ties broken as the comparisons fall.
VANTOR_INLINE RowOrder SortByRow(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
    if (a.y < b.y) {
        if (a.y < c.y) return b.y < c.y ? RowOrder{&a, &b, &c, true} : RowOrder{&a, &c, &b, false};
        return {&c, &a, &b, true};
    }
    if (b.y < c.y) return a.y < c.y ? RowOrder{&b, &a, &c, false} : RowOrder{&b, &c, &a, true};
    return {&c, &b, &a, false};
}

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

// The largest y (28.4) of a vertex whose row, the ceiling (y + 15) >> 4, does not wrap. The
// triangle routines refuse a triangle with a vertex below it; for the others the rows of the long
// edge are those of the other two edges together, so every edge that is walked was set up.
constexpr int32_t kLowestVertexY = INT32_MAX - 15;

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

}  // namespace raster_detail
