// Sound files of every form the mixer reads, made by the tests: headers written out field by
// field, so that a test can set each one to what it needs.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/music_mending.h"

namespace sound_files {

inline std::string Le(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}
inline std::string Be(uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// 16-bit little-endian samples of a sine, the same on every channel.
inline std::string Pcm16(int frames, int channels = 1) {
    std::string out;
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lround(8000 * std::sin(i * 0.0628)));
        for (int c = 0; c < channels; ++c) out += Le(static_cast<uint16_t>(s), 2);
    }
    return out;
}

// ---- WAV ----

// A chunk of a RIFF file: its name, its length (by default the body's) and its body.
inline std::string Chunk(const char* name, const std::string& body, uint32_t length) { return name + Le(length, 4) + body; }
inline std::string Chunk(const char* name, const std::string& body) {
    return Chunk(name, body, static_cast<uint32_t>(body.size()));
}

// A format chunk: format tag, channels, samples a second, block alignment, bits a sample, then
// what the tag adds.
inline std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits,
                          const std::string& extension = "") {
    return Chunk("fmt ", Le(tag, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * align, 4) + Le(align, 2) + Le(bits, 2) +
                             extension);
}

// The three ways a WAV file may start: "RIFF", its length and "WAVE"; "RIFFWAVE"; "WAVEWAVE".
inline std::string Riff(const std::string& chunks) {
    return "RIFF" + Le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}
inline std::string RiffWave(const std::string& chunks) { return "RIFFWAVE" + chunks; }
inline std::string WaveWave(const std::string& chunks) { return "WAVEWAVE" + chunks; }

// 16-bit PCM chunks: the format and the samples.
inline std::string PcmChunks(int frames, uint16_t channels = 1, uint32_t rate = 22050) {
    return Format(1, channels, rate, static_cast<uint16_t>(channels * 2), 16) + Chunk("data", Pcm16(frames, channels ? channels : 1));
}

// The extension of an MS ADPCM format: 500 samples a block and the seven standard coefficient pairs.
inline const std::string kMsAdpcmExtension = Le(32, 2) + Le(500, 2) + Le(7, 2) + Le(256, 2) + Le(0, 2) + Le(512, 2) +
                                             Le(0xFF00, 2) + Le(0, 2) + Le(0, 2) + Le(192, 2) + Le(64, 2) + Le(240, 2) +
                                             Le(0, 2) + Le(460, 2) + Le(0xFF30, 2) + Le(392, 2) + Le(0xFF18, 2);
// The extension of an IMA ADPCM format: 505 samples a block.
inline const std::string kImaAdpcmExtension = Le(2, 2) + Le(505, 2);

// ---- AIFF and 8SVX ----

// A rate as the 80-bit extended float of an AIFF file.
inline std::string Ext80(double v) {
    if (v == 0) return std::string(10, '\0');
    uint32_t sign = 0;
    if (v < 0) {
        sign = 0x8000;
        v = -v;
    }
    int exponent = 0;
    const double fraction = std::frexp(v, &exponent);  // v = fraction * 2^exponent, fraction in [0.5, 1)
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
    return Be(sign | static_cast<uint32_t>(exponent - 1 + 16383), 2) + Be(static_cast<uint32_t>(mantissa >> 32), 4) +
           Be(static_cast<uint32_t>(mantissa), 4);
}

// An IFF chunk: big-endian length, a pad byte after an odd body.
inline std::string IffChunk(const char* name, const std::string& body) {
    return name + Be(static_cast<uint32_t>(body.size()), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// An AIFF file of 16-bit samples; channels and frames as the COMM chunk says, with the samples of
// at most 8 channels present.
inline std::string Aiff(uint16_t channels, const std::string& rate, uint32_t frames = 300) {
    std::string samples;
    for (uint32_t i = 0; i < frames * (channels > 8 ? 1u : channels); ++i) samples += Be(static_cast<uint16_t>(i * 97), 2);
    const std::string body = "AIFF" + IffChunk("COMM", Be(channels, 2) + Be(frames, 4) + Be(16, 2) + rate) +
                             IffChunk("SSND", Be(0, 4) + Be(0, 4) + samples);
    return "FORM" + Be(static_cast<uint32_t>(body.size()), 4) + body;
}

inline std::string Svx(uint16_t rate, uint32_t frames = 300) {
    std::string samples;
    for (uint32_t i = 0; i < frames; ++i) samples += static_cast<char>(i * 7);
    const std::string body = "8SVX" + IffChunk("VHDR", Be(frames, 4) + Be(0, 4) + Be(32, 4) + Be(rate, 2) + Be(1, 1) + Be(0, 1) + Be(0x10000, 4)) +
                             IffChunk("BODY", samples);
    return "FORM" + Be(static_cast<uint32_t>(body.size()), 4) + body;
}

// ---- VOC ----

inline std::string VocHeader() { return std::string("Creative Voice File\x1a", 20) + Le(26, 2) + Le(0x010A, 2) + Le(0x1129, 2); }
inline std::string VocBlock(uint8_t type, const std::string& body) {
    return std::string(1, static_cast<char>(type)) + Le(static_cast<uint32_t>(body.size()), 3) + body;
}
// Type 9: rate, bits, channels, codec (4: 16-bit PCM), then the samples.
inline std::string Voc9(uint32_t rate, uint8_t channels, uint32_t frames = 300) {
    return VocHeader() +
           VocBlock(9, Le(rate, 4) + Le(16, 1) + Le(channels, 1) + Le(4, 2) + Le(0, 4) + Pcm16(static_cast<int>(frames), channels ? channels : 1)) +
           std::string(1, '\0');
}
// Type 1: a rate code, 8-bit samples.
inline std::string Voc1(uint8_t rateCode, uint32_t frames = 300) {
    std::string samples;
    for (uint32_t i = 0; i < frames; ++i) samples += static_cast<char>(128 + static_cast<int>(60 * std::sin(i * 0.05)));
    return VocHeader() + VocBlock(1, Le(rateCode, 1) + Le(0, 1) + samples) + std::string(1, '\0');
}

// ---- Ogg ----

inline uint32_t OggCrc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= uint32_t{byte} << 24;
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}
// One page holding one packet of at most 255 bytes; flags 2 begins a stream.
inline std::string OggPage(uint8_t flags, uint32_t sequence, const std::string& packet) {
    std::string page = "OggS" + Le(0, 1) + Le(flags, 1) + Le(0, 4) + Le(0, 4) + Le(0x1234, 4) + Le(sequence, 4) + Le(0, 4) +
                       Le(1, 1) + Le(static_cast<uint32_t>(packet.size()), 1) + packet;
    const std::string crc = Le(OggCrc(page), 4);
    return page.replace(22, 4, crc);
}
// A Vorbis identification header.
inline std::string VorbisId(uint32_t rate, uint8_t channels) {
    return "\x01vorbis" + Le(0, 4) + Le(channels, 1) + Le(rate, 4) + Le(0, 4) + Le(64000, 4) + Le(0, 4) + Le(0xB8, 1) + Le(1, 1);
}

// ---- FLAC ----

// A FLAC stream of verbatim frames of 256 samples; a frame may claim other channels than the
// stream information, and `missing` frames may be missing after the first (the numbers of the
// others skip ahead; at most 127 in all).
inline std::string Flac(unsigned channels, unsigned bits, uint32_t rate, unsigned frames = 2, unsigned frameChannels = 0,
                        unsigned missing = 0) {
    if (frameChannels == 0) frameChannels = channels;
    struct Bits {
        std::string out;
        uint64_t acc = 0;
        int n = 0;
        void Put(uint64_t v, int count) {
            for (int i = count - 1; i >= 0; --i) {
                acc = acc << 1 | (v >> i & 1);
                if (++n == 8) {
                    out += static_cast<char>(acc);
                    acc = 0;
                    n = 0;
                }
            }
        }
        std::string Done() {
            while (n != 0) Put(0, 1);
            return out;
        }
    };
    const auto crc8 = [](const std::string& s) { return FlacCrc8(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    const auto crc16 = [](const std::string& s) { return FlacCrc16(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    constexpr unsigned kBlock = 256;
    Bits info;
    info.Put(kBlock, 16);
    info.Put(kBlock, 16);
    info.Put(0, 24);
    info.Put(0, 24);
    info.Put(rate, 20);
    info.Put(channels - 1, 3);
    info.Put(bits - 1, 5);
    info.Put(uint64_t{kBlock} * frames, 36);
    std::string out = "fLaC" + std::string(1, '\x80') + Be(34, 3) + info.Done() + std::string(16, '\0');
    const unsigned bitsCode = bits == 8 ? 1 : bits == 16 ? 4 : bits == 24 ? 6 : 0;
    for (unsigned f = 0; f < frames; ++f) {
        Bits header;
        header.Put(0x3FFE, 14);
        header.Put(0, 2);
        header.Put(0x7, 4);  // the block size follows, 16 bits
        header.Put(0, 4);    // the rate of the stream information
        header.Put(frameChannels - 1, 4);
        header.Put(bitsCode, 3);
        header.Put(0, 1);
        std::string frame = header.Done() + std::string(1, static_cast<char>(f == 0 ? 0 : f + missing)) + Be(kBlock - 1, 2);
        frame += static_cast<char>(crc8(frame));
        Bits body;
        for (unsigned c = 0; c < frameChannels; ++c) {
            body.Put(0x02, 8);  // a verbatim subframe
            for (unsigned i = 0; i < kBlock; ++i) body.Put(static_cast<uint64_t>(std::lround(100 * std::sin(i * 0.05))), static_cast<int>(bits));
        }
        frame += body.Done();
        frame += Be(crc16(frame), 2);
        out += frame;
    }
    return out;
}

// ---- MIDI and modules ----

// A MIDI file of one track: eight notes, then the end of the track.
inline std::string MidiTrackEvents() {
    std::string events;
    for (int i = 0; i < 8; ++i) events += std::string("\x00\x90\x3c\x64\x60\x80\x3c\x40", 8);
    return events + std::string("\x00\xff\x2f\x00", 4);
}
inline std::string Midi(uint16_t tracks, const std::string& events) {
    std::string out = "MThd" + Be(6, 4) + Be(tracks == 1 ? 0 : 1, 2) + Be(tracks, 2) + Be(96, 2);
    return out + "MTrk" + Be(static_cast<uint32_t>(events.size()), 4) + events;
}

// A 31-sample module with the given mark at byte 1080: one pattern, one sample of `words` words;
// `cut` bytes taken off its end.
inline std::string Module(const char* mark, uint16_t words = 200, size_t cut = 0) {
    std::string out = std::string("test").append(16, '\0');
    for (int i = 0; i < 31; ++i) out += std::string(22, '\0') + Be(i == 0 ? words : 0, 2) + Be(0, 1) + Be(64, 1) + Be(0, 2) + Be(1, 2);
    out += Be(1, 1) + Be(127, 1) + std::string(128, '\0') + std::string(mark, 4);
    std::string pattern(64 * 4 * 4, '\0');
    for (int row = 0; row < 64; row += 8) pattern.replace(row * 16, 4, std::string("\x01\xac\x10\x00", 4));
    out += pattern;
    for (unsigned i = 0; i < words * 2u; ++i) out += static_cast<char>(std::lround(100 * std::sin(i * 0.1)));
    return out.substr(0, out.size() - cut);
}

}  // namespace sound_files
