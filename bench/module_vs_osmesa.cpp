// Side by side: a 3D object of 1,024 vertex-coloured triangles built through the 3D module and
// drawn with its DrawObject every frame, against the same triangles, matrices and state through
// Mesa's off-screen renderer (OSMesa from Debian) with its softpipe and llvmpipe drivers, both
// single-threaded, into a 320 x 240 RGB565 colour buffer with a 16-bit depth buffer.
//
// The object is a sphere of 16 bands of 32 quads, each band one strip, coloured by position. Each
// frame clears both buffers and draws it once with the depth test on (less or equal), no
// culling, under a perspective of 60 degrees (near 1, far 100), turned 25 degrees about y and
// 30 about x and moved away from the camera: to 2.5 (it fills most of the screen) and to 10 (a
// small object, where the geometry counts most). Each row is warmed up, then timed three times in
// processor time of the process (all its threads), which load on a shared machine disturbs far
// less than the wall clock; the best run counts. The drawn pixels of one frame are counted on
// both sides.
//
//   bench_module_vs_osmesa [seconds per row, default 0.5]
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gfx3d/frontend/gl.h"
#include "gfx3d/rainbows3d.h"
#include "raster_scenes.h"
#include "side_by_side.h"

namespace {

constexpr int32_t kBands = 16;
constexpr int32_t kSlices = 32;
constexpr float kDistances[] = {2.5f, 10.0f};
constexpr int kRows = 2;
constexpr float kFieldOfView = 60.0f;
constexpr float kNear = 1.0f;
constexpr float kFar = 100.0f;

struct Row {
    double rate;  // frames/s
    int64_t pixels;
};

struct Results {
    Row rows[kRows];
    int32_t triangles;
    char renderer[96];
};

double secondsPerRow = 0.5;

// The sphere's strips as the module builds them: one group per band.
void BuildSphere(Rainbows3D& module, int32_t slot) {
    const float pi = 3.14159265f;
    module.BeginObject(slot, 1);
    for (int32_t band = 0; band < kBands; ++band) {
        if (band > 0) module.NewObjectGroup(1);
        for (int32_t i = 0; i <= kSlices; ++i) {
            const float theta = 2.0f * pi * static_cast<float>(i) / kSlices;
            for (int32_t edge : {band + 1, band}) {
                const float phi = pi * static_cast<float>(edge) / kBands;
                const float x = std::sin(phi) * std::cos(theta), y = std::cos(phi), z = std::sin(phi) * std::sin(theta);
                auto byte = [](float c) { return static_cast<uint32_t>((c + 1.0f) * 127.5f); };
                module.AddObjectVertex(x, y, z, 0, 0, byte(x) | byte(y) << 8 | byte(z) << 16);
            }
        }
    }
    module.EndObject();
}

// The level's parts for a row: moved away, turned about y, then about x.
void PlaceLevel(Rainbows3D& module, float distance) {
    module.levels.SetTranslation(0, 0, -distance);
    module.levels.QueueRotation(25, 0, 1, 0);
    module.levels.QueueRotation(30, 1, 0, 0);
}

// ---- Ours ------------------------------------------------------------------------------------

// The triangles of the built sphere for Mesa: position and colour of every list entry.
std::vector<float> SphereTriangles() {
    Rainbows3D module(nullptr);
    BuildSphere(module, 0);
    const DynArray<MeshVertex>& triangles = module.Slot(0)->parts.data[0].frames.data[0].triangles;
    std::vector<float> vertices;
    for (int32_t i = 0; i < triangles.count; ++i) {
        const MeshVertex& v = triangles.data[i];
        for (float f : {v.position.x, v.position.y, v.position.z, v.red, v.green, v.blue}) vertices.push_back(f);
    }
    return vertices;
}

Results RunOurs() {
    Results results{};
    std::snprintf(results.renderer, sizeof results.renderer, "ours");
    bench::Screen screen;
    Rainbows3D module(nullptr);
    BuildSphere(module, 0);
    results.triangles = module.Slot(0)->parts.data[0].frames.data[0].triangles.count / 3;

    // What Begin3D sets for a whole-screen viewport of 320 x 240.
    GlPerspective(kFieldOfView, static_cast<float>(bench::kWidth) / bench::kHeight, kNear, kFar);
    GlEnableDepthTest(1);
    module.SetCullMode(0);
    module.SetCamera(0, 0, 0, 0, 0, -1);
    for (int row = 0; row < kRows; ++row) {
        PlaceLevel(module, kDistances[row]);
        auto frame = [&] {
            screen.Clear();
            module.DrawObject(0, 0, 0, 0.0f, false);
        };
        results.rows[row].rate = bench::FramesPerSecond(frame, secondsPerRow, bench::Timing::ProcessCpu);
        frame();
        results.rows[row].pixels = bench::CountDrawn(screen.colour);
    }
    return results;
}

// ---- Mesa ------------------------------------------------------------------------------------

bool RunMesa(const char* driver, const std::vector<float>& vertices, Results& results) {
    std::vector<uint16_t> colour;
    OSMesaContext context = bench::OpenMesaScreen(driver, colour, bench::kWidth, bench::kHeight, results.renderer,
                                                  sizeof results.renderer);
    if (context == nullptr) return false;
    results.triangles = static_cast<int32_t>(vertices.size() / 18);

    glViewport(0, 0, bench::kWidth, bench::kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double top = kNear * std::tan(kFieldOfView / 2 * 3.14159265358979 / 180);
    const double right = top * bench::kWidth / bench::kHeight;
    glFrustum(-right, right, -top, top, kNear, kFar);
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_DITHER);
    glDisable(GL_CULL_FACE);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 6 * sizeof(float), vertices.data());
    glColorPointer(3, GL_FLOAT, 6 * sizeof(float), vertices.data() + 3);
    const GLsizei count = static_cast<GLsizei>(vertices.size() / 6);
    for (int row = 0; row < kRows; ++row) {
        glLoadIdentity();
        glTranslatef(0, 0, -kDistances[row]);
        glRotatef(30, 1, 0, 0);
        glRotatef(25, 0, 1, 0);
        auto frame = [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glFinish();
        };
        results.rows[row].rate = bench::FramesPerSecond(frame, secondsPerRow, bench::Timing::ProcessCpu);
        frame();
        results.rows[row].pixels = bench::CountDrawn(colour);
    }
    OSMesaDestroyContext(context);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) secondsPerRow = std::max(0.05, std::atof(argv[1]));
    // Mesa first, in children of a process that has not drawn yet.
    const std::vector<float> vertices = SphereTriangles();
    const char* drivers[] = {"softpipe", "llvmpipe"};
    Results theirs[2]{};
    bool ran[2];
    for (int d = 0; d < 2; ++d) {
        ran[d] = bench::RunInChild<Results>([&](Results& r) { return RunMesa(drivers[d], vertices, r); }, theirs[d]);
    }
    const Results ours = RunOurs();

    std::printf("320 x 240 RGB565, 16-bit depth, one thread each, best of 3 runs in %.2f s of process time per row "
                "after a warm-up\n",
                secondsPerRow);
    std::printf("object: %d vertex-coloured triangles, depth test, no culling\n", ours.triangles);
    for (int d = 0; d < 2; ++d) std::printf("%s: %s\n", drivers[d], ran[d] ? theirs[d].renderer : "did not run");
    std::printf("\n| %-32s | %9s | %9s | %6s | %9s | %6s | %-24s |\n", "row (frames/s)", "ours", "softpipe", "ratio",
                "llvmpipe", "ratio", "pixels ours/soft/llvm");
    std::printf("|----------------------------------|-----------|-----------|--------|-----------|--------|"
                "--------------------------|\n");
    for (int row = 0; row < kRows; ++row) {
        char name[40];
        std::snprintf(name, sizeof name, "sphere at distance %.1f", static_cast<double>(kDistances[row]));
        char rates[2][16] = {"-", "-"}, ratios[2][16] = {"-", "-"}, pixels[2][16] = {"-", "-"};
        for (int d = 0; d < 2; ++d) {
            if (!ran[d]) continue;
            std::snprintf(rates[d], sizeof rates[d], "%.1f", theirs[d].rows[row].rate);
            std::snprintf(ratios[d], sizeof ratios[d], "%.2f", ours.rows[row].rate / theirs[d].rows[row].rate);
            std::snprintf(pixels[d], sizeof pixels[d], "%lld", static_cast<long long>(theirs[d].rows[row].pixels));
        }
        char ourRate[16], allPixels[64];
        std::snprintf(ourRate, sizeof ourRate, "%.1f", ours.rows[row].rate);
        std::snprintf(allPixels, sizeof allPixels, "%lld/%s/%s", static_cast<long long>(ours.rows[row].pixels),
                      pixels[0], pixels[1]);
        std::printf("| %-32s | %9s | %9s | %6s | %9s | %6s | %-24s |\n", name, ourRate, rates[0], ratios[0], rates[1],
                    ratios[1], allPixels);
    }
    std::printf("\nratio = ours / theirs (above 1: ours is faster)\n");
    return ran[0] && ran[1] ? 0 : 1;
}
