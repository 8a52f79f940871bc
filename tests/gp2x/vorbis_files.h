// Ogg Vorbis files made by the tests: a tone encoded by libvorbisenc, the same bytes on every run
// (fixed input, fixed serial numbers), one logical stream or several chained one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sound_files.h"

namespace sound_files {

// One logical stream: its rate, its channels and the seconds of tone it holds.
struct VorbisStream {
    uint32_t rate = 22050;
    int channels = 1;
    double seconds = 1;
};

// The streams one after another in one file (a chained Ogg file); stream k has serial number
// 0x50C0 + k. Each holds a 441 Hz sine at half of full scale, the same on every channel. Empty when
// the encoder has no mode for a stream's rate and channels.
std::string VorbisChain(const std::vector<VorbisStream>& streams);

// `chainedStreams` streams alike, one after another.
std::string VorbisFile(uint32_t rate, int channels, double seconds, int chainedStreams = 1);

// Where the header packet of the given type (1: identification, 3: comments, 5: codebooks) of
// the `stream`-th logical stream starts; npos when there is none.
inline size_t VorbisHeaderAt(const std::string& file, int type, int stream = 0) {
    const std::string mark = std::string(1, static_cast<char>(type)) + "vorbis";
    size_t at = file.find(mark);
    for (int i = 0; i < stream && at != std::string::npos; ++i) at = file.find(mark, at + 1);
    return at;
}

// The pages with every checksum recomputed, after bytes of their bodies or headers were changed
// (not their segment tables, by which the pages are found).
inline std::string OggResealed(std::string file) {
    for (size_t at = 0; at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0;) {
        const size_t segments = static_cast<unsigned char>(file[at + 26]);
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) length += static_cast<unsigned char>(file[at + 27 + i]);
        if (at + length > file.size()) break;
        file.replace(at + 22, 4, std::string(4, '\0'));
        file.replace(at + 22, 4, Le(OggCrc(file.substr(at, length)), 4));
        at += length;
    }
    return file;
}

}  // namespace sound_files
