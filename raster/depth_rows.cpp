/*
 * Builds, for each shader variant, the versions of its depth-tested row: one fragment at a time,
 * and the AVX2 and AVX-512 lane rows where VANTOR_X86_VECTORS is set. The table kVersions is
 * filled at compile time, its K-th entry holding the versions of variant K. DepthRowVersions reads
 * one entry, and ChooseDepthRows picks the widest version of every entry, which WidestDepthRow
 * caches on its first call.
 */
#include "raster/depth_rows.h"

#include <array>
#include <utility>

#if VANTOR_X86_VECTORS
#include "raster/lanes.h"
#endif

namespace {

template <ShaderVariant V>
void PlainRow(const FragmentTarget& t, uint32_t index, int32_t count, uint32_t z, uint32_t dz,
              const uint32_t* varyings, const uint32_t* steps) {
    ShadeRowByFragment<V>(t, index, count, z, dz, varyings, steps);
}

#if VANTOR_X86_VECTORS

using raster_lanes::Avx2Lanes;
using raster_lanes::Avx512Lanes;
using raster_lanes::ShadeRowByLanes;

// Compiled for the AVX-512 target and flattened, so the set's lane operations are inlined into
// this routine.
template <ShaderVariant V>
VANTOR_AVX512 __attribute__((flatten)) void Avx512Row(const FragmentTarget& t, uint32_t index, int32_t count,
                                                      uint32_t z, uint32_t dz, const uint32_t* varyings,
                                                      const uint32_t* steps) {
    ShadeRowByLanes<V, Avx512Lanes>(t, index, count, z, dz, varyings, steps);
}

template <ShaderVariant V>
VANTOR_AVX2 __attribute__((flatten)) void Avx2Row(const FragmentTarget& t, uint32_t index, int32_t count,
                                                  uint32_t z, uint32_t dz, const uint32_t* varyings,
                                                  const uint32_t* steps) {
    ShadeRowByLanes<V, Avx2Lanes>(t, index, count, z, dz, varyings, steps);
}

#endif

// The versions of variant V's row; none without the depth test.
template <ShaderVariant V>
constexpr platform::Versions<DepthRowRoutine> VersionsOf() {
    // Variants without the depth test keep an all-null entry.
    if constexpr (VariantTraits<V>::kZ) {
#if VANTOR_X86_VECTORS
        return {&PlainRow<V>, nullptr, &Avx2Row<V>, &Avx512Row<V>};
#else
        return {&PlainRow<V>, nullptr, nullptr, nullptr};
#endif
    } else {
        return {};
    }
}

template <size_t... K>
constexpr std::array<platform::Versions<DepthRowRoutine>, kShaderVariantCount> AllVersions(std::index_sequence<K...>) {
    return {VersionsOf<static_cast<ShaderVariant>(K)>()...};
}

// K runs from 0 to kShaderVariantCount - 1.
constexpr auto kVersions = AllVersions(std::make_index_sequence<kShaderVariantCount>{});

constexpr platform::Versions<DepthRowRoutine> kNoVersions{};

}  // namespace

const platform::Versions<DepthRowRoutine>& DepthRowVersions(ShaderVariant variant) {
    const auto v = static_cast<uint32_t>(variant);
    // A variant number outside the table gets the all-null kNoVersions instead of a read past
    // kVersions.
    return v < kShaderVariantCount ? kVersions[v] : kNoVersions;
}

std::array<DepthRowRoutine, kShaderVariantCount> ChooseDepthRows() {
    std::array<DepthRowRoutine, kShaderVariantCount> rows{};
    for (size_t v = 0; v < rows.size(); ++v) rows[v] = platform::WidestVersion(kVersions[v]);
    return rows;
}
