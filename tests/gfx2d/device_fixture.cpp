/*
 * Builds test pictures and sprites from rows of letters and reads the back buffer back as letters,
 * both through kLetters, so tests state pictures and expected screens as strings.
 */
#include "device_fixture.h"

#include <algorithm>
#include <cstring>

void DeviceTest::Picture(RgbaImage& image, const std::vector<std::string>& rows) {
    ASSERT_TRUE(image.Prepare(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size())));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            uint8_t* p = image.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
            // The width comes from the first row alone, and a '.' leaves the pixel as Prepare left
            // it.
            if (rows[y][x] == '.') continue;
            const auto* l = std::find_if(std::begin(kLetters), std::end(kLetters),
                                         [&](const Letter& e) { return e.letter == rows[y][x]; });
            // A failing ASSERT in this void helper returns only from Picture, so the pixels after
            // it stay unset.
            ASSERT_NE(l, std::end(kLetters)) << rows[y][x];
            p[0] = l->red, p[1] = l->green, p[2] = l->blue, p[3] = 255;
        }
}

void DeviceTest::PutSprite(int32_t n, const std::vector<std::string>& rows) {
    RgbaImage image;
    Picture(image, rows);
    Device().sprites[n].FromImage(image, Device().colourKey);
    SpriteInfo& info = Device().spriteInfo[n];
    // The texture size and the logical size are both the picture's size, narrowed to int16_t.
    info.textureWidth = info.width = static_cast<int16_t>(image.width);
    info.textureHeight = info.height = static_cast<int16_t>(image.height);
}

uint16_t DeviceTest::Colour(char letter) {
    if (letter == '.') return 0;
    for (const Letter& l : kLetters)
        if (l.letter == letter) return l.rgb565;
    ADD_FAILURE() << "no colour for " << letter;
    return 0;
}

char DeviceTest::LetterOf(uint16_t rgb565) {
    // The lookup goes by the packed value: r, g, b and w share their 8-bit channels, but each has
    // its own RGB565.
    if (rgb565 == 0) return '.';
    for (const Letter& l : kLetters)
        if (l.rgb565 == rgb565) return l.letter;
    return '?';
}

std::vector<std::string> DeviceTest::Back(int x, int y, int w, int h) const {
    std::vector<std::string> rows;
    for (int j = 0; j < h; ++j) {
        std::string row;
        for (int i = 0; i < w; ++i) row += LetterOf(BackPixel(x + i, y + j));
        rows.push_back(row);
    }
    return rows;
}

void DeviceTest::FillBack(char letter) {
    std::fill(TheScreen->backBuffer, TheScreen->backBuffer + TheScreen->width * TheScreen->height, Colour(letter));
}
