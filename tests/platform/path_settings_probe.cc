// A small program that prints what the readers of paths from the environment give it: the dump
// folder and the input script of the platform's settings, and the place of the archive's private
// member directory. The tests run it installed setgid and as a plain program.
//
// With arguments, it starts instead what they name, in their order, as the engine does: "sound"
// opens the sound device (the mixer), says whether it is open and closes it again, "window" shows a
// frame in the window. Then it says whether after each start every thread of the process (the
// mixer's too, while it is open) held the user and group ids that the process started with, and
// which of the variables named after "--" the environment still holds, as the music's decoder
// would get it.
//
// Its standard error goes where its standard output goes, unbuffered both, so that the lines said
// there come in order with the rest.
#include <sys/auxv.h>
#include <unistd.h>

#include <SDL_mixer.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "files/archive.h"
#include "gp2x/sound.h"
#include "platform/frames.h"
#include "platform/settings.h"
#include "platform/window.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak checker stops the process's threads through ptrace, which the system denies in a
// process that runs with rights its user does not have; nor can it be turned off from outside
// there, since the run-time reads its options from /proc/self/environ, which is closed to the user
// then. The rest of AddressSanitizer works there.
extern "C" const char* __asan_default_options() { return getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : ""; }
#endif

namespace {

// A thread's user and group ids, real, effective, saved and of the file system, as the system
// says them.
std::string Ids(const std::filesystem::path& thread) {
    std::ifstream status(thread / "status");
    std::string ids;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0) ids += line + "\n";
    }
    return ids;
}

// Whether every thread of the process holds the ids given (a thread that has ended says none).
bool EveryThreadHeld(const std::string& ids) {
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string held = Ids(thread.path());
        if (!held.empty() && held != ids) return false;
    }
    return true;
}

// Whether every thread of the process holds the ids given, or comes to within a few seconds: the C
// library sets the ids of every thread but one that is ending then, which keeps those it had until
// it is gone (SDL's sound thread ends at once where ALSA cannot write).
bool EveryThreadHolds(const std::string& ids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!EveryThreadHeld(ids)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int StartLibraries(int argc, char** argv) {
    const std::string startIds = Ids("/proc/self");
    bool idsKept = !startIds.empty();
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "sound") == 0) {
            CreateSoundObjects();
            std::printf("mixer open: %d\n", Mix_QuerySpec(nullptr, nullptr, nullptr) != 0 ? 1 : 0);
            idsKept = EveryThreadHolds(startIds) && idsKept;
            DestroySoundObjects();
        } else if (std::strcmp(argv[i], "window") == 0) {
            static const uint16_t frame[platform::kFrameWidth * platform::kFrameHeight] = {};
            platform::WindowShowFrame(frame, 1);
            idsKept = EveryThreadHolds(startIds) && idsKept;
        } else {
            std::printf("unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    std::printf("ids kept: %d\n", idsKept ? 1 : 0);
    std::string set;
    for (++i; i < argc; ++i) {
        if (std::getenv(argv[i]) != nullptr) set += std::string(" ") + argv[i];
    }
    std::printf("still set:%s\n", set.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    std::printf("other rights: %d\n", platform::RunsWithOtherRights() ? 1 : 0);
    if (argc > 1) return StartLibraries(argc, argv);
    // Read twice, as tests do: a setting that is ignored is named once.
    platform::GetSettings();
    platform::ReloadSettings();
    const platform::Settings& settings = platform::GetSettings();
    std::printf("dump: %s\n", settings.dumpDir.c_str());
    std::printf("script lines: %zu\n", settings.script.size());
    {
        // The archive reads the places once as it is made and again for the directory.
        HamperArchive archive;
        const std::string directory = MemberDirectory();
        const size_t slash = directory.rfind('/');
        std::printf("member directory in: %s\n", slash == std::string::npos ? "(none)" : directory.substr(0, slash).c_str());
    }
    return 0;
}
