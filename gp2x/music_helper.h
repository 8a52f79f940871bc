// The music helpers as the program keeps them (see gp2x/music_protocol.h): the processes that
// make a decoder process for each tune.
//
// A decoder must run the mixer's code in a process of its own that the program's threads and
// locks never touched. The first helper is forked before main, while the program is a single
// thread; asked once the mixer opens, it makes a spare of itself as another child of the program,
// which takes its place when it ends or is stopped. When no helper serves (both killed, say), the
// next tune starts one anew from the program's own file (gp2x/music_launch.h), without waiting
// for it. Helpers sleep until asked and end with the program.
//
// Everything here belongs to the process that made the helpers; a process forked from the
// program uses its helper through the same socket but leaves the helper's life to the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "gp2x/music_protocol.h"

namespace music_helper {

// Hands a tune to a helper: the music file, the board and the report socket, which the caller
// keeps (the helper gets copies); when no helper serves, a new one is started for it. True with
// the helper's number in `helper`; false, with why for the line that says so, when none can take
// it now. Nothing waits on a helper either way.
bool StartDecoder(const music_wire::HelperRequest& job, int file, int board, int reports, uint32_t& helper, std::string& why);

// Whether the helper could not take the tune of this request id (it had no room for its
// descriptors), and why: then no report of it comes on its report socket.
bool Rejected(uint32_t id, int& error);

// Whether the helper that a tune was asked of still serves: it has not ended and was not seen
// stopped (a stopped one is put away). For a tune whose decoder has not started yet.
bool StillServes(uint32_t helper);

// Puts away the helper that a tune was asked of, which has not answered in time (it is frozen,
// say): it is killed, and the next tune goes to another.
void PutAway(uint32_t helper);

// Why the helper that a tune was asked of no longer serves, for the tune's line. False while that
// is not known yet (it has gone, but has not been reaped); why then has the words without it.
bool WhyGone(uint32_t helper, std::string& why);

// Takes back a tune's report socket once the tune is no longer wanted; the helper then ends its
// decoder (`decoder`, when known). A process that decoders are handed to when their helper ends
// (process 1, or a subreaper) follows the socket until the decoder is known reaped, and reaps it
// itself when it was handed over.
void LetGo(int reports, pid_t decoder, uint32_t helper);

// Tells the helper the mixer's output, so that it opens its own mixer before the first tune, and
// has it make its spare. The sound device calls it when the mixer has opened.
void Prepare(const music_wire::HelperRequest& output);

// Takes in what the helpers have said, puts a spare that has ended or was stopped in the place of
// the one that has gone or has a new spare made, and reaps what has ended. The sound commands call
// it now and then; it never waits.
void Follow();

// Ends the helpers and the decoders they run, and reaps them: before the program replaces itself
// with another, and at its exit. A helper that has not ended within its deadline is killed, and
// one that does not end even then is not waited for. The next tune starts a helper anew.
void End();

// The helper's process and its spare's (-1 when there is none, or while the spare's is not yet
// known), for the tests.
pid_t HelperProcess();
pid_t SpareProcess();

}  // namespace music_helper
