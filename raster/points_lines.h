// The point and line routines of the fragment variants.
//
// A point lands on the pixel whose square holds it. A line steps one pixel per unit of its longer
// axis from its first end point (not drawn) to its second (drawn); the minor coordinate, the depth
// value and the varyings are carried by a floor division with remainder and an error accumulator,
// so that pixel k gets the first end point's value plus floor(k * d / n) exactly.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "gfx3d/frontend/fixed.h"
#include "platform/swr/rasterizer.h"
#include "raster/fragment.h"

namespace raster_detail {

// True when row y may be drawn under the rasterizer's interlace rule.
VANTOR_INLINE bool RowPasses(const swr::RasterizerTemplateShaderBase& r, int32_t y) {
    return (WrapAdd(y, r.interlaceOffset) & r.interlaceMask) == 0;
}

VANTOR_INLINE bool InsideClip(const swr::RasterizerTemplateShaderBase& r, int32_t x, int32_t y) {
    return x >= r.minX && x < r.maxX && y >= r.minY && y < r.maxY;
}

// One quantity carried along a line: value + floor(k * d / n) after k steps.
struct LineStepper {
    uint32_t value;
    int32_t quotient;
    int32_t remainder;
    int32_t error;

    VANTOR_INLINE void Start(uint32_t first, int32_t difference, int32_t n) {
        value = first;
        error = 0;
        FloorDivide(difference, n, quotient, remainder);
    }
    VANTOR_INLINE void Step(int32_t n) {
        error += remainder;
        if (error >= n) {
            value += static_cast<uint32_t>(quotient) + 1u;
            error -= n;
        } else {
            value += static_cast<uint32_t>(quotient);
        }
    }
};

// The line's pixels along one major axis: XMajor steps x and carries y, else the other way.
template <ShaderVariant V, bool XMajor>
void WalkLine(const swr::RasterizerTemplateShaderBase& r, const FragmentTarget& t, int32_t x0, int32_t y0,
              int32_t x1, int32_t y1, const ScreenVertex& a, const ScreenVertex& b) {
    using T = VariantTraits<V>;
    const int32_t majorFrom = XMajor ? x0 : y0;
    const int32_t majorTo = XMajor ? x1 : y1;
    const int32_t n = std::abs(majorTo - majorFrom);
    const int32_t step = majorTo > majorFrom ? 1 : -1;
    LineStepper minor;
    minor.Start(static_cast<uint32_t>(XMajor ? y0 : x0), XMajor ? y1 - y0 : x1 - x0, n);
    LineStepper depth{};
    if constexpr (T::kZ) depth.Start(static_cast<uint32_t>(a.z), WrapSub(b.z, a.z), n);
    LineStepper carried[T::kVaryings > 0 ? T::kVaryings : 1];
    for (int32_t i = 0; i < T::kVaryings; ++i) {
        carried[i].Start(static_cast<uint32_t>(a.varyings[i]), WrapSub(b.varyings[i], a.varyings[i]), n);
    }
    int32_t major = majorFrom;
    while (major != majorTo) {
        major += step;
        minor.Step(n);
        if constexpr (T::kZ) depth.Step(n);
        uint32_t varyings[T::kVaryings > 0 ? T::kVaryings : 1];
        for (int32_t i = 0; i < T::kVaryings; ++i) {
            carried[i].Step(n);
            varyings[i] = carried[i].value;
        }
        const int32_t x = XMajor ? major : static_cast<int32_t>(minor.value);
        const int32_t y = XMajor ? static_cast<int32_t>(minor.value) : major;
        if (!RowPasses(r, y) || !InsideClip(r, x, y)) continue;
        ShadeFragment<V>(t, t.Index(x, y), depth.value, varyings);
    }
}

}  // namespace raster_detail

template <ShaderVariant V>
void RasterPoint(const swr::RasterizerTemplateShaderBase& r, const ScreenVertex& a) {
    FragmentTarget t;
    if (!t.Load<V>()) return;
    const int32_t x = a.x >> 4;
    const int32_t y = a.y >> 4;
    if (!raster_detail::InsideClip(r, x, y) || !raster_detail::RowPasses(r, y)) return;
    ShadeFragment<V>(t, t.Index(x, y), static_cast<uint32_t>(a.z),
                     reinterpret_cast<const uint32_t*>(a.varyings));
}

template <ShaderVariant V>
void RasterLine(const swr::RasterizerTemplateShaderBase& r, const ScreenVertex& a, const ScreenVertex& b) {
    FragmentTarget t;
    if (!t.Load<V>()) return;
    const int32_t x0 = a.x >> 4;
    const int32_t y0 = a.y >> 4;
    const int32_t x1 = b.x >> 4;
    const int32_t y1 = b.y >> 4;
    // Pixel coordinates lie within +-2^27, so their differences cannot overflow.
    const int32_t dx = x1 - x0;
    const int32_t dy = y1 - y0;
    if (dx == 0 && dy == 0) return;
    if (std::abs(dx) > std::abs(dy)) {
        raster_detail::WalkLine<V, true>(r, t, x0, y0, x1, y1, a, b);
    } else {
        raster_detail::WalkLine<V, false>(r, t, x0, y0, x1, y1, a, b);
    }
}
