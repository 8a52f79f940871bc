// What a sound file is, and whether the mixer may be given it.
//
// The mixer decides how to read a file by its first bytes (and music also by its name), then
// trusts what the file says: a rate, a channel count or a block size that its conversion or its
// decoders cannot take makes it crash, spin or free memory twice. So every file is looked at here
// first, in the form the mixer will read it, and only a form that was checked and found playable
// reaches the mixer; every other form is refused.
//
// Samples are read as the sample loader reads them: WAV ("RIFF" with "WAVE" at byte 8 or 4, or
// "WAVEWAVE"), AIFF and 8SVX ("FORM"), Ogg Vorbis, FLAC and VOC. Music is read by its name's
// extension first (.wav, .mid/.midi/.kar, .ogg, .flac, .mp3/.mpg/.mpeg/.mad), then by its first
// bytes: WAV and AIFF, Ogg Vorbis, FLAC, MIDI, MP3, and anything else as a tracker module.
//
// Music is checked in its decoder process (gp2x/music/decoder.h), where a fault inside a decoder's
// packets or in a player's state while it plays ends that process alone; the checks of music
// stay where they give a truer line than such a fault, or spare the player a misplay of its own.
// Tracker modules go to the module player unlooked at there: it refuses what it does not know
// itself. Music played in the program is checked as the program checked it before it had a
// decoder process: only the 31-sample module is taken, its layout checked.
#pragma once

#include <SDL_mixer.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The common limits: every rate and channel count in these ranges converts to the mixer's output;
// outside them its conversion breaks.
inline constexpr uint32_t kSoundLowestRate = 1000;
inline constexpr uint32_t kSoundHighestRate = 384000;
inline constexpr uint32_t kSoundMostChannels = 8;

enum class SoundForm { Unknown, Wav, Aiff, Svx, Voc, Ogg, Flac, Mp3, Midi, Module };

enum class SoundVerdict {
    Playable,        // the mixer may be given the bytes (or the layout, when one is made)
    MixerRefusal,    // the mixer would refuse the file itself, safely: `why` is its own text
    Refused,         // the file cannot be played safely, or is damaged: `why` says what is wrong
};

struct SoundCheck {
    SoundForm form = SoundForm::Unknown;
    SoundVerdict verdict = SoundVerdict::Refused;
    std::string why;
    // When not empty, the bytes to give the mixer instead of the file's: the same sound in a
    // layout that the mixer reads (a WAV's format and sample chunks in the order it expects).
    std::vector<uint8_t> layout;
};

// A file for the sample loader.
SoundCheck CheckSampleFile(const uint8_t* data, size_t size);

// A file for the music loader; name is the file's name (its extension chooses the reader first).
// inProgram: the music plays in the program's own process (no decoder process could be made for
// it), where only the tracker modules whose layout is checked are taken (see CheckModule).
SoundCheck CheckMusicFile(const char* name, const uint8_t* data, size_t size, bool inProgram = false);

// The music reader that plays a form the music check let through (MUS_NONE for any other).
Mix_MusicType MusicReaderFor(SoundForm form);
