// A look at an MP3 file's frames before the mixer plays it: the mixer takes any file named .mp3
// and plays what its decoder makes of it, silence for an empty, cut or foreign file; and its
// player converts every frame as it converted the first, into room that frames of a low rate
// (8000 and 11025 Hz) overflow.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when the bytes are an MP3 stream of whole frames (after an optional ID3v2 tag, before an
// optional ID3v1 tag), all of one version, layer, rate and channel count, at a rate the player
// can convert; else what is wrong with them.
const char* Mp3StreamFault(const uint8_t* data, size_t size);
