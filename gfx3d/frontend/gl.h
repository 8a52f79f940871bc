// The GL-like front end in 16.16 fixed point: one state block with the render target, the
// rasterizer and the geometry stage, the projection and a 16-level modelview stack, the depth
// test, the display-list table and the current texture with its colour key.
//
// The screen gives it its render target when it opens and its buffers after every flip; the 2D
// graphics set the whole-screen viewport and orthographic projection every frame and the texture
// for each polygon; the 3D module sets the perspective projection, the camera and the modelview
// stack; the shader routines read the buffers, the texture and the key. Float arguments become
// 16.16 as value * 65536 in single precision, truncated toward zero (saturated when out of range).
#pragma once

#include <cstdint>

#include "gfx3d/frontend/fixed.h"
#include "gfx3d/frontend/geometry.h"
#include "platform/swr/rasterizer.h"
#include "raster/shader_variants.h"
#include "runtime/arrays.h"

// The front end's vertex: position, normal, colour (0 to 1.0) and texture coordinates.
struct EngineVertex {
    Fixed16 x, y, z;
    Fixed16 nx, ny, nz;
    Fixed16 r, g, b;
    Fixed16 u, v;
};
static_assert(sizeof(EngineVertex) == 44, "the geometry stage reads the vertices with stride 44");

struct DisplayList {
    DynArray<EngineVertex> vertices;
    DynArray<int32_t> indices;  // three per triangle
    int32_t hasTexCoords = 0;
    int32_t hasColours = 0;
    int32_t hasNormals = 0;
    uint8_t released = 0;  // given back by GlDeleteLists; GlGenLists may hand it out again
};

constexpr int32_t kModelviewLevels = 16;

struct GlState {
    GlState();
    GlState(const GlState&) = delete;
    GlState& operator=(const GlState&) = delete;

    uint16_t* depthBuffer = nullptr;   // one unsigned 16-bit depth per pixel, laid out like colour
    uint16_t* colourBuffer = nullptr;  // RGB565
    int32_t pitch = 0;                 // pixels per row of both buffers
    int32_t height = 0;                // rows of both buffers
    swr::RasterizerSubdivAffine rasterizer;
    GeometryStage geometry;
    FixMatrix projection{};
    FixMatrix modelview[kModelviewLevels]{};
    FixMatrix modelViewProjection{};
    Fixed16 light[3] = {0, 0, 0};
    int32_t lighting = 0;
    int32_t depthTest = 0;
    int32_t modelviewLevel = 0;
    int32_t recordingList = -1;  // -1: none
    DynArray<DisplayList> lists;
    const uint16_t* texture = nullptr;  // RGB565 rows; null: no texture
    uint16_t colourKey = 0;
    uint8_t colourKeyEnabled = 0;  // non-zero: texels equal to the key are not drawn
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
};

// The one state block, built before main and never destroyed; GlShutdown releases its lists and
// clears the rasterizer's routines at process exit.
extern GlState& Gl;
extern swr::RasterizerSubdivAffine& GlRasterizer;
extern GeometryStage& GlGeometry;

void GlStaticInit();
void GlShutdown();

// The render target: the screen calls this once when it opens, with its back buffer, depth
// buffer, width (the row pitch) and height. Sets the colour key 0xF810 with its flag, stops list
// recording, turns the depth test off, releases every display list, keeps every triangle on the
// affine path and keeps the clip rectangle inside the target.
void GlSetRenderTarget(uint16_t* colour, uint16_t* depth, int32_t pitch, int32_t height);
// After every flip: the new back buffer and the depth buffer.
void GlSetRenderBuffers(uint16_t* colour, uint16_t* depth);
void GlSetTexture(const uint16_t* pixels, int32_t width, int32_t height);
// A texture the fragments can sample: pixels, and 1 to 65536 texels each way (the texel address
// needs that). Any other texture counts as none.
bool GlTextureUsable();
void GlSetColourKey(uint16_t key, uint8_t enable);
void GlEnableDepthTest(int32_t flag);
// 1028 culls the triangles clockwise on the screen, 1029 the counter-clockwise ones, anything
// else none.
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

// Chooses the shader variants for drawing list under the current texture, lighting and depth
// test and installs their routines in the rasterizer and the geometry stage. A list without
// indices installs nothing and gives false.
ShaderVariant GlSelectShaderVariant(const DisplayList& list);
bool GlInstallShaderVariants(const DisplayList& list);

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

// Turns count float vertices into a triangle list (mode 4), strip (5) or fan (6) and draws it,
// or, while a list is being recorded, stores it in that list instead (replacing what it held).
// Each vertex is x, y, then z (hasZ), the normal's x, y and, with hasZ, z (hasNormals), u and v
// (always there, used with hasTexCoords), then r, g, b, a (hasColours or hasColourSlots; r, g, b
// used with hasColours, else the vertex is white).
void GlDrawPrimitive(int32_t mode, int32_t count, const float* vertices, int32_t hasZ,
                     int32_t hasNormals, int32_t hasTexCoords, int32_t hasColours,
                     int32_t hasColourSlots);
// The scratch list of GlDrawPrimitive, built on its first call; released at process exit.
DisplayList& GlScratchList();
void FreeScratchList();

