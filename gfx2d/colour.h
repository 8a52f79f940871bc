// Colours of the 2D graphics.
//
// Commands take colours as 0x00BBGGRR words (red in the low byte); every pixel buffer holds RGB565
// (red in the top five bits, green in the middle six, blue in the low five). A colour that goes into
// a buffer and is read back has lost the low bits of each channel: white reads back as 0xF8FCF8.
#pragma once

#include <cstdint>

// The colour key that sprites, off-screen targets and grabbed areas start with, and its RGB565 form.
inline constexpr uint32_t kDefaultColourKey = 0x8000FF;
inline constexpr uint16_t kDefaultColourKey565 = 0xF810;
// The key of a Surface that has no transparent pixel.
inline constexpr uint16_t kNoKey565 = 0xFFFF;
// A loader's "no colour key".
inline constexpr uint32_t kNoColourKey = 0xFFFFFFFFu;

// 0x00BBGGRR to RGB565: the top five bits of red, six of green, five of blue.
constexpr uint16_t ColourToRgb565(uint32_t c) {
    return static_cast<uint16_t>(((c << 8) & 0xF800u) | ((c >> 5) & 0x07E0u) | ((c >> 19) & 0x001Fu));
}

// RGB565 to 0x00BBGGRR, each channel's bits at the top of its byte.
constexpr uint32_t Rgb565ToColour(uint16_t p) {
    return ((p & 0x001Fu) << 19) | (((static_cast<uint32_t>(p) >> 5) & 0x3Fu) << 10) |
           ((static_cast<uint32_t>(p) >> 11) << 3);
}

// One pixel of a decoded picture (red, green, blue bytes) to RGB565.
constexpr uint16_t RgbToRgb565(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>(((g >> 2) << 5) | (b >> 3) | ((r >> 3) << 11));
}

// The colour key of a loader, as the Surface stores it: no key becomes 0xFFFF.
constexpr uint16_t KeyToRgb565(uint32_t key) { return key == kNoColourKey ? kNoKey565 : ColourToRgb565(key); }

// Whether a decoded pixel has exactly the key's colour.
constexpr bool MatchesKey(uint8_t r, uint8_t g, uint8_t b, uint32_t key) {
    return (static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16)) == key;
}

// The colour key as it reads back from a screen buffer, bytes red, green, blue, 0 from the most
// significant down: the image writers compare pixels with it.
constexpr uint32_t QuantisedKey(uint32_t key) {
    const uint32_t k = Rgb565ToColour(ColourToRgb565(key));
    return ((k & 0xFFu) << 24) | (((k >> 8) & 0xFFu) << 16) | (((k >> 16) & 0xFFu) << 8);
}

// A blend amount from -1 to 1 as the screen's blend mode and the device's opacity take it: 0 is
// opaque, a positive amount adds the source, a negative amount mixes it in. The magnitude times 255
// (at least 1) is the screen's amount, which the screen clamps to 255.
struct BlendSetting {
    int32_t amount;
    float opacity;
};

BlendSetting BlendFor(float a);
