// The scenes of the rasterizer benchmarks, shared by the Google Benchmark program and the
// side-by-side comparison: a 320 x 240 RGB565 screen with a 16-bit depth buffer, full-screen
// quads, screens tiled with small triangles, and a game-like frame of rotated keyed sprites.
// Vertices are in the 2D polygon layout (x, y, u, v, r, g, b, a), y growing downwards.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gfx3d/frontend/gl.h"

namespace bench {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr int32_t kPixels = kWidth * kHeight;
constexpr int32_t kFloatsPerVertex = 8;

// Our screen: the front end's render target with the 2D state of every frame.
class Screen {
public:
    Screen();
    ~Screen() { GlSetRenderTarget(nullptr, nullptr, 0, 0); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    void Clear() {
        std::fill(colour.begin(), colour.end(), 0);
        std::fill(depth.begin(), depth.end(), 0xFFFF);
    }

    std::vector<uint16_t> colour;
    std::vector<uint16_t> depth;
};

// The fill-rate rows: what the quads carry, and how they are drawn.
enum class Fill { Flat, Coloured, Textured, TexturedColouredDepth, KeyedTexture };
constexpr Fill kFills[] = {Fill::Flat, Fill::Coloured, Fill::Textured, Fill::TexturedColouredDepth,
                           Fill::KeyedTexture};

inline const char* FillName(Fill f) {
    switch (f) {
        case Fill::Flat: return "flat";
        case Fill::Coloured: return "coloured";
        case Fill::Textured: return "textured";
        case Fill::TexturedColouredDepth: return "textured, coloured, depth";
        case Fill::KeyedTexture: return "keyed texture";
    }
    return "";
}
inline bool Textured(Fill f) { return f == Fill::Textured || f == Fill::TexturedColouredDepth || f == Fill::KeyedTexture; }
inline bool Coloured(Fill f) { return f == Fill::Coloured || f == Fill::TexturedColouredDepth; }

inline void Put(std::vector<float>& out, float x, float y, float u, float v, float r, float g, float b) {
    for (float value : {x, y, u, v, r, g, b, 1.0f}) out.push_back(value);
}

// The whole screen as one fan, corners counter-clockwise on the screen; the texture repeats
// five times across and four times down.
inline std::vector<float> FullScreenQuad() {
    std::vector<float> q;
    q.reserve(4 * kFloatsPerVertex);
    Put(q, 0, 0, 0, 4, 1.0f, 0.2f, 0.2f);
    Put(q, 0, kHeight, 0, 0, 0.2f, 1.0f, 0.2f);
    Put(q, kWidth, kHeight, 5, 0, 0.2f, 0.2f, 1.0f);
    Put(q, kWidth, 0, 5, 4, 1.0f, 1.0f, 1.0f);
    return q;
}

// `count` triangles (a list) of side x side / 2 pixels each: squares of `side` tile the screen,
// two triangles each, layer over layer, so that one layer covers every pixel exactly once.
inline std::vector<float> TriangleTiling(int32_t side, int32_t count) {
    std::vector<float> t;
    const int32_t across = kWidth / side;
    const int32_t down = kHeight / side;
    const int32_t perLayer = across * down * 2;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t square = (i % perLayer) / 2;
        const float x = static_cast<float>((square % across) * side);
        const float y = static_cast<float>((square / across) * side);
        const float s = static_cast<float>(side);
        const float shade = static_cast<float>(square % 7) / 7.0f;
        if (i % 2 == 0) {
            Put(t, x, y, 0, 0, 1.0f, shade, 0.0f);
            Put(t, x, y + s, 0, 0, 0.0f, 1.0f, shade);
            Put(t, x + s, y + s, 0, 0, shade, 0.0f, 1.0f);
        } else {
            Put(t, x, y, 0, 0, 1.0f, shade, 0.0f);
            Put(t, x + s, y + s, 0, 0, shade, 0.0f, 1.0f);
            Put(t, x + s, y, 0, 0, 0.5f, 0.5f, shade);
        }
    }
    return t;
}
inline int32_t TrianglesPerLayer(int32_t side) { return (kWidth / side) * (kHeight / side) * 2; }

// The game-like frame: 300 sprites of 32 x 32 turned by their own angles, each a fan of four
// corners in the order the strip-frame path gives them.
constexpr int32_t kSprites = 300;
constexpr int32_t kSpriteSize = 32;
inline std::vector<float> SpriteQuads() {
    std::vector<float> q;
    for (int32_t i = 0; i < kSprites; ++i) {
        const float cx = static_cast<float>(16 + (i * 37) % (kWidth - 32));
        const float cy = static_cast<float>(16 + (i * 53) % (kHeight - 32));
        const float a = static_cast<float>(i) * 0.37f;
        const float c = std::cos(a) * 16.0f, s = std::sin(a) * 16.0f;
        Put(q, std::ceil(cx - s - c), std::ceil(cy - s + c), 0, 1, 1, 1, 1);
        Put(q, std::ceil(cx - s + c), std::ceil(cy + s + c), 0, 0, 1, 1, 1);
        Put(q, std::ceil(cx + s + c), std::ceil(cy + s - c), 1, 0, 1, 1, 1);
        Put(q, std::ceil(cx + s - c), std::ceil(cy - s - c), 1, 1, 1, 1, 1);
    }
    return q;
}

// Textures in RGB565, rows from the top. The fill texture: 64 x 64 checks of two shades.
constexpr int32_t kTextureSize = 64;
inline std::vector<uint16_t> FillTexture() {
    std::vector<uint16_t> t(kTextureSize * kTextureSize);
    for (int32_t y = 0; y < kTextureSize; ++y) {
        for (int32_t x = 0; x < kTextureSize; ++x) t[static_cast<size_t>(y * kTextureSize + x)] = ((x / 8 + y / 8) & 1) ? 0x7BEF : 0xFD20;
    }
    return t;
}
// The key colour of the keyed textures.
constexpr uint16_t kKey = 0xF810;
// The fill texture with every other check keyed out.
inline std::vector<uint16_t> KeyedFillTexture() {
    std::vector<uint16_t> t = FillTexture();
    for (uint16_t& texel : t) {
        if (texel == 0x7BEF) texel = kKey;
    }
    return t;
}
// A 32 x 32 sprite: a disc of radius 15 on the key colour.
inline std::vector<uint16_t> SpriteTexture() {
    std::vector<uint16_t> t(kSpriteSize * kSpriteSize);
    for (int32_t y = 0; y < kSpriteSize; ++y) {
        for (int32_t x = 0; x < kSpriteSize; ++x) {
            const int32_t dx = 2 * x - 31, dy = 2 * y - 31;
            t[static_cast<size_t>(y * kSpriteSize + x)] = dx * dx + dy * dy <= 30 * 30 ? static_cast<uint16_t>(0x07E0 + (x & 31)) : kKey;
        }
    }
    return t;
}

inline Screen::Screen() : colour(kPixels), depth(kPixels, 0xFFFF) {
    GlSetRenderTarget(colour.data(), depth.data(), kWidth, kHeight);
    GlCullFace(1028);
    GlLoadIdentity();
    GlEnableDepthTest(0);
    GlViewport(0, 0, kWidth, kHeight);
    GlOrtho(0, kWidth, kHeight, 0, -1.0f, 1.0f);
}

}  // namespace bench
