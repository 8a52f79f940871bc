// The shader variants: 16 fragment variants tagged from Tex (texture), Col (vertex colour), Lit
// (light) and Z (depth test), and 8 vertex variants, the same tags without Z. A draw chooses one
// pair and installs its routines in the rasterizer and the geometry stage.
//
// A variant's varyings follow x, y, z, w in a ScreenVertex in the order u, v (Tex), r, g, b
// (Col), light (Lit); their count is 2T + 3C + L.
#pragma once

#include <cstdint>

#include "gfx3d/frontend/geometry.h"
#include "gfx3d/frontend/gl_state.h"
#include "platform/swr/rasterizer.h"

// Numbered Tex * 8 + Col * 4 + Lit * 2 + Z.
enum class ShaderVariant : int32_t {
    Plain, PlainZ, Lit, LitZ, Col, ColZ, ColLit, ColLitZ,
    Tex, TexZ, TexLit, TexLitZ, TexCol, TexColZ, TexColLit, TexColLitZ,
};

// Numbered as the fragment variants without Z: Tex * 4 + Col * 2 + Lit.
enum class VertexShaderVariant : int32_t { Plain, Lit, Col, ColLit, Tex, TexLit, TexCol, TexColLit };

constexpr int32_t kShaderVariantCount = 16;
constexpr int32_t kVertexShaderVariantCount = 8;

// ---- The variants' numbers: made and read here alone ------------------------------------------

constexpr ShaderVariant SelectShaderVariant(bool tex, bool col, bool lit, bool depthTest) {
    return static_cast<ShaderVariant>((tex ? 8 : 0) | (col ? 4 : 0) | (lit ? 2 : 0) | (depthTest ? 1 : 0));
}

// What a fragment variant's number says.
struct VariantFeatures {
    bool tex, col, lit, z;
    constexpr int32_t Varyings() const { return (tex ? 2 : 0) + (col ? 3 : 0) + (lit ? 1 : 0); }
};

constexpr VariantFeatures FeaturesOf(ShaderVariant variant) {
    const int32_t bits = static_cast<int32_t>(variant);
    return {(bits & 8) != 0, (bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0};
}

// A fragment variant and its Z twin share one vertex variant.
constexpr VertexShaderVariant VertexVariantOf(ShaderVariant variant) {
    return static_cast<VertexShaderVariant>(static_cast<int32_t>(variant) >> 1);
}

// The fragment variant without Z whose varyings a vertex variant writes.
constexpr ShaderVariant FragmentVariantOf(VertexShaderVariant variant) {
    return static_cast<ShaderVariant>(static_cast<int32_t>(variant) << 1);
}

// ---------------------------------------------------------------------------------------------

constexpr int32_t ShaderVaryingCount(ShaderVariant variant) { return FeaturesOf(variant).Varyings(); }

// The features of fragment variant V and where its varyings stand: u, v (Tex), then r, g, b
// (Col), then light (Lit).
template <ShaderVariant V>
struct VariantTraits {
    static constexpr VariantFeatures kFeatures = FeaturesOf(V);
    static constexpr bool kTex = kFeatures.tex;
    static constexpr bool kCol = kFeatures.col;
    static constexpr bool kLit = kFeatures.lit;
    static constexpr bool kZ = kFeatures.z;
    static constexpr int32_t kVaryings = kFeatures.Varyings();
    static constexpr int32_t kRed = kTex ? 2 : 0;
    static constexpr int32_t kLight = kRed + (kCol ? 3 : 0);
};

// A vertex variant writes the varyings of its fragment variants.
template <VertexShaderVariant V>
using VertexTraits = VariantTraits<FragmentVariantOf(V)>;

// The triangle, line and point routines of one fragment variant.
struct ShaderVariantRoutines {
    swr::TriangleRoutine triangle = nullptr;
    swr::LineRoutine line = nullptr;
    swr::PointRoutine point = nullptr;
};

// The routines of every variant, by number (raster/shader_routines.h names them). An entry
// without routines draws nothing.
extern ShaderVariantRoutines ShaderVariantTable[kShaderVariantCount];
extern VertexProcessingRoutine VertexShaderVariantTable[kVertexShaderVariantCount];

// Installs the variant's triangle, line and point routines and its varying count.
void InstallShaderVariant(swr::RasterizerSubdivAffine& rasterizer, ShaderVariant variant);
// On the base record alone: the line and point routines and the varying count.
void InstallShaderVariant(swr::RasterizerTemplateShaderBase& rasterizer, ShaderVariant variant);
void InstallVertexShaderVariant(GeometryStage& stage, VertexShaderVariant variant);

// The variants for drawing list under the front end's current texture, lighting and depth test.
ShaderVariant GlSelectShaderVariant(const DisplayList& list);
// Installs their routines in the front end's rasterizer and geometry stage. A list without
// indices installs nothing and gives false.
bool GlInstallShaderVariants(const DisplayList& list);
