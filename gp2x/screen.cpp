#include "gp2x/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "gfx3d/frontend/gl.h"
#include "gp2x/upper_memory.h"
#include "platform/gp2x_layout.h"
#include "platform/hardware.h"

Gp2xScreen* TheScreen = nullptr;

namespace {

// ---- Hardware layout ----------------------------------------------------------------------------

using namespace gp2x;

// Process-wide values beside the screen object.
uint32_t physicalBack = kFramebufferB;
uint32_t physicalShown = kFramebufferA;
platform::RegisterWindow* registers = nullptr;
platform::RegisterWindow* blitter = nullptr;
uint16_t savedDisplayControl = 0;
uint16_t savedDisplayMask = 0;
uint16_t* framebufferB = nullptr;  // mapped once per process

uint16_t ReadRegister(uint32_t offset) { return platform::ReadRegister16(registers, offset); }
void WriteRegister(uint32_t offset, uint16_t value) { platform::WriteRegister16(registers, offset, value); }

// A line walked as ScreenDrawLine walks it: from (a0, b0), da + 1 points, each one step sa along
// the major axis a, with a step sb along the minor axis b after every point whose error term is
// above 0 (db <= da; the error starts at 2db - da, grows by 2db and shrinks by 2da at each minor
// step). Its state at any step follows from the step's number, so the walk can start and stop
// where the screen does.
struct LineWalk {
    int64_t a0, b0;
    int64_t sa, sb;  // sa is 1 or -1, sb -1, 0 or 1
    int64_t da, db;  // da > 0

    // Minor steps taken before step i: i db / da rounded to the nearest, halves down.
    int64_t MinorSteps(int64_t i) const {
        return static_cast<int64_t>((static_cast<__int128>(2 * db) * i + da - 1) / (2 * da));
    }
    // The error term at step i.
    int64_t ErrorAt(int64_t i) const {
        return static_cast<int64_t>(static_cast<__int128>(2 * db) * (i + 1) - da -
                                    static_cast<__int128>(2 * da) * MinorSteps(i));
    }

    // The steps first..last whose points lie inside 0 <= a < aSize, 0 <= b < bSize; false when
    // there are none. The points on the screen are one run of steps: a moves steadily, and b never
    // turns back.
    bool StepsOnScreen(int64_t aSize, int64_t bSize, int64_t& first, int64_t& last) const {
        first = 0;
        last = da;
        // Both ends on the screen: so is every point between them.
        const int64_t aEnd = a0 + sa * da, bEnd = b0 + sb * db;
        if (Inside(a0, aSize) && Inside(b0, bSize) && Inside(aEnd, aSize) && Inside(bEnd, bSize)) return true;
        // Along a: a0 + sa i within 0..aSize-1.
        Narrow(sa > 0 ? -a0 : a0 - (aSize - 1), sa > 0 ? aSize - 1 - a0 : a0, first, last);
        // Along b: the minor steps k within the range that keeps b0 + sb k on the screen.
        int64_t kLow = 0, kHigh = db;
        if (sb == 0) {
            if (b0 < 0 || b0 >= bSize) return false;
        } else {
            Narrow(sb > 0 ? -b0 : b0 - (bSize - 1), sb > 0 ? bSize - 1 - b0 : b0, kLow, kHigh);
        }
        if (kLow > kHigh || first > last) return false;
        first = std::max(first, FirstStepWith(kLow));
        last = std::min(last, FirstStepWith(kHigh + 1) - 1);
        return first <= last;
    }

private:
    static bool Inside(int64_t v, int64_t size) { return v >= 0 && v < size; }
    static void Narrow(int64_t low, int64_t high, int64_t& first, int64_t& last) {
        first = std::max(first, low);
        last = std::min(last, high);
    }
    // The first step that has taken at least k minor steps (da + 1 when none has): the least i
    // with 2 db i + da - 1 >= 2 da k.
    int64_t FirstStepWith(int64_t k) const {
        if (k <= 0) return 0;
        if (db == 0) return da + 1;
        const __int128 need = static_cast<__int128>(2 * da) * k - da + 1;
        const __int128 step = (need + 2 * db - 1) / (2 * db);
        return step > da ? da + 1 : static_cast<int64_t>(step);
    }
};

// The physical address of back-buffer pixel (x, y), rounded down to a word, and the control bit
// that says the pixel is the word's upper half.
uint32_t Origin(uint32_t base, int32_t x, int32_t y, int32_t stride, uint32_t& oddBit) {
    uint32_t address = base + static_cast<uint32_t>(y) * static_cast<uint32_t>(stride) + static_cast<uint32_t>(x) * 2u;
    oddBit = (address & 2u) != 0 ? kBlitOddPixel : 0;
    return address & ~3u;
}

uint32_t SizeWord(int32_t w, int32_t h) { return static_cast<uint32_t>(h) * 65536u + static_cast<uint32_t>(w); }

// ---- Static initialisation ----------------------------------------------------------------------

void ScreenCleanupAtExit() {
    if (TheScreen != nullptr) TheScreen->ScreenCleanup();
}

// The screen is built after the runtime core and before the program's own globals, so that its
// clean-up runs after theirs.
struct Gp2xScreenStaticInit {
    Gp2xScreenStaticInit() {
        TheScreen = new Gp2xScreen();  // lives until the process ends
        std::atexit(ScreenCleanupAtExit);
    }
};
__attribute__((init_priority(1001))) Gp2xScreenStaticInit gp2xScreenStaticInit;

uint16_t rotationBuffer[kFramebufferWidth * kFramebufferHeight];

}  // namespace

platform::RegisterWindow* ScreenRegisterWindow() { return registers; }

// ---- Plot routines ------------------------------------------------------------------------------

void PlotPlain(uint16_t* pixel, uint16_t colour, Gp2xScreen*) { *pixel = colour; }

void PlotBlend(uint16_t* pixel, uint16_t colour, Gp2xScreen*) {
    const uint32_t source = colour;
    const uint32_t dest = *pixel;
    const uint32_t s = static_cast<uint32_t>(-TheScreen->blendAmount);
    const uint32_t d = static_cast<uint32_t>(256 + TheScreen->blendAmount);
    uint32_t out = 0;
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) {
        out |= ((((source & mask) * s) >> 8) + (((dest & mask) * d) >> 8)) & mask;
    }
    *pixel = static_cast<uint16_t>(out);
}

void PlotAdditive(uint16_t* pixel, uint16_t colour, Gp2xScreen*) {
    const uint32_t source = colour;
    const uint32_t dest = *pixel;
    const uint32_t b = static_cast<uint32_t>(TheScreen->blendAmount);
    uint32_t out = 0;
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) {
        uint32_t t = (dest & mask) + (((source & mask) * b) >> 8);
        out |= t > mask ? mask : t & mask;
    }
    *pixel = static_cast<uint16_t>(out);
}

// ---- Opening and closing ------------------------------------------------------------------------

Gp2xScreen::~Gp2xScreen() { ScreenCleanup(); }

void Gp2xScreen::ScreenInit(int32_t newMode, int32_t newWidth, int32_t newHeight, uint8_t newRotated) {
    UpperMemorySetup();
    ScreenRelease();

    mode = newMode;
    rotated = newRotated;
    // The framebuffers and the blitter's stride fix the width at 320 and the height at 240 at most.
    width = kFramebufferWidth;
    height = newHeight >= 1 && newHeight <= kFramebufferHeight ? newHeight : kFramebufferHeight;
    (void)newWidth;
    clipX = 0;
    clipY = 0;
    clipWidth = width;
    clipHeight = height;
    shownBuffer = nullptr;

    const int fd = UpperMemoryDescriptor();
    registers = platform::MapRegisterWindow(fd, platform::kRegistersPhysical, platform::kRegistersBytes);
    blitter = platform::MapRegisterWindow(fd, platform::kBlitterPhysical, platform::kBlitterBytes);
    if (registers == nullptr || blitter == nullptr) {
        std::printf("ScreenInit: can't map the display registers\n");
        return;
    }
    std::printf("Got blitter at: %p\n", static_cast<void*>(blitter));

    savedDisplayControl = ReadRegister(kRegDisplayControl);
    savedDisplayMask = ReadRegister(kRegDisplayMask);
    WriteRegister(kRegDisplayMask, 0xFFFF);
    WriteRegister(kRegDisplayControl, static_cast<uint16_t>(ReadRegister(kRegDisplayControl) | 0x0400));

    auto* first = static_cast<uint16_t*>(platform::MapPhysicalMemory(fd, kFramebufferA, kFramebufferBytes));
    if (framebufferB == nullptr) {
        framebufferB = static_cast<uint16_t*>(platform::MapPhysicalMemory(fd, kFramebufferB, kFramebufferBytes));
    }
    if (first == nullptr || framebufferB == nullptr) {
        std::printf("ScreenInit: can't map the framebuffers\n");
        return;
    }
    shownBuffer = first;

    WriteRegister(kRegCpuPll, 0x5904);
    WriteRegister(kRegScanoutLow, 0x1000);
    WriteRegister(kRegScanoutFirstLow, ReadRegister(kRegScanoutLow));
    WriteRegister(kRegScanoutHigh, 0x0310);
    WriteRegister(kRegScanoutFirstHigh, ReadRegister(kRegScanoutHigh));

    physicalBack = kFramebufferB;
    physicalShown = kFramebufferA;
    backBuffer = framebufferB;

    // Start-up command.
    WriteBlitter(kBlitDstControl, 0x60);
    WriteBlitter(kBlitDstAddress, kFramebufferA);
    WriteBlitter(kBlitSrcControl, 0x100);
    WriteBlitter(kBlitPattern, 0);
    WriteBlitter(kBlitSize, 0x00010008);
    WriteBlitter(kBlitCommand, 0x3AA);
    WriteBlitter(kBlitStatus, 1);
    WaitBlitter();

    BlitClear();
    std::printf("BackBuffer is %p (virtual)\n", static_cast<void*>(backBuffer));

    depthBuffer = static_cast<uint16_t*>(UpperMalloc(static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2u));
    GlSetRenderTarget(backBuffer, depthBuffer, width, height);
}

void Gp2xScreen::ScreenRelease() {
    if (depthBuffer != nullptr) UpperFree(depthBuffer);
    backBuffer = nullptr;
    depthBuffer = nullptr;
}

void Gp2xScreen::ScreenCleanup() {
    ScreenRelease();
    std::printf("Cleaning up...");
    if (registers != nullptr && blitter != nullptr) {
        WriteRegister(kRegDisplayControl, savedDisplayControl);
        WriteRegister(kRegDisplayMask, savedDisplayMask);
        WaitBlitter();
        WriteRegister(kRegCpuPll, 0x4904);
    }
    UpperMemoryRelease();
}

// ---- Presenting -----------------------------------------------------------------------------------

void Gp2xScreen::Swap() {
    std::swap(physicalBack, physicalShown);
    std::swap(backBuffer, shownBuffer);
    WaitBlitter();
    // The next vertical sync: wait for the signal to drop, then to rise.
    while ((ReadRegister(kRegVsync) & kVsyncBit) != 0) {
    }
    while ((ReadRegister(kRegVsync) & kVsyncBit) == 0) {
    }
    WriteRegister(kRegScanoutLow, static_cast<uint16_t>(physicalShown & 0xFFFF));
    WriteRegister(kRegScanoutHigh, static_cast<uint16_t>(physicalShown >> 16));
}

void Gp2xScreen::ScreenFlip() {
    if (!IsOpen()) return;
    Swap();
    GlSetRenderBuffers(backBuffer, depthBuffer);
    plot = PlotPlain;
    blendAmount = 0;
}

void Gp2xScreen::ScreenFlipDirect() {
    if (IsOpen()) Swap();
}

void Gp2xScreen::ScreenShowFirstBuffer() {
    if (physicalShown != kFramebufferA) ScreenFlipDirect();
}

// ---- Blitter ----------------------------------------------------------------------------------------

void Gp2xScreen::WriteBlitter(uint32_t offset, uint32_t value) { platform::WriteRegister32(blitter, offset, value); }

void Gp2xScreen::WaitBlitter() {
    while ((platform::ReadRegister32(blitter, kBlitStatus) & 1) != 0) {
    }
}

// The flush command: a one-row blit onto framebuffer A that leaves the destination unchanged.
void Gp2xScreen::RunFlush() {
    WriteBlitter(kBlitDstControl, 0x60);
    WriteBlitter(kBlitDstAddress, kFramebufferA);
    WriteBlitter(kBlitDstStride, 4);
    WriteBlitter(kBlitSrcControl, 0x120);
    WriteBlitter(kBlitPattern, 0x30);
    WriteBlitter(kBlitForeground, 0xFFFFFFFF);
    WriteBlitter(kBlitBackground, 0xFFFFFFFF);
    WriteBlitter(kBlitSize, 0x00010020);
    WriteBlitter(kBlitCommand, 0x7AA);
    WriteBlitter(kBlitStatus, 1);
    WaitBlitter();
}

// Starts the command whose registers are written, waits for it, then runs the flush command.
void Gp2xScreen::RunBlitterCommand() {
    WaitBlitter();
    WriteBlitter(kBlitStatus, 1);
    WaitBlitter();
    RunFlush();
}

void Gp2xScreen::BlitterSync() {
    WaitBlitter();
    RunFlush();
}

void Gp2xScreen::BlitClear() {
    WriteBlitter(kBlitDstControl, 0x20);
    WriteBlitter(kBlitDstAddress, physicalBack);
    WriteBlitter(kBlitDstStride, kFramebufferStride);
    WriteBlitter(kBlitPattern, 0x30);
    WriteBlitter(kBlitForeground, 0);
    WriteBlitter(kBlitBackground, 0);
    WriteBlitter(kBlitSize, 0x00F00140);
    WriteBlitter(kBlitCommand, 0x3F0);
    RunBlitterCommand();
}

void Gp2xScreen::BlitFillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    uint32_t odd = 0;
    uint32_t address = Origin(physicalBack, x, y, kFramebufferStride, odd);
    WriteBlitter(kBlitDstControl, 0x20 | odd);
    WriteBlitter(kBlitDstAddress, address);
    WriteBlitter(kBlitDstStride, kFramebufferStride);
    WriteBlitter(kBlitSrcControl, 0);
    WriteBlitter(kBlitPattern, 0x30);
    WriteBlitter(kBlitForeground, colour);
    WriteBlitter(kBlitBackground, colour);
    WriteBlitter(kBlitSize, SizeWord(w, h));
    WriteBlitter(kBlitCommand, 0x7F0);
    RunBlitterCommand();
}

void Gp2xScreen::Copy(uint32_t sourcePhysical, int32_t sourceX, int32_t sourceY, int32_t sourceStride, int32_t x,
                      int32_t y, int32_t w, int32_t h, uint32_t command) {
    uint32_t dstOdd = 0;
    uint32_t dst = Origin(physicalBack, x, y, kFramebufferStride, dstOdd);
    uint32_t srcOdd = 0;
    uint32_t src = Origin(sourcePhysical, sourceX, sourceY, sourceStride, srcOdd);
    WriteBlitter(kBlitDstControl, 0x20 | dstOdd);
    WriteBlitter(kBlitDstAddress, dst);
    WriteBlitter(kBlitDstStride, kFramebufferStride);
    WriteBlitter(kBlitSrcControl, 0x1A0 | srcOdd);
    WriteBlitter(kBlitSrcAddress, src);
    WriteBlitter(kBlitSrcStride, static_cast<uint32_t>(sourceStride));
    WriteBlitter(kBlitPattern, 0);
    WriteBlitter(kBlitSize, SizeWord(w, h));
    WriteBlitter(kBlitCommand, command);
    RunBlitterCommand();
}

void Gp2xScreen::BlitCopy(uint32_t sourcePhysical, int32_t sourceX, int32_t sourceY, int32_t sourceStride, int32_t x,
                          int32_t y, int32_t w, int32_t h) {
    Copy(sourcePhysical, sourceX, sourceY, sourceStride, x, y, w, h, 0x7CC);
}

void Gp2xScreen::BlitCopyKeyed(uint32_t sourcePhysical, int32_t sourceX, int32_t sourceY, int32_t sourceStride,
                               int32_t x, int32_t y, int32_t w, int32_t h, uint16_t key) {
    Copy(sourcePhysical, sourceX, sourceY, sourceStride, x, y, w, h, static_cast<uint32_t>(key) * 65536u + 0xFCC);
}

// ---- Drawing ----------------------------------------------------------------------------------------

void Gp2xScreen::ScreenFillRect(int32_t x32, int32_t y32, int32_t w32, int32_t h32, uint16_t colour) {
    if (width == 0 || height == 0) return;
    // In 64 bits, so that no sum of 32-bit arguments overflows.
    int64_t x = x32, y = y32, w = w32, h = h32;
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    x += clipX;
    y += clipY;
    if (x + w > static_cast<int64_t>(clipX) + clipWidth) w = static_cast<int64_t>(clipX) + clipWidth - x;
    if (y + h > static_cast<int64_t>(clipY) + clipHeight) h = static_cast<int64_t>(clipY) + clipHeight - y;
    if (w <= 0 || h <= 0) return;
    if (blendAmount == 0) {
        BlitFillRect(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                     static_cast<int32_t>(h), colour);
        return;
    }
    if (!IsOpen()) return;
    for (int64_t row = y; row < y + h; ++row) {
        for (int64_t col = x; col < x + w; ++col) plot(backBuffer + row * width + col, colour, this);
    }
}

void Gp2xScreen::ScreenDrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    if (!IsOpen()) return;
    // Every point of the line is tested against the screen, not the clip window.
    auto put = [&](int64_t px, int64_t py) {
        if (px >= 0 && px < width && py >= 0 && py < height) plot(backBuffer + py * width + px, colour, this);
    };
    const int64_t dx = x1 > x0 ? static_cast<int64_t>(x1) - x0 : static_cast<int64_t>(x0) - x1;
    const int64_t dy = y1 > y0 ? static_cast<int64_t>(y1) - y0 : static_cast<int64_t>(y0) - y1;
    if (dx == 0 && dy == 0) {
        put(int64_t{x0} + clipX, int64_t{y0} + clipY);
        return;
    }
    // The walk steps along the longer axis (y when both are as long) and now and then along the
    // other; a and b are those two axes, in screen coordinates.
    const bool alongX = dx > dy;
    LineWalk walk{};
    walk.a0 = alongX ? int64_t{x0} + clipX : int64_t{y0} + clipY;
    walk.b0 = alongX ? int64_t{y0} + clipY : int64_t{x0} + clipX;
    walk.sa = (alongX ? x1 > x0 : y1 > y0) ? 1 : -1;
    walk.sb = alongX ? (y1 > y0 ? 1 : y1 < y0 ? -1 : 0) : (x1 > x0 ? 1 : x1 < x0 ? -1 : 0);
    walk.da = alongX ? dx : dy;
    walk.db = alongX ? dy : dx;
    // Only the steps whose point lies on the screen are walked: a far-off line costs what its
    // visible part costs, and gives the same pixels.
    int64_t first = 0, last = 0;
    if (!walk.StepsOnScreen(alongX ? width : height, alongX ? height : width, first, last)) return;
    int64_t a = walk.a0 + walk.sa * first;
    int64_t b = walk.b0 + walk.sb * walk.MinorSteps(first);
    int64_t error = walk.ErrorAt(first);
    for (int64_t i = first; i <= last; ++i) {
        if (alongX) {
            put(a, b);
        } else {
            put(b, a);
        }
        a += walk.sa;
        if (error > 0) {
            b += walk.sb;
            error += 2 * walk.db - 2 * walk.da;
        } else {
            error += 2 * walk.db;
        }
    }
}

void Gp2xScreen::SetBlendMode(int32_t amount) {
    blendAmount = amount < -255 ? -255 : amount > 255 ? 255 : amount;
    plot = blendAmount == 0 ? PlotPlain : blendAmount < 0 ? PlotBlend : PlotAdditive;
}

void Gp2xScreen::ScreenDimensions(int32_t& w, int32_t& h) const {
    w = rotated != 0 ? height : width;
    h = rotated != 0 ? width : height;
}

void Gp2xScreen::SetCpuClock(uint32_t mhz) {
    uint32_t value = (mhz * 3000000u / 7372800u - 8u) * 256u + 4u;
    WriteRegister(kRegCpuPll, static_cast<uint16_t>(value));
}

void Gp2xScreen::RotateFrame320(uint16_t* pixels) {
    const int64_t count = static_cast<int64_t>(width) * height;
    if (width <= 0 || height <= 0 || count > kFramebufferWidth * kFramebufferHeight) {
        std::printf("RotateFrame320: a %dx%d frame is larger than 320x240\n", width, height);
        return;
    }
    std::vector<uint16_t> temporary;
    uint16_t* buffer = rotationBuffer;
    if (width + height != kFramebufferWidth + kFramebufferHeight) {
        temporary.resize(static_cast<size_t>(count));
        buffer = temporary.data();
    }
    // (x, y) goes to (y, width - 1 - x) of a frame height pixels wide.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            buffer[static_cast<size_t>(width - 1 - x) * height + y] = pixels[static_cast<size_t>(y) * width + x];
        }
    }
    for (int64_t i = 0; i < count; ++i) pixels[i] = buffer[i];
}
