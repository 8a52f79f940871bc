/*
 * Builds the routine tables indexed by variant number and copies a chosen variant's routines into
 * the rasterizer and the geometry stage. GlInstallShaderVariants picks the fragment variant from a
 * display list and the front end's state, then installs it together with the vertex variant that
 * shares its bits.
 */
#include "raster/shader_variants.h"

#include "raster/shader_routines.h"

// An entry's index equals its variant number only because the tag list runs in the enum's order,
// Tex*8+Col*4+Lit*2+Z. Reordering either one installs the wrong routines.
ShaderVariantRoutines ShaderVariantTable[kShaderVariantCount] = {
#define VANTOR_FRAGMENT_ENTRY(tag) {RasterTriangle##tag, RasterLine##tag, RasterPoint##tag},
    VANTOR_FRAGMENT_VARIANT_TAGS(VANTOR_FRAGMENT_ENTRY)
#undef VANTOR_FRAGMENT_ENTRY
};

VertexProcessingRoutine VertexShaderVariantTable[kVertexShaderVariantCount] = {
#define VANTOR_VERTEX_ENTRY(tag) ProcessVertices##tag,
    VANTOR_VERTEX_VARIANT_TAGS(VANTOR_VERTEX_ENTRY)
#undef VANTOR_VERTEX_ENTRY
};

void InstallShaderVariant(swr::RasterizerTemplateShaderBase& rasterizer, ShaderVariant variant) {
    const ShaderVariantRoutines& routines = ShaderVariantTable[static_cast<int32_t>(variant)];
    rasterizer.lineRoutine = routines.line;
    rasterizer.pointRoutine = routines.point;
    rasterizer.varyingCount = ShaderVaryingCount(variant);
}

void InstallShaderVariant(swr::RasterizerSubdivAffine& rasterizer, ShaderVariant variant) {
    InstallShaderVariant(static_cast<swr::RasterizerTemplateShaderBase&>(rasterizer), variant);
    rasterizer.triangleRoutine = ShaderVariantTable[static_cast<int32_t>(variant)].triangle;
}

void InstallVertexShaderVariant(GeometryStage& stage, VertexShaderVariant variant) {
    stage.SetVertexRoutine(VertexShaderVariantTable[static_cast<int32_t>(variant)]);
}

ShaderVariant GlSelectShaderVariant(const DisplayList& list) {
    // For example, texture coordinates with a usable texture, normals with lighting on and the
    // depth test off give 8|2 = 10, which is TexLit.
    return SelectShaderVariant(list.hasTexCoords != 0 && GlTextureUsable(), list.hasColours != 0,
                               list.hasNormals != 0 && Gl.lighting != 0, Gl.depthTest != 0);
}

bool GlInstallShaderVariants(const DisplayList& list) {
    if (list.indices.count == 0) return false;
    const ShaderVariant variant = GlSelectShaderVariant(list);
    InstallShaderVariant(Gl.rasterizer, variant);
    InstallVertexShaderVariant(Gl.geometry, VertexVariantOf(variant));
    return true;
}
