// The GL-like front end in 16.16 fixed point: the operations that set its state record
// (gfx3d/frontend/gl_state.h), the display lists and the submission of primitives.
//
// The screen gives it its render target when it opens and its buffers after every flip; the 2D
// graphics set the whole-screen viewport and orthographic projection every frame and the texture
// for each polygon; the 3D module sets the perspective projection, the camera and the modelview
// stack; the shader routines read the buffers, the texture and the key. Float arguments become
// 16.16 as value * 65536 in single precision, truncated toward zero (saturated when out of range).
#pragma once

#include <cstdint>

#include "gfx3d/frontend/gl_state.h"

// The GL-style numbers of the interface. Primitive modes of GlDrawPrimitive:
constexpr int32_t kGlTriangles = 4;
constexpr int32_t kGlTriangleStrip = 5;
constexpr int32_t kGlTriangleFan = 6;
// Faces of GlCullFace. With the projections of this system (y up in clip space) the front faces,
// counter-clockwise in clip space, are clockwise on the screen. Any value but these two culls none.
constexpr int32_t kGlCullNone = 0;
constexpr int32_t kGlFront = 1028;
constexpr int32_t kGlBack = 1029;
// The flags of GlDrawPrimitive: which fields its vertices carry.
constexpr int32_t kGlNoZ = 0, kGlWithZ = 1;
constexpr int32_t kGlNoNormals = 0, kGlWithNormals = 1;
constexpr int32_t kGlNoTexCoords = 0, kGlWithTexCoords = 1;
constexpr int32_t kGlNoColours = 0, kGlWithColours = 1;
constexpr int32_t kGlNoColourSlots = 0, kGlWithColourSlots = 1;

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

// Display lists. Lists are numbered from 0 in the order GlGenLists hands them out; a number it
// has not handed out is ignored by every operation below.
// Reserves n lists with consecutive numbers (none for n below 1) and returns the number of the
// first: the first run of n released lists, else n new ones at the end of the table.
int32_t GlGenLists(int32_t n);
// Gives lists n to n + count - 1 back: their storage is freed and their numbers may be handed out
// again. Numbers not handed out are ignored.
void GlDeleteLists(int32_t n, int32_t count);
// Whether list n is handed out and not released.
bool GlListHandedOut(int32_t n);
// Empties list n (keeping its storage) and records the next primitives into it.
void GlStartList(int32_t n);
void GlEndList();
// Draws lists n to n + count - 1 in this order.
void GlCallLists(int32_t n, int32_t count);
// Draws one list: chooses and installs the shader variants, forms the model-view-projection
// matrix and hands the triangles to the geometry stage one at a time.
void GlDrawList(const DisplayList& list);

// Turns count float vertices into a triangle list (kGlTriangles), strip (kGlTriangleStrip) or fan
// (kGlTriangleFan) and draws it, or, while a list is being recorded, stores it in that list
// instead (replacing what it held). Each vertex is x, y, then z (hasZ), the normal's x, y and,
// with hasZ, z (hasNormals), u and v (always there, used with hasTexCoords), then r, g, b, a
// (hasColours or hasColourSlots; r, g, b used with hasColours, else the vertex is white).
void GlDrawPrimitive(int32_t mode, int32_t count, const float* vertices, int32_t hasZ,
                     int32_t hasNormals, int32_t hasTexCoords, int32_t hasColours,
                     int32_t hasColourSlots);
// GlDrawPrimitive with the floats of the vertices handed over a run at a time instead of in one
// buffer: run(context, first, n, out) gives the floats of vertices first to first + n - 1 (n at
// most kGlVertexRun), in GlDrawPrimitive's layout, written into out (room for n x 12 floats) or
// wherever they already are. A list being recorded is built in place.
constexpr int32_t kGlVertexRun = 64;
using GlVertexRun = const float* (*)(const void* context, int32_t first, int32_t n, float* out);
void GlDrawPrimitiveRuns(int32_t mode, int32_t count, GlVertexRun run, const void* context, int32_t hasZ,
                         int32_t hasNormals, int32_t hasTexCoords, int32_t hasColours, int32_t hasColourSlots);
// The scratch list of GlDrawPrimitive, built on its first call; released at process exit.
DisplayList& GlScratchList();
void FreeScratchList();

