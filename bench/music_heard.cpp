// The time from PLAYMUSIC to the first sound the mixer puts out, for the first tune of a fresh
// process: the sound objects made as start-up makes them (the mixer opened on the silent driver,
// whose playback thread mixes in real time), a pause as long as the game's loading, then PLAYMUSIC
// of the tune with a sound command every 0.2 ms until the mixer puts out a sound, the music stops
// or WITHIN_MS have passed. Prints the milliseconds, or -1 when nothing was heard. It uses only the
// engine's sound commands and the mixer's own tap, so that it builds against the engine of other
// commits (bench/music-side-by-side builds it against each).
//
//     music_heard TUNE [WITHIN_MS] [PAUSE_MS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gp2x/sound.h"
#include "music_sound.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int withinMs = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 1000;
    OpenSoundAsStartUpDoes();
    ListenToTheMixer();
    String name(argv[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const double heard = ToFirstSound(name, std::chrono::milliseconds(withinMs));
    std::printf("%.3f\n", heard);
    std::fflush(stdout);
    StopListeningToTheMixer();
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
