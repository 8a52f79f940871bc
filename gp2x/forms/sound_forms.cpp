#include "gp2x/forms/sound_forms.h"

#include <strings.h>

#include "gp2x/forms/mp3_frames.h"
#include "gp2x/forms/sound_form_parts.h"
#include "gp2x/forms/wav_header.h"

using namespace sound_forms;

namespace {

// The form the music reader gives a file by its name's extension, as it compares them: without
// regard to case, after the last '.' of the whole name.
SoundForm FormByExtension(const char* name) {
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    if (dot == nullptr) return SoundForm::Unknown;
    const char* ext = dot + 1;
    const auto is = [&](const char* e) { return strcasecmp(ext, e) == 0; };
    if (is("wav")) return SoundForm::Wav;
    if (is("mid") || is("midi") || is("kar")) return SoundForm::Midi;
    if (is("ogg")) return SoundForm::Ogg;
    if (is("flac")) return SoundForm::Flac;
    if (is("mpg") || is("mpeg") || is("mp3") || is("mad")) return SoundForm::Mp3;
    return SoundForm::Unknown;
}

// The form the music reader gives a file by its first twelve bytes.
SoundForm FormByBytes(const uint8_t* data, size_t size) {
    if ((Holds(data, size, 0, "RIFF") && Holds(data, size, 8, "WAVE")) || Holds(data, size, 0, "FORM")) return SoundForm::Wav;
    if (Holds(data, size, 0, "OggS")) return SoundForm::Ogg;
    if (Holds(data, size, 0, "fLaC")) return SoundForm::Flac;
    if (Holds(data, size, 0, "MThd")) return SoundForm::Midi;
    if (Holds(data, size, 0, "ID3") || (data[0] == 0xFF && (data[1] & 0xF0) == 0xF0)) return SoundForm::Mp3;
    return SoundForm::Module;
}

}  // namespace

SoundCheck CheckSampleFile(const uint8_t* data, size_t size) {
    if (Holds(data, size, 0, "RIFF") || Holds(data, size, 0, "WAVE")) return CheckWavFile(data, size, false);
    if (Holds(data, size, 0, "FORM")) return CheckAiff(data, size, false);
    if (Holds(data, size, 0, "OggS")) return CheckOgg(data, size, false);
    if (Holds(data, size, 0, "fLaC")) return CheckFlac(data, size, false);
    if (Holds(data, size, 0, "Crea")) return CheckVoc(data, size);
    return MixerRefusal(SoundForm::Unknown, "Unrecognized sound file type");
}

SoundCheck CheckMusicFile(const char* name, const uint8_t* data, size_t size, bool inProgram) {
    SoundForm form = FormByExtension(name);
    if (form == SoundForm::Unknown) {
        // The reader needs twelve bytes to tell the form by.
        if (size < 12) return MixerRefusal(SoundForm::Unknown, "Couldn't read from RWops");
        form = FormByBytes(data, size);
    }
    switch (form) {
        case SoundForm::Wav:
            if (Holds(data, size, 0, "RIFF")) return CheckWavFile(data, size, true);
            if (Holds(data, size, 0, "FORM")) return CheckAiff(data, size, true);
            return MixerRefusal(SoundForm::Unknown, "Unknown WAVE format");
        case SoundForm::Ogg:
            return CheckOgg(data, size, true);
        case SoundForm::Flac:
            return CheckFlac(data, size, true);
        case SoundForm::Midi:
            return CheckMidi(data, size);
        case SoundForm::Mp3: {
            const char* fault = Mp3StreamFault(data, size);
            return fault != nullptr ? Refused(SoundForm::Mp3, fault) : Playable(SoundForm::Mp3);
        }
        default:
            return inProgram ? CheckModule(data, size) : Playable(SoundForm::Module);
    }
}

Mix_MusicType MusicReaderFor(SoundForm form) {
    switch (form) {
        case SoundForm::Wav:
        case SoundForm::Aiff:
            return MUS_WAV;
        case SoundForm::Ogg:
            return MUS_OGG;
        case SoundForm::Flac:
            return MUS_FLAC;
        case SoundForm::Mp3:
            return MUS_MP3;
        case SoundForm::Midi:
            return MUS_MID;
        case SoundForm::Module:
            return MUS_MOD;
        default:
            return MUS_NONE;
    }
}
