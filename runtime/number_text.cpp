#include "runtime/number_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/convert.h"

char* FormatG(double value, int precision, char* buffer) {
    if (precision < 1) precision = 1;
    if (precision > 17) precision = 17;
    if (std::isnan(value)) {  // the system library writes "-nan" for a NaN with its sign bit set
        std::memcpy(buffer, "nan", 4);
        return buffer;
    }
    if (std::isinf(value)) {
        std::memcpy(buffer, value < 0 ? "-inf" : "inf", value < 0 ? 5 : 4);
        return buffer;
    }
    // The "%-#.*g" form, chosen by hand: glibc drops the kept zeros when rounding carries into a
    // new digit (9999999999.5 gives "1.e+10"). The exponent after rounding to the precision picks
    // fixed or exponent notation, as the C standard describes %g.
    char probe[kFormatGBufferSize];
    std::snprintf(probe, sizeof probe, "%.*e", precision - 1, value);
    const char* e = std::strchr(probe, 'e');
    int exponent = e != nullptr ? std::atoi(e + 1) : 0;
    if (exponent < precision && exponent >= -4)
        std::snprintf(buffer, kFormatGBufferSize, "%#.*f", precision - 1 - exponent, value);
    else
        std::snprintf(buffer, kFormatGBufferSize, "%#.*e", precision - 1, value);

    // A leading zero before the decimal point goes, also after a minus sign.
    char* digits = buffer[0] == '-' ? buffer + 1 : buffer;
    if (digits[0] == '0' && digits[1] == '.') std::memmove(digits, digits + 1, std::strlen(digits));

    size_t n = std::strlen(buffer);
    if (char* e = std::strchr(buffer, 'e')) {
        // Exponent notation: only a '.' right before the 'e' goes; the mantissa keeps its zeros.
        if (e > buffer && e[-1] == '.') std::memmove(e - 1, e, std::strlen(e) + 1);
        return buffer;
    }
    while (n > 2 && buffer[n - 1] == '0') buffer[--n] = 0;
    if (n > 0 && buffer[n - 1] == '.') buffer[--n] = 0;
    return buffer;
}

namespace {

// The number text, written straight into s.
String& AssignNumberText(String& s, double value) {
    char* out = StringReserve(s, 64);
    FormatG(value, 10, out);
    size_t n = std::strlen(out);
    if (n == 2 && out[0] == '.' && out[1] == '0') {
        out[0] = '0';
        out[1] = 0;
    } else if (n > 0 && out[n - 1] == '.') {
        out[n - 1] = 0;
    }
    return StringRecount(s);
}

}  // namespace

String NumberToString(double value) {
    String s;
    AssignNumberText(s, value);
    return s;
}

String FloatToString(float value) { return NumberToString(static_cast<double>(value)); }

String& StringAssignNumber(String& s, double value) { return AssignNumberText(s, value); }

String& StringAssignFloat(String& s, float value) {
    return AssignNumberText(s, static_cast<double>(value));
}

double NumberTextLength(double value) {
    String s = NumberToString(value);
    return static_cast<double>(s.length);
}

String& StringAssignInt(String& s, int32_t value) {
    char* out = StringReserve(s, 64);
    std::snprintf(out, s.capacity, "%d", value);
    return StringRecount(s);
}

String StringFromInt(int32_t value) {
    String s;
    StringAssignInt(s, value);
    return s;
}

String FormatNumber(double width, double decimals, double value) {
    // Width and decimals are passed as arguments to a fixed format, never written into one, and
    // the text is as long as they ask. Only a number beyond the range of a 32-bit integer (its
    // truncation saturates) is taken as a width of 1000 or as 340 decimals.
    constexpr int32_t kSaturatedWidth = 1000;
    constexpr int32_t kSaturatedDecimals = 340;
    int32_t w = ToInt32(width);
    int32_t d = ToInt32(decimals);
    if (w == INT32_MAX || w == INT32_MIN) w = w > 0 ? kSaturatedWidth : -kSaturatedWidth;
    if (d == INT32_MAX) d = kSaturatedDecimals;
    if (d < 0) d = 0;  // a negative precision would mean the default of six
    // A double's exact decimal expansion ends within 1074 places after the point, so further
    // decimals are zeros: they and the blanks of the field are added here, not by the system
    // library, whose time and memory grow with the width and precision it is given.
    constexpr int32_t kExactDecimals = 1074;
    char digits[1 + 309 + 1 + kExactDecimals + 1];  // sign, the largest double's digits, point
    const int32_t exact = std::min(d, kExactDecimals);
    const int printed = std::snprintf(digits, sizeof digits, "%.*f", exact, value);
    const uint32_t length = printed > 0 ? static_cast<uint32_t>(printed) : 0u;
    const uint32_t zeros = std::isfinite(value) ? static_cast<uint32_t>(d - exact) : 0u;
    const uint32_t field = w < 0 ? 0u - static_cast<uint32_t>(w) : static_cast<uint32_t>(w);
    const uint32_t body = length + zeros;
    const uint32_t blanks = field > body ? field - body : 0u;
    String s;
    char* out = StringReserve(s, std::max(body + blanks, 256u));
    if (w > 0) out = static_cast<char*>(std::memset(out, ' ', blanks)) + blanks;
    out = static_cast<char*>(std::memcpy(out, digits, length)) + length;
    out = static_cast<char*>(std::memset(out, '0', zeros)) + zeros;
    if (w < 0) out = static_cast<char*>(std::memset(out, ' ', blanks)) + blanks;
    *out = 0;
    return StringRecount(s);
}
