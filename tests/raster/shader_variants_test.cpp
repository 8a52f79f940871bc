// The shader variants: their numbering, varyings and installation.
#include "raster/shader_variants.h"

#include "raster/shader_routines.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records which stub ran last. Triangle stubs store N, line stubs 100 + N, point stubs 200 + N and
// vertex stubs 300 + N, so one value shows both the kind of routine and the table slot it came
// from.
int drawnBy = -1;

// Each stub has the signature of its table's routine type, so it can replace a real entry in the
// table.
template <int N>
void Triangle(const swr::RasterizerSubdivAffine&, const ScreenVertex&, const ScreenVertex&, const ScreenVertex&) {
    drawnBy = N;
}
template <int N>
void Line(const swr::RasterizerTemplateShaderBase&, const ScreenVertex&, const ScreenVertex&) {
    drawnBy = 100 + N;
}
template <int N>
void Point(const swr::RasterizerTemplateShaderBase&, const ScreenVertex&) {
    drawnBy = 200 + N;
}
template <int N>
void Vertices(GeometryStage&, int32_t, const int32_t*) {
    drawnBy = 300 + N;
}

TEST(ShaderVariants, TagsAndVaryings) {
    struct Case {
        bool tex, col, lit, z;
        ShaderVariant variant;
        VertexShaderVariant vertexVariant;
        int32_t varyings;
    };
    // The varying counts add texture 2, colour 3 and light 1. For example, TexCol gives 2 + 3 = 5.
    // Depth changes only the fragment variant and never the vertex variant.
    const Case cases[] = {
        {false, false, false, false, ShaderVariant::Plain, VertexShaderVariant::Plain, 0},
        {false, false, false, true, ShaderVariant::PlainZ, VertexShaderVariant::Plain, 0},
        {false, false, true, false, ShaderVariant::Lit, VertexShaderVariant::Lit, 1},
        {false, true, false, true, ShaderVariant::ColZ, VertexShaderVariant::Col, 3},
        {false, true, true, false, ShaderVariant::ColLit, VertexShaderVariant::ColLit, 4},
        {true, false, false, true, ShaderVariant::TexZ, VertexShaderVariant::Tex, 2},
        {true, false, true, false, ShaderVariant::TexLit, VertexShaderVariant::TexLit, 3},
        {true, true, false, false, ShaderVariant::TexCol, VertexShaderVariant::TexCol, 5},
        {true, true, true, true, ShaderVariant::TexColLitZ, VertexShaderVariant::TexColLit, 6},
    };
    for (const Case& c : cases) {
        const ShaderVariant v = SelectShaderVariant(c.tex, c.col, c.lit, c.z);
        EXPECT_EQ(v, c.variant);
        EXPECT_EQ(VertexVariantOf(v), c.vertexVariant);
        EXPECT_EQ(ShaderVaryingCount(v), c.varyings);
    }
}

// Slots 13 and 6 are TexColZ and TexCol. The test saves them before putting stubs in, and puts
// them back at the end so later tests see the real routines.
TEST(ShaderVariants, InstallationSetsRoutinesAndVaryingCount) {
    const ShaderVariantRoutines savedTexColZ = ShaderVariantTable[13];
    const ShaderVariantRoutines savedPlain = ShaderVariantTable[0];
    const VertexProcessingRoutine savedTexCol = VertexShaderVariantTable[6];
    ShaderVariantTable[13] = {Triangle<13>, Line<13>, Point<13>};  // TexColZ
    VertexShaderVariantTable[6] = Vertices<6>;                     // TexCol
    swr::RasterizerSubdivAffine r;
    // Installing copies slot 13's routines into r and sets TexColZ's varying count. The three
    // draws below then report 13, 113 and 213.
    InstallShaderVariant(r, ShaderVariant::TexColZ);
    EXPECT_EQ(r.VaryingCount(), 5);
    ScreenVertex v;
    r.DrawTriangle(v, v, v);
    EXPECT_EQ(drawnBy, 13);
    r.DrawLine(v, v);
    EXPECT_EQ(drawnBy, 113);
    r.DrawPoint(v);
    EXPECT_EQ(drawnBy, 213);

    // TexColZ's vertex variant is TexCol, which is slot 6, so the stage's triangle draw reaches
    // Vertices<6> and stores 306.
    auto stage = std::make_unique<GeometryStage>(r);
    InstallVertexShaderVariant(*stage, VertexVariantOf(ShaderVariant::TexColZ));
    stage->DrawTriangles(0, nullptr);
    EXPECT_EQ(drawnBy, 306);

    // The base record takes only the line and point routines and the count.
    swr::RasterizerSubdivAffine other;
    InstallShaderVariant(static_cast<swr::RasterizerTemplateShaderBase&>(other), ShaderVariant::TexColZ);
    EXPECT_EQ(other.triangleRoutine, nullptr);
    EXPECT_EQ(other.lineRoutine, &Line<13>);
    EXPECT_EQ(other.VaryingCount(), 5);

    // A variant without routines draws nothing.
    ShaderVariantTable[0] = {};
    InstallShaderVariant(r, ShaderVariant::Plain);
    // The marker is reset after installing, so a call to any stub would show. A count of 0 is
    // Plain's own count.
    drawnBy = -1;
    r.DrawTriangle(v, v, v);
    r.DrawPoint(v);
    EXPECT_EQ(drawnBy, -1);
    EXPECT_EQ(r.VaryingCount(), 0);
    ShaderVariantTable[13] = savedTexColZ;
    ShaderVariantTable[0] = savedPlain;
    VertexShaderVariantTable[6] = savedTexCol;
}

// The table index follows the order of kVariantTags: 5 is ColZ, 10 is TexLit and 15 is TexColLitZ.
// Vertex slots 0, 3 and 7 hold Plain, ColLit and TexColLit.
TEST(ShaderVariants, TablesHoldTheNamedRoutines) {
    EXPECT_EQ(ShaderVariantTable[0].triangle, &RasterTrianglePlain);
    EXPECT_EQ(ShaderVariantTable[5].line, &RasterLineColZ);
    EXPECT_EQ(ShaderVariantTable[10].point, &RasterPointTexLit);
    EXPECT_EQ(ShaderVariantTable[15].triangle, &RasterTriangleTexColLitZ);
    EXPECT_EQ(VertexShaderVariantTable[0], &ProcessVerticesPlain);
    EXPECT_EQ(VertexShaderVariantTable[3], &ProcessVerticesColLit);
    EXPECT_EQ(VertexShaderVariantTable[7], &ProcessVerticesTexColLit);
    // Every slot of the fragment table must have all three routines.
    for (const ShaderVariantRoutines& routines : ShaderVariantTable) {
        EXPECT_NE(routines.triangle, nullptr);
        EXPECT_NE(routines.line, nullptr);
        EXPECT_NE(routines.point, nullptr);
    }
}

}  // namespace
