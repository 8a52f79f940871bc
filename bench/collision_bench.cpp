// Collision tests per second against one object of 10,000 triangles: a rolling height field of
// 100 x 50 unit squares, placed by a turned and moved matrix level. Each call is one test through
// the 3D module, as the collision commands make it. Then the same tests against 1,000 triangles
// (25 x 20 squares) beside plain loops over the same triangles placed in the world once and packed
// three positions a triangle: Moeller-Trumbore for the ray, the closest point of each triangle for
// the sphere and a separating-axis test of each triangle for the box (both passing over a triangle
// that lies beside the shape's box along a world axis first), all in single precision.
#include <benchmark/benchmark.h>

#include <algorithm>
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
    // Every triangle of the object placed in the world, packed three positions a triangle, for the
    // plain loops.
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

// ---- 1,000 triangles, beside plain loops ----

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

// The same rays through every packed world triangle, nearest hits merged as the module merges them.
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
// every triangle near the shape is looked at; the plain loops take every world triangle until one
// is met.
constexpr float kRadius = 0.5f;
const Vec3 kHalf{0.5f, 0.5f, 0.5f};  // the box's half sizes along the world's axes
const Vec3 kHalfX{kHalf.x, 0, 0}, kHalfY{0, kHalf.y, 0}, kHalfZ{0, 0, kHalf.z};

// The point of triangle t nearest p, by the region of the triangle p faces (its vertices, its
// edges or its face).
Vec3 ClosestPointOnTriangle(Vec3 p, const Vec3* t) {
    const Vec3 ab = t[1] - t[0], ac = t[2] - t[0], ap = p - t[0];
    const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return t[0];
    const Vec3 bp = p - t[1];
    const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return t[1];
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return t[0] + ab * (d1 / (d1 - d3));
    const Vec3 cp = p - t[2];
    const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return t[2];
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return t[0] + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        return t[1] + (t[2] - t[1]) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    const float scale = 1 / (va + vb + vc);
    return t[0] + ab * (vb * scale) + ac * (vc * scale);
}

// Whether the offsets v0, v1, v2 of a triangle's vertices from a centre lie wholly beyond the half
// sizes half along one of the world's axes: the first axes of a separating-axis test, and a cheap
// first look for any shape held in that box.
bool BesideAlongWorldAxes(Vec3 v0, Vec3 v1, Vec3 v2, Vec3 half) {
    auto beside = [](float a, float b, float c, float h) {
        return std::min({a, b, c}) > h || std::max({a, b, c}) < -h;
    };
    return beside(v0.x, v1.x, v2.x, half.x) || beside(v0.y, v1.y, v2.y, half.y) || beside(v0.z, v1.z, v2.z, half.z);
}

// The sphere reaches into triangle t: a triangle beside the sphere's box along a world axis is
// passed over, any other is met when its nearest point lies closer than the radius.
bool SphereMeetsTriangle(Vec3 centre, const Vec3* t) {
    if (BesideAlongWorldAxes(t[0] - centre, t[1] - centre, t[2] - centre, {kRadius, kRadius, kRadius})) return false;
    const Vec3 apart = centre - ClosestPointOnTriangle(centre, t);
    return Dot(apart, apart) < kRadius * kRadius;
}

// The box of these half sizes along the world's axes overlaps triangle t: no axis separates them
// among the world's axes, the triangle's normal and the nine products of an axis and an edge
// (touching counts as overlap).
bool BoxMeetsTriangle(Vec3 centre, const Vec3* t) {
    const Vec3 v0 = t[0] - centre, v1 = t[1] - centre, v2 = t[2] - centre;
    if (BesideAlongWorldAxes(v0, v1, v2, kHalf)) return false;
    auto separates = [&](Vec3 axis) {
        const float p0 = Dot(axis, v0), p1 = Dot(axis, v1), p2 = Dot(axis, v2);
        const float r = kHalf.x * std::fabs(axis.x) + kHalf.y * std::fabs(axis.y) + kHalf.z * std::fabs(axis.z);
        return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
    };
    const Vec3 edges[3] = {v1 - v0, v2 - v1, v0 - v2};
    if (separates(Cross(edges[0], edges[1]))) return false;
    for (const Vec3& e : edges) {
        if (separates({0, -e.z, e.y}) || separates({e.z, 0, -e.x}) || separates({-e.y, e.x, 0})) return false;
    }
    return true;
}

// One test per iteration: meets (centre, triangle) over every packed world triangle until one is
// met. The loop must answer every probe as the module does at heights from touching to nearly
// missing; the timed probes nearly miss.
template <typename Meets, typename Module>
void PlainLoop(benchmark::State& state, Meets meets, Module module) {
    const Scene scene(kSmallColumns, kSmallRows);
    const std::vector<Vec3> world = scene.WorldTriangles();
    auto loop = [&world, meets](Vec3 centre) {
        for (size_t k = 0; k < world.size(); k += 3) {
            if (meets(centre, &world[k])) return 1;
        }
        return 0;
    };
    for (float above : {0.25f, 0.45f, 0.55f, 0.75f, 1.5f}) {
        for (int32_t i = 0; i < kProbes; ++i) {
            const Vec3 centre = scene.Probe(i, above);
            if (loop(centre) != module(scene, centre)) {
                state.SkipWithError("the plain loop and the module answer a probe differently");
                return;
            }
        }
    }
    OverProbes(state, scene, 1.5f, [&loop](const Scene&, Vec3 centre) { return loop(centre); });
}

int32_t ModuleSphere(const Scene& s, Vec3 centre) { return s.module->CollideObjectSphere(kSlot, 0, kRadius, centre); }
int32_t ModuleBox(const Scene& s, Vec3 centre) {
    return s.module->CollideObjectBox(kSlot, 0, centre, kHalfX, kHalfY, kHalfZ);
}

void BM_Sphere1000(benchmark::State& state) { Sphere(state, Scene(kSmallColumns, kSmallRows), 1.5f); }
// The tests go in as lambdas, each of its own type, so that the loop calls them inline.
void BM_Sphere1000ClosestPoint(benchmark::State& state) {
    PlainLoop(state, [](Vec3 c, const Vec3* t) { return SphereMeetsTriangle(c, t); }, ModuleSphere);
}
void BM_Box1000(benchmark::State& state) { OverProbes(state, Scene(kSmallColumns, kSmallRows), 1.5f, ModuleBox); }
void BM_Box1000SeparatingAxes(benchmark::State& state) {
    PlainLoop(state, [](Vec3 c, const Vec3* t) { return BoxMeetsTriangle(c, t); }, ModuleBox);
}

BENCHMARK(BM_RayHit);
BENCHMARK(BM_RayMiss);
BENCHMARK(BM_SphereTouching);
BENCHMARK(BM_SphereNearMiss);
BENCHMARK(BM_SphereFar);
BENCHMARK(BM_Ray1000);
BENCHMARK(BM_Ray1000MollerTrumbore);
BENCHMARK(BM_Sphere1000);
BENCHMARK(BM_Sphere1000ClosestPoint);
BENCHMARK(BM_Box1000);
BENCHMARK(BM_Box1000SeparatingAxes);

}  // namespace

BENCHMARK_MAIN();
