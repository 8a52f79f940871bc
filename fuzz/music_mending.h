// Checksums mended after a mutation. The music check refuses an Ogg page or a FLAC frame whose
// checksum fails before any decoder sees it, so a mutated file would almost never reach the
// decoders: these give every whole page, and every frame found by its sync code, its right
// checksum again, so that the damage reaches the packets and frames themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gp2x/forms/sound_form_parts.h"

// Every whole page of the Ogg file at data, up to the first byte that does not begin one.
inline void MendOggPages(uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= 27 && std::memcmp(data + at, "OggS", 4) == 0) {
        const size_t segments = data[at + 26];
        if (size - at < 27 + segments) return;
        size_t page = 27 + segments;
        for (size_t i = 0; i < segments; ++i) page += data[at + 27 + i];
        if (size - at < page) return;
        const uint32_t crc = sound_forms::OggPageCrc(data + at, page);
        for (int i = 0; i < 4; ++i) data[at + 22 + i] = static_cast<uint8_t>(crc >> 8 * i);
        at += page;
    }
}

inline uint8_t FlacCrc8(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
    }
    return crc;
}

inline uint16_t FlacCrc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The bytes of the FLAC frame header at data before its checksum byte; 0 when there is no header
// there (no sync code, a bad frame number, or no room for the checksum).
inline size_t FlacHeaderBytes(const uint8_t* data, size_t size) {
    if (size < 5 || data[0] != 0xFF || (data[1] & 0xFE) != 0xF8) return 0;
    const uint8_t first = data[4];
    int more = 0;
    while (more < 7 && (first << more & 0x80) != 0) ++more;  // the leading ones of the coded number
    if (more == 1 || (more == 7 && first != 0xFE)) return 0;
    size_t bytes = 5 + (more == 0 ? 0 : more - 1);
    const int blockCode = data[2] >> 4, rateCode = data[2] & 0x0F;
    bytes += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    bytes += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    return bytes < size ? bytes : 0;
}

// Where the frames of the FLAC file at data begin: a sync code after the metadata, a header and
// its right checksum. None when data is no FLAC file.
inline std::vector<size_t> FlacFrames(const uint8_t* data, size_t size) {
    std::vector<size_t> frames;
    if (size < 4 || std::memcmp(data, "fLaC", 4) != 0) return frames;
    size_t at = 4;
    for (bool last = false; !last;) {
        if (size - at < 4) return frames;
        last = (data[at] & 0x80) != 0;
        const size_t length = size_t{data[at + 1]} << 16 | size_t{data[at + 2]} << 8 | data[at + 3];
        if (size - at - 4 < length) return frames;
        at += 4 + length;
    }
    for (size_t i = at; i + 1 < size; ++i) {
        const size_t header = FlacHeaderBytes(data + i, size - i);
        if (header != 0 && data[i + header] == FlacCrc8(data + i, header)) frames.push_back(i);
    }
    return frames;
}

// The frames of the FLAC file at data that begin at frames (in order, as FlacFrames found them
// before a mutation that kept the size, or after one): the header's checksum where a header still
// is, and the frame's checksum in the last two bytes before the next frame or the end.
inline void MendFlacFrames(uint8_t* data, size_t size, const std::vector<size_t>& frames) {
    for (size_t k = 0; k < frames.size() && frames[k] < size; ++k) {
        const size_t start = frames[k];
        const size_t end = k + 1 < frames.size() && frames[k + 1] <= size ? frames[k + 1] : size;
        const size_t header = FlacHeaderBytes(data + start, end - start);
        if (header != 0) data[start + header] = FlacCrc8(data + start, header);
        if (end - start < header + 3) continue;
        const uint16_t crc = FlacCrc16(data + start, end - start - 2);
        data[end - 2] = static_cast<uint8_t>(crc >> 8);
        data[end - 1] = static_cast<uint8_t>(crc);
    }
}
