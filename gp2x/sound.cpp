#include "gp2x/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <vector>

#include "files/archive.h"
#include "files/lookup.h"
#include "gp2x/mp3_frames.h"
#include "gp2x/wav_header.h"
#include "runtime/convert.h"

SoundDevice* AudioDevice = nullptr;
SoundSample* SoundSlots = nullptr;
Mix_Music* CurrentMusic = nullptr;
double StoredMusicVolume = -1.0;

namespace {

constexpr int kMixRate = 44100;
constexpr int kMixChannels = 2;
constexpr int kMixChunkSamples = 256;
constexpr int kFullVolume = MIX_MAX_VOLUME;  // 128
constexpr int kStartMusicVolume = 64;

// The working text of PLAYMUSIC, kept for the whole process.
String musicPath;

// The slot number a command names: truncated, numbers above the command range use its last slot.
// Negative numbers stay negative and name no slot.
int32_t CommandSlotNumber(double slot) {
    int32_t n = ToInt32(slot);
    return n > kSoundCommandSlots - 1 ? kSoundCommandSlots - 1 : n;
}

// The sample of a slot number, or null when the number names no slot (or there are no slots).
SoundSample* SlotSample(int32_t n) {
    if (n < 0 || n >= kSoundCommandSlots || SoundSlots == nullptr) return nullptr;
    return &SoundSlots[n];
}

// The mixer forgets its channels when it closes but not how many it had: channel calls are only
// safe while it is open.
bool MixerOpen() { return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0; }

// The whole file at path, read through the library's own file stream; false, with the library's
// error text set, when it cannot be opened or read.
bool ReadSoundFile(const char* path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    SDL_RWops* stream = SDL_RWFromFile(path, "rb");
    if (stream == nullptr) return false;
    const int size = SDL_RWseek(stream, 0, RW_SEEK_END);
    bool read = size >= 0 && SDL_RWseek(stream, 0, RW_SEEK_SET) == 0;
    if (!read) {
        SDL_Error(SDL_EFSEEK);
    } else if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        read = SDL_RWread(stream, bytes.data(), 1, size) == size;
        if (!read) SDL_Error(SDL_EFREAD);
    }
    SDL_RWclose(stream);
    return read;
}

// Every sound loader asks this before the mixer sees a file: true, with the library's error text
// saying why, for a WAV file that the mixer must not be given. A file that ends before what its
// chunks announce gets the library's own text for a short read, as the mixer would give it.
bool RefusedWav(const std::vector<uint8_t>& bytes) {
    const WavCheck check = CheckWavFile(bytes.data(), bytes.size());
    switch (check.verdict) {
        case WavVerdict::Loadable:
            return false;
        case WavVerdict::ShortFile:
            SDL_Error(SDL_EFREAD);
            return true;
        case WavVerdict::Unplayable:
            SDL_SetError("%s", check.what);
            return true;
    }
    return false;
}

// What is wrong with an MP3 file that the mixer took (it takes any file named .mp3), or null
// for a whole stream and for music of other formats, which the mixer checks itself. bytes is the
// file as read before the load, read false when that failed.
const char* DamagedMp3(Mix_Music* music, const std::vector<uint8_t>& bytes, bool read) {
    const Mix_MusicType type = Mix_GetMusicType(music);
    if (type != MUS_MP3 && type != MUS_MP3_MAD) return nullptr;
    return read ? Mp3StreamFault(bytes.data(), bytes.size()) : "cannot be read";
}

void FreeCurrentMusic() {
    if (CurrentMusic != nullptr) {
        Mix_FreeMusic(CurrentMusic);
        CurrentMusic = nullptr;
    }
}

}  // namespace

// ---- Device and samples -----------------------------------------------------------------------

void CreateSoundObjects() {
    AudioDevice = new SoundDevice();
    SoundSlots = new SoundSample[kSoundSlotCount];
}

void DestroySoundObjects() {
    delete[] SoundSlots;  // destroys the slots last first
    SoundSlots = nullptr;
    delete AudioDevice;
    AudioDevice = nullptr;
}

SoundDevice::SoundDevice() {
    if (Mix_OpenAudio(kMixRate, AUDIO_S16LSB, kMixChannels, kMixChunkSamples) != 0) return;
    Mix_Volume(-1, kFullVolume);
    Mix_VolumeMusic(kStartMusicVolume);
}

SoundDevice::~SoundDevice() { Mix_CloseAudio(); }

SoundSample::~SoundSample() {
    if (chunk != nullptr) {
        Mix_FreeChunk(chunk);
        chunk = nullptr;
    }
}

int SoundSampleLoad(SoundSample& sample, SoundDevice*, const char* path) {
    if (sample.chunk != nullptr) {
        Mix_FreeChunk(sample.chunk);
        sample.chunk = nullptr;
    }
    // The mixer is given the bytes that were checked, not the file again.
    std::vector<uint8_t> bytes;
    if (!ReadSoundFile(path, bytes) || RefusedWav(bytes)) return 1;
    sample.chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
    return 1;
}

int SoundPlay(SoundSample& sample, int32_t, int32_t volumePercent) {
    if (sample.chunk == nullptr) return -1;
    Mix_VolumeChunk(sample.chunk, volumePercent * kFullVolume / 100);
    return Mix_PlayChannelTimed(-1, sample.chunk, 0, -1);
}

int SoundIsPlaying(SoundSample&, int32_t channel) {
    if (channel == -1 || !MixerOpen()) return 0;
    return Mix_Playing(channel) != 0 ? 1 : 0;
}

int SoundHaltAll() {
    if (MixerOpen()) Mix_HaltChannel(-1);
    return 1;
}

// ---- Sound commands ---------------------------------------------------------------------------

double LoadSound(String& name, double slot, double extra) {
    char* text = StringReserve(name, kLookupBufferSize);
    int resolved = ResolveInputFile(GeneralArchive, text, text);
    StringRecount(name);
    int32_t n = CommandSlotNumber(slot);
    (void)ToInt32(extra);

    SoundSample* sample = SlotSample(n);
    if (sample == nullptr) return 1;
    // A plain file comes back as the name was written; the file itself may differ in letter case.
    const char* path = StringCStr(name);
    char found[kLookupBufferSize];
    if (resolved != 0 && GetNoCaseName4Input(path, found) != 0) path = found;
    SoundSampleLoad(*sample, AudioDevice, path);
    // A missing file, or no mixer to load into, leaves the slot empty without a word; a file that
    // is there but holds no sound the mixer can read is named.
    if (resolved != 0 && sample->chunk == nullptr && MixerOpen())
        std::printf("LoadSound: failed to decode file: %s (%s)\n", StringCStr(name), SDL_GetError());
    return 1;
}

double PlaySound(double slot, double pan, double volume) {
    int32_t n = CommandSlotNumber(slot);
    int32_t panValue = pan >= 1 ? 255 : pan < -1 ? -255 : ToInt32(pan * 255);
    double p = volume * 100;
    int32_t percent = p >= 100 ? 100 : p < 0 ? 0 : ToInt32(p);

    SoundSample* sample = SlotSample(n);
    if (sample == nullptr) return -1;
    int channel = SoundPlay(*sample, panValue, percent);
    if (channel < 0) return channel;
    return channel + 256.0 * n;
}

double IsSoundPlaying(double id) {
    if (id < 0) return 0;
    int32_t i = ToInt32(id);
    SoundSample* sample = SlotSample(i / 256);
    if (sample == nullptr) return 0;
    return SoundIsPlaying(*sample, i % 256) != 0 ? 1 : 0;
}

void StopAllSounds() {
    for (int32_t n = 0; n < kSoundCommandSlots; ++n) SoundHaltAll();
}

// ---- Music commands ---------------------------------------------------------------------------

void PLAYMUSIC(const String& name) {
    StoredMusicVolume = -1.0;
    FreeCurrentMusic();

    StringAssignString(musicPath, name);
    char* text = StringReserve(musicPath, kLookupBufferSize);
    int resolved = ResolveInputFile(MusicArchive, text, text);
    StringRecount(musicPath);
    if (resolved == 0) return;

    char found[kLookupBufferSize];
    std::vector<uint8_t> bytes;
    bool read = false;
    bool refused = false;
    if (GetNoCaseName4Input(text, found) != 0) {
        // A file that cannot be read is left to the mixer, which then names it as before.
        read = ReadSoundFile(found, bytes);
        refused = read && RefusedWav(bytes);
        if (!refused) CurrentMusic = Mix_LoadMUS(found);
    }
    const char* fault = refused                    ? SDL_GetError()
                        : CurrentMusic != nullptr ? DamagedMp3(CurrentMusic, bytes, read)
                                                  : nullptr;
    if (fault != nullptr) {
        std::printf("PLAYMUSIC: failed to decode file: %s (%s)\n", StringCStr(musicPath), fault);
        FreeCurrentMusic();
    } else if (CurrentMusic == nullptr) {
        std::printf("PLAYMUSIC:\n");
        std::printf("%s\n", SDL_GetError());
    }
    if (CurrentMusic != nullptr) {
        Mix_PlayMusic(CurrentMusic, -1);
        Mix_VolumeMusic(kFullVolume);
    }
    if (StoredMusicVolume != 1.0) {
        StoredMusicVolume = 1.0;
        Mix_VolumeMusic(kFullVolume);
    }
}

void SetMusicVolume(double volume) {
    if (volume == StoredMusicVolume) return;
    StoredMusicVolume = volume;
    Mix_VolumeMusic(ToInt32(volume * kFullVolume));
}

void HaltMusic() {
    StoredMusicVolume = -1.0;
    FreeCurrentMusic();
}
