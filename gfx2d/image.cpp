/*
 * Reads BMP pictures into an RgbaImage, falls back on the PNG reader, and writes pictures back out
 * as 24-bit BMP or as PNG. LoadPictureFile calls LoadBmpFile, which calls ReadBmp. ReadBmp uses
 * ReadBmpHeaders for the headers and palette, then turns the bottom-up stored rows into top-down
 * RGBA and clears key pixels. When the BMP read fails, LoadPngFile gets the same image, name and
 * key. On the writing side, WritePictureFile chooses PNG by the file name or hands a row callback
 * to WriteBmp24, which pads and writes each row.
 */
#include "gfx2d/image.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "files/lookup.h"
#include "gfx2d/colour.h"
#include "gfx2d/png_io.h"
#include "files/output_file.h"

// ---- RgbaImage ----------------------------------------------------------------------------------

void RgbaImage::Free() {
    delete[] data;
    data = nullptr;
    width = height = allocated = 0;
}

// A side outside 1..kMaxImageSide frees the buffer and fails. Otherwise the buffer is kept when it
// is large enough: a 100 x 100 image (40000 bytes) prepared again as 50 x 50 keeps its buffer, and
// only the first 10000 bytes are cleared.
bool RgbaImage::Prepare(int32_t w, int32_t h) {
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) {
        Free();
        return false;
    }
    const int64_t bytes = static_cast<int64_t>(w) * h * 4;  // at most 2^30
    if (data == nullptr || allocated < bytes) {
        Free();
        data = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
        if (data == nullptr) return false;
        allocated = static_cast<int32_t>(bytes);
    }
    width = w;
    height = h;
    std::memset(data, 0, static_cast<size_t>(bytes));
    return true;
}

// ---- BMP reading --------------------------------------------------------------------------------

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The bytes of the file from the current position to its end.
int64_t BytesLeft(FILE* f) {
    // Returns -1 when the position or size cannot be had, so every "BytesLeft < needed" test then
    // fails the read.
    struct stat st;
    long position = std::ftell(f);
    if (fstat(fileno(f), &st) != 0 || position < 0) return -1;
    return static_cast<int64_t>(st.st_size) - position;
}

bool ReadBytes(FILE* f, void* out, size_t n) { return std::fread(out, 1, n, f) == n; }

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

constexpr int kMaxPalette = 256;

// Width and height are 64-bit so that a negative or full 32-bit header value survives until the
// range check in ReadBmp.
struct BmpLayout {
    int64_t width = 0;
    int64_t height = 0;
    int32_t bitsPerPixel = 0;
    uint8_t palette[kMaxPalette][3] = {};  // red, green, blue
    int32_t paletteEntries = 0;
};

// What a reader says when the file is no BMP at all (another format may read it).
constexpr const char* kNotThisFormat = "";

// Reads the headers and the palette; the file is left at the first byte of the pixel data. Null
// when they are read, else what failed (kNotThisFormat without the "BM" signature).
const char* ReadBmpHeaders(FILE* f, BmpLayout& layout) {
    // Holds the 14-byte file header plus the 4-byte size field of the info header that follows it,
    // so each info header is read 4 bytes short (8 of 12, 36 of 40).
    uint8_t head[18];
    const size_t got = std::fread(head, 1, sizeof head, f);
    // No bytes at all is reported as an empty file; one byte, or any start other than "BM", lets
    // another format's reader speak instead.
    if (got < 2 || head[0] != 'B' || head[1] != 'M') return got == 0 ? kEmptyPictureFile : kNotThisFormat;
    if (got < sizeof head) return "file ends inside its header";
    const uint32_t dataOffset = Le32(head + 10);
    const uint32_t infoSize = Le32(head + 14);
    uint8_t info[36];
    // The 12-byte header keeps 16-bit width, height, planes and depth; the 40-byte header keeps
    // 32-bit ones and adds the compression field.
    if (infoSize == 12) {
        if (!ReadBytes(f, info, 8)) return "file ends inside its header";
        layout.width = Le16(info);
        layout.height = Le16(info + 2);
        layout.bitsPerPixel = static_cast<int32_t>(Le16(info + 6));
    } else if (infoSize == 40) {
        if (!ReadBytes(f, info, 36)) return "file ends inside its header";
        layout.width = static_cast<int32_t>(Le32(info));
        layout.height = static_cast<int32_t>(Le32(info + 4));
        layout.bitsPerPixel = static_cast<int32_t>(Le16(info + 10));
        // Run-length and other compressed pixel data would read as garbage: only plain rows (0)
        // and plain rows described by bit masks (3) are read.
        const uint32_t compression = Le32(info + 12);
        if (compression != 0 && compression != 3) return "compressed pixel data is not supported";
    } else {
        return "unsupported info header";
    }
    // A data offset inside the headers is a malformed file.
    if (dataOffset < 14 + infoSize) return "data offset inside the headers";

    // A palette is read only when the pixel data starts past byte 54. For the 12-byte header the
    // count comes from the depth, e.g. 8 bits gives 256 entries of 3 bytes, whatever the offset
    // says.
    if (dataOffset > 54) {
        uint8_t entry[4];
        if (infoSize == 12) {
            // 2 to the power of the depth entries of blue, green, red; a deeper file has none.
            if (layout.bitsPerPixel > 8) return "palette of a picture without palette indices";
            const int32_t entries = 1 << layout.bitsPerPixel;
            for (int32_t i = 0; i < entries; ++i) {
                if (!ReadBytes(f, entry, 3)) return "file ends inside its palette";
                layout.palette[i][0] = entry[2];
                layout.palette[i][1] = entry[1];
                layout.palette[i][2] = entry[0];
            }
            layout.paletteEntries = entries;
        } else {
            // The bytes up to the data offset, in entries of blue, green, red, unused.
            const int64_t bytes = static_cast<int64_t>(dataOffset) - 54;
            if (BytesLeft(f) < bytes) return "file ends inside its palette";
            const int64_t entries = bytes / 4;
            for (int64_t i = 0; i < entries && i < kMaxPalette; ++i) {
                if (!ReadBytes(f, entry, 4)) return "file ends inside its palette";
                layout.palette[i][0] = entry[2];
                layout.palette[i][1] = entry[1];
                layout.palette[i][2] = entry[0];
            }
            layout.paletteEntries = static_cast<int32_t>(entries < kMaxPalette ? entries : kMaxPalette);
            const int64_t rest = bytes - 4 * static_cast<int64_t>(layout.paletteEntries);
            if (rest > 0 && std::fseek(f, static_cast<long>(rest), SEEK_CUR) != 0) return "file ends inside its palette";
        }
    }

    // A negative height is taken as its magnitude; the rows are still read bottom first below.
    if (layout.height < 0) layout.height = -layout.height;
    switch (layout.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
            // Palette indices need a palette.
            return layout.paletteEntries > 0 ? nullptr : "palette indices without a palette";
        case 24:
        case 32:
            return nullptr;
        default:
            return "unsupported bits per pixel";
    }
}

// Null when the picture is read, else what failed (as ReadBmpHeaders).
const char* ReadBmp(RgbaImage& image, const char* name, uint32_t key) {
    FileHandle file(OpenRegularInputFile(name));
    if (!file) return kUnreadablePictureFile;
    BmpLayout layout;
    if (const char* failed = ReadBmpHeaders(file.get(), layout)) return failed;
    if (layout.width < 1 || layout.width > kMaxImageSide || layout.height < 1 || layout.height > kMaxImageSide)
        return "picture size out of range";

    // Rows are padded to whole 4-byte words: 24 bits at width 5 gives (120 + 31) / 32 * 4 = 16
    // bytes.
    const int64_t rowBytes = (layout.bitsPerPixel * layout.width + 31) / 32 * 4;
    const int64_t dataBytes = rowBytes * layout.height;
    // The file must hold all announced pixel bytes before the row buffer is allocated.
    if (BytesLeft(file.get()) < dataBytes) return "file ends inside its pixel data";
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[static_cast<size_t>(dataBytes)]);
    if (!rows) return kPictureOutOfMemory;
    if (!ReadBytes(file.get(), rows.get(), static_cast<size_t>(dataBytes))) return "file ends inside its pixel data";
    file.reset();

    const auto width = static_cast<int32_t>(layout.width);
    const auto height = static_cast<int32_t>(layout.height);
    if (!image.Prepare(width, height)) return kPictureOutOfMemory;
    for (int32_t y = 0; y < height; ++y) {
        // Stored rows run bottom first, so picture row y is stored row height - 1 - y.
        const uint8_t* row = rows.get() + (height - 1 - y) * rowBytes;
        uint8_t* out = image.Pixel(0, y);
        for (int32_t x = 0; x < width; ++x, out += 4) {
            int32_t index = -1;
            switch (layout.bitsPerPixel) {
                // The leftmost pixel sits in the high bits. At 1 bit, x = 3 reads bit 4 of byte 0;
                // at 4 bits, an even x takes the high nibble.
                case 1: index = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
                case 4: index = (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0x0F; break;
                case 8: index = row[x]; break;
                default: {
                    // 24- and 32-bit pixels are stored blue, green, red; a 32-bit pixel's fourth
                    // byte is ignored. The index stays -1, so the palette step is skipped.
                    const uint8_t* p = row + static_cast<int64_t>(x) * (layout.bitsPerPixel / 8);
                    out[0] = p[2];
                    out[1] = p[1];
                    out[2] = p[0];
                    break;
                }
            }
            // An index past the palette's entries reads as black.
            if (index >= 0 && index < layout.paletteEntries) {
                out[0] = layout.palette[index][0];
                out[1] = layout.palette[index][1];
                out[2] = layout.palette[index][2];
            }
            out[3] = 255;
        }
    }
    // Every byte of a key pixel, alpha included, becomes 0.
    if (key != kNoColourKey) {
        uint8_t* p = image.data;
        for (int64_t i = 0, n = static_cast<int64_t>(width) * height; i < n; ++i, p += 4)
            if (MatchesKey(p[0], p[1], p[2], key)) std::memset(p, 0, 4);
    }
    return nullptr;
}

}  // namespace

// The image is emptied on failure, so the PNG reader in LoadPictureFile starts from an empty
// image.
int LoadBmpFile(RgbaImage& image, const char* name, uint32_t key, const char** failure) {
    const char* failed = ReadBmp(image, name, key);
    if (failure != nullptr) *failure = failed;
    if (failed == nullptr) return 1;
    image.Free();
    return 0;
}

// The PNG reader runs only when the BMP reader returned 0. pngFailure stays null when the BMP read
// succeeds or when failure is not wanted.
int LoadPictureFile(RgbaImage& image, const char* name, uint32_t key, std::string* failure) {
    const char* bmpFailure = nullptr;
    const char* pngFailure = nullptr;
    if (LoadBmpFile(image, name, key, &bmpFailure) || LoadPngFile(image, name, key, &pngFailure)) return 1;
    if (failure == nullptr) return 0;
    // The reason in the words of the format the file is in; no reader of another format speaks.
    if (bmpFailure == kEmptyPictureFile || bmpFailure == kUnreadablePictureFile) {
        *failure = bmpFailure;
    } else if (*bmpFailure != 0) {
        *failure = std::string("BMP: ") + bmpFailure;
    } else if (pngFailure != nullptr && *pngFailure != 0) {
        *failure = std::string("PNG: ") + pngFailure;
    } else {
        *failure = "neither a BMP nor a PNG picture";
    }
    return 0;
}

// ---- Writing ------------------------------------------------------------------------------------

namespace {

// Little-endian stores, the inverse of Le16 and Le32.
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

}  // namespace

int WriteBmp24(const char* name, int32_t width, int32_t height,
               const std::function<void(int32_t fileRow, uint8_t* row)>& fillRow) {
    if (width < 1 || height < 1) return 0;
    // Each row is padded to a multiple of 4 bytes: width 5 needs 15 bytes and is stored in 16.
    const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) & ~int64_t{3};
    const int64_t fileSize = 54 + rowBytes * height;
    // The file size field of the header is 32 bits, so a larger file is refused.
    if (fileSize > 0xFFFFFFFFll) return 0;

    // Unset header bytes stay 0, which means no compression and an image size of 0. The fields
    // are: data at 54, a 40-byte info header, 1 plane, 24 bits, and a resolution of 10000 pixels
    // per metre each way.
    uint8_t header[54] = {'B', 'M'};
    PutLe32(header + 2, static_cast<uint32_t>(fileSize));
    PutLe32(header + 10, 54);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, static_cast<uint32_t>(width));
    PutLe32(header + 22, static_cast<uint32_t>(height));
    PutLe16(header + 26, 1);
    PutLe16(header + 28, 24);
    PutLe32(header + 38, 10000);
    PutLe32(header + 42, 10000);

    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    FILE* f = OpenOutputFile(name);
    if (f == nullptr) return 0;
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    for (int32_t r = 0; ok && r < height; ++r) {
        // The row is cleared before each fill, so the padding bytes and any bytes the callback
        // leaves are 0.
        std::fill(row.begin(), row.end(), 0);
        fillRow(r, row.data());
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // On a failed write the output file is handed to DiscardOutputFile instead of being closed; a
    // successful fclose decides the result.
    if (!ok) {
        DiscardOutputFile(f);
        return 0;
    }
    return std::fclose(f) == 0 ? 1 : 0;  // the old file is replaced only by a complete one
}

bool IsPngName(const char* name) {
    const size_t n = std::strlen(name);
    // The name must be longer than four characters, so ".png" on its own is written as a BMP.
    return n > 4 && strcasecmp(name + n - 4, ".png") == 0;
}

int WritePictureFile(const char* name, const BgrPicture& picture, uint32_t quantisedKey) {
    const BgrPicture& p = picture;
    // The saved part must fit inside the buffer's rows and row length.
    if (p.pixels == nullptr || p.width < 1 || p.height < 1 || p.width > p.rowLength || p.height > p.rowCount)
        return 0;
    // The quantised key holds red in the top byte, then green, then blue; the picture's bytes are
    // blue, green, red.
    const uint8_t keyRed = static_cast<uint8_t>(quantisedKey >> 24);
    const uint8_t keyGreen = static_cast<uint8_t>(quantisedKey >> 16);
    const uint8_t keyBlue = static_cast<uint8_t>(quantisedKey >> 8);
    auto isKey = [&](const uint8_t* px) { return px[0] == keyBlue && px[1] == keyGreen && px[2] == keyRed; };
    // Row r starts r * rowLength pixels of 3 bytes into the buffer.
    auto pictureRow = [&](int64_t row) { return p.pixels + row * p.rowLength * 3; };

    if (IsPngName(name)) {
        const int64_t bytes = static_cast<int64_t>(p.width) * p.height * 4;
        std::unique_ptr<uint8_t[]> rgba(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
        if (!rgba) return 0;
        uint8_t* out = rgba.get();
        for (int32_t k = 0; k < p.height; ++k) {
            // PNG rows are emitted top first. In a top-down buffer the saved part is the last
            // height rows: rowCount 600 and height 480 start at row 120. In a bottom-up buffer
            // they start at row height - 1 and go down.
            const uint8_t* in = pictureRow(p.topDown ? p.rowCount - p.height + k : p.height - 1 - k);
            for (int32_t x = 0; x < p.width; ++x, in += 3, out += 4) {
                if (isKey(in)) {
                    // Key pixels get alpha 0; other pixels copy their three bytes in stored order
                    // with alpha 255.
                    out[0] = 255, out[1] = 0, out[2] = 0, out[3] = 0;
                } else {
                    out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
                }
            }
        }
        return PngWriteRgba(name, rgba.get(), p.width, p.height) != 0 ? 1 : 0;
    }

    return WriteBmp24(name, p.width, p.height, [&](int32_t f, uint8_t* row) {
        // BMP file row 0 is the bottom. In a top-down buffer that is row height - 1 - f (height
        // 480, f = 0: row 479); in a bottom-up buffer it is row f.
        const uint8_t* in = pictureRow(p.topDown ? p.height - 1 - f : f);
        for (int32_t x = 0; x < p.width; ++x, in += 3, row += 3) {
            if (isKey(in)) {
                // Key pixels are written as blue 128, green 0, red 255.
                row[0] = 128, row[1] = 0, row[2] = 255;
            } else {
                row[0] = in[0], row[1] = in[1], row[2] = in[2];
            }
        }
    });
}
