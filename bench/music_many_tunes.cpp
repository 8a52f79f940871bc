// A thousand tunes, one every 20 ms, with a sound command every millisecond between them, in a
// process of its own: the sound objects made as start-up makes them (the mixer opened on the silent
// driver), a pause as long as the game's loading, then PLAYMUSIC of the tunes given, in turn.
// Prints the longest PLAYMUSIC and the longest other sound command, in milliseconds. It uses only
// the engine's sound commands, so that it builds against the engine of other commits
// (bench/music-side-by-side builds it against each).
//
//     music_many_tunes TUNE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "gp2x/sound.h"
#include "music_sound.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    using Clock = std::chrono::steady_clock;
    OpenSoundAsStartUpDoes();
    std::vector<String> tunes(argv + 1, argv + argc);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double longestPlay = 0, longestOther = 0;
    for (int tune = 0; tune < 1000; ++tune) {
        Clock::time_point start = Clock::now();
        PLAYMUSIC(tunes[static_cast<size_t>(tune) % tunes.size()]);
        longestPlay = std::max(longestPlay, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        const Clock::time_point next = start + std::chrono::milliseconds(20);
        while (Clock::now() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            start = Clock::now();
            IsSoundPlaying(0);
            longestOther = std::max(longestOther, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::printf("%.3f %.3f\n", longestPlay, longestOther);
    std::fflush(stdout);
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
