// A stand-in for the decoder program that starts the real one (MUSIC_DECODER, with the same
// arguments and descriptors) after a start of its own, as MUSIC_FIXTURE_MODE says:
//   spin           after using a second and a half of processor time, as a decoder under valgrind
//                  or on a slow machine may before its first word
//   fail-once:F    the first time (no file F yet: it is made), it ends at once with the status the
//                  decoder ends with before its first word; afterwards it starts the decoder
//   sleep-once:F   the first time, it sleeps until it is killed; afterwards it starts the decoder
//   wrong-word     it writes on its board a state that the decoder never writes, and sleeps
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gp2x/music/board.h"

namespace {

double ProcessorSeconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Whether this is the first start: the marker did not exist, and now does.
bool First(const char* marker) {
    const int file = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) return false;
    close(file);
    return true;
}

}  // namespace

int main(int, char** argv) {
    const char* mode = std::getenv("MUSIC_FIXTURE_MODE");
    const std::string how = mode != nullptr ? mode : "";
    if (how == "spin") {
        while (ProcessorSeconds() < 1.5) {
        }
    } else if (how.rfind("fail-once:", 0) == 0 && First(how.c_str() + 10)) {
        return music_board::kNoBoardStatus;
    } else if (how.rfind("sleep-once:", 0) == 0 && First(how.c_str() + 11)) {
        for (;;) pause();
    } else if (how == "wrong-word") {
        const int boardFile = music_board::kFirstGivenFd + 1;
        struct stat status {};
        if (fstat(boardFile, &status) != 0) return music_board::kNoBoardStatus;
        void* mapped = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, boardFile, 0);
        if (mapped == MAP_FAILED) return music_board::kNoBoardStatus;
        static_cast<music_board::Board*>(mapped)->state.store(99);
        for (;;) pause();
    }
    execv(MUSIC_DECODER, argv);
    return 127;
}
