// The built-in font: the picture that fills a font slot when no font file can be read.
#pragma once

#include <array>
#include <cstdint>

struct RgbaImage;

// One word per character code 32 to 127 (index = code - 32): bit 5 * r + c is set when the
// glyph's pixel in column c (0 to 4) and row r (0 to 5) is lit.
inline constexpr int kDefaultFontGlyphs = 96;
extern const std::array<uint32_t, kDefaultFontGlyphs> DefaultFontBits;

// The built-in font as a 128 x 64 picture: 16 x 8 cells of 8 x 8 pixels, code c in column c mod 16
// and row c div 16. A glyph's lit pixel (k, j) is white at cell pixel (k + 1, j + 1); every other
// cell pixel next to a lit one (left, right, above or below) is the near-black outline (8, 8, 8);
// everything else is transparent. False when the picture's buffer cannot be had.
bool BuildDefaultFontImage(RgbaImage& image);
