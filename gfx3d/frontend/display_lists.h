// Display lists and primitive submission: everything the front end draws is a display list, a set
// of EngineVertex records with three indices per triangle. GlDrawPrimitive turns float vertices
// into one (a private scratch list drawn at once, or the list being recorded); GlDrawList draws
// one under the current state.
#pragma once

#include <cstdint>

#include "gfx3d/frontend/gl_state.h"

// The primitive modes of GlDrawPrimitive, as GL numbers them:
constexpr int32_t kGlTriangles = 4;
constexpr int32_t kGlTriangleStrip = 5;
constexpr int32_t kGlTriangleFan = 6;
// The flags of GlDrawPrimitive: which fields its vertices carry.
constexpr int32_t kGlNoZ = 0, kGlWithZ = 1;
constexpr int32_t kGlNoNormals = 0, kGlWithNormals = 1;
constexpr int32_t kGlNoTexCoords = 0, kGlWithTexCoords = 1;
constexpr int32_t kGlNoColours = 0, kGlWithColours = 1;
constexpr int32_t kGlNoColourSlots = 0, kGlWithColourSlots = 1;

// Display lists. Lists are numbered from 0 in the order GlGenLists hands them out; a number it
// has not handed out is ignored by every operation below.
// Reserves n lists with consecutive numbers (none for n below 1) and returns the number of the
// first: the first run of n released lists, else n new ones at the end of the table. The table
// is rebuilt larger when the lists no longer fit below its capacity: 512 lists, then 128 more at a
// time, and by half its size at a time once it holds 4096.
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

