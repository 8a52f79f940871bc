/*
 * Puts the board's futex sleep and wake into effect on its shared `waiting` word, and turns a
 * decoder's text into printable ASCII.
 */
#include "gp2x/music/board.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace music_board {

namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout = nullptr) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

void SleepWhileWaiting(Board* board, int ms) {
    // Splits milliseconds into seconds and nanoseconds: 250 gives {0, 250000000}.
    const timespec timeout{ms / 1000, (ms % 1000) * 1'000'000L};
    // Returns at once unless `waiting` still holds 1, so a wake that comes before the sleep is not
    // lost; without the private flag it works across processes.
    Futex(&board->waiting, FUTEX_WAIT, 1, &timeout);
}

// Wakes at most one sleeper.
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
