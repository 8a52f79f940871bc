/*
 * Tests the text functions on String values: letter case, character codes, single-byte access,
 * truncation and trimming, hex text, searching, substrings, splitting into a StringArray, and
 * replacement. Indexes are 0-based, and out-of-range positions read 0 or change nothing. Double
 * arguments are truncated toward zero. The tests also check which operations leave an empty String
 * on the shared empty buffer, since all empty Strings point at that one buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <string>
#include <vector>

#include "runtime/string_functions.h"
#include "support/child.h"

namespace {

// Copies the text into a std::string so results compare with ==.
std::string Text(const String& s) { return StringCStr(s); }

TEST(StringFunctions, LetterCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(Text(LowerCase(String("ABC-xyz"))), "abc-xyz");
    EXPECT_EQ(Text(UpperCase(String("abc-XYZ@[`{"))), "ABC-XYZ@[`{");
    // Bytes above 127 are not letters here and stay as they are.
    EXPECT_EQ(Text(UpperCase(String("\xC8\xE9z"))), "\xC8\xE9Z");
    EXPECT_EQ(Text(LowerCase(String())), "");
}

TEST(StringFunctions, CharFromCodeAndCodeOfChar) {
    const struct {
        double code;
        const char* text;
    } cases[] = {{65, "A"}, {321, "A"}, {65.9, "A"}, {0, ""}, {256, ""}, {-5, ""}, {200, "\xC8"},
                 {1e20, "\xFF"}, {std::nan(""), ""}};
    // 321 gives the same "A" as 65, and fractions are dropped. 0, 256, negatives and NaN give
    // empty text, while 1e20 gives byte 255.
    for (const auto& c : cases) EXPECT_EQ(Text(CharFromCode(c.code)), c.text) << c.code;

    EXPECT_EQ(CodeOfChar(String()), 0);
    EXPECT_EQ(CodeOfChar(String("\xC8xyz")), 200);
    EXPECT_EQ(CodeOfChar(String("A")), 65);
}

TEST(StringFunctions, SingleBytesInsideTheTextOnly) {
    String s("hello");
    EXPECT_EQ(StringCharAt(s, 1), 'e');
    EXPECT_EQ(StringCharAt(s, 5), 0);   // at the length
    EXPECT_EQ(StringCharAt(s, 99), 0);  // past it: nothing read
    EXPECT_EQ(StringCharAt(s, -1), 0);
    EXPECT_EQ(StringCharAt(String(), 0), 0);

    StringSetCharAt(s, 0, 'j');
    EXPECT_EQ(Text(s), "jello");
    StringSetCharAt(s, 5, '!');   // outside: nothing happens
    StringSetCharAt(s, -3, '!');
    StringSetCharAt(s, 1000, '!');
    EXPECT_EQ(Text(s), "jello");
    EXPECT_EQ(s.length, 5u);
    StringSetCharAt(s, 2, 0);     // a zero byte cuts the text
    EXPECT_EQ(Text(s), "je");
    EXPECT_EQ(s.length, 2u);

    String empty;
    StringSetCharAt(empty, 0, 'x');  // never writes into the shared empty buffer
    EXPECT_TRUE(empty.OnSharedBuffer());
    EXPECT_STREQ(StringCStr(String()), "");
}

TEST(StringFunctions, TruncateAndTrim) {
    const struct {
        const char* text;
        int32_t position;
        const char* result;
    } truncations[] = {{"hello", 2, "he"}, {"hello", 9, "hello"}, {"hello", 5, "hello"},
                       {"hello", 0, ""},   {"hello", -1, "hello"}, {"", 3, ""}};
    for (const auto& c : truncations) {
        String s(c.text);
        // A position at or past the length, or a negative one, leaves the text as it is; 0 empties
        // it.
        StringTruncate(s, c.position);
        EXPECT_EQ(Text(s), c.result) << c.text << " " << c.position;
        EXPECT_EQ(s.length, std::string(c.result).size());
    }
    String shared;
    StringTruncate(shared, 0);
    // Truncating the shared empty text does not take a buffer.
    EXPECT_TRUE(shared.OnSharedBuffer());

    const struct {
        const char* text;
        const char* result;
    } trims[] = {{"ab\r\n\t", "ab"}, {"\x01\x02\x1f", ""}, {"ab\xC8", "ab\xC8"}, {" a ", " a "}, {"", ""}};
    for (const auto& c : trims) {
        String s(c.text);
        // Control bytes below 32 are cut from the end. A space and a byte above 127 count as text
        // and are kept.
        TrimControlChars(s);
        EXPECT_EQ(Text(s), c.result);
        EXPECT_EQ(s.length, std::string(c.result).size());
    }
}

TEST(StringFunctions, HexText) {
    const unsigned char bytes[] = {0, 171, 255};
    // Each byte becomes two uppercase hex digits; a zero or negative count gives empty text.
    EXPECT_EQ(Text(HexText(bytes, 3)), "00ABFF");
    EXPECT_EQ(Text(HexText(bytes, 0)), "");
    EXPECT_EQ(Text(HexText(bytes, -2)), "");
}

TEST(StringFunctions, FindSubstringInEveryPairing) {
    const struct {
        const char* text;
        const char* search;
        double index;
    } cases[] = {{"aaab", "ab", 2}, {"hello world", "o", 4}, {"hello", "", 0}, {"", "", 0},
                 {"", "a", -1},     {"abc", "abcd", -1},    {"abc", "C", -1}};
    for (const auto& c : cases) {
        String text(c.text), search(c.search);
        // Results are 0-based byte offsets, or -1 when the text is absent. An empty search matches
        // at 0, even in empty text, and the search is case-sensitive.
        EXPECT_EQ(FindSubstring(text, search), c.index) << c.text << " / " << c.search;
        EXPECT_EQ(FindSubstring(text, c.search), c.index);
        EXPECT_EQ(FindSubstring(c.text, search), c.index);
        EXPECT_EQ(FindSubstring(c.text, c.search), c.index);
    }
    EXPECT_EQ(FindSubstring(String(), String()), 0);
}

TEST(StringFunctions, FindFirstOfAndNotOf) {
    const char* text = "  key=value";
    // These return a pointer into the text or nullptr. An empty set matches nothing for
    // FindFirstOf, so the first byte is already 'not of' it for FindFirstNotOf. For empty text,
    // FindFirstNotOf returns the text itself, not nullptr.
    EXPECT_EQ(FindFirstOf(text, "="), text + 5);
    EXPECT_EQ(FindFirstOf(text, "#"), nullptr);
    EXPECT_EQ(FindFirstOf("", "a"), nullptr);
    EXPECT_EQ(FindFirstOf("abc", ""), nullptr);
    EXPECT_EQ(FindFirstNotOf(text, " "), text + 2);
    EXPECT_EQ(FindFirstNotOf("   ", " "), nullptr);
    const char* empty = "";
    EXPECT_EQ(FindFirstNotOf(empty, " "), empty);
    const char* abc = "abc";
    EXPECT_EQ(FindFirstNotOf(abc, ""), abc);
}

TEST(StringFunctions, Substring) {
    const struct {
        const char* text;
        double start, count;
        const char* result;
    } cases[] = {{"hello", 1, 3, "ell"}, {"hello", 3, 10, "lo"}, {"hello", 5, 2, ""},
                 {"hello", -1, 3, ""},   {"hello", 1.9, 2.9, "el"}, {"hello", 0, 0, ""},
                 {"hello", 0, -4, ""},   {"hello", 6, 1, ""},    {"hello", 0, 1e30, "hello"},
                 {"", 0, 3, ""}};
    for (const auto& c : cases) {
        // Start and count are truncated toward zero, so 1.9 and 2.9 act as 1 and 2. A start at or
        // past the length, a negative start, or a count of 0 or less gives empty text. The count
        // is limited to what remains.
        String r = Substring(String(c.text), c.start, c.count);
        EXPECT_EQ(Text(r), c.result) << c.text << " " << c.start << " " << c.count;
        EXPECT_EQ(r.length, std::string(c.result).size());
    }
    EXPECT_TRUE(Substring(String("hello"), 5, 2).OnSharedBuffer());  // no buffer taken
}

// Splits into a fresh StringArray and checks that the returned count equals size0, then returns
// the fields as std::string.
std::vector<std::string> Split(const char* text, const char* delimiters, double* count = nullptr) {
    StringArray a;
    double n = SplitToArray(String(text), a, String(delimiters));
    if (count != nullptr) *count = n;
    std::vector<std::string> fields;
    for (int32_t i = 0; i < a.size0; ++i) fields.push_back(StringCStr(*StringArrayAt(a, i)));
    EXPECT_EQ(static_cast<double>(fields.size()), n);
    return fields;
}

TEST(StringFunctions, SplitToArray) {
    using V = std::vector<std::string>;
    // "a,,b" gives two fields, but "a,,," and ",,," each give three. An empty delimiter set keeps
    // the text whole, and each byte of the set separates fields.
    EXPECT_EQ(Split("a,b", ","), (V{"a", "b"}));
    EXPECT_EQ(Split("a,,b", ","), (V{"a", "b"}));
    EXPECT_EQ(Split(",a", ","), (V{"a"}));
    EXPECT_EQ(Split("a,", ","), (V{"a"}));
    EXPECT_EQ(Split("a,,,", ","), (V{"a", "", ""}));
    EXPECT_EQ(Split(",,,", ","), (V{"", "", ""}));
    EXPECT_EQ(Split("", ","), V{});
    EXPECT_EQ(Split("a b", ""), (V{"a b"}));
    EXPECT_EQ(Split("x y;z", " ;"), (V{"x", "y", "z"}));

    StringArray a;
    SplitToArray(String(""), a, String(","));
    EXPECT_EQ(a.size0, 0);
    // Splitting empty text leaves the array with no dimensions.
    EXPECT_EQ(a.dimensions, 0);
}

TEST(StringFunctions, SplitToArrayGrowsItsFieldListPast512) {
    // 700 fields pass the 512 mark, so the field list has to grow; fields on both sides of the
    // mark are checked.
    std::string text;
    for (int i = 0; i < 700; ++i) text += std::to_string(i) + ",";
    std::vector<std::string> fields = Split(text.c_str(), ",");
    ASSERT_EQ(fields.size(), 700u);
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[512], "512");
    EXPECT_EQ(fields[699], "699");
}

TEST(StringFunctions, ReplaceAll) {
    const struct {
        const char* text;
        const char* search;
        const char* replacement;
        const char* result;
    } cases[] = {
        {"aabb", "ab", "x", "axb"},
        {"aba", "a", "aa", "aabaa"},
        {"look", "o", "0", "l00k"},
        {"hello world", "o", "OO", "hellOO wOOrld"},
        {"abcabc", "abc", "", ""},
        {"xaabb", "ab", "", "xab"},
        {"abc", "", "zz", "abc"},  // an empty search text replaces nothing
        {"abc", "d", "e", "abc"},
        {"", "a", "b", ""},
    };
    // Matches are taken left to right and the result is not searched again. So "aba" with a->aa
    // gives "aabaa", and removing "ab" from "xaabb" leaves "xab".
    for (const auto& c : cases) {
        String s(c.text);
        String r = ReplaceAll(s, String(c.search), String(c.replacement));
        EXPECT_EQ(Text(r), c.result) << c.text << " " << c.search << " " << c.replacement;
        EXPECT_EQ(Text(s), c.result);  // the worked-on String holds the same text
        EXPECT_EQ(s.length, std::string(c.result).size());
    }
}

TEST(StringFunctions, SplitIntoAnArrayOfAnotherShapeRedimensionsIt) {
    StringArray a;
    // The 3 by 3 array becomes one dimension sized to the field count.
    DimStringArray(a, 3, 3);
    EXPECT_EQ(SplitToArray(String("p q"), a, String(" ")), 2);
    EXPECT_EQ(a.dimensions, 1);
    EXPECT_EQ(a.size0, 2);
    EXPECT_EQ(a.size1, 0);
}

}  // namespace
