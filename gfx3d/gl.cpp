/*
 * Records, into the one global GlState Gl, the render target, texture, colour key, face culling,
 * depth test, viewport and orthographic settings that its setters receive, so that other code can
 * read them back. GlDrawPrimitive accepts its arguments and does nothing.
 */
#include "gfx3d/gl.h"

#include <algorithm>

#include "runtime/convert.h"

GlState Gl;

void GlSetRenderTarget(uint16_t* colour, uint16_t* depth, int32_t pitch, int32_t height) {
    Gl.colourBuffer = colour;
    Gl.depthBuffer = depth;
    Gl.pitch = pitch;
    Gl.height = height;
    // Setting a render target also puts the colour key back to 0xF810 (enabled) and turns depth
    // testing off. GlSetRenderBuffers swaps only the buffers and keeps these settings.
    Gl.colourKey = 0xF810;
    Gl.colourKeyEnabled = true;
    Gl.depthTest = false;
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
    Gl.colourKeyEnabled = enable != 0;
}

void GlDrawPrimitive(int32_t, int32_t, const float*, int32_t, int32_t, int32_t, int32_t, int32_t) {}

// A mode of 1028 stores 2, 1029 stores 1, and any other mode stores 0.
void GlCullFace(int32_t mode) { Gl.cullFace = mode == 1028 ? 2 : mode == 1029 ? 1 : 0; }

void GlLoadIdentity() { Gl.modelviewIdentity = true; }

void GlEnableDepthTest(int32_t flag) { Gl.depthTest = flag != 0; }

void GlViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    Gl.viewport[0] = x;
    Gl.viewport[1] = y;
    Gl.viewport[2] = w;
    Gl.viewport[3] = h;
    // The clip rectangle is the viewport clamped at 0: x = -10 and w = 100 give a left of 0 and a
    // right of 90.
    Gl.clipRect[0] = std::max(x, 0);
    Gl.clipRect[1] = std::max(y, 0);
    Gl.clipRect[2] = std::max(x + w, 0);
    Gl.clipRect[3] = std::max(y + h, 0);
}

void GlOrtho(int32_t left, int32_t right, int32_t bottom, int32_t top, float nearZ, float farZ) {
    Gl.ortho[0] = left;
    Gl.ortho[1] = right;
    Gl.ortho[2] = bottom;
    Gl.ortho[3] = top;
    Gl.orthoNearFar[0] = nearZ;
    Gl.orthoNearFar[1] = farZ;
}

void SetTextureParam3D(double value) { Gl.textureParam = ToInt32(value); }
