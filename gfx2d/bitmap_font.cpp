/*
 * Cuts a font picture into a grid of equally sized glyph surfaces and draws text with them, one
 * byte per glyph at a fixed advance. Load reads the picture and passes it to FromImage, and both
 * start with Clear, so a failed load leaves glyph width and height 0. Print relies on FromImage
 * having set glyphCount and glyphWidth.
 */
#include "gfx2d/bitmap_font.h"

#include "gfx2d/image.h"

BitmapFont::~BitmapFont() {
    // Releases every one of the kMaxGlyphs surfaces, whatever glyphCount is.
    for (int32_t i = kMaxGlyphs; i-- > 0;) glyphs[i].Release();
}

void BitmapFont::Clear() {
    // Only the first glyphCount surfaces are released. glyphCount itself is kept, so it stays 128
    // or 256 for Print's modulo.
    for (int32_t i = 0; i < glyphCount; ++i) glyphs[i].Release();
    glyphWidth = glyphHeight = 0;
}

int BitmapFont::FromImage(const RgbaImage& image) {
    Clear();
    // The glyph sizes are 16-bit: a picture beyond that would give negative ones.
    if (image.width < 0 || image.height < 0 || image.width > INT16_MAX || image.height > INT16_MAX) return 0;
    const int32_t w = image.width, h = image.height;
    const int32_t cellWidth = w / 16;
    // Example: 256 x 256 is not narrower than tall, so it gives 16 x 32 cells and 128 glyphs. 128
    // x 256 gives 8 x 16 cells and 256 glyphs.
    const int32_t cellHeight = w < h ? h / 16 : h / 8;
    // Glyphs of no pixels would print nothing and never advance.
    if (cellWidth < 1 || cellHeight < 1) return 0;
    glyphCount = w < h ? 256 : 128;
    for (int32_t i = 0; i < glyphCount; ++i) {
        const int32_t column = i % 16, row = i / 16;
        // Edges are first x, last x, first y, last y, all inclusive. Glyph 17 of 8 x 16 cells is
        // column 1, row 1: x 8..15, y 16..31.
        ImageRect rect{column * cellWidth, column * cellWidth + cellWidth - 1, row * cellHeight,
                       row * cellHeight + cellHeight - 1};
        glyphs[i].FromImage(image, 0, &rect);
    }
    glyphWidth = static_cast<int16_t>(cellWidth);
    glyphHeight = static_cast<int16_t>(cellHeight);
    return 1;
}

int BitmapFont::Load(const char* name, uint32_t key, std::string* failure) {
    Clear();
    RgbaImage image;
    if (!LoadPictureFile(image, name, key, failure)) return 0;
    // Past the decode, FromImage fails only on the picture's size, so the message names the
    // dimensions.
    if (FromImage(image) == 1) return 1;
    if (failure != nullptr) {
        *failure = "picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                   " pixels gives no glyphs of 16 per row";
    }
    return 0;
}

void BitmapFont::Print(const char* text, int32_t x, int32_t y) const {
    if (text == nullptr || !ScreenReady()) return;
    // The position is 64-bit, so adding the advance past INT32_MAX cannot overflow before the loop
    // stops.
    int64_t at = x;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        // Past the right edge of any clip window nothing more shows.
        if (at > INT32_MAX) break;
        // A byte at or above glyphCount wraps around: in a 128-glyph font, byte 200 draws glyph
        // 72.
        const Surface& glyph = glyphs[*p % glyphCount];
        glyph.Draw(static_cast<int32_t>(at), y, 0, 0, glyph.width, glyph.height);
        at += glyphWidth;
    }
}
