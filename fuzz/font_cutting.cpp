// Cutting a font picture of any size and pixels into glyphs: the first four bytes give the
// picture's width and height (up to 1023 each), the rest its pixels. Every glyph of a cut font is
// one cell of the grid, and a picture too small for glyphs of a pixel gives an empty font.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx2d/bitmap_font.h"
#include "gfx2d/image.h"
#include "gp2x/upper_memory.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

const bool ready = [] {
    // The engine's lines ("Out of memory" for a glyph that does not fit) would drown the fuzzer's.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    UpperMemorySetup();
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t w = (data[0] | data[1] << 8) & 0x3FF, h = (data[2] | data[3] << 8) & 0x3FF;
    RgbaImage image;
    if (!image.Prepare(w, h)) return 0;
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    std::memcpy(image.data, data + 4, size - 4 < bytes ? size - 4 : bytes);

    BitmapFont font;
    const int cut = font.FromImage(image);
    const int32_t cellWidth = w / 16, cellHeight = w < h ? h / 16 : h / 8;
    if (cellWidth < 1 || cellHeight < 1) {
        Check(cut == 0 && font.glyphWidth == 0 && font.glyphHeight == 0);
        return 0;
    }
    Check(cut == 1 && font.glyphWidth == cellWidth && font.glyphHeight == cellHeight);
    Check(font.glyphCount == (w < h ? 256 : 128));
    for (int32_t i = 0; i < font.glyphCount; ++i) {
        const Surface& glyph = font.glyphs[i];
        // A glyph that found no upper memory stays empty.
        Check(glyph.pixels == nullptr || (glyph.width == cellWidth && glyph.height == cellHeight));
    }
    (void)ready;
    return 0;
}
