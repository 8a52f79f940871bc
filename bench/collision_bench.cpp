// Collision tests per second against one object of 10,000 triangles: a rolling height field of
// 100 x 50 unit squares, placed by a turned and moved matrix level. Each call is one test through
// the 3D module, as the collision commands make it. Then the same tests against 1,000 triangles
// (25 x 20 squares) beside brute force over the same triangles placed in the world once: a plain
// Moeller-Trumbore loop for the ray, every triangle through the sphere's and the box's own test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gfx3d/collision.h"
#include "gfx3d/rainbows3d.h"

namespace {

constexpr int32_t kColumns = 100, kRows = 50;  // 2 x 100 x 50 = 10,000 triangles
constexpr int32_t kSmallColumns = 25, kSmallRows = 20;  // 1,000 triangles
constexpr int32_t kSlot = 1;
constexpr int32_t kProbes = 64;

float Height(float x, float y) { return std::sin(x * 0.3f) * std::cos(y * 0.2f); }

// The module with the height field in kSlot, placed by a level turned 30 degrees about y and moved
// by (5, -2, 7); world probes are made from part points through the same placement.
struct Scene {
    std::unique_ptr<Rainbows3D> module = std::make_unique<Rainbows3D>(nullptr);
    Matrix4 level;
    int32_t columns, rows;

    explicit Scene(int32_t columns = kColumns, int32_t rows = kRows) : columns(columns), rows(rows) {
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
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < columns; ++c) {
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
        const float x = 3.5f + static_cast<float>((i * 37) % (columns - 7)),
                    y = 2.5f + static_cast<float>((i * 11) % (rows - 5));
        return World({x, y, Height(x, y) + above});
    }
    // Every triangle of the object placed in the world, for brute force.
    std::vector<Vec3> WorldTriangles() const {
        std::vector<Vec3> out;
        const MeshFrame& frame = module->Slot(kSlot)->parts.data[0].frames.data[0];
        for (int32_t i = 0; i < frame.triangles.count; ++i) out.push_back(World(frame.triangles.data[i].position));
        return out;
    }
};

// One test per iteration, test (scene, probe) with the next probe at this height above the surface
// (1 for a hit), and the share of hits.
template <typename Test>
void OverProbes(benchmark::State& state, const Scene& scene, float above, Test test) {
    int32_t i = 0, hits = 0;
    for (auto _ : state) hits += test(scene, scene.Probe(i++ % kProbes, above));
    state.SetItemsProcessed(state.iterations());
    state.counters["hit share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// Rays from 3 above the surface, straight down (hitting) or level with the field (missing).
void Rays(benchmark::State& state, const Scene& scene, Vec3 partDirection) {
    const Vec3 direction = scene.WorldDirection(partDirection);
    OverProbes(state, scene, 3, [direction](const Scene& s, Vec3 origin) {
        return s.module->CollideObjectRay(kSlot, 0, origin, direction) != 0;
    });
}

void BM_RayHit(benchmark::State& state) { Rays(state, Scene(), {0, 0, -1}); }
void BM_RayMiss(benchmark::State& state) { Rays(state, Scene(), {1, 0.5f, 0}); }

// A sphere of radius 0.5 with its centre at this height above the surface.
void Sphere(benchmark::State& state, const Scene& scene, float above) {
    OverProbes(state, scene, above,
               [](const Scene& s, Vec3 centre) { return s.module->CollideObjectSphere(kSlot, 0, 0.5f, centre); });
}

void BM_SphereTouching(benchmark::State& state) { Sphere(state, Scene(), 0.25f); }
void BM_SphereNearMiss(benchmark::State& state) { Sphere(state, Scene(), 1.5f); }
void BM_SphereFar(benchmark::State& state) { Sphere(state, Scene(), 200); }

// ---- 1,000 triangles, beside brute force ----

// The plain Moeller-Trumbore test: the ray's parameter at the triangle, 0 for none.
float MollerTrumbore(const Vec3* t, Vec3 origin, Vec3 direction) {
    const Vec3 e1 = t[1] - t[0], e2 = t[2] - t[0];
    const Vec3 p = Cross(direction, e2);
    const float det = Dot(e1, p);
    if (std::fabs(det) < 1e-12f) return 0;
    const float inverse = 1 / det;
    const Vec3 s = origin - t[0];
    const float u = Dot(s, p) * inverse;
    if (u < 0 || u > 1) return 0;
    const Vec3 q = Cross(s, e1);
    const float v = Dot(direction, q) * inverse;
    if (v < 0 || u + v > 1) return 0;
    return Dot(e2, q) * inverse;
}

void BM_Ray1000(benchmark::State& state) { Rays(state, Scene(kSmallColumns, kSmallRows), {0, 0, -1}); }

// The same rays through every world triangle, nearest hits merged as the module merges them.
void BM_Ray1000MollerTrumbore(benchmark::State& state) {
    const Scene scene(kSmallColumns, kSmallRows);
    const std::vector<Vec3> world = scene.WorldTriangles();
    Vec3 down = scene.WorldDirection({0, 0, -1});
    NormalizeVector(down);
    OverProbes(state, scene, 3, [&world, down](const Scene&, Vec3 origin) {
        RayHits nearest;
        for (size_t k = 0; k < world.size(); k += 3) nearest.Take(MollerTrumbore(&world[k], origin, down));
        return nearest.Result() != 0;
    });
}

// The sphere of radius 0.5 and the box of 1 x 1 x 1, 1.5 above the surface: a near miss, so that
// every triangle near the shape is looked at; brute force takes every world triangle through the
// shape's own test until one hits.
const Vec3 kHalfX{0.5f, 0, 0}, kHalfY{0, 0.5f, 0}, kHalfZ{0, 0, 0.5f};

template <typename Test>
void BruteForce(benchmark::State& state, Test test) {
    const Scene scene(kSmallColumns, kSmallRows);
    const std::vector<Vec3> world = scene.WorldTriangles();
    OverProbes(state, scene, 1.5f, [&world, test](const Scene&, Vec3 centre) {
        int32_t hit = 0;
        for (size_t k = 0; k < world.size() && hit == 0; k += 3) hit = test(&world[k], centre);
        return hit;
    });
}

void BM_Sphere1000(benchmark::State& state) { Sphere(state, Scene(kSmallColumns, kSmallRows), 1.5f); }
void BM_Sphere1000BruteForce(benchmark::State& state) {
    BruteForce(state, [](const Vec3* t, Vec3 c) { return SphereMeshTest(t, c, 3, 0.5f); });
}
void BM_Box1000(benchmark::State& state) {
    OverProbes(state, Scene(kSmallColumns, kSmallRows), 1.5f, [](const Scene& s, Vec3 c) {
        return s.module->CollideObjectBox(kSlot, 0, c, kHalfX, kHalfY, kHalfZ);
    });
}
void BM_Box1000BruteForce(benchmark::State& state) {
    BruteForce(state, [](const Vec3* t, Vec3 c) { return BoxMeshTest(c, kHalfX, kHalfY, kHalfZ, t[0], t[1], t[2]); });
}

BENCHMARK(BM_RayHit);
BENCHMARK(BM_RayMiss);
BENCHMARK(BM_SphereTouching);
BENCHMARK(BM_SphereNearMiss);
BENCHMARK(BM_SphereFar);
BENCHMARK(BM_Ray1000);
BENCHMARK(BM_Ray1000MollerTrumbore);
BENCHMARK(BM_Sphere1000);
BENCHMARK(BM_Sphere1000BruteForce);
BENCHMARK(BM_Box1000);
BENCHMARK(BM_Box1000BruteForce);

}  // namespace

BENCHMARK_MAIN();
