// Three thousand tune changes 0 to 2 ms apart on two processors, in a process of its own: the
// process held to processors 0 and 1 (every process it starts inherits that), the sound objects
// made as start-up makes them (the mixer opened on the silent driver), a pause as long as the
// game's loading, then PLAYMUSIC of the tunes given, in turn; after each, for a pseudo-random 0 to
// 2 ms (the same sequence in every run and every build), a sound command every 0.2 ms. Prints the
// count of sound commands (PLAYMUSIC included) that took longer than a frame (16.7 ms), the longest
// and the median PLAYMUSIC, in milliseconds; -1 -1 -1 when the process could not be held to the two
// processors. It uses only the engine's sound commands, so that it builds against the engine of
// other commits (bench/music-side-by-side builds it against each).
//
//     music_tune_changes TUNE...
#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "gp2x/sound.h"
#include "music_sound.h"

namespace {

// Every thread of the process held to processors 0 and 1 (the threads made later inherit it).
bool OnTwoProcessors() {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool held = true;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        held = sched_setaffinity(static_cast<pid_t>(std::atoi(task->d_name)), sizeof two, &two) == 0 && held;
    }
    closedir(tasks);
    cpu_set_t got;
    return held && sched_getaffinity(0, sizeof got, &got) == 0 && CPU_COUNT(&got) == 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    using Clock = std::chrono::steady_clock;
    constexpr int kChanges = 3000;
    constexpr double kFrameMs = 1000.0 / 60;
    if (!OnTwoProcessors()) {
        std::printf("-1 -1 -1\n");
        return 1;
    }
    OpenSoundAsStartUpDoes();
    std::vector<String> tunes(argv + 1, argv + argc);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::mt19937 random(20261216);  // its sequence is fixed by the standard, in every build
    std::vector<double> plays;
    plays.reserve(kChanges);
    int overFrame = 0;
    double longest = 0;
    const auto timed = [&](const Clock::time_point start) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        overFrame += ms > kFrameMs ? 1 : 0;
        longest = std::max(longest, ms);
        return ms;
    };
    for (int change = 0; change < kChanges; ++change) {
        Clock::time_point start = Clock::now();
        PLAYMUSIC(tunes[static_cast<size_t>(change) % tunes.size()]);
        plays.push_back(timed(start));
        const Clock::time_point next = Clock::now() + std::chrono::microseconds(random() % 2001);
        for (Clock::time_point now = Clock::now(); now < next; now = Clock::now()) {
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::microseconds(200), next - now));
            start = Clock::now();
            IsSoundPlaying(0);
            timed(start);
        }
    }
    std::printf("%d %.3f %.3f\n", overFrame, longest, Median(plays));
    std::fflush(stdout);
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
