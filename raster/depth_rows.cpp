#include "raster/depth_rows.h"

#include <array>
#include <utility>

#if defined(__x86_64__)
#include "raster/lanes.h"
#endif

namespace {

template <ShaderVariant V>
void BaselineRow(const FragmentTarget& t, uint32_t index, int32_t count, uint32_t z, uint32_t dz,
                 const uint32_t* varyings, const uint32_t* steps) {
    ShadeRowByFragment<V>(t, index, count, z, dz, varyings, steps);
}

#if defined(__x86_64__)

using raster_lanes::Avx2Lanes;
using raster_lanes::Avx512Lanes;
using raster_lanes::ShadeRowByLanes;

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

// Every level's row of variant V; none without the depth test.
template <ShaderVariant V>
constexpr std::array<DepthRowRoutine, kDepthRowLevels> RowsOf() {
    if constexpr (VariantTraits<V>::kZ) {
#if defined(__x86_64__)
        return {&BaselineRow<V>, &Avx2Row<V>, &Avx512Row<V>};
#else
        return {&BaselineRow<V>, nullptr, nullptr};
#endif
    } else {
        return {};
    }
}

template <size_t... K>
constexpr std::array<std::array<DepthRowRoutine, kDepthRowLevels>, kShaderVariantCount> AllRows(
    std::index_sequence<K...>) {
    return {RowsOf<static_cast<ShaderVariant>(K)>()...};
}

constexpr auto kRows = AllRows(std::make_index_sequence<kShaderVariantCount>{});

DepthRowLevel WidestLevel() {
    for (int32_t level = kDepthRowLevels - 1; level > 0; --level) {
        if (DepthRowLevelRuns(static_cast<DepthRowLevel>(level))) return static_cast<DepthRowLevel>(level);
    }
    return DepthRowLevel::Baseline;
}

template <size_t... K>
std::array<DepthRowRoutine, kShaderVariantCount> WidestRows(std::index_sequence<K...>) {
    const DepthRowLevel level = WidestLevel();
    return {DepthRowAt(static_cast<ShaderVariant>(K), level)...};
}

}  // namespace

bool DepthRowLevelRuns(DepthRowLevel level) {
#if defined(__x86_64__)
    __builtin_cpu_init();  // the table below is filled by a static initialiser
#endif
    switch (level) {
        case DepthRowLevel::Baseline: return true;
#if defined(__x86_64__)
        case DepthRowLevel::Avx2: return __builtin_cpu_supports("avx2") != 0;
        case DepthRowLevel::Avx512:
            return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                   __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#endif
        default: return false;
    }
}

DepthRowRoutine DepthRowAt(ShaderVariant variant, DepthRowLevel level) {
    const auto v = static_cast<uint32_t>(variant);
    const auto l = static_cast<uint32_t>(level);
    if (v >= kShaderVariantCount || l >= kDepthRowLevels || !DepthRowLevelRuns(level)) return nullptr;
    return kRows[v][l];
}

const std::array<DepthRowRoutine, kShaderVariantCount> DepthRows =
    WidestRows(std::make_index_sequence<kShaderVariantCount>{});
