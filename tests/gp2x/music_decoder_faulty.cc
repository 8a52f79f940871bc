// A decoder program with a fault of its own, for the tests of the builds with AddressSanitizer: it
// says its first word on its board, as the decoder does, then reads memory it has freed, so that
// the sanitizer reports and ends it. The report must reach whoever runs the program.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "gp2x/music/board.h"

int main() {
    struct stat status {};
    const int boardFile = music_board::kFirstGivenFd + 1;
    if (fstat(boardFile, &status) != 0) return 4;
    void* mapped = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, boardFile, 0);
    if (mapped == MAP_FAILED) return 4;
    static_cast<music_board::Board*>(mapped)->state.store(static_cast<uint32_t>(music_board::DecoderState::Reading));
    volatile char* freed = new char[16];
    delete[] freed;
    return freed[3];
}
