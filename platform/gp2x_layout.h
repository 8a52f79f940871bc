// The handheld's hardware layout, as both the engine and the emulated hardware use it: the MMSP2
// registers, the blitter's registers and the bits of the GPIO button word.
#pragma once

#include <cstdint>

namespace gp2x {

// MMSP2 registers (16-bit; byte offsets into the register window at physical 0xC0000000).
enum : uint32_t {
    kRegDisplayControl = 0x0904,
    kRegDisplayMask = 0x090A,
    kRegCpuPll = 0x0910,
    kRegVsync = 0x1182,  // bit 4: the display's vertical-sync signal
    kRegScanoutFirstLow = 0x290E,
    kRegScanoutFirstHigh = 0x2910,
    kRegScanoutLow = 0x2912,
    kRegScanoutHigh = 0x2914,
    kRegI2cControl = 0x0D00,  // bit 4: a transfer step has finished
    kRegI2cMode = 0x0D02,
    kRegI2cSetup = 0x0D04,
    kRegI2cData = 0x0D06,
};
constexpr uint16_t kVsyncBit = 0x10;
constexpr uint16_t kI2cDoneBit = 0x10;

// Blitter registers (32-bit; byte offsets into the blitter window at physical 0xE0020000).
enum : uint32_t {
    kBlitDstControl = 0x00,
    kBlitDstAddress = 0x04,
    kBlitDstStride = 0x08,
    kBlitSrcControl = 0x0C,
    kBlitSrcAddress = 0x10,
    kBlitSrcStride = 0x14,
    kBlitPattern = 0x20,
    kBlitForeground = 0x24,
    kBlitBackground = 0x28,
    kBlitSize = 0x2C,
    kBlitCommand = 0x30,
    kBlitStatus = 0x34,  // write 1 to start; bit 0 reads 1 while busy
};
constexpr uint32_t kBlitOddPixel = 0x10;      // control bit: the first pixel is the word's upper half
constexpr uint32_t kBlitTransparent = 0x800;  // command bit: source pixels equal to the key are skipped

// GPIO button word bits (1 = held).
enum : uint32_t {
    kGpioUp = 1u << 0,
    kGpioUpLeft = 1u << 1,
    kGpioLeft = 1u << 2,
    kGpioDownLeft = 1u << 3,
    kGpioDown = 1u << 4,
    kGpioDownRight = 1u << 5,
    kGpioRight = 1u << 6,
    kGpioUpRight = 1u << 7,
    kGpioStart = 1u << 8,
    kGpioSelect = 1u << 9,
    kGpioL = 1u << 10,
    kGpioR = 1u << 11,
    kGpioA = 1u << 12,
    kGpioB = 1u << 13,
    kGpioX = 1u << 14,
    kGpioY = 1u << 15,
    kGpioVolUp = 1u << 16,
    kGpioVolDown = 1u << 17,
    kGpioClick = 1u << 18,
};

}  // namespace gp2x
