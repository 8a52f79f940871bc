// The processor time of a tune's start over the whole process tree, in a process of its own: the
// sound objects made as start-up makes them (the mixer opened on the silent driver, whose playback
// thread mixes in real time), then twenty tunes in turn (the tunes given, over and over). For each:
// the processor time of the process (every thread of it, the mixer's included) and of the children
// it has reaped, taken before PLAYMUSIC and again after PLAYMUSIC, the wait for the first sound the
// mixer puts out, HaltMusic, and a sound command every millisecond until the process has no child
// left or 2 s have passed, so that the tune's processes are reaped and counted.
//
// The waiting itself costs processor time, and more of it in a build whose tune takes longer to
// sound or to end: the mixer's thread mixing silence, the program waking every millisecond. So the
// program first measures that loop alone for a second, with no music (its processor time per
// millisecond of wall time), and takes that rate times each tune's wall time off the tune's
// figure: what is left is what the tune cost. A process that is still there after 2 s is not
// counted (only reaped children are); the third figure says for how many tunes one was.
//
// Prints the median per tune, in milliseconds, net of the idle loop and as measured, and the count
// of tunes after which a child process was still there; -1 -1 -1 when a tune was not heard within
// 3 s. It uses only the engine's sound commands and the mixer's own tap, so that it builds against
// the engine of other commits (bench/music-side-by-side builds it against each).
//
//     music_tune_cpu TUNE...
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "gp2x/sound.h"
#include "music_sound.h"

namespace {

using music_bench::Clock;
constexpr auto kTick = std::chrono::milliseconds(1);

struct Moment {
    Clock::time_point wall;
    double cpuMs;
};

Moment Now() {
    const double cpu = TreeCpuMs();
    return {Clock::now(), cpu};
}

double WallMs(const Moment& from, const Moment& to) { return std::chrono::duration<double, std::milli>(to.wall - from.wall).count(); }

// One turn of the loop that waits: a millisecond, a sound command, a look for a child process.
bool Tick() {
    std::this_thread::sleep_for(kTick);
    IsSoundPlaying(0);
    return HasChildProcess();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    constexpr int kTunes = 20;
    OpenSoundAsStartUpDoes();
    ListenToTheMixer();
    std::vector<String> tunes(argv + 1, argv + argc);

    // The loop alone, with no music, for a second (as long as the game's loading, too).
    const Moment idleFrom = Now();
    while (Clock::now() - idleFrom.wall < std::chrono::seconds(1)) Tick();
    const Moment idleTo = Now();
    const double idlePerMs = (idleTo.cpuMs - idleFrom.cpuMs) / WallMs(idleFrom, idleTo);

    std::vector<double> net, measured;
    int left = 0;
    bool allHeard = true;
    for (int tune = 0; tune < kTunes; ++tune) {
        const Moment from = Now();
        allHeard = ToFirstSound(tunes[static_cast<size_t>(tune) % tunes.size()], std::chrono::milliseconds(3000), kTick) >= 0 && allHeard;
        HaltMusic();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
        bool child = HasChildProcess();
        while (child && Clock::now() < deadline) child = Tick();
        const Moment to = Now();
        left += child ? 1 : 0;
        measured.push_back(to.cpuMs - from.cpuMs);
        net.push_back(to.cpuMs - from.cpuMs - idlePerMs * WallMs(from, to));
    }
    StopListeningToTheMixer();
    if (allHeard) std::printf("%.3f %.3f %d\n", Median(net), Median(measured), left);
    else std::printf("-1 -1 -1\n");
    std::fflush(stdout);
    DestroySoundObjects();
    return 0;
}
