/*
 * Tests the text operators: the six relations between two texts and between text and a number, and
 * concatenation of every pairing of String, char pointer, double, float and int32. CompareStrings
 * and CompareTextNumber take the relation as a template argument and give 1.0 or 0.0. SixRelations
 * runs one comparison under all six relations and spells the results as '1' and '0', so each table
 * row states a whole comparison. Concatenations return a new String with its own buffer and leave
 * the operands unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include <string>

#include "runtime/operators.h"

namespace {

using R = Relation;

// The six relations of one comparison, as '1' and '0' in the order =, <>, <, >, <=, >=.
// compare(rel) runs the operator of the relation rel (an integral_constant).
template <typename Compare>
std::string SixRelations(Compare compare) {
    std::string r;
    // Only exactly 1.0 counts as true; any other result shows as '0'.
    auto one = [&](auto rel) { r += compare(rel) == 1.0 ? '1' : '0'; };
    one(std::integral_constant<R, R::Equal>{});
    one(std::integral_constant<R, R::NotEqual>{});
    one(std::integral_constant<R, R::Less>{});
    one(std::integral_constant<R, R::Greater>{});
    one(std::integral_constant<R, R::LessEqual>{});
    one(std::integral_constant<R, R::GreaterEqual>{});
    return r;
}

template <typename A, typename B>
std::string Relations(const A& a, const B& b) {
    // decltype(rel)::value turns the integral_constant back into a Relation usable as the template
    // argument.
    return SixRelations([&](auto rel) { return CompareStrings<decltype(rel)::value>(a, b); });
}

TEST(StringComparison, ByteOrderInEveryPairing) {
    const struct {
        const char* a;
        const char* b;
        const char* relations;  // =, <>, <, >, <=, >=
    } cases[] = {
        {"abc", "abd", "011010"},
        {"ab", "abc", "011010"},
        {"abc", "ab", "010101"},
        {"B", "a", "011010"},
        {"a", "B", "010101"},
        {"\xC8", "zzz", "010101"},
        {"abc", "ABC", "010101"},
        {"10", "9", "011010"},
        {"", "", "100011"},
        {"", "a", "011010"},
        {"same", "same", "100011"},
    };
    // Bytes compare as unsigned, so "\xC8" is above "zzz" and uppercase sorts before lowercase; a
    // prefix is less than the longer text. All four pairings of String and char pointer must
    // agree.
    for (const auto& c : cases) {
        String a(c.a), b(c.b);
        EXPECT_EQ(Relations(a, b), c.relations) << c.a << " / " << c.b;
        EXPECT_EQ(Relations(a, c.b), c.relations);
        EXPECT_EQ(Relations(c.a, b), c.relations);
        EXPECT_EQ(Relations(c.a, c.b), c.relations);
    }
    // An empty String on the shared buffer reads as the empty text.
    EXPECT_EQ(Relations(String(), ""), "100011");
    EXPECT_EQ(Relations(String(), String("a")), "011010");
}

TEST(StringComparison, CompareStringTextGivesTheByteDifference) {
    // The result is the difference of the first differing bytes, read unsigned. When one text is a
    // prefix, the result is the longer text's next byte with a sign, so "ab" against "abc" gives
    // -'c'.
    EXPECT_EQ(CompareStringText(String("abc"), "abd"), 'c' - 'd');
    EXPECT_EQ(CompareStringText(String("\xC8"), "a"), 200 - 'a');
    EXPECT_EQ(CompareStringText(String("ab"), "ab"), 0);
    EXPECT_EQ(CompareStringText(String("ab"), "abc"), -'c');
    EXPECT_EQ(CompareStringText(String(), ""), 0);
}

// Text and number, in both orders.
template <typename A, typename B>
std::string TextNumber(const A& a, const B& b) {
    return SixRelations([&](auto rel) { return CompareTextNumber<decltype(rel)::value>(a, b); });
}

TEST(TextNumberComparison, TheTextIsReadWithStrtod) {
    const struct {
        const char* text;
        double number;
        const char* textFirst;    // text R number
        const char* numberFirst;  // number R text
    } cases[] = {
        {"12abc", 12, "100011", "100011"},
        {"abc", 0, "100011", "100011"},
        {"", 0, "100011", "100011"},
        {" 7", 6.5, "010101", "011010"},
        {"1e3", 1000, "100011", "100011"},
        {"nan", 5, "010000", "010000"},
        {"2", 10, "011010", "010101"},
    };
    // The text is read with strtod: leading spaces are skipped, trailing junk is ignored, and text
    // with no number reads as 0. "nan" makes every relation false except <>.
    for (const auto& c : cases) {
        String s(c.text);
        EXPECT_EQ(TextNumber(s, c.number), c.textFirst) << c.text;
        EXPECT_EQ(TextNumber(c.text, c.number), c.textFirst) << c.text;
        EXPECT_EQ(TextNumber(c.number, s), c.numberFirst) << c.text;
        EXPECT_EQ(TextNumber(c.number, c.text), c.numberFirst) << c.text;
        // Whole numbers compare the same as int32 and as float.
        EXPECT_EQ(TextNumber(s, static_cast<int32_t>(c.number)), c.textFirst) << c.text;
        EXPECT_EQ(TextNumber(static_cast<float>(c.number), c.text), c.numberFirst) << c.text;
    }
}

TEST(TextNumberComparison, FloatsAreWidenedNotRounded) {
    // 0.1f widens to 0.100000001490116..., which differs from strtod's 0.1, so equality fails; 0.5
    // is exact in both.
    EXPECT_EQ(CompareTextNumber<R::Equal>(0.1f, "0.1"), 0.0);
    EXPECT_EQ(CompareTextNumber<R::NotEqual>(String("0.1"), 0.1f), 1.0);
    EXPECT_EQ(CompareTextNumber<R::Equal>(0.1, "0.1"), 1.0);
    EXPECT_EQ(CompareTextNumber<R::Equal>(String("0.5"), 0.5f), 1.0);
}

TEST(TextNumberComparison, ThreeWayOrder) {
    double ten = 10, two = 2, nan = std::nan("");
    // The three-way form gives -1, 0 or 1, and gives 0 whenever either side is NaN.
    EXPECT_EQ(CompareTextNumberOrder(String("2"), &ten), -1);
    EXPECT_EQ(CompareTextNumberOrder(String("10"), &two), 1);
    EXPECT_EQ(CompareTextNumberOrder(String("2.0"), &two), 0);
    EXPECT_EQ(CompareTextNumberOrder(String("2"), &nan), 0);
    EXPECT_EQ(CompareTextNumberOrder(String("nan"), &two), 0);
}

TEST(Concatenation, EveryPairingGivesTheJoinedText) {
    String s("ab");
    const struct {
        String result;
        const char* text;
    } cases[] = {
        {StringConcatString(s, String("cd")), "abcd"},
        {StringConcatChars(s, "!"), "ab!"},
        {CharsConcatString("<", s), "<ab"},
        {CharsConcatChars("x", "y"), "xy"},
        {StringConcatNumber(s, 2.5), "ab2.5"},
        {StringConcatFloat(s, 0.5f), "ab.5"},
        {StringConcatInt(s, -3), "ab-3"},
        {CharsConcatNumber("FPS: ", 60.0), "FPS: 60"},
        {CharsConcatNumber("x", 0.5), "x.5"},
        {CharsConcatFloat("x", 0.1f), "x.1000000015"},
        {CharsConcatInt("lives ", 7), "lives 7"},
        {NumberConcatString(0.5, s), ".5ab"},
        {FloatConcatString(2.0f, s), "2ab"},
        {IntConcatString(42, s), "42ab"},
        {NumberConcatChars(0.5, "x"), ".5x"},
        {NumberConcatChars(-0.5, "x"), "-.5x"},
        {FloatConcatChars(-1.5f, "x"), "-1.5x"},
        {IntConcatChars(-3, "a"), "-3a"},
        {StringConcatString(s, s), "abab"},
    };
    // Every result has a buffer of at least 512 bytes, whatever the operand lengths.
    for (const auto& c : cases) {
        EXPECT_STREQ(StringCStr(c.result), c.text);
        EXPECT_EQ(c.result.length, std::string(c.text).size());
        EXPECT_GE(c.result.capacity, 512u);
    }
    EXPECT_STREQ(StringCStr(s), "ab");  // operands unchanged
}

TEST(Concatenation, EmptyOperandsStillGiveAnOwnBuffer) {
    // Even an empty result gets its own 512-byte buffer instead of the shared empty one.
    String copy = StringConcatChars(String("q"), "");
    EXPECT_STREQ(StringCStr(copy), "q");
    String empty = StringConcatChars(String(), "");
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.capacity, 512u);
    EXPECT_FALSE(empty.OnSharedBuffer());
}

TEST(Concatenation, LongOperandsGrowOnce) {
    String a(std::string(600, 'a').c_str());
    String b(std::string(600, 'b').c_str());
    // 1200 bytes of text need the next multiple of 512 above 1200, which is 1536, reached in a
    // single growth.
    String r = StringConcatString(a, b);
    EXPECT_EQ(r.length, 1200u);
    EXPECT_EQ(r.capacity, 1536u);
    EXPECT_EQ(std::string(StringCStr(r)), std::string(600, 'a') + std::string(600, 'b'));
}

TEST(Concatenation, InPlaceAppendsAndAssignments) {
    // Appends use the same number text, so 0.25f adds ".25" and -7 adds "-7".
    String v("v=");
    StringAppendNumber(v, 2.5);
    EXPECT_STREQ(StringCStr(v), "v=2.5");
    StringAppendFloat(v, 0.25f);
    StringAppendInt(v, -7);
    EXPECT_STREQ(StringCStr(v), "v=2.5.25-7");

    String n;
    StringAssignNumber(n, 0);
    EXPECT_STREQ(StringCStr(n), "0");
    StringAssignInt(n, -12);
    EXPECT_STREQ(StringCStr(n), "-12");
    EXPECT_EQ(n.length, 3u);
}

}  // namespace
