// Collision tests per second against one object of 10,000 triangles: a rolling height field of
// 100 x 50 unit squares, placed by a turned and moved matrix level. Each call is one test through
// the 3D module, as the collision commands make it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "gfx3d/rainbows3d.h"

namespace {

constexpr int32_t kColumns = 100, kRows = 50;  // 2 x 100 x 50 = 10,000 triangles
constexpr int32_t kSlot = 1;
constexpr int32_t kProbes = 64;

float Height(float x, float y) { return std::sin(x * 0.3f) * std::cos(y * 0.2f); }

// The module with the height field in kSlot, placed by a level turned 30 degrees about y and moved
// by (5, -2, 7); world probes are made from part points through the same placement.
struct Scene {
    std::unique_ptr<Rainbows3D> module = std::make_unique<Rainbows3D>(nullptr);
    Matrix4 level;

    Scene() {
        ObjectSlot& slot = *module->Slot(kSlot);
        Rainbows3D::ResizeParts(slot.parts, 1);
        slot.parts.count = 1;
        slot.loaded = 1;
        MeshObjectX& part = slot.parts.data[0];
        MeshFrame& frame = part.AddFrame();
        auto add = [&frame](float x, float y) {
            MeshVertex v{};
            v.position = {x, y, Height(x, y)};
            frame.triangles.Add(v);
        };
        for (int32_t r = 0; r < kRows; ++r) {
            for (int32_t c = 0; c < kColumns; ++c) {
                const float x = static_cast<float>(c), y = static_cast<float>(r);
                add(x, y), add(x + 1, y), add(x, y + 1);
                add(x + 1, y), add(x + 1, y + 1), add(x, y + 1);
            }
        }
        part.ComputeFrameBounds();
        module->levels.SetTranslation(5, -2, 7);
        module->levels.QueueRotation(30, 0, 1, 0);
        level = module->levels.Update();
    }

    Vec3 World(Vec3 p) const {
        const float* m = level.m;
        return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
    }
    Vec3 WorldDirection(Vec3 d) const {
        const float* m = level.m;
        return {d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
                d.x * m[2] + d.y * m[6] + d.z * m[10]};
    }
    // Probe i of kProbes: a point spread over the field at this height above its surface.
    Vec3 Probe(int32_t i, float above) const {
        const float x = 3.5f + static_cast<float>((i * 37) % 93), y = 2.5f + static_cast<float>((i * 11) % 45);
        return World({x, y, Height(x, y) + above});
    }
};

void BM_RayHit(benchmark::State& state) {
    Scene scene;
    const Vec3 down = scene.WorldDirection({0, 0, -1});
    int32_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += scene.module->CollideObjectRay(kSlot, 0, scene.Probe(i++ % kProbes, 3), down) > 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_RayMiss(benchmark::State& state) {
    Scene scene;
    const Vec3 along = scene.WorldDirection({1, 0.5f, 0});
    int32_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += scene.module->CollideObjectRay(kSlot, 0, scene.Probe(i++ % kProbes, 3), along) != 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// A sphere of radius 0.5 with its centre at this height above the surface.
void Sphere(benchmark::State& state, float above) {
    Scene scene;
    int32_t i = 0, hits = 0;
    for (auto _ : state) hits += scene.module->CollideObjectSphere(kSlot, 0, 0.5f, scene.Probe(i++ % kProbes, above));
    state.SetItemsProcessed(state.iterations());
    state.counters["hit share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_SphereTouching(benchmark::State& state) { Sphere(state, 0.25f); }
void BM_SphereNearMiss(benchmark::State& state) { Sphere(state, 1.5f); }
void BM_SphereFar(benchmark::State& state) { Sphere(state, 200); }

BENCHMARK(BM_RayHit);
BENCHMARK(BM_RayMiss);
BENCHMARK(BM_SphereTouching);
BENCHMARK(BM_SphereNearMiss);
BENCHMARK(BM_SphereFar);

}  // namespace

BENCHMARK_MAIN();
