// Picture files made by the tests: BMP and PNG bytes laid out field by field, and files made by
// ImageMagick's convert from a PPM picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx2d/image.h"

using Rgb = std::array<uint8_t, 3>;
using Rgba = std::array<uint8_t, 4>;

// A BMP file, field by field. The palette is written as 3-byte (12-byte info header) or 4-byte
// entries; rows are the stored rows in file order, each padded with zero bytes to 4 bytes.
struct BmpFixture {
    uint32_t infoSize = 40;
    int64_t width = 1;   // written as 16 bits (12-byte header) or 32 bits (40-byte header)
    int64_t height = 1;
    uint16_t bitsPerPixel = 24;
    std::vector<Rgb> palette = {};
    std::vector<std::string> rows;
    int64_t dataOffset = -1;  // -1: right after the palette
    uint32_t compression = 0;
    std::string Bytes() const;
};

// A PNG file written with libpng from packed sample rows.
struct PngFixture {
    uint32_t width = 1;
    uint32_t height = 1;
    int bitDepth = 8;
    int colourType = 2;  // PNG_COLOR_TYPE_*
    bool interlaced = false;
    std::vector<std::string> rows = {};  // one packed row each, as PNG stores it before filtering
    std::vector<Rgb> palette = {};
    std::vector<uint8_t> paletteAlpha = {};  // a tRNS chunk for a palette picture
    int transparentGrey = -1;           // a tRNS chunk for a grey picture
    std::string Bytes() const;
};

// The bytes of a PNG file whose header announces width x height and whose image data is tiny.
std::string PngWithHeaderOnly(uint32_t width, uint32_t height, int colourType);

// The image's pixels, rows top to bottom.
std::vector<Rgba> PixelsOf(const RgbaImage& image);

// A PPM (P6) picture of width x height with the given pixels (rows top to bottom).
std::string PpmBytes(int width, int height, const std::vector<Rgb>& pixels);

// The names of the files in a directory, sorted.
class TempDir;
std::vector<std::string> FilesIn(const TempDir& dir);

// Runs convert with the arguments (a shell word list); true when it succeeded.
bool Convert(const std::string& arguments);
