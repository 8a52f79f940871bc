// The engine's one screen: the handheld's two framebuffers, page flipping on the vertical sync,
// the 2D blitter (clear, fill, copy, keyed copy), a line and the per-pixel plot routine with its
// three blend modes. Every 2D and 3D drawing operation writes into its back buffer.
//
// The process-wide screen is built during static initialisation and opened by the graphics device
// with ScreenInit; ScreenCleanup runs at process exit.
#pragma once

#include <cstdint>

class Gp2xScreen;

// A plot routine: draws one RGB565 colour onto one back-buffer pixel (the screen argument is not
// used; the routines read the process-wide screen's blend amount).
using PlotRoutine = void (*)(uint16_t* pixel, uint16_t colour, Gp2xScreen* screen);

void PlotPlain(uint16_t* pixel, uint16_t colour, Gp2xScreen* screen = nullptr);
void PlotBlend(uint16_t* pixel, uint16_t colour, Gp2xScreen* screen = nullptr);     // blend < 0
void PlotAdditive(uint16_t* pixel, uint16_t colour, Gp2xScreen* screen = nullptr);  // blend > 0

// Physical addresses of the two framebuffers (320 x 240 RGB565, rows of 640 bytes).
constexpr uint32_t kFramebufferA = 0x03101000u;
constexpr uint32_t kFramebufferB = 0x03381000u;
constexpr int32_t kFramebufferWidth = 320;
constexpr int32_t kFramebufferHeight = 240;
constexpr uint32_t kFramebufferBytes = kFramebufferWidth * kFramebufferHeight * 2;
constexpr uint32_t kFramebufferStride = kFramebufferWidth * 2;

class Gp2xScreen {
public:
    int32_t mode = 0;         // stored, not interpreted
    uint8_t rotated = 1;      // only ScreenDimensions reads it
    int32_t blendAmount = 0;  // -255..255: 0 opaque, < 0 translucent mix, > 0 additive
    uint16_t* shownBuffer = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t clipX = 0;  // the drawing window; coordinates of the drawing operations are relative
    int32_t clipY = 0;  // to its origin
    int32_t clipWidth = 0;
    int32_t clipHeight = 0;
    uint16_t* backBuffer = nullptr;   // rows of width pixels
    uint16_t* depthBuffer = nullptr;  // width x height 16-bit depth values, from UpperMalloc
    PlotRoutine plot = PlotPlain;

    Gp2xScreen() = default;
    ~Gp2xScreen();  // the steps of ScreenCleanup
    Gp2xScreen(const Gp2xScreen&) = delete;
    Gp2xScreen& operator=(const Gp2xScreen&) = delete;

    // Opens the hardware and prepares both buffers. The framebuffers are 320 pixels wide and 240
    // high: another width is taken as 320, a height outside 1..240 as 240. When the hardware cannot
    // be mapped the screen stays closed (no back buffer) and draws nothing.
    void ScreenInit(int32_t mode, int32_t width, int32_t height, uint8_t rotated);
    // Exit-time clean-up: frees the depth buffer, prints "Cleaning up...", restores the display
    // registers and the CPU clock, releases upper memory.
    void ScreenCleanup();
    // Frees the depth buffer and forgets both buffers.
    void ScreenRelease();

    // Shows the finished back buffer on the next vertical sync and draws into the other one; hands
    // the buffers to the 3D front end; blend back to opaque.
    void ScreenFlip();
    // The same swap, without the hand-over and without the blend reset.
    void ScreenFlipDirect();
    // A ScreenFlipDirect when framebuffer B is being shown.
    void ScreenShowFirstBuffer();

    // Blitter operations; each returns when the blitter is idle again.
    void BlitClear();
    void ScreenFillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);  // clipped
    void BlitFillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);    // unclipped
    void BlitCopy(uint32_t sourcePhysical, int32_t sourceX, int32_t sourceY, int32_t sourceStride,
                  int32_t x, int32_t y, int32_t w, int32_t h);
    void BlitCopyKeyed(uint32_t sourcePhysical, int32_t sourceX, int32_t sourceY, int32_t sourceStride,
                       int32_t x, int32_t y, int32_t w, int32_t h, uint16_t key);
    void BlitterSync();

    // Clamps the amount to -255..255 and chooses the plot routine by its sign.
    void SetBlendMode(int32_t amount);
    void ScreenDrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
    void ScreenDimensions(int32_t& w, int32_t& h) const;
    void SetCpuClock(uint32_t mhz);
    // Rotates a width x height frame 90 degrees counter-clockwise in place. A frame of more than
    // 320 x 240 pixels is refused (with a message) and left as it is.
    void RotateFrame320(uint16_t* pixels);

    // Whether ScreenInit has opened the hardware.
    bool IsOpen() const { return backBuffer != nullptr; }

private:
    void RunBlitterCommand();
    void RunFlush();
    void WaitBlitter();
    void WriteBlitter(uint32_t offset, uint32_t value);
    void Swap();
    void Copy(uint32_t sourcePhysical, int32_t sourceX, int32_t sourceY, int32_t sourceStride, int32_t x,
              int32_t y, int32_t w, int32_t h, uint32_t command);
};

// The process-wide screen.
extern Gp2xScreen* TheScreen;

namespace platform {
struct RegisterWindow;
}
// The MMSP2 register window as ScreenInit mapped it, or null before.
platform::RegisterWindow* ScreenRegisterWindow();
