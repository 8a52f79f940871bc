#include "gp2x/mp3_frames.h"

#include <cstring>

namespace {

// Bit rates in kbit/s by version (MPEG-1, MPEG-2 and 2.5), layer (I, II, III) and index; 0 is
// "free format", which carries no frame length.
constexpr uint16_t kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
constexpr uint32_t kSampleRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5

// The length in bytes of the frame whose header starts at p (4 bytes there), or 0 when p holds
// no frame header.
size_t FrameLength(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const unsigned version = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const unsigned layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I, 0: reserved
    const unsigned rateIndex = p[2] >> 4, sampleIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    if (version == 1 || layer == 0 || sampleIndex == 3) return 0;
    const unsigned layerIndex = 3 - layer;  // 0: I, 1: II, 2: III
    const uint32_t bitRate = kBitRates[version == 3 ? 0 : 1][layerIndex][rateIndex] * 1000u;
    if (bitRate == 0) return 0;
    const uint32_t sampleRate = kSampleRates[sampleIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layerIndex == 0) return (12 * bitRate / sampleRate + padding) * 4;
    // Layer III of MPEG-2 and 2.5 has half the samples per frame.
    const uint32_t factor = layerIndex == 2 && version != 3 ? 72 : 144;
    return factor * bitRate / sampleRate + padding;
}

}  // namespace

const char* Mp3StreamFault(const uint8_t* data, size_t size) {
    if (size == 0) return "empty file";
    size_t at = 0;
    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0) {
        // The tag's size: four bytes of seven bits each, after the 10-byte header.
        const size_t tag = (size_t{data[6]} & 0x7F) << 21 | (size_t{data[7]} & 0x7F) << 14 |
                           (size_t{data[8]} & 0x7F) << 7 | (size_t{data[9]} & 0x7F);
        at = 10 + tag + ((data[5] & 0x10) != 0 ? 10 : 0);  // a footer follows when flagged
        if (at > size) return "file ends inside its ID3 tag";
    }
    size_t frames = 0;
    while (at < size) {
        if (size - at == 128 && std::memcmp(data + at, "TAG", 3) == 0) break;  // the ID3v1 tag
        if (size - at < 4) return frames == 0 ? "no MP3 frames" : "file ends inside an MP3 frame";
        const size_t length = FrameLength(data + at);
        if (length == 0) return frames == 0 ? "no MP3 frames" : "no MP3 frame where one should start";
        if (length > size - at) return "file ends inside an MP3 frame";
        at += length;
        ++frames;
    }
    return frames == 0 ? "no MP3 frames" : nullptr;
}
