// Polygons and turned, zoomed or stretched strip frames: drawn through the 3D front end as one
// triangle fan each, with a sprite bound as the front end's texture and its colour key.
#include "gfx2d/polygons.h"

#include <cmath>
#include <cstdlib>

#include "gfx2d/device.h"
#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/gl.h"

namespace {

// The batch lives in storage that is never destroyed: FreePolygonBatch releases its vertices at
// process exit, and a polygon drawn by a later exit-time function still finds a whole batch.
union BatchStorage {
    PolygonBatch batch;
    BatchStorage() : batch() { std::atexit(FreePolygonBatch); }
    ~BatchStorage() {}
};
BatchStorage batchStorage;

// The vertices of a quad as the front end takes them without colours: x, y, u, v each.
struct QuadCorner {
    float x, y, u, v;
};
static_assert(sizeof(QuadCorner) == 4 * sizeof(float), "the front end reads four floats per corner");

void DrawQuad(const QuadCorner (&corners)[4]) {
    GlDrawPrimitive(kGlTriangleFan, 4, &corners[0].x, kGlNoZ, kGlNoNormals, kGlWithTexCoords, kGlNoColours,
                    kGlNoColourSlots);
}

}  // namespace

PolygonBatch& Polygon = batchStorage.batch;

void FreePolygonBatch() {
    Polygon.vertices.Clear();
}

void OpenGLRainbows::BindSpriteTexture(int32_t n, int32_t, int32_t) {
    // A number outside the slots, or a slot without pixels, binds no texture.
    if (!ValidSprite(n) || !sprites[n].HasPixels()) {
        Polygon.textureSprite = -1;
        GlSetTexture(nullptr, 0, 0);
        return;
    }
    Polygon.textureSprite = n;
    const Surface& s = sprites[n];
    GlSetTexture(s.pixels, s.width, s.height);
    GlSetColourKey(s.colourKey, s.hasTransparent);
}

void OpenGLRainbows::BeginPolygon(int32_t n) {
    BindSpriteTexture(n);
    Polygon.vertices.Reserve(8);
    Polygon.vertices.count = 0;
}

void OpenGLRainbows::AddPolygonVertex(int32_t x, int32_t y, float u, float v, uint32_t c) {
    PolygonVertex vertex;
    vertex.x = static_cast<float>(x);
    vertex.y = static_cast<float>(y);
    const int32_t t = Polygon.textureSprite;
    vertex.u = vertex.v = 0.0f;
    if (t >= 0) {
        const SpriteInfo& info = spriteInfo[t];
        if (info.textureWidth > 0 && info.textureHeight > 0) {
            vertex.u = u / static_cast<float>(info.textureWidth);
            vertex.v = (static_cast<float>(info.height) - v) / static_cast<float>(info.textureHeight);
        }
    }
    vertex.r = static_cast<float>((c & 0xFF) / 255.0);
    vertex.g = static_cast<float>(((c >> 8) & 0xFF) / 255.0);
    vertex.b = static_cast<float>(((c >> 16) & 0xFF) / 255.0);
    vertex.a = c == colourKey ? 0.0f : opacity;
    Polygon.vertices.Add(vertex);
}

void OpenGLRainbows::EndPolygon() {
    const float* floats = Polygon.vertices.data != nullptr ? &Polygon.vertices.data[0].x : nullptr;
    GlDrawPrimitive(kGlTriangleFan, Polygon.vertices.count, floats, kGlNoZ, kGlNoNormals,
                    Polygon.textureSprite >= 0 ? kGlWithTexCoords : kGlNoTexCoords, kGlWithColours, kGlWithColourSlots);
}

bool OpenGLRainbows::StripFrameTexture(int32_t n, int32_t f, float& left, float& right, float& bottom,
                                       float& top) const {
    int32_t sx, sy, fw, fh;
    // No frame size, frames wider than the strip, a negative frame or one below the picture: no
    // frame to draw; nor without a texel grid to sample.
    if (!ValidSprite(n) || !StripFrameRect(n, f, sx, sy, fw, fh)) return false;
    const SpriteInfo& info = spriteInfo[n];
    const int32_t tw = info.textureWidth, th = info.textureHeight;
    if (tw < 1 || th < 1) return false;
    const int32_t perRow = info.width / fw;
    const int32_t column = f % perRow;
    const int64_t row = f / perRow;
    const float du = static_cast<float>(fw) / static_cast<float>(tw);
    left = du * static_cast<float>(column);
    right = left + du;
    bottom = static_cast<float>(info.height - (row * fh + fh)) / static_cast<float>(th);
    top = static_cast<float>(fh) / static_cast<float>(th) + bottom;
    return true;
}

void OpenGLRainbows::DrawStripFrameStretched(int32_t n, int32_t f, float x, float y, float w, float h) {
    float ul, ur, vb, vt;
    if (!StripFrameTexture(n, f, ul, ur, vb, vt)) return;
    const float left = std::ceil(x);
    const float top = std::ceil(y);
    const float right = left + std::ceil(w) + 0.1f;
    const float bottom = top + std::ceil(h) + 0.1f;
    const QuadCorner corners[4] = {{left, top, ul, vt}, {left, bottom, ul, vb}, {right, bottom, ur, vb}, {right, top, ur, vt}};
    BindSpriteTexture(n);
    DrawQuad(corners);
}

void OpenGLRainbows::DrawStripFrameRotatedZoomed(int32_t n, int32_t f, float x, float y, float angle, float zoom) {
    float ul, ur, vb, vt;
    if (!StripFrameTexture(n, f, ul, ur, vb, vt)) return;
    const SpriteInfo& info = spriteInfo[n];
    const int32_t fw = info.frameWidth, fh = info.frameHeight;
    const float k = zoom * 0.5f;
    const float hw = static_cast<float>(fw) * k;
    const float hh = static_cast<float>(fh) * k;
    const float cx = static_cast<float>(fw / 2) + x;
    const float cy = static_cast<float>(fh / 2) + y;
    const float a = angle * 0.017453292f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    // The corners (-hh, +hw), (+hh, +hw), (+hh, -hw), (-hh, -hw) about the centre, turned.
    const QuadCorner corners[4] = {
        {std::ceil(cx - hw * s - hh * c), std::ceil(cy - hh * s + hw * c), ul, vt},
        {std::ceil(cx - hw * s + hh * c), std::ceil(cy + hh * s + hw * c), ul, vb},
        {std::ceil(cx + hw * s + hh * c), std::ceil(cy + hh * s - hw * c), ur, vb},
        {std::ceil(cx + hw * s - hh * c), std::ceil(cy - hh * s - hw * c), ur, vt},
    };
    BindSpriteTexture(n);
    DrawQuad(corners);
}
