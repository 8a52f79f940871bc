// The time from a kill of every music process to the first sound of the next tune, in a process
// of its own: the sound objects made as start-up makes them (the mixer opened on the silent
// driver, whose playback thread mixes in real time), a pause as long as the game's loading, then,
// with "kill", SIGKILL to every child process of the program (its music helper and spare; there
// are none in an engine that decodes music in the program's own process), and PLAYMUSIC of the
// tune. Prints the milliseconds from the kill (or from PLAYMUSIC, with "keep") to the first
// sample that is not silence in the mixer's output, or -1 when nothing is heard within 3 s. It
// uses only the engine's sound commands and the mixer's own tap, so that it builds against the
// engine as it was before music had a process of its own (bench/music-side-by-side builds it
// against both).
//
//     music_kill_to_sound TUNE kill|keep [PAUSE_MS]
#include <SDL_mixer.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files/archive.h"
#include "gp2x/sound.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> sounded{false};
std::atomic<int64_t> soundedAt{0};

void Tap(void*, Uint8* stream, int len) {
    if (sounded.load()) return;
    for (int i = 0; i < len; ++i) {
        if (stream[i] != 0) {
            soundedAt = Clock::now().time_since_epoch().count();
            sounded = true;
            return;
        }
    }
}

std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    std::ifstream children("/proc/thread-self/children");
    for (pid_t pid; children >> pid;) pids.push_back(pid);
    return pids;
}

// Whether a process has ended (a zombie, or reaped already).
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t end = text.rfind(')');
    return text.empty() || (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'Z');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const bool killAll = std::strcmp(argv[2], "kill") == 0;
    const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 1000;
    CreateSoundObjects();
    MusicArchive = new HamperArchive();
    GeneralArchive = new HamperArchive();
    Mix_SetPostMix(Tap, nullptr);
    String name(argv[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const Clock::time_point start = Clock::now();
    if (killAll) {
        const std::vector<pid_t> children = Children();
        for (pid_t pid : children) kill(pid, SIGKILL);
        for (pid_t pid : children)
            while (!Ended(pid)) std::this_thread::yield();
    }
    PLAYMUSIC(name);
    const Clock::time_point deadline = start + std::chrono::seconds(3);
    while (!sounded.load() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        IsSoundPlaying(0);  // a sound command, as the game makes them
    }
    const double ms = sounded.load() ? std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(soundedAt.load())) - start).count() : -1.0;
    std::printf("%.3f\n", ms);
    std::fflush(stdout);
    Mix_SetPostMix(nullptr, nullptr);
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
