// Conversions of the dialect's numbers (doubles) to the integers that commands need.
//
// Every number argument that becomes an integer goes through these: truncation toward zero,
// saturation at the limits of the type, NaN to 0. Nothing here is undefined for any double.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

template <typename Int>
constexpr Int SaturateToInt(double value) {
    static_assert(std::numeric_limits<Int>::is_integer);
    if (value != value) return 0;  // NaN
    // Compare against the limits as doubles; the upper limit of a 64-bit type is not exact in a
    // double, so anything at or above 2^63 (2^64) saturates.
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (value <= lo) return std::numeric_limits<Int>::min();
    if (value >= hiExclusive) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);  // truncates toward zero
}

constexpr int32_t ToInt32(double value) { return SaturateToInt<int32_t>(value); }
constexpr uint32_t ToUint32(double value) { return SaturateToInt<uint32_t>(value); }
constexpr int64_t ToInt64(double value) { return SaturateToInt<int64_t>(value); }

// Colours and other words that the dialect lets wrap modulo 2^32: the number is truncated (with
// saturation) to 64 bits first, then its low 32 bits are taken.
constexpr uint32_t ToWrappedUint32(double value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(ToInt64(value)));
}
