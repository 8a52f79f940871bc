// Starting a music helper anew once the program runs its threads: the program's own file is
// started again, as a child that becomes a helper before anything of the program runs (see
// gp2x/music_helper.h). A threaded program is never forked into the mixer's code.
//
// The file is the one the program was loaded from, opened before main and kept, so that it is
// found when the program was started through the dynamic loader or under valgrind (where the
// process's own executable is that other program) and after the file has been renamed or removed.
#pragma once

#include <sys/types.h>

namespace music_launch {

// The program's file, opened (close-on-exec) and checked to be the one whose first bytes the
// program was loaded from; -1 when none could be. Looked for where the system said the program
// was started from, then in the mapping of the program's code.
int OpenProgramFile();

// Starts the file open at programFile as a music helper serving `socket` (which the child gets;
// the caller keeps its own): a child of this process. Waits only until the child has replaced
// itself with the file. -1 with error set when it could not be started.
pid_t StartAnew(int programFile, int socket, int& error);

// When this process was started by StartAnew, the socket it is to serve and the process that
// started it; otherwise -1. argc and argv are the process's own, as its start-up gets them.
int StartedAnew(int argc, char** argv, pid_t& program);

}  // namespace music_launch
