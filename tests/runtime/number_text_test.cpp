/*
 * Tests turning numbers into text. Doubles get ten significant digits and no zero before the
 * point. The rounded value uses exponent form from 1e10 up or below 1e-4, and negative zero
 * becomes "-". The parameterized test checks that every entry point gives the same table text:
 * plain conversion, assignment, concatenation in both orders, appending, text length and reading a
 * DATA number as text. Further tests cover FormatG directly, float widening, integer text, and
 * FormatNumber's width, decimals, rounding and clamping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/data.h"
#include "runtime/number_text.h"
#include "runtime/operators.h"

namespace {

struct NumberCase {
    double value;
    const char* text;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// 9999999999.5 rounds to 1e10 at ten digits and so switches to exponent form. -0.0 loses its zero
// and leaves only "-", and -kNaN prints without a sign.
const NumberCase kNumberCases[] = {
    {0, "0"},
    {1, "1"},
    {-1, "-1"},
    {2.5, "2.5"},
    {100, "100"},
    {10, "10"},
    {0.5, ".5"},
    {-0.5, "-.5"},
    {0.05, ".05"},
    {0.0001, ".0001"},
    {1.0 / 3.0, ".3333333333"},
    {2.0 / 3.0, ".6666666667"},
    {3.14159265358979, "3.141592654"},
    {123.456, "123.456"},
    {99999.5, "99999.5"},
    {1234567890, "1234567890"},
    {9999999999.0, "9999999999"},
    {9999999999.5, "1.000000000e+10"},
    {12345678901.0, "1.234567890e+10"},
    {1e10, "1.000000000e+10"},
    {1e20, "1.000000000e+20"},
    {0.00001, "1.000000000e-05"},
    {0.00005, "5.000000000e-05"},
    {-2.5e-7, "-2.500000000e-07"},
    {-0.0, "-"},
    {kInf, "inf"},
    {-kInf, "-inf"},
    {kNaN, "nan"},
    {-kNaN, "nan"},
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

// Every way a number becomes text gives the same text.
TEST_P(NumberText, EveryEntryPointGivesTheTable) {
    const NumberCase& c = GetParam();
    EXPECT_STREQ(StringCStr(NumberToString(c.value)), c.text);

    // Starting from a longer text shows that assignment sets the new length instead of keeping the
    // old one.
    String assigned("old text that is longer");
    StringAssignNumber(assigned, c.value);
    EXPECT_STREQ(StringCStr(assigned), c.text);
    EXPECT_EQ(assigned.length, std::string(c.text).size());

    EXPECT_EQ(StringCStr(CharsConcatNumber("x=", c.value)), std::string("x=") + c.text);
    EXPECT_EQ(StringCStr(NumberConcatChars(c.value, "!")), std::string(c.text) + "!");
    String appended("v");
    StringAppendNumber(appended, c.value);
    EXPECT_EQ(StringCStr(appended), std::string("v") + c.text);

    EXPECT_EQ(NumberTextLength(c.value), static_cast<double>(std::string(c.text).size()));

    // A DATA item with no text, read as a string, must give the same conversion.
    DataItem items[] = {{c.value, nullptr}};
    DataBlock block = {items, 1, 0};
    RestoreData(block);
    String read;
    ReadDataString(read);
    EXPECT_STREQ(StringCStr(read), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberText, ::testing::ValuesIn(kNumberCases),
                         [](const ::testing::TestParamInfo<NumberCase>& info) {
                             // Rows are named by index because gtest names allow only letters,
                             // digits and underscores, and the values hold '.' and '-'.
                             return "row" + std::to_string(info.index);
                         });

TEST(NumberText, FormatGKeepsTheMantissaZerosOfExponents) {
    char buffer[kFormatGBufferSize];
    EXPECT_STREQ(FormatG(1e10, 10, buffer), "1.000000000e+10");
    EXPECT_STREQ(FormatG(0.0, 10, buffer), ".0");  // the number text turns this into "0"
    EXPECT_STREQ(FormatG(0.25, 10, buffer), ".25");
    EXPECT_STREQ(FormatG(-0.25, 10, buffer), "-.25");
}

TEST(NumberText, FloatsAreWidenedBeforeFormatting) {
    // 0.1f widened to double is 0.100000001490116..., so ten digits show the float's own error
    // instead of .1.
    EXPECT_STREQ(StringCStr(FloatToString(0.1f)), ".1000000015");
    EXPECT_STREQ(StringCStr(FloatToString(2.5f)), "2.5");
    EXPECT_STREQ(StringCStr(CharsConcatFloat("x", 0.1f)), "x.1000000015");
    String s;
    StringAssignFloat(s, 0.5f);
    EXPECT_STREQ(StringCStr(s), ".5");
}

TEST(NumberText, IntegersUsePercentD) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {-12, "-12"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(StringCStr(StringFromInt(c.value)), c.text);
        String s;
        StringAssignInt(s, c.value);
        EXPECT_STREQ(StringCStr(s), c.text);
        // Integer text still takes a buffer of at least 64 bytes.
        EXPECT_GE(s.capacity, 64u);
    }
}

TEST(NumberText, FormatNumber) {
    const struct {
        double width, decimals, value;
        std::string text;
    } cases[] = {
        {6, 2, 3.14159, "  3.14"},
        {0, 0, 2.5, "2"},  // ties go to the even digit
        {0, 0, 3.5, "4"},
        {8, 2, -1.005, "   -1.00"},
        {-6, 1, 2.25, "2.2   "},  // a negative width pads on the right
        {6.9, 2.9, 1, "  1.00"},  // truncated toward zero
        {3, -4, 12.75, " 13"},     // negative decimals count as 0
        {kNaN, kNaN, 1.5, "2"},    // NaN counts as 0
        {0, 2, kNaN, "nan"},
        {2000, 2, 1, std::string(1996, ' ') + "1.00"},  // the text grows to hold the result
        {0, 400, 1, "1." + std::string(400, '0')},
    };
    // Results pad to the width on the left, or on the right for a negative width. -1.005 gives
    // -1.00 because its double lies just under 1.005 in magnitude. Each result starts with a
    // buffer of at least 256 bytes.
    for (const auto& c : cases) {
        String s = FormatNumber(c.width, c.decimals, c.value);
        EXPECT_EQ(StringCStr(s), c.text) << c.width << " " << c.decimals << " " << c.value;
        EXPECT_EQ(s.length, c.text.size()) << c.width << " " << c.decimals << " " << c.value;
        EXPECT_GE(s.capacity, 256u);
    }
}

TEST(NumberText, FormatNumberClampsHugeWidthsAndDecimals) {
    // The width is clamped to 1000 characters and decimals to 340. A width of -1e12 keeps the '1'
    // at the left.
    String wide = FormatNumber(1e12, 0, 1);
    EXPECT_EQ(wide.length, 1000u);
    EXPECT_EQ(StringCStr(wide)[999], '1');

    String precise = FormatNumber(0, 1e12, 1);
    EXPECT_EQ(precise.length, 2u + 340u);  // "1." and 340 decimals

    String left = FormatNumber(-1e12, 0, 1);
    EXPECT_EQ(left.length, 1000u);
    EXPECT_EQ(StringCStr(left)[0], '1');

    // A percent sign cannot come from the arguments: they never become part of a format.
    String big = FormatNumber(0, 2, 1e300);
    // 1e300 with two decimals has 301 digits, the point and 2 decimals, 304 characters in all.
    EXPECT_EQ(big.length, 304u);
}

}  // namespace
