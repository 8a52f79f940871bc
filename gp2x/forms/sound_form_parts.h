// The pieces that the checks of the sound forms share: reading numbers out of a file's bytes and
// writing down a verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "gp2x/forms/sound_forms.h"

namespace sound_forms {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Whether the size bytes at data hold text (four bytes, no terminator) at offset at.
inline bool Holds(const uint8_t* data, size_t size, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return at <= size && length <= size - at && std::memcmp(data + at, text, length) == 0;
}

inline bool RateInRange(uint64_t rate) { return rate >= kSoundLowestRate && rate <= kSoundHighestRate; }
inline bool ChannelsInRange(uint64_t channels) { return channels >= 1 && channels <= kSoundMostChannels; }

inline const char* const kBadRate = "sample rate not 1000 to 384000 Hz";
inline const char* const kBadChannels = "channel count not 1 to 8";
inline const char* const kPastTheEnd = "a chunk runs past the end of the file";

inline SoundCheck Verdict(SoundForm form, SoundVerdict verdict, std::string why = std::string()) {
    SoundCheck check;
    check.form = form;
    check.verdict = verdict;
    check.why = std::move(why);
    return check;
}
inline SoundCheck Playable(SoundForm form) { return Verdict(form, SoundVerdict::Playable); }
inline SoundCheck Refused(SoundForm form, std::string why) { return Verdict(form, SoundVerdict::Refused, std::move(why)); }
inline SoundCheck MixerRefusal(SoundForm form, std::string why) {
    return Verdict(form, SoundVerdict::MixerRefusal, std::move(why));
}

// The checksum of the Ogg page of size bytes at page, with its checksum field taken as zero.
uint32_t OggPageCrc(const uint8_t* page, size_t size);

// The checks of each form (WAV's is CheckWavFile, gp2x/forms/wav_header.h). music is false for the
// sample loader, true for the music loader.
SoundCheck CheckAiff(const uint8_t* data, size_t size, bool music);  // AIFF and 8SVX
SoundCheck CheckVoc(const uint8_t* data, size_t size);
SoundCheck CheckOgg(const uint8_t* data, size_t size, bool music);
SoundCheck CheckFlac(const uint8_t* data, size_t size, bool music);
SoundCheck CheckMidi(const uint8_t* data, size_t size);
SoundCheck CheckModule(const uint8_t* data, size_t size);  // where the music plays in the program

}  // namespace sound_forms
