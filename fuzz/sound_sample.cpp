// A sample file through the check and then, when the check lets it through, through the mixer's
// sample loader: a file that the check passes and the loader crashes on is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/sound_mixer.h"
#include "gp2x/forms/sound_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenFuzzMixer()) std::abort();
    const SoundCheck check = CheckSampleFile(data, size);
    if ((check.verdict == SoundVerdict::Playable) != check.why.empty()) std::abort();
    if (check.verdict != SoundVerdict::Playable) return 0;
    const uint8_t* given = check.layout.empty() ? data : check.layout.data();
    const size_t givenSize = check.layout.empty() ? size : check.layout.size();
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(given, static_cast<int>(givenSize)), 1);
    if (chunk != nullptr) Mix_FreeChunk(chunk);
    return 0;
}
