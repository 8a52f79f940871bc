// The letter shapes shared by the fonts and by every text drawn into a picture.
#pragma once

constexpr int GlyphCount = 95;  // the printable ASCII characters, 32 to 126

struct Glyph {
    char code;
    const char* rows[7];  // five pixels per row, '#' lit
};

extern const Glyph GlyphTable[GlyphCount];
const Glyph* FindGlyph(char c);
