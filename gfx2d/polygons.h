// Polygons that a program builds vertex by vertex, drawn through the 3D front end as one triangle
// fan with the bound sprite as texture. The batch is process-wide: built empty before main,
// released at process exit.
#pragma once

#include <cstdint>

#include "runtime/arrays.h"

// One vertex: viewport pixels, texture coordinates (fractions of the texture, v from the bottom
// row up), colour 0 to 1.0.
struct PolygonVertex {
    float x, y;
    float u, v;
    float r, g, b, a;
};
static_assert(sizeof(PolygonVertex) == 8 * sizeof(float), "the front end reads eight floats per vertex");

struct PolygonBatch {
    // The sprite slot last bound as texture; negative: none.
    int32_t textureSprite = 0;
    DynArray<PolygonVertex> vertices;  // the polygon being built
};

// The one batch; never destroyed, so that an exit-time drawing still finds it.
extern PolygonBatch& Polygon;

// Exit-time release of the vertex storage.
void FreePolygonBatch();
