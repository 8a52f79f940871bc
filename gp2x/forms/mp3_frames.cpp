#include "gp2x/forms/mp3_frames.h"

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

// What the mixer's MP3 player takes from a frame's header: how long the frame is, how many
// samples it holds, at what rate, and whether it is mono.
struct FrameHeader {
    size_t length = 0;  // 0 when there is no frame header
    unsigned version = 0, layer = 0, sampleIndex = 0;
    uint32_t sampleRate = 0;
    unsigned samples = 0;
    bool mono = false;
};

// The header of the frame that starts at p (4 bytes there); length 0 when p holds none.
FrameHeader ReadFrameHeader(const uint8_t* p) {
    FrameHeader h;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return h;
    h.version = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    h.layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I, 0: reserved
    const unsigned rateIndex = p[2] >> 4, padding = (p[2] >> 1) & 1;
    h.sampleIndex = (p[2] >> 2) & 3;
    if (h.version == 1 || h.layer == 0 || h.sampleIndex == 3) return h;
    const unsigned layerIndex = 3 - h.layer;  // 0: I, 1: II, 2: III
    const uint32_t bitRate = kBitRates[h.version == 3 ? 0 : 1][layerIndex][rateIndex] * 1000u;
    if (bitRate == 0) return h;
    h.sampleRate = kSampleRates[h.sampleIndex] >> (h.version == 3 ? 0 : h.version == 2 ? 1 : 2);
    h.mono = (p[3] >> 6) == 3;
    if (layerIndex == 0) {
        h.samples = 384;
        h.length = (12 * bitRate / h.sampleRate + padding) * 4;
        return h;
    }
    // Layer III of MPEG-2 and 2.5 has half the samples per frame.
    const bool half = layerIndex == 2 && h.version != 3;
    h.samples = half ? 576 : 1152;
    h.length = (half ? 72 : 144) * bitRate / h.sampleRate + padding;
    return h;
}

// The mixer's player converts each frame into room for one MPEG-1 frame of stereo samples at its
// own rate (44100 Hz), doubling the frame's rate while that stays at or below its own (to the
// hundred Hz) and making mono stereo; a frame that grows larger than that writes past the room.
constexpr uint32_t kMixerRate = 44100;
constexpr size_t kPlayerRoom = 1152 * 2 * 2;

bool FitsThePlayer(const FrameHeader& h) {
    size_t bytes = size_t{h.samples} * 2 * 2;
    for (uint32_t rate = h.sampleRate; rate * 2 / 100 <= kMixerRate / 100; rate *= 2) bytes *= 2;
    return bytes <= kPlayerRoom;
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
    FrameHeader first;
    while (at < size) {
        if (size - at == 128 && std::memcmp(data + at, "TAG", 3) == 0) break;  // the ID3v1 tag
        if (size - at < 4) return frames == 0 ? "no MP3 frames" : "file ends inside an MP3 frame";
        const FrameHeader h = ReadFrameHeader(data + at);
        if (h.length == 0) return frames == 0 ? "no MP3 frames" : "no MP3 frame where one should start";
        if (h.length > size - at) return "file ends inside an MP3 frame";
        if (frames == 0) {
            if (!FitsThePlayer(h)) return "MP3 frames the player cannot convert at this rate";
            first = h;
        } else if (h.version != first.version || h.layer != first.layer || h.sampleIndex != first.sampleIndex ||
                   h.mono != first.mono) {
            // The player sets its conversion up from the first frame alone.
            return "MP3 frames of different formats";
        }
        at += h.length;
        ++frames;
    }
    return frames == 0 ? "no MP3 frames" : nullptr;
}
