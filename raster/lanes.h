// The lanes of the vector rows: a row's pixels are independent of each other, so that several
// may be shaded at once, the depth compare as a mask, the texel fetch, the colour key and the
// modulation on vectors, then the depth and colour words stored under the masks. Each set gives
// exactly the words of the fragments shaded one at a time.
//
// Included by the files that shade rows on vectors, and only where VANTOR_X86_VECTORS is 1. Every
// operation carries its set's target (platform/cpu_features.h) and is inlined into routines
// compiled for that set, which are flattened.
#pragma once

#include <cstdint>

#include <immintrin.h>

#include "platform/cpu_features.h"
#include "raster/depth_rows.h"
#include "raster/fragment.h"

namespace raster_lanes {

// The lanes of one instruction set: 32-bit words as GCC vectors (so that the arithmetic below is
// written once), with the loads, stores and texel gather of the set. A lane mask is a vector of
// all-ones or zero words. The operations carry their set's target and are inlined into the rows
// of that set, which are flattened.
struct Avx512Lanes {
    static constexpr int32_t kLanes = 16;
    static constexpr bool kMaskedTail = true;  // a row's last pixels go through the masks too
    typedef uint32_t U __attribute__((vector_size(64)));
    typedef int32_t I __attribute__((vector_size(64)));

    VANTOR_AVX512 static __mmask16 First(int32_t n) {
        return static_cast<__mmask16>(n >= 16 ? 0xFFFFu : (1u << n) - 1u);
    }
    VANTOR_AVX512 static void Load(const uint16_t* p, int32_t n, U& out) {
        out = reinterpret_cast<U>(_mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_maskz_loadu_epi16(First(n), p)));
    }
    VANTOR_AVX512 static void Store(uint16_t* p, const U& words, const I& mask, int32_t n) {
        const __mmask16 m = _mm512_movepi32_mask(reinterpret_cast<__m512i>(mask)) & First(n);
        _mm512_mask_cvtepi32_storeu_epi16(p, m, reinterpret_cast<__m512i>(words));
    }
    // The 32-bit words at the texel indices (two texels each). Results go to out parameters: the
    // callers are compiled for the baseline until they are flattened into their row.
    VANTOR_AVX512 static void Gather(const uint16_t* texels, const U& at, U& out) {
        out = reinterpret_cast<U>(
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, reinterpret_cast<__m512i>(at), texels, 2));
    }
};

struct Avx2Lanes {
    static constexpr int32_t kLanes = 8;
    static constexpr bool kMaskedTail = false;  // a row's last pixels go one at a time
    typedef uint32_t U __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));

    VANTOR_AVX2 static void Load(const uint16_t* p, int32_t, U& out) {
        out = reinterpret_cast<U>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    // No 16-bit masked store: the unmasked words are stored back as they were (nothing else
    // writes the buffers while a row is shaded). Every word stored fits 16 bits.
    VANTOR_AVX2 static void Store(uint16_t* p, const U& words, const I& mask, int32_t) {
        const __m256i w = reinterpret_cast<__m256i>(words);
        const __m256i m = reinterpret_cast<__m256i>(mask);
        const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        const __m128i keep = _mm_packs_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        __m128i* at = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(at, _mm_blendv_epi8(_mm_loadu_si128(at), packed, keep));
    }
    VANTOR_AVX2 static void Gather(const uint16_t* texels, const U& at, U& out) {
        out = reinterpret_cast<U>(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(texels),
                                                               reinterpret_cast<__m256i>(at), _mm256_set1_epi32(-1), 2));
    }
};

// x held to low .. high as signed words, in place (the vectors stay in the caller's registers).
template <class L>
VANTOR_INLINE void Clamp(typename L::U& x, int32_t low, int32_t high) {
    using I = typename L::I;
    I s = reinterpret_cast<I>(x);
    s = s < low ? I{} + low : s;
    s = s > high ? I{} + high : s;
    x = reinterpret_cast<typename L::U>(s);
}

// 0, 1, 2, ... in the lanes (an out parameter, as for the operations of the sets).
template <class L>
VANTOR_INLINE void LaneNumbers(typename L::U& lane) {
    for (int32_t k = 0; k < L::kLanes; ++k) lane[k] = static_cast<uint32_t>(k);
}

// Whether the lanes can fetch the texels of variant V from t: the gather takes signed 32-bit
// indices and a pair of texels.
template <ShaderVariant V>
VANTOR_INLINE bool LanesFetchTexels(const FragmentTarget& t) {
    if constexpr (VariantTraits<V>::kTex) {
        const uint64_t texels = static_cast<uint64_t>(t.textureWidth) * t.textureHeight;
        return texels >= 2 && texels <= (uint64_t{1} << 31);
    } else {
        return true;
    }
}

// The pixels index to index + n - 1 (n up to L::kLanes) of a row, their depth values in z (read by
// the depth-tested variants alone) and their varyings in a.
template <ShaderVariant V, class L>
VANTOR_INLINE void ShadeLanes(const FragmentTarget& t, uint32_t index, int32_t n, const typename L::U& z,
                              const typename L::U* a) {
    using T = VariantTraits<V>;
    using U = typename L::U;
    using I = typename L::I;
    I write = I{} - 1;
    if constexpr (T::kZ) {
        const U depth = z >> 16;
        U stored;
        L::Load(t.depth + index, n, stored);
        write = stored >= depth;
        L::Store(t.depth + index, depth, write, n);
    }
    U texel{};
    if constexpr (T::kTex) {
        const uint32_t w = t.textureWidth, h = t.textureHeight;
        const U column = ((w - 1) * (a[0] & 0xFFFF)) >> 16;
        const U row = (h - 1) - (((h - 1) * (a[1] & 0xFFFF)) >> 16);
        const U at = row * w + column;
        // The word at the texel and the next one, or at the one before and the texel for the
        // last texel, so that no read leaves the texture.
        const uint32_t last = w * h - 1;
        const U pair = at < last ? at : U{} + (last - 1);
        U words;
        L::Gather(t.texture, pair, words);
        texel = (words >> ((at - pair) << 4)) & 0xFFFF;
        write &= texel != t.keyTexel;
    }
    U light{};
    if constexpr (T::kLit && !(T::kTex && !T::kCol)) {
        light = reinterpret_cast<U>(reinterpret_cast<I>(a[T::kLight]) >> 16);
        Clamp<L>(light, 0, 255);
    }
    U rgb[3] = {};
    if constexpr (T::kCol) {
        for (int32_t c = 0; c < 3; ++c) {
            rgb[c] = a[T::kRed + c];
            Clamp<L>(rgb[c], 0, 0x10000);
        }
    }
    U colour;
    FragmentColour<V>(texel, rgb, light, colour);
    L::Store(t.colour + index, colour, write, n);
}

// The row in chunks of L::kLanes pixels; lane k of a chunk steps by k.
template <ShaderVariant V, class L>
VANTOR_INLINE void ShadeRowByLanes(const FragmentTarget& t, uint32_t index, int32_t count, uint32_t z, uint32_t dz,
                                   const uint32_t* varyings, const uint32_t* steps) {
    using T = VariantTraits<V>;
    using U = typename L::U;
    constexpr int32_t n = T::kVaryings;
    constexpr int32_t N = L::kLanes;
    if (!LanesFetchTexels<V>(t)) {
        ShadeRowByFragment<V>(t, index, count, z, dz, varyings, steps);
        return;
    }
    U lane;
    LaneNumbers<L>(lane);
    U zl = z + lane * dz;
    U a[n > 0 ? n : 1];
    for (int32_t i = 0; i < n; ++i) a[i] = varyings[i] + lane * steps[i];
    int32_t done = 0;
    for (; count - done >= N; done += N) {
        ShadeLanes<V, L>(t, index + static_cast<uint32_t>(done), N, zl, a);
        zl += N * dz;
        for (int32_t i = 0; i < n; ++i) a[i] += N * steps[i];
    }
    if (done == count) return;
    if constexpr (L::kMaskedTail) {
        ShadeLanes<V, L>(t, index + static_cast<uint32_t>(done), count - done, zl, a);
    } else {
        uint32_t rest[n > 0 ? n : 1] = {};
        for (int32_t i = 0; i < n; ++i) rest[i] = a[i][0];
        ShadeRowByFragment<V>(t, index + static_cast<uint32_t>(done), count - done, zl[0], dz, rest, steps);
    }
}

}  // namespace raster_lanes
