// One first call of PLAYMUSIC, timed, in a process of its own: the sound objects made as start-up
// makes them (the mixer opened on the silent driver), a pause as long as the game's loading of
// its pictures and sounds before its first tune, then PLAYMUSIC of the tune. Prints the call's
// milliseconds. It uses only the engine's sound commands, so that it builds against the engine as
// it was before music had a process of its own (bench/music-side-by-side builds it against both).
//
//     music_first_call TUNE [PAUSE_MS]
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
    String name(argv[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const auto start = std::chrono::steady_clock::now();
    PLAYMUSIC(name);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", CurrentMusic != nullptr ? ms : -1.0);
    std::fflush(stdout);
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
