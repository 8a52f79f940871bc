// Small colour and depth buffers with a sentinel fill as the front end's render target, and a
// rasterizer record of our own for the clip rectangle, interlace and path switch.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gfx3d/frontend/gl.h"
#include "platform/swr/rasterizer.h"
#include "raster/shader_routines.h"
#include "raster/shader_variants.h"

constexpr uint16_t kSentinel = 0x1234;  // no variant writes this word in these tests
constexpr int32_t kOne = 0x10000;

// A vertex at 28.4 position (x, y) with depth value z, w and varyings in their order.
inline ScreenVertex At(int32_t x, int32_t y, int32_t z = 0, std::initializer_list<int32_t> varyings = {},
                       int32_t w = kOne) {
    ScreenVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    int32_t i = 0;
    for (int32_t value : varyings) v.varyings[i++] = value;
    return v;
}

template <int32_t Size>
class RasterFixture : public ::testing::Test {
protected:
    static constexpr int32_t kSize = Size;

    RasterFixture() : colour(Size * Size, kSentinel), depth(Size * Size, 0xFFFF) {
        GlSetRenderTarget(colour.data(), depth.data(), Size, Size);
        GlSetColourKey(0, 0);
        GlSetTexture(nullptr, 0, 0);
        r.SetClipRect(0, 0, Size, Size);
        r.perspective = 0;
    }
    ~RasterFixture() override { GlSetRenderTarget(nullptr, nullptr, 0, 0); }

    const ShaderVariantRoutines& Routines(ShaderVariant v) { return ShaderVariantTable[static_cast<int32_t>(v)]; }
    void Triangle(ShaderVariant v, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
        Routines(v).triangle(r, a, b, c);
    }
    void Line(ShaderVariant v, const ScreenVertex& a, const ScreenVertex& b) { Routines(v).line(r, a, b); }
    void Point(ShaderVariant v, const ScreenVertex& a) { Routines(v).point(r, a); }

    uint16_t& Colour(int32_t x, int32_t y) { return colour[static_cast<size_t>(y * Size + x)]; }
    uint16_t& Depth(int32_t x, int32_t y) { return depth[static_cast<size_t>(y * Size + x)]; }

    // The written pixels as rows of '#' (written) and '.' (sentinel), the first rows given.
    std::vector<std::string> Coverage(int32_t rows = Size) const {
        std::vector<std::string> picture;
        for (int32_t y = 0; y < rows; ++y) {
            std::string row;
            for (int32_t x = 0; x < Size; ++x) row += colour[static_cast<size_t>(y * Size + x)] == kSentinel ? '.' : '#';
            picture.push_back(row);
        }
        return picture;
    }
    // The written pixels (x, y), row by row.
    std::vector<std::pair<int32_t, int32_t>> Written() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t y = 0; y < Size; ++y) {
            for (int32_t x = 0; x < Size; ++x) {
                if (colour[static_cast<size_t>(y * Size + x)] != kSentinel) out.push_back({x, y});
            }
        }
        return out;
    }
    void Clear() {
        std::fill(colour.begin(), colour.end(), kSentinel);
        std::fill(depth.begin(), depth.end(), 0xFFFF);
    }

    std::vector<uint16_t> colour;
    std::vector<uint16_t> depth;
    swr::RasterizerSubdivAffine r;
};

using Raster16 = RasterFixture<16>;
using Raster8 = RasterFixture<8>;

inline const char* const kVariantTags[kShaderVariantCount] = {
    "Plain", "PlainZ", "Lit",  "LitZ",  "Col",    "ColZ",    "ColLit",    "ColLitZ",
    "Tex",   "TexZ",   "TexLit", "TexLitZ", "TexCol", "TexColZ", "TexColLit", "TexColLitZ"};
