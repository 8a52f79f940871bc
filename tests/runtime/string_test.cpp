/*
 * Tests the String value: its text, length and capacity. A default String points at one shared
 * empty buffer and owns nothing. Assignments and growth give it its own buffer, sized to the
 * smallest multiple of 512 above the needed length, and buffers never shrink. The tests also cover
 * exact assignment, recounting after direct writes, appending or assigning a String's own text,
 * reading a number prefix, and the error raised when a size cannot fit in 32 bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/string.h"
#include "support/child.h"

namespace {

TEST(StringValue, EmptyStringsShareOneBufferAndOwnNothing) {
    String a;
    String b;
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(a.length, 0u);
    EXPECT_TRUE(a.OnSharedBuffer());
    EXPECT_EQ(a.data, b.data);
    EXPECT_STREQ(StringCStr(a), "");

    StringFree(a);  // releases nothing
    EXPECT_EQ(a.data, nullptr);
    StringFree(a);  // a second time does nothing
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_STREQ(StringCStr(a), "");
}

TEST(StringValue, GrowthRule) {
    const struct {
        uint32_t n;
        uint32_t capacity;
    } cases[] = {{0, 512}, {1, 512}, {511, 512}, {512, 1024}, {1000, 1024}, {1023, 1024}, {1024, 1536}};
    for (const auto& c : cases) {
        String s;
        // Capacity is the next multiple of 512 strictly above n: 511 gives 512, 512 gives 1024 and
        // 1024 gives 1536.
        StringGrow(s, c.n);
        EXPECT_EQ(s.capacity, c.capacity) << c.n;
        EXPECT_EQ(s.length, 0u);
        EXPECT_STREQ(s.data, "");
    }

    String s("abc");
    EXPECT_EQ(s.capacity, 512u);
    StringGrow(s, 511);  // capacity above n: kept
    EXPECT_EQ(s.capacity, 512u);
    StringGrow(s, 512);
    EXPECT_EQ(s.capacity, 1024u);
    EXPECT_STREQ(s.data, "abc");  // the text moves with the buffer
    EXPECT_EQ(s.length, 3u);
}

TEST(StringValue, AssignmentsTakeAnOwnBufferEvenForTheEmptyText) {
    String s = StringFromChars("");
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.capacity, 512u);
    EXPECT_FALSE(s.OnSharedBuffer());

    String copy = StringCopy(String());
    EXPECT_EQ(copy.capacity, 512u);

    String t;
    StringAssign(t, "hello");
    StringAssign(t, "hi");
    EXPECT_STREQ(StringCStr(t), "hi");
    EXPECT_EQ(t.length, 2u);
    EXPECT_EQ(t.capacity, 512u);  // buffers never shrink
}

TEST(StringValue, AssignExactThenAppendGrowsByTheRule) {
    String s;
    StringAssignExact(s, "abc");
    // Exact assignment sizes the buffer to the text plus its terminator, 4 for "abc"; the next
    // append grows by the normal rule.
    EXPECT_EQ(s.capacity, 4u);
    EXPECT_EQ(s.length, 3u);
    StringAppend(s, "d");
    EXPECT_EQ(s.capacity, 512u);
    EXPECT_STREQ(StringCStr(s), "abcd");
}

TEST(StringValue, RecountStopsAtTheCapacity) {
    String s;
    // StringReserve hands out the buffer for direct writes, and StringRecount then sets the length
    // from the first zero byte.
    char* buffer = StringReserve(s, 100);
    ASSERT_EQ(s.capacity, 512u);
    std::memset(buffer, 'x', 511);
    buffer[511] = 0;
    StringRecount(s);
    EXPECT_EQ(s.length, 511u);

    std::memset(buffer, 'y', 512);  // no zero byte within the buffer at all
    StringRecount(s);
    // With no zero byte, the count stops at the capacity, 512.
    EXPECT_EQ(s.length, 512u);

    String shared;
    StringRecount(shared);
    EXPECT_EQ(shared.length, 0u);
}

TEST(StringValue, CStrOfALengthZeroStringIsEmptyWhateverTheBufferHolds) {
    String s("stale");
    // StringCStr goes by the length, not by what the buffer still holds.
    s.length = 0;
    EXPECT_STREQ(StringCStr(s), "");
}

TEST(StringValue, AppendingItsOwnTextDoublesIt) {
    String a("ab");
    // Self-append must work even though source and target share one buffer, including when growth
    // moves the text: 400 + 400 bytes grows 512 to 1024.
    StringAppendString(a, a);
    EXPECT_STREQ(StringCStr(a), "abab");
    EXPECT_EQ(a.length, 4u);

    String b("ab");
    StringAppend(b, StringCStr(b));
    EXPECT_STREQ(StringCStr(b), "abab");

    // Also when the growth moves the text to a bigger buffer.
    std::string big(400, 'q');
    String c(big.c_str());
    StringAppend(c, StringCStr(c));
    EXPECT_EQ(c.length, 800u);
    EXPECT_EQ(c.capacity, 1024u);
    EXPECT_EQ(std::string(StringCStr(c)), big + big);

    String d(big.c_str());
    StringAppendString(d, d);
    EXPECT_EQ(std::string(StringCStr(d)), big + big);

    // Assigning a String its own text, or a tail of it.
    String e("hello");
    // Assigning a tail of its own text gives that tail, even though the source lies inside the
    // target's buffer.
    StringAssign(e, StringCStr(e) + 2);
    EXPECT_STREQ(StringCStr(e), "llo");
    StringAssignString(e, e);
    EXPECT_STREQ(StringCStr(e), "llo");
    StringAssignExact(e, StringCStr(e) + 1);
    EXPECT_STREQ(StringCStr(e), "lo");
}

TEST(StringValue, StringToNumberReadsTheLongestNumberPrefix) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{" 12abc", 12}, {"abc", 0}, {"", 0}, {"-2.5e2x", -250}, {"NO_DATA", 0}};
    // Leading spaces are skipped and reading stops at the first byte that cannot continue the
    // number; text with no number gives 0.
    for (const auto& c : cases) EXPECT_EQ(StringToNumber(String(c.text)), c.value) << c.text;
    EXPECT_EQ(StringToNumber(String()), 0);
    EXPECT_EQ(StringLength(String("abc")), 3.0);
}

TEST(StringValue, GrowthBeyondThirtyTwoBitsIsError7) {
    ChildResult r = RunInChild([] {
        String s("x");
        // A size near 2^32 cannot be held, so growth raises error 7, and the child exits with
        // status 0 before the print.
        StringGrow(s, 0xFFFFFFF0u);
        std::printf("not reached\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("not reached"), std::string::npos);

    ChildResult sum = RunInChild([] {
        String s("abc");
        s.length = 0xFFFFFF00u;  // as if it held that much: the sum of the lengths cannot be held
        StringAppend(s, std::string(300, 'z').c_str());
        std::printf("not reached\n");
    });
    EXPECT_EQ(sum.out.find("not reached"), std::string::npos);
}

TEST(StringValue, WriteStdoutPrintsTheTextAsItIs) {
    ChildResult r = RunInChild([] {
        // The text is written as it is, never as a printf format, and an empty String writes
        // nothing.
        WriteStdout(String("100% %s %d"));
        WriteStdout(String());
        WriteStdout(String("!"));
    });
    EXPECT_EQ(r.out, "100% %s %d!");
}

}  // namespace
