// The fuzz harnesses of the picture readers hand each input to the reader as a file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx2d/image.h"

// Writes the input to this process's own temporary file and returns its path.
inline const char* PictureFileWith(const uint8_t* data, size_t size) {
    static std::string path = [] {
        std::string pattern = "/tmp/vantor-fuzz-picture-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(path.c_str()); });
        return pattern;
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path.c_str();
}

// Reads every 97th byte of a decoded picture, so that a picture smaller than its size shows.
inline void TouchPixels(const RgbaImage& image) {
    uint8_t sum = 0;
    for (int64_t i = 0, n = static_cast<int64_t>(image.width) * image.height * 4; i < n; i += 97) sum += image.data[i];
    asm volatile("" : : "r"(sum));
}
