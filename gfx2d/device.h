// The graphics device: the one owner of every 2D resource a program names by number (sprite,
// screen and font slots, off-screen targets), the viewport, the colour keys and the end of every
// frame (flip, background, depth reset, frame-rate limit). It draws through the screen's blitter
// and plot routine; polygons and turned or stretched strip frames go through the 3D front end.
//
// Slot numbers from a program are checked here: a number outside its table does nothing (reads
// give 0 or an empty result).
#pragma once

#include <cstdint>
#include <string>

#include "gfx2d/bitmap_font.h"
#include "gfx2d/colour.h"
#include "gfx2d/surface.h"

// Per sprite slot: the texel grid the 3D front end samples, the size the 2D operations use, and
// the frame size of a strip (0 = not a strip).
struct SpriteInfo {
    int16_t textureWidth;
    int16_t textureHeight;
    int16_t width;
    int16_t height;
    int16_t frameWidth;
    int16_t frameHeight;
};

struct OffscreenTarget {
    int32_t sprite = 0;  // the sprite slot that holds the target's pixels
};

class OpenGLRainbows {
public:
    static constexpr int32_t kSpriteSlots = 65536;
    static constexpr int32_t kScreenSlots = 8;
    static constexpr int32_t kFontSlots = 32;
    static constexpr int32_t kTargets = 32;
    static constexpr int32_t kScratchSprite = 65503;  // holds the back buffer under a selected target
    static constexpr int32_t kMaxTargetSide = 4096;

    OpenGLRainbows();
    virtual ~OpenGLRainbows();
    OpenGLRainbows(const OpenGLRainbows&) = delete;
    OpenGLRainbows& operator=(const OpenGLRainbows&) = delete;

    // ---- Life, timing and viewport ----
    // Opens the screen; only width, height and the frame rate take effect. Always 1.
    int Init(void* reserved, int32_t width, int32_t height, int32_t reserved2, int32_t fps, int32_t option,
             uint8_t fullScreen);
    // Closes a selected target, flips, starts the new back buffer from screen slot 0 (or black),
    // resets the depth buffer and waits for the frame-rate limit. The milliseconds waited + 1.0.
    double EndFrame();
    int PollEvents() { return 1; }
    void SetFrameRate(int32_t fps);
    // The viewport (w or h below 1: the whole screen), the clip window (the viewport within the
    // screen) and the front end's 2D projection.
    void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
    void SetSize(int32_t width, int32_t height);
    int EnterFullScreen();
    int LeaveFullScreen();
    void SetColourKey(uint32_t colour);
    void ResetStartTime();
    void Reopen(int32_t, int32_t, int32_t, int32_t) {}
    void DrawText3D(int32_t, const char*, float, float, float, float) {}
    void DrawSprite3D(int16_t, float, float, float, float) {}
    // Blend amount from -1 to 1: 0 opaque, positive additive, negative translucent.
    void SetBlendAmount(float amount);
    // Milliseconds since the start time.
    double DeviceTime() const;

    // ---- Slots and loaders ----
    // The loaders: 1 loaded, 0 not, with what failed in failure when it is given.
    int LoadSpriteFile(int32_t n, const char* file, uint32_t key, std::string* failure = nullptr);
    int LoadScreenImage(int32_t n, const char* file, std::string* failure = nullptr);
    void FreeSprite(int32_t n);
    void FreeScreenSlot(int32_t n);
    void ResetAllSlots();
    void CreateScreenSlot(int32_t n);
    int CopyScreenToSprite(int32_t n, int32_t x, int32_t y, int32_t w, int32_t h);
    void SetStripFrameSize(int32_t n, int32_t frameWidth, int32_t frameHeight);
    void SpriteSize(int32_t n, int32_t& width, int32_t& height) const;
    void FontSize(int32_t n, int32_t& width, int32_t& height) const;
    int LoadFont(int32_t n, const char* file, std::string* failure = nullptr);
    void InstallDefaultFont(int32_t n);
    void DrawScreenSlot(int32_t n);

    // ---- Drawing ----
    void SetPixel(float x, float y, uint32_t colour);
    uint32_t GetPixel(int32_t x, int32_t y) const;
    void DrawLine(float x1, float y1, float x2, float y2, uint32_t colour);
    void FillRect(float x, float y, float w, float h, uint32_t colour);
    void DrawSprite(int32_t n, float x, float y);
    void DrawSpriteStretched(int32_t n, float x, float y, float w, float h);
    void DrawStripFrame(int32_t n, int32_t frame, float x, float y);
    void DrawSpriteRotatedZoomed(int32_t n, float x, float y, float angle, float zoom);
    void PrintText(int32_t font, const char* text, float x, float y);
    uint8_t SpriteCollision(int32_t a, int32_t b, int32_t xa, int32_t ya, int32_t xb, int32_t yb) const;
    uint8_t StripFrameCollision(int32_t a, int32_t fa, int32_t xa, int32_t ya, int32_t b, int32_t fb, int32_t xb,
                                int32_t yb) const;
    // The colour key as a screen pixel reads it back: red, green, blue, 0 from the top byte down.
    uint32_t QuantisedColourKey() const;

    // ---- Off-screen targets ----
    void CreateOffscreen(int32_t s, int32_t n, int32_t w, int32_t h);
    void UseOffscreen(int32_t s);
    void UseBackBuffer();

    // ---- The 3D front end's texture ----
    // Sprite n becomes the front end's texture with its colour key; a negative n means none. The 3D
    // engine binds its textures here; polygons and turned or stretched strip frames, drawn through
    // the front end, bind theirs the same way.
    void BindSpriteTexture(int32_t n, int32_t second = 0, int32_t parameter = 0);

    // ---- Polygons and strip frames through the 3D front end ----
    // Binds sprite n (negative: no texture) and starts an empty polygon.
    void BeginPolygon(int32_t n);
    // Appends a vertex at viewport pixel (x, y) with texture position (u, v) in pixels of the bound
    // sprite (v from its top row) and colour c; a vertex of the colour key exactly gets alpha 0.
    void AddPolygonVertex(int32_t x, int32_t y, float u, float v, uint32_t c);
    // Draws the polygon as one fan; the vertices stay, so it can be drawn again or extended.
    void EndPolygon();
    // Frame f of strip n turned by angle degrees (clockwise) and zoomed about its centre, the
    // frame's top-left corner at (x, y) before turning; keyed texels are left out.
    void DrawStripFrameRotatedZoomed(int32_t n, int32_t f, float x, float y, float angle, float zoom);
    // Frame f of strip n stretched over w x h pixels from (x, y).
    void DrawStripFrameStretched(int32_t n, int32_t f, float x, float y, float w, float h);

    // ---- Saving ----
    // 1 written, 0 not (also for an empty sprite or one whose sizes do not describe its pixels).
    int SaveSprite(int32_t n, const char* name);
    int SaveScreen(const char* name);

    static bool ValidSprite(int32_t n) { return n >= 0 && n < kSpriteSlots; }
    static bool ValidScreen(int32_t n) { return n >= 0 && n < kScreenSlots; }
    static bool ValidFont(int32_t n) { return n >= 0 && n < kFontSlots; }

    SpriteInfo* spriteInfo = nullptr;  // kSpriteSlots entries
    float opacity = 0.0f;
    OffscreenTarget targets[kTargets];
    int32_t currentTarget = -1;  // -1: the back buffer
    Surface sprites[kSpriteSlots];
    Surface screens[kScreenSlots];
    BitmapFont fonts[kFontSlots];
    int32_t width = 0;
    int32_t height = 0;
    uint8_t fullScreen = 0;
    int32_t viewport[4] = {0, 0, 0, 0};  // x, y, w, h
    uint32_t colourKey = kDefaultColourKey;
    uint32_t fontColourKey = 0;
    double nextFrameTime = 0.0;
    double msPerFrame = 0.0;
    int32_t startSeconds = 0;
    int32_t startMicroseconds = 0;

private:
    void EmptySpriteInfo(int32_t n);
    // Frame f of strip n as a source rectangle inside its picture; false for no such frame.
    bool StripFrameRect(int32_t n, int32_t frame, int32_t& sx, int32_t& sy, int32_t& w, int32_t& h) const;
    // The texture rectangle of frame f of strip n: u from left to right, v from bottom to top.
    bool StripFrameTexture(int32_t n, int32_t f, float& left, float& right, float& bottom, float& top) const;
};

// The one graphics device: created by the engine's start-up, deleted by its shut-down.
extern OpenGLRainbows* GraphicsDevice;
