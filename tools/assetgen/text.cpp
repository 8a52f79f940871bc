#include <string>

#include "tools/assetgen/art.h"
#include "tools/assetgen/glyphs.h"

namespace {

// A glyph is made bold by doubling every stroke one pixel to the right, unless that would close
// a gap of one pixel between two strokes (as in M and W), which keep their plain shape instead.
bool CanBolden(const Glyph& g) {
    for (const char* row : g.rows)
        for (int x = 0; x + 2 < 5; ++x)
            if (row[x] == '#' && row[x + 1] != '#' && row[x + 2] == '#') return false;
    return true;
}

bool Lit(const Glyph& g, int col, int row, bool bold) {
    if (row < 0 || row >= 7) return false;
    if (col >= 0 && col < 5 && g.rows[row][col] == '#') return true;
    return bold && col >= 1 && col < 6 && g.rows[row][col - 1] == '#' && CanBolden(g);
}

// One 8 x 8 font cell. The glyph sits in rows 0 to 6 from column 1; row 7 and the last column
// carry only the outline or shadow, which keeps neighbouring letters apart.
Image FontCell(const Glyph& g, bool bold, const std::vector<Rgb>& rows, Rgb edge, bool shadow) {
    Image cell(8, 8);
    int width = bold ? 6 : 5;
    const int left = 1;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < width; ++x)
            if (Lit(g, x, y, bold)) cell.Set(left + x, y, rows[size_t(y) % rows.size()]);
    if (shadow) {
        Image lit = cell;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (lit.At(x, y) == Clear && x > 0 && y > 0 && !(lit.At(x - 1, y - 1) == Clear))
                    cell.Set(x, y, edge);
    } else {
        cell.Outline(edge);
    }
    return cell;
}

Image MakeFont(bool bold, const std::vector<Rgb>& rows, Rgb edge, bool shadow) {
    Image font(128, 64);
    for (const Glyph& g : GlyphTable) {
        int code = static_cast<unsigned char>(g.code);
        font.Blit(FontCell(g, bold, rows, edge, shadow), (code % 16) * 8, (code / 16) * 8);
    }
    return font;
}

}  // namespace

int TextWidth(const std::string& text, int scale, bool bold) {
    return int(text.size()) * (bold ? 7 : 6) * scale;
}

void DrawText(Image& image, int x, int y, const std::string& text, const std::vector<Rgb>& rows,
              int scale, bool bold) {
    for (char c : text) {
        if (const Glyph* g = FindGlyph(c)) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 6; ++col)
                    if (Lit(*g, col, row, bold))
                        image.FillRect(x + col * scale, y + row * scale, scale, scale,
                                       rows[size_t(row) % rows.size()]);
        }
        x += (bold ? 7 : 6) * scale;
    }
}

Image StatusFont() {
    const std::vector<Rgb> warm = {{248, 248, 216}, {248, 240, 168}, {248, 224, 112}, {248, 208, 72},
                                   {248, 184, 48},  {240, 152, 32},  {224, 120, 24}};
    return MakeFont(true, warm, {24, 12, 8}, false);
}

Image TextFont() {
    const std::vector<Rgb> cool = {{232, 248, 248}, {208, 240, 248}, {184, 232, 248}, {160, 216, 248},
                                   {136, 200, 248}, {120, 184, 240}, {104, 168, 232}};
    return MakeFont(false, cool, {16, 24, 72}, true);
}
