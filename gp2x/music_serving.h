// The music helper's own life (see gp2x/music_protocol.h): a process that runs nothing of the
// program's but this. It waits for requests on its socket, forks a decoder for each tune, reports
// how each decoder starts and ends on the tune's report socket, and, asked to, makes a spare of
// itself as another child of the program. It ends, with its decoders, once the program has closed
// its socket or has gone.
#pragma once

#include <sys/types.h>

namespace music_serving {

// Becomes the helper of `program` (its parent, which holds the other end of `socket`): closes
// every other descriptor, sends its standard streams to /dev/null and serves until the program
// goes. It ends at once when its parent is not `program` (the program has gone already).
[[noreturn]] void Serve(int socket, pid_t program);

}  // namespace music_serving
