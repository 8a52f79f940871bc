#include "gp2x/music/board.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace music_board {

namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void SleepWhileWaiting(Board* board) { Futex(&board->waiting, FUTEX_WAIT, 1); }

void WakeDecoder(Board* board) { Futex(&board->waiting, FUTEX_WAKE, 1); }

std::string PrintableText(const char* text, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace music_board
