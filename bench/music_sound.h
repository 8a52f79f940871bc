// What the music benchmarks share: the sound objects made as the game's start-up makes them, with
// the mixer opened on the silent driver, whose playback thread mixes in real time. It uses only the
// engine's sound commands, so that the programs that include it build against the engine of other
// commits too (bench/music-side-by-side builds them against each).
#pragma once

#include <cstdlib>

#include "files/archive.h"
#include "gp2x/sound.h"

inline void OpenSoundAsStartUpDoes() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CreateSoundObjects();
    MusicArchive = new HamperArchive();
    GeneralArchive = new HamperArchive();
}
