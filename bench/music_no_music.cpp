// A program that opens the sound and plays no music, in a process of its own: the sound objects
// made as start-up makes them (the mixer opened on the silent driver), a tenth of a second with a
// sound command now and then, and the sound objects put away as shut-down does. What it costs is
// the processor time of its process tree, which bench_music_side_by_side takes from the system.
// Prints 1 when the process still has a child process at its end (after the sound objects are put
// away), else 0. It uses only the engine's sound commands, so that it builds against the engine
// of other commits (bench/music-side-by-side builds it against each).
//
//     music_no_music
#include <chrono>
#include <cstdio>
#include <thread>

#include "gp2x/sound.h"
#include "music_sound.h"

int main() {
    OpenSoundAsStartUpDoes();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        IsSoundPlaying(0);
    }
    DestroySoundObjects();
    std::printf("%d\n", HasChildProcess() ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
