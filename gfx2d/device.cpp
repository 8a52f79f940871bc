/*
 * Implements the 2D graphics device on the software screen: sprite, background and font slots,
 * drawing, collision tests, frame pacing, off-screen targets and saving. Coordinates arrive as
 * floats and are truncated and saturated, and colours become RGB565 as they are written.
 * Off-screen targets swap pictures through the screen. UseOffscreen saves the screen into a
 * scratch sprite and draws the target onto it. UseBackBuffer saves the screen into the target's
 * sprite and restores the scratch copy, which is why EndFrame and the destructor call
 * UseBackBuffer first. Setting the viewport also sets the screen's clip window and the GL
 * projection.
 */
#include "gfx2d/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gfx2d/font.h"
#include "gfx2d/image.h"
#include "gfx3d/frontend/gl.h"
#include "gp2x/screen.h"
#include "platform/clock.h"
#include "runtime/convert.h"

OpenGLRainbows* GraphicsDevice = nullptr;

namespace {

int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Coordinates from floats: truncated toward zero, saturated.
int32_t Coordinate(float v) { return ToInt32(static_cast<double>(v)); }

// Draws opaque while it lives, then gives the screen back its blend amount.
//
// Switching off-screen targets copies the screen into a sprite, then clears the screen and draws
// the other saved picture back onto it (the target's, or the screen's as it was before the
// target). That clear and that draw are opaque whatever blend amount the program has set: blended,
// the saved picture would be mixed with (or added to) what the clear left, and would not come
// back as it was saved.
class OpaqueDrawing {
public:
    // Blend mode 0 is opaque. The previous amount is restored when the object is destroyed,
    // whichever way the scope is left.
    OpaqueDrawing() : saved_(TheScreen->blendAmount) { TheScreen->SetBlendMode(0); }
    ~OpaqueDrawing() { TheScreen->SetBlendMode(saved_); }
    OpaqueDrawing(const OpaqueDrawing&) = delete;
    OpaqueDrawing& operator=(const OpaqueDrawing&) = delete;

private:
    int32_t saved_;
};

// The top-left w x h pixels of a Surface as a picture of blue, green, red bytes.
std::vector<uint8_t> BgrPictureOf(const Surface& s, int32_t w, int32_t h) {
    // Three bytes per pixel, rows top down with no padding.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    uint8_t* p = out.data();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x, p += 3) {
            const uint16_t v = s.At(x, y);
            // Example: 0xFFFF gives 0xF8, 0xFC, 0xF8, with each channel's bits at the top of its
            // byte and the low bits zero.
            p[0] = static_cast<uint8_t>((v << 3) & 0xFF);
            p[1] = static_cast<uint8_t>((v >> 3) & 0xFC);
            p[2] = static_cast<uint8_t>((v >> 11) << 3);
        }
    return out;
}

}  // namespace

// ---- Life ---------------------------------------------------------------------------------------------

OpenGLRainbows::OpenGLRainbows() {
    // spriteInfo is zero-initialised on the heap, then every slot is marked empty with no strip
    // frame size.
    spriteInfo = new SpriteInfo[kSpriteSlots]();
    for (int32_t n = 0; n < kSpriteSlots; ++n) {
        EmptySpriteInfo(n);
        spriteInfo[n].frameWidth = spriteInfo[n].frameHeight = 0;
        sprites[n].Release();
    }
    for (Surface& s : screens) s.Release();
}

OpenGLRainbows::~OpenGLRainbows() {
    // Any selected target is written back first, so the screen is left as it was before the
    // target.
    UseBackBuffer();
    for (int32_t n = 0; n < kSpriteSlots; ++n) FreeSprite(n);
    for (Surface& s : screens) s.Release();
    delete[] spriteInfo;
    spriteInfo = nullptr;
}

void OpenGLRainbows::EmptySpriteInfo(int32_t n) {
    SpriteInfo& info = spriteInfo[n];
    // An empty slot has texture sizes -1 and width and height 0. Frame sizes are left as they are,
    // so a strip's frame size outlives a reload.
    info.textureWidth = info.textureHeight = -1;
    info.width = info.height = 0;
}

// The unnamed parameters are ignored. The frame limit starts from now, and a zero-size viewport
// selects the whole screen.
int OpenGLRainbows::Init(void*, int32_t w, int32_t h, int32_t, int32_t fps, int32_t, uint8_t) {
    SetFrameRate(fps);
    width = w;
    height = h;
    fullScreen = 0;
    TheScreen->ScreenInit(0, w, h, 0);
    nextFrameTime = DeviceTime();
    SetViewport(0, 0, 0, 0);
    return 1;
}

double OpenGLRainbows::DeviceTime() const {
    // Milliseconds since the start time that ResetStartTime stored. A negative microsecond part is
    // absorbed by the seconds term: a start of 10 s 900000 us and a time of 11 s 100000 us give
    // 1000 - 800 = 200 ms.
    const platform::TimeOfDay now = platform::ClockTimeOfDay();
    return static_cast<double>(now.seconds - startSeconds) * 1000.0 +
           static_cast<double>(now.microseconds - startMicroseconds) / 1000.0;
}

void OpenGLRainbows::ResetStartTime() {
    const platform::TimeOfDay now = platform::ClockTimeOfDay();
    // The seconds are saturated to 32 bits, and DeviceTime subtracts them again.
    startSeconds = Saturate32(now.seconds);
    startMicroseconds = static_cast<int32_t>(now.microseconds);
}

double OpenGLRainbows::EndFrame() {
    // Any off-screen target is written back first, so the flip shows the back buffer.
    UseBackBuffer();
    TheScreen->ScreenFlip();
    if (ScreenReady()) {
        // A picture in slot 0 is drawn as the start of the next frame; otherwise the buffer is
        // cleared.
        if (screens[0].height != 0) {
            screens[0].DrawBackground();
        } else {
            TheScreen->BlitClear();
        }
        // The depth buffer holds two bytes per pixel, and every entry becomes 0xFFFF.
        if (TheScreen->depthBuffer != nullptr)
            std::memset(TheScreen->depthBuffer, 0xFF, static_cast<size_t>(TheScreen->width) * TheScreen->height * 2);
    }

    // The frame-rate limit. A next-frame time more than one period ahead means the clock was set
    // back: waiting for it would stall for the length of the step, so the limit starts again now.
    const double t0 = DeviceTime();
    double now = t0;
    if (nextFrameTime - now > msPerFrame) nextFrameTime = now;
    while (nextFrameTime >= now) {
        // Converts the relative target back to absolute microseconds by adding the start time.
        // Waiting until one microsecond past it lets the loop end once the clock has passed
        // nextFrameTime.
        const double target = (nextFrameTime + startSeconds * 1000.0) * 1000.0 + startMicroseconds;
        platform::ClockWaitUntil(SaturateToInt<uint64_t>(std::floor(target)) + 1);
        now = DeviceTime();
    }
    nextFrameTime += msPerFrame;
    if (msPerFrame > 0.0 && now > nextFrameTime) {
        // Missed frames are skipped, not caught up: the next frame time becomes the first period
        // boundary not before now.
        const double missed = std::floor((now - nextFrameTime) / msPerFrame);
        // Example: period 10, next time 60 and now 85. missed is 2, so one period jumps to 70, and
        // the loop then steps to 80 and 90.
        if (missed > 1.0) nextFrameTime += (missed - 1.0) * msPerFrame;
        while (now > nextFrameTime) {
            const double later = nextFrameTime + msPerFrame;
            if (!(later > nextFrameTime)) {  // a period below the clock's resolution
                nextFrameTime = now;
                break;
            }
            nextFrameTime = later;
        }
    }
    // Returns the milliseconds spent after the flip (mostly waiting) plus 1.
    return (now - t0) + 1.0;
}

// A limit of 0 or less means 2 ms a frame.
void OpenGLRainbows::SetFrameRate(int32_t fps) { msPerFrame = fps > 0 ? 1000.0 / fps : 2.0; }

void OpenGLRainbows::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    Gp2xScreen& screen = *TheScreen;
    // A width or height below 1 selects the whole screen, as Init, SetSize and UseBackBuffer use
    // it.
    if (w < 1 || h < 1) {
        w = screen.width;
        h = screen.height;
    }
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = w;
    viewport[3] = h;
    // The clip window is the viewport's part of the screen: its origin at the viewport's (moved
    // to the screen edge when negative), its size cut at the screen's right and bottom edges.
    const int64_t left = std::clamp<int64_t>(x, 0, screen.width);
    const int64_t top = std::clamp<int64_t>(y, 0, screen.height);
    screen.clipX = static_cast<int32_t>(left);
    screen.clipY = static_cast<int32_t>(top);
    // Example: on a 320 x 240 screen, viewport (-10, 200, 100, 100) gives clip origin (0, 200) and
    // size 100 x 40.
    screen.clipWidth = static_cast<int32_t>(std::clamp<int64_t>(w, 0, screen.width - left));
    screen.clipHeight = static_cast<int32_t>(std::clamp<int64_t>(h, 0, screen.height - top));

    // The projection puts (0, 0) at the viewport's top-left with y growing downward, and depth
    // testing is off.
    GlCullFace(kGlFront);
    GlLoadIdentity();
    GlEnableDepthTest(0);
    GlViewport(x, y, w, h);
    GlOrtho(0, w, h, 0, -1.0f, 1.0f);
}

void OpenGLRainbows::SetSize(int32_t w, int32_t h) {
    width = w;
    height = h;
    SetViewport(0, 0, 0, 0);
}

int OpenGLRainbows::EnterFullScreen() {
    // Only the flag changes; the screen is not touched.
    fullScreen = 1;
    return 1;
}

int OpenGLRainbows::LeaveFullScreen() {
    fullScreen = 0;
    return 1;
}

// Sets the key for sprites, grabs and targets and also the key that font loads use.
void OpenGLRainbows::SetColourKey(uint32_t colour) { colourKey = fontColourKey = colour; }

void OpenGLRainbows::SetBlendAmount(float amount) {
    const BlendSetting s = BlendFor(amount);
    TheScreen->SetBlendMode(s.amount);
    opacity = s.opacity;
}

// ---- Slots --------------------------------------------------------------------------------------------

int OpenGLRainbows::LoadSpriteFile(int32_t n, const char* file, uint32_t key, std::string* failure) {
    // The slot is freed before reading, so any failure leaves it empty.
    if (!ValidSprite(n)) return 0;
    FreeSprite(n);
    RgbaImage image;
    if (!LoadPictureFile(image, file, key, failure)) return 0;
    if (image.width == 0 || image.height == 0) return 0;
    sprites[n].FromImage(image, key);
    SpriteInfo& info = spriteInfo[n];
    // Sizes are stored in 16 bits, and for a loaded file the texture size equals the picture size.
    info.textureWidth = info.width = static_cast<int16_t>(image.width);
    info.textureHeight = info.height = static_cast<int16_t>(image.height);
    return 1;
}

int OpenGLRainbows::LoadScreenImage(int32_t n, const char* file, std::string* failure) {
    if (!ValidScreen(n)) return 0;
    RgbaImage image;
    if (!LoadPictureFile(image, file, kNoColourKey, failure)) return 0;
    if (image.width == 0 || image.height == 0) return 0;
    // Screen slots have no transparent colour.
    screens[n].FromImage(image, kNoColourKey);
    return 1;
}

void OpenGLRainbows::FreeSprite(int32_t n) {
    if (!ValidSprite(n)) return;
    EmptySpriteInfo(n);
    sprites[n].Release();
}

void OpenGLRainbows::FreeScreenSlot(int32_t n) {
    if (ValidScreen(n)) screens[n].Release();
}

void OpenGLRainbows::ResetAllSlots() {
    for (int32_t n = 0; n < kSpriteSlots; ++n) FreeSprite(n);
    for (Surface& s : screens) s.Release();
}

void OpenGLRainbows::CreateScreenSlot(int32_t n) {
    // Grabs the whole screen with the current colour key.
    if (ValidScreen(n)) screens[n].GrabScreen(0, 0, TheScreen->width, TheScreen->height, colourKey);
}

int OpenGLRainbows::CopyScreenToSprite(int32_t n, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Returns 1 even for an invalid slot.
    if (!ValidSprite(n)) return 1;
    // GrabScreen takes two corners, so the far corner is x + w, y + h, saturated.
    sprites[n].GrabScreen(x, y, Saturate32(static_cast<int64_t>(x) + w), Saturate32(static_cast<int64_t>(y) + h),
                          colourKey);
    SpriteInfo& info = spriteInfo[n];
    // The stored size is the one asked for, cast to 16 bits, whatever the grab produced.
    info.textureWidth = info.width = static_cast<int16_t>(w);
    info.textureHeight = info.height = static_cast<int16_t>(h);
    return 1;
}

void OpenGLRainbows::SetStripFrameSize(int32_t n, int32_t frameWidth, int32_t frameHeight) {
    if (!ValidSprite(n)) return;
    spriteInfo[n].frameWidth = static_cast<int16_t>(frameWidth);
    spriteInfo[n].frameHeight = static_cast<int16_t>(frameHeight);
}

void OpenGLRainbows::SpriteSize(int32_t n, int32_t& w, int32_t& h) const {
    w = h = 0;
    if (!ValidSprite(n)) return;
    w = sprites[n].width;
    h = sprites[n].height;
}

void OpenGLRainbows::FontSize(int32_t n, int32_t& w, int32_t& h) const {
    w = h = 0;
    if (!ValidFont(n)) return;
    w = fonts[n].glyphWidth;
    h = fonts[n].glyphHeight;
}

int OpenGLRainbows::LoadFont(int32_t n, const char* file, std::string* failure) {
    // Fonts load with fontColourKey, which SetColourKey keeps equal to colourKey.
    return ValidFont(n) ? fonts[n].Load(file, fontColourKey, failure) : 0;
}

void OpenGLRainbows::InstallDefaultFont(int32_t n) {
    if (!ValidFont(n)) return;
    RgbaImage image;
    // If the built-in picture cannot be built, the slot is left as it was.
    if (BuildDefaultFontImage(image)) fonts[n].FromImage(image);
}

void OpenGLRainbows::DrawScreenSlot(int32_t n) {
    if (ValidScreen(n)) screens[n].Draw(0, 0, 0, 0, screens[n].width, screens[n].height);
}

// ---- Drawing ------------------------------------------------------------------------------------------

void OpenGLRainbows::SetPixel(float x, float y, uint32_t colour) {
    if (!ScreenReady()) return;
    Gp2xScreen& s = *TheScreen;
    // Tested against the whole screen, not the clip window.
    const int64_t px = static_cast<int64_t>(Coordinate(x)) + s.clipX;
    const int64_t py = static_cast<int64_t>(Coordinate(y)) + s.clipY;
    if (px < 0 || px >= s.width || py < 0 || py >= s.height) return;
    s.plot(s.backBuffer + py * s.width + px, ColourToRgb565(colour), &s);
}

// The RGB565 pixel comes back as 0x00BBGGRR with each channel's low bits zero.
uint32_t OpenGLRainbows::GetPixel(int32_t x, int32_t y) const { return Rgb565ToColour(ScreenGetPixel(x, y)); }

void OpenGLRainbows::DrawLine(float x1, float y1, float x2, float y2, uint32_t colour) {
    if (!ScreenReady()) return;
    TheScreen->ScreenDrawLine(Coordinate(x1), Coordinate(y1), Coordinate(x2), Coordinate(y2), ColourToRgb565(colour));
}

void OpenGLRainbows::FillRect(float x, float y, float w, float h, uint32_t colour) {
    if (!ScreenReady()) return;
    // Negative sizes are flipped so the rectangle ends at the given edge. Example: x 10 with w -4
    // becomes x 7 with w 4, covering 7..10.
    if (w < 0) {
        x = x + (w + 1);
        w = -w;
    }
    if (h < 0) {
        y = y + (h + 1);
        h = -h;
    }
    TheScreen->ScreenFillRect(Coordinate(x), Coordinate(y), Coordinate(w), Coordinate(h), ColourToRgb565(colour));
}

void OpenGLRainbows::DrawSprite(int32_t n, float x, float y) {
    if (!ValidSprite(n)) return;
    const Surface& s = sprites[n];
    s.Draw(Coordinate(x), Coordinate(y), 0, 0, s.width, s.height);
}

void OpenGLRainbows::DrawSpriteStretched(int32_t n, float x, float y, float w, float h) {
    if (!ValidSprite(n)) return;
    // The far corner is computed in float, then both corners are truncated.
    sprites[n].DrawStretched(Coordinate(x), Coordinate(y), Coordinate(x + w), Coordinate(y + h));
}

bool OpenGLRainbows::StripFrameRect(int32_t n, int32_t frame, int32_t& sx, int32_t& sy, int32_t& w, int32_t& h) const {
    const SpriteInfo& info = spriteInfo[n];
    const int32_t fw = info.frameWidth, fh = info.frameHeight;
    // No frame size, a frame wider than the strip, a negative frame or one below the picture:
    // there is no such frame.
    if (fw <= 0 || fh <= 0 || frame < 0) return false;
    // Frames run left to right, perRow to a row. Example: a 100-wide sprite with 32-wide frames
    // has 3 per row, so frame 4 starts at (32, fh).
    const int32_t perRow = info.width / fw;
    if (perRow < 1) return false;
    const int64_t top = static_cast<int64_t>(frame / perRow) * fh;
    // Only the frame's top must lie inside the picture. The collision test cuts the rest of the
    // frame to the picture itself.
    if (top >= sprites[n].height) return false;
    sx = (frame % perRow) * fw;
    sy = static_cast<int32_t>(top);
    w = fw;
    h = fh;
    return true;
}

void OpenGLRainbows::DrawStripFrame(int32_t n, int32_t frame, float x, float y) {
    int32_t sx, sy, w, h;
    if (!ValidSprite(n) || !StripFrameRect(n, frame, sx, sy, w, h)) return;
    // Draw takes source corners, from (sx, sy) to (sx + w, sy + h).
    sprites[n].Draw(Coordinate(x), Coordinate(y), sx, sy, sx + w, sy + h);
}

void OpenGLRainbows::DrawSpriteRotatedZoomed(int32_t n, float x, float y, float angle, float zoom) {
    if (!ValidSprite(n)) return;
    const Surface& sprite = sprites[n];
    Surface turned;
    // The rotated copy can be larger than the sprite. At zoom 1 it is centred on the sprite's own
    // box: a 32 x 32 sprite turned to 45 x 45 is drawn 6 pixels left and up.
    sprite.RotatedCopy(angle, turned);
    if (zoom == 1.0f) {
        const int64_t x0 = static_cast<int64_t>(Coordinate(x)) - (turned.width - sprite.width) / 2;
        const int64_t y0 = static_cast<int64_t>(Coordinate(y)) - (turned.height - sprite.height) / 2;
        turned.Draw(Saturate32(x0), Saturate32(y0), 0, 0, turned.width, turned.height);
        return;
    }
    // The rotated size is scaled by the zoom's magnitude, and the stretched box is centred on the
    // unrotated sprite's size.
    const float w = std::fabs(zoom * static_cast<float>(turned.width));
    const float h = std::fabs(zoom * static_cast<float>(turned.height));
    const int32_t x0 = Coordinate((w - static_cast<float>(sprite.width)) * -0.5f + x);
    const int32_t y0 = Coordinate((h - static_cast<float>(sprite.height)) * -0.5f + y);
    turned.DrawStretched(x0, y0, Saturate32(static_cast<int64_t>(x0) + Coordinate(w)),
                         Saturate32(static_cast<int64_t>(y0) + Coordinate(h)));
}

void OpenGLRainbows::PrintText(int32_t font, const char* text, float x, float y) {
    if (ValidFont(font)) fonts[font].Print(text, Coordinate(x), Coordinate(y));
}

uint8_t OpenGLRainbows::SpriteCollision(int32_t a, int32_t b, int32_t xa, int32_t ya, int32_t xb, int32_t yb) const {
    if (!ValidSprite(a) || !ValidSprite(b)) return 0;
    return static_cast<uint8_t>(Surface::SpriteOverlap(sprites[a], xa, ya, sprites[b], xb, yb));
}

uint8_t OpenGLRainbows::StripFrameCollision(int32_t a, int32_t fa, int32_t xa, int32_t ya, int32_t b, int32_t fb,
                                            int32_t xb, int32_t yb) const {
    if (!ValidSprite(a) || !ValidSprite(b)) return 0;
    // Frames whose whole rectangles do not meet where they are placed cannot overlap: cutting a
    // frame to its picture only makes it smaller. Most of a frame's tests end here, before a frame
    // is looked up. The test is the overlap test's own (edge to edge still meets).
    const auto extent = [this](int32_t n, int64_t& w, int64_t& h) {
        const SpriteInfo& info = spriteInfo[n];
        const bool strip = info.frameWidth != 0;
        w = strip ? info.frameWidth : info.width;
        h = strip ? info.frameHeight : info.height;
    };
    int64_t wa, ha, wb, hb;
    extent(a, wa, ha);
    extent(b, wb, hb);
    // Example: a at x 0 with width 10 and b at x 10. min(10, 20) = 10 is not below max(0, 10) =
    // 10, so the two still count as meeting.
    if (std::min(xa + wa, xb + wb) < std::max(xa, xb) || std::min(ya + ha, yb + hb) < std::max(ya, yb)) return 0;
    struct Placed {
        int32_t x, y, sx, sy, w, h;
    };
    // The source rectangle of a frame (the whole sprite when it is no strip), cut to the picture.
    auto place = [this](int32_t n, int32_t frame, int32_t x, int32_t y, Placed& p) {
        const SpriteInfo& info = spriteInfo[n];
        int32_t sx = 0, sy = 0, w = info.width, h = info.height;
        // A strip frame that does not exist gives no collision.
        if (info.frameWidth != 0 && !StripFrameRect(n, frame, sx, sy, w, h)) return false;
        const Surface& s = sprites[n];
        const int64_t left = std::max(sx, 0), top = std::max(sy, 0);
        const int64_t right = std::min<int64_t>(static_cast<int64_t>(sx) + w, s.width);
        const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(sy) + h, s.height);
        if (right <= left || bottom <= top) return false;
        // The position moves by however much the rectangle was cut at its left or top, so the
        // pixels stay where they would be drawn.
        p = {Saturate32(static_cast<int64_t>(x) + left - sx), Saturate32(static_cast<int64_t>(y) + top - sy),
             static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
             static_cast<int32_t>(bottom - top)};
        return true;
    };
    Placed pa, pb;
    if (!place(a, fa, xa, ya, pa) || !place(b, fb, xb, yb, pb)) return 0;
    return static_cast<uint8_t>(Surface::FrameOverlap(sprites[a], pa.x, pa.y, pa.sx, pa.sy, pa.w, pa.h, sprites[b], pb.x,
                                                      pb.y, pb.sx, pb.sy, pb.w, pb.h));
}

uint32_t OpenGLRainbows::QuantisedColourKey() const { return QuantisedKey(colourKey); }

// ---- Off-screen targets -------------------------------------------------------------------------------

void OpenGLRainbows::CreateOffscreen(int32_t s, int32_t n, int32_t w, int32_t h) {
    // A negative target number becomes large when cast to unsigned, so one test rejects both ends.
    if (static_cast<uint32_t>(s) >= kTargets || !ValidSprite(n)) return;
    if (w < 1 || w > kMaxTargetSide || h < 1 || h > kMaxTargetSide) return;
    // The texture size is the smallest power of two, at least 2, that holds the size: 100 x 40
    // gives 128 x 64.
    int32_t tw = 2, th = 2;
    while (w > tw) tw *= 2;
    while (h > th) th *= 2;
    // The sprite's picture is replaced by a transparent one, and width and height record the
    // requested size inside it.
    FreeSprite(n);
    RgbaImage image;  // every pixel (0, 0, 0, 0): all transparent
    // If Prepare fails, the sprite stays empty but the target is still bound to it and sized.
    if (image.Prepare(tw, th)) sprites[n].FromImage(image, colourKey);
    targets[s].sprite = n;
    SpriteInfo& info = spriteInfo[n];
    info.textureWidth = static_cast<int16_t>(tw);
    info.textureHeight = static_cast<int16_t>(th);
    info.width = static_cast<int16_t>(w);
    info.height = static_cast<int16_t>(h);
}

void OpenGLRainbows::UseOffscreen(int32_t s) {
    if (static_cast<uint32_t>(s) >= kTargets) return;
    // Switching from one target to another first writes the current one back.
    if (currentTarget >= 0) UseBackBuffer();
    currentTarget = s;
    // The target's size is its sprite's stored size.
    const int32_t n = targets[s].sprite;
    const int32_t w = spriteInfo[n].width, h = spriteInfo[n].height;
    SetViewport(0, 0, w, h);
    // The screen's top-left w x h is saved into the scratch sprite, so UseBackBuffer can restore
    // it.
    CopyScreenToSprite(kScratchSprite, 0, 0, w, h);
    OpaqueDrawing opaque;
    // Filling with the key first keeps the target's transparent pixels key-coloured, so they read
    // back as transparent when the area is copied back.
    FillRect(0, 0, static_cast<float>(w), static_cast<float>(h), colourKey);
    DrawSprite(n, 0, 0);
}

void OpenGLRainbows::UseBackBuffer() {
    if (currentTarget >= 0) {
        // The target's area is saved into its sprite, then cleared to black, and the screen saved
        // by UseOffscreen is drawn back from the scratch sprite.
        const int32_t n = targets[currentTarget].sprite;
        const int32_t w = spriteInfo[n].width, h = spriteInfo[n].height;
        CopyScreenToSprite(n, 0, 0, w, h);
        OpaqueDrawing opaque;
        FillRect(0, 0, static_cast<float>(w), static_cast<float>(h), 0);
        DrawSprite(kScratchSprite, 0, 0);
    }
    // Always ends on the full-screen viewport, even when no target was selected.
    SetViewport(0, 0, 0, 0);
    currentTarget = -1;
}

// ---- Saving -------------------------------------------------------------------------------------------

int OpenGLRainbows::SaveSprite(int32_t n, const char* name) {
    if (!ValidSprite(n)) return 0;
    const Surface& s = sprites[n];
    const SpriteInfo& info = spriteInfo[n];
    const int32_t w = info.width, h = info.height, rowLength = info.textureWidth, rowCount = info.textureHeight;
    // The sizes must describe the pixels: rows of the Surface's width, no more rows than it has.
    if (!s.HasPixels() || rowLength != s.width || rowCount < 1 || rowCount > s.height || w < 1 || w > rowLength ||
        h < 1 || h > rowCount)
        return 0;
    // The whole texture area is converted, and w x h marks the part to write.
    const std::vector<uint8_t> picture = BgrPictureOf(s, rowLength, rowCount);
    // The key is compared in its read-back form, because the pixels have lost their low bits.
    return WritePictureFile(name, {picture.data(), w, h, rowLength, rowCount, true}, QuantisedColourKey());
}

int OpenGLRainbows::SaveScreen(const char* name) {
    if (!ScreenReady()) return 0;
    Surface grabbed;
    grabbed.GrabScreen(0, 0, TheScreen->width, TheScreen->height, colourKey);
    // The saved size is the device's width and height, which must fit inside the grabbed screen.
    if (!grabbed.HasPixels() || width < 1 || height < 1 || width > grabbed.width || height > grabbed.height) return 0;
    const std::vector<uint8_t> picture = BgrPictureOf(grabbed, width, height);
    return WritePictureFile(name, {picture.data(), width, height, width, height, true}, QuantisedColourKey());
}
