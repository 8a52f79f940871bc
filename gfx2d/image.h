// Picture files: BMP and PNG read into an RgbaImage, pictures written as 24-bit BMP or 8-bit RGBA
// PNG. Every loader reads with LoadBmpFile first and, when that fails, with LoadPngFile; both turn
// the pixels of exactly the loader's colour key (0x00BBGGRR, kNoColourKey for none) into (0, 0, 0, 0).
//
// Picture files are outside input: each side must lie in 1..kMaxImageSide, and a file must hold the
// pixel data its header announces before anything is allocated for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

inline constexpr int32_t kMaxImageSide = 16384;

// A decoded picture: 4 bytes per pixel (red, green, blue, alpha), rows top to bottom, pixel (x, y)
// at byte 4 * (x + y * width). Alpha is 255 for an opaque pixel and 0 for a transparent one.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* data = nullptr;  // new[]
    int32_t allocated = 0;    // bytes of data

    RgbaImage() = default;
    ~RgbaImage() { Free(); }
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;

    // Data freed; width, height and allocated 0.
    void Free();
    // Makes the image w x h (each 1..kMaxImageSide), keeping the buffer when it is large enough,
    // and clears every byte to 0. False, with the image emptied, when the buffer cannot be had.
    bool Prepare(int32_t w, int32_t h);
    uint8_t* Pixel(int32_t x, int32_t y) { return data + 4 * (static_cast<int64_t>(y) * width + x); }
    const uint8_t* Pixel(int32_t x, int32_t y) const { return data + 4 * (static_cast<int64_t>(y) * width + x); }
};

// The BMP reader (the PNG reader is gfx2d/png_io.h). 1 with the picture in image; on 0 the image
// is emptied. The file is found with GetNoCaseName4Input; only a regular file is read (a pipe, a
// device or a directory fails at once, as kUnreadablePictureFile).
// When failure is given, it is set to null on 1, and on 0 to what failed: the empty text when the
// file is not of the reader's format at all, else a short reason (such as kEmptyPictureFile).
int LoadBmpFile(RgbaImage& image, const char* name, uint32_t key, const char** failure = nullptr);

// Reasons that do not depend on the format.
inline constexpr char kEmptyPictureFile[] = "empty file";
inline constexpr char kUnreadablePictureFile[] = "cannot be read";
inline constexpr char kPictureOutOfMemory[] = "out of memory";

// The loaders' reading: LoadBmpFile, else LoadPngFile. On 0, failure (when given) says what
// failed in the words of the file's own format ("BMP: ...", "PNG: ...", kEmptyPictureFile, or that
// the file is neither), for the loader's one line.
int LoadPictureFile(RgbaImage& image, const char* name, uint32_t key, std::string* failure = nullptr);

// Writers. 1 written, 0 not; the old file of that name is replaced only by a complete new one.

// A picture of 3 bytes per pixel (blue, green, red) and its layout, as the save commands hand it
// to WritePictureFile.
struct BgrPicture {
    const uint8_t* pixels;
    int32_t width;      // the part that is saved
    int32_t height;
    int32_t rowLength;  // pixels per row of the buffer
    int32_t rowCount;   // rows in the buffer
    bool topDown;       // the buffer's first row is the top of the picture
};

// Writes the picture as PNG when the name ends in ".png" (any case, and the name is longer than
// four characters), otherwise as a 24-bit BMP. Pixels of the colour quantisedKey (red, green, blue
// from the most significant byte down) are key pixels: transparent blue in a PNG, 0x8000FF in a
// BMP. 0 when the picture's layout does not hold the part to be saved.
int WritePictureFile(const char* name, const BgrPicture& picture, uint32_t quantisedKey);

// Whether a saved picture of that name is a PNG.
bool IsPngName(const char* name);

// Writes a 24-bit BMP file: fillRow(f, row) puts the width * 3 bytes (blue, green, red) of stored
// row f (f = 0 is the bottom of the picture) into row.
int WriteBmp24(const char* name, int32_t width, int32_t height,
               const std::function<void(int32_t fileRow, uint8_t* row)>& fillRow);
