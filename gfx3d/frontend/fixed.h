// Signed 16.16 fixed point: the number type of the front end, the geometry stage and the shaders.
//
// Every result here is an exact bit pattern: the geometry stage and the shader routines rely on
// the same rounding. Arithmetic that wraps modulo 2^32 (or 2^64) is done on unsigned types; right
// shifts of signed values are arithmetic (they round toward minus infinity).
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"
#include "runtime/convert.h"

using Fixed16 = int32_t;

constexpr Fixed16 kFixOne = 0x10000;

// 16 words by rows: element (row, column) at row * 4 + column. Points are column vectors, so a
// translation stands in column 3 and a projection's perspective row is row 3.
struct FixMatrix {
    Fixed16 m[16];
};

// ---- Wrapping integer helpers ---------------------------------------------------------------

constexpr int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t WrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
constexpr int32_t WrapShl(int32_t a, int shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << shift);
}
// The full signed 64-bit product of two 32-bit words (it never overflows).
constexpr int64_t WideMul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }
// Bits shift to shift + 31 of a signed 64-bit value: an arithmetic shift, low 32 bits kept.
constexpr int32_t Low32Shr(int64_t v, int shift) { return static_cast<int32_t>(v >> shift); }

// ---- Products -------------------------------------------------------------------------------

// a * b: the signed 64-bit product shifted right by 16 (arithmetic), low 32 bits kept.
constexpr Fixed16 FixMul(Fixed16 a, Fixed16 b) { return Low32Shr(WideMul(a, b), 16); }

// A sum of 64-bit products in one accumulator; wraps modulo 2^64.
class FixAccumulator {
public:
    constexpr FixAccumulator& Add(int32_t a, int32_t b) {
        sum_ += static_cast<uint64_t>(WideMul(a, b));
        return *this;
    }
    constexpr int64_t Value() const { return static_cast<int64_t>(sum_); }
    // The sum shifted once, arithmetically, low 32 bits kept.
    constexpr int32_t Shifted(int shift) const { return Low32Shr(Value(), shift); }

private:
    uint64_t sum_ = 0;
};

// C = A x B: each element the 64-bit sum of its four products, shifted once by 16.
FixMatrix FixMatrixMultiply(const FixMatrix& a, const FixMatrix& b);

// out = M x (x, y, z, w), each row by the same rule as the matrix product.
void FixMatrixApply(const FixMatrix& m, const Fixed16 in[4], Fixed16 out[4]);

FixMatrix FixIdentity();

// A float as 16.16: value * 65536 in single precision, truncated toward zero; values outside
// the range saturate and NaN gives 0.
inline Fixed16 FloatToFixed(float value) {
    const float scaled = value * 65536.0f;  // single precision, as the front end takes its floats
    // Inside the range (NaN fails both tests) the product truncates as it stands.
    if (scaled > -2147483648.0f && scaled < 2147483648.0f) return static_cast<Fixed16>(scaled);
    return SaturateToInt<int32_t>(static_cast<double>(scaled));
}

using FloatsToFixedRoutine = void (*)(const float* in, int32_t n, Fixed16* out);

// FloatToFixed of n floats, one at a time.
void FloatsToFixedPlain(const float* in, int32_t n, Fixed16* out);
#if VANTOR_X86_VECTORS
// Four at a time: the truncating conversion gives 0x80000000 for everything outside the range and
// for NaN, so the lanes at or above 2^31 are turned into 0x7FFFFFFF and the NaN lanes into 0.
void FloatsToFixedSse2(const float* in, int32_t n, Fixed16* out);
#endif

// The versions of the conversion of n floats by vector set, each giving FloatToFixed's words.
inline constexpr platform::Versions<FloatsToFixedRoutine> kFloatsToFixedVersions = {
    &FloatsToFixedPlain,
#if VANTOR_X86_VECTORS
    &FloatsToFixedSse2,
#else
    nullptr,
#endif
    nullptr, nullptr};

// FloatToFixed of n floats by the widest version this processor runs, chosen on the first call.
void FloatsToFixed(const float* in, int32_t n, Fixed16* out);

// ---- Reciprocals and division ---------------------------------------------------------------

namespace fixed_detail {

// T[i] = floor(2^18 / (8 + i)): 1 / (1 + i/8) scaled by 32768.
inline constexpr uint16_t kReciprocalSeeds[8] = {32768, 29127, 26214, 23831, 21845, 20164, 18724, 17476};

inline int LeadingZeros(uint32_t m) { return m == 0 ? 32 : __builtin_clz(m); }

// The three bits below the leading one bit of m (0 when fewer than three follow it).
inline int SeedIndex(uint32_t m, int leadingZeros) {
    return leadingZeros > 28 ? 0 : static_cast<int>((m >> (28 - leadingZeros)) & 7u);
}

// The table seed of 1/m: T[idx] * 4 scaled to about 2^32 / m, in 32 bits (it wraps for m of 1).
inline int32_t ReciprocalSeed(uint32_t m) {
    const int n = LeadingZeros(m);
    const int32_t seed = kReciprocalSeeds[SeedIndex(m, n)] * 4;
    return n > 16 ? WrapShl(seed, n - 16) : seed >> (16 - n);
}

// The reciprocal with both Newton steps; fractionBits is 16 or 24 for the correction term.
inline Fixed16 ReciprocalSteps(Fixed16 x, int fractionBits) {
    const uint32_t magnitude = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    const int32_t m = static_cast<int32_t>(magnitude);
    int32_t g = ReciprocalSeed(magnitude);
    const int32_t two = WrapShl(2, fractionBits);
    for (int step = 0; step < 2; ++step) {
        const int32_t e = WrapSub(two, Low32Shr(WideMul(m, g), 32 - fractionBits));
        g = Low32Shr(WideMul(g, e), fractionBits);
    }
    return x < 0 ? WrapNeg(g) : g;
}

}  // namespace fixed_detail

// 1/x from a table seed and two Newton steps; 0 gives 0x7FFFFFFF.
inline Fixed16 FixReciprocal(Fixed16 x) { return x == 0 ? 0x7FFFFFFF : fixed_detail::ReciprocalSteps(x, 16); }
// The same with 24 fraction bits in each Newton step's correction; 0 gives 0x7FFFFFFF.
inline Fixed16 FixReciprocal24(Fixed16 x) { return x == 0 ? 0x7FFFFFFF : fixed_detail::ReciprocalSteps(x, 24); }
// FixReciprocal without the zero test: 0 gives 0.
inline Fixed16 FixReciprocalUnchecked(Fixed16 x) { return fixed_detail::ReciprocalSteps(x, 16); }

// quotient = floor(n / d), remainder = n - quotient * d (0 <= remainder < d) for d > 0.
// d = 0 gives quotient 0 and remainder n.
inline void FloorDivide(int32_t n, int32_t d, int32_t& quotient, int32_t& remainder) {
    if (d == 0) {
        quotient = 0;
        remainder = n;
        return;
    }
    const uint32_t divisor = static_cast<uint32_t>(d);
    if (n >= 0) {
        quotient = static_cast<int32_t>(static_cast<uint32_t>(n) / divisor);
        remainder = static_cast<int32_t>(static_cast<uint32_t>(n) % divisor);
        return;
    }
    const uint32_t m = 0u - static_cast<uint32_t>(n);
    const uint32_t q = m / divisor;
    const uint32_t r = m % divisor;
    if (r != 0) {
        quotient = static_cast<int32_t>(0u - q - 1u);
        remainder = static_cast<int32_t>(divisor - r);
    } else {
        quotient = static_cast<int32_t>(0u - q);
        remainder = 0;
    }
}

// ---- Trigonometry and roots -----------------------------------------------------------------

// The quarter-wave sine table: entry i is floor(65535 * sin(i * pi / 2046)), the last one 65534.
extern const uint16_t kFixSineTable[1024];

// The full turn and its reciprocal as 16.16, set once before main.
struct FixTrigConstants {
    Fixed16 twoPi;
    Fixed16 inverseTwoPi;
};
extern FixTrigConstants FixTrig;
void InitFixTrig();

Fixed16 FixSin(Fixed16 radians);
Fixed16 FixCos(Fixed16 radians);

// 1/sqrt(x) from a table seed and three Newton steps; 0 gives 0x7FFFFFFF.
Fixed16 FixRsqrt(Fixed16 x);
// sqrt(x) by six Heron steps from (x + 1) / 2: close only for small x.
Fixed16 FixSqrt(Fixed16 x);

// ---- Projections ----------------------------------------------------------------------------

FixMatrix OrthoMatrix(Fixed16 left, Fixed16 right, Fixed16 bottom, Fixed16 top, Fixed16 nearZ,
                      Fixed16 farZ);
FixMatrix FrustumMatrix(Fixed16 left, Fixed16 right, Fixed16 bottom, Fixed16 top, Fixed16 nearZ,
                        Fixed16 farZ);
// The identity when far = near, aspect = 0 or the half angle's sine is 0.
FixMatrix PerspectiveMatrix(Fixed16 fovyDegrees, Fixed16 aspect, Fixed16 nearZ, Fixed16 farZ);
