// 16.16 arithmetic: every result is an exact bit pattern.
#include "gfx3d/frontend/fixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct UnaryCase {
    Fixed16 in;
    Fixed16 out;
};

TEST(FixedPoint, ReciprocalTable) {
    const UnaryCase cases[] = {
        {0, 0x7FFFFFFF}, {0x10000, 0x10000}, {0x20000, 0x8000},   {0x8000, 0x20000},
        {0x30000, 0x5555}, {0x18000, 0xAAAA}, {-0x10000, -0x10000}, {0x1000000, 0x100},
        {1, 0},           {0x7FFFFFFF, 2},
    };
    for (const UnaryCase& c : cases) EXPECT_EQ(FixReciprocal(c.in), c.out) << "x = " << c.in;
}

TEST(FixedPoint, ReciprocalVariants) {
    for (Fixed16 x : {0x10000, 0x20000, 0x30000}) EXPECT_EQ(FixReciprocal24(x), FixReciprocal(x)) << x;
    EXPECT_EQ(FixReciprocal24(0), 0x7FFFFFFF);
    EXPECT_EQ(FixReciprocalUnchecked(0), 0);
    EXPECT_EQ(FixReciprocalUnchecked(0x20000), 0x8000);
    // 24 fraction bits in the correction: the reciprocal of a triangle's doubled area of 12288
    // comes out as 0x55555 (2^32 / 12288 = 349525.33).
    EXPECT_EQ(FixReciprocal24(12288), 0x55555);
    // The smallest magnitudes wrap instead of faulting, the most negative value too.
    EXPECT_EQ(FixReciprocal(-1), 0);
    EXPECT_EQ(FixReciprocal(std::numeric_limits<int32_t>::min()), -30);
}

TEST(FixedPoint, FloorDivideTable) {
    struct Case {
        int32_t n, d, quotient, remainder;
    };
    const Case cases[] = {
        {7, 2, 3, 1},   {-7, 2, -4, 1}, {-6, 2, -3, 0},       {0, 5, 0, 0},
        {-1, 16, -1, 15}, {5, 0, 0, 5},  {-5, 0, 0, -5},       {std::numeric_limits<int32_t>::min(), 1,
                                                                 std::numeric_limits<int32_t>::min(), 0},
        {std::numeric_limits<int32_t>::max(), 3, 715827882, 1},
    };
    for (const Case& c : cases) {
        int32_t q = 99, r = 99;
        FloorDivide(c.n, c.d, q, r);
        EXPECT_EQ(q, c.quotient) << c.n << " / " << c.d;
        EXPECT_EQ(r, c.remainder) << c.n << " / " << c.d;
    }
}

TEST(FixedPoint, SineTableChecksum) {
    uint64_t sum = 0;
    uint64_t weighted = 0;
    for (int i = 0; i < 1024; ++i) {
        sum += kFixSineTable[i];
        weighted += static_cast<uint64_t>(i + 1) * kFixSineTable[i];
    }
    EXPECT_EQ(sum, 42712704u);
    EXPECT_EQ(weighted, 27872135683u);
    EXPECT_EQ(kFixSineTable[0], 0);
    EXPECT_EQ(kFixSineTable[1], 100);
    EXPECT_EQ(kFixSineTable[2], 201);
    EXPECT_EQ(kFixSineTable[3], 301);
    EXPECT_EQ(kFixSineTable[1022], 65534);
    EXPECT_EQ(kFixSineTable[1023], 65534);
}

TEST(FixedPoint, SineAndCosineTable) {
    EXPECT_EQ(FixTrig.twoPi, 411774);
    EXPECT_EQ(FixTrig.inverseTwoPi, 10430);
    struct Case {
        Fixed16 angle, sine, cosine;
    };
    const Case cases[] = {
        {0, 0, 65534},           {102944, 65534, 0},       {51472, 46304, 46375},
        {-51472, -46375, 46304}, {411774, 0, 65534},       {65536, 55131, 35430},
        {205887, 0, -65534},     {-411774 * 3, 0, 65534},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FixSin(c.angle), c.sine) << "sin " << c.angle;
        EXPECT_EQ(FixCos(c.angle), c.cosine) << "cos " << c.angle;
    }
}

TEST(FixedPoint, RsqrtTable) {
    const UnaryCase cases[] = {
        {0, 0x7FFFFFFF}, {0x10000, 0x10000}, {0x40000, 32767}, {0x4000, 131072},
        {0x20000, 46341}, {0x90000, 21844},
    };
    for (const UnaryCase& c : cases) EXPECT_EQ(FixRsqrt(c.in), c.out) << "x = " << c.in;
}

TEST(FixedPoint, SqrtTable) {
    const UnaryCase cases[] = {
        {0x10000, 65536}, {0x4000, 32768},   {0x40000, 131069},       {0x20000, 92682},
        {0x90000, 196601}, {0, 512},         {0x640000, 655310},      {10000 * 65536, 7650514},
    };
    for (const UnaryCase& c : cases) EXPECT_EQ(FixSqrt(c.in), c.out) << "x = " << c.in;
}

TEST(FixedPoint, ProductsRoundTowardMinusInfinityAndWrap) {
    EXPECT_EQ(FixMul(0x18000, 0x18000), 0x24000);  // 1.5 * 1.5
    EXPECT_EQ(FixMul(-1, 1), -1);                  // -1/65536 * 1/65536 rounds down
    EXPECT_EQ(FixMul(0x7FFFFFFF, 0x20000), -2);    // wraps
    FixMatrix a{};
    FixMatrix b{};
    for (int i = 0; i < 16; ++i) {
        a.m[i] = (i + 1) * 0x8000;      // 0.5, 1.0, 1.5, ...
        b.m[i] = (16 - i) * 0x4000 - 1;
    }
    // Row 0 of a times column 0 of b, one accumulator, one shift:
    // (32768*262143 + 65536*196607 + 98304*131071 + 131072*65535) >> 16
    FixMatrix c = FixMatrixMultiply(a, b);
    EXPECT_EQ(c.m[0], 655355);
    const Fixed16 in[4] = {0x10000, 0x20000, 0x30000, 0x10000};
    Fixed16 out[4];
    FixMatrixApply(FixIdentity(), in, out);
    EXPECT_EQ(out[0], 0x10000);
    EXPECT_EQ(out[1], 0x20000);
    EXPECT_EQ(out[2], 0x30000);
    EXPECT_EQ(out[3], 0x10000);
}

TEST(FixedPoint, FloatConversionTruncatesAndSaturates) {
    struct Case {
        float in;
        Fixed16 out;
    };
    const Case cases[] = {
        {1.0f, 0x10000},
        {-1.0f, -0x10000},
        {0.99999f, 65535},   // truncated toward zero
        {-0.99999f, -65535},
        {32767.0f, 0x7FFF0000},
        {32768.0f, std::numeric_limits<int32_t>::max()},
        {1e9f, std::numeric_limits<int32_t>::max()},
        {-32768.0f, std::numeric_limits<int32_t>::min()},
        {-1e9f, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
        {std::nanf(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToFixed(c.in), c.out) << c.in;
}

// A many-at-once conversion against the one-at-a-time rule, at every position of a run (vector
// lanes and the tails).
void ExpectTheWordsOfOneAtATime(FloatsToFixedRoutine convert) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        float in;
        Fixed16 out;
    };
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1e-30f, 0},
        {-1e-30f, 0},
        {1e-45f, 0},                   // the smallest denormal
        {0.5f / 65536.0f, 0},          // half a step
        {-0.5f / 65536.0f, 0},
        {1.5f / 65536.0f, 1},          // one and a half steps, truncated toward zero
        {-1.5f / 65536.0f, -1},
        {0.5f, 0x8000},
        {-0.5f, -0x8000},
        {32767.998046875f, 0x7FFFFF80},   // the largest float below 32768
        {32768.0f, kMax},
        {32768.00390625f, kMax},
        {-32767.998046875f, -0x7FFFFF80},
        {-32768.0f, kMin},
        {-32768.00390625f, kMin},
        {1e30f, kMax},
        {-1e30f, kMin},
        {std::numeric_limits<float>::max(), kMax},
        {-std::numeric_limits<float>::max(), kMin},
        {kInf, kMax},
        {-kInf, kMin},
        {std::nanf(""), 0},
        {-std::nanf(""), 0},
    };
    constexpr int32_t kCount = sizeof(cases) / sizeof(cases[0]);
    // Every run length from 1 to the whole table, starting at every case, so that each value
    // passes through every lane and the tail.
    for (int32_t start = 0; start < kCount; ++start) {
        for (int32_t n = 1; start + n <= kCount; ++n) {
            float in[kCount];
            Fixed16 out[kCount + 1];
            for (int32_t i = 0; i < n; ++i) in[i] = cases[start + i].in;
            out[n] = 0x5A5A5A5A;
            convert(in, n, out);
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(out[i], cases[start + i].out) << cases[start + i].in << " at " << i << " of " << n;
            }
            EXPECT_EQ(out[n], 0x5A5A5A5A) << "written past the run of " << n;
        }
    }

    // Random bit patterns (every exponent, NaNs with payloads, denormals) and random values near
    // the range, against the one-at-a-time rule.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    constexpr int32_t kRun = 4099;
    std::vector<float> in(kRun);
    std::vector<Fixed16> out(kRun);
    for (int32_t round = 0; round < 64; ++round) {
        for (float& f : in) {
            const uint32_t bits = next();
            if ((round & 1) == 0) {
                std::memcpy(&f, &bits, sizeof(f));
            } else {
                f = static_cast<float>(static_cast<int32_t>(bits)) / 65536.0f * 1.0001f;
            }
        }
        convert(in.data(), kRun, out.data());
        for (int32_t i = 0; i < kRun; ++i) ASSERT_EQ(out[i], FloatToFixed(in[i])) << in[i];
    }
}

// Every version that this processor runs, and the one chosen.
TEST(FixedPoint, FloatsConvertedTogetherGiveTheWordsOfOneAtATime) {
    for (int32_t set = 0; set < platform::kVectorSets; ++set) {
        const FloatsToFixedRoutine convert = kFloatsToFixedVersions[static_cast<size_t>(set)];
        if (convert == nullptr || !platform::ProcessorRuns(static_cast<platform::VectorSet>(set))) continue;
        SCOPED_TRACE("vector set " + std::to_string(set));
        ExpectTheWordsOfOneAtATime(convert);
    }
    SCOPED_TRACE("chosen");
    ExpectTheWordsOfOneAtATime(&FloatsToFixed);
}

void ExpectMatrix(const FixMatrix& m, const std::initializer_list<std::pair<int, Fixed16>>& nonZero) {
    Fixed16 expected[16] = {};
    for (const auto& [index, value] : nonZero) expected[index] = value;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], expected[i]) << "element " << i;
}

TEST(FixedPoint, OrthoMatrix) {
    // The whole-screen projection of the 2D graphics.
    ExpectMatrix(OrthoMatrix(0, 320 << 16, 240 << 16, 0, -0x10000, 0x10000),
                 {{0, 409}, {3, -65536}, {5, -546}, {7, 65536}, {10, -65536}, {15, 65536}});
    // An empty range gives 0 for its terms instead of dividing by zero.
    ExpectMatrix(OrthoMatrix(0, 0, 0, 0, 0, 0), {{15, 65536}});
}

TEST(FixedPoint, FrustumMatrix) {
    ExpectMatrix(FrustumMatrix(-0x10000, 0x10000, -0x10000, 0x10000, 0x10000, 10 << 16),
                 {{0, 65536}, {5, 65536}, {10, -80099}, {11, -145635}, {14, -65536}});
    // 2 * near * far reaches 32768.0 with near 10 and far 2000: formed in 64 bits it keeps its
    // sign. -((2 * 2000 * 10) << 16) / 1990 = -131730.65, truncated.
    FixMatrix far = FrustumMatrix(-0x10000, 0x10000, -0x10000, 0x10000, 10 << 16, 2000 << 16);
    EXPECT_EQ(far.m[11], -1317306);
    EXPECT_EQ(far.m[10], -66194);
}

TEST(FixedPoint, PerspectiveMatrix) {
    ExpectMatrix(PerspectiveMatrix(60 << 16, 87381, 0x10000, 100 << 16),
                 {{0, 85133}, {5, 113511}, {10, -66859}, {11, -132395}, {14, -65536}});
    // A far plane of 2000 with near 10: -2 * 10 * 2000 does not fit in 16.16, yet the term keeps
    // its sign and value: -40000 / 1990 = -20.1.
    FixMatrix far = PerspectiveMatrix(60 << 16, 87381, 10 << 16, 2000 << 16);
    EXPECT_EQ(far.m[11], -1317306);
    EXPECT_EQ(far.m[10], -66194);
    // Identity for an empty depth range, a zero aspect and a zero field of view.
    const FixMatrix identity = FixIdentity();
    for (const FixMatrix& m : {PerspectiveMatrix(60 << 16, 87381, 0x10000, 0x10000),
                               PerspectiveMatrix(60 << 16, 0, 0x10000, 100 << 16),
                               PerspectiveMatrix(0, 87381, 0x10000, 100 << 16)}) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], identity.m[i]) << i;
    }
}

}  // namespace

namespace {

// Every wrap is done on unsigned words: the sanitizer build runs these edges of the value range
// through each helper and reports any signed overflow or shift fault.
TEST(FixedPoint, ExtremeArgumentsStayDefined) {
    const Fixed16 edges[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1,
                             -0x10000, -1, 0, 1, 2, 7, 0x10000, 0x7FFF0000, std::numeric_limits<int32_t>::max()};
    int64_t mix = 0;
    for (Fixed16 a : edges) {
        for (Fixed16 v : {FixReciprocal(a), FixReciprocal24(a), FixReciprocalUnchecked(a), FixSin(a), FixCos(a),
                          FixRsqrt(a), FixSqrt(a)}) {
            mix += v;
        }
        for (Fixed16 b : edges) {
            int32_t q = 0, r = 0;
            FloorDivide(a, b, q, r);
            mix += static_cast<int64_t>(q) + r + FixMul(a, b);
            const FixMatrix m[] = {OrthoMatrix(a, b, b, a, a, b), FrustumMatrix(a, b, a, b, a, b),
                                   PerspectiveMatrix(a, b, a, b), PerspectiveMatrix(60 << 16, 0x10000, a, b)};
            for (const FixMatrix& x : m) mix += static_cast<int64_t>(x.m[0]) + x.m[11];
        }
    }
    FixMatrix big{};
    for (Fixed16& e : big.m) e = std::numeric_limits<int32_t>::min();
    mix += FixMatrixMultiply(big, big).m[0];
    // The largest magnitudes multiply to 2^62 four times over: the accumulator wraps.
    EXPECT_EQ(FixMatrixMultiply(big, big).m[0], 0);
    EXPECT_NE(mix, 1);  // keeps the calls
}

}  // namespace
