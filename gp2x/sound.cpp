#include "gp2x/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/archive.h"
#include "files/lookup.h"
#include "gp2x/forms/sound_forms.h"
#include "gp2x/music_trial.h"
#include "platform/regular_file.h"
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

// The largest sound file that is read: the mixer is handed files from memory, by an int size.
constexpr size_t kLargestSoundFile = size_t{1} << 30;

// The whole file at path into bytes, or the verdict on a file that is not read, with the text
// of its line. Only a regular file is read: a pipe, a device or a directory is refused at once,
// without waiting on it. A file that does not open gets the library's own text, as the mixer's
// loaders gave it (music quoting the name, samples not).
SoundCheck ReadSoundFile(const char* path, std::string& bytes, bool music) {
    SoundCheck failed;  // refused, of no form
    switch (platform::ReadRegularFile(path, kLargestSoundFile, bytes)) {
        case platform::RegularFileRead::Read:
            failed.verdict = SoundVerdict::Playable;
            break;
        case platform::RegularFileRead::NotOpened:
            failed.verdict = SoundVerdict::MixerRefusal;
            failed.why = (music ? "Couldn't open '" + std::string(path) + "'" : "Couldn't open " + std::string(path));
            break;
        case platform::RegularFileRead::Directory:
        case platform::RegularFileRead::NotRegular:
            failed.why = "not a regular file";
            break;
        case platform::RegularFileRead::TooLarge:
            failed.why = "file larger than 1 GiB";
            break;
        case platform::RegularFileRead::ReadFailed:
            SDL_Error(SDL_EFREAD);
            failed.why = SDL_GetError();
            break;
    }
    return failed;
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// What the music reads from while it plays: the checked bytes, in memory for as long as it lives.
std::string musicBytes;
SDL_RWops* musicStream = nullptr;

// The trial of the music that plays, while it runs; the music then mixes behind it (the mixer's
// music hook is the trial's), and its name is kept for the line of a late failure.
MusicTrial musicTrial;
bool musicBehindTrial = false;
std::string triedMusicName;
Mix_MusicType triedMusicType = MUS_NONE;

// What the trials found, by the bytes given to the mixer and its reader: a file whose trial ended
// cleanly plays at once the next time; one that the mixer refused or whose trial found a fault is
// refused again with the same line. The oldest are forgotten beyond a total size.
struct KnownMusic {
    std::string bytes;
    Mix_MusicType type;
    TrialState outcome;
    std::string why;
};
std::vector<KnownMusic> knownMusic;  // the latest last
constexpr size_t kKnownMusicBytes = size_t{64} << 20;

const KnownMusic* Known(const std::string& bytes, Mix_MusicType type) {
    for (const KnownMusic& k : knownMusic)
        if (k.type == type && k.bytes == bytes) return &k;
    return nullptr;
}

void Remember(const std::string& bytes, Mix_MusicType type, TrialState outcome, const std::string& why) {
    if (bytes.size() > kKnownMusicBytes) return;
    size_t total = bytes.size();
    for (const KnownMusic& k : knownMusic) total += k.bytes.size();
    size_t forget = 0;
    while (total > kKnownMusicBytes) total -= knownMusic[forget++].bytes.size();
    knownMusic.erase(knownMusic.begin(), knownMusic.begin() + static_cast<std::ptrdiff_t>(forget));
    knownMusic.push_back(KnownMusic{bytes, type, outcome, why});
}

// The outcome of a trial that speaks of the file is kept.
void RememberTrial(Mix_MusicType type) {
    const TrialState state = musicTrial.Poll();
    if (state == TrialState::Clean || state == TrialState::Refused ||
        (state == TrialState::Failed && musicTrial.FailureIsTheFiles()))
        Remember(musicBytes, type, state, musicTrial.why());
}

// The music stops mixing behind its trial, and the trial ends.
void EndMusicTrial() {
    if (musicBehindTrial) {
        Mix_HookMusic(nullptr, nullptr);
        musicBehindTrial = false;
    }
    musicTrial.End();
}

void FreeCurrentMusic() {
    EndMusicTrial();
    if (CurrentMusic != nullptr) {
        Mix_FreeMusic(CurrentMusic);
        CurrentMusic = nullptr;
    }
    if (musicStream != nullptr) {
        SDL_RWclose(musicStream);
        musicStream = nullptr;
    }
    std::string().swap(musicBytes);
}

// How the music in musicBytes may be played with the reader type: Clean when it may play
// directly, Running when it may play behind the trial that now runs, Refused or Failed (with why)
// when it may not play, Idle when the mixer is not open (its loader then refuses it itself).
TrialState TryMusic(Mix_MusicType type, std::string& why) {
    if (!MixerOpen()) return TrialState::Idle;
    if (const KnownMusic* known = Known(musicBytes, type)) {
        why = known->why;
        return known->outcome;
    }
    musicTrial.Start(musicBytes, type);
    const TrialState state = musicTrial.WaitForStart();
    RememberTrial(type);
    why = musicTrial.why();
    if (state != TrialState::Running) musicTrial.End();
    return state;
}

// Loads the music file at found as the current music, or prints why it does not play. The mixer
// is given the bytes that were checked, from memory, behind their trial when that still runs; a
// file it refuses itself is named as it names it.
void LoadMusic(const char* found) {
    std::string bytes;
    SoundCheck check = ReadSoundFile(found, bytes, true);
    if (check.verdict == SoundVerdict::Playable) check = CheckMusicFile(found, Bytes(bytes), bytes.size());
    if (check.verdict == SoundVerdict::Playable) {
        if (check.layout.empty()) {
            musicBytes = std::move(bytes);
        } else {
            musicBytes.assign(check.layout.begin(), check.layout.end());
        }
        const Mix_MusicType type = MusicReaderFor(check.form);
        const TrialState tried = TryMusic(type, check.why);
        if (tried == TrialState::Refused) {
            check.verdict = SoundVerdict::MixerRefusal;
        } else if (tried == TrialState::Failed) {
            check.verdict = SoundVerdict::Refused;
        } else {
            musicStream = SDL_RWFromConstMem(musicBytes.data(), static_cast<int>(musicBytes.size()));
            CurrentMusic = Mix_LoadMUSType_RW(musicStream, type, 0);
            if (CurrentMusic == nullptr) {
                check.verdict = SoundVerdict::MixerRefusal;
                check.why = SDL_GetError();
            } else if (tried == TrialState::Running) {
                Mix_HookMusic(MusicTrial::MixBehind, &musicTrial);
                musicBehindTrial = true;
                triedMusicName = StringCStr(musicPath);
                triedMusicType = type;
            }
        }
    }
    if (check.verdict == SoundVerdict::Refused) {
        std::printf("PLAYMUSIC: failed to decode file: %s (%s)\n", StringCStr(musicPath), check.why.c_str());
    } else if (check.verdict == SoundVerdict::MixerRefusal) {
        std::printf("PLAYMUSIC:\n");
        std::printf("%s\n", check.why.c_str());
    }
    if (CurrentMusic == nullptr) FreeCurrentMusic();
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
    PrepareMusicTrials();
}

SoundDevice::~SoundDevice() {
    EndMusicTrial();
    Mix_CloseAudio();
}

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
    std::string bytes;
    SoundCheck check = ReadSoundFile(path, bytes, false);
    if (check.verdict == SoundVerdict::Playable) check = CheckSampleFile(Bytes(bytes), bytes.size());
    if (check.verdict != SoundVerdict::Playable) {
        SDL_SetError("%s", check.why.c_str());
        return 1;
    }
    SDL_RWops* stream = check.layout.empty()
                            ? SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()))
                            : SDL_RWFromConstMem(check.layout.data(), static_cast<int>(check.layout.size()));
    sample.chunk = Mix_LoadWAV_RW(stream, 1);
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
    FollowMusicTrial();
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
    FollowMusicTrial();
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
    FollowMusicTrial();
    if (id < 0) return 0;
    int32_t i = ToInt32(id);
    SoundSample* sample = SlotSample(i / 256);
    if (sample == nullptr) return 0;
    return SoundIsPlaying(*sample, i % 256) != 0 ? 1 : 0;
}

void StopAllSounds() {
    FollowMusicTrial();
    for (int32_t n = 0; n < kSoundCommandSlots; ++n) SoundHaltAll();
}

// ---- Music commands ---------------------------------------------------------------------------

void FollowMusicTrial() {
    if (!musicBehindTrial) return;
    const TrialState state = musicTrial.Poll();
    if (state == TrialState::Running) return;
    RememberTrial(triedMusicType);
    if (state == TrialState::Clean) {
        EndMusicTrial();
        return;
    }
    // The music has been silent since the child stopped: it stops here too.
    std::printf("PLAYMUSIC: failed to decode file: %s (%s)\n", triedMusicName.c_str(), musicTrial.why().c_str());
    FreeCurrentMusic();
}

void PLAYMUSIC(const String& name) {
    FollowMusicTrial();
    StoredMusicVolume = -1.0;
    FreeCurrentMusic();

    StringAssignString(musicPath, name);
    char* text = StringReserve(musicPath, kLookupBufferSize);
    int resolved = ResolveInputFile(MusicArchive, text, text);
    StringRecount(musicPath);
    if (resolved == 0) return;

    char found[kLookupBufferSize];
    if (GetNoCaseName4Input(text, found) != 0) {
        LoadMusic(found);
    } else {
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
    FollowMusicTrial();
    if (volume == StoredMusicVolume) return;
    StoredMusicVolume = volume;
    Mix_VolumeMusic(ToInt32(volume * kFullVolume));
}

void HaltMusic() {
    FollowMusicTrial();
    StoredMusicVolume = -1.0;
    FreeCurrentMusic();
}
