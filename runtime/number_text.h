// Numbers as text: ten significant digits in the "%-#.*g" form, tidied so that whole numbers show
// no decimal point and fractions no leading zero (0.5 -> .5, 1e10 -> 1.000000000e+10).
#pragma once

#include <cstdint>

#include "runtime/string.h"

// Formats value with "%-#.*g" and tidies it into buffer, which must hold kFormatGBufferSize
// bytes. Returns buffer.
inline constexpr int kFormatGBufferSize = 32;
char* FormatG(double value, int precision, char* buffer);

String NumberToString(double value);
String FloatToString(float value);
String& StringAssignNumber(String& s, double value);
String& StringAssignFloat(String& s, float value);
double NumberTextLength(double value);
String StringFromInt(int32_t value);
String& StringAssignInt(String& s, int32_t value);

// value in fixed notation with a field width and a number of decimals ("%8.2f" for 8 and 2).
String FormatNumber(double width, double decimals, double value);
