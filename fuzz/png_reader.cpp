// The PNG reader on arbitrary files, with and without a colour key.
#include <cstdint>

#include "fuzz/picture_file.h"
#include "gfx2d/colour.h"
#include "gfx2d/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RgbaImage image;
    if (LoadPngFile(image, PictureFileWith(data, size), size % 2 == 0 ? kNoColourKey : kDefaultColourKey) == 1) TouchPixels(image);
    return 0;
}
