// A music file as PLAYMUSIC plays it: through the check, then through its trial in a child
// process, then, when the trial lets it, through the mixer's music reader here, behind the trial
// while it runs, as many passes as the trial plays or up to a cap of five minutes of music. A
// file that crashes or hangs this process is a finding; one that crashes or hangs only the trial
// is not. The first byte chooses the file's name, whose extension the reader goes by first; the
// rest is the file. Three mutations in four get their Ogg and FLAC checksums mended.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/music_mending.h"
#include "fuzz/sound_mixer.h"
#include "gp2x/forms/sound_forms.h"
#include "gp2x/music_trial.h"

namespace {

const char* const kNames[] = {"song", "song.wav", "song.mid", "song.ogg", "song.flac", "song.mp3", "song.mod", "song.KAR"};

constexpr int kBufferBytes = 1024;                               // 256 frames of 16-bit stereo
constexpr long kCapBuffers = 5L * 60 * 44100 * 4 / kBufferBytes;  // five minutes

void Pause() {
    timespec t{0, 1'000'000};
    nanosleep(&t, nullptr);
}

}  // namespace

// libFuzzer's own mutation; absent when the seeds are only replayed.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) __attribute__((weak));

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    const std::vector<size_t> frames = size > 1 ? FlacFrames(data + 1, size - 1) : std::vector<size_t>();
    const size_t before = size;
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (size > 1 && seed % 4 != 0) {  // a quarter keeps bad checksums
        MendOggPages(data + 1, size - 1);
        MendFlacFrames(data + 1, size - 1, size == before ? frames : FlacFrames(data + 1, size - 1));
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenFuzzMixer()) std::abort();
    if (size == 0) return 0;
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    ++data;
    --size;
    const SoundCheck check = CheckMusicFile(name, data, size);
    if ((check.verdict == SoundVerdict::Playable) != check.why.empty()) std::abort();
    if (check.verdict != SoundVerdict::Playable) return 0;
    const Mix_MusicType type = MusicReaderFor(check.form);
    if (type == MUS_NONE) std::abort();  // no other form is ever playable
    const std::string bytes = check.layout.empty() ? std::string(reinterpret_cast<const char*>(data), size)
                                                   : std::string(check.layout.begin(), check.layout.end());

    MusicTrial trial;
    trial.Start(bytes, type);
    TrialState state = trial.WaitForStart();
    if (state != TrialState::Running && state != TrialState::Clean) return 0;

    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (Mix_Music* music = Mix_LoadMUSType_RW(stream, type, 0)) {
        Mix_PlayMusic(music, 2);
        static Uint8 buffer[kBufferBytes];
        for (long played = 0; played < kCapBuffers && Mix_PlayingMusic();) {
            if (state == TrialState::Running) state = trial.Poll();
            if (state == TrialState::Failed) break;  // the music stops, as it does in the engine
            if (state == TrialState::Clean) {
                music_mixer(nullptr, buffer, kBufferBytes);
                ++played;
                continue;
            }
            // Behind the trial: the mixing waits while the child is not far enough ahead.
            const uint64_t before = trial.Played();
            MusicTrial::MixBehind(&trial, buffer, kBufferBytes);
            if (trial.Played() == before) {
                Pause();
            } else {
                ++played;
            }
        }
        Mix_FreeMusic(music);
    }
    SDL_RWclose(stream);
    trial.End();
    return 0;
}
