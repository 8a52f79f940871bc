// vantor-music: the decoder program of the engine's music (see gp2x/music/board.h). The engine
// starts it for each tune, with the music file and the board at descriptors 3 and 4; it is not
// meant to be run by hand.
#include <cstdio>
#include <cstring>

#include "gp2x/music/board.h"
#include "gp2x/music/decoder.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], music_board::kDecoderArgument) != 0) {
        std::fprintf(stderr, "vantor-music: the music decoder of the Vantor engine, which starts it for each tune; it is not run by hand\n");
        return 2;
    }
    using music_board::kFirstGivenFd;
    music_decoder::Run(kFirstGivenFd, kFirstGivenFd + 1);
}
