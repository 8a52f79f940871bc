// The dialect's text operators: comparisons of texts, comparisons of a text with a number, and
// concatenation. Every comparison returns the truth value 1.0 or 0.0.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/number_text.h"
#include "runtime/string.h"

// The compare templates take the relation as a template argument, so the switch on it resolves at
// compile time.
enum class Relation { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

namespace detail {

// Turns a three-way order, as strcmp gives, into 1.0 or 0.0; Less with order -3 gives 1.0.
template <Relation R>
constexpr double Holds(int order) {
    switch (R) {
        case Relation::Equal: return order == 0;
        case Relation::NotEqual: return order != 0;
        case Relation::Less: return order < 0;
        case Relation::Greater: return order > 0;
        case Relation::LessEqual: return order <= 0;
        case Relation::GreaterEqual: return order >= 0;
    }
    return 0;
}

// Compares the numbers directly rather than through an order, so a NaN makes every relation but
// NotEqual false.
template <Relation R>
constexpr double HoldsNumbers(double left, double right) {
    switch (R) {
        case Relation::Equal: return left == right;
        case Relation::NotEqual: return left != right;  // also true when either is NaN
        case Relation::Less: return left < right;
        case Relation::Greater: return left > right;
        case Relation::LessEqual: return left <= right;
        case Relation::GreaterEqual: return left >= right;
    }
    return 0;
}

inline const char* TextOf(const String& s) { return StringCStr(s); }
// A null C text counts as empty, so it compares Equal with "".
inline const char* TextOf(const char* s) { return s != nullptr ? s : ""; }

// char* is accepted besides const char*, so a non-const pointer or a char array, which decays to
// char*, also qualifies.
template <typename T>
concept TextOperand = std::same_as<T, String> || std::same_as<T, const char*> || std::same_as<T, char*>;

// Only these three types; any other integer type, such as int64_t, matches neither number
// overload.
template <typename T>
concept NumberOperand = std::same_as<T, double> || std::same_as<T, float> || std::same_as<T, int32_t>;

}  // namespace detail

// ---- Texts with texts: byte order, unsigned bytes, with case --------------------------------

// Negative, zero or positive: the difference of the first two bytes that differ.
int32_t CompareStringText(const String& s, const char* text);

template <Relation R>
double CompareStrings(const String& a, const String& b) {
    // Only Equal uses the length shortcut: texts of different lengths are unequal without a scan.
    if constexpr (R == Relation::Equal) {
        if (a.length != b.length) return 0.0;
    }
    return detail::Holds<R>(std::strcmp(StringCStr(a), StringCStr(b)));
}

// Covers every mix of String and C text except String with String, which the overload above takes,
// so exactly one overload matches.
template <Relation R, typename A, typename B>
    requires(detail::TextOperand<std::decay_t<A>> && detail::TextOperand<std::decay_t<B>> &&
             !(std::same_as<std::decay_t<A>, String> && std::same_as<std::decay_t<B>, String>))
double CompareStrings(const A& a, const B& b) {
    return detail::Holds<R>(std::strcmp(detail::TextOf(a), detail::TextOf(b)));
}

// ---- Texts with numbers: the text is read with strtod -------------------------------------------

template <Relation R, typename T, typename N>
    requires(detail::TextOperand<std::decay_t<T>> && detail::NumberOperand<N>)
double CompareTextNumber(const T& text, N number) {
    // strtod skips leading blanks, ignores trailing characters and reads text without a number as
    // 0, so "12abc" equals 12.
    return detail::HoldsNumbers<R>(std::strtod(detail::TextOf(text), nullptr), static_cast<double>(number));
}

// The operand order is kept, so Less means the number is below the text's value.
template <Relation R, typename N, typename T>
    requires(detail::NumberOperand<N> && detail::TextOperand<std::decay_t<T>>)
double CompareTextNumber(N number, const T& text) {
    return detail::HoldsNumbers<R>(static_cast<double>(number), std::strtod(detail::TextOf(text), nullptr));
}

// -1, 0 or 1 as the text's value is below, equal to (or unordered with) or above the number.
int32_t CompareTextNumberOrder(const String& text, const double* number);

// ---- Concatenation ------------------------------------------------------------------------------

String StringConcatString(const String& a, const String& b);
String StringConcatChars(const String& a, const char* b);
String CharsConcatString(const char* a, const String& b);
String CharsConcatChars(const char* a, const char* b);
String StringConcatNumber(const String& a, double b);
String StringConcatFloat(const String& a, float b);
String StringConcatInt(const String& a, int32_t b);
String CharsConcatNumber(const char* a, double b);
String CharsConcatFloat(const char* a, float b);
String CharsConcatInt(const char* a, int32_t b);
String NumberConcatString(double a, const String& b);
String FloatConcatString(float a, const String& b);
String IntConcatString(int32_t a, const String& b);
String NumberConcatChars(double a, const char* b);
String FloatConcatChars(float a, const char* b);
String IntConcatChars(int32_t a, const char* b);

// These append in place and return s so that calls can chain; the Concat forms above return a new
// String instead.
String& StringAppendNumber(String& s, double value);
String& StringAppendFloat(String& s, float value);
String& StringAppendInt(String& s, int32_t value);
