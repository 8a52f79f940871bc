/*
 * Signed 16.16 arithmetic for the front end: divisions for the projection builders, table-driven
 * sine and cosine, Newton and Heron roots, 4x4 matrix products and batch float conversion. Matrix
 * products sum four 64-bit products and shift once, so each element rounds a single time. FixSin
 * and FixCos read FixTrig, which a static object fills before main. OrthoMatrix and FrustumMatrix
 * divide through WideDivide, so a zero range gives zero elements.
 */
#include "gfx3d/frontend/fixed.h"

#include "runtime/convert.h"

#if VANTOR_X86_VECTORS
#include <emmintrin.h>
#endif

namespace {

// R[i] = floor(65536 / sqrt(2 + i/4)).
constexpr uint16_t kRsqrtSeeds[8] = {46340, 43690, 41448, 39519, 37837, 36352, 35030, 33842};

using fixed_detail::LeadingZeros;
using fixed_detail::SeedIndex;

// p / q for the projection builders: the 64-bit numerator divided with truncation toward zero,
// low 32 bits kept. An empty range (q = 0) gives 0.
Fixed16 WideDivide(int64_t numerator, Fixed16 q) {
    // Integer division by zero is undefined, so a zero range returns 0 instead.
    if (q == 0) return 0;
    // Dividing by -1 is a negation; doing it on unsigned 64 bits wraps the most negative numerator
    // instead of overflowing a signed division.
    if (q == -1) return static_cast<int32_t>(0u - static_cast<uint64_t>(numerator));
    return static_cast<int32_t>(numerator / q);
}
// (p << 16) / q
Fixed16 FixDivide(Fixed16 p, Fixed16 q) { return WideDivide(static_cast<int64_t>(p) * 65536, q); }
// (c * 2^32) / q for a small constant c
Fixed16 ConstantDivide(int64_t c, Fixed16 q) { return WideDivide(c * (int64_t{1} << 32), q); }

// The depth terms of the perspective projections, formed in 64 bits so that a large depth range
// does not wrap: -((2 * a * b) >> 16) and ((-2 * a) * b) >> 16, which round differently.
int64_t NegatedDoubleProduct(Fixed16 a, Fixed16 b) { return -(WideMul(a, b) >> 15); }
int64_t DoubleNegatedProduct(Fixed16 a, Fixed16 b) { return (-WideMul(a, b)) >> 15; }

// p is a 16.16 fraction of a turn. After the shift, bit 0x400 marks the second or fourth quarter,
// which is read mirrored, and bit 0x800 marks the second half, which is negated. For example, 1280
// lies in the second quarter, so idx = 1023 - 256 = 767, with a positive sign.
Fixed16 TableLookup(int32_t p) {
    p >>= 4;  // 4096ths of a turn
    int idx = (p & 0x400) != 0 ? 1023 - (p & 0x3FF) : (p & 0x3FF);
    int32_t v = kFixSineTable[idx];
    return (p & 0x800) != 0 ? -v : v;
}

// The angle made non-negative and converted to turns.
int32_t Turns(Fixed16 a) {
    while (a < 0) a = WrapAdd(a, FixTrig.twoPi);
    // Adding full turns until the angle is non-negative keeps its sine. The product with the
    // inverse turn then gives turns in 16.16.
    return FixMul(a, FixTrig.inverseTwoPi);
}

// FixTrig is constant-initialised, so code that runs earlier in static initialisation sees its
// starting values. This object's constructor then resets them through FloatToFixed.
struct FixTrigInit {
    FixTrigInit() { InitFixTrig(); }
} fixTrigInit;

}  // namespace

FixTrigConstants FixTrig = {411774, 10430};

void InitFixTrig() {
    FixTrig.twoPi = FloatToFixed(6.28318530718f);
    FixTrig.inverseTwoPi = FloatToFixed(0.159154943092f);
}

FixMatrix FixMatrixMultiply(const FixMatrix& a, const FixMatrix& b) {
    FixMatrix c;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            FixAccumulator sum;
            for (int k = 0; k < 4; ++k) sum.Add(a.m[i * 4 + k], b.m[k * 4 + j]);
            c.m[i * 4 + j] = sum.Shifted(16);
        }
    }
    return c;
}

void FixMatrixApply(const FixMatrix& m, const Fixed16 in[4], Fixed16 out[4]) {
    // The rows are built in a scratch array, so out may be the same array as in.
    Fixed16 result[4];
    for (int i = 0; i < 4; ++i) {
        FixAccumulator sum;
        for (int k = 0; k < 4; ++k) sum.Add(m.m[i * 4 + k], in[k]);
        result[i] = sum.Shifted(16);
    }
    for (int i = 0; i < 4; ++i) out[i] = result[i];
}

FixMatrix FixIdentity() {
    FixMatrix m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = kFixOne;
    return m;
}

Fixed16 FixSin(Fixed16 radians) { return TableLookup(Turns(radians)); }

Fixed16 FixCos(Fixed16 radians) { return TableLookup(WrapAdd(Turns(radians), 0x4000)); }

Fixed16 FixRsqrt(Fixed16 x) {
    if (x == 0) return 0x7FFFFFFF;
    if (x == kFixOne) return kFixOne;
    const uint32_t bits = static_cast<uint32_t>(x);
    const int n = LeadingZeros(bits);
    const int32_t s = kRsqrtSeeds[SeedIndex(bits, n)] * 2;
    // e is the distance of the leading bit from the bit of 1.0. The seed is shifted by half of e,
    // and an odd e takes one extra constant factor.
    const int e = n - 16;
    int32_t g = e <= 0 ? s >> ((-e) / 2) : WrapShl(s, (e + 1) / 2);
    if ((e & 1) != 0) g = FixMul(g, 0xB504);
    // Each step computes g = g * (3 - x * g * g) / 2, with the halving done by g >> 1.
    for (int step = 0; step < 3; ++step) {
        int32_t t = FixMul(g, x);
        int32_t t2 = FixMul(g, t);
        int32_t h = WrapSub(0x30000, t2);
        g = FixMul(g >> 1, h);
    }
    return g;
}

Fixed16 FixSqrt(Fixed16 x) {
    int32_t r = WrapAdd(x, kFixOne) >> 1;
    for (int step = 0; step < 6; ++step) {
        int32_t high = r >> 24;
        int32_t t;
        // When r needs more than 24 bits, x and r are both shifted down by 8. This leaves x / r
        // unchanged and keeps the reciprocal within range.
        if (high != 0 && high != -1) {
            t = FixMul(x >> 8, FixReciprocalUnchecked(r >> 8));
        } else {
            t = FixMul(x, FixReciprocalUnchecked(r));
        }
        r = WrapAdd(t, r) >> 1;
    }
    return r;
}

FixMatrix OrthoMatrix(Fixed16 left, Fixed16 right, Fixed16 bottom, Fixed16 top, Fixed16 nearZ,
                      Fixed16 farZ) {
    const Fixed16 width = WrapSub(right, left);
    const Fixed16 height = WrapSub(top, bottom);
    const Fixed16 depth = WrapSub(farZ, nearZ);
    FixMatrix m{};
    // ConstantDivide(2, w) is 2/w in 16.16. For example, a width of 2.0 (131072) gives 2^33 / 2^17
    // = 65536, which is 1.0.
    m.m[0] = ConstantDivide(2, width);
    m.m[3] = FixDivide(WrapSub(WrapNeg(left), right), width);
    m.m[5] = ConstantDivide(2, height);
    m.m[7] = FixDivide(WrapSub(WrapNeg(bottom), top), height);
    m.m[10] = ConstantDivide(-2, depth);
    m.m[11] = FixDivide(WrapSub(WrapNeg(nearZ), farZ), depth);
    m.m[15] = kFixOne;
    return m;
}

FixMatrix FrustumMatrix(Fixed16 left, Fixed16 right, Fixed16 bottom, Fixed16 top, Fixed16 nearZ,
                        Fixed16 farZ) {
    const Fixed16 width = WrapSub(right, left);
    const Fixed16 height = WrapSub(top, bottom);
    const Fixed16 depth = WrapSub(farZ, nearZ);
    FixMatrix m{};
    // nearZ * 131072 is 2 * near shifted up by 16, so this element is 2 * near / width.
    m.m[0] = WideDivide(static_cast<int64_t>(nearZ) * 131072, width);
    m.m[2] = FixDivide(WrapAdd(right, left), width);
    m.m[5] = WideDivide(static_cast<int64_t>(nearZ) * 131072, height);
    m.m[6] = FixDivide(WrapAdd(top, bottom), height);
    m.m[10] = FixDivide(WrapNeg(WrapAdd(farZ, nearZ)), depth);
    m.m[11] = WideDivide(NegatedDoubleProduct(farZ, nearZ) * 65536, depth);
    m.m[14] = -kFixOne;
    return m;
}

FixMatrix PerspectiveMatrix(Fixed16 fovyDegrees, Fixed16 aspect, Fixed16 nearZ, Fixed16 farZ) {
    // Half the field of view, divided in 64 bits and truncated toward zero.
    const Fixed16 half = static_cast<Fixed16>(static_cast<int64_t>(fovyDegrees) * 65536 / 131072);
    const Fixed16 angle = FixMul(half, 1143);  // degrees to radians
    const Fixed16 s = FixSin(angle);
    const Fixed16 depth = WrapSub(farZ, nearZ);
    // Each of these cases would otherwise divide by zero below.
    if (depth == 0 || s == 0 || aspect == 0) return FixIdentity();
    const Fixed16 cot = FixDivide(FixCos(angle), s);
    FixMatrix m{};
    m.m[0] = FixDivide(cot, aspect);
    m.m[5] = cot;
    m.m[10] = FixDivide(WrapNeg(WrapAdd(farZ, nearZ)), depth);
    m.m[11] = WideDivide(DoubleNegatedProduct(nearZ, farZ) * 65536, depth);
    m.m[14] = -kFixOne;
    return m;
}

void FloatsToFixedPlain(const float* in, int32_t n, Fixed16* out) {
    for (int32_t i = 0; i < n; ++i) out[i] = FloatToFixed(in[i]);
}

#if VANTOR_X86_VECTORS

VANTOR_SSE2 void FloatsToFixedSse2(const float* in, int32_t n, Fixed16* out) {
    int32_t i = 0;
    const __m128 scale = _mm_set1_ps(65536.0f);
    const __m128 top = _mm_set1_ps(2147483648.0f);
    // Converts four lanes at a time; the n % 4 floats left over go through FloatsToFixedPlain.
    for (; i + 4 <= n; i += 4) {
        const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        const __m128i above = _mm_castps_si128(_mm_cmpge_ps(scaled, top));
        const __m128i number = _mm_castps_si128(_mm_cmpord_ps(scaled, scaled));
        const __m128i words = _mm_and_si128(_mm_xor_si128(_mm_cvttps_epi32(scaled), above), number);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
    }
    FloatsToFixedPlain(in + i, n - i, out + i);
}

#endif

void FloatsToFixed(const float* in, int32_t n, Fixed16* out) {
    // As a function-local static, the version is chosen on the first call and reused by every
    // later call.
    static const FloatsToFixedRoutine routine = platform::WidestVersion(kFloatsToFixedVersions);
    routine(in, n, out);
}
