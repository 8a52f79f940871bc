// The rows of the depth-tested variants in every version this processor runs, word for word against
// the fragments shaded one at a time: rows of many lengths and starts, depth tests passing and
// failing in mixed patterns, keyed and unkeyed textures of several sizes (the last texel
// included), colours and light outside their ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "raster/depth_rows.h"
#include "raster_fixture.h"
#include "support/child.h"

namespace {

constexpr int32_t kPitch = 160;
constexpr int32_t kRows = 3;
constexpr uint32_t kRow = kPitch;  // the rows are drawn into the middle row

using FragmentRoutine = void (*)(uint32_t index, int32_t z, const Fixed16* varyings);

struct DepthVariant {
    ShaderVariant variant;
    const char* tag;
    FragmentRoutine fragment;
};

const DepthVariant kDepthVariants[] = {
    {ShaderVariant::PlainZ, "PlainZ", ShadeFragmentPlainZ},
    {ShaderVariant::LitZ, "LitZ", ShadeFragmentLitZ},
    {ShaderVariant::ColZ, "ColZ", ShadeFragmentColZ},
    {ShaderVariant::ColLitZ, "ColLitZ", ShadeFragmentColLitZ},
    {ShaderVariant::TexZ, "TexZ", ShadeFragmentTexZ},
    {ShaderVariant::TexLitZ, "TexLitZ", ShadeFragmentTexLitZ},
    {ShaderVariant::TexColZ, "TexColZ", ShadeFragmentTexColZ},
    {ShaderVariant::TexColLitZ, "TexColLitZ", ShadeFragmentTexColLitZ},
};

const char* const kSetNames[platform::kVectorSets] = {"plain", "SSE2", "AVX2", "AVX-512"};

// The version of variant's row for set, null when there is none or this processor does not run it.
DepthRowRoutine RunnableRow(ShaderVariant variant, int32_t set) {
    if (!platform::ProcessorRuns(static_cast<platform::VectorSet>(set))) return nullptr;
    return DepthRowVersions(variant)[static_cast<size_t>(set)];
}

struct TextureCase {
    int32_t width, height;
    bool keyed;
};

// 1 x 1 takes the one-at-a-time fallback of the vector rows; a texture one texel wide fetches its
// last texel (the texel rule never reaches the last column of a wider one).
const TextureCase kTextures[] = {{1, 1, false}, {1, 2, false}, {1, 5, true},   {2, 1, true},
                                 {3, 5, false}, {3, 5, true},  {64, 64, false}, {64, 64, true}, {17, 9, true}};

class DepthTestedRows : public ::testing::Test {
protected:
    DepthTestedRows() : colour(kPitch * kRows), depth(kPitch * kRows) {}
    ~DepthTestedRows() override { GlSetRenderTarget(nullptr, nullptr, 0, 0); }

    uint32_t Next() { return random(); }
    // A word from low to high, both included.
    int32_t Between(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(Next() % static_cast<uint32_t>(high - low + 1));
    }

    // Every texel one of four values, the key (when keyed) among them.
    void MakeTexture(const TextureCase& c) {
        const uint16_t values[4] = {0xFD20, 0x7BEF, 0xF810, static_cast<uint16_t>(Next())};
        texels.assign(static_cast<size_t>(c.width * c.height), 0);
        for (uint16_t& texel : texels) texel = values[Next() % 4];
        GlSetTexture(texels.data(), c.width, c.height);
        GlSetColourKey(0xF810, c.keyed ? 1 : 0);
    }

    // Random colour and depth words; the depth words near the row's own depth values (z + k dz),
    // so that the test passes and fails in mixed runs, with some words at 0 and 0xFFFF.
    void FillBuffers(uint32_t index, int32_t count, uint32_t z, uint32_t dz) {
        for (uint16_t& word : colour) word = static_cast<uint16_t>(Next());
        for (uint16_t& word : depth) word = static_cast<uint16_t>(Next());
        for (int32_t k = 0; k < count; ++k) {
            const uint32_t own = (z + static_cast<uint32_t>(k) * dz) >> 16;
            const uint32_t pick = Next() % 8;
            depth[index + static_cast<uint32_t>(k)] = static_cast<uint16_t>(
                pick == 0 ? 0 : pick == 1 ? 0xFFFF : own + static_cast<uint32_t>(Between(-2, 2)));
        }
    }

    // Start values and steps of the variant's varyings: u and v anywhere, colours from below 0 to
    // above 1.0 and light from below 0 to above 255 within a row.
    void MakeVaryings(ShaderVariant v, uint32_t* start, uint32_t* step) {
        const int32_t bits = static_cast<int32_t>(v);
        int32_t i = 0;
        if ((bits & 8) != 0) {
            for (int32_t k = 0; k < 2; ++k, ++i) {
                start[i] = Next();
                step[i] = Next() % 4 == 0 ? Next() : static_cast<uint32_t>(Between(-0x3000, 0x3000));
            }
        }
        if ((bits & 4) != 0) {
            for (int32_t k = 0; k < 3; ++k, ++i) {
                start[i] = static_cast<uint32_t>(Between(-0x8000, 0x18000));
                step[i] = static_cast<uint32_t>(Between(-0x1000, 0x1000));
            }
        }
        if ((bits & 2) != 0) {
            start[i] = static_cast<uint32_t>(Between(-10, 300)) << 16 | (Next() & 0xFFFF);
            step[i] = static_cast<uint32_t>(Between(-8 << 16, 8 << 16));
        }
    }

    FragmentTarget Target() const {
        FragmentTarget t;
        t.colour = Gl.colourBuffer;
        t.depth = Gl.depthBuffer;
        t.pitch = static_cast<uint32_t>(Gl.pitch);
        t.texture = Gl.texture;
        t.textureWidth = static_cast<uint32_t>(Gl.textureWidth);
        t.textureHeight = static_cast<uint32_t>(Gl.textureHeight);
        t.keyTexel = Gl.colourKeyEnabled != 0 ? Gl.colourKey : 0x10000u;
        return t;
    }

    std::mt19937 random{20261214};
    std::vector<uint16_t> colour, depth, texels;
};

TEST_F(DepthTestedRows, EveryVersionGivesTheWordsOfTheFragmentsOneAtATime) {
    std::vector<int32_t> counts;
    for (int32_t c = 0; c <= 40; ++c) counts.push_back(c);
    for (int32_t c : {47, 48, 49, 63, 64, 65, 100, 127, 150}) counts.push_back(c);
    int32_t versionsRun = 0;
    int64_t drawn = 0, failed = 0, keyedOut = 0;  // pixels of the reference
    for (int32_t set = 0; set < platform::kVectorSets; ++set) {
        if (RunnableRow(ShaderVariant::PlainZ, set) == nullptr) continue;
        ++versionsRun;
        for (const DepthVariant& dv : kDepthVariants) {
            const DepthRowRoutine row = RunnableRow(dv.variant, set);
            ASSERT_NE(row, nullptr) << dv.tag << " in " << kSetNames[set];
            const bool textured = (static_cast<int32_t>(dv.variant) & 8) != 0;
            for (const TextureCase& tc : kTextures) {
                if (!textured && &tc != &kTextures[0]) break;
                for (int32_t count : counts) {
                    const int32_t start = Between(0, kPitch - count);
                    const uint32_t index = kRow + static_cast<uint32_t>(start);
                    // Depth values that wrap past 2^32 in some rows.
                    const uint32_t z = Next() % 3 == 0 ? 0xFFFF0000u + (Next() & 0xFFFF) : Next();
                    const uint32_t dz = static_cast<uint32_t>(Between(-0x8000, 0x8000));
                    uint32_t varyings[6] = {}, steps[6] = {};
                    MakeVaryings(dv.variant, varyings, steps);
                    FillBuffers(index, count, z, dz);

                    // The reference: the fragments one at a time.
                    const std::vector<uint16_t> startColour = colour, startDepth = depth;
                    GlSetRenderTarget(colour.data(), depth.data(), kPitch, kRows);
                    if (textured) MakeTexture(tc);
                    for (int32_t k = 0; k < count; ++k) {
                        Fixed16 at[6];
                        for (int32_t i = 0; i < 6; ++i) {
                            at[i] = static_cast<Fixed16>(varyings[i] + static_cast<uint32_t>(k) * steps[i]);
                        }
                        dv.fragment(index + static_cast<uint32_t>(k),
                                    static_cast<int32_t>(z + static_cast<uint32_t>(k) * dz), at);
                    }
                    const std::vector<uint16_t> wantColour = colour, wantDepth = depth;

                    colour = startColour;
                    depth = startDepth;
                    GlSetRenderBuffers(colour.data(), depth.data());
                    row(Target(), index, count, z, dz, varyings, steps);
                    const std::string where = std::string(dv.tag) + " in " + kSetNames[set] + ", " +
                                              std::to_string(count) + " pixels from column " + std::to_string(start) +
                                              ", texture " + std::to_string(tc.width) + " x " +
                                              std::to_string(tc.height) + (tc.keyed ? " keyed" : "");
                    ASSERT_EQ(colour, wantColour) << where;
                    ASSERT_EQ(depth, wantDepth) << where;
                    for (int32_t k = 0; k < count; ++k) {
                        const size_t i = index + static_cast<size_t>(k);
                        const bool passed = startDepth[i] >= (z + static_cast<uint32_t>(k) * dz) >> 16;
                        ++(passed ? (wantColour[i] == startColour[i] && tc.keyed ? keyedOut : drawn) : failed);
                    }
                }
            }
        }
    }
    EXPECT_GE(versionsRun, 1);
    // The rows meet every outcome often.
    EXPECT_GT(drawn, 10000);
    EXPECT_GT(failed, 10000);
    EXPECT_GT(keyedOut, 1000);
}

// Only the depth-tested variants have rows: the plain one, AVX2 and AVX-512 versions where
// vectors are compiled, and the widest that this processor runs chosen for them.
TEST_F(DepthTestedRows, OnlyTheDepthTestedVariantsHaveRows) {
    for (int32_t v = 0; v < kShaderVariantCount; ++v) {
        const bool tested = (v & 1) != 0;
        const platform::Versions<DepthRowRoutine>& versions = DepthRowVersions(static_cast<ShaderVariant>(v));
        EXPECT_EQ(versions[0] != nullptr, tested) << v;
        EXPECT_EQ(versions[1], nullptr) << v;
        EXPECT_EQ(versions[2] != nullptr, tested && VANTOR_X86_VECTORS) << v;
        EXPECT_EQ(versions[3] != nullptr, tested && VANTOR_X86_VECTORS) << v;
        const DepthRowRoutine widest = platform::ProcessorRuns(platform::VectorSet::Avx512) ? versions[3]
                                       : platform::ProcessorRuns(platform::VectorSet::Avx2) ? versions[2]
                                                                                             : versions[0];
        EXPECT_EQ(WidestDepthRow(static_cast<ShaderVariant>(v)), widest) << v;
    }
    if (VANTOR_X86_VECTORS && platform::ProcessorRuns(platform::VectorSet::Avx512)) {
        EXPECT_EQ(WidestDepthRow(ShaderVariant::TexZ), DepthRowVersions(ShaderVariant::TexZ)[3]);
    }
}

TEST_F(DepthTestedRows, TheLastTexelIsFetchedWithoutReadingPastTheTexture) {
    // A texture one texel wide ending where an unreadable page begins; v = 0 fetches its last
    // texel (row 0 of the picture is its bottom row) at every pixel.
    const ChildResult result = RunInChild([&] {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        auto* block = static_cast<uint8_t*>(
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (block == MAP_FAILED || mprotect(block + page, page, PROT_NONE) != 0) std::_Exit(2);
        auto* texture = reinterpret_cast<uint16_t*>(block + page) - 5;
        const uint16_t picture[5] = {0x0001, 0x0002, 0x0003, 0x0004, 0xABCD};
        std::copy(std::begin(picture), std::end(picture), texture);
        GlSetRenderTarget(colour.data(), depth.data(), kPitch, kRows);
        GlSetTexture(texture, 1, 5);
        GlSetColourKey(0, 0);
        std::fill(depth.begin(), depth.end(), 0xFFFF);
        const uint32_t varyings[2] = {0, 0}, steps[2] = {0x1234, 0};
        for (int32_t set = 0; set < platform::kVectorSets; ++set) {
            const DepthRowRoutine row = RunnableRow(ShaderVariant::TexZ, set);
            if (row == nullptr) continue;
            std::fill(colour.begin(), colour.end(), 0);
            row(Target(), kRow, 40, 0, 0, varyings, steps);
            for (int32_t k = 0; k < 40; ++k) {
                if (colour[kRow + static_cast<uint32_t>(k)] != 0xABCD) std::_Exit(3);
            }
        }
        munmap(block, 2 * page);
    });
    EXPECT_TRUE(result.exited) << "ended by signal " << result.status;
    EXPECT_EQ(result.status, 0);
}

}  // namespace
