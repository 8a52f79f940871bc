#include "raster/shader_variants.h"

ShaderVariantRoutines ShaderVariantTable[kShaderVariantCount] = {};
VertexProcessingRoutine VertexShaderVariantTable[kVertexShaderVariantCount] = {};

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
