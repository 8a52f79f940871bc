#include <cmath>

#include "tools/assetgen/art.h"

namespace {

const std::vector<Rgb> Gold = {{248, 248, 192}, {248, 240, 128}, {248, 224, 72}, {248, 200, 40},
                               {248, 168, 32},  {240, 136, 24},  {224, 104, 16}};
const std::vector<Rgb> Ice = {{232, 248, 248}, {184, 240, 248}, {136, 224, 248}, {96, 200, 248},
                              {72, 176, 240},  {56, 152, 232},  {40, 128, 224}};
const std::vector<Rgb> White = {{248, 248, 248}};

// Big letters: drawn, outlined twice and given a deep drop shadow.
Image BigWord(const std::string& text, const std::vector<Rgb>& rows, int scale) {
    int w = TextWidth(text, scale, false) + 8, h = 7 * scale + 8;
    std::vector<Rgb> tall;
    for (const Rgb& c : rows)
        for (int i = 0; i < scale; ++i) tall.push_back(c);
    Image letters(w, h);
    // Each glyph row becomes scale rows; repeat each colour so the gradient runs over the letter.
    for (int row = 0; row < 7 * scale; ++row) {
        Image line(w, h);
        DrawText(line, 2, 2, text, {tall[size_t(row) % tall.size()]}, scale, false);
        for (int x = 0; x < w; ++x)
            if (!(line.At(x, 2 + row) == Clear)) letters.Set(x, 2 + row, line.At(x, 2 + row));
    }
    letters.Outline({72, 24, 96});
    letters.Outline({32, 12, 48});
    Image out(w + 3, h + 3);
    Image shadow(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!(letters.At(x, y) == Clear)) shadow.Set(x, y, {48, 16, 72});
    out.Blit(shadow, 3, 3);
    out.Blit(letters, 0, 0);
    return out;
}

}  // namespace

// The title screen moves both pictures on small circles: the title picture by up to 14 pixels
// either way, the logo by up to 28 pixels across and from 18 pixels up to 38 down. Everything
// drawn keeps that margin from the edges, so it always shows whole.
Image Logo() {
    Image im(320, 72);
    Image word = BigWord("GLOMPER", Gold, 4);
    Image number = BigWord("32", Ice, 2);
    Image hero = HeroBadge().Crop(8, 8, 48, 48);
    im.Blit(hero, 30, 20);
    im.Blit(word, 80, 18);
    im.Blit(number, 256, 30);
    std::string tag = "THE MAZE MUNCHER";
    DrawText(im, 80 + (word.width() - TextWidth(tag, 1, false)) / 2, 60, tag, Ice, 1, false);
    return im;
}

Image TitlePicture() {
    Image im(320, 240);
    // A night sky of a few fixed stars.
    unsigned seed = 12345;
    for (int i = 0; i < 90; ++i) {
        seed = seed * 1103515245u + 12345u;
        int x = 14 + int((seed >> 8) % 292);
        seed = seed * 1103515245u + 12345u;
        int y = 14 + int((seed >> 8) % 134);
        Rgb c = (i % 3 == 0) ? Rgb{200, 200, 248} : Rgb{96, 96, 160};
        im.Set(x, y, c);
    }
    // A floor of maze tiles for the parade to run on.
    const Rgb wall{40, 72, 200}, wallLight{104, 152, 248}, floor{16, 16, 48};
    im.FillRect(14, 150, 292, 50, floor);
    im.FillRect(14, 150, 292, 3, wallLight);
    im.FillRect(14, 153, 292, 4, wall);
    im.FillRect(14, 194, 292, 4, wall);
    im.FillRect(14, 198, 292, 2, wallLight);
    for (int x = 24; x < 300; x += 16) im.FillRect(x, 174, 2, 2, {248, 216, 168});
    // The parade: the hero chasing the five ghosts, all twice their size.
    Image hero = HeroStrip(Facing::Right).Crop(36, 0, 12, 12);
    im.Blit(hero, 24, 163, true, 2);
    const int order[5] = {3, 1, 0, 2, 4};
    for (int i = 0; i < 5; ++i) {
        Image ghost = GhostStrip(order[i]).Crop(12 * (i * 3), 0, 12, 12);
        im.Blit(ghost, 90 + i * 44, 163, true, 2);
    }
    std::string hint = "PRESS B TO PLAY";
    DrawText(im, (320 - TextWidth(hint, 1, true)) / 2, 210, hint, Gold, 1, true);
    return im;
}

Image MakerBadge() {
    Image im(96, 32);
    im.FillRect(2, 2, 92, 28, {24, 40, 96});
    im.FillRect(2, 2, 92, 2, {96, 144, 248});
    im.FillRect(2, 28, 92, 2, {16, 24, 64});
    Image word = BigWord("VNT", Ice, 3);
    im.Blit(word, (96 - word.width()) / 2, (32 - word.height()) / 2 + 1);
    return im;
}
