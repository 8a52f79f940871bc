#include "gp2x/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include "files/archive.h"
#include "files/lookup.h"
#include "gp2x/forms/sound_forms.h"
#include "gp2x/music/process.h"
#include "gp2x/music/stream.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "runtime/convert.h"

SoundDevice* AudioDevice = nullptr;
SoundSample* SoundSlots = nullptr;
MusicStream* CurrentMusic = nullptr;
Mix_Music* InProgramMusic = nullptr;
double StoredMusicVolume = -1.0;

namespace {

constexpr int kMixRate = 44100;
constexpr int kMixChannels = 2;
constexpr int kMixChunkSamples = 256;
constexpr int kFullVolume = MIX_MAX_VOLUME;  // 128
constexpr int kStartMusicVolume = 64;

// How often the music's processes are asked how they go, at the most.
constexpr auto kLookEvery = std::chrono::milliseconds(5);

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

// The verdict on a sound file that was read (playable, so far) or not, with the text of its line.
// A file that does not open (at path) gets the library's own text, as the mixer's loader gave it.
SoundCheck ReadVerdict(platform::RegularFileRead read, const char* path) {
    SoundCheck failed;  // refused, of no form
    switch (read) {
        case platform::RegularFileRead::Read:
            failed.verdict = SoundVerdict::Playable;
            break;
        case platform::RegularFileRead::NotOpened:
            failed.verdict = SoundVerdict::MixerRefusal;
            failed.why = "Couldn't open " + std::string(path);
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

// The whole sample file at path into bytes, or the verdict on a file that is not read. Only a
// regular file is read: a pipe, a device or a directory is refused at once, without waiting on it.
SoundCheck ReadSoundFile(const char* path, std::string& bytes) {
    return ReadVerdict(platform::ReadRegularFile(path, kLargestSoundFile, bytes), path);
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The music that plays now, streamed from its decoder process, and the name its lines give.
std::string musicName;

// What music played in the program reads from while it plays: the checked bytes, in memory for as
// long as it lives.
std::string inProgramBytes;
SDL_RWops* inProgramStream = nullptr;

// The music stops: the mixer no longer takes it, and its decoder goes.
void EndCurrentMusic() {
    if (CurrentMusic != nullptr) {
        Mix_HookMusic(nullptr, nullptr);
        delete CurrentMusic;
        CurrentMusic = nullptr;
    }
    if (InProgramMusic != nullptr) {
        Mix_FreeMusic(InProgramMusic);
        InProgramMusic = nullptr;
    }
    if (inProgramStream != nullptr) {
        SDL_RWclose(inProgramStream);
        inProgramStream = nullptr;
    }
    std::string().swap(inProgramBytes);
}

// The music file open at file (found), read, checked and loaded by the mixer in the program
// itself, as the mixer plays its own music; or the line that says why it does not play. It is
// checked as the program checked its music before music had a process of its own, so that no
// file plays here that was refused then. The program's memory may not hold it: that is said too.
void PlayInProgram(int file, const char* found) {
    try {
        SoundCheck check = ReadVerdict(platform::ReadRegularFile(file, kLargestSoundFile, inProgramBytes), found);
        if (check.verdict == SoundVerdict::Playable)
            check = CheckMusicFile(found, Bytes(inProgramBytes), inProgramBytes.size(), /*inProgram=*/true);
        if (check.verdict == SoundVerdict::Refused) {
            std::printf("PLAYMUSIC: failed to decode file: %s (%s)\n", StringCStr(musicPath), check.why.c_str());
        } else if (check.verdict == SoundVerdict::MixerRefusal) {
            std::printf("PLAYMUSIC:\n%s\n", check.why.c_str());
        } else {
            if (!check.layout.empty()) inProgramBytes.assign(check.layout.begin(), check.layout.end());
            inProgramStream = SDL_RWFromConstMem(inProgramBytes.data(), static_cast<int>(inProgramBytes.size()));
            InProgramMusic = Mix_LoadMUSType_RW(inProgramStream, MusicReaderFor(check.form), 0);
            if (InProgramMusic == nullptr) std::printf("PLAYMUSIC:\n%s\n", SDL_GetError());
        }
    } catch (const std::bad_alloc&) {
        std::printf("PLAYMUSIC: no music: the program has no memory for it\n");
    }
    if (InProgramMusic != nullptr) {
        Mix_PlayMusic(InProgramMusic, -1);
    } else {
        EndCurrentMusic();
    }
}

// The music file at found, open and looked at: a regular file of at most the largest size; or
// -1, after the line that says why not.
int OpenMusicFile(const char* found) {
    const int file = music_process::AboveStandardStreams(platform::OpenWithoutWaiting(found));
    if (file < 0) {
        std::printf("PLAYMUSIC:\n");
        std::printf("Couldn't open '%s'\n", found);
        return -1;
    }
    struct stat status {};
    const char* refused = nullptr;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        refused = "not a regular file";
    } else if (static_cast<uint64_t>(status.st_size) > kLargestSoundFile) {
        refused = "file larger than 1 GiB";
    }
    if (refused == nullptr) return file;
    close(file);
    std::printf("PLAYMUSIC: failed to decode file: %s (%s)\n", StringCStr(musicPath), refused);
    return -1;
}

// The file the music that plays now was found at.
std::string musicFound;

// The music plays in the program, and a line says why: the first time a decoder process could not
// be made, and each time a program started as the decoder was found not to be one.
void PlayInProgramInstead(int file, const char* found, const std::string& why, bool sayAlways) {
    static bool said = false;
    if (!said || sayAlways) std::printf("PLAYMUSIC: music plays in the program: %s\n", why.c_str());
    said = true;
    PlayInProgram(file, found);
}

// Starts the music file at found as the current music, or prints why it does not play. Only a
// regular file is handed to a decoder; what it finds in the file comes later, through
// FollowMusic. Where no decoder process can be made, the music plays in the program, and the first
// time that happens one line says why.
void StartMusic(const char* found) {
    if (!MixerOpen()) return;  // no music plays without a mixer, as no sound does
    const int file = OpenMusicFile(found);
    if (file < 0) return;
    std::string why;
    CurrentMusic = MusicStream::Start(file, found, -1, why);
    if (CurrentMusic != nullptr) {
        musicName = StringCStr(musicPath);
        musicFound = found;
        Mix_HookMusic(MusicStream::Mix, CurrentMusic);
    } else {
        PlayInProgramInstead(file, found, why, false);
    }
    close(file);
}

// A tune whose program started as the decoder was not one plays in the program after all, from its
// file.
void StartInProgram(const std::string& why) {
    const std::string found = musicFound;
    const int file = OpenMusicFile(found.c_str());
    if (file < 0) return;
    PlayInProgramInstead(file, found.c_str(), why, true);
    close(file);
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
    // Where the program runs with other rights, the user does not choose what SDL opens with them.
    platform::RemoveLibraryPathSettings();
    // What SDL and the libraries below it open as the sound starts, they open with the user's rights.
    int opened = -1;
    platform::RunWithUserRights(
        [&] { opened = Mix_OpenAudio(kMixRate, AUDIO_S16LSB, kMixChannels, kMixChunkSamples); });
    if (opened != 0) return;
    Mix_Volume(-1, kFullVolume);
    Mix_VolumeMusic(kStartMusicVolume);
}

SoundDevice::~SoundDevice() {
    EndCurrentMusic();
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
    SoundCheck check = ReadSoundFile(path, bytes);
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
    FollowMusic();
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
    FollowMusic();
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
    FollowMusic();
    if (id < 0) return 0;
    int32_t i = ToInt32(id);
    SoundSample* sample = SlotSample(i / 256);
    if (sample == nullptr) return 0;
    return SoundIsPlaying(*sample, i % 256) != 0 ? 1 : 0;
}

void StopAllSounds() {
    FollowMusic();
    for (int32_t n = 0; n < kSoundCommandSlots; ++n) SoundHaltAll();
}

// ---- Music commands ---------------------------------------------------------------------------

void FollowMusic() {
    // What the decoder writes on its board is read at every call; looking at the music's
    // processes takes system calls, which are made every few milliseconds at the most (the sound
    // commands come many times a frame).
    static std::chrono::steady_clock::time_point nextLook;
    const auto now = std::chrono::steady_clock::now();
    const bool look = now >= nextLook;
    if (look) {
        nextLook = now + kLookEvery;
        music_process::ReapReleased();
    }
    if (CurrentMusic == nullptr) return;
    std::string why;
    const MusicStream::Outcome outcome = CurrentMusic->Follow(why, look);
    switch (outcome) {
        case MusicStream::Outcome::Playing:
            return;
        case MusicStream::Outcome::Ended:  // the player came to the end: the music stops, as ever
            break;
        case MusicStream::Outcome::FileRefused:
            std::printf("PLAYMUSIC: failed to decode file: %s (%s)\n", musicName.c_str(), why.c_str());
            break;
        case MusicStream::Outcome::MixerRefused:
            std::printf("PLAYMUSIC:\n");
            std::printf("%s\n", why.c_str());
            break;
        case MusicStream::Outcome::Trouble:
            std::printf("PLAYMUSIC: no music: %s\n", why.c_str());
            break;
        case MusicStream::Outcome::NotADecoder:
            EndCurrentMusic();
            StartInProgram(why);
            return;
    }
    EndCurrentMusic();
}

void PLAYMUSIC(const String& name) {
    FollowMusic();
    StoredMusicVolume = -1.0;
    EndCurrentMusic();

    StringAssignString(musicPath, name);
    char* text = StringReserve(musicPath, kLookupBufferSize);
    int resolved = ResolveInputFile(MusicArchive, text, text);
    StringRecount(musicPath);
    if (resolved == 0) return;

    char found[kLookupBufferSize];
    if (GetNoCaseName4Input(text, found) != 0) {
        StartMusic(found);
    } else {
        std::printf("PLAYMUSIC:\n");
        std::printf("%s\n", SDL_GetError());
    }
    if (CurrentMusic != nullptr || InProgramMusic != nullptr) Mix_VolumeMusic(kFullVolume);
    if (StoredMusicVolume != 1.0) {
        StoredMusicVolume = 1.0;
        Mix_VolumeMusic(kFullVolume);
    }
}

void SetMusicVolume(double volume) {
    FollowMusic();
    if (volume == StoredMusicVolume) return;
    StoredMusicVolume = volume;
    Mix_VolumeMusic(ToInt32(volume * kFullVolume));
}

void HaltMusic() {
    FollowMusic();
    StoredMusicVolume = -1.0;
    EndCurrentMusic();
}
