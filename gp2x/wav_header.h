// A look at a RIFF WAVE file's chunks before the mixer loads it. The mixer trusts the format
// chunk: a rate or channel count that its conversion cannot take, a block alignment of 0 or a
// chunk that runs past the end of the file makes it crash, spin or free memory twice, in the
// sample loader and in the music loader alike. Both loaders ask this check first.
#pragma once

#include <cstddef>
#include <cstdint>

// What the mixer may be given: every rate and channel count in these ranges converts to the
// mixer's output; outside them its conversion breaks.
inline constexpr uint32_t kWavLowestRate = 1000;
inline constexpr uint32_t kWavHighestRate = 384000;
inline constexpr uint32_t kWavMostChannels = 8;

enum class WavVerdict {
    Loadable,    // not a RIFF WAVE file at all (the mixer judges other formats itself), or one the
                 // mixer may be given
    ShortFile,   // the file ends before a chunk that it announces (the format, the samples) ends
    Unplayable,  // the format chunk describes samples that cannot be played
};

struct WavCheck {
    WavVerdict verdict = WavVerdict::Loadable;
    const char* what = nullptr;  // for Unplayable: what is wrong with the format
};

// Walks the chunks as the mixer does (from byte 12, each 8-byte header followed by as many bytes
// as it gives, no pad bytes) to the first format chunk and the first data chunk after it.
WavCheck CheckWavFile(const uint8_t* data, size_t size);
