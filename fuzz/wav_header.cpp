// The check of a WAV file's chunks that both sound loaders ask before the mixer sees the file, for
// each of them: any bytes get a verdict without a read outside them, a refusal says why, and a
// file that is given to the mixer in another layout is one the check passes as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gp2x/forms/wav_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool music : {false, true}) {
        const SoundCheck check = CheckWavFile(data, size, music);
        if ((check.verdict == SoundVerdict::Playable) != check.why.empty()) std::abort();
        if (!check.layout.empty()) {
            if (check.verdict != SoundVerdict::Playable) std::abort();
            const SoundCheck again = CheckWavFile(check.layout.data(), check.layout.size(), music);
            if (again.verdict != SoundVerdict::Playable || !again.layout.empty()) std::abort();
        }
    }
    return 0;
}
