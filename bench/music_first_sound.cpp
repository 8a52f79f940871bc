// The time from PLAYMUSIC to the first sound the mixer puts out, in a process of its own: the sound
// objects made as start-up makes them (the mixer opened on the silent driver, whose playback thread
// mixes in real time), a pause as long as the game's loading, PLAYMUSIC of the tune (the run's
// first), then HaltMusic, a pause as at the start of a level, and PLAYMUSIC of the tune again (a
// later one). Prints both times in milliseconds, -1 for one that was not heard within 3 s or whose
// music stopped first. It uses only the engine's sound commands and the mixer's own tap, so that
// it builds against the engine of other commits (bench/music-side-by-side builds it against each).
//
//     music_first_sound TUNE [PAUSE_MS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gp2x/sound.h"
#include "music_sound.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 1000;
    OpenSoundAsStartUpDoes();
    ListenToTheMixer();
    String name(argv[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const double first = ToFirstSound(name);
    HaltMusic();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double later = ToFirstSound(name);
    std::printf("%.3f %.3f\n", first, later);
    std::fflush(stdout);
    StopListeningToTheMixer();
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
