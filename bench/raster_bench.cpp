// The shader routines through the front end on a 320 x 240 screen: full-screen fill in every
// fragment variant on both paths, small triangles, and the game-like frame of keyed sprites.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gfx2d/device.h"
#include "gfx2d/image.h"
#include "gfx3d/frontend/display_lists.h"
#include "gfx3d/frontend/gl.h"
#include "platform/clock.h"
#include "raster/shader_routines.h"
#include "raster/shader_variants.h"
#include "raster_scenes.h"

namespace {

using bench::Screen;

// One full-screen quad per iteration in fragment variant `variant`, straight from the routine
// of the variant, on the affine or the perspective path.
void FullScreen(benchmark::State& state) {
    // The Screen sets the render target and the 2D projection for this run, and unsets the target
    // when it goes out of scope.
    Screen screen;
    const auto variant = static_cast<ShaderVariant>(state.range(0));
    const bool perspective = state.range(1) != 0;
    const std::vector<uint16_t> texture = bench::KeyedFillTexture();
    GlSetTexture(texture.data(), bench::kTextureSize, bench::kTextureSize);
    GlSetColourKey(bench::kKey, 1);
    // A rasterizer setting that outlives this function. It is reset to affine after the loop so
    // later benchmarks are not affected.
    GlRasterizer.perspective = perspective ? 1 : 0;
    // The varyings start after u and v for the variants without texture.
    const int32_t skip = (state.range(0) & 8) != 0 ? 0 : 2;
    auto corner = [skip](int32_t x, int32_t y, int32_t u, int32_t v) {
        ScreenVertex s;
        s.x = x * 16, s.y = y * 16, s.z = 0x10000000, s.w = 0x10000;
        const int32_t values[6] = {u, v, 0x10000, 0x8000, 0x4000, 200 << 16};
        for (int32_t k = 0; k + skip < 6; ++k) s.varyings[k] = values[k + skip];
        return s;
    };
    // Top-left, bottom-left, bottom-right and top-right corners carry FullScreenQuad's texture
    // coordinates (five repeats across, four down) shifted left by 16. Triangles a-b-c and a-c-d
    // cover the screen.
    const ScreenVertex a = corner(0, 0, 0, 4 << 16), b = corner(0, 240, 0, 0), c = corner(320, 240, 5 << 16, 0),
                       d = corner(320, 0, 5 << 16, 4 << 16);
    // The routine is fetched once, so the loop times only the triangle routine and not the front
    // end.
    const swr::TriangleRoutine triangle = ShaderVariantTable[static_cast<int32_t>(variant)].triangle;
    for (auto _ : state) {
        triangle(GlRasterizer, a, b, c);
        triangle(GlRasterizer, a, c, d);
        // Keeps the compiler from treating the written pixels as dead.
        benchmark::ClobberMemory();
    }
    GlRasterizer.perspective = 0;
    // kIsRate divides by the elapsed time, so 1,000 iterations in 0.5 s give 1,000 x 76,800 / 1e6
    // / 0.5 = 153.6 Mpixels/s.
    state.counters["Mpixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * bench::kPixels / 1e6,
                                                     benchmark::Counter::kIsRate);
    state.SetLabel(std::string(perspective ? "perspective " : "affine ") + "variant " + std::to_string(state.range(0)));
}
// Variants 0 to 15, each affine and perspective, make 32 runs.
BENCHMARK(FullScreen)->ArgsProduct({benchmark::CreateDenseRange(0, 15, 1), {0, 1}});

// The fill rows of the side-by-side comparison, through GlDrawPrimitive.
void FillRow(benchmark::State& state) {
    Screen screen;
    const bench::Fill fill = bench::kFills[state.range(0)];
    const std::vector<float> quad = bench::FullScreenQuad();
    const std::vector<uint16_t> texture =
        fill == bench::Fill::KeyedTexture ? bench::KeyedFillTexture() : bench::FillTexture();
    GlSetTexture(texture.data(), bench::kTextureSize, bench::kTextureSize);
    GlSetColourKey(bench::kKey, fill == bench::Fill::KeyedTexture ? 1 : 0);
    // Depth test is on only for the depth row. The colour and depth buffers are not cleared
    // between iterations.
    GlEnableDepthTest(fill == bench::Fill::TexturedColouredDepth ? 1 : 0);
    for (auto _ : state) {
        // Unlike FullScreen, the whole front end runs for each quad, with the textured and
        // coloured flags taken from the fill.
        GlDrawPrimitive(6, 4, quad.data(), 0, 0, bench::Textured(fill), bench::Coloured(fill), 1);
        benchmark::ClobberMemory();
    }
    state.counters["Mpixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * bench::kPixels / 1e6,
                                                     benchmark::Counter::kIsRate);
    state.SetLabel(bench::FillName(fill));
}
BENCHMARK(FillRow)->DenseRange(0, 4, 1);

// 20,000 triangles of side x side / 2 pixels in one list, white or vertex-coloured.
void SmallTriangles(benchmark::State& state) {
    Screen screen;
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t coloured = static_cast<int32_t>(state.range(1));
    // For side 8, one layer is (320 / 8) x (240 / 8) x 2 = 2,400 triangles, so the 20,000 cover
    // the screen about 8.3 times.
    const std::vector<float> triangles = bench::TriangleTiling(side, 20000);
    for (auto _ : state) {
        // 60,000 vertices, three for each triangle of the list.
        GlDrawPrimitive(4, 60000, triangles.data(), 0, 0, 0, coloured, 1);
        benchmark::ClobberMemory();
    }
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 20000, benchmark::Counter::kIsRate);
}
// Sides 4, 8 and 16, each white and coloured, make six runs.
BENCHMARK(SmallTriangles)->ArgsProduct({{4, 8, 16}, {0, 1}})->Unit(benchmark::kMillisecond);

// 300 rotated 32 x 32 keyed sprites, each its own fan, as the strip-frame path hands them over.
void GameFrame(benchmark::State& state) {
    Screen screen;
    const std::vector<float> quads = bench::SpriteQuads();
    const std::vector<uint16_t> sprite = bench::SpriteTexture();
    std::vector<float> frame;
    // Keeps x, y, u and v of each 8-float vertex and drops r, g, b and a, so each sprite takes the
    // 16 floats indexed below.
    for (size_t i = 0; i < quads.size(); i += 8) frame.insert(frame.end(), quads.begin() + i, quads.begin() + i + 4);
    for (auto _ : state) {
        for (int32_t i = 0; i < bench::kSprites; ++i) {
            // Texture and key are set again for every sprite, as binding each sprite would hand
            // them over.
            GlSetTexture(sprite.data(), bench::kSpriteSize, bench::kSpriteSize);
            GlSetColourKey(bench::kKey, 1);
            GlDrawPrimitive(6, 4, &frame[static_cast<size_t>(i) * 16], 0, 0, 1, 0, 0);
        }
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(GameFrame)->Unit(benchmark::kMillisecond);

// The same frame through the 2D device: each sprite a frame of a strip drawn turned by
// DrawStripFrameRotatedZoomed onto the screen's back buffer.
void GameFrameThroughDevice(benchmark::State& state) {
    platform::ClockSetVirtual(true);
    // A global device, created for each run and deleted after the loop.
    GraphicsDevice = new OpenGLRainbows();
    GraphicsDevice->Init(nullptr, bench::kWidth, bench::kHeight, 0, 60, 0, 0);
    const std::vector<uint16_t> sprite = bench::SpriteTexture();
    RgbaImage image;
    image.Prepare(bench::kSpriteSize, bench::kSpriteSize);
    for (int32_t y = 0; y < bench::kSpriteSize; ++y) {
        for (int32_t x = 0; x < bench::kSpriteSize; ++x) {
            const uint16_t texel = sprite[static_cast<size_t>(y * bench::kSpriteSize + x)];
            uint8_t* p = image.Pixel(x, y);
            // RGB565 is widened to 8 bits a channel: 5-bit red and blue shift left by 3 and 6-bit
            // green by 2, so 0xF800 gives red 248. Key texels become fully transparent.
            p[0] = static_cast<uint8_t>((texel >> 11) << 3);
            p[1] = static_cast<uint8_t>(((texel >> 5) & 63) << 2);
            p[2] = static_cast<uint8_t>((texel & 31) << 3);
            p[3] = texel == bench::kKey ? 0 : 255;
        }
    }
    // Sprite slot 1 is built from the image and set up as a strip of one 32 x 32 frame.
    GraphicsDevice->sprites[1].FromImage(image, GraphicsDevice->colourKey);
    SpriteInfo& info = GraphicsDevice->spriteInfo[1];
    info.textureWidth = info.width = bench::kSpriteSize;
    info.textureHeight = info.height = bench::kSpriteSize;
    GraphicsDevice->SetStripFrameSize(1, bench::kSpriteSize, bench::kSpriteSize);
    for (auto _ : state) {
        for (int32_t i = 0; i < bench::kSprites; ++i) {
            // Positions follow the same i * 37 and i * 53 walks as SpriteQuads, kept within the
            // screen size less 32.
            GraphicsDevice->DrawStripFrameRotatedZoomed(1, 0, static_cast<float>((i * 37) % (bench::kWidth - 32)),
                                                        static_cast<float>((i * 53) % (bench::kHeight - 32)),
                                                        static_cast<float>(i) * 21.2f, 1.0f);
        }
        benchmark::ClobberMemory();
    }
    delete GraphicsDevice;
    // Cleared so that nothing later sees the freed device.
    GraphicsDevice = nullptr;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(GameFrameThroughDevice)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
