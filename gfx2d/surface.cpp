/*
 * Keeps pictures as 16-bit RGB565 arrays in upper memory, each with a flag byte per row and a
 * hasTransparent flag marking where pixels equal colourKey, and draws them onto TheScreen's back
 * buffer inside its clip window. Surfaces come from RGBA images, screen grabs, copies,
 * transposition and rotation; a picture with no transparent pixel gets kNoKey565 as its key.
 * Drawing uses the screen's blit calls when blending is off and per-pixel plot otherwise; Overlap
 * searches for a position solid in two pictures, and SaveBmp writes a 24-bit BMP.
 */
#include "gfx2d/surface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gfx2d/image.h"
#include "gp2x/screen.h"
#include "gp2x/upper_memory.h"
#include "runtime/convert.h"

namespace {

// The clip window, kept inside the screen's buffer.
struct ClipWindow {
    int64_t x, y, width, height;
};

// Clamps the window into the back buffer: on a 320-pixel-wide screen, clipX 300 and clipWidth 50
// give width 20; a negative origin gives an empty window.
ClipWindow Clip() {
    const Gp2xScreen& s = *TheScreen;
    ClipWindow c{s.clipX, s.clipY, s.clipWidth, s.clipHeight};
    c.width = std::clamp<int64_t>(c.width, 0, std::max<int64_t>(0, s.width - c.x));
    c.height = std::clamp<int64_t>(c.height, 0, std::max<int64_t>(0, s.height - c.y));
    if (c.x < 0 || c.y < 0) c.width = c.height = 0;
    return c;
}

uint16_t* BackBufferAt(int64_t x, int64_t y) { return TheScreen->backBuffer + y * TheScreen->width + x; }

int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Upper memory for a buffer of the given size, or null when the size is beyond what it can hold.
void* UpperAllocate(int64_t bytes) {
    if (bytes <= 0 || bytes > static_cast<int64_t>(kUpperMemoryBytes)) return nullptr;
    return UpperMalloc(static_cast<uint32_t>(bytes));
}

// Whether a row of pixels holds the key; without an early exit, so that the loop runs on vectors.
bool HoldsKey(const uint16_t* row, int64_t n, uint16_t key) {
    bool found = false;
    for (int64_t i = 0; i < n; ++i) found |= row[i] == key;
    return found;
}

}  // namespace

bool ScreenReady() { return TheScreen != nullptr && TheScreen->IsOpen(); }

// ---- Life -----------------------------------------------------------------------------------------

void Surface::Release() {
    if (pixels != nullptr) UpperFree(pixels);
    if (rowFlags != nullptr) UpperFree(rowFlags);
    pixels = nullptr;
    rowFlags = nullptr;
    width = height = 0;
    hasTransparent = 0;
}

bool Surface::Allocate(int64_t w, int64_t h) {
    Release();
    const int64_t most = kUpperMemoryBytes;
    // Each side is limited before w * h * 2 is formed; UpperAllocate then refuses a product beyond
    // upper memory. Both failures print the same message.
    if (w < 1 || h < 1 || w > most || h > most) {
        std::printf("Out of memory\n");
        return false;
    }
    pixels = static_cast<uint16_t*>(UpperAllocate(w * h * 2));
    rowFlags = pixels != nullptr ? static_cast<uint8_t*>(UpperAllocate(h)) : nullptr;
    if (pixels == nullptr || rowFlags == nullptr) {
        std::printf("Out of memory\n");
        Release();
        return false;
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    std::memset(rowFlags, 0, static_cast<size_t>(h));
    return true;
}

void Surface::FromImage(const RgbaImage& image, uint32_t key, ImageRect* rect) {
    colourKey = KeyToRgb565(key);
    Release();
    // Without rect the whole image is taken; with one, its right and bottom are clamped in the
    // caller's rect too, so for a 100 x 50 image a right of 200 becomes 99. A negative left or top
    // is refused below.
    ImageRect r{0, image.width - 1, 0, image.height - 1};
    if (rect != nullptr) {
        if (rect->bottom >= image.height) rect->bottom = image.height - 1;
        if (rect->right >= image.width) rect->right = image.width - 1;
        r = *rect;
    }
    // A rectangle that does not lie in the image, or holds no pixel, gives an empty Surface.
    if (image.data == nullptr || r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom) return;
    const int64_t w = static_cast<int64_t>(r.right) - r.left + 1;
    const int64_t h = static_cast<int64_t>(r.bottom) - r.top + 1;
    if (!Allocate(w, h)) return;

    uint16_t* out = pixels;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* in = image.Pixel(r.left, static_cast<int32_t>(r.top + y));
        for (int64_t x = 0; x < w; ++x, in += 4, ++out) {
            // Only alpha 0 becomes the key; any other alpha is drawn fully opaque, its value
            // dropped.
            if (in[3] == 0) {
                *out = colourKey;
                rowFlags[y] = 1;
                hasTransparent = 1;
            } else {
                *out = RgbToRgb565(in[0], in[1], in[2]);
            }
        }
    }
    // Transposed and RotatedCopy compare pixels with colourKey without looking at hasTransparent,
    // so they then compare with kNoKey565.
    if (hasTransparent == 0) colourKey = kNoKey565;
}

void Surface::LoadFile(const char* name, uint32_t key, ImageRect* rect) {
    Release();
    RgbaImage image;
    if (LoadPictureFile(image, name, key)) FromImage(image, key, rect);
}

void Surface::MakePlaceholder() {
    RgbaImage image;
    if (!image.Prepare(14, 14)) return;
    for (int32_t y = 0; y < 14; ++y)
        for (int32_t x = 0; x < 14; ++x) {
            uint8_t* p = image.Pixel(x, y);
            // The third byte and alpha are set to 255 on all 196 pixels; the bytes not written
            // here stay as Prepare left them.
            p[2] = p[3] = 255;
        }
    for (int32_t i = 4; i <= 9; ++i)
        for (int32_t x : {i, 14 - i, 15 - i}) std::memset(image.Pixel(x, i), 255, 4);
    FromImage(image, kNoColourKey);
}

Surface& Surface::CopyFrom(const Surface& source) {
    Release();
    colourKey = source.colourKey;
    if (source.pixels == nullptr || !Allocate(source.width, source.height)) return *this;
    std::memcpy(pixels, source.pixels, static_cast<size_t>(width) * height * 2);
    if (source.rowFlags != nullptr) std::memcpy(rowFlags, source.rowFlags, static_cast<size_t>(height));
    hasTransparent = source.hasTransparent;
    return *this;
}

// Width and height swap; hasTransparent and colourKey are kept and the row flags are worked out
// again for the new rows. Without memory the Surface is released.
void Surface::Transposed() {
    if (pixels == nullptr) return;
    const int64_t oldWidth = width, oldHeight = height;
    auto* turned = static_cast<uint16_t*>(UpperAllocate(oldWidth * oldHeight * 2));
    auto* flags = turned != nullptr ? static_cast<uint8_t*>(UpperAllocate(oldWidth)) : nullptr;
    if (turned == nullptr || flags == nullptr) {
        if (turned != nullptr) UpperFree(turned);
        std::printf("Out of memory\n");
        Release();
        return;
    }
    // New row x holds old column x; its flag says whether it holds a key pixel.
    for (int64_t x = 0; x < oldWidth; ++x) {
        flags[x] = 0;
        for (int64_t y = 0; y < oldHeight; ++y) {
            const uint16_t p = pixels[y * oldWidth + x];
            // Old pixel (x, y) goes to new row x, column y: in a 3 x 2 picture old (2, 1) lands at
            // index 1 + 2 x 2 = 5.
            turned[y + x * oldHeight] = p;
            if (p == colourKey) flags[x] = 1;
        }
    }
    UpperFree(pixels);
    UpperFree(rowFlags);
    pixels = turned;
    rowFlags = flags;
    width = static_cast<int32_t>(oldHeight);
    height = static_cast<int32_t>(oldWidth);
}

void Surface::CreateScreenSized() {
    Release();
    // The whole back buffer is copied, ignoring the clip window; flags stay clear, so nothing is
    // transparent.
    if (!ScreenReady() || !Allocate(TheScreen->width, TheScreen->height)) return;
    std::memcpy(pixels, TheScreen->backBuffer, static_cast<size_t>(width) * height * 2);
}

void Surface::GrabScreen(int32_t x32, int32_t y32, int32_t x1, int32_t y1, uint32_t key) {
    Release();
    const int64_t x = x32, y = y32;
    // The size comes from the corner differences, but the grab always starts at (x32, y32)
    // relative to the clip window: (10, 20) and (50, 5) grab 40 x 15 pixels from (10, 20).
    const int64_t w = std::llabs(x - x1), h = std::llabs(y - y1);
    // A zero area is an empty Surface.
    if (w == 0 || h == 0) return;
    // The size is set before the screen checks, so without a screen or outside the window the
    // Surface has a size but no pixels.
    width = Saturate32(w);
    height = Saturate32(h);
    if (!ScreenReady()) return;
    const ClipWindow clip = Clip();
    // Wholly outside the clip window: the Surface keeps its size without pixels.
    if (x + w < 0 || x >= clip.width || y + h < 0 || y >= clip.height) return;
    const bool partial = x < 0 || y < 0 || x + w > clip.width || y + h > clip.height;
    if (!Allocate(w, h)) return;

    colourKey = ColourToRgb565(key);
    // A grab reaching past the window starts as all key pixels with every row flagged, so the
    // parts outside come out transparent.
    if (partial) {
        std::fill(pixels, pixels + w * h, colourKey);
        std::memset(rowFlags, 1, static_cast<size_t>(h));
        hasTransparent = 1;
    }
    // c0 to c1 and r0 to r1 are the Surface columns and rows inside the window: x = -5, w = 20 and
    // a window 100 wide give columns 5 to 19.
    const int64_t c0 = std::max<int64_t>(0, -x), c1 = std::min(w, clip.width - x);
    const int64_t r0 = std::max<int64_t>(0, -y), r1 = std::min(h, clip.height - y);
    for (int64_t r = r0; r < r1 && c0 < c1; ++r) {
        const uint16_t* in = BackBufferAt(clip.x + x + c0, clip.y + y + r);
        std::memcpy(pixels + r * w + c0, in, static_cast<size_t>(c1 - c0) * 2);
        if (HoldsKey(in, c1 - c0, colourKey)) {
            rowFlags[r] = 1;
            hasTransparent = 1;
        }
    }
    if (hasTransparent == 0) colourKey = kNoKey565;
}

// ---- Turning ----------------------------------------------------------------------------------------

int32_t FixedSine(float a) {
    // An angle that the folding below cannot bring down (it would subtract without end) is reduced
    // first; one that is not a number turns by nothing.
    if (!std::isfinite(a)) a = 0.0f;
    if (std::fabs(a) > 1.0e6f) a = std::fmod(a, 360.0f);
    while (a > 360.0f) a -= 360.0f;
    while (a < 0.0f) a += 360.0f;
    // Folds 180 to 360 onto 0 to -180 with the sign kept: 270 becomes -90.
    if (a > 180.0f) a = 180.0f - a;
    const float x = a / 57.296f;
    float y = (x * 1.2732446f) + (std::fabs(x) * (x * -0.40528795f));
    y = y + ((std::fabs(y) * y - y) * 0.225f);
    // The result is 16.16 fixed point: at a = 90, x is near 1.5708, both steps give y = 1.0, and
    // so about 65536.
    return ToInt32(static_cast<double>(y * 65536.0f));
}

void Surface::RotatedCopy(float angle, Surface& destination) const {
    destination.Release();
    // A square 142 / 100 times the longer side: a 100 x 50 picture gives side 142.
    const int64_t side = 142 * static_cast<int64_t>(std::max(width, height)) / 100;
    if (side <= 0 || pixels == nullptr) return;
    destination.pixels = static_cast<uint16_t*>(UpperAllocate(side * side * 2));
    destination.rowFlags = destination.pixels != nullptr ? static_cast<uint8_t*>(UpperAllocate(side)) : nullptr;
    if (destination.rowFlags == nullptr) {
        destination.Release();
        return;
    }
    destination.width = destination.height = static_cast<int32_t>(side);
    destination.colourKey = colourKey;

    const int64_t s = FixedSine(angle);
    const int64_t c = FixedSine(angle + 90.0f);
    const int64_t half = side / 2;
    uint16_t* out = destination.pixels;
    for (int64_t j = 0; j < side; ++j) {
        destination.rowFlags[j] = 0;
        const int64_t dy = j - half;
        for (int64_t i = 0; i < side; ++i, ++out) {
            const int64_t dx = i - half;
            // Each destination pixel takes the source position reached by turning its offset from
            // the destination centre and adding the source centre, each product shifted back from
            // 16.16 separately; positions off the source become the key and flag their row.
            const int64_t sx = ((dx * c) >> 16) - ((dy * s) >> 16) + width / 2;
            const int64_t sy = ((dx * s) >> 16) + ((dy * c) >> 16) + height / 2;
            *out = sx >= 0 && sx < width && sy >= 0 && sy < height ? At(static_cast<int32_t>(sx), static_cast<int32_t>(sy))
                                                                     : colourKey;
            if (*out == colourKey) {
                destination.rowFlags[j] = 1;
                destination.hasTransparent = 1;
            }
        }
    }
}

// ---- Drawing ----------------------------------------------------------------------------------------

void Surface::Draw(int32_t x32, int32_t y32, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) const {
    if (pixels == nullptr || !ScreenReady()) return;
    Gp2xScreen& screen = *TheScreen;
    const ClipWindow clip = Clip();
    // Source column c lands on clip column c + dx, source row r on clip row r + dy.
    const int64_t dx = static_cast<int64_t>(x32) - sx0, dy = static_cast<int64_t>(y32) - sy0;
    // The drawn part is the source rectangle sx0 to sx1, sy0 to sy1, cut to the Surface and the
    // window. Example: x32 = -3, sx0 = 2, sx1 = 10 and a wide window give dx = -5 and source
    // columns 5 to 9 on window columns 0 to 4.
    const int64_t end1 = std::min<int64_t>(sx1, width), rowEnd1 = std::min<int64_t>(sy1, height);
    const int64_t c0 = std::max<int64_t>({sx0, x32 < 0 ? sx0 - static_cast<int64_t>(x32) : sx0, 0});
    const int64_t r0 = std::max<int64_t>({sy0, y32 < 0 ? sy0 - static_cast<int64_t>(y32) : sy0, 0});
    const int64_t c1 = std::min(end1, clip.width - dx);
    const int64_t r1 = std::min(rowEnd1, clip.height - dy);
    if (c0 >= c1 || r0 >= r1) return;

    // Without blending, the screen's blit calls copy from the Surface's physical address, the
    // keyed call only when the Surface has transparent pixels.
    if (screen.blendAmount == 0) {
        const uint32_t source = UpperToPhysical(pixels);
        const auto sx = static_cast<int32_t>(c0), sy = static_cast<int32_t>(r0);
        const auto x = static_cast<int32_t>(clip.x + c0 + dx), y = static_cast<int32_t>(clip.y + r0 + dy);
        const auto w = static_cast<int32_t>(c1 - c0), h = static_cast<int32_t>(r1 - r0);
        if (hasTransparent != 0) {
            screen.BlitCopyKeyed(source, sx, sy, width * 2, x, y, w, h, colourKey);
        } else {
            screen.BlitCopy(source, sx, sy, width * 2, x, y, w, h);
        }
        return;
    }
    for (int64_t r = r0; r < r1; ++r) {
        // With blending each pixel goes through plot; rows without a key pixel skip the key
        // comparison.
        const bool keyed = hasTransparent != 0 && rowFlags[r] != 0;
        const uint16_t* in = pixels + r * width + c0;
        uint16_t* out = BackBufferAt(clip.x + c0 + dx, clip.y + r + dy);
        for (int64_t c = c0; c < c1; ++c, ++in, ++out) {
            if (!keyed || *in != colourKey) screen.plot(out, *in, &screen);
        }
    }
}

void Surface::DrawStretched(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    if (pixels == nullptr || !ScreenReady()) return;
    Gp2xScreen& screen = *TheScreen;
    const ClipWindow clip = Clip();
    // Corners may come in any order; the stretched area spans dw x dh pixels from the smaller
    // corner.
    const int64_t left = std::min(x0, x1), right = std::max(x0, x1);
    const int64_t top = std::min(y0, y1), bottom = std::max(y0, y1);
    const int64_t dw = right - left, dh = bottom - top;
    if (dh == 0) return;
    // i0 to i1 and j0 to j1 are the destination columns and rows inside the window.
    const int64_t i0 = left < 0 ? -left : 0, i1 = right > clip.width ? clip.width - left : dw;
    const int64_t j0 = top < 0 ? -top : 0, j1 = bottom > clip.height ? clip.height - top : dh;
    if (i0 >= i1 || j0 >= j1) return;
    // 16.16 steps through the source: i * step stays below 65536, so the column stays inside.
    const int64_t stepX = 65536 / dw, stepY = 65536 / dh;
    const bool keyed = hasTransparent != 0;
    for (int64_t j = j0; j < j1; ++j) {
        // Source row is j x height x stepY >> 16: for dh = 100 and height 50, stepY is 655 and j =
        // 99 reads row 49.
        const uint16_t* row = pixels + ((j * height * stepY) >> 16) * width;
        uint16_t* out = BackBufferAt(clip.x + left + i0, clip.y + top + j);
        for (int64_t i = i0; i < i1; ++i, ++out) {
            const uint16_t p = row[(i * width * stepX) >> 16];
            if (keyed && p == colourKey) continue;
            if (screen.blendAmount == 0) {
                *out = p;
            } else {
                screen.plot(out, p, &screen);
            }
        }
    }
}

// Copied to the screen's top left corner, not the clip window, cut to the screen, with no key.
void Surface::DrawBackground() const {
    if (pixels == nullptr || !ScreenReady()) return;
    Gp2xScreen& screen = *TheScreen;
    screen.BlitCopy(UpperToPhysical(pixels), 0, 0, width * 2, 0, 0, std::min(width, screen.width),
                    std::min(height, screen.height));
}

uint16_t ScreenGetPixel(int32_t x, int32_t y) {
    if (!ScreenReady()) return 0;
    const Gp2xScreen& s = *TheScreen;
    // Positions are relative to the clip origin but checked only against the whole screen; outside
    // it the answer is 0.
    const int64_t px = static_cast<int64_t>(x) + s.clipX, py = static_cast<int64_t>(y) + s.clipY;
    if (px < 0 || px >= s.width || py < 0 || py >= s.height) return 0;
    return *BackBufferAt(px, py);
}

// ---- Overlap ----------------------------------------------------------------------------------------

bool Surface::Solid(int64_t x, int64_t y) const {
    if (pixels == nullptr || x < 0 || y < 0 || x >= width || y >= height) return false;
    return hasTransparent == 0 || pixels[y * width + x] != colourKey;
}

int Surface::Overlap(const Surface& a, int32_t ax, int32_t ay, const Surface& b, int32_t bx, int32_t by, int32_t x0,
                     int32_t x1, int32_t y0, int32_t y1) {
    // A picture without pixels has no solid position.
    if (a.pixels == nullptr || b.pixels == nullptr) return 0;
    // Two opaque pictures overlap wherever their rectangles meet.
    if (a.hasTransparent == 0 && b.hasTransparent == 0) return 1;
    // Only positions on both pictures can be solid in both.
    const int64_t left = std::max<int64_t>({x0, ax, bx});
    const int64_t right = std::min<int64_t>({x1, static_cast<int64_t>(ax) + a.width, static_cast<int64_t>(bx) + b.width});
    const int64_t top = std::max<int64_t>({y0, ay, by});
    const int64_t bottom = std::min<int64_t>({y1, static_cast<int64_t>(ay) + a.height, static_cast<int64_t>(by) + b.height});
    // A 2 x 2 lattice first: even column offsets with even row offsets (from (x0, y0)), then even
    // with odd, odd with even, odd with odd.
    for (int pass = 0; pass < 4; ++pass) {
        // Each pass picks one parity of column and row offset, so every position in the range is
        // tried exactly once over the four passes. Example: left = 5 and x0 = 4 make pass 0 start
        // at x = 6.
        const int64_t firstX = left + ((left - x0 + (pass >> 1)) & 1);
        const int64_t firstY = top + ((top - y0 + (pass & 1)) & 1);
        for (int64_t x = firstX; x < right; x += 2) {
            for (int64_t y = firstY; y < bottom; y += 2) {
                if (a.Solid(x - ax, y - ay) && b.Solid(x - bx, y - by)) return 1;
            }
        }
    }
    return 0;
}

int Surface::SpriteOverlap(const Surface& a, int32_t ax, int32_t ay, const Surface& b, int32_t bx, int32_t by) {
    return FrameOverlap(a, ax, ay, 0, 0, a.width, a.height, b, bx, by, 0, 0, b.width, b.height);
}

int Surface::FrameOverlap(const Surface& a, int32_t ax, int32_t ay, int32_t asx, int32_t asy, int32_t aw, int32_t ah,
                          const Surface& b, int32_t bx, int32_t by, int32_t bsx, int32_t bsy, int32_t bw, int32_t bh) {
    // x0 to x1 and y0 to y1 is the screen rectangle where both frames lie; frames that do not meet
    // give 0.
    const int64_t x0 = std::max(ax, bx), x1 = std::min(static_cast<int64_t>(ax) + aw, static_cast<int64_t>(bx) + bw);
    const int64_t y0 = std::max(ay, by), y1 = std::min(static_cast<int64_t>(ay) + ah, static_cast<int64_t>(by) + bh);
    if (x1 < x0 || y1 < y0) return 0;
    // Each picture's origin is placed so that its frame offset lands on the frame's screen
    // position: ax = 100 and asx = 32 put the picture's column 0 at 68.
    return Overlap(a, Saturate32(static_cast<int64_t>(ax) - asx), Saturate32(static_cast<int64_t>(ay) - asy), b,
                   Saturate32(static_cast<int64_t>(bx) - bsx), Saturate32(static_cast<int64_t>(by) - bsy),
                   static_cast<int32_t>(x0), Saturate32(x1), static_cast<int32_t>(y0), Saturate32(y1));
}

// ---- Saving -----------------------------------------------------------------------------------------

int Surface::SaveBmp(const char* name) const {
    if (pixels == nullptr || width < 1 || height < 1) return 0;
    const int result = WriteBmp24(name, width, height, [this](int32_t f, uint8_t* row) {
        // Callback row f takes picture row height - 1 - f, so f = 0 is the bottom row, as BMP
        // stores rows bottom up.
        const uint16_t* in = pixels + static_cast<int64_t>(height - 1 - f) * width;
        for (int32_t x = 0; x < width; ++x, row += 3) {
            // Each RGB565 pixel is spread to blue, green and red bytes with the low bits zero:
            // 0xFFFF gives 248, 252, 248.
            row[0] = static_cast<uint8_t>((in[x] << 3) & 0xFF);
            row[1] = static_cast<uint8_t>((in[x] >> 3) & 0xFC);
            row[2] = static_cast<uint8_t>((in[x] >> 11) << 3);
        }
    });
    if (result == 0) std::printf("can't open out file %s\n", name);
    return result;
}
