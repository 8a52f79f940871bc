/*
 * Supplies trigonometry in degrees, guarded remainders, rectangle overlap and the ISAAC random
 * generator over the shared RandomState. RandomSeed fills the 256-word memory from the seed
 * through three passes of Mix, then runs one RandomRefill round. RandomInteger runs a fresh round
 * for each number it draws and reduces results[0] to the asked range.
 */
#include "runtime/math.h"

#include <algorithm>
#include <cmath>

#include "runtime/convert.h"

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
}  // namespace

double SinDeg(double x) { return std::sin(x * kDegToRad); }
double CosDeg(double x) { return std::cos(x * kDegToRad); }
double TanDeg(double x) { return std::tan(x * kDegToRad); }
double Atan2Deg(double y, double x) { return std::atan2(y, x) * kRadToDeg; }

double ASinDeg(double x) {
    // Arguments outside -1..1 clamp to the end angles instead of reaching asin; 1.2 gives 90.
    if (x >= 1) return 90;
    if (x <= -1) return -90;
    return std::asin(x) * kRadToDeg;
}

double ACosDeg(double x) {
    if (x >= 1) return 0;
    if (x <= -1) return 180;
    return std::acos(x) * kRadToDeg;
}

double SquareRoot(double x) { return std::sqrt(x); }
double Power(double x, double y) { return std::pow(x, y); }

double IntegerRemainder(double a, double b) {
    // Both operands truncate toward zero with saturation before the remainder, so 7.9 and 2.5 give
    // 7 % 2 = 1, and the sign follows the dividend (-7 and 2 give -1).
    int32_t divisor = ToInt32(b);
    if (divisor == 0) return 0;
    int32_t dividend = ToInt32(a);
    if (divisor == -1) return 0;  // INT_MIN % -1 would overflow; every remainder by -1 is 0
    return static_cast<double>(dividend % divisor);
}

double FloatRemainder(double a, double b) {
    // A zero divisor gives 0 where fmod would give NaN.
    if (b == 0) return 0;
    return std::fmod(a, b);
}

double AbsoluteValue(double x) { return x < 0 ? -x : x; }

double RectOverlap(double x1, double y1, double w1, double h1, double x2, double y2, double w2,
                   double h2) {
    // Each span is ordered first, so a negative width or height covers p+l..p. Touching edges
    // count as overlap because the test is <=: x 0 width 10 and x 10 width 5 overlap.
    auto overlaps = [](double p1, double l1, double p2, double l2) {
        double lo1 = std::min(p1, p1 + l1), hi1 = std::max(p1, p1 + l1);
        double lo2 = std::min(p2, p2 + l2), hi2 = std::max(p2, p2 + l2);
        return std::max(lo1, lo2) <= std::min(hi1, hi2);
    };
    return overlaps(x1, w1, x2, w2) && overlaps(y1, h1, y2, h2) ? 1.0 : 0.0;
}

// ---- ISAAC -------------------------------------------------------------------------------------

RandomStateType RandomState = {};

namespace {

void Mix(uint32_t w[8]) {
    w[0] ^= w[1] << 11; w[3] += w[0]; w[1] += w[2];
    w[1] ^= w[2] >> 2;  w[4] += w[1]; w[2] += w[3];
    w[2] ^= w[3] << 8;  w[5] += w[2]; w[3] += w[4];
    w[3] ^= w[4] >> 16; w[6] += w[3]; w[4] += w[5];
    w[4] ^= w[5] << 10; w[7] += w[4]; w[5] += w[6];
    w[5] ^= w[6] >> 4;  w[0] += w[5]; w[6] += w[7];
    w[6] ^= w[7] << 8;  w[1] += w[6]; w[7] += w[0];
    w[7] ^= w[0] >> 9;  w[2] += w[7]; w[0] += w[1];
}

}  // namespace

uint32_t RandomRefill() {
    RandomStateType& s = RandomState;
    // c counts rounds and is added to b before the pass, so consecutive rounds differ.
    s.c += 1;
    s.b += s.c;
    for (int i = 0; i < 256; ++i) {
        uint32_t x = s.memory[i];
        // The shift applied to a cycles through left 13, right 6, left 2 and right 16 by the
        // word's position modulo 4.
        switch (i & 3) {
            case 0: s.a ^= s.a << 13; break;
            case 1: s.a ^= s.a >> 6; break;
            case 2: s.a ^= s.a << 2; break;
            case 3: s.a ^= s.a >> 16; break;
        }
        s.a += s.memory[(i + 128) & 255];
        uint32_t y = s.memory[(x >> 2) & 255] + s.a + s.b;
        s.memory[i] = y;
        s.b = s.memory[(y >> 10) & 255] + x;
        s.results[i] = s.b;
    }
    return s.results[0];
}

uint32_t RandomSeed(uint32_t seed) {
    RandomStateType& s = RandomState;
    s.a = s.b = s.c = 0;
    uint32_t w[8];
    std::fill(w, w + 8, 0x9e3779b9u);
    for (int g = 0; g < 32; ++g) {
        w[0] += seed;
        Mix(w);
        std::copy(w, w + 8, s.memory + 8 * g);
    }
    for (int i = 0; i < 4; ++i) Mix(w);
    for (int g = 0; g < 32; ++g) {
        // This pass adds the words that earlier rounds left in results; before the first seeding
        // they are all zero.
        for (int j = 0; j < 8; ++j) w[j] += s.results[8 * g + j];
        Mix(w);
        std::copy(w, w + 8, s.memory + 8 * g);
    }
    for (int g = 0; g < 32; ++g) {
        for (int j = 0; j < 8; ++j) w[j] += s.memory[8 * g + j];
        Mix(w);
        std::copy(w, w + 8, s.memory + 8 * g);
    }
    uint32_t first = RandomRefill();
    s.counter = 256;
    return first;
}

double RandomInteger(double n) {
    // Zero, negative and NaN limits give 0.
    if (!(n > 0)) return 0;
    // The limit counts by its integer part; n of 2^32 - 1 or more takes every word.
    uint32_t limit = ToUint32(n);
    // Here limit + 1 would wrap to 0, so the whole word is returned. For n = 6.7 the limit is 6
    // and the result is the word modulo 7, in 0..6.
    if (limit == UINT32_MAX) return static_cast<double>(RandomRefill());
    return static_cast<double>(RandomRefill() % (limit + 1));
}
