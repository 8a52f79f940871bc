#include "runtime/string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/errors.h"

namespace {

// StringCStr hands this out for every String of length 0, whatever its buffer holds.
constexpr char kStaticEmptyText[1] = {0};

constexpr uint32_t kGrowthStep = 512;
// The largest text a String can hold: the capacity (n rounded down to 512, plus 512) must fit in
// 32 bits.
constexpr uint32_t kMaxTextLength = 0xFFFFFFFFu - kGrowthStep;

[[noreturn]] void StorageOutOfRange() { RaiseRuntimeError(7); }

void ReleaseBuffer(String& s) {
    if (s.data != nullptr && !s.OnSharedBuffer()) delete[] s.data;
}

bool PointsInto(const String& s, const char* p) {
    if (s.data == nullptr || s.OnSharedBuffer()) return false;
    return p >= s.data && p < s.data + s.capacity;
}

// Adds two lengths, ending the program with error 7 when the sum cannot be held.
uint32_t SumLength(uint32_t a, uint64_t b) {
    uint64_t sum = static_cast<uint64_t>(a) + b;
    if (sum > kMaxTextLength) StorageOutOfRange();
    return static_cast<uint32_t>(sum);
}

}  // namespace

String::String(const char* text) : String() { StringAssign(*this, text); }

String::String(const String& other) : String() { StringAssignString(*this, other); }

String::String(String&& other) noexcept : data(other.data), capacity(other.capacity), length(other.length) {
    other.data = const_cast<char*>(detail::kSharedEmptyBuffer);
    other.capacity = 0;
    other.length = 0;
}

String& String::operator=(const String& other) { return StringAssignString(*this, other); }

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        ReleaseBuffer(*this);
        data = other.data;
        capacity = other.capacity;
        length = other.length;
        other.data = const_cast<char*>(detail::kSharedEmptyBuffer);
        other.capacity = 0;
        other.length = 0;
    }
    return *this;
}

String& String::operator=(const char* text) { return StringAssign(*this, text); }

String::~String() { StringFree(*this); }

void StringInit(String& s) {
    ReleaseBuffer(s);
    s.data = const_cast<char*>(detail::kSharedEmptyBuffer);
    s.capacity = 0;
    s.length = 0;
}

String StringFromChars(const char* text) {
    String s;
    StringAssign(s, text);
    return s;
}

String StringCopy(const String& source) {
    String s;
    StringAssignString(s, source);
    return s;
}

void StringFree(String& s) {
    ReleaseBuffer(s);
    s.data = nullptr;
    s.capacity = 0;
    s.length = 0;
}

void StringGrow(String& s, uint32_t n) {
    if (s.data != nullptr && s.capacity > n) return;
    if (n > kMaxTextLength) StorageOutOfRange();
    uint32_t capacity = n - n % kGrowthStep + kGrowthStep;
    char* buffer = new char[capacity];  // throws before anything of s changes
    if (s.data == nullptr || s.OnSharedBuffer()) {
        buffer[0] = 0;
    } else {
        // The old text up to and including its first zero byte.
        size_t used = strnlen(s.data, s.capacity);
        std::memcpy(buffer, s.data, used);
        buffer[used < capacity ? used : capacity - 1] = 0;
        delete[] s.data;
    }
    s.data = buffer;
    s.capacity = capacity;
}

char* StringReserve(String& s, uint32_t n) {
    StringGrow(s, n);
    return s.data;
}

String& StringRecount(String& s) {
    uint32_t n = 0;
    if (s.data != nullptr)
        while (n < s.capacity && s.data[n] != 0) ++n;
    s.length = n;
    return s;
}

String& StringAssign(String& s, const char* text) {
    if (text == nullptr) text = kStaticEmptyText;
    if (PointsInto(s, text)) {
        std::string copy(text);  // the text lives in the buffer about to be rewritten
        return StringAssign(s, copy.c_str());
    }
    size_t k = std::strlen(text);
    if (k > kMaxTextLength) StorageOutOfRange();
    StringGrow(s, static_cast<uint32_t>(k));
    std::memcpy(s.data, text, k);
    s.data[k] = 0;
    s.length = static_cast<uint32_t>(k);
    return s;
}

String& StringAssignString(String& s, const String& source) {
    if (&s == &source) {
        StringGrow(s, s.length);  // an own buffer, as any assignment gives
        return s;
    }
    uint32_t k = source.length;
    StringGrow(s, k);
    // By length: bytes up to the first zero byte within those k, the rest zero-filled.
    size_t used = source.data != nullptr ? strnlen(source.data, k) : 0;
    if (used > 0) std::memcpy(s.data, source.data, used);
    std::memset(s.data + used, 0, k - used);
    s.data[k] = 0;
    s.length = k;
    return s;
}

void StringAssignExact(String& s, const char* text) {
    if (text == nullptr) text = kStaticEmptyText;
    size_t k = std::strlen(text);
    if (k > kMaxTextLength) StorageOutOfRange();
    char* buffer = new char[k + 1];
    std::memcpy(buffer, text, k + 1);  // copied before the old buffer goes: text may live in it
    ReleaseBuffer(s);
    s.data = buffer;
    s.capacity = static_cast<uint32_t>(k + 1);
    s.length = static_cast<uint32_t>(k);
}

String& StringAppend(String& s, const char* text) {
    if (text == nullptr) return s;
    if (PointsInto(s, text)) {
        std::string copy(text);  // the bytes the text held before the call
        return StringAppend(s, copy.c_str());
    }
    size_t k = std::strlen(text);
    uint32_t old = s.length;
    uint32_t total = SumLength(old, k);
    StringGrow(s, total);
    std::memcpy(s.data + old, text, k);
    s.data[total] = 0;
    s.length = total;
    return s;
}

String& StringAppendString(String& s, const String& source) {
    if (&s == &source) {
        String copy(source);
        return StringAppendString(s, copy);
    }
    uint32_t old = s.length;
    uint32_t k = source.length;
    uint32_t total = SumLength(old, k);
    StringGrow(s, total);
    size_t used = source.data != nullptr ? strnlen(source.data, k) : 0;
    if (used > 0) std::memcpy(s.data + old, source.data, used);
    std::memset(s.data + old + used, 0, k - used);
    s.data[total] = 0;
    s.length = total;
    return s;
}

const char* StringCStr(const String& s) {
    if (s.length == 0 || s.data == nullptr) return kStaticEmptyText;
    return s.data;
}

double StringLength(const String& s) { return static_cast<double>(s.length); }

uint32_t StringLengthInt(const String& s) { return s.length; }

double StringToNumber(const String& s) { return std::strtod(StringCStr(s), nullptr); }

void WriteStdout(const String& s) { std::printf("%s", StringCStr(s)); }
