// A look at an MP3 file's frames before the mixer's player plays it: the player takes any file
// named .mp3 and plays what its decoder makes of it, silence for a file without frames; and it
// converts every frame as it converted the first, into room that frames of a low rate (8000 and
// 11025 Hz) overflow.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when the frames that the player's decoder finds in the bytes (after tags, junk or a
// damaged frame, which it skips, as it does) are all of one layer, rate and channel count, at a
// rate the player can convert; else what is wrong with them.
const char* Mp3StreamFault(const uint8_t* data, size_t size);
