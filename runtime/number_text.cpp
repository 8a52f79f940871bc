#include "runtime/number_text.h"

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
    // Width and decimals are passed as arguments to a fixed format, never written into one; they
    // are clamped so that the text stays of a sane size.
    int w = ToInt32(width);
    int d = ToInt32(decimals);
    if (w > 1000) w = 1000;
    if (w < -1000) w = -1000;
    if (d < 0) d = 0;
    if (d > 340) d = 340;
    // Formatted once into a local buffer; only a text longer than that is formatted again.
    char local[512];
    int needed = std::snprintf(local, sizeof local, "%*.*f", w, d, value);
    String s;
    uint32_t room = needed > 256 ? static_cast<uint32_t>(needed) : 256u;
    char* out = StringReserve(s, room);
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof local) {
        std::memcpy(out, local, static_cast<size_t>(needed) + 1);
    } else {
        std::snprintf(out, s.capacity, "%*.*f", w, d, value);
    }
    return StringRecount(s);
}
