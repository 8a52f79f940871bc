// Sound effects and music, all through the mixer.
//
// The sound device opens the mixer (44100 Hz, signed 16-bit, stereo, 256-sample chunks) and closes
// it again. Sound effects live in 256 sample slots, of which the commands use 0 to 127; a played
// effect is known to the program by its sound id, channel + 256 x slot. One music file at a time
// loops in the background; it is decoded in a process of its own and reaches the mixer as samples
// (gp2x/music/stream.h), or, where no such process can be made, it plays in the program.
#pragma once

#include <cstdint>

#include "runtime/string.h"

struct Mix_Chunk;
typedef struct _Mix_Music Mix_Music;  // as the mixer declares it
class MusicStream;

// The mixer: the constructor opens it (when that fails, sounds simply never play), the destructor
// closes it.
class SoundDevice {
public:
    SoundDevice();
    ~SoundDevice();
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;
};

// One slot: the loaded mixer chunk, or none while the slot is empty.
struct SoundSample {
    SoundSample() = default;
    ~SoundSample();
    SoundSample(const SoundSample&) = delete;
    SoundSample& operator=(const SoundSample&) = delete;

    Mix_Chunk* chunk = nullptr;
};

inline constexpr int32_t kSoundSlotCount = 256;
inline constexpr int32_t kSoundCommandSlots = 128;  // the commands use slots 0 to 127

// Created by EngineStart, deleted by EngineShutdown (null outside that time).
extern SoundDevice* AudioDevice;
extern SoundSample* SoundSlots;  // a block of kSoundSlotCount samples

// Start-up's part: the sound device (opening the mixer), then the block of empty slots.
void CreateSoundObjects();
// Shut-down's part: the slots, last first, then the device (closing the mixer). Safe to repeat.
void DestroySoundObjects();

// The music state: the music that loops now (or none), and the volume last stored by the music
// commands (-1.0 when none is stored: at load and after every stop). The music is streamed from
// its decoder process; where no decoder process can be made, it plays in the program itself, as
// the mixer's own music (InProgramMusic), and one line, once, says why.
extern MusicStream* CurrentMusic;
extern Mix_Music* InProgramMusic;
extern double StoredMusicVolume;

// ---- Samples ----

// Frees what the slot holds and loads the sample file at path into it. Always 1; the slot stays
// empty when the file cannot be loaded.
int SoundSampleLoad(SoundSample& sample, SoundDevice* device, const char* path);
// Plays the sample once on the first free channel at volumePercent (0..100). The channel, or -1
// for an empty slot or when no channel is free. pan is accepted and has no effect.
int SoundPlay(SoundSample& sample, int32_t pan, int32_t volumePercent);
// 1 while the channel plays, 0 otherwise (always 0 for channel -1).
int SoundIsPlaying(SoundSample& sample, int32_t channel);
// Halts every channel. Always 1.
int SoundHaltAll();

// ---- Commands ----

// Resolves name in place (it then holds the path found, or a temporary archive member) and loads
// that file into the slot (numbers above 127 use slot 127). extra is not used. Always 1.
double LoadSound(String& name, double slot, double extra);
// Plays the slot once: pan -1..1 (no effect), volume 0..1. The sound id, or -1.
double PlaySound(double slot, double pan, double volume);
// 1 while the sound with this id still plays, else 0.
double IsSoundPlaying(double id);
void StopAllSounds();
// Stops the current music, then loads the file and loops it at full volume.
void PLAYMUSIC(const String& name);
// volume 0..1; repeating the stored volume does nothing.
void SetMusicVolume(double volume);
// Stops and frees the current music.
void HaltMusic();

// Follows the music's decoder: when it has found the file damaged or unreadable, when its player
// has failed on it, or when it could not run on, one line says so and the music stops. The sound
// commands call it first, and the frame step once a frame; it never waits.
void FollowMusic();
