// The mixer as the decoder program has it: its music players linked into the program itself, and
// no audio device. The decoder never opens one (it calls the mixer's music routines itself, see
// gp2x/music/decoder.cpp), so the device routines that the mixer's code names are these, which
// open nothing; and the audio library's code for devices, windows and their libraries is not part
// of the program. That is what makes a decoder cheap to start: the program loads the C library
// and nothing else.
//
// FluidSynth, the mixer's MIDI player, brings some sixty libraries of its own: it is loaded only
// when a MIDI song is played through it, and the routines the mixer calls are handed on to it.
#include <SDL.h>
#include <dlfcn.h>

#include <cstddef>
#include <mutex>

extern "C" {

// ---- The audio device: none ---------------------------------------------------------------

// The audio library's device, which its sample mixing routine asks for the output's format: none,
// so it mixes signed 16-bit samples, as it does in a process that has no device open.
void* current_audio = nullptr;

int SDL_OpenAudio(SDL_AudioSpec*, SDL_AudioSpec*) {
    SDL_SetError("the music decoder opens no audio device");
    return -1;
}
void SDL_CloseAudio() {}
void SDL_PauseAudio(int) {}
// No playback thread shares the mixer's state here: there is nothing to lock against.
void SDL_LockAudio() {}
void SDL_UnlockAudio() {}

}  // extern "C"

// ---- FluidSynth, loaded at its first use --------------------------------------------------

namespace {

struct FluidSynth;
using Settings = FluidSynth;
using Synth = FluidSynth;
using Player = FluidSynth;

// The library's routines that the mixer calls, as the library declares them.
struct FluidRoutines {
    Settings* (*newSettings)();
    void (*deleteSettings)(Settings*);
    int (*settingsSetnum)(Settings*, const char*, double);
    Synth* (*newSynth)(Settings*);
    void (*deleteSynth)(Synth*);
    Settings* (*synthGetSettings)(Synth*);
    int (*synthSfload)(Synth*, const char*, int);
    void (*synthSetGain)(Synth*, float);
    int (*synthWriteS16)(Synth*, int, void*, int, int, void*, int, int);
    Player* (*newPlayer)(Synth*);
    void (*deletePlayer)(Player*);
    int (*playerAdd)(Player*, const char*);
    int (*playerAddMem)(Player*, const void*, size_t);
    int (*playerPlay)(Player*);
    int (*playerStop)(Player*);
    int (*playerSetLoop)(Player*, int);
    int (*playerGetStatus)(Player*);
};

template <typename F>
bool Find(void* library, const char* name, F& routine) {
    routine = reinterpret_cast<F>(dlsym(library, name));
    return routine != nullptr;
}

// The library's routines, or null when it cannot be loaded (the mixer then says that it could
// not make the player).
const FluidRoutines* Fluid() {
    static FluidRoutines routines{};
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_LOCAL);
        FluidRoutines& r = routines;
        loaded = library != nullptr && Find(library, "new_fluid_settings", r.newSettings) &&
                 Find(library, "delete_fluid_settings", r.deleteSettings) && Find(library, "fluid_settings_setnum", r.settingsSetnum) &&
                 Find(library, "new_fluid_synth", r.newSynth) && Find(library, "delete_fluid_synth", r.deleteSynth) &&
                 Find(library, "fluid_synth_get_settings", r.synthGetSettings) && Find(library, "fluid_synth_sfload", r.synthSfload) &&
                 Find(library, "fluid_synth_set_gain", r.synthSetGain) && Find(library, "fluid_synth_write_s16", r.synthWriteS16) &&
                 Find(library, "new_fluid_player", r.newPlayer) && Find(library, "delete_fluid_player", r.deletePlayer) &&
                 Find(library, "fluid_player_add", r.playerAdd) && Find(library, "fluid_player_add_mem", r.playerAddMem) &&
                 Find(library, "fluid_player_play", r.playerPlay) && Find(library, "fluid_player_stop", r.playerStop) &&
                 Find(library, "fluid_player_set_loop", r.playerSetLoop) && Find(library, "fluid_player_get_status", r.playerGetStatus);
    });
    return loaded ? &routines : nullptr;
}

}  // namespace

// Each routine hands its call on; without the library, those that make something make nothing
// and the others do nothing (nothing was made for them to work on).
extern "C" {

Settings* new_fluid_settings() { return Fluid() != nullptr ? Fluid()->newSettings() : nullptr; }
void delete_fluid_settings(Settings* s) {
    if (Fluid() != nullptr) Fluid()->deleteSettings(s);
}
int fluid_settings_setnum(Settings* s, const char* name, double value) { return Fluid() != nullptr ? Fluid()->settingsSetnum(s, name, value) : -1; }
Synth* new_fluid_synth(Settings* s) { return Fluid() != nullptr ? Fluid()->newSynth(s) : nullptr; }
void delete_fluid_synth(Synth* s) {
    if (Fluid() != nullptr) Fluid()->deleteSynth(s);
}
Settings* fluid_synth_get_settings(Synth* s) { return Fluid() != nullptr ? Fluid()->synthGetSettings(s) : nullptr; }
int fluid_synth_sfload(Synth* s, const char* file, int reset) { return Fluid() != nullptr ? Fluid()->synthSfload(s, file, reset) : -1; }
void fluid_synth_set_gain(Synth* s, float gain) {
    if (Fluid() != nullptr) Fluid()->synthSetGain(s, gain);
}
int fluid_synth_write_s16(Synth* s, int length, void* left, int leftOffset, int leftStep, void* right, int rightOffset, int rightStep) {
    return Fluid() != nullptr ? Fluid()->synthWriteS16(s, length, left, leftOffset, leftStep, right, rightOffset, rightStep) : -1;
}
Player* new_fluid_player(Synth* s) { return Fluid() != nullptr ? Fluid()->newPlayer(s) : nullptr; }
void delete_fluid_player(Player* p) {
    if (Fluid() != nullptr) Fluid()->deletePlayer(p);
}
int fluid_player_add(Player* p, const char* file) { return Fluid() != nullptr ? Fluid()->playerAdd(p, file) : -1; }
int fluid_player_add_mem(Player* p, const void* bytes, size_t size) { return Fluid() != nullptr ? Fluid()->playerAddMem(p, bytes, size) : -1; }
int fluid_player_play(Player* p) { return Fluid() != nullptr ? Fluid()->playerPlay(p) : -1; }
int fluid_player_stop(Player* p) { return Fluid() != nullptr ? Fluid()->playerStop(p) : -1; }
int fluid_player_set_loop(Player* p, int loop) { return Fluid() != nullptr ? Fluid()->playerSetLoop(p, loop) : -1; }
int fluid_player_get_status(Player* p) { return Fluid() != nullptr ? Fluid()->playerGetStatus(p) : -1; }

}  // extern "C"
