// The engine's RGB565 picture: every sprite, screen slot, off-screen target and font glyph.
//
// Its pixels live in upper memory, so that the screen's blitter copies an opaque draw in one
// command. A pixel equal to the colour key stands for transparency when the Surface has
// transparent pixels; one flag per row says whether that row holds such a pixel. Coordinates of
// the drawing operations are relative to the screen's clip window.
#pragma once

#include <cstdint>

#include "gfx2d/colour.h"

struct RgbaImage;

// A source rectangle of a picture; right and bottom are inclusive.
struct ImageRect {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
};

class Surface {
public:
    int32_t width = 0;
    int32_t height = 0;
    uint16_t colourKey = kDefaultColourKey565;
    uint8_t hasTransparent = 0;
    uint16_t* pixels = nullptr;    // width x height, rows top to bottom, from UpperMalloc
    uint8_t* rowFlags = nullptr;   // height bytes, from UpperMalloc

    Surface() = default;
    ~Surface() { Release(); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool HasPixels() const { return pixels != nullptr; }

    // Both buffers freed; sizes and flag 0; the colour key stays.
    void Release();

    // The rectangle of the image (the whole image without one); pixels with alpha 0 become the
    // key (0x00BBGGRR, kNoColourKey for none). A right or bottom past the image is cut to it and
    // written back into rect.
    void FromImage(const RgbaImage& image, uint32_t key, ImageRect* rect = nullptr);
    // Reads a BMP, else a PNG file with the key, then FromImage.
    void LoadFile(const char* name, uint32_t key, ImageRect* rect = nullptr);
    // The built-in 14 x 14 picture: white crossing lines on blue.
    void MakePlaceholder();
    Surface& CopyFrom(const Surface& source);
    // Rows become columns: pixel (x, y) moves to (y, x).
    void Transposed();
    // A copy of the whole back buffer.
    void CreateScreenSized();
    // A copy of the |x - x1| x |y - y1| area whose top-left is (x, y) of the clip window. Parts of
    // it outside the clip window are in the key colour and transparent.
    void GrabScreen(int32_t x, int32_t y, int32_t x1, int32_t y1, uint32_t key);
    // destination := this picture turned by the angle (degrees, clockwise on the screen) about its
    // centre, in a square whose uncovered area is in the colour key.
    void RotatedCopy(float angle, Surface& destination) const;

    // Draws the source columns sx0 .. sx1 - 1 and rows sy0 .. sy1 - 1 with their top-left at (x, y).
    void Draw(int32_t x, int32_t y, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) const;
    // Draws the whole picture scaled into the rectangle between the two corners.
    void DrawStretched(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
    // Copies the picture to the top-left of the back buffer, ignoring the clip window.
    void DrawBackground() const;

    // Pixel-exact overlap of a at (ax, ay) and b at (bx, by) over x0 <= x < x1, y0 <= y < y1.
    // Positions outside a Surface's pixels are transparent.
    static int Overlap(const Surface& a, int32_t ax, int32_t ay, const Surface& b, int32_t bx, int32_t by,
                       int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    static int SpriteOverlap(const Surface& a, int32_t ax, int32_t ay, const Surface& b, int32_t bx, int32_t by);
    // Two source rectangles (sx, sy, w, h) of a and b placed at (ax, ay) and (bx, by).
    static int FrameOverlap(const Surface& a, int32_t ax, int32_t ay, int32_t asx, int32_t asy, int32_t aw, int32_t ah,
                            const Surface& b, int32_t bx, int32_t by, int32_t bsx, int32_t bsy, int32_t bw, int32_t bh);

    // Writes the picture as a 24-bit BMP file: 1 written, 0 not.
    int SaveBmp(const char* name) const;

    uint16_t At(int32_t x, int32_t y) const { return pixels[static_cast<int64_t>(y) * width + x]; }

private:
    // Both buffers for width x height; false (after "Out of memory") when upper memory has no room.
    bool Allocate(int64_t w, int64_t h);
    bool Solid(int64_t x, int64_t y) const;
};

// The back-buffer pixel at (x, y) of the clip window; 0 off the screen.
uint16_t ScreenGetPixel(int32_t x, int32_t y);

// The sine of an angle in degrees in 16.16 fixed point, from the polynomial that RotatedCopy uses.
int32_t FixedSine(float degrees);

// Whether the screen has buffers to draw into.
bool ScreenReady();
