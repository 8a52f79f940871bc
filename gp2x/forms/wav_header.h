// A look at a WAV file's chunks before the mixer loads it, as its sample loader or its music
// reader walks them. The mixer trusts the format chunk: a rate or channel count that its
// conversion cannot take, ADPCM blocks too small for their headers, or a chunk that runs past the
// end of the file makes it crash, spin or free memory twice.
//
// Both readers skip only "fact" and "LIST" chunks before the format chunk; the music reader frees
// memory twice on any other, and the sample loader refuses such a valid file. A file laid out so
// is given to them as its format and sample chunks alone (SoundCheck::layout).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gp2x/forms/sound_forms.h"

// The sample loader takes "RIFF" with "WAVE" at byte 8, "RIFFWAVE" and "WAVEWAVE"; the music
// reader only the first. Chunks follow each other from there without pad bytes.
SoundCheck CheckWavFile(const uint8_t* data, size_t size, bool music);
