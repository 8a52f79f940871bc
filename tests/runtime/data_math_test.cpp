/*
 * Tests DATA lists, the degree-based math helpers, remainders, rectangle overlap and the random
 * number generator. A DataBlock holds its items, their count and its own read cursor. RestoreData
 * selects a block as CurrentDataBlock, and each Read call advances that block's index, turning
 * numbers into text and text into numbers as needed. Reading past the end, or reading with no
 * block selected, ends the program with error 20, which EndedWith checks in a child. The random
 * tests zero the global RandomState before seeding, so each sequence starts from the same state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/data.h"
#include "runtime/math.h"
#include "end_hook.h"

namespace {

TEST(DataLists, ReadNumbersAndTexts) {
    // An item with null text is a number, and an item with text is read as text. So "12abc" reads
    // as 12 and "abc" as 0, while the number .5 read as text becomes ".5".
    const DataItem items[] = {{3, nullptr}, {0, "12abc"}, {0, "abc"}, {0.5, nullptr}, {0, "word"}};
    DataBlock block = {items, 5, 0};
    RestoreData(block);
    double n = -1;
    ReadDataNumber(n);
    EXPECT_EQ(n, 3);
    ReadDataNumber(n);
    EXPECT_EQ(n, 12);
    ReadDataNumber(n);
    EXPECT_EQ(n, 0);
    String s;
    ReadDataString(s);
    EXPECT_STREQ(StringCStr(s), ".5");
    ReadDataString(s);
    EXPECT_STREQ(StringCStr(s), "word");
    // Five reads used the five items, which leaves the cursor equal to the count.
    EXPECT_EQ(block.index, 5);
}

TEST(DataLists, EachListKeepsItsOwnCursor) {
    const DataItem a[] = {{1, nullptr}, {2, nullptr}};
    const DataItem b[] = {{10, nullptr}};
    DataBlock blockA = {a, 2, 0}, blockB = {b, 1, 0};
    double n = 0;
    RestoreData(blockA);
    ReadDataNumber(n);
    RestoreData(blockB);
    ReadDataNumber(n);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(blockA.index, 1);  // selecting another list does not rewind this one
    RestoreData(blockA);
    ReadDataNumber(n);
    EXPECT_EQ(n, 1);
}

TEST(DataLists, ReadingPastTheEndIsError20) {
    EXPECT_EQ(EndedWith([] {
        static const DataItem items[] = {{1, nullptr}};
        static DataBlock block = {items, 1, 0};
        RestoreData(block);
        double n;
        ReadDataNumber(n);
        ReadDataNumber(n);
    }), "20,0");
    EXPECT_EQ(EndedWith([] {
        // With no block selected, a read ends the program just as reading past the end does.
        CurrentDataBlock = nullptr;
        String s;
        ReadDataString(s);
    }), "20,0");
}

TEST(MathInDegrees, Table) {
    EXPECT_DOUBLE_EQ(SinDeg(90), 1);
    EXPECT_DOUBLE_EQ(CosDeg(180), -1);
    EXPECT_NEAR(TanDeg(45), 1, 1e-15);
    EXPECT_DOUBLE_EQ(Atan2Deg(1, 0), 90);
    EXPECT_DOUBLE_EQ(Atan2Deg(0, -1), 180);
    // Arguments outside -1..1 give the boundary angle instead of NaN: ASinDeg(2) is 90 and
    // ACosDeg(-3) is 180.
    EXPECT_EQ(ASinDeg(2), 90);
    EXPECT_EQ(ASinDeg(-1), -90);
    EXPECT_EQ(ACosDeg(-3), 180);
    EXPECT_EQ(ACosDeg(1), 0);
    EXPECT_NEAR(ASinDeg(0.5), 30, 1e-12);
    EXPECT_EQ(SquareRoot(16), 4);
    EXPECT_EQ(Power(2, 10), 1024);
}

TEST(MathInDegrees, Remainders) {
    const struct {
        double a, b, r;
    } integer[] = {{7, 3, 1},   {-7, 3, -1}, {7, -3, 1},  {7, 0, 0},     {7, 0.5, 0},
                   {7.9, 3.9, 1}, {-2147483648.0, -1, 0}, {1e20, 7, 1}, {std::nan(""), 3, 0},
                   {5, std::nan(""), 0}, {5, 1e20, 5}};
    // Both operands are truncated toward zero first, so 7.9 % 3.9 is 7 % 3 = 1, and the sign
    // follows the dividend. A divisor of 0 or 0.5, NaN on either side, and -2147483648 % -1 all
    // give 0.
    for (const auto& c : integer) EXPECT_EQ(IntegerRemainder(c.a, c.b), c.r) << c.a << " % " << c.b;
    // 1e20 saturates to 2147483647, whose remainder by 7 is 1.

    EXPECT_EQ(FloatRemainder(7.5, 2), 1.5);
    // A zero divisor gives 0 here too; otherwise the sign follows the dividend, so -7.5 gives
    // -1.5.
    EXPECT_EQ(FloatRemainder(7.5, 0), 0);
    EXPECT_EQ(FloatRemainder(-7.5, 2), -1.5);
}

TEST(MathInDegrees, AbsoluteValueKeepsNegativeZero) {
    EXPECT_EQ(AbsoluteValue(-2.5), 2.5);
    // signbit is needed because -0.0 compares equal to 0.
    EXPECT_TRUE(std::signbit(AbsoluteValue(-0.0)));
    EXPECT_EQ(AbsoluteValue(3), 3);
}

TEST(MathInDegrees, RectOverlap) {
    // Each rectangle is x, y, width, height, and the result is 1 for overlap and 0 otherwise.
    const struct {
        double r1[4], r2[4];
        double overlap;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, 1},     // touching edges overlap
        {{0, 0, 10, 10}, {10.5, 0, 5, 5}, 0},
        {{10, 10, -10, -10}, {10, 0, 5, 5}, 1}, // negative sizes cover the same area
        {{0, 0, 10, 10}, {2, 11, 1, 1}, 0},
        {{0, 0, 10, 10}, {2, 2, 1, 1}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RectOverlap(c.r1[0], c.r1[1], c.r1[2], c.r1[3], c.r2[0], c.r2[1], c.r2[2], c.r2[3]),
                  c.overlap);
}

TEST(RandomNumbers, IsaacFromAZeroedStateWithSeedZero) {
    RandomState = {};
    // The expected words are fixed results for this zeroed state and seed; any change to seeding
    // or mixing changes them. The counter reads 256 after seeding.
    EXPECT_EQ(RandomSeed(0), 0xccf4a6a5u);
    EXPECT_EQ(RandomState.counter, 256u);
    EXPECT_EQ(RandomRefill(), 0x52f1b2dau);  // the first word of the next round
    EXPECT_EQ(RandomRefill(), 0x2bdd209eu);
}

TEST(RandomNumbers, TheSequenceOfTheStartUpSeed) {
    RandomState = {};
    EXPECT_EQ(RandomSeed(2147483647u), 0xb49af230u);
    const double expected100[] = {0, 65, 40, 84, 14, 4, 66, 23, 95, 79};
    // RandomInteger(n) gives a whole number from 0 to n-1, here from the sequence of this seed.
    for (double e : expected100) EXPECT_EQ(RandomInteger(100), e);
    const double expected5[] = {1, 1, 0, 3, 2, 3, 3, 0, 4, 3};
    for (double e : expected5) EXPECT_EQ(RandomInteger(5), e);
}

TEST(RandomNumbers, LimitsOfRandomInteger) {
    RandomState = {};
    RandomSeed(1);
    for (int i = 0; i < 50; ++i) {
        // A bound below 1, zero, a negative bound or NaN gives 0. A huge bound stays within the
        // 32-bit word range, and 2.9 never gives more than 2.
        EXPECT_EQ(RandomInteger(0.5), 0);
        EXPECT_EQ(RandomInteger(0), 0);
        EXPECT_EQ(RandomInteger(-3), 0);
        EXPECT_EQ(RandomInteger(std::nan("")), 0);
        double r = RandomInteger(1e30);  // every word
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 4294967295.0);
        double small = RandomInteger(2.9);
        EXPECT_TRUE(small == 0 || small == 1 || small == 2);
    }
}

}  // namespace
