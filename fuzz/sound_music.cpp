// A music file through the check and then, when the check lets it through, through the mixer's
// music reader, which decodes a few hundred milliseconds of it: a file that the check passes and
// the reader crashes on is a finding. The first byte chooses the file's name, whose extension the
// reader goes by first; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/sound_mixer.h"
#include "gp2x/forms/sound_forms.h"

namespace {

const char* const kNames[] = {"song", "song.wav", "song.mid", "song.ogg", "song.flac", "song.mp3", "song.mod", "song.KAR"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenFuzzMixer()) std::abort();
    if (size == 0) return 0;
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    ++data;
    --size;
    const SoundCheck check = CheckMusicFile(name, data, size);
    if ((check.verdict == SoundVerdict::Playable) != check.why.empty()) std::abort();
    if (check.verdict != SoundVerdict::Playable) return 0;
    if (MusicReaderFor(check.form) == MUS_NONE) std::abort();  // no other form is ever playable
    const uint8_t* given = check.layout.empty() ? data : check.layout.data();
    const size_t givenSize = check.layout.empty() ? size : check.layout.size();
    SDL_RWops* stream = SDL_RWFromConstMem(given, static_cast<int>(givenSize));
    if (Mix_Music* music = Mix_LoadMUSType_RW(stream, MusicReaderFor(check.form), 0)) {
        Mix_PlayMusic(music, 0);
        static Uint8 buffer[4096];
        for (int i = 0; i < 32 && Mix_PlayingMusic(); ++i) music_mixer(nullptr, buffer, sizeof buffer);
        Mix_FreeMusic(music);
    }
    SDL_RWclose(stream);
    return 0;
}
