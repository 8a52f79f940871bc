// The small triangles' fill with every row shaded at once: a row has at most 16 pixels, one
// AVX-512 vector of them.
#include <array>
#include <cstdint>
#include <utility>

#include "raster/triangle.h"
#if defined(__x86_64__)
#include "raster/lanes.h"
#endif

namespace {

using raster_detail::SmallTriangleRoutine;

#if defined(__x86_64__)

using raster_lanes::Avx512Lanes;

// The rows on the lanes: lane k of a row takes the values at its first pixel plus k times the
// per-column gradients, the words that k steps give.
template <ShaderVariant V>
struct Avx512Rows {
    using C = raster_detail::Carried<V, false>;
    using U = Avx512Lanes::U;

    VANTOR_AVX512 explicit Avx512Rows(const TriangleGradients& g) {
        U lane;
        raster_lanes::LaneNumbers<Avx512Lanes>(lane);
        raster_detail::ForEachCarried<C>([&](int32_t k) { offset[k] = lane * g.gx[k]; });
    }
    VANTOR_AVX512 void Shade(const FragmentTarget& t, uint32_t index, int32_t count, const uint32_t* v) const {
        constexpr int32_t n = VariantTraits<V>::kVaryings;
        U z{};
        U varyings[n > 0 ? n : 1];
        raster_detail::ForEachCarried<C>([&](int32_t k) {
            if (k == kCarriedZ) {
                z = v[k] + offset[k];
            } else {
                varyings[k - kCarriedVaryings] = v[k] + offset[k];
            }
        });
        raster_lanes::ShadeLanes<V, Avx512Lanes>(t, index, count, z, varyings);
    }

    U offset[kCarriedSlots];
};

template <ShaderVariant V>
VANTOR_AVX512 __attribute__((flatten)) void Avx512SmallTriangle(const FragmentTarget& t, const ScreenVertex& a,
                                                                const ScreenVertex& b, const ScreenVertex& c,
                                                                int32_t area, const ScreenVertex* top,
                                                                const ScreenVertex* middle,
                                                                const ScreenVertex* bottom, bool middleLeft) {
    if (!raster_lanes::LanesFetchTexels<V>(t)) {
        raster_detail::FillSmallTriangle<V>(t, a, b, c, area, top, middle, bottom, middleLeft);
        return;
    }
    raster_detail::FillSmallTriangle<V, Avx512Rows<V>>(t, a, b, c, area, top, middle, bottom, middleLeft);
}

template <size_t... K>
std::array<SmallTriangleRoutine, kShaderVariantCount> VectorFills(std::index_sequence<K...>) {
    if (!DepthRowLevelRuns(DepthRowLevel::Avx512)) return {};
    return {&Avx512SmallTriangle<static_cast<ShaderVariant>(K)>...};
}

#else

template <size_t... K>
std::array<SmallTriangleRoutine, kShaderVariantCount> VectorFills(std::index_sequence<K...>) {
    return {};
}

#endif

}  // namespace

const std::array<SmallTriangleRoutine, kShaderVariantCount> raster_detail::SmallTriangleVectorFills =
    VectorFills(std::make_index_sequence<kShaderVariantCount>{});
