// Small triangles on the affine path take a set-up of their own, with their rows shaded one
// fragment at a time or on vectors. Every colour and depth word must be the one the general walk
// gives: random triangles of every size up to and past the small path's limit, at sub-pixel
// positions, in every fragment variant, under random clip rectangles, interlace and path
// switches, are drawn through all three and the buffers compared word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gfx3d/frontend/gl.h"
#include "raster/small_triangle.h"
#include "raster/triangle.h"

namespace {

constexpr int32_t kSize = 48;
constexpr uint16_t kKey = 0xF810;

// Each variant's triangle routine with the small path in the widest version this processor runs
// (on vectors where it runs AVX-512), one fragment at a time, and without the small path.
constexpr int32_t kFills = 3;
const char* const kFillNames[kFills] = {"widest", "fragments", "general walk"};
using Routines = std::array<swr::TriangleRoutine, kFills>;
template <int32_t... I>
std::array<Routines, kShaderVariantCount> MakeRoutines(std::integer_sequence<int32_t, I...>) {
    return {Routines{&RasterTriangle<static_cast<ShaderVariant>(I), SmallFill::Vectors>,
                     &RasterTriangle<static_cast<ShaderVariant>(I), SmallFill::Fragments>,
                     &RasterTriangle<static_cast<ShaderVariant>(I), SmallFill::General>}...};
}
const std::array<Routines, kShaderVariantCount> kRoutines =
    MakeRoutines(std::make_integer_sequence<int32_t, kShaderVariantCount>{});

class SmallTriangles : public ::testing::Test {
protected:
    SmallTriangles() {
        for (Buffers& b : buffers) {
            b.colour.assign(kSize * kSize, 0x1234);
            b.depth.assign(kSize * kSize, 0x3000);
        }
        GlSetRenderTarget(buffers[0].colour.data(), buffers[0].depth.data(), kSize, kSize);
        // A strip of 65536 x 1 texels with texel c = c, so that a textured pixel shows nearly every
        // bit of u's fraction; the key drops one of them.
        for (size_t i = 0; i < texture.size(); ++i) texture[i] = static_cast<uint16_t>(i);
        GlSetTexture(texture.data(), 65536, 1);
        GlSetColourKey(kKey, 1);
    }
    ~SmallTriangles() override {
        GlSetTexture(nullptr, 0, 0);
        GlSetRenderTarget(nullptr, nullptr, 0, 0);
    }

    // Deterministic across standard libraries: the engine's raw output, reduced by hand.
    int32_t Uniform(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1));
    }

    // Corners within a box of up to 21 pixels a side, anywhere on or a little off the buffer.
    void NextTriangle(ScreenVertex (&v)[3]) {
        const int32_t span = Uniform(0, 3) == 0 ? Uniform(256, 336) : Uniform(1, 255);  // 28.4
        const int32_t x0 = Uniform(-48, kSize * 16 + 48 - span);
        const int32_t y0 = Uniform(-48, kSize * 16 + 48 - span);
        for (ScreenVertex& p : v) {
            p = ScreenVertex{};
            p.x = x0 + Uniform(0, span);
            p.y = y0 + Uniform(0, span);
            if (Uniform(0, 3) == 0) p.x &= ~15;  // on the sample grid, where the ties are
            if (Uniform(0, 3) == 0) p.y &= ~15;
            p.z = static_cast<int32_t>(random());
            p.w = Uniform(0x8000, 0x40000);
            // u, v up to 4.0 either way; r, g, b a little beyond 0 .. 1.0; light 0 to 300.
            p.varyings[0] = Uniform(-4 * 0x10000, 4 * 0x10000);
            p.varyings[1] = Uniform(-4 * 0x10000, 4 * 0x10000);
            for (int32_t k = 2; k < 5; ++k) p.varyings[k] = Uniform(-0x2000, 0x12000);
            p.varyings[5] = Uniform(0, 300 * 0x10000);
        }
        switch (Uniform(0, 5)) {
            case 0: v[1].y = v[0].y; break;  // a horizontal edge
            case 1: v[2].x = v[1].x; break;  // a vertical edge
            default: break;
        }
        const int64_t area = (static_cast<int64_t>(v[0].x) - v[1].x) * (v[2].y - v[0].y) -
                             (static_cast<int64_t>(v[0].y) - v[1].y) * (v[2].x - v[0].x);
        if (area < 0 && Uniform(0, 7) != 0) std::swap(v[1], v[2]);
    }

    // Mostly the whole buffer; else a random rectangle within it, interlace, the perspective path.
    void NextState() {
        r.SetClipRect(0, 0, kSize, kSize);
        if (Uniform(0, 2) == 0) {
            const int32_t x = Uniform(0, kSize - 1), y = Uniform(0, kSize - 1);
            r.SetClipRect(x, y, Uniform(0, kSize - x), Uniform(0, kSize - y));
        }
        r.interlaceMask = Uniform(0, 7) == 0 ? 1 : 0;
        r.interlaceOffset = Uniform(0, 1);
        r.perspective = Uniform(0, 7) == 0 ? 1 : 0;
        r.areaThreshold = Uniform(0, 40000);
    }

    // Whether the routine with the small path takes it for this triangle.
    bool TakesSmallPath(const ScreenVertex (&v)[3]) const {
        const int32_t area = WrapSub(WrapMul(WrapSub(v[0].x, v[1].x), WrapSub(v[2].y, v[0].y)),
                                     WrapMul(WrapSub(v[0].y, v[1].y), WrapSub(v[2].x, v[0].x)));
        if (area <= 15 || (r.perspective != 0 && area >= r.areaThreshold)) return false;
        return raster_detail::FitsSmallPath(r, std::min({v[0].x, v[1].x, v[2].x}), std::max({v[0].x, v[1].x, v[2].x}),
                                            std::min({v[0].y, v[1].y, v[2].y}), std::max({v[0].y, v[1].y, v[2].y}));
    }

    struct Buffers {
        std::vector<uint16_t> colour;
        std::vector<uint16_t> depth;
    };
    std::array<Buffers, kFills> buffers;  // drawn by each routine of kRoutines
    std::vector<uint16_t> texture = std::vector<uint16_t>(65536);
    swr::RasterizerSubdivAffine r;
    std::mt19937 random{20261214};
};

TEST_F(SmallTriangles, GiveEveryWordOfTheGeneralWalk) {
    int32_t small = 0, drawn = 0;
    for (int32_t variant = 0; variant < kShaderVariantCount; ++variant) {
        for (int32_t i = 0; i < 400; ++i) {
            ScreenVertex v[3];
            NextTriangle(v);
            NextState();
            small += TakesSmallPath(v) ? 1 : 0;
            for (int32_t fill = 0; fill < kFills; ++fill) {
                GlSetRenderBuffers(buffers[static_cast<size_t>(fill)].colour.data(),
                                   buffers[static_cast<size_t>(fill)].depth.data());
                kRoutines[static_cast<size_t>(variant)][static_cast<size_t>(fill)](r, v[0], v[1], v[2]);
            }
            std::ostringstream what;
            what << "variant " << variant << ", triangle " << i << ": " << v[0].x << "," << v[0].y << " " << v[1].x
                 << "," << v[1].y << " " << v[2].x << "," << v[2].y << ", clip " << r.minX << "," << r.minY << " - "
                 << r.maxX << "," << r.maxY;
            for (int32_t fill = 0; fill + 1 < kFills; ++fill) {
                const Buffers& b = buffers[static_cast<size_t>(fill)];
                ASSERT_EQ(b.colour, buffers[kFills - 1].colour) << kFillNames[fill] << ", " << what.str();
                ASSERT_EQ(b.depth, buffers[kFills - 1].depth) << kFillNames[fill] << ", " << what.str();
            }
        }
        drawn += static_cast<int32_t>(
            std::count_if(buffers[0].colour.begin(), buffers[0].colour.end(), [](uint16_t c) { return c != 0x1234; }));
    }
    // Both paths are well exercised, and the triangles write pixels.
    EXPECT_GT(small, 16 * 400 / 3);
    EXPECT_LT(small, 16 * 400 * 3 / 4);
    EXPECT_GT(drawn, 16 * kSize * kSize / 2);
}

// Every variant's small fill has its plain version and, where vectors are compiled, its AVX-512
// version, which is the one chosen on a processor that runs AVX-512.
TEST(SmallTriangleFills, TheVectorFillIsChosenWhereTheProcessorRunsIt) {
    const bool runs = VANTOR_X86_VECTORS && platform::ProcessorRuns(platform::VectorSet::Avx512);
    for (int32_t v = 0; v < kShaderVariantCount; ++v) {
        const auto variant = static_cast<ShaderVariant>(v);
        const auto& versions = raster_detail::SmallTriangleFillVersions(variant);
        EXPECT_NE(versions[0], nullptr) << v;
        EXPECT_EQ(versions[1], nullptr) << v;
        EXPECT_EQ(versions[2], nullptr) << v;
        EXPECT_EQ(versions[3] != nullptr, VANTOR_X86_VECTORS != 0) << v;
        EXPECT_EQ(raster_detail::WidestSmallTriangleFill(variant), runs ? versions[3] : versions[0]) << v;
    }
}

// An edge of a small triangle finds its columns without dividing: every slope the small path
// admits, from upper ends at every sub-pixel phase near the origin and near the coordinate limit
// either way, must give the first column, error and steps of the general walk's divisions.
TEST(SmallTriangleEdges, GiveTheColumnsOfTheGeneralSetUp) {
    constexpr int32_t kFar = (1 << 22) - 512;
    const int32_t origins[][2] = {{0, 0}, {-15, -15}, {kFar, kFar}, {-15, kFar}, {kFar, -15}, {4919, 3333}};
    int64_t compared = 0;
    for (const auto& origin : origins) {
        for (int32_t phase = 0; phase < 16; ++phase) {
            ScreenVertex p{};
            p.x = origin[0] + phase;
            p.y = origin[1] + (phase * 7) % 16;
            for (int32_t dy = 1; dy < raster_detail::kSmallSpan; ++dy) {
                for (int32_t dx = 1 - raster_detail::kSmallSpan; dx < raster_detail::kSmallSpan; ++dx) {
                    ScreenVertex q = p;
                    q.x = p.x + dx;
                    q.y = p.y + dy;
                    raster_detail::SmallEdge fast, general;
                    const bool hasRows = raster_detail::SetUpSmallEdgeColumns(fast, p, q);
                    ASSERT_EQ(hasRows, raster_detail::SetUpEdgeColumns(general, p, q));
                    if (!hasRows) continue;
                    ++compared;
                    ASSERT_TRUE(fast.x == general.x && fast.error == general.error && fast.xStep == general.xStep &&
                                fast.errorStep == general.errorStep && fast.errorLimit == general.errorLimit &&
                                fast.y == general.y && fast.rowsLeft == general.rowsLeft)
                        << "from " << p.x << "," << p.y << " by " << dx << "," << dy << ": column " << fast.x << " / "
                        << general.x << ", error " << fast.error << " / " << general.error << ", step " << fast.xStep
                        << " / " << general.xStep << ", error step " << fast.errorStep << " / " << general.errorStep;
                }
            }
        }
    }
    // Edges shorter than the first row's distance have no rows; the rest were all compared.
    EXPECT_GT(compared, 6 * 16 * 200 * 511);
}

}  // namespace
