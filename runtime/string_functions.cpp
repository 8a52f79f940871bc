/*
 * Implements the dialect's text functions over String. LowerCase, UpperCase, CharFromCode, HexText
 * and Substring return new Strings. StringSetCharAt, StringTruncate and TrimControlChars edit
 * their argument, and ReplaceAll rewrites s and also returns a copy. Searches read through
 * StringCStr, so they stop at the first zero byte. Found positions are byte offsets returned as
 * doubles, with -1 when nothing is found.
 */
#include "runtime/string_functions.h"

#include <cstring>

#include "runtime/convert.h"

// Only the bytes A to Z move by 32 onto a to z; bytes above 127 pass unchanged.
String LowerCase(const String& s) {
    String r = StringCopy(s);
    for (uint32_t i = 0; i < r.length; ++i)
        if (r.data[i] >= 'A' && r.data[i] <= 'Z') r.data[i] = static_cast<char>(r.data[i] + 32);
    return r;
}

String UpperCase(const String& s) {
    String r = StringCopy(s);
    for (uint32_t i = 0; i < r.length; ++i)
        if (r.data[i] >= 'a' && r.data[i] <= 'z') r.data[i] = static_cast<char>(r.data[i] - 32);
    return r;
}

// Keeps the low 8 bits of the converted code; a byte of 0 gives an empty text, because
// StringFromChars stops at the zero byte.
String CharFromCode(double code) {
    char text[2] = {static_cast<char>(ToUint32(code) & 0xFF), 0};
    return StringFromChars(text);
}

// Reads the first byte as unsigned, 0 to 255; an empty String yields 0 from the static empty text.
double CodeOfChar(const String& s) { return static_cast<unsigned char>(StringCStr(s)[0]); }

// Any index outside 0 to length − 1 gives 0, the same value as a zero byte inside the text.
uint8_t StringCharAt(const String& s, int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= s.length) return 0;
    return static_cast<uint8_t>(s.data[index]);
}

String& StringSetCharAt(String& s, int32_t index, uint8_t byte) {
    if (index < 0 || static_cast<uint32_t>(index) >= s.length) return s;  // outside the text
    s.data[index] = static_cast<char>(byte);
    if (byte == 0) s.length = static_cast<uint32_t>(index);  // a zero byte ends the text there
    return s;
}

const char* FindFirstOf(const char* text, const char* set) {
    for (const char* p = text; *p != 0; ++p)
        if (std::strchr(set, *p) != nullptr) return p;
    return nullptr;
}

// Unlike FindFirstOf, an empty text gives a non-null pointer, while a non-empty text made only of
// set bytes gives nullptr.
const char* FindFirstNotOf(const char* text, const char* set) {
    const char* p = text;
    for (; *p != 0; ++p)
        if (std::strchr(set, *p) == nullptr) return p;
    return p == text ? p : nullptr;  // an empty text gives its terminating zero byte
}

// The length is recounted rather than set to position, so an earlier zero byte ends the text
// sooner; "hello" at 2 gives "he" with length 2.
String& StringTruncate(String& s, int32_t position) {
    if (position < 0 || static_cast<uint32_t>(position) >= s.length) return s;
    s.data[position] = 0;
    return StringRecount(s);
}

// Drops trailing bytes 0 to 31, such as tabs and line ends, so "ab" followed by CR and LF becomes
// "ab".
String& TrimControlChars(String& s) {
    while (s.length > 0 && static_cast<unsigned char>(s.data[s.length - 1]) <= 31) {
        s.data[s.length - 1] = 0;
        --s.length;
    }
    return s;
}

String HexText(const void* bytes, int32_t count) {
    String r;
    if (count <= 0) return r;
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    // count is at most 2^31 − 1, so twice it fits the 32-bit reserve; the capacity then exceeds
    // length, so out[length] stays inside the buffer.
    uint64_t length = static_cast<uint64_t>(count) * 2;
    char* out = StringReserve(r, static_cast<uint32_t>(length));
    for (int32_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 15];
    }
    out[length] = 0;
    return StringRecount(r);
}

double FindSubstring(const char* text, const char* search) {
    const char* found = std::strstr(text, search);
    return found == nullptr ? -1.0 : static_cast<double>(found - text);
}
double FindSubstring(const String& text, const String& search) {
    return FindSubstring(StringCStr(text), StringCStr(search));
}
double FindSubstring(const String& text, const char* search) {
    return FindSubstring(StringCStr(text), search);
}
double FindSubstring(const char* text, const String& search) {
    return FindSubstring(text, StringCStr(search));
}

String Substring(const String& s, double start, double count) {
    String r;
    double length = s.length;
    uint32_t end = ToUint32(start + count);
    // Example: with length 5, start 1 and count 10, end is 11, so count becomes 4 and the result
    // holds bytes 1 to 4.
    if (length < end) count = length - start;  // clamped to the end of the text
    if (!(count > 0) || start > length || start < 0) return r;
    StringAssign(r, StringCStr(s) + ToInt32(start));
    StringTruncate(r, ToInt32(count));
    return r;
}

double SplitToArray(const String& text, StringArray& target, const String& delimiters) {
    DimStringArray(target, 0);
    const char* t = StringCStr(text);
    const char* delims = StringCStr(delimiters);
    size_t len = text.length;
    // A zero byte never counts as a delimiter, because strchr would match the set's own
    // terminator.
    auto isDelimiter = [&](char c) { return c != 0 && std::strchr(delims, c) != nullptr; };

    DynArray<String> fields;
    auto addField = [&](size_t from, size_t to) {
        fields.Reserve(fields.count + 1);
        String& field = fields.data[fields.count++];
        StringAssign(field, "");
        StringGrow(field, static_cast<uint32_t>(to - from));
        std::memcpy(field.data, t + from, to - from);
        field.data[to - from] = 0;
        field.length = static_cast<uint32_t>(to - from);
    };

    // Leading delimiters are skipped and a run of them separates once, so "a,,b" split on ","
    // gives two fields, and an empty text gives none.
    size_t pos = 0;
    size_t start = 0;
    for (;;) {
        // Field start: the first byte that is no delimiter, or pos when only delimiters remain.
        start = pos;
        while (start < len && isDelimiter(t[start])) ++start;
        if (start == len) start = pos;
        // Field end: the next delimiter.
        size_t end = start;
        while (end < len && !isDelimiter(t[end])) ++end;
        if (end == len) break;
        addField(start, end);
        pos = end + 1;
    }
    // The last field runs to the end of the text and is added here, because the loop breaks before
    // adding it.
    if (start < len) addField(start, len);

    int32_t n = fields.count;
    DimStringArray(target, n);
    for (int32_t i = 0; i < n; ++i) *StringArrayAt(target, i) = static_cast<String&&>(fields.data[i]);
    return n;
}

String ReplaceAll(String& s, const String& search, const String& replacement) {
    uint32_t k = search.length;
    uint32_t r = replacement.length;
    if (k == 0) return StringCopy(s);  // an empty search text replaces nothing
    uint32_t pos = 0;
    for (;;) {
        if (pos > s.length) break;
        const char* found = std::strstr(StringCStr(s) + pos, StringCStr(search));
        if (found == nullptr) break;
        uint32_t f = static_cast<uint32_t>(found - StringCStr(s));
        if (k == r) {
            std::memcpy(s.data + f, StringCStr(replacement), r);
        } else {
            String rebuilt = Substring(s, 0, f);
            StringAppendString(rebuilt, replacement);
            String tail = Substring(s, static_cast<double>(f) + k, static_cast<double>(s.length) - f - k);
            StringAppendString(rebuilt, tail);
            s = static_cast<String&&>(rebuilt);
        }
        // Searching resumes after the inserted text, so a replacement that contains the search
        // text is not matched again: "aXbX" with X replaced by YY ends as "aYYbYY".
        pos = f + r;
    }
    return StringCopy(s);
}
