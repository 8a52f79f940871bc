// Rows of the depth-tested fragment variants. A row's pixels are independent of each other, so a
// row may be shaded several pixels at a time: the depth compare as a mask, the texel fetch, the
// colour key and the modulation on vectors, then the depth and colour words stored under the
// masks. Each version gives exactly the words of the one-pixel-at-a-time fragment; the widest one
// the processor runs is chosen once, at start-up.
#pragma once

#include <array>
#include <cstdint>

#include "raster/fragment.h"
#include "raster/shader_variants.h"

// count pixels from index on; pixel k takes the depth value z + k x dz and the varyings
// varyings[i] + k x steps[i] (all wrapping).
using DepthRowRoutine = void (*)(const FragmentTarget& t, uint32_t index, int32_t count, uint32_t z, uint32_t dz,
                                 const uint32_t* varyings, const uint32_t* steps);

// One fragment after the other, and vectors of 8 (AVX2) and 16 (AVX-512) lanes.
enum class DepthRowLevel : int32_t { Baseline, Avx2, Avx512 };
constexpr int32_t kDepthRowLevels = 3;

// Whether this processor runs the level's rows.
bool DepthRowLevelRuns(DepthRowLevel level);
// The row of a depth-tested variant at one level; null for a variant without the depth test or
// a level this processor does not run.
DepthRowRoutine DepthRowAt(ShaderVariant variant, DepthRowLevel level);
// By variant: the row at the widest level this processor runs (null for the variants without
// the depth test).
extern const std::array<DepthRowRoutine, kShaderVariantCount> DepthRows;

// The baseline: the fragments one after the other.
template <ShaderVariant V>
VANTOR_INLINE void ShadeRowByFragment(const FragmentTarget& t, uint32_t index, int32_t count, uint32_t z,
                                      uint32_t dz, const uint32_t* varyings, const uint32_t* steps) {
    constexpr int32_t n = VariantTraits<V>::kVaryings;
    uint32_t s[n > 0 ? n : 1] = {};
    for (int32_t i = 0; i < n; ++i) s[i] = varyings[i];
    for (int32_t k = 0; k < count; ++k, ++index) {
        ShadeFragment<V>(t, index, z, s);
        z += dz;
        for (int32_t i = 0; i < n; ++i) s[i] += steps[i];
    }
}
