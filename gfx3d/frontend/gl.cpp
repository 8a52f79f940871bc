/*
 * Carries out the GL-like operations by writing the shared state block Gl: the render target and
 * buffers, the texture and its key, the cull mode, the viewport, the projection and the modelview
 * stack. Float arguments pass through FloatToFixed to 16.16, while GlOrtho's integer bounds are
 * shifted up by 16. Matrix calls act on the modelview at modelviewLevel. Every change of the clip
 * rectangle or the target ends with ClipToRenderTarget.
 */
#include "gfx3d/frontend/gl.h"

#include <algorithm>

namespace {

// GlPushMatrix and GlPopMatrix keep modelviewLevel between 0 and kModelviewLevels - 1, so this
// index stays inside the stack.
FixMatrix& CurrentModelview() { return Gl.modelview[Gl.modelviewLevel]; }

// Keeps the clip rectangle inside the render target, so that no routine writes past the buffers.
void ClipToRenderTarget() {
    // The maxima are clamped first, a negative pitch or height counting as 0, then the minima are
    // clamped to them. For example, maxX 400 with pitch 320 gives 320, and minX 330 then becomes
    // 320, an empty width.
    swr::RasterizerSubdivAffine& r = Gl.rasterizer;
    r.maxX = std::min(r.maxX, std::max(Gl.pitch, 0));
    r.maxY = std::min(r.maxY, std::max(Gl.height, 0));
    r.minX = std::min(r.minX, r.maxX);
    r.minY = std::min(r.minY, r.maxY);
}

// A vector scaled to unit length with the table reciprocal square root. A vector whose squared
// length does not fit in 16.16 is halved until it does; the direction is all that counts.
void Normalise(Fixed16 v[3]) {
    // Each product is a 64-bit 32.32 value, so the sum shifted by 16 is the squared length in
    // 16.16. Halving all three components quarters that sum, so the loop ends once it fits in an
    // int32.
    uint64_t squared;
    for (;;) {
        squared = (static_cast<uint64_t>(WideMul(v[0], v[0])) + static_cast<uint64_t>(WideMul(v[1], v[1])) +
                   static_cast<uint64_t>(WideMul(v[2], v[2]))) >> 16;
        if (squared <= static_cast<uint64_t>(INT32_MAX)) break;
        for (int i = 0; i < 3; ++i) v[i] >>= 1;
    }
    const Fixed16 r = FixRsqrt(static_cast<Fixed16>(squared));
    for (int i = 0; i < 3; ++i) v[i] = FixMul(r, v[i]);
}

// a x b, each component the 64-bit difference of two products shifted once.
void Cross(const Fixed16 a[3], const Fixed16 b[3], Fixed16 out[3]) {
    // The difference is taken in unsigned 64 bits, so it wraps instead of overflowing as signed,
    // and the shift by 16 brings it back to 16.16.
    auto term = [](Fixed16 p, Fixed16 q, Fixed16 r, Fixed16 s) {
        return Low32Shr(static_cast<int64_t>(static_cast<uint64_t>(WideMul(p, q)) -
                                             static_cast<uint64_t>(WideMul(r, s))),
                        16);
    };
    // The results go to a temporary first, so out may be the same array as a or b.
    Fixed16 result[3] = {term(a[1], b[2], a[2], b[1]), term(a[2], b[0], a[0], b[2]),
                         term(a[0], b[1], a[1], b[0])};
    for (int i = 0; i < 3; ++i) out[i] = result[i];
}

}  // namespace

void GlSetRenderTarget(uint16_t* colour, uint16_t* depth, int32_t pitch, int32_t height) {
    Gl.colourKey = 0xF810;
    Gl.colourKeyEnabled = 1;
    Gl.recordingList = -1;
    Gl.depthBuffer = depth;
    Gl.colourBuffer = colour;
    Gl.pitch = pitch;
    Gl.height = height;
    Gl.depthTest = 0;
    GlReleaseDisplayLists();
    Gl.rasterizer.perspective = 0;
    // This comes last, so the clip rectangle already set is trimmed to the new pitch and height.
    ClipToRenderTarget();
}

void GlSetRenderBuffers(uint16_t* colour, uint16_t* depth) {
    Gl.colourBuffer = colour;
    Gl.depthBuffer = depth;
}

void GlSetTexture(const uint16_t* pixels, int32_t width, int32_t height) {
    Gl.texture = pixels;
    Gl.textureWidth = width;
    Gl.textureHeight = height;
}

void GlSetColourKey(uint16_t key, uint8_t enable) {
    Gl.colourKey = key;
    Gl.colourKeyEnabled = enable;
}

void GlEnableDepthTest(int32_t flag) { Gl.depthTest = flag != 0 ? 1 : 0; }

void GlCullFace(int32_t mode) {
    Gl.geometry.SetCullMode(mode == kGlFront  ? GeometryStage::kCullClockwise
                            : mode == kGlBack ? GeometryStage::kCullCounterClockwise
                                              : GeometryStage::kCullNone);
}

void GlViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    Gl.geometry.SetViewport(x, y, w, h);
    // The geometry transform and the clip rectangle take the same rectangle, and the clip
    // rectangle is then trimmed to the target.
    Gl.rasterizer.SetClipRect(x, y, w, h);
    ClipToRenderTarget();
}

void GlOrtho(int32_t left, int32_t right, int32_t bottom, int32_t top, float nearZ, float farZ) {
    Gl.projection = OrthoMatrix(WrapShl(left, 16), WrapShl(right, 16), WrapShl(bottom, 16),
                                WrapShl(top, 16), FloatToFixed(nearZ), FloatToFixed(farZ));
}

void GlFrustum(float left, float right, float bottom, float top, float nearZ, float farZ) {
    Gl.projection = FrustumMatrix(FloatToFixed(left), FloatToFixed(right), FloatToFixed(bottom),
                                  FloatToFixed(top), FloatToFixed(nearZ), FloatToFixed(farZ));
}

void GlPerspective(float fovyDegrees, float aspect, float nearZ, float farZ) {
    Gl.projection = PerspectiveMatrix(FloatToFixed(fovyDegrees), FloatToFixed(aspect),
                                      FloatToFixed(nearZ), FloatToFixed(farZ));
}

void GlPushMatrix() {
    if (Gl.modelviewLevel >= kModelviewLevels - 1) return;
    // The new top starts as a copy of the current matrix, so later changes to it leave the level
    // below intact.
    Gl.modelview[Gl.modelviewLevel + 1] = Gl.modelview[Gl.modelviewLevel];
    ++Gl.modelviewLevel;
}

void GlPopMatrix() {
    if (Gl.modelviewLevel > 0) --Gl.modelviewLevel;
}

void GlLoadIdentity() { CurrentModelview() = FixIdentity(); }

void GlMultMatrix(const float* m) {
    FixMatrix f;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // m is read column by column: element (row, column) sits at m[4 * column + row], while
            // f.m is stored row by row.
            f.m[row * 4 + column] = FloatToFixed(m[4 * column + row]);
        }
    }
    CurrentModelview() = FixMatrixMultiply(CurrentModelview(), f);
}

void GlLookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ,
              float upX, float upY, float upZ) {
    const Fixed16 eye[3] = {FloatToFixed(eyeX), FloatToFixed(eyeY), FloatToFixed(eyeZ)};
    const Fixed16 up[3] = {FloatToFixed(upX), FloatToFixed(upY), FloatToFixed(upZ)};
    // Forward is centre minus eye, normalised. Side is forward cross up, normalised, and the new
    // up is side cross forward.
    Fixed16 f[3] = {WrapSub(FloatToFixed(centreX), eye[0]), WrapSub(FloatToFixed(centreY), eye[1]),
                    WrapSub(FloatToFixed(centreZ), eye[2])};
    Normalise(f);
    Fixed16 s[3];
    Cross(f, up, s);
    Normalise(s);
    Fixed16 u[3];
    Cross(s, f, u);

    // The rows are side, up and minus forward, so the view looks down minus z. The translation
    // moves the eye to the origin and is applied first, as rotation x translation.
    FixMatrix rotation{};
    for (int i = 0; i < 3; ++i) {
        rotation.m[i] = s[i];
        rotation.m[4 + i] = u[i];
        rotation.m[8 + i] = WrapNeg(f[i]);
    }
    rotation.m[15] = kFixOne;
    FixMatrix translation = FixIdentity();
    for (int i = 0; i < 3; ++i) translation.m[i * 4 + 3] = WrapNeg(eye[i]);
    CurrentModelview() = FixMatrixMultiply(rotation, translation);
}
