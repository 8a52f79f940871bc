/*
 * Tests the block allocator over upper memory. Each request takes whole 1024-byte blocks from the
 * first free run long enough to hold it, and only an allocation's first block reports its size. A
 * few areas are reserved from the start. The fixture sets the memory up again with the screen
 * closed, so each test starts from an empty table of 32,768 blocks. Foreign, unaligned and
 * released pointers are reported on stderr, and a failed request is reported on stdout.
 */
#include "handheld_fixture.h"

namespace {

// Upper memory set up anew, with nothing allocated (the screen is closed).
class UpperMemoryTest : public FreshHandheld {
protected:
    void SetUp() override {
        FreshHandheld::SetUp();
        // The set-up's own messages are captured and dropped, so they don't mix with what the
        // tests capture later.
        testing::internal::CaptureStdout();
        TheScreen->ScreenCleanup();
        UpperMemorySetup();
        testing::internal::GetCapturedStdout();
        base = UpperMemoryBase();
        ASSERT_NE(base, nullptr);
    }

    // Address of table entry `entry`: entry 2 is base + 2048.
    uint8_t* Block(uint32_t entry) const { return base + entry * 1024u; }

    uint8_t* base = nullptr;
};

TEST_F(UpperMemoryTest, AllocationsTakeWholeBlocksFirstFit) {
    void* one = UpperMalloc(1);
    void* kilo = UpperMalloc(1024);
    // 1025 bytes need two blocks, entries 2 and 3, so Block(3) lies inside this allocation.
    void* more = UpperMalloc(1025);
    EXPECT_EQ(one, Block(0));
    EXPECT_EQ(kilo, Block(1));
    EXPECT_EQ(more, Block(2));
    EXPECT_EQ(GetUpperSize(one), 1024);
    EXPECT_EQ(GetUpperSize(kilo), 1024);
    EXPECT_EQ(GetUpperSize(more), 2048);
    EXPECT_EQ(GetUpperSize(Block(3)), 0) << "inside an allocation";
    // Block n sits at physical 0x02000000 + n * 1024, so block 2 adds 0x800.
    EXPECT_EQ(UpperToPhysical(base), 0x02000000u);
    EXPECT_EQ(UpperToPhysical(more), 0x02000800u);

    // Freeing the first of two neighbours and asking for the same size again gives it back.
    UpperFree(one);
    EXPECT_EQ(UpperMalloc(1000), one);
    // A run too short for the request is skipped.
    UpperFree(kilo);
    // Blocks 0 and 2-3 are taken, so the lone free block 1 is too short for two blocks and the
    // first fit is 4-5; block 1 then serves the next one-byte request.
    EXPECT_EQ(UpperMalloc(2048), Block(4));
    EXPECT_EQ(UpperMalloc(1), kilo);
}

TEST_F(UpperMemoryTest, ReservedAreasAndTheFreeRunsBetweenThem) {
    const struct {
        uint32_t entry;
        int32_t bytes;
    } reserved[] = {{16384, 512 * 1024}, {17412, 150 * 1024}, {19972, 150 * 1024}, {22528, 32 * 1024}};
    // Each reserved area reports its whole size at its first block: 512 KiB from 16384 covers
    // entries 16384-16895.
    for (const auto& r : reserved) EXPECT_EQ(GetUpperSize(Block(r.entry)), r.bytes) << r.entry;
    // 17412 * 1024 = 0x1101000 above 0x02000000.
    EXPECT_EQ(UpperToPhysical(Block(17412)), 0x03101000u);
    EXPECT_EQ(UpperToPhysical(Block(19972)), 0x03381000u);

    testing::internal::CaptureStdout();
    // 16385 blocks exceed the longest free run, 0-16383; the message carries no newline.
    EXPECT_EQ(UpperMalloc(16385 * 1024), nullptr) << "longer than every free run";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UpperMalloc out of mem!");

    // The free runs 0-16383, 16896-17411, 17562-19971, 20122-22527 and 22560-32767, each filled
    // exactly by one allocation.
    const struct {
        uint32_t first, last;
    } runs[] = {{0, 16383}, {16896, 17411}, {17562, 19971}, {20122, 22527}, {22560, 32767}};
    for (const auto& run : runs) {
        // Run 16896-17411 holds 516 blocks, so a 516 KiB request lands exactly at its start and
        // fills it.
        EXPECT_EQ(UpperMalloc((run.last - run.first + 1) * 1024), Block(run.first)) << run.first;
    }
    // Everything is taken: the walk ends at the end of the table.
    testing::internal::CaptureStdout();
    EXPECT_EQ(UpperMalloc(1), nullptr);
    EXPECT_EQ(UpperMalloc(4096), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UpperMalloc out of mem!UpperMalloc out of mem!");
}

TEST_F(UpperMemoryTest, ARunPastTheLastBlockIsNotUsed) {
    // Only the last run (22560-32767, 10208 blocks) is left.
    ASSERT_EQ(UpperMalloc(16384 * 1024), Block(0));
    ASSERT_EQ(UpperMalloc(516 * 1024), Block(16896));
    ASSERT_EQ(UpperMalloc(2410 * 1024), Block(17562));
    ASSERT_EQ(UpperMalloc(2406 * 1024), Block(20122));
    testing::internal::CaptureStdout();
    // The last block of this request would be entry 32768, one past the table's last entry.
    EXPECT_EQ(UpperMalloc(10209 * 1024), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UpperMalloc out of mem!");
    EXPECT_EQ(UpperMalloc(10208 * 1024), Block(22560));
}

TEST_F(UpperMemoryTest, SizeZeroAsksForTooMuch) {
    testing::internal::CaptureStdout();
    // A zero-byte request fails with the same message as an oversized one.
    EXPECT_EQ(UpperMalloc(0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UpperMalloc out of mem!");
}

TEST_F(UpperMemoryTest, ZeroedAllocation) {
    auto* p = static_cast<uint8_t*>(UpperMalloc(3000));
    p[0] = p[2999] = 0xAB;
    UpperFree(p);
    auto* q = static_cast<uint8_t*>(UpperMallocZeroed(3000));
    // The freed three-block allocation is the first fit again, so the bytes written before show
    // whether zeroing happened.
    ASSERT_EQ(q, p);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[2999], 0);
}

TEST_F(UpperMemoryTest, ForeignAndUnalignedPointers) {
    void* a = UpperMalloc(4096);
    void* b = UpperMalloc(1024);
    char text[8] = {};
    // A pointer 4 GiB above the base: a 32-bit difference would take it for the base itself.
    void* far = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(base) + (uintptr_t{1} << 32));
    const struct {
        void* pointer;
        const char* what;
    } foreign[] = {{nullptr, "(nil)"}, {text, nullptr}, {base + 32 * 1024 * 1024, nullptr}, {far, nullptr}};
    for (const auto& f : foreign) {
        char expected[128];
        std::snprintf(expected, sizeof expected, "UpperFree of not UpperMalloced mem: %p\n", f.pointer);
        testing::internal::CaptureStderr();
        UpperFree(f.pointer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        if (f.what != nullptr) {
            EXPECT_NE(std::string(expected).find(f.what), std::string::npos);
        }
        std::snprintf(expected, sizeof expected, "GetUpperSize of not UpperMalloced mem: %p\n", f.pointer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetUpperSize(f.pointer), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    }
    // a was the first allocation, so it sits at base.
    EXPECT_EQ(GetUpperSize(a), 4096) << "nothing freed";
    EXPECT_EQ(GetUpperSize(base), 4096);

    // An unaligned pointer is reported and still frees its block's allocation.
    void* inside = static_cast<uint8_t*>(b) + 10;
    char expected[128];
    std::snprintf(expected, sizeof expected, "delete error: %p\n", inside);
    testing::internal::CaptureStderr();
    UpperFree(inside);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    // The allocation is gone: its first block now reports 0.
    EXPECT_EQ(GetUpperSize(b), 0);
}

TEST_F(UpperMemoryTest, ReleaseForgetsTheBaseAndSetUpStartsAnew) {
    void* a = UpperMalloc(1);
    int fd = UpperMemoryDescriptor();
    EXPECT_EQ(platform::DevicePath(fd), "/dev/mem");
    // Releasing closes the /dev/mem descriptor and clears the base, so a, from the old table, is
    // foreign afterwards.
    UpperMemoryRelease();
    EXPECT_EQ(UpperMemoryBase(), nullptr);
    EXPECT_EQ(platform::DevicePath(fd), "") << "closed";
    testing::internal::CaptureStderr();
    UpperFree(a);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("UpperFree of not UpperMalloced mem"), std::string::npos);

    testing::internal::CaptureStdout();
    UpperMemorySetup();
    UpperMemorySetup();  // the second does nothing
    std::string out = testing::internal::GetCapturedStdout();
    // Only one "Got /dev/mem at" line appears, because the second set-up prints nothing.
    EXPECT_EQ(out.find("Got /dev/mem at"), out.rfind("Got /dev/mem at")) << out;
    // The new table's first block is at a's address again, and it is free.
    EXPECT_EQ(UpperMalloc(1), a) << "a fresh table";
}

}  // namespace
