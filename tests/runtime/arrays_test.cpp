/*
 * Tests the runtime's array types through their free functions and methods: number arrays of up to
 * three dimensions are dimensioned, indexed, resized, assigned and bounded; record and string
 * arrays are dimensioned and redimensioned; and DynArray is grown in its capacity steps. Failures
 * are seen through EndedWith, which runs a body and reports how it ended: "9,0" for an index out
 * of range, "7,0" for a size that cannot be held, and "returned" when the body finishes. Each test
 * builds its own arrays and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <string>

#include "runtime/arrays.h"
#include "end_hook.h"

namespace {

// Each case gives the four sizes passed to Dim and the dimensions, sizes and capacity expected
// back; trailing zero sizes add no dimension. The expected capacities are the next multiple of 8
// above the element count: 0 and 6 give 8, 10 gives 16, 16 gives 24 and 64 gives 72. Capacities up
// to 16 stay in the inline store.
TEST(NumberArrays, DimGivesSizesCapacityAndZeros) {
    const struct {
        double s0, s1, s2, s3;
        int32_t dimensions, size0, size1, size2, capacity;
        bool inlineStore;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 8, true},
        {10, 0, 0, 0, 1, 10, 0, 0, 16, true},
        {3, 2, 0, 0, 2, 3, 2, 0, 8, true},
        {2.5, 2.5, 0, 0, 2, 2, 2, 0, 8, true},  // count 6.25 -> 6
        {16, 0, 0, 0, 1, 16, 0, 0, 24, false},
        {4, 4, 4, 0, 3, 4, 4, 4, 72, false},
        {7, 0.5, 0, 0, 2, 7, 0, 0, 8, true},    // a size below 1 counts as 1
        {-3, 0, 0, 0, 0, 0, 0, 0, 8, true},
    };
    // Every slot up to the capacity must be zero, not only the counted elements.
    for (const auto& c : cases) {
        NumberArray a;
        DimNumberArray(a, c.s0, c.s1, c.s2, c.s3);
        EXPECT_EQ(a.dimensions, c.dimensions) << c.s0 << "," << c.s1;
        EXPECT_EQ(a.size0, c.size0);
        EXPECT_EQ(a.size1, c.size1);
        EXPECT_EQ(a.size2, c.size2);
        EXPECT_EQ(a.capacity, c.capacity);
        EXPECT_EQ(a.UsesInlineStore(), c.inlineStore);
        for (int32_t i = 0; i < a.capacity; ++i) EXPECT_EQ(a.data[i], 0.0);
    }
}

// Element (i, j, k) sits at i + j * size0 + k * size0 * size1, so in a 3 by 2 array (2, 1) is 2 +
// 1 * 3 = 5.
TEST(NumberArrays, ElementPositionsFirstIndexFastest) {
    NumberArray a;
    DimNumberArray(a, 3, 2);
    EXPECT_EQ(NumberArrayAt(a, 2, 1) - a.data, 5);
    EXPECT_EQ(NumberArrayAt(a, 1, 1) - a.data, 4);

    NumberArray b;
    DimNumberArray(b, 4, 3, 2);
    EXPECT_EQ(NumberArrayAt(b, 3, 2, 1) - b.data, 3 + 2 * 4 + 1 * 12);
    *NumberArrayAt(b, 1, 2, 1) = 7.5;
    EXPECT_EQ(b.data[1 + 8 + 12], 7.5);
}

// Going from 3 by 3 to 2 by 5 keeps each element whose indices fit both shapes, laid out again for
// the new size0, and zero-fills the rest. For example, (1, 2) keeps 12, while rows j = 3 and 4 are
// new and read 0.
TEST(NumberArrays, RedimKeepsTheCommonPart) {
    NumberArray a;
    DimNumberArray(a, 3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) *NumberArrayAt(a, i, j) = 10 * i + j;
    ResizeNumberArray(a, 2, 5);
    EXPECT_EQ(a.size0, 2);
    EXPECT_EQ(a.size1, 5);
    // Indexed [j][i], so each row lists the i values for one j.
    const double expected[5][2] = {{0, 10}, {1, 11}, {2, 12}, {0, 0}, {0, 0}};
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 2; ++i) EXPECT_EQ(*NumberArrayAt(a, i, j), expected[j][i]) << i << "," << j;

    // Growing past the inline store and back.
    NumberArray b;
    DimNumberArray(b, 5);
    for (int i = 0; i < 5; ++i) *NumberArrayAt(b, i) = i + 1;
    // Forty elements no longer fit the inline store; the first five values move with the data and
    // the new tail is zero.
    ResizeNumberArray(b, 40);
    EXPECT_FALSE(b.UsesInlineStore());
    EXPECT_EQ(*NumberArrayAt(b, 4), 5);
    EXPECT_EQ(*NumberArrayAt(b, 39), 0);
    ResizeNumberArray(b, 100);  // both blocks allocated: the block is taken over
    EXPECT_EQ(*NumberArrayAt(b, 0), 1);
    EXPECT_EQ(b.size0, 100);
    ResizeNumberArray(b, 3);
    EXPECT_EQ(*NumberArrayAt(b, 2), 3);
    EXPECT_EQ(b.size0, 3);

    // Resizing to zero leaves no dimensions at all.
    ResizeNumberArray(a, 0);
    EXPECT_EQ(a.dimensions, 0);
    EXPECT_EQ(a.size0, 0);
}

TEST(NumberArrays, AssignCopiesAndSelfAssignKeeps) {
    NumberArray a;
    DimNumberArray(a, 30, 2);
    for (int i = 0; i < 30; ++i) *NumberArrayAt(a, i, 1) = i * 0.5;
    NumberArray b;
    // The copy gets its own block, so writing to one array does not change the other.
    NumberArrayAssign(b, a);
    EXPECT_EQ(b.size0, 30);
    EXPECT_EQ(b.size1, 2);
    EXPECT_EQ(*NumberArrayAt(b, 29, 1), 14.5);
    EXPECT_NE(b.data, a.data);

    // Assigning an array to itself must keep its sizes and contents.
    NumberArrayAssign(a, a);
    EXPECT_EQ(a.size0, 30);
    EXPECT_EQ(*NumberArrayAt(a, 29, 1), 14.5);

    NumberArray small;
    NumberArrayFromValues(small, 3, std::array<double, 3>{1.5, 2.5, 3.5}.data());
    NumberArray copy(small);  // from the inline store into the inline store
    EXPECT_TRUE(copy.UsesInlineStore());
    EXPECT_EQ(*NumberArrayAt(copy, 2), 3.5);

    // Bounds takes the dimension number as a double and truncates it, so 1.9 reads dimension 1. A
    // dimension number the array lacks, such as 4 or -1, gives 0.
    EXPECT_EQ(NumberArrayBounds(a, 0), 30);
    EXPECT_EQ(NumberArrayBounds(a, 1), 2);
    EXPECT_EQ(NumberArrayBounds(a, 1.9), 2);
    EXPECT_EQ(NumberArrayBounds(a, 4), 0);
    EXPECT_EQ(NumberArrayBounds(a, -1), 0);
}

TEST(NumberArrays, IndexOutOfRangeIsError9) {
    struct Case {
        const char* what;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"empty array", [] { NumberArray a; DimNumberArray(a, 0); NumberArrayAt(a, 0); }},
        {"never dimensioned", [] { NumberArray a; NumberArrayAt(a, 0); }},
        {"i = size", [] { NumberArray a; DimNumberArray(a, 10); NumberArrayAt(a, 10); }},
        {"negative i", [] { NumberArray a; DimNumberArray(a, 10); NumberArrayAt(a, -1); }},
        {"j = size1", [] { NumberArray a; DimNumberArray(a, 3, 2); NumberArrayAt(a, 0, 2); }},
        {"j into a dimension of size 0", [] { NumberArray a; DimNumberArray(a, 10); NumberArrayAt(a, 0, 1); }},
        {"k into a dimension of size 0", [] { NumberArray a; DimNumberArray(a, 3, 3); NumberArrayAt(a, 0, 0, 1); }},
        {"negative k", [] { NumberArray a; DimNumberArray(a, 3, 3, 3); NumberArrayAt(a, 0, 0, -1); }},
        {"record past the end", [] { RecordArray<double> r; DimRecordArray(r, 5); RecordArrayAt(r, 5); }},
        {"string element past the end", [] { StringArray s; DimStringArray(s, 2); StringArrayAt(s, 2); }},
    };
    // Each body must stop with error 9 instead of returning, whether the index is negative, equal
    // to the size, or aimed at a dimension of size 0.
    for (const Case& c : cases) EXPECT_EQ(EndedWith(c.body), "9,0") << c.what;

    EXPECT_EQ(EndedWith([] { NumberArray a; DimNumberArray(a, 10); *NumberArrayAt(a, 9) = 1; }), "returned");
}

// Element counts past the 32-bit range are rejected with error 7, for example 70000 * 70000 =
// 4.9e9. So are an infinite size and 2147483647 strings, although that count alone still fits.
TEST(NumberArrays, SizesThatCannotBeHeldAreError7) {
    const std::function<void()> cases[] = {
        [] { NumberArray a; DimNumberArray(a, 1e10); },
        [] { NumberArray a; DimNumberArray(a, 70000, 70000); },
        [] { NumberArray a; DimNumberArray(a, 1e300, 1e300); },
        [] { NumberArray a; DimNumberArray(a, std::numeric_limits<double>::infinity()); },
        [] { RecordArray<double> r; DimRecordArray(r, 3e9); },
        [] { StringArray s; DimStringArray(s, 2147483647); },
    };
    for (const auto& body : cases) EXPECT_EQ(EndedWith(body), "7,0");
}

struct MovingRecord {
    double x, y, speed;
};

// Record capacities round up to a multiple of 64, so 100 gives 128. A later Dim that fits reuses
// the same block and zeroes all of it.
TEST(RecordArrays, DimZeroFillsAndRoundsTo64) {
    RecordArray<MovingRecord> r;
    DimRecordArray(r, 100);
    EXPECT_EQ(r.capacity, 128);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(RecordArrayAt(r, i)->speed, 0.0);
    RecordArrayAt(r, 9)->x = 4;
    MovingRecord* before = r.data;
    DimRecordArray(r, 50);  // fits: kept and zero-filled
    EXPECT_EQ(r.data, before);
    EXPECT_EQ(RecordArrayAt(r, 9)->x, 0.0);
    EXPECT_EQ(r.capacity, 128);
}

// String capacities also round up to 64. A Dim of the same size keeps each string's buffer but
// empties it, while a larger one gives a new block of Strings on the shared buffer.
TEST(StringArrays, RedimOfTheSameSizeEmptiesWithoutFreeing) {
    StringArray s;
    DimStringArray(s, 10);
    EXPECT_EQ(s.capacity, 64);
    StringAssign(*StringArrayAt(s, 3), "keep my buffer");
    char* buffer = StringArrayAt(s, 3)->data;
    DimStringArray(s, 10);
    EXPECT_EQ(StringArrayAt(s, 3)->data, buffer);
    EXPECT_EQ(StringArrayAt(s, 3)->length, 0u);
    EXPECT_STREQ(StringCStr(*StringArrayAt(s, 3)), "");
    DimStringArray(s, 100);  // larger: a new block of empty Strings
    EXPECT_EQ(s.capacity, 128);
    EXPECT_TRUE(StringArrayAt(s, 3)->OnSharedBuffer());
}

// The first Reserve gives 512, and each later growth adds 128. So the 513th Add gives 640, and
// Reserve(640) gives 768. Empty keeps the block; Clear frees it.
TEST(DynArrays, GrowthSteps) {
    DynArray<int> d;
    EXPECT_EQ(d.capacity, 0);
    d.Reserve(1);
    EXPECT_EQ(d.capacity, 512);
    d.Reserve(511);
    EXPECT_EQ(d.capacity, 512);
    for (int i = 0; i < 512; ++i) d.Add(i);
    EXPECT_EQ(d.capacity, 512);
    d.Add(512);  // the 513th element
    EXPECT_EQ(d.capacity, 640);
    EXPECT_EQ(d.data[511], 511);
    d.Reserve(640);  // n equal to the capacity always reallocates
    EXPECT_EQ(d.capacity, 768);
    EXPECT_EQ(d.count, 513);
    d.Empty();
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.capacity, 768);
    d.Clear();
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(d.capacity, 0);
}

TEST(DynArrays, ArraysOfArraysMoveTheirElementsWhenGrowing) {
    DynArray<DynArray<int>> outer;
    outer.Reserve(1);
    outer.data[0].Add(42);
    // Reserve adds no elements, so the count is set by hand for the element written above.
    outer.count = 1;
    int* inner = outer.data[0].data;
    // Growing must move each inner array, keeping its data pointer, rather than copy its elements.
    outer.Reserve(600);  // a new block: the inner array moves, its block with it
    EXPECT_EQ(outer.capacity, 640);
    EXPECT_EQ(outer.data[0].data, inner);
    EXPECT_EQ(outer.data[0].data[0], 42);
    EXPECT_EQ(outer.data[0].count, 1);
}

}  // namespace
