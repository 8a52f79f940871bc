// The GL-like front end in 16.16 fixed point: the operations that set its state record
// (gfx3d/frontend/gl_state.h). The display lists and the submission of primitives are in
// gfx3d/frontend/display_lists.h.
//
// The screen gives it its render target when it opens and its buffers after every flip; the 2D
// graphics set the whole-screen viewport and orthographic projection every frame and the texture
// for each polygon; the 3D module sets the perspective projection, the camera and the modelview
// stack; the shader routines read the buffers, the texture and the key. Float arguments become
// 16.16 as value * 65536 in single precision, truncated toward zero (saturated when out of range).
#pragma once

#include <cstdint>

#include "gfx3d/frontend/gl_state.h"

// The faces of GlCullFace, as GL numbers them. With the projections of this system (y up in clip
// space) the front faces, counter-clockwise in clip space, are clockwise on the screen. Any value
// but these two culls none.
constexpr int32_t kGlCullNone = 0;
constexpr int32_t kGlFront = 1028;
constexpr int32_t kGlBack = 1029;

// The render target: the screen calls this once when it opens, with its back buffer, depth
// buffer, width (the row pitch) and height. Sets the colour key 0xF810 with its flag, stops list
// recording, turns the depth test off, releases every display list, keeps every triangle on the
// affine path and keeps the clip rectangle inside the target.
void GlSetRenderTarget(uint16_t* colour, uint16_t* depth, int32_t pitch, int32_t height);
// After every flip: the new back buffer and the depth buffer.
void GlSetRenderBuffers(uint16_t* colour, uint16_t* depth);
void GlSetTexture(const uint16_t* pixels, int32_t width, int32_t height);
void GlSetColourKey(uint16_t key, uint8_t enable);
void GlEnableDepthTest(int32_t flag);
// kGlFront culls the triangles clockwise on the screen, kGlBack the counter-clockwise ones,
// anything else none.
void GlCullFace(int32_t mode);

// The viewport transform of the geometry stage and the clip rectangle (clamped at 0 and at the
// render target).
void GlViewport(int32_t x, int32_t y, int32_t w, int32_t h);

void GlOrtho(int32_t left, int32_t right, int32_t bottom, int32_t top, float nearZ, float farZ);
void GlFrustum(float left, float right, float bottom, float top, float nearZ, float farZ);
void GlPerspective(float fovyDegrees, float aspect, float nearZ, float farZ);

// The modelview stack. A push beyond the 16 levels is ignored.
void GlPushMatrix();
void GlPopMatrix();
void GlLoadIdentity();
// m column by column; the current matrix M becomes M x m.
void GlMultMatrix(const float* m);
// Replaces the current matrix with the view of an eye at eye looking at centre.
void GlLookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ,
              float upX, float upY, float upZ);
