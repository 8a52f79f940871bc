// The fuzz harnesses of the picture readers hand each input to the reader as a file.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "gfx2d/image.h"

// Writes the input to a file in the harness's scratch directory (removed at exit) and returns its
// path.
inline const char* PictureFileWith(const uint8_t* data, size_t size) {
    static std::string path;
    path = fuzzfiles::WriteInput("picture", data, size);
    return path.c_str();
}

// Reads every 97th byte of a decoded picture, so that a picture smaller than its size shows.
inline void TouchPixels(const RgbaImage& image) {
    uint8_t sum = 0;
    for (int64_t i = 0, n = static_cast<int64_t>(image.width) * image.height * 4; i < n; i += 97) sum += image.data[i];
    asm volatile("" : : "r"(sum));
}
