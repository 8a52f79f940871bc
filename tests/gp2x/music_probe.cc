// A small program that plays music through the engine's sound commands, for the tests that start
// it in settings of their own (through the dynamic loader, under valgrind, under limits) and
// trouble its music processes from outside.
//
//   music_probe TUNE STEP...
//   music_probe       as the program that replaces the probe: "inherited: <n>", the processes it
//                     has as children that are not its own music helper, alive or not
//
// Steps, in order:
//   play              PLAYMUSIC of TUNE, then "heard" once the music is heard, or "no music" when
//                     it has stopped first (after its line)
//   kill-decoder, stop-decoder, kill-helper, stop-helper
//                     SIGKILL or SIGSTOP to the tune's decoder process or to the helper; then,
//                     when music played, "music stopped" once it has stopped
//   limit-nproc, unlimit-nproc
//                     no more processes for the helper and its spare, and their hard limit again
//   limit-nofile, unlimit-nofile
//                     one more descriptor for this program (the music file), and as many as before
//   limit-helper-nofile
//                     no more descriptors for the helper
//   zombies           "zombies: <n>", the children of this process that have ended and are not
//                     reaped, once there are none or after a deadline
//   exec PROGRAM      RunProgramAndQuit (PROGRAM)
//
// At the start it prints "pids: <helper> <spare>" (the spare once it is known), so that a test
// can look for the processes after the probe has ended.
#include <SDL.h>
#include <SDL_mixer.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "files/archive.h"
#include "gp2x/music_helper.h"
#include "gp2x/music_stream.h"
#include "gp2x/sound.h"

namespace {

std::atomic<int> peak{0};

void Tap(void*, Uint8* stream, int len) {
    const auto* samples = reinterpret_cast<const int16_t*>(stream);
    int loudest = 0;
    for (int i = 0; i < len / 2; ++i) loudest = std::max(loudest, std::abs(int{samples[i]}));
    if (loudest > peak.load()) peak.store(loudest);
}

// Follows the music until done() holds; false after the deadline (generous: valgrind is slow).
bool FollowUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FollowMusic();
    }
    return true;
}

std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (pid_t pid; children >> pid;) pids.push_back(pid);
    return pids;
}

// The children of this process that have ended and are not reaped.
int Zombies() {
    int zombies = 0;
    for (pid_t pid : Children()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t end = text.rfind(')');
        if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'Z') ++zombies;
    }
    return zombies;
}

// Sets the soft limit of a resource of another process (its hard limit stays).
void Limit(pid_t pid, __rlimit_resource resource, bool none) {
    rlimit limit{};
    if (pid <= 0 || prlimit(pid, resource, nullptr, &limit) != 0) return;
    limit.rlim_cur = none ? 0 : limit.rlim_max;
    if (prlimit(pid, resource, &limit, nullptr) != 0) std::printf("prlimit: %s\n", std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        int inherited = 0;
        for (pid_t pid : Children()) inherited += pid != music_helper::HelperProcess() ? 1 : 0;
        std::printf("inherited: %d\n", inherited);
        return 0;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CreateSoundObjects();
    MusicArchive = new HamperArchive();
    GeneralArchive = new HamperArchive();
    Mix_SetPostMix(Tap, nullptr);
    if (Mix_QuerySpec(nullptr, nullptr, nullptr) == 0) {
        std::printf("no mixer\n");
        return 1;
    }
    FollowUntil([] { return music_helper::SpareProcess() > 0 || music_helper::HelperProcess() <= 0; });
    std::printf("pids: %d %d\n", music_helper::HelperProcess(), music_helper::SpareProcess());

    String tune(argv[1]);
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "play") {
            peak = 0;
            PLAYMUSIC(tune);
            FollowUntil([] { return CurrentMusic == nullptr || peak.load() > 1000; });
            std::printf("%s\n", CurrentMusic != nullptr ? "heard" : "no music");
        } else if (step == "kill-decoder" || step == "stop-decoder") {
            if (CurrentMusic == nullptr) continue;
            FollowUntil([] { return CurrentMusic == nullptr || CurrentMusic->Decoder() > 0; });
            if (CurrentMusic != nullptr) kill(CurrentMusic->Decoder(), step == "kill-decoder" ? SIGKILL : SIGSTOP);
            FollowUntil([] { return CurrentMusic == nullptr; });
            std::printf("music stopped\n");
        } else if (step == "kill-helper" || step == "stop-helper") {
            const pid_t helper = music_helper::HelperProcess();
            if (helper > 0) kill(helper, step == "kill-helper" ? SIGKILL : SIGSTOP);
            // A decoder does not outlive its helper: the music that plays stops.
            if (CurrentMusic != nullptr && step == "kill-helper") {
                FollowUntil([] { return CurrentMusic == nullptr; });
                std::printf("music stopped\n");
            }
        } else if (step == "limit-nproc" || step == "unlimit-nproc") {
            Limit(music_helper::HelperProcess(), RLIMIT_NPROC, step == "limit-nproc");
            Limit(music_helper::SpareProcess(), RLIMIT_NPROC, step == "limit-nproc");
        } else if (step == "limit-nofile") {
            const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
            close(next);
            rlimit none = descriptors;
            none.rlim_cur = static_cast<rlim_t>(next) + 1;  // the music file opens, nothing more
            setrlimit(RLIMIT_NOFILE, &none);
        } else if (step == "unlimit-nofile") {
            setrlimit(RLIMIT_NOFILE, &descriptors);
        } else if (step == "limit-helper-nofile") {
            // Room for what the helper holds (its standard streams, its socket and its signals),
            // none for a tune's descriptors.
            rlimit limit{};
            const pid_t helper = music_helper::HelperProcess();
            if (prlimit(helper, RLIMIT_NOFILE, nullptr, &limit) == 0) {
                limit.rlim_cur = 5;
                prlimit(helper, RLIMIT_NOFILE, &limit, nullptr);
            }
        } else if (step == "zombies") {
            FollowUntil([] { return Zombies() == 0; });
            std::printf("zombies: %d\n", Zombies());
        } else if (step == "exec" && i + 1 < argc) {
            RunProgramAndQuit(String(argv[++i]));
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
    }
    HaltMusic();
    DestroySoundObjects();
    return 0;
}
