// The mixer as the sound harnesses drive it: opened once on the dummy audio driver, with its
// playback thread paused so that the harness itself takes the music's samples, buffer by buffer.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdlib>

// The mixer keeps a little memory of every MIDI song, and of some files it fails to load, for the
// life of the process; so does the audio library's WAV loader for some damaged ADPCM files. That
// memory is theirs, not the engine's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL_mixer-1.2.so\nleak:libSDL-1.2.so\n"; }

inline bool OpenFuzzMixer() {
    static const bool open = [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 256) != 0) return false;
        SDL_PauseAudio(1);
        return true;
    }();
    return open;
}
