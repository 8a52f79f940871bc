// Bitmap fonts: a font is cut from one picture into glyphs, 16 per row, all of one size; a text is
// drawn byte by byte, each glyph advancing by the glyph width.
#pragma once

#include <cstdint>
#include <string>

#include "gfx2d/surface.h"

struct RgbaImage;

class BitmapFont {
public:
    static constexpr int32_t kMaxGlyphs = 256;

    int16_t glyphWidth = 0;  // also the advance from one character to the next
    int16_t glyphHeight = 0;
    Surface glyphs[kMaxGlyphs];
    int32_t glyphCount = 128;  // 128 or 256

    BitmapFont() = default;
    ~BitmapFont();
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;

    // Releases the glyphs in use; glyph width and height 0.
    void Clear();
    // A picture narrower than tall holds 16 x 16 glyphs, any other 16 x 8. 1, or 0 (the font
    // empty) for a picture whose sides do not fit the glyph sizes' 16 bits or that is too small
    // to give glyphs of at least one pixel.
    int FromImage(const RgbaImage& image);
    // Reads a BMP, else a PNG picture with the key and cuts it: 1, or 0 with the font empty and
    // what failed in failure when it is given.
    int Load(const char* name, uint32_t key, std::string* failure = nullptr);
    // Draws the text with its first glyph's top-left at (x, y) of the clip window.
    void Print(const char* text, int32_t x, int32_t y) const;
};
