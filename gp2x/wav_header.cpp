#include "gp2x/wav_header.h"

#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 0x0001;
constexpr uint16_t kFormatMsAdpcm = 0x0002;
constexpr uint16_t kFormatImaAdpcm = 0x0011;
constexpr size_t kFormatFieldBytes = 16;  // tag, channels, rate, byte rate, block alignment, bits

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

WavCheck Unplayable(const char* what) { return WavCheck{WavVerdict::Unplayable, what}; }

// The format chunk's fields (size bytes at p), or what about them cannot be played.
WavCheck CheckFormat(const uint8_t* p, size_t size) {
    if (size < kFormatFieldBytes) return Unplayable("format chunk too short");
    const uint16_t tag = U16(p);
    const uint16_t channels = U16(p + 2);
    const uint32_t rate = U32(p + 4);
    const uint16_t align = U16(p + 12);
    const uint16_t bits = U16(p + 14);
    if (channels == 0 || channels > kWavMostChannels) return Unplayable("channel count not 1 to 8");
    if (rate < kWavLowestRate || rate > kWavHighestRate) return Unplayable("sample rate not 1000 to 384000 Hz");
    if (tag == kFormatPcm) {
        if (bits == 0 || bits > 32) return Unplayable("bit depth not allowed");
        // Each sample takes whole bytes; a frame holds one sample of every channel.
        if (align != channels * ((bits + 7u) / 8u)) return Unplayable("block alignment does not match the samples");
    } else if (tag == kFormatMsAdpcm || tag == kFormatImaAdpcm) {
        if (bits != 4) return Unplayable("bit depth not allowed");
        // Every block starts with a header for each channel: 7 bytes for MS ADPCM, 4 for IMA.
        const unsigned header = tag == kFormatMsAdpcm ? 7u : 4u;
        if (align < header * channels) return Unplayable("block alignment does not match the samples");
    }
    return WavCheck{};
}

}  // namespace

WavCheck CheckWavFile(const uint8_t* data, size_t size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return WavCheck{};
    bool haveFormat = false;
    size_t at = 12;
    for (;;) {
        if (size - at < 8) return WavCheck{WavVerdict::ShortFile, nullptr};
        const uint8_t* header = data + at;
        const size_t length = U32(header + 4);
        at += 8;
        if (length > size - at) return WavCheck{WavVerdict::ShortFile, nullptr};
        if (std::memcmp(header, "fmt ", 4) == 0 && !haveFormat) {
            const WavCheck format = CheckFormat(data + at, length);
            if (format.verdict != WavVerdict::Loadable) return format;
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            return haveFormat ? WavCheck{} : Unplayable("no format chunk before the samples");
        }
        at += length;
    }
}
