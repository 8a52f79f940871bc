#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/devices.h"
#include "platform/frames.h"
#include "platform/gp2x_layout.h"
#include "platform/hardware.h"

namespace {

using namespace platform;
using namespace gp2x;

class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDevices();
        ResetRegisters();
        ResetFrames();
        mem = DeviceOpen("/dev/mem", O_RDWR);
        ASSERT_GE(mem, 0);
        registers = MapRegisterWindow(mem, kRegistersPhysical, kRegistersBytes);
        blitter = MapRegisterWindow(mem, kBlitterPhysical, kBlitterBytes);
        ASSERT_NE(registers, nullptr);
        ASSERT_NE(blitter, nullptr);
    }
    void TearDown() override { DeviceClose(mem); }

    int mem = -1;
    RegisterWindow* registers = nullptr;
    RegisterWindow* blitter = nullptr;
};

TEST_F(HardwareTest, MappingsNeedDevMem) {
    int gpio = DeviceOpen("/dev/GPIO", O_RDWR);
    EXPECT_EQ(MapRegisterWindow(gpio, kRegistersPhysical, kRegistersBytes), nullptr);
    EXPECT_EQ(MapPhysicalMemory(gpio, 0x02000000, 1024), nullptr);
    DeviceClose(gpio);
    EXPECT_EQ(MapRegisterWindow(mem, 0xC0001000, 16), nullptr) << "no window there";
    EXPECT_EQ(MapPhysicalMemory(mem, 0x01FFFFFE, 4), nullptr) << "below upper memory";
    EXPECT_EQ(MapPhysicalMemory(mem, 0x03FFFFFE, 4), nullptr) << "past its end";
    EXPECT_NE(MapPhysicalMemory(mem, 0x03FFFFFC, 4), nullptr);
    EXPECT_EQ(MapPhysicalMemory(mem, 0x02000400, 16), PhysicalPixels(0x02000400, 16));
    SetDeviceState("/dev/mem", DeviceState::Failing);
    EXPECT_EQ(MapPhysicalMemory(mem, 0x02000000, 1024), nullptr);
    EXPECT_EQ(MapRegisterWindow(mem, kBlitterPhysical, kBlitterBytes), nullptr);
}

TEST_F(HardwareTest, RegisterFile) {
    // Plain registers keep what was written; offsets outside the window are ignored.
    WriteRegister16(registers, 0x0904, 0x1234);
    EXPECT_EQ(ReadRegister16(registers, 0x0904), 0x1234);
    WriteRegister16(registers, 0x10000, 0x5555);
    EXPECT_EQ(ReadRegister16(registers, 0x10000), 0);
    WriteRegister32(blitter, kBlitSrcStride, 0xDEADBEEF);
    EXPECT_EQ(ReadRegister32(blitter, kBlitSrcStride), 0xDEADBEEFu);
    EXPECT_EQ(ReadRegister16(blitter, kBlitSrcStride + 2), 0xDEAD);

    // The vertical-blank bit toggles on every read.
    uint16_t first = ReadRegister16(registers, kRegVsync) & kVsyncBit;
    uint16_t second = ReadRegister16(registers, kRegVsync) & kVsyncBit;
    uint16_t third = ReadRegister16(registers, kRegVsync) & kVsyncBit;
    EXPECT_NE(first, second);
    EXPECT_EQ(first, third);

    // The blitter reads idle, also right after a start.
    WriteRegister32(blitter, kBlitStatus, 1);
    EXPECT_EQ(ReadRegister32(blitter, kBlitStatus), 0u);
}

TEST_F(HardwareTest, ScanOutWritesPublishFrames) {
    uint16_t* frame = PhysicalPixels(0x03101000, 320 * 240 * 2);
    frame[0] = 0xABCD;
    frame[320 * 240 - 1] = 0x1234;
    WriteRegister16(registers, kRegScanoutLow, 0x1000);
    EXPECT_EQ(PublishedFrameCount(), 0u) << "the low half alone publishes nothing";
    WriteRegister16(registers, kRegScanoutHigh, 0x0310);
    EXPECT_EQ(PublishedFrameCount(), 1u);
    std::vector<uint16_t> last = LastPublishedFrame();
    EXPECT_EQ(last[0], 0xABCD);
    EXPECT_EQ(last[320 * 240 - 1], 0x1234);
    // An address whose frame does not lie in upper memory shows nothing.
    WriteRegister16(registers, kRegScanoutHigh, 0x03FF);
    EXPECT_EQ(PublishedFrameCount(), 1u);
}

TEST_F(HardwareTest, BlitterPixelsOutsideUpperMemoryAreSkipped) {
    // A fill that starts two pixels before the end of upper memory and runs past it.
    uint16_t* end = PhysicalPixels(0x03FFFFFC, 4);
    end[0] = end[1] = 0;
    WriteRegister32(blitter, kBlitDstControl, 0x20);
    WriteRegister32(blitter, kBlitDstAddress, 0x03FFFFFC);
    WriteRegister32(blitter, kBlitDstStride, 640);
    WriteRegister32(blitter, kBlitForeground, 0x7777);
    WriteRegister32(blitter, kBlitSize, (3u << 16) | 5u);
    WriteRegister32(blitter, kBlitCommand, 0x7F0);
    WriteRegister32(blitter, kBlitStatus, 1);
    EXPECT_EQ(end[0], 0x7777);
    EXPECT_EQ(end[1], 0x7777);
}

// One blitter command (a fill, a copy or a keyed copy) on a few pixels from `shown` on; dst and src
// are pixel addresses.
struct BlitCase {
    const char* name;
    uint32_t dst, dstStride, src, width, height, command;
    uint32_t shown;
    std::vector<uint16_t> before;
    std::vector<uint16_t> expected;
};

TEST_F(HardwareTest, BlitterRowsAreReadWholeAndClippedToUpperMemory) {
    constexpr uint32_t P = 0x02100000;
    constexpr uint32_t E = 0x03FFFFF8;  // four pixels before the end of upper memory
    const BlitCase cases[] = {
        {"copy one pixel to the right over itself", P + 2, 640, P, 4, 1, 0x7CC, P, {1, 2, 3, 4, 5}, {1, 1, 2, 3, 4}},
        {"copy one pixel to the left over itself", P, 640, P + 2, 4, 1, 0x7CC, P, {1, 2, 3, 4, 5}, {2, 3, 4, 5, 5}},
        {"keyed copy (key 3) one pixel to the right over itself", P + 2, 640, P, 4, 1, 0x30FCC, P,
         {1, 2, 3, 4, 5}, {1, 1, 2, 4, 4}},
        {"copy whose source runs out of upper memory", E, 640, E + 4, 4, 1, 0x7CC, E, {0, 0, 7, 8}, {7, 8, 7, 8}},
        {"keyed copy (key 9) that runs out of upper memory", E + 4, 640, E, 4, 1, 0x90FCC, E,
         {5, 9, 6, 6}, {5, 9, 5, 6}},
        {"fill of rows at an odd stride", P, 3, 0, 1, 3, 0x7F0, P,
         {0, 0, 0, 0, 0}, {0xABCD, 0xCD00, 0x00AB, 0xABCD, 0}},
    };
    for (const BlitCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t* pixels = PhysicalPixels(c.shown, static_cast<uint32_t>(c.before.size() * 2));
        ASSERT_NE(pixels, nullptr);
        std::copy(c.before.begin(), c.before.end(), pixels);
        // Addresses are of words; the control's odd-pixel bit picks a word's upper half.
        WriteRegister32(blitter, kBlitDstControl, 0x20 | ((c.dst & 2) != 0 ? kBlitOddPixel : 0));
        WriteRegister32(blitter, kBlitDstAddress, c.dst & ~3u);
        WriteRegister32(blitter, kBlitDstStride, c.dstStride);
        WriteRegister32(blitter, kBlitSrcControl, 0x1A0 | ((c.src & 2) != 0 ? kBlitOddPixel : 0));
        WriteRegister32(blitter, kBlitSrcAddress, c.src & ~3u);
        WriteRegister32(blitter, kBlitSrcStride, 640);
        WriteRegister32(blitter, kBlitForeground, 0xABCD);
        WriteRegister32(blitter, kBlitSize, (c.height << 16) | c.width);
        WriteRegister32(blitter, kBlitCommand, c.command);
        WriteRegister32(blitter, kBlitStatus, 1);
        EXPECT_EQ(std::vector<uint16_t>(pixels, pixels + c.expected.size()), c.expected);
    }
}

// Copies whose rows follow each other without a gap on both sides: apart, the rows arrive as they
// were; overlapping, each row is still read whole before it is written, so the second row reads what
// the first one wrote.
TEST_F(HardwareTest, CopyOfRowsWithoutGaps) {
    constexpr uint32_t P = 0x02100000;
    const struct {
        const char* name;
        uint32_t dst, src;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"apart", P + 16, P, {1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6}},
        {"one pixel to the right over itself", P + 2, P, {1, 1, 2, 3, 3, 5, 6, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t* pixels = PhysicalPixels(P, 14 * 2);
        const uint16_t before[14] = {1, 2, 3, 4, 5, 6, 7};
        std::copy(before, before + 14, pixels);
        WriteRegister32(blitter, kBlitDstControl, 0x20 | ((c.dst & 2) != 0 ? kBlitOddPixel : 0));
        WriteRegister32(blitter, kBlitDstAddress, c.dst & ~3u);
        WriteRegister32(blitter, kBlitDstStride, 6);
        WriteRegister32(blitter, kBlitSrcControl, 0x1A0 | ((c.src & 2) != 0 ? kBlitOddPixel : 0));
        WriteRegister32(blitter, kBlitSrcAddress, c.src & ~3u);
        WriteRegister32(blitter, kBlitSrcStride, 6);
        WriteRegister32(blitter, kBlitSize, (2u << 16) | 3u);
        WriteRegister32(blitter, kBlitCommand, 0x7CC);
        WriteRegister32(blitter, kBlitStatus, 1);
        EXPECT_EQ(std::vector<uint16_t>(pixels, pixels + 14), c.expected);
    }
}

// Keyed copies of every row width from 1 to 40 pixels (short rows have a loop of their own), from
// even and odd pixel addresses at odd strides: a pixel equal to the key leaves the destination as it
// was, every other pixel is copied, and nothing beside the rows changes. The first rows end just
// before or run into the next page on both sides.
TEST_F(HardwareTest, KeyedCopyOfEveryRowWidth) {
    constexpr uint32_t kSrc = 0x02200000 - 40, kDst = 0x02300000 - 20;
    constexpr uint32_t kKey = 0x0F0F;
    constexpr int64_t kStride = 45;  // pixels; the buffers are compared up to here and beyond
    constexpr uint32_t kRows = 3;
    const size_t area = static_cast<size_t>(kStride) * (kRows + 1);
    uint16_t* src = PhysicalPixels(kSrc, static_cast<uint32_t>(area * 2));
    uint16_t* dst = PhysicalPixels(kDst, static_cast<uint32_t>(area * 2));
    for (uint32_t srcOffset : {0u, 1u}) {
        for (uint32_t dstOffset : {0u, 1u}) {
            for (uint32_t width = 1; width <= 40; ++width) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", source at +" << srcOffset
                                                << ", destination at +" << dstOffset);
                std::vector<uint16_t> expected(area);
                for (size_t i = 0; i < area; ++i) {
                    // Every third pixel of the source is the key, the rest differ from the destination.
                    src[i] = i % 3 == width % 3 ? kKey : static_cast<uint16_t>(0x1000 + i);
                    dst[i] = expected[i] = static_cast<uint16_t>(0x8000 + i);
                }
                for (uint32_t row = 0; row < kRows; ++row) {
                    for (uint32_t x = 0; x < width; ++x) {
                        const uint16_t pixel = src[srcOffset + row * kStride + x];
                        if (pixel != kKey) expected[dstOffset + row * kStride + x] = pixel;
                    }
                }
                const uint32_t s = kSrc + 2 * srcOffset, d = kDst + 2 * dstOffset;
                WriteRegister32(blitter, kBlitDstControl, 0x20 | ((d & 2) != 0 ? kBlitOddPixel : 0));
                WriteRegister32(blitter, kBlitDstAddress, d & ~3u);
                WriteRegister32(blitter, kBlitDstStride, 2 * kStride);
                WriteRegister32(blitter, kBlitSrcControl, 0x1A0 | ((s & 2) != 0 ? kBlitOddPixel : 0));
                WriteRegister32(blitter, kBlitSrcAddress, s & ~3u);
                WriteRegister32(blitter, kBlitSrcStride, 2 * kStride);
                WriteRegister32(blitter, kBlitSize, (kRows << 16) | width);
                WriteRegister32(blitter, kBlitCommand, kKey * 65536u + 0xFCC);
                WriteRegister32(blitter, kBlitStatus, 1);
                ASSERT_EQ(std::vector<uint16_t>(dst, dst + area), expected);
            }
        }
    }
}

TEST_F(HardwareTest, DeviceTable) {
    errno = 0;
    EXPECT_EQ(DeviceOpen("/dev/nothing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(DeviceOpen("/dev/hda", O_RDONLY), -1) << "absent by default";

    SetDeviceState("/dev/batt", DeviceState::Failing);
    int batt = DeviceOpen("/dev/batt", O_RDONLY);
    ASSERT_GE(batt, 0);
    uint8_t bytes[4];
    errno = 0;
    EXPECT_EQ(DeviceRead(batt, bytes, 2), -1);
    EXPECT_EQ(errno, EIO);
    SetDeviceState("/dev/batt", DeviceState::Present);
    SetBatteryReading(0x0102);
    EXPECT_EQ(DeviceRead(batt, bytes, 2), 2);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(DeviceClose(batt), 0);
    EXPECT_EQ(DeviceClose(batt), -1);
    EXPECT_EQ(DeviceRead(batt, bytes, 2), -1);

    int gpio = DeviceOpen("/dev/GPIO", O_RDWR | O_NONBLOCK);
    SetTestButtons(kGpioStart | kGpioVolDown);
    EXPECT_EQ(DeviceRead(gpio, bytes, 4), 4);
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, static_cast<int>(kGpioStart | kGpioVolDown));
    EXPECT_EQ(DeviceIoctl(gpio, kDriveIdentityRequest, bytes), -1);
    DeviceClose(gpio);

    // The touchscreen: queued samples first, an empty read, then the live input (untouched).
    int touch = DeviceOpen("/dev/touchscreen/wm97xx", O_RDONLY);
    QueueTouchSample(300, 0x1234, 0x0056);
    QueueEmptyTouchRead();
    uint8_t sample[16];
    EXPECT_EQ(DeviceRead(touch, sample, 16), 16);
    const uint8_t expected[6] = {0x2C, 0x01, 0x34, 0x12, 0x56, 0x00};
    EXPECT_EQ(std::memcmp(sample, expected, 6), 0);
    EXPECT_EQ(DeviceRead(touch, sample, 16), 0);
    EXPECT_EQ(DeviceRead(touch, sample, 16), 16);
    EXPECT_EQ(sample[0] | sample[1], 0);
    DeviceClose(touch);

    // The calibration file reads like a file, to its end.
    SetDeviceState("/etc/pointercal", DeviceState::Present);
    SetPointerCalibrationText("12345");
    int cal = DeviceOpen("/etc/pointercal", O_RDONLY);
    char text[8] = {};
    EXPECT_EQ(DeviceRead(cal, text, 3), 3);
    EXPECT_EQ(DeviceRead(cal, text + 3, 5), 2);
    EXPECT_EQ(DeviceRead(cal, text, 5), 0);
    EXPECT_STREQ(text, "12345");
    DeviceClose(cal);
}

}  // namespace
