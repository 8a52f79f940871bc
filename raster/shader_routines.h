// The routines of every shader variant by name: for each fragment variant its triangle, span,
// line and point routine and its fragment computation (RasterTriangleTexColLitZ,
// RasterSpanTexColLitZ, RasterLineTexColLitZ, RasterPointTexColLitZ, ShadeFragmentTexColLitZ), and
// for each vertex variant its shade and vertex-processing routine (ShadeVertexTexColLit,
// ProcessVerticesTexColLit). The variant tables hold them; they can also be called directly.
#pragma once

#include <cstdint>

#include "gfx3d/frontend/fixed.h"
#include "gfx3d/frontend/geometry.h"
#include "platform/swr/rasterizer.h"

struct EngineVertex;
struct TriangleEdge;

// The tags in the order of the variants' numbers.
#define VANTOR_FRAGMENT_VARIANT_TAGS(X)                                                                   \
    X(Plain) X(PlainZ) X(Lit) X(LitZ) X(Col) X(ColZ) X(ColLit) X(ColLitZ) X(Tex) X(TexZ) X(TexLit) X(TexLitZ) \
        X(TexCol) X(TexColZ) X(TexColLit) X(TexColLitZ)
#define VANTOR_VERTEX_VARIANT_TAGS(X) X(Plain) X(Lit) X(Col) X(ColLit) X(Tex) X(TexLit) X(TexCol) X(TexColLit)

#define VANTOR_DECLARE_FRAGMENT_ROUTINES(tag)                                                              \
    void RasterTriangle##tag(const swr::RasterizerSubdivAffine& rasterizer, const ScreenVertex& a,         \
                             const ScreenVertex& b, const ScreenVertex& c);                                \
    void RasterSpan##tag(const TriangleEdge& start, const int32_t& endColumn, int32_t minX, int32_t maxX); \
    void RasterLine##tag(const swr::RasterizerTemplateShaderBase& rasterizer, const ScreenVertex& a,       \
                         const ScreenVertex& b);                                                           \
    void RasterPoint##tag(const swr::RasterizerTemplateShaderBase& rasterizer, const ScreenVertex& a);     \
    /* The fragment at pixel index of the front end's buffers; z is read by the Z variants only. */        \
    void ShadeFragment##tag(uint32_t index, int32_t z, const Fixed16* varyings);
VANTOR_FRAGMENT_VARIANT_TAGS(VANTOR_DECLARE_FRAGMENT_ROUTINES)
#undef VANTOR_DECLARE_FRAGMENT_ROUTINES

#define VANTOR_DECLARE_VERTEX_ROUTINES(tag)                          \
    void ShadeVertex##tag(const EngineVertex& in, ScreenVertex& out); \
    void ProcessVertices##tag(GeometryStage& stage, int32_t count, const int32_t* indices);
VANTOR_VERTEX_VARIANT_TAGS(VANTOR_DECLARE_VERTEX_ROUTINES)
#undef VANTOR_DECLARE_VERTEX_ROUTINES
