// What happens at one covered pixel: the depth test and write, the texel fetch with its colour
// key, the modulation by vertex colour and light, and the RGB565 word written. One computation per
// fragment variant, specialised at build time and inlined into the variant's point, line, span
// and triangle routines, so that no feature flag is tested per pixel.
//
// All arithmetic is on 32-bit words; wrapping sums and products are taken on unsigned types.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gfx3d/frontend/gl_state.h"
#include "raster/shader_variants.h"

#define VANTOR_INLINE inline __attribute__((always_inline))

// What the fragments read of the front end: the buffers, the pitch, the texture and its key.
// Taken once per primitive; nothing changes them while a primitive is drawn.
struct FragmentTarget {
    uint16_t* colour = nullptr;
    uint16_t* depth = nullptr;
    uint32_t pitch = 0;
    const uint16_t* texture = nullptr;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    // The key as a texel compares with it: 0x10000, which no texel equals, when the key is off.
    uint32_t keyTexel = 0x10000;

    // Loads the state; false when the variant cannot draw into it (no colour buffer, no depth
    // buffer for a depth-tested variant, no texture of 1 to 65536 texels each way for a textured
    // one). The clip rectangle keeps every pixel inside the buffers.
    template <ShaderVariant V>
    VANTOR_INLINE bool Load() {
        colour = Gl.colourBuffer;
        depth = Gl.depthBuffer;
        pitch = static_cast<uint32_t>(Gl.pitch);
        texture = Gl.texture;
        textureWidth = static_cast<uint32_t>(Gl.textureWidth);
        textureHeight = static_cast<uint32_t>(Gl.textureHeight);
        keyTexel = Gl.colourKeyEnabled != 0 ? Gl.colourKey : 0x10000u;
        if (colour == nullptr) return false;
        if (VariantTraits<V>::kZ && depth == nullptr) return false;
        if (VariantTraits<V>::kTex && !GlTextureUsable()) return false;
        return true;
    }

    VANTOR_INLINE uint32_t Index(int32_t x, int32_t y) const {
        return static_cast<uint32_t>(y) * pitch + static_cast<uint32_t>(x);
    }
};

// A colour varying held to 0 .. 1.0: an interpolated colour may dip just below 0 (or rise above
// 1.0) inside a triangle, and the channel arithmetic would turn that into a wrong bright colour.
VANTOR_INLINE uint32_t UnitColour(uint32_t c) {
    return static_cast<uint32_t>(std::min(std::max(static_cast<int32_t>(c), 0), 0x10000));
}

// The light level: the integer part of the light varying, held to 0 .. 255.
VANTOR_INLINE uint32_t LightLevel(uint32_t light) {
    return static_cast<uint32_t>(std::min(std::max(static_cast<int32_t>(light) >> 16, 0), 255));
}

// The RGB565 word of a fragment of variant V from its texel (Tex), its colour varyings held to
// 0 .. 1.0 (Col) and its light level (Lit). W is a 32-bit word, or a vector of them for the rows
// that shade several fragments at once; the word comes back in out.
template <ShaderVariant V, class W>
VANTOR_INLINE void FragmentColour(const W& texel, const W* rgb, const W& light, W& out) {
    using T = VariantTraits<V>;
    if constexpr (T::kTex && !T::kCol) {
        out = texel;  // TexLit writes the texel unlit
        return;
    } else {
        W r5, g6, b5;
        if constexpr (T::kCol) {
            // The texel's channels as 0 .. 255, or full white without texture.
            W tr = W{} + 255, tg = W{} + 255, tb = W{} + 255;
            if constexpr (T::kTex) {
                tr = (texel >> 11) << 3;
                tg = ((texel >> 5) & 63) << 2;
                tb = (texel & 31) << 3;
            }
            if constexpr (T::kLit) {
                r5 = (light * ((rgb[0] * tr) >> 16)) >> 11;
                g6 = (light * ((rgb[1] * tg) >> 16)) >> 10;
                b5 = (light * ((rgb[2] * tb) >> 16)) >> 11;
            } else {
                r5 = (rgb[0] * tr) >> 19;
                g6 = (rgb[1] * tg) >> 18;
                b5 = (rgb[2] * tb) >> 19;
            }
        } else if constexpr (T::kLit) {
            const W grey = light * 255;
            r5 = grey >> 11;
            g6 = grey >> 10;
            b5 = grey >> 11;
        } else {
            r5 = W{} + 31;
            g6 = W{} + 63;
            b5 = W{} + 31;
        }
        out = (r5 << 11) + (g6 << 5) + b5;
    }
}

// The fragment of variant V at pixel index: z is the 32-bit depth value (read by the Z variants
// only), varyings the variant's varyings in their order.
template <ShaderVariant V>
VANTOR_INLINE void ShadeFragment(const FragmentTarget& t, size_t index, uint32_t z, const uint32_t* varyings) {
    using T = VariantTraits<V>;
    if constexpr (T::kZ) {
        const uint32_t depth = z >> 16;
        if (t.depth[index] < depth) return;
        t.depth[index] = static_cast<uint16_t>(depth);
    }
    uint32_t texel = 0;
    if constexpr (T::kTex) {
        const uint32_t column = ((t.textureWidth - 1) * (varyings[0] & 0xFFFF)) >> 16;
        const uint32_t row = t.textureHeight - 1 - (((t.textureHeight - 1) * (varyings[1] & 0xFFFF)) >> 16);
        texel = t.texture[row * t.textureWidth + column];
        if (texel == t.keyTexel) return;
    }
    uint32_t light = 0;
    if constexpr (T::kLit && !(T::kTex && !T::kCol)) light = LightLevel(varyings[T::kLight]);
    uint32_t rgb[3] = {};
    if constexpr (T::kCol) {
        for (int32_t c = 0; c < 3; ++c) rgb[c] = UnitColour(varyings[T::kRed + c]);
    }
    uint32_t word;
    FragmentColour<V>(texel, rgb, light, word);
    t.colour[index] = static_cast<uint16_t>(word);
}
