/*
 * Turns each shader variant's templates into ordinary named functions that the variant tables can
 * point to. Each tag of the fragment tag list yields five wrappers (triangle, span, line, point,
 * one fragment) that forward to the template instantiated on ShaderVariant::tag. Each tag of the
 * vertex tag list yields two wrappers (vertex shading, vertex processing) on
 * VertexShaderVariant::tag. The tag lists live in the header, so a tag added there gets its
 * declarations and definitions alike.
 */
#include "raster/shader_routines.h"

#include "raster/points_lines.h"
#include "raster/triangle.h"
#include "raster/vertex_shaders.h"

// ShadeFragment is the only wrapper with logic of its own. It loads a FragmentTarget for the
// variant and returns without shading when Load fails, then passes z as an unsigned word and the
// Fixed16 varyings as the 32-bit words the templates read.
#define VANTOR_DEFINE_FRAGMENT_ROUTINES(tag)                                                              \
    void RasterTriangle##tag(const swr::RasterizerSubdivAffine& rasterizer, const ScreenVertex& a,        \
                             const ScreenVertex& b, const ScreenVertex& c) {                              \
        RasterTriangle<ShaderVariant::tag>(rasterizer, a, b, c);                                          \
    }                                                                                                     \
    void RasterSpan##tag(const TriangleEdge& start, const int32_t& endColumn, int32_t minX, int32_t maxX) { \
        RasterSpan<ShaderVariant::tag>(start, endColumn, minX, maxX);                                     \
    }                                                                                                     \
    void RasterLine##tag(const swr::RasterizerTemplateShaderBase& rasterizer, const ScreenVertex& a,      \
                         const ScreenVertex& b) {                                                         \
        RasterLine<ShaderVariant::tag>(rasterizer, a, b);                                                 \
    }                                                                                                     \
    void RasterPoint##tag(const swr::RasterizerTemplateShaderBase& rasterizer, const ScreenVertex& a) {    \
        RasterPoint<ShaderVariant::tag>(rasterizer, a);                                                   \
    }                                                                                                     \
    void ShadeFragment##tag(uint32_t index, int32_t z, const Fixed16* varyings) {                         \
        FragmentTarget t;                                                                                 \
        if (!t.Load<ShaderVariant::tag>()) return;                                                        \
        ShadeFragment<ShaderVariant::tag>(t, index, static_cast<uint32_t>(z),                             \
                                          reinterpret_cast<const uint32_t*>(varyings));                   \
    }
// Expands once per fragment tag, 16 in all, in the list's order. The defined names must match
// those that the same list declares in the header.
VANTOR_FRAGMENT_VARIANT_TAGS(VANTOR_DEFINE_FRAGMENT_ROUTINES)
#undef VANTOR_DEFINE_FRAGMENT_ROUTINES

#define VANTOR_DEFINE_VERTEX_ROUTINES(tag)                                                  \
    void ShadeVertex##tag(const EngineVertex& in, ScreenVertex& out) {                      \
        ShadeVertex<VertexShaderVariant::tag>(in, out);                                     \
    }                                                                                       \
    void ProcessVertices##tag(GeometryStage& stage, int32_t count, const int32_t* indices) { \
        ProcessVertices<VertexShaderVariant::tag>(stage, count, indices);                   \
    }
VANTOR_VERTEX_VARIANT_TAGS(VANTOR_DEFINE_VERTEX_ROUTINES)
#undef VANTOR_DEFINE_VERTEX_ROUTINES
