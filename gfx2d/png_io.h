// PNG files through libpng: the reader of the picture loaders (gfx2d/image.h) and the writer of
// the save commands. libpng reads and writes through the engine's own callbacks, and its errors
// come back through its long-jump point.
#pragma once

#include <cstdint>

#include <png.h>

#include "gfx2d/image.h"

// Reads the PNG file found under name (GetNoCaseName4Input) into image: 1 with the picture, 0 with
// the image as it was; only a regular file is read, anything else fails at once. Pixels of exactly
// the colour key (0x00BBGGRR, kNoColourKey for none) become (0, 0, 0, 0). When failure is given,
// it is set to null on 1, and on 0 to what failed: the empty text when the file is no PNG at all,
// else a short reason (such as kEmptyPictureFile, or kUnreadablePictureFile for what is not a
// regular file).
int LoadPngFile(RgbaImage& image, const char* name, uint32_t key, const char** failure = nullptr);

// The PNG reader's steps; one PNG is read at a time. PngOpenRead reads the header and gives the
// size of the decoded rows (8-bit samples, 1, 3 or 4 channels); PngReadRows reads every row
// (rows[y] must point at rowBytes bytes); PngCloseRead releases the read state.
int PngOpenRead(const char* name, int32_t* width, int32_t* height, int32_t* rowBytes, int32_t* channels);
int PngReadRows(uint8_t* buffer, uint8_t** rows);
void PngCloseRead();

// libpng's read function: a read that cannot deliver every byte asked for is a libpng error.
void PngReadCallback(png_structp png, png_bytep destination, png_size_t length);
void PngWriteCallback(png_structp png, png_bytep data, png_size_t length);
void PngFlushCallback(png_structp png);

// Writes an 8-bit RGBA PNG: 1 written, 0 not; the old file of that name is replaced only by a
// complete new one. pixels holds 4 bytes per pixel in the order blue, green, red, alpha, rows top
// to bottom.
int PngWriteRgba(const char* name, const uint8_t* pixels, int32_t width, int32_t height);
