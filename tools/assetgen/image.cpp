/*
 * Implements the RGB canvas. Every drawing call goes through Set, which drops points outside the
 * picture, so shapes may overhang its edges. Shade and Mix pass their results through Channel. The
 * transforms and JoinStrip build new Image copies and leave the source untouched. WriteBmp emits
 * 24-bit BMP bottom row first, WritePng writes 8-bit RGB through libpng, and ReadPng loads any PNG
 * through libpng's simplified API as plain RGB.
 */
#include "tools/assetgen/image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// The lower bound of 8 also lifts zero channels, so Shade({10, 200, 0}, 50) gives {8, 100, 8} and
// never returns exact black.
uint8_t Channel(int v) { return uint8_t(std::clamp(v, 8, 255)); }

// Least significant byte first, as BMP headers need: 54 in 4 bytes becomes 36 00 00 00 in hex.
void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

Rgb Shade(Rgb c, int percent) {
    return {Channel(c.r * percent / 100), Channel(c.g * percent / 100), Channel(c.b * percent / 100)};
}

// Weighted average in integer percent: a.r 200, b.r 0, p 25 gives (200*75 + 0*25)/100 = 150.
Rgb Mix(Rgb a, Rgb b, int p) {
    return {Channel((a.r * (100 - p) + b.r * p) / 100), Channel((a.g * (100 - p) + b.g * p) / 100),
            Channel((a.b * (100 - p) + b.b * p) / 100)};
}

Image::Image(int width, int height, Rgb fill)
    : width_(width), height_(height), pixels_(size_t(width) * height, fill) {}

void Image::Set(int x, int y, Rgb c) {
    if (Inside(x, y)) pixels_[size_t(y) * width_ + x] = c;
}

void Image::FillRect(int x, int y, int w, int h, Rgb c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) Set(i, j, c);
}

// A pixel is lit when its centre (x+0.5, y+0.5) lies within the radius; the floor/ceil box covers
// every candidate. For centre (2,2) and radius 1 only the four pixels (1..2, 1..2) pass, since
// (0,1) has dx -1.5.
void Image::FillCircle(double cx, double cy, double radius, Rgb c) {
    for (int y = int(std::floor(cy - radius)); y <= int(std::ceil(cy + radius)); ++y)
        for (int x = int(std::floor(cx - radius)); x <= int(std::ceil(cx + radius)); ++x) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy <= radius * radius) Set(x, y, c);
        }
}

// Bresenham's line with one error term for both axes; both end points are drawn. From (0,0) to
// (3,1): dx 3, dy -1, err 2, giving (0,0), (1,0), (2,1), (3,1).
void Image::Line(int x0, int y0, int x1, int y1, Rgb c) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
        Set(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

// Each destination pixel samples the source at (i/scale, j/scale), so scale 3 turns one source
// pixel into a 3x3 block; a scale of 0 or less draws nothing because the loop bounds become 0 or
// negative.
void Image::Blit(const Image& src, int x, int y, bool keyed, int scale) {
    for (int j = 0; j < src.height() * scale; ++j)
        for (int i = 0; i < src.width() * scale; ++i) {
            Rgb c = src.At(i / scale, j / scale);
            if (keyed && c == Clear) continue;
            Set(x + i, y + j, c);
        }
}

void Image::Pattern(int x, int y, const std::vector<std::string>& rows, const std::string& keys,
                    const std::vector<Rgb>& colours) {
    for (size_t j = 0; j < rows.size(); ++j)
        for (size_t i = 0; i < rows[j].size(); ++i) {
            // A character is drawn only when it is found in keys at an index that colours also
            // has; its position k picks colours[k].
            size_t k = keys.find(rows[j][i]);
            if (k != std::string::npos && k < colours.size()) Set(x + int(i), y + int(j), colours[k]);
        }
}

void Image::Outline(Rgb c) {
    // Neighbours are read from this snapshot so that outline pixels set earlier in the scan do not
    // count as visible and make the border spread across the picture.
    Image before = *this;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            if (!(before.At(x, y) == Clear)) continue;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k)
                if (before.Inside(nx[k], ny[k]) && !(before.At(nx[k], ny[k]) == Clear)) {
                    Set(x, y, c);
                    break;
                }
        }
}

Image Image::MirroredX() const {
    Image out(width_, height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) out.Set(width_ - 1 - x, y, At(x, y));
    return out;
}

// Width and height swap: pixel (x, y) lands at (y, x).
Image Image::Transposed() const {
    Image out(height_, width_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) out.Set(y, x, At(x, y));
    return out;
}

// Parts of the rectangle outside the source stay Clear.
Image Image::Crop(int x, int y, int w, int h) const {
    Image out(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (Inside(x + i, y + j)) out.Set(i, j, At(x + i, y + j));
    return out;
}

// Slot i starts at i times the first cell's width, and the strip takes its height from the first
// cell; an empty list gives a 0x0 image.
Image JoinStrip(const std::vector<Image>& cells) {
    if (cells.empty()) return {};
    Image out(cells[0].width() * int(cells.size()), cells[0].height());
    for (size_t i = 0; i < cells.size(); ++i) out.Blit(cells[i], int(i) * cells[0].width(), 0, false);
    return out;
}

bool WriteBmp(const Image& image, const std::string& path) {
    // Each BMP row is padded to a multiple of 4 bytes: width 5 needs 15 bytes, rounded to 16.
    const int rowBytes = (image.width() * 3 + 3) & ~3;
    std::vector<uint8_t> out;
    out.reserve(54 + size_t(rowBytes) * image.height());
    out.push_back('B');
    out.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header.
    PutLe(out, 54 + uint32_t(rowBytes) * image.height(), 4);  // file size
    PutLe(out, 0, 4);                                         // two reserved fields
    PutLe(out, 54, 4);                                        // pixel data right after the headers
    PutLe(out, 40, 4);                                        // info header size
    PutLe(out, uint32_t(image.width()), 4);
    PutLe(out, uint32_t(image.height()), 4);  // positive: bottom row first
    PutLe(out, 1, 2);                         // planes
    PutLe(out, 24, 2);                        // bits per pixel
    PutLe(out, 0, 4);                         // no compression
    PutLe(out, uint32_t(rowBytes) * image.height(), 4);
    PutLe(out, 2835, 4);  // 72 dots per inch, both ways
    PutLe(out, 2835, 4);
    PutLe(out, 0, 4);
    PutLe(out, 0, 4);
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            Rgb c = image.At(x, y);
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
        }
        for (int pad = image.width() * 3; pad < rowBytes; ++pad) out.push_back(0);
    }
    // The deleter closes the file on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file || std::fwrite(out.data(), 1, out.size(), file.get()) != out.size()) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    return std::fflush(file.get()) == 0;
}

bool ReadPng(const std::string& path, Image& image) {
    png_image file{};
    file.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&file, path.c_str()) == 0) {
        std::fprintf(stderr, "assetgen: cannot read %s: %s\n", path.c_str(), file.message);
        return false;
    }
    // Set after begin_read so libpng converts to packed RGB on finish; PNG_IMAGE_SIZE then sizes
    // the buffer for that format, and stride 0 means rows are packed.
    file.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(file));
    if (png_image_finish_read(&file, nullptr, pixels.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "assetgen: cannot read %s: %s\n", path.c_str(), file.message);
        png_image_free(&file);
        return false;
    }
    // The caller's image is replaced only after the whole decode succeeded.
    image = Image(int(file.width), int(file.height));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint8_t* p = &pixels[(size_t(y) * image.width() + x) * 3];
            image.Set(x, y, {p[0], p[1], p[2]});
        }
    return true;
}

bool WritePng(const Image& image, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> rows(size_t(image.width()) * image.height() * 3);
    std::vector<png_bytep> rowPointers(image.height());
    // volatile keeps the value well defined after libpng's longjmp; setjmp returns nonzero when
    // libpng reports an error, which leads to the else branch.
    volatile bool ok = png && info;  // kept across the long jump
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        // Fixed settings, no time stamp: the same picture always gives the same bytes.
        png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                Rgb c = image.At(x, y);
                uint8_t* p = &rows[(size_t(y) * image.width() + x) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
            rowPointers[y] = &rows[size_t(y) * image.width() * 3];
        }
        png_write_image(png, rowPointers.data());
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    // Runs on success and error alike; a structure that was never created is passed as null.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // A failing close also turns the result false, since buffered bytes may not have reached the
    // file.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
    return ok;
}
