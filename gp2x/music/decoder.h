// The decoder of one tune, in a process of its own: the decoder program, vantor-music (see
// gp2x/music/board.h).
//
// It reads the music file from the descriptor it was handed, moving its progress on the board as
// it reads, checks it in the form the mixer will read it, loads it with the mixer's own music loader and plays it with the mixer's own
// routine, at the program's output format, into the ring of its board, a little ahead of what
// the program has taken. It sleeps while it is that far ahead, until the program wakes it, and it
// ends once the program no longer holds the board: the program has let go of the tune, ended, or
// replaced itself with another program. Whatever the file does to the decoder stays in this process: a fault
// ends it by a signal that its board records as its own, and a player that stops making
// progress while it has the processor is ended by a budget of processor time.
//
// Budgets are counted in the time this process takes for a fixed piece of work, measured at its
// start, so that a machine or a run that is merely slow (a loaded machine, valgrind) gets budgets
// as much longer.
#pragma once

#include <cstdint>
#include <string>

#include "gp2x/music/board.h"

namespace music_decoder {

// The processor time, in nanoseconds, that this process takes for the fixed piece of work that
// the budgets are counted in (about a tenth of a millisecond on a desktop machine of 2020).
uint64_t MeasureSpeed();

// The decoder's watch over itself. RecordEndSignals writes a signal that ends the process on the
// board before it ends it, with whether another process sent it; ArmBudget has SIGPROF end the
// process once it has used that much processor time (0: never) without a new budget.
void RecordEndSignals(music_board::Board* board);
void ArmBudget(uint64_t nanoseconds);

// The decoder's life: plays the music file `file` into the board `board` as the board says, and
// ends the process. The descriptors are the decoder's own. The board must have been made by this
// process's parent, which must hold it; else the process ends at once.
[[noreturn]] void Run(int file, int board);

}  // namespace music_decoder
