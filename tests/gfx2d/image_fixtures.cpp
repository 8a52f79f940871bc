/*
 * Builds the bytes of test pictures. BMP files are laid out field by field in little-endian order.
 * PNG files are either written through libpng into a std::string or put together chunk by chunk
 * with zlib's CRC. A PPM encoder, a pixel dump of a decoded RgbaImage, a sorted directory listing
 * and a shell call to ImageMagick's convert complete the set. The BMP path and the hand-made PNG
 * path share no state, and libpng's write struct lives only inside one PngFixture::Bytes call.
 */
#include "image_fixtures.h"

#include "support/child.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>

namespace {

// Writes the low 16 bits, least significant byte first; higher bits of v are dropped, so a width
// above 65535 given to a 12-byte header is cut to its low 16 bits.
void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Two little-endian halves, low half first: 0x01020304 becomes the bytes 04 03 02 01.
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// libpng write callback: the io pointer is the std::string passed to png_set_write_fn, and each
// block libpng emits is appended to it in order.
void AppendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// Output goes to memory, so there is nothing to flush.
void NoFlush(png_structp) {}

// crc32 seeded with 0 over the chunk type and data, which is the value PNG stores after each
// chunk.
uint32_t Crc(const std::string& chunk) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
}
// PNG integers are big-endian, unlike the BMP helpers above.
void PutBe32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}
// typeAndData begins with the four-letter type, so the length field is size minus 4 and counts
// only the data; the CRC covers type and data but not the length. "IEND" alone gives length 0.
void PutChunk(std::string& s, const std::string& typeAndData) {
    PutBe32(s, static_cast<uint32_t>(typeAndData.size() - 4));
    s += typeAndData;
    PutBe32(s, Crc(typeAndData));
}

}  // namespace

std::string BmpFixture::Bytes() const {
    std::string pixels;
    // Each stored row is padded to a multiple of 4: a 9-byte row gets (4 - 9 % 4) % 4 = 3 zeros,
    // and a 12-byte row gets (4 - 0) % 4 = 0.
    for (const std::string& row : rows) {
        pixels += row;
        pixels.append((4 - row.size() % 4) % 4, '\0');
    }
    std::string paletteBytes;
    // Palette entries go blue, green, red; only the 12-byte core header uses 3-byte entries, and
    // every other header size adds a zero fourth byte.
    for (const Rgb& e : palette) {
        paletteBytes += static_cast<char>(e[2]);
        paletteBytes += static_cast<char>(e[1]);
        paletteBytes += static_cast<char>(e[0]);
        if (infoSize != 12) paletteBytes += '\0';
    }
    // A negative dataOffset puts the pixels right after the 14-byte file header, the info header
    // and the palette: 40 bytes and no palette give 54. A non-negative value is written as given,
    // without moving any bytes.
    const uint32_t offset = dataOffset >= 0 ? static_cast<uint32_t>(dataOffset)
                                            : static_cast<uint32_t>(14 + infoSize + paletteBytes.size());
    std::string s = "BM";
    // The size field is offset plus pixel bytes, so with an explicit dataOffset it follows that
    // offset rather than the length of the returned string.
    Put32(s, static_cast<uint32_t>(offset + pixels.size()));
    // The two reserved 16-bit fields, written together as one zero 32-bit value.
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, infoSize);
    // The 12-byte core header holds 16-bit width and height and has no compression field.
    if (infoSize == 12) {
        Put16(s, static_cast<uint32_t>(width));
        Put16(s, static_cast<uint32_t>(height));
        Put16(s, 1);
        Put16(s, bitsPerPixel);
    } else {
        Put32(s, static_cast<uint32_t>(width));
        Put32(s, static_cast<uint32_t>(height));
        Put16(s, 1);
        Put16(s, bitsPerPixel);
        Put32(s, compression);
        // The other five 32-bit fields (image size, both resolutions, the two colour counts) are
        // written as zero.
        for (int i = 0; i < 5; ++i) Put32(s, 0);
        // A larger header, such as 124 bytes, gets zeros after the 40 bytes written, so the
        // palette starts where infoSize says.
        s.append(infoSize > 40 ? infoSize - 40 : 0, '\0');
    }
    return s + paletteBytes + pixels;
}

std::string PngFixture::Bytes() const {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to this point; the structs are freed and the failure
    // becomes an exception, so an invalid depth and colour type pair throws instead of returning
    // partial bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng refused the fixture");
    }
    png_set_write_fn(png, &out, AppendToString, NoFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> entries;
    for (const Rgb& e : palette) entries.push_back({e[0], e[1], e[2]});
    if (!entries.empty()) png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    png_color_16 grey{};
    // paletteAlpha takes precedence over transparentGrey; a negative transparentGrey means no grey
    // key, and at most one tRNS is set.
    if (!paletteAlpha.empty()) {
        png_set_tRNS(png, info, paletteAlpha.data(), static_cast<int>(paletteAlpha.size()), nullptr);
    } else if (transparentGrey >= 0) {
        grey.gray = static_cast<png_uint_16>(transparentGrey);
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // Rows go to libpng as they are, so there must be height of them, each holding one whole
    // packed row at the chosen depth.
    for (const std::string& row : rows) pointers.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(row.data())));
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Only signature, IHDR with the given size and depth 8, a tiny IDAT and IEND: a reader that trusts
// the header sees a large picture backed by almost no data.
std::string PngWithHeaderOnly(uint32_t width, uint32_t height, int colourType) {
    std::string s = "\x89PNG\r\n\x1a\n";
    std::string ihdr = "IHDR";
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr += static_cast<char>(8);
    ihdr += static_cast<char>(colourType);
    // Compression, filter and interlace methods, all zero.
    ihdr.append(3, '\0');
    PutChunk(s, ihdr);
    // One compressed byte of image data (an empty stored deflate block would do as well).
    PutChunk(s, std::string("IDAT\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 13));
    PutChunk(s, "IEND");
    return s;
}

// Walks rows top to bottom through Pixel(x, y) and takes four bytes per pixel.
std::vector<Rgba> PixelsOf(const RgbaImage& image) {
    std::vector<Rgba> out;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.Pixel(x, y);
            out.push_back({p[0], p[1], p[2], p[3]});
        }
    return out;
}

std::string PpmBytes(int width, int height, const std::vector<Rgb>& pixels) {
    // Binary PPM header: magic, width and height, maximum sample 255; the RGB triples follow raw,
    // and their count is not checked against width x height.
    std::string s = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (const Rgb& p : pixels) s.append(reinterpret_cast<const char*>(p.data()), 3);
    return s;
}

bool Convert(const std::string& arguments) {
    // The output is discarded and only the exit status counts, so a missing convert also gives
    // false; the arguments reach the shell as written, so callers quote words that need it, as
    // with '#0000FF'.
    std::string command = "convert " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::vector<std::string> FilesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // Sorted so tests can compare listings whatever order the directory iterator gives.
    std::sort(names.begin(), names.end());
    return names;
}
