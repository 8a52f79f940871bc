// A small program that prints what the readers of paths from the environment give it: the dump
// folder and the input script of the platform's settings, and the place of the archive's private
// member directory. The tests run it installed setgid and as a plain program.
//
// With arguments, it starts instead what they name, in their order, as the engine does: "sound"
// opens the sound device (the mixer), says whether it is open and closes it again, "window" shows a
// frame in the window. Then it says which of the variables named after "--" the environment still
// holds, as the music's decoder would get it.
//
// Its standard error goes where its standard output goes, unbuffered both, so that the lines said
// there come in order with the rest.
#include <sys/auxv.h>
#include <unistd.h>

#include <SDL_mixer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int StartLibraries(int argc, char** argv) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "sound") == 0) {
            CreateSoundObjects();
            std::printf("mixer open: %d\n", Mix_QuerySpec(nullptr, nullptr, nullptr) != 0 ? 1 : 0);
            DestroySoundObjects();
        } else if (std::strcmp(argv[i], "window") == 0) {
            static const uint16_t frame[platform::kFrameWidth * platform::kFrameHeight] = {};
            platform::WindowShowFrame(frame, 1);
        } else {
            std::printf("unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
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
