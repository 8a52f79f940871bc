// Side by side: our shader routines through the front end against Mesa's off-screen renderer
// (OSMesa from Debian, used as a library) with its softpipe and llvmpipe drivers, both single-
// threaded, into a 320 x 240 RGB565 colour buffer with a 16-bit depth buffer.
//
// Rows: fill rate of full-screen quads (flat, coloured, textured, textured-coloured with depth,
// keyed texture), triangles per second for 20,000 triangles of 8, 32 and 128 pixels, and a
// game-like frame of 300 rotated 32 x 32 keyed sprites. The 20,000 triangles go out in draw calls
// of at most kTrianglesPerCall on both sides: llvmpipe takes a slow path for a call of more than
// about 9,600 triangles, which no program that cares for speed hands it. Each row is warmed up
// before it is timed.
// The pixels drawn by one frame of the row (one layer for the triangle rows) are counted on both
// sides and printed next to the rates.
//
// The whole comparison runs three times (each time Mesa's drivers, then ours), so that every
// round sets both sides side by side under the same load; the table gives each rate's median
// over the rounds and the ratios' median with their lowest and highest.
//
// Each Mesa driver runs in a child process of its own, since the driver is chosen from the
// environment when Mesa first starts.
//
//   bench_raster_vs_osmesa [seconds per row, default 0.5]
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/gl.h"
#include "raster_scenes.h"
#include "side_by_side.h"

namespace {

using bench::Fill;

constexpr int32_t kQuadsPerFrame = 8;
constexpr int32_t kTriangles = 20000;
constexpr int32_t kTrianglesPerCall = 2000;
constexpr int kRounds = 3;
constexpr int32_t kSides[] = {4, 8, 16};  // 8, 32 and 128 pixels
constexpr int kRows = 5 + 3 + 1;

struct Row {
    double rate;     // Mpixels/s, triangles/s or frames/s
    int64_t pixels;  // drawn by one frame (or one layer)
};

struct Results {
    Row rows[kRows];
    char renderer[96];
};

double secondsPerRow = 0.5;

double FramesPerSecond(const std::function<void()>& frame) { return bench::FramesPerSecond(frame, secondsPerRow); }

// draw(first vertex, vertices) for the first `triangles` triangles of a list, in calls of at most
// kTrianglesPerCall triangles.
void DrawInCalls(int32_t triangles, const std::function<void(int32_t, int32_t)>& draw) {
    for (int32_t first = 0; first < triangles; first += kTrianglesPerCall) {
        draw(3 * first, 3 * std::min(kTrianglesPerCall, triangles - first));
    }
}

using bench::CountDrawn;

// The layout of the polygon vertices without r, g, b, a: x, y, u, v.
std::vector<float> PositionsAndTexture(const std::vector<float>& vertices) {
    std::vector<float> out;
    for (size_t i = 0; i < vertices.size(); i += bench::kFloatsPerVertex) {
        out.insert(out.end(), vertices.begin() + static_cast<std::ptrdiff_t>(i),
                   vertices.begin() + static_cast<std::ptrdiff_t>(i) + 4);
    }
    return out;
}

// ---- Ours ------------------------------------------------------------------------------------

class Ours {
public:
    Results Run() {
        Results results{};
        std::snprintf(results.renderer, sizeof results.renderer, "ours");
        const std::vector<float> quad = bench::FullScreenQuad();
        const std::vector<uint16_t> texture = bench::FillTexture();
        const std::vector<uint16_t> keyed = bench::KeyedFillTexture();
        int row = 0;
        for (Fill fill : bench::kFills) {
            GlSetTexture(fill == Fill::KeyedTexture ? keyed.data() : texture.data(), bench::kTextureSize,
                         bench::kTextureSize);
            GlSetColourKey(bench::kKey, fill == Fill::KeyedTexture ? 1 : 0);
            GlEnableDepthTest(fill == Fill::TexturedColouredDepth ? 1 : 0);
            auto frame = [&] {
                screen_.Clear();
                for (int32_t i = 0; i < kQuadsPerFrame; ++i) {
                    GlDrawPrimitive(6, 4, quad.data(), 0, 0, bench::Textured(fill), bench::Coloured(fill), 1);
                }
            };
            results.rows[row].rate = FramesPerSecond(frame) * kQuadsPerFrame * bench::kPixels / 1e6;
            frame();
            results.rows[row++].pixels = CountDrawn(screen_.colour);
        }
        GlEnableDepthTest(0);
        GlSetTexture(nullptr, 0, 0);
        for (int32_t side : kSides) {
            const std::vector<float> triangles = bench::TriangleTiling(side, kTriangles);
            auto draw = [&](int32_t first, int32_t vertices) {
                GlDrawPrimitive(4, vertices, &triangles[static_cast<size_t>(first) * bench::kFloatsPerVertex], 0, 0,
                                0, 1, 1);
            };
            results.rows[row].rate = kTriangles * FramesPerSecond([&] {
                screen_.Clear();
                DrawInCalls(kTriangles, draw);
            });
            screen_.Clear();
            DrawInCalls(bench::TrianglesPerLayer(side), draw);
            results.rows[row++].pixels = CountDrawn(screen_.colour);
        }
        const std::vector<float> sprites = PositionsAndTexture(bench::SpriteQuads());
        const std::vector<uint16_t> sprite = bench::SpriteTexture();
        auto game = [&] {
            screen_.Clear();
            for (int32_t i = 0; i < bench::kSprites; ++i) {
                // What binding a sprite as texture hands the front end, then the sprite's fan.
                GlSetTexture(sprite.data(), bench::kSpriteSize, bench::kSpriteSize);
                GlSetColourKey(bench::kKey, 1);
                GlDrawPrimitive(6, 4, &sprites[static_cast<size_t>(i) * 16], 0, 0, 1, 0, 0);
            }
        };
        results.rows[row].rate = FramesPerSecond(game);
        game();
        results.rows[row].pixels = CountDrawn(screen_.colour);
        return results;
    }

private:
    bench::Screen screen_;
};

// ---- Mesa ------------------------------------------------------------------------------------

// An RGB565 texture for GL: rows turned over, since the front end samples v = 0 at the last row
// and GL at the first; keyed texels become RGBA 5551 with alpha 0.
GLuint MakeTexture(const std::vector<uint16_t>& texels, int32_t size, bool keyed) {
    std::vector<uint16_t> rows(texels.size());
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const uint16_t t = texels[static_cast<size_t>((size - 1 - y) * size + x)];
            uint16_t& out = rows[static_cast<size_t>(y * size + x)];
            // 5551: red, green (top five of six), blue, alpha.
            out = keyed ? static_cast<uint16_t>((t & 0xF800) | ((t & 0x07C0)) | ((t & 0x001F) << 1) | (t == bench::kKey ? 0 : 1))
                        : t;
        }
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    if (keyed) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, rows.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, rows.data());
    }
    return name;
}

void Arrays(const float* vertices, bool textured, bool coloured) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, bench::kFloatsPerVertex * sizeof(float), vertices);
    if (textured) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, bench::kFloatsPerVertex * sizeof(float), vertices + 2);
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
    }
    if (coloured) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, bench::kFloatsPerVertex * sizeof(float), vertices + 4);
    } else {
        glDisableClientState(GL_COLOR_ARRAY);
        glColor4f(1, 1, 1, 1);
    }
}

bool RunMesa(const char* driver, Results& results) {
    std::vector<uint16_t> colour;
    OSMesaContext context = bench::OpenMesaScreen(driver, colour, bench::kWidth, bench::kHeight, results.renderer,
                                                  sizeof results.renderer);
    if (context == nullptr) return false;

    glViewport(0, 0, bench::kWidth, bench::kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, bench::kWidth, bench::kHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DITHER);
    glDisable(GL_CULL_FACE);
    glShadeModel(GL_SMOOTH);
    glDepthFunc(GL_LEQUAL);
    glAlphaFunc(GL_GREATER, 0.5f);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    auto count = [&] {
        glFinish();
        return CountDrawn(colour);
    };

    const std::vector<float> quad = bench::FullScreenQuad();
    const GLuint texture = MakeTexture(bench::FillTexture(), bench::kTextureSize, false);
    const GLuint keyed = MakeTexture(bench::KeyedFillTexture(), bench::kTextureSize, true);
    int row = 0;
    for (Fill fill : bench::kFills) {
        glBindTexture(GL_TEXTURE_2D, fill == Fill::KeyedTexture ? keyed : texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, bench::Coloured(fill) ? GL_MODULATE : GL_REPLACE);
        if (fill == Fill::KeyedTexture) glEnable(GL_ALPHA_TEST); else glDisable(GL_ALPHA_TEST);
        if (fill == Fill::TexturedColouredDepth) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
        Arrays(quad.data(), bench::Textured(fill), bench::Coloured(fill));
        const GLbitfield clear = fill == Fill::TexturedColouredDepth ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
        auto frame = [&] {
            glClear(clear);
            for (int32_t i = 0; i < kQuadsPerFrame; ++i) glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            glFinish();
        };
        results.rows[row].rate = FramesPerSecond(frame) * kQuadsPerFrame * bench::kPixels / 1e6;
        frame();
        results.rows[row++].pixels = count();
    }
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_DEPTH_TEST);
    for (int32_t side : kSides) {
        const std::vector<float> triangles = bench::TriangleTiling(side, kTriangles);
        Arrays(triangles.data(), false, true);
        auto draw = [](int32_t first, int32_t vertices) { glDrawArrays(GL_TRIANGLES, first, vertices); };
        results.rows[row].rate = kTriangles * FramesPerSecond([&] {
            glClear(GL_COLOR_BUFFER_BIT);
            DrawInCalls(kTriangles, draw);
            glFinish();
        });
        glClear(GL_COLOR_BUFFER_BIT);
        DrawInCalls(bench::TrianglesPerLayer(side), draw);
        results.rows[row++].pixels = count();
    }
    const std::vector<float> sprites = bench::SpriteQuads();
    const GLuint sprite = MakeTexture(bench::SpriteTexture(), bench::kSpriteSize, true);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_ALPHA_TEST);
    Arrays(sprites.data(), true, false);
    auto game = [&] {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int32_t i = 0; i < bench::kSprites; ++i) {
            glBindTexture(GL_TEXTURE_2D, sprite);
            glDrawArrays(GL_TRIANGLE_FAN, 4 * i, 4);
        }
        glFinish();
    };
    results.rows[row].rate = FramesPerSecond(game);
    game();
    results.rows[row].pixels = count();
    OSMesaDestroyContext(context);
    return true;
}

// Runs one Mesa driver in a child process and reads its results back through a pipe.
bool RunMesaInChild(const char* driver, Results& results) {
    return bench::RunInChild<Results>([driver](Results& r) { return RunMesa(driver, r); }, results);
}

const char* const kRowNames[kRows] = {
    "fill: flat (Mpixels/s)",
    "fill: coloured (Mpixels/s)",
    "fill: textured (Mpixels/s)",
    "fill: textured, coloured, depth (Mpixels/s)",
    "fill: keyed texture (Mpixels/s)",
    "20,000 triangles of 8 px (triangles/s)",
    "20,000 triangles of 32 px (triangles/s)",
    "20,000 triangles of 128 px (triangles/s)",
    "game frame: 300 keyed sprites (frames/s)",
};

void FormatRate(double rate, char (&text)[16]) {
    if (rate >= 1e6) {
        std::snprintf(text, sizeof text, "%.2fM", rate / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f", rate);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) secondsPerRow = std::max(0.05, std::atof(argv[1]));
    const char* drivers[] = {"softpipe", "llvmpipe"};
    Results theirs[kRounds][2]{};
    Results ours[kRounds]{};
    bool ran[2] = {true, true};
    for (int round = 0; round < kRounds; ++round) {
        // Mesa first, in children of a process that has not drawn yet.
        for (int d = 0; d < 2; ++d) ran[d] = RunMesaInChild(drivers[d], theirs[round][d]) && ran[d];
        ours[round] = Ours().Run();
    }

    std::printf("320 x 240 RGB565, 16-bit depth, one thread each, %.2f s per row after a warm-up, %d rounds; "
                "triangles in calls of at most %d\n",
                secondsPerRow, kRounds, kTrianglesPerCall);
    for (int d = 0; d < 2; ++d) {
        std::printf("%s: %s\n", drivers[d], ran[d] ? theirs[0][d].renderer : "did not run");
    }
    std::printf("\n| %-44s | %9s | %9s | %-24s | %9s | %-24s | %-24s |\n", "row", "ours", "softpipe",
                "ratio (low-high)", "llvmpipe", "ratio (low-high)", "pixels ours/soft/llvm");
    std::printf("|----------------------------------------------|-----------|-----------|--------------------------|"
                "-----------|--------------------------|--------------------------|\n");
    for (int row = 0; row < kRows; ++row) {
        char rates[2][16] = {"-", "-"};
        char ratios[2][32] = {"-", "-"};
        char pixels[2][16] = {"-", "-"};
        std::vector<double> ourRates;
        for (const Results& r : ours) ourRates.push_back(r.rows[row].rate);
        for (int d = 0; d < 2; ++d) {
            if (!ran[d]) continue;
            std::vector<double> theirRates, quotients;
            for (int round = 0; round < kRounds; ++round) {
                theirRates.push_back(theirs[round][d].rows[row].rate);
                quotients.push_back(ours[round].rows[row].rate / theirs[round][d].rows[row].rate);
            }
            FormatRate(Median(theirRates), rates[d]);
            auto [low, high] = std::minmax_element(quotients.begin(), quotients.end());
            std::snprintf(ratios[d], sizeof ratios[d], "%.2f (%.2f-%.2f)", Median(quotients), *low, *high);
            std::snprintf(pixels[d], sizeof pixels[d], "%lld", static_cast<long long>(theirs[0][d].rows[row].pixels));
        }
        char ourRate[16];
        FormatRate(Median(ourRates), ourRate);
        char allPixels[64];
        std::snprintf(allPixels, sizeof allPixels, "%lld/%s/%s", static_cast<long long>(ours[0].rows[row].pixels),
                      pixels[0], pixels[1]);
        std::printf("| %-44s | %9s | %9s | %-24s | %9s | %-24s | %-24s |\n", kRowNames[row], ourRate, rates[0],
                    ratios[0], rates[1], ratios[1], allPixels);
    }
    std::printf("\nratio = ours / theirs (above 1: ours is faster): the median of the rounds' ratios\n");
    return ran[0] && ran[1] ? 0 : 1;
}
