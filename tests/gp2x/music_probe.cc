// A small program that plays music through the engine's sound commands, for the tests that start
// it in settings of their own (through the dynamic loader, under valgrind, under limits, as
// process 1) and trouble its music processes from outside.
//
//   music_probe TUNE STEP...
//   music_probe       as the program that replaces the probe: "inherited: <n>", the processes it
//                     has as children that are not its own music helper, alive or not
//
// Steps, in order:
//   play              PLAYMUSIC of TUNE, then "heard" once the music is heard, or "no music" when
//                     it has stopped first (after its line)
//   play-stop-helper  the same, with the helper stopped (SIGSTOP) right after PLAYMUSIC has
//                     handed it the tune
//   halt              HaltMusic
//   kill-decoder, stop-decoder
//                     SIGKILL or SIGSTOP to the tune's decoder; "music stopped" once it has stopped
//   kill-helper, stop-helper, kill-all
//                     SIGKILL or SIGSTOP to the helper, or SIGKILL to the helper and its spare at
//                     once; then, when music played, "music stopped" once it has stopped
//   stop-helper-unseen
//                     SIGSTOP to the helper, whose stop this process then takes in itself, so that
//                     the engine finds the helper only silent, as a freezer leaves it
//   freeze-helper     the helper frozen by the cgroup freezer ("no freezer" when there is none);
//                     thawed before the probe ends
//   kill-spare, stop-spare
//                     SIGKILL or SIGSTOP to the idle spare
//   wait-spare        "spare" once a helper and a spare serve that no step has signalled
//   renew-spare-then-exec PROGRAM
//                     SIGKILL to the spare, and RunProgramAndQuit (PROGRAM) as soon as the
//                     engine has asked for a new one, while it is being made
//   limit-nproc, unlimit-nproc
//                     no more processes for the helper and its spare, and their hard limit again
//   limit-own-nproc, unlimit-own-nproc
//                     the same for this process (which starts a helper anew when none serves)
//   limit-nofile, unlimit-nofile
//                     one more descriptor for this program (the music file), and as many as before
//   limit-helper-nofile
//                     no more descriptors for the helper
//   limit-helper-data, unlimit-helper-data
//                     hardly more data memory for the helper (and the decoders it makes) than it
//                     has, and its hard limit again
//   limit-fsize N, unlimit-fsize
//                     a limit of N bytes on the size of files this process makes, and none
//   subreaper         this process made a subreaper: what its children leave is handed to it
//   remove FILE       unlink FILE
//   zombies           "zombies: <n>", the children of this process that have ended and are not
//                     reaped, once there are none or after a deadline
//   exec PROGRAM      RunProgramAndQuit (PROGRAM)
//
// A wait that runs out of its deadline prints "deadline passed" and ends the probe with status 3.
// At the start it prints "pids: <helper> <spare>" (the spare once it is known), so that a test
// can look for the processes after the probe has ended.
#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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

// Follows the music until done() holds. A wait that runs out of its deadline (generous: valgrind
// is slow) is a failure of its own: the probe says so and ends.
void FollowUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::printf("deadline passed\n");
            std::fflush(stdout);
            _exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FollowMusic();
    }
}

bool Heard() { return peak.load() > 1000; }

// PLAYMUSIC has been called: "heard" only once the music has been heard.
void ReportTune() {
    FollowUntil([] { return CurrentMusic == nullptr || Heard(); });
    std::printf("%s\n", Heard() ? "heard" : "no music");
}

void ReportStop() {
    FollowUntil([] { return CurrentMusic == nullptr; });
    std::printf("music stopped\n");
}

// The children of the calling thread (which made the music processes).
std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    std::ifstream children("/proc/thread-self/children");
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

// Sets the soft limit of a resource of a process (its hard limit stays): none, or the hard limit.
void Limit(pid_t pid, __rlimit_resource resource, bool none) {
    rlimit limit{};
    if (pid <= 0 || prlimit(pid, resource, nullptr, &limit) != 0) return;
    limit.rlim_cur = none ? 0 : limit.rlim_max;
    if (prlimit(pid, resource, &limit, nullptr) != 0) std::printf("prlimit: %s\n", std::strerror(errno));
}

// The data memory a process has now, in bytes (0 when it cannot be read).
rlim_t DataBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0) return static_cast<rlim_t>(std::atoll(line.c_str() + 7)) * 1024;
    return 0;
}

// The cgroup freezer: a group of its own for the frozen helper, thawed and removed at the end.
std::string frozenGroup;

bool Freeze(pid_t pid) {
    const std::string group = "/sys/fs/cgroup/freezer/music-probe-" + std::to_string(getpid());
    if (mkdir(group.c_str(), 0755) != 0) return false;
    frozenGroup = group;
    std::ofstream(group + "/tasks") << pid << std::flush;
    std::ofstream(group + "/freezer.state") << "FROZEN" << std::flush;
    std::ifstream state(group + "/freezer.state");
    std::string now;
    state >> now;
    return now == "FROZEN" || now == "FREEZING";
}

void Thaw() {
    if (frozenGroup.empty()) return;
    std::ofstream(frozenGroup + "/freezer.state") << "THAWED" << std::flush;
    // The group can go once the helper has left it: it was killed, and ends once thawed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rmdir(frozenGroup.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FollowMusic();
    }
    frozenGroup.clear();
}

// The processes the steps have signalled.
std::vector<pid_t> signalled;

void Signal(pid_t pid, int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    signalled.push_back(pid);
}

bool Signalled(pid_t pid) { return std::find(signalled.begin(), signalled.end(), pid) != signalled.end(); }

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
        const std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (step == "play") {
            peak = 0;
            PLAYMUSIC(tune);
            ReportTune();
        } else if (step == "play-stop-helper") {
            peak = 0;
            PLAYMUSIC(tune);
            Signal(music_helper::HelperProcess(), SIGSTOP);
            ReportTune();
        } else if (step == "halt") {
            HaltMusic();
        } else if (step == "kill-decoder" || step == "stop-decoder") {
            if (CurrentMusic == nullptr) continue;
            FollowUntil([] { return CurrentMusic == nullptr || CurrentMusic->Decoder() > 0; });
            if (CurrentMusic != nullptr) kill(CurrentMusic->Decoder(), step == "kill-decoder" ? SIGKILL : SIGSTOP);
            ReportStop();
        } else if (step == "kill-helper" || step == "stop-helper" || step == "kill-all") {
            const pid_t helper = music_helper::HelperProcess(), spare = music_helper::SpareProcess();
            Signal(helper, step == "stop-helper" ? SIGSTOP : SIGKILL);
            if (step == "kill-all") Signal(spare, SIGKILL);
            // A decoder does not outlive its helper: the music that plays stops.
            if (CurrentMusic != nullptr && step != "stop-helper") ReportStop();
        } else if (step == "stop-helper-unseen") {
            const pid_t helper = music_helper::HelperProcess();
            Signal(helper, SIGSTOP);
            waitpid(helper, nullptr, WUNTRACED);
        } else if (step == "freeze-helper") {
            if (!Freeze(music_helper::HelperProcess())) std::printf("no freezer\n");
        } else if (step == "kill-spare" || step == "stop-spare") {
            Signal(music_helper::SpareProcess(), step == "kill-spare" ? SIGKILL : SIGSTOP);
        } else if (step == "wait-spare") {
            FollowUntil([] {
                const pid_t helper = music_helper::HelperProcess(), spare = music_helper::SpareProcess();
                return helper > 0 && spare > 0 && !Signalled(helper) && !Signalled(spare);
            });
            std::printf("spare\n");
        } else if (step == "renew-spare-then-exec" && !next.empty()) {
            const pid_t spare = music_helper::SpareProcess();
            Signal(spare, SIGKILL);
            FollowUntil([spare] { return music_helper::SpareProcess() != spare; });
            RunProgramAndQuit(String(argv[++i]));
        } else if (step == "limit-nproc" || step == "unlimit-nproc") {
            Limit(music_helper::HelperProcess(), RLIMIT_NPROC, step == "limit-nproc");
            Limit(music_helper::SpareProcess(), RLIMIT_NPROC, step == "limit-nproc");
        } else if (step == "limit-own-nproc" || step == "unlimit-own-nproc") {
            Limit(getpid(), RLIMIT_NPROC, step == "limit-own-nproc");
        } else if (step == "limit-nofile") {
            const int free = open("/dev/null", O_RDONLY | O_CLOEXEC);
            close(free);
            rlimit none = descriptors;
            none.rlim_cur = static_cast<rlim_t>(free) + 1;  // the music file opens, nothing more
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
        } else if (step == "limit-helper-data" || step == "unlimit-helper-data") {
            const pid_t helper = music_helper::HelperProcess();
            rlimit limit{};
            if (prlimit(helper, RLIMIT_DATA, nullptr, &limit) == 0) {
                // Room for what the helper does, none for a tune's file in a decoder it makes.
                limit.rlim_cur = step == "limit-helper-data" ? DataBytes(helper) + 64 * 1024 : limit.rlim_max;
                prlimit(helper, RLIMIT_DATA, &limit, nullptr);
            }
        } else if (step == "limit-fsize" && !next.empty()) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(std::atoll(argv[++i]));
            setrlimit(RLIMIT_FSIZE, &limit);
        } else if (step == "unlimit-fsize") {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_FSIZE, &limit);
        } else if (step == "subreaper") {
            prctl(PR_SET_CHILD_SUBREAPER, 1);
        } else if (step == "remove" && !next.empty()) {
            unlink(argv[++i]);
        } else if (step == "zombies") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (Zombies() != 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                FollowMusic();
            }
            std::printf("zombies: %d\n", Zombies());
        } else if (step == "exec" && !next.empty()) {
            RunProgramAndQuit(String(argv[++i]));
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
    }
    HaltMusic();
    Thaw();
    DestroySoundObjects();
    return 0;
}
