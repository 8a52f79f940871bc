// Pictures of the asset generator: an RGB canvas, drawing helpers, the BMP and PNG writers and a
// PNG reader for the contact sheets of other pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Exact black is the colour key of every sprite and font: it stands for "transparent".
constexpr Rgb Clear{0, 0, 0};

// Scales a colour's brightness by percent, keeping every channel at least 8 so that the colour
// never falls onto the key in RGB565 (whose red and blue keep only the top 5 bits).
Rgb Shade(Rgb c, int percent);
Rgb Mix(Rgb a, Rgb b, int percentOfB);

class Image {
public:
    Image() = default;
    Image(int width, int height, Rgb fill = Clear);

    int width() const { return width_; }
    int height() const { return height_; }
    Rgb At(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    void Set(int x, int y, Rgb c);  // ignores points outside
    void FillRect(int x, int y, int w, int h, Rgb c);
    void FillCircle(double cx, double cy, double radius, Rgb c);
    void Line(int x0, int y0, int x1, int y1, Rgb c);
    // Copies src with its top-left at (x, y); with keyed set its black pixels are skipped.
    void Blit(const Image& src, int x, int y, bool keyed = true, int scale = 1);
    // Draws a pattern of rows, one character per pixel; '.' and ' ' are skipped, other characters
    // are looked up in keys/colours.
    void Pattern(int x, int y, const std::vector<std::string>& rows, const std::string& keys,
                 const std::vector<Rgb>& colours);
    // Gives every transparent pixel that touches a visible one (4 neighbours) the colour c.
    void Outline(Rgb c);
    Image MirroredX() const;
    Image Transposed() const;
    Image Crop(int x, int y, int w, int h) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<Rgb> pixels_;
};

// A strip of equal cells laid side by side in one row.
Image JoinStrip(const std::vector<Image>& cells);

// Reads a PNG file into an opaque picture (its alpha dropped); false, said on standard error, when
// it cannot be read.
bool ReadPng(const std::string& path, Image& image);

// Writers; each returns false (and says why on standard error) when the file cannot be written.
bool WriteBmp(const Image& image, const std::string& path);
bool WritePng(const Image& image, const std::string& path);
