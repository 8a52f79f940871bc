/*
 * Implements the text operators that are not templates: a byte comparison of a String with C text,
 * a three-way comparison of a text's number value, and concatenation for each pairing of String, C
 * text and number. Each concatenation builds a new String from a copy or conversion of the left
 * operand, then appends the right, leaving both arguments unchanged. Numbers become text through
 * NumberToString, FloatToString or StringFromInt.
 */
#include "runtime/operators.h"

#include "runtime/number_text.h"

int32_t CompareStringText(const String& s, const char* text) {
    // Bytes compare as unsigned, so bytes of 128 and above order after every ASCII character; a
    // null text reads as empty.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(StringCStr(s));
    const unsigned char* b = reinterpret_cast<const unsigned char*>(detail::TextOf(text));
    // Stops at the end of s or at the first difference; when s ends first, the result is minus the
    // next byte of text, so "ab" against "abc" gives -99.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

int32_t CompareTextNumberOrder(const String& text, const double* number) {
    // The text is read by StringToNumber; a NaN on either side fails both tests and gives 0.
    double t = StringToNumber(text);
    if (t < *number) return -1;
    if (t > *number) return 1;
    return 0;
}

String StringConcatString(const String& a, const String& b) {
    String r = StringCopy(a);
    StringAppendString(r, b);
    return r;
}

String StringConcatChars(const String& a, const char* b) {
    String r = StringCopy(a);
    StringAppend(r, b);
    return r;
}

String CharsConcatString(const char* a, const String& b) {
    String r = StringFromChars(a);
    StringAppendString(r, b);
    return r;
}

String CharsConcatChars(const char* a, const char* b) {
    String r = StringFromChars(a);
    StringAppend(r, b);
    return r;
}

String StringConcatNumber(const String& a, double b) {
    String r = StringCopy(a);
    StringAppendNumber(r, b);
    return r;
}

String StringConcatFloat(const String& a, float b) {
    String r = StringCopy(a);
    StringAppendFloat(r, b);
    return r;
}

String StringConcatInt(const String& a, int32_t b) {
    String r = StringCopy(a);
    StringAppendInt(r, b);
    return r;
}

String CharsConcatNumber(const char* a, double b) {
    String r = StringFromChars(a);
    StringAppendNumber(r, b);
    return r;
}

String CharsConcatFloat(const char* a, float b) {
    String r = StringFromChars(a);
    StringAppendFloat(r, b);
    return r;
}

String CharsConcatInt(const char* a, int32_t b) {
    String r = StringFromChars(a);
    StringAppendInt(r, b);
    return r;
}

String NumberConcatString(double a, const String& b) {
    String r = NumberToString(a);
    StringAppendString(r, b);
    return r;
}

String FloatConcatString(float a, const String& b) {
    String r = FloatToString(a);
    StringAppendString(r, b);
    return r;
}

String IntConcatString(int32_t a, const String& b) {
    String r = StringFromInt(a);
    StringAppendString(r, b);
    return r;
}

String NumberConcatChars(double a, const char* b) {
    String r = NumberToString(a);
    StringAppend(r, b);
    return r;
}

String FloatConcatChars(float a, const char* b) {
    String r = FloatToString(a);
    StringAppend(r, b);
    return r;
}

String IntConcatChars(int32_t a, const char* b) {
    String r = StringFromInt(a);
    StringAppend(r, b);
    return r;
}

String& StringAppendNumber(String& s, double value) {
    // The number is formatted into a temporary, so the appended text matches NumberToString
    // exactly.
    String text = NumberToString(value);
    return StringAppendString(s, text);
}

String& StringAppendFloat(String& s, float value) {
    String text = FloatToString(value);
    return StringAppendString(s, text);
}

String& StringAppendInt(String& s, int32_t value) {
    String text = StringFromInt(value);
    return StringAppendString(s, text);
}
