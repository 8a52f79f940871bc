// The music helper: the process that makes a decoder process for each tune (see
// gp2x/music_protocol.h).
//
// A decoder must run the mixer's code in a process of its own that the program's threads and
// locks never touched, and without starting the program's file anew (under valgrind or through
// the dynamic loader that file is another program). So the helper is forked before main, while
// the program is a single thread, and only waits for requests: it forks a decoder for each tune,
// tells the program how the decoder ends, and, asked once the mixer opens, makes a spare of
// itself as another child of the program, which takes its place if it is killed or stopped from
// outside. Helper and spare sleep until asked and end with the program.
//
// Everything here belongs to the process that started the helper; a process forked from the
// program uses its helper through the same socket but leaves the helper's life to the program.
#pragma once

#include <sys/types.h>

#include <string>

#include "gp2x/music_protocol.h"

namespace music_helper {

// Hands a tune to the helper: the music file, the board and the report socket, which the caller
// keeps (the helper gets copies). False, with why for the line that says so, when no helper can
// take it now; nothing waits either way.
bool StartDecoder(const music_wire::HelperRequest& job, int file, int board, int reports, std::string& why);

// Whether the helper could not take the tune of this request id (it had no room for its
// descriptors), and why: then no report of it comes on its report socket.
bool Rejected(uint32_t id, int& error);

// Tells the helper the mixer's output, so that it opens its own mixer before the first tune, and
// has it make its spare. The sound device calls it when the mixer has opened.
void Prepare(const music_wire::HelperRequest& output);

// Takes in what the helpers have said, and reaps one that has ended (the next tune goes to its
// spare). The sound commands call it now and then; it never waits.
void Follow();

// Ends the helpers and the decoders they run, and reaps them: before the program replaces itself
// with another, and at its exit. The next tune then has no helper.
void End();

// The helper's process and its spare's (-1 when there is none, or while the spare's is not yet
// known), for the tests.
pid_t HelperProcess();
pid_t SpareProcess();

}  // namespace music_helper
