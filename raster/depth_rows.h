// Rows of fragments: a row's pixels are independent of each other, so a row may be shaded several
// pixels at a time: the depth compare as a mask, the texel fetch, the colour key and the
// modulation on vectors, then the depth and colour words stored under the masks. Each version
// gives exactly the words of the one-pixel-at-a-time fragment. The depth-tested variants' rows
// go through the widest version this processor runs (the others' rows have no per-pixel test, and
// the compiler vectorises them as they are written).
#pragma once

#include <array>
#include <cstdint>

#include "platform/cpu_features.h"
#include "raster/fragment.h"
#include "raster/shader_variants.h"

// count pixels from index on; pixel k takes the depth value z + k x dz and the varyings
// varyings[i] + k x steps[i] (all wrapping).
using DepthRowRoutine = void (*)(const FragmentTarget& t, uint32_t index, int32_t count, uint32_t z, uint32_t dz,
                                 const uint32_t* varyings, const uint32_t* steps);

// The versions of a depth-tested variant's row by vector set: the fragments one after the other,
// and vectors of 8 (AVX2) and 16 (AVX-512) lanes. All null for a variant without the depth test.
const platform::Versions<DepthRowRoutine>& DepthRowVersions(ShaderVariant variant);

// By variant, the widest version of each row that this processor runs (null for the variants
// without the depth test).
std::array<DepthRowRoutine, kShaderVariantCount> ChooseDepthRows();

// The variant's row in the version chosen on the first call.
VANTOR_INLINE DepthRowRoutine WidestDepthRow(ShaderVariant variant) {
    static const std::array<DepthRowRoutine, kShaderVariantCount> rows = ChooseDepthRows();
    return rows[static_cast<size_t>(variant)];
}

// The plain version: the fragments one after the other.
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
