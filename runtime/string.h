// The text value of the engine and of the translated program.
//
// A String is a byte buffer ending in a zero byte, with a 32-bit capacity and length. A String that
// has never held a text points at one shared, read-only empty buffer and owns nothing; any stored
// text (the empty one too) gives it a buffer of its own, grown by steps of 512 bytes and never
// shrunk. Copies copy the bytes: there is no sharing.
#pragma once

#include <cstdint>

namespace detail {
inline constexpr char kSharedEmptyBuffer[1] = {0};
}

struct String {
    char* data;
    uint32_t capacity;
    uint32_t length;

    constexpr String() noexcept
        : data(const_cast<char*>(detail::kSharedEmptyBuffer)), capacity(0), length(0) {}
    String(const char* text);  // NOLINT: plain texts become Strings implicitly
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);
    ~String();

    bool OnSharedBuffer() const { return data == detail::kSharedEmptyBuffer; }
};

// Set-up and destruction.
void StringInit(String& s);                 // frees what s holds, then puts it on the shared buffer
String StringFromChars(const char* text);   // a new String holding a copy of text
String StringCopy(const String& source);    // a new String holding a copy of source's text
void StringFree(String& s);                 // releases the buffer; a second call does nothing

// Storage.
void StringGrow(String& s, uint32_t n);        // room for n text bytes (capacity > n afterwards)
char* StringReserve(String& s, uint32_t n);    // grow, then hand out the buffer for direct writing
String& StringRecount(String& s);              // length from the buffer, never past the capacity

// Assignment and appending.
String& StringAssign(String& s, const char* text);
String& StringAssignString(String& s, const String& source);
void StringAssignExact(String& s, const char* text);  // buffer of exactly strlen + 1 bytes
String& StringAppend(String& s, const char* text);
String& StringAppendString(String& s, const String& source);

// Reading.
const char* StringCStr(const String& s);  // the text; a static empty text when the length is 0
double StringLength(const String& s);
uint32_t StringLengthInt(const String& s);
double StringToNumber(const String& s);   // strtod of the text: longest number prefix, else 0

// The dialect's PRINT of a String: the text with "%s", no line end.
void WriteStdout(const String& s);
