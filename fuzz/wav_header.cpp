// The check of a WAV file's chunks that every sound loader asks before the mixer sees the file:
// any bytes get a verdict without a read outside them, and a refusal of the format says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gp2x/wav_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const WavCheck check = CheckWavFile(data, size);
    if ((check.verdict == WavVerdict::Unplayable) != (check.what != nullptr)) std::abort();
    return 0;
}
