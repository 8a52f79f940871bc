/*
 * Reads game asset files into plain structs for the asset tests. ReadBmp and ReadPng check the
 * header fields by hand, then Decode hands the path to the engine's own loader for the pixels.
 * ReadWav parses a 44-byte WAV header and its samples, and WalkMp3 steps frame by frame through an
 * MPEG-1 Layer III stream. Each reader reports trouble in the returned struct's error string and
 * returns early, so callers check that string before any other field.
 */
#include "assets/readers.h"

#include "gfx2d/colour.h"
#include "gfx2d/image.h"
#include "gfx2d/png_io.h"

#include <cctype>
#include <fstream>
#include <sstream>

std::string GameDir() { return std::string(VANTOR_BINARY_DIR) + "/game"; }

std::string ReadFile(const std::string& path) {
    // A path that cannot be opened gives an empty string, which each reader then refuses by its
    // minimum size check.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string TestName(const std::string& file) {
    std::string name = file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

namespace {

// Little-endian read that folds from the last byte down: bytes 0x36 0x00 give 54. Each caller
// first checks that b is long enough for the offsets it reads.
uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// The pixels as the engine's own picture readers (the ones every loader uses) decode them, with
// no colour key, so that every pixel keeps its colour.
Picture& Decode(const std::string& path, Picture& p, bool png) {
    RgbaImage image;
    int ok = png ? LoadPngFile(image, path.c_str(), kNoColourKey) : LoadBmpFile(image, path.c_str(), kNoColourKey);
    // The comma form sets the error and returns p in one statement, as every early exit in this
    // file does.
    if (ok == 0) return p.error = "the engine's reader refuses it", p;
    p.width = image.width;
    p.height = image.height;
    // Only the first three bytes of each RGBA pixel are copied, so alpha is dropped.
    p.rgb.resize(size_t(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* in = image.Pixel(x, y);
            uint8_t* out = &p.rgb[(size_t(y) * image.width + x) * 3];
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    return p;
}

}  // namespace

Picture ReadBmp(const std::string& path) {
    Picture p;
    const std::string b = ReadFile(path);
    // The 54 bytes are the 14-byte file header plus the 40-byte info header checked below.
    if (b.size() < 54 || b.compare(0, 2, "BM") != 0) return p.error = "no BM header", p;
    if (Le(b, 10, 4) != 54) return p.error = "pixel data not right after the headers", p;
    if (Le(b, 14, 4) != 40) return p.error = "info header not 40 bytes", p;
    if (Le(b, 26, 2) != 1 || Le(b, 28, 2) != 24) return p.error = "not 24 bits per pixel", p;
    int32_t w = int32_t(Le(b, 18, 4)), h = int32_t(Le(b, 22, 4));
    // A negative height would mean top-down rows; this reader refuses it, along with zero sizes.
    if (w <= 0 || h <= 0) return p.error = "not a positive size, bottom row first", p;
    // Each row is padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to
    // 16.
    const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
    if (b.size() != 54 + row * h) return p.error = "file size does not match the rows", p;
    if (Le(b, 2, 4) != b.size()) return p.error = "file size field wrong", p;
    return Decode(path, p, /*png=*/false);
}

Picture ReadPng(const std::string& path) {
    Picture p;
    const std::string b = ReadFile(path);
    if (b.size() < 33 || b.compare(1, 3, "PNG") != 0) return p.error = "no PNG signature", p;
    // Bytes 24 and 25 are the bit depth and colour type of the IHDR chunk that follows the 8-byte
    // signature.
    if (uint8_t(b[24]) != 8 || uint8_t(b[25]) != 2) return p.error = "not 8-bit RGB", p;
    return Decode(path, p, /*png=*/true);
}

Picture ReadPicture(const std::string& path) {
    // Only a lower-case .png ending picks the PNG reader; any other name, .PNG included, is read
    // as BMP.
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0 ? ReadPng(path) : ReadBmp(path);
}

Wav ReadWav(const std::string& path) {
    Wav w;
    const std::string b = ReadFile(path);
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0)
        return w.error = "no RIFF WAVE header", w;
    if (Le(b, 4, 4) != b.size() - 8) return w.error = "RIFF size wrong", w;
    if (Le(b, 16, 4) != 16 || Le(b, 20, 2) != 1) return w.error = "not plain PCM", w;
    w.channels = int(Le(b, 22, 2));
    w.rate = int(Le(b, 24, 4));
    w.bits = int(Le(b, 34, 2));
    if (Le(b, 28, 4) != uint32_t(w.rate * w.channels * w.bits / 8) || Le(b, 32, 2) != uint32_t(w.channels * w.bits / 8))
        return w.error = "byte rate or block size wrong", w;
    if (b.compare(36, 4, "data") != 0 || Le(b, 40, 4) != b.size() - 44) return w.error = "data chunk wrong", w;
    // Every two bytes after the header become one signed sample, whatever bits says; a last odd
    // byte is left out.
    for (size_t at = 44; at + 1 < b.size(); at += 2) w.samples.push_back(int16_t(Le(b, at, 2)));
    return w;
}

Mp3Walk WalkMp3(const std::string& b) {
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[4] = {44100, 48000, 32000, 0};
    Mp3Walk walk;
    size_t at = 0;
    // Empty input leaves the loop at once with no frames and no error.
    while (at < b.size()) {
        if (at + 4 > b.size()) return walk.error = "truncated frame header", walk;
        const uint8_t h1 = uint8_t(b[at + 1]), h2 = uint8_t(b[at + 2]);
        if (uint8_t(b[at]) != 0xFF || (h1 & 0xE0) != 0xE0) return walk.error = "lost frame sync at " + std::to_string(at), walk;
        if ((h1 & 0x18) != 0x18 || (h1 & 0x06) != 0x02) return walk.error = "not MPEG-1 Layer III", walk;
        // The high four bits of the third header byte index the bit rate and the next two index
        // the sample rate; entries of 0 are refused below.
        const int bitrate = kbps[h2 >> 4], rate = rates[(h2 >> 2) & 3];
        if (bitrate == 0 || rate == 0) return walk.error = "bad bit rate or sample rate", walk;
        if (walk.sampleRate != 0 && rate != walk.sampleRate) return walk.error = "sample rate changes", walk;
        walk.sampleRate = rate;
        // Frame length is 144000 * kbps / rate plus the padding bit: 128 kbps at 44100 Hz gives
        // 417 bytes, or 418 when padded.
        at += size_t(144000 * bitrate / rate + ((h2 >> 1) & 1));
        ++walk.frames;
    }
    if (at != b.size()) walk.error = "last frame runs past the end";
    return walk;
}
