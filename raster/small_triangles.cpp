// The versions of the small triangles' fill: the fragments one after the other, and every row
// shaded at once (a row has at most 16 pixels, one AVX-512 vector of them).
#include <array>
#include <cstdint>
#include <utility>

#include "raster/small_triangle.h"
#if VANTOR_X86_VECTORS
#include "raster/lanes.h"
#endif

namespace {

using raster_detail::SmallTriangleRoutine;

#if VANTOR_X86_VECTORS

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
                                                                int32_t area, const raster_detail::RowOrder& order) {
    if (!raster_lanes::LanesFetchTexels<V>(t)) {
        raster_detail::FillSmallTriangle<V>(t, a, b, c, area, order);
        return;
    }
    raster_detail::FillSmallTriangle<V, Avx512Rows<V>>(t, a, b, c, area, order);
}

#endif

template <ShaderVariant V>
constexpr platform::Versions<SmallTriangleRoutine> VersionsOf() {
#if VANTOR_X86_VECTORS
    return {&raster_detail::FillSmallTriangle<V>, nullptr, nullptr, &Avx512SmallTriangle<V>};
#else
    return {&raster_detail::FillSmallTriangle<V>, nullptr, nullptr, nullptr};
#endif
}

template <size_t... K>
constexpr std::array<platform::Versions<SmallTriangleRoutine>, kShaderVariantCount> AllVersions(
    std::index_sequence<K...>) {
    return {VersionsOf<static_cast<ShaderVariant>(K)>()...};
}

constexpr auto kVersions = AllVersions(std::make_index_sequence<kShaderVariantCount>{});

constexpr platform::Versions<SmallTriangleRoutine> kNoVersions{};

}  // namespace

const platform::Versions<SmallTriangleRoutine>& raster_detail::SmallTriangleFillVersions(ShaderVariant variant) {
    const auto v = static_cast<uint32_t>(variant);
    return v < kShaderVariantCount ? kVersions[v] : kNoVersions;
}

std::array<SmallTriangleRoutine, kShaderVariantCount> raster_detail::ChooseSmallTriangleFills() {
    std::array<SmallTriangleRoutine, kShaderVariantCount> fills{};
    for (size_t v = 0; v < fills.size(); ++v) fills[v] = platform::WidestVersion(kVersions[v]);
    return fills;
}
