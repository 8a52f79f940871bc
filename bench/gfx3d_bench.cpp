// The geometry stage's cost per triangle: one triangle per draw call, as the front end hands them
// over, inside the clip volume and crossing its planes; and handing out display-list numbers.
#include <benchmark/benchmark.h>

#include <memory>

#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/geometry.h"

namespace {

class NullRasterizer : public swr::RasterizerSubdivAffine {};

void CopyVertices(GeometryStage& stage, int32_t count, const int32_t* indices) {
    stage.BeginBatch();
    const auto* base = static_cast<const char*>(stage.streams[0].pointer);
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
        stage.NewVertexSlot() = *reinterpret_cast<const ScreenVertex*>(base + indices[i] * stage.streams[0].stride);
        if (stage.AddIndex(next++) == 1) next = 0;
    }
    stage.Flush();
}

ScreenVertex V(int32_t x, int32_t y, int32_t z, int32_t w) {
    ScreenVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    return v;
}

void Triangles(benchmark::State& state, const ScreenVertex (&tri)[3]) {
    NullRasterizer raster;
    raster.varyingCount = 5;
    auto stage = std::make_unique<GeometryStage>(raster);
    stage->SetViewport(0, 0, 320, 240);
    stage->SetCullMode(0);
    stage->SetVertexRoutine(CopyVertices);
    stage->SetAttributeStream(0, sizeof(ScreenVertex), tri);
    const int32_t indices[3] = {0, 1, 2};
    for (auto _ : state) {
        stage->DrawTriangles(3, indices);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

const ScreenVertex kInside[3] = {V(0, 0, 0, 0x10000), V(-0x8000, -0x8000, 0, 0x10000), V(0x8000, -0x8000, 0, 0x10000)};
const ScreenVertex kOnePlane[3] = {V(0, 0, 0, 0x10000), V(0x30000, 0, 0, 0x10000), V(0, 0x8000, 0, 0x10000)};
const ScreenVertex kSixPlanes[3] = {V(98304, -98304, 0, 0x10000), V(0, 98304, -98304, 0x10000),
                                    V(-98304, 0, 98304, 0x10000)};

void BM_TriangleInside(benchmark::State& state) { Triangles(state, kInside); }
void BM_TriangleClippedOnePlane(benchmark::State& state) { Triangles(state, kOnePlane); }
void BM_TriangleClippedSixPlanes(benchmark::State& state) { Triangles(state, kSixPlanes); }

BENCHMARK(BM_TriangleInside);
BENCHMARK(BM_TriangleClippedOnePlane);
BENCHMARK(BM_TriangleClippedSixPlanes);

void BM_FixReciprocal(benchmark::State& state) {
    uint32_t x = 0x12345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FixReciprocal(static_cast<Fixed16>(x)));
        x += 0x111;
    }
}
BENCHMARK(BM_FixReciprocal);

// range(0) calls of GlGenLists(1) on an empty table, one list a call as the mesh compiler asks for
// them; the table is released between iterations.
void BM_GenListsFresh(benchmark::State& state) {
    const int32_t calls = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        for (int32_t i = 0; i < calls; ++i) benchmark::DoNotOptimize(GlGenLists(1));
        state.PauseTiming();
        GlReleaseDisplayLists();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_GenListsFresh)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// A table of range(0) lists whose every second pair was given back: range(0) / 2 calls of
// GlGenLists(1) take the released lists again from the front, then as many more come from the end.
void BM_GenListsReused(benchmark::State& state) {
    const int32_t lists = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        GlReleaseDisplayLists();
        GlGenLists(lists);
        for (int32_t n = 0; n < lists; n += 4) GlDeleteLists(n, 2);
        state.ResumeTiming();
        for (int32_t i = 0; i < lists; ++i) benchmark::DoNotOptimize(GlGenLists(1));
    }
    GlReleaseDisplayLists();
    state.SetItemsProcessed(state.iterations() * lists);
}
BENCHMARK(BM_GenListsReused)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
