// What the music benchmarks share: the sound objects made as the game's start-up makes them, with
// the mixer opened on the silent driver, whose playback thread mixes in real time; the mixer's
// output watched for the first sound of a tune; whether the process has a child process; and its
// processor time with that of its reaped children. It uses only the engine's sound commands, so
// that the programs that include it build against the engine of other commits too
// (bench/music-side-by-side builds them against each).
#pragma once

#include <SDL_mixer.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "files/archive.h"
#include "gp2x/sound.h"

inline void OpenSoundAsStartUpDoes() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CreateSoundObjects();
    MusicArchive = new HamperArchive();
    GeneralArchive = new HamperArchive();
}

namespace music_bench {

using Clock = std::chrono::steady_clock;

inline std::atomic<bool> listening{false};
inline std::atomic<int64_t> soundedAt{0};

// The mixer's tap: the moment of the first buffer after Listen that holds anything but silence.
inline void Tap(void*, Uint8* stream, int len) {
    if (!listening.load()) return;
    for (int i = 0; i < len; ++i) {
        if (stream[i] != 0) {
            soundedAt = Clock::now().time_since_epoch().count();
            listening = false;
            return;
        }
    }
}

}  // namespace music_bench

// Puts the tap on the mixer's output (after OpenSoundAsStartUpDoes), or takes it off again.
inline void ListenToTheMixer() { Mix_SetPostMix(music_bench::Tap, nullptr); }
inline void StopListeningToTheMixer() { Mix_SetPostMix(nullptr, nullptr); }

// Milliseconds from PLAYMUSIC of the tune to the first sound the mixer puts out, or -1 when none
// came within `within` or the music stopped first (a file refused, a decoder that failed);
// meanwhile a sound command every `poll`, as the game makes them.
inline double ToFirstSound(const String& name, std::chrono::milliseconds within = std::chrono::milliseconds(3000),
                           std::chrono::microseconds poll = std::chrono::microseconds(200)) {
    using music_bench::Clock;
    music_bench::soundedAt = 0;
    music_bench::listening = true;
    const Clock::time_point start = Clock::now();
    PLAYMUSIC(name);
    const Clock::time_point deadline = start + within;
    while (music_bench::listening.load() && CurrentMusic != nullptr && Clock::now() < deadline) {
        std::this_thread::sleep_for(poll);
        IsSoundPlaying(0);  // a sound command, as the game makes them
    }
    music_bench::listening = false;
    if (music_bench::soundedAt.load() == 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(music_bench::soundedAt.load())) - start).count();
}

// Whether the process has a child process that it has not reaped, running or ended, made by any
// of its threads and in any way (__WALL: also those that report their end with another signal
// than SIGCHLD). One system call that leaves every child as it was; the system's lists of each
// thread's children (/proc/self/task/*/children) are not kept by every kernel.
inline bool HasChildProcess() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 || errno != ECHILD;
}

// The middle figure of a run's figures (the upper one of the middle two).
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds of processor time, user and system, of the process (every thread of it) and of the
// children it has reaped (with their reaped descendants).
inline double TreeCpuMs() {
    double ms = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        ms += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return ms;
}
