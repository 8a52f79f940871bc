// The time from PLAYMUSIC to the first sound the mixer puts out, in a process of its own: the sound
// objects made as start-up makes them (the mixer opened on the silent driver, whose playback thread
// mixes in real time), a pause as long as the game's loading, PLAYMUSIC of the tune (the run's
// first), then HaltMusic, a pause as at the start of a level, and PLAYMUSIC of the tune again (a
// later one). Prints both times in milliseconds, -1 for one that was not heard within 3 s. It uses
// only the engine's sound commands and the mixer's own tap, so that it builds against the engine
// of other commits (bench/music-side-by-side builds it against each).
//
//     music_first_sound TUNE [PAUSE_MS]
#include <SDL_mixer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gp2x/sound.h"
#include "music_sound.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> listening{false};
std::atomic<int64_t> soundedAt{0};

void Tap(void*, Uint8* stream, int len) {
    if (!listening.load()) return;
    for (int i = 0; i < len; ++i) {
        if (stream[i] != 0) {
            soundedAt = Clock::now().time_since_epoch().count();
            listening = false;
            return;
        }
    }
}

// Milliseconds from PLAYMUSIC of the tune to its first sound, or -1.
double ToFirstSound(const String& name) {
    soundedAt = 0;
    listening = true;
    const Clock::time_point start = Clock::now();
    PLAYMUSIC(name);
    const Clock::time_point deadline = start + std::chrono::seconds(3);
    while (listening.load() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        IsSoundPlaying(0);  // a sound command, as the game makes them
    }
    listening = false;
    if (soundedAt.load() == 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(soundedAt.load())) - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 1000;
    OpenSoundAsStartUpDoes();
    Mix_SetPostMix(Tap, nullptr);
    String name(argv[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const double first = ToFirstSound(name);
    HaltMusic();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double later = ToFirstSound(name);
    std::printf("%.3f %.3f\n", first, later);
    std::fflush(stdout);
    Mix_SetPostMix(nullptr, nullptr);
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
