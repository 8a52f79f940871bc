/*
 * Checks a WAV file's bytes before the mixer loads them and returns a SoundCheck verdict:
 * Playable, Refused (the mixer must not see the file), or MixerRefusal (the mixer's own error
 * text). CheckWavFile finds where the chunks start from the marks that the sample loader (music
 * false) or the music reader (music true) accepts. It then walks the chunks by their 8-byte
 * headers, hands the first "fmt " chunk to CheckFormat, and stops at "data". When an unexpected
 * chunk came before the format chunk, it also builds a rewritten file in the result's layout that
 * holds only the format and data chunks.
 */
#include "gp2x/forms/wav_header.h"

#include <cstdio>

#include "gp2x/forms/sound_form_parts.h"

namespace sound_forms {
namespace {

constexpr uint16_t kFormatPcm = 0x0001;
constexpr uint16_t kFormatMsAdpcm = 0x0002;
constexpr uint16_t kFormatImaAdpcm = 0x0011;
constexpr uint16_t kFormatMp3 = 0x0055;
constexpr size_t kFormatFieldBytes = 16;  // tag, channels, rate, byte rate, block alignment, bits

const char* const kShortFile = "Error reading from datastream";  // the mixer's own text
const char* const kNotWave = "Unrecognized file type (not WAVE)";
const char* const kBadAlignment = "block alignment does not match the samples";
const char* const kBadDepth = "bit depth not allowed";

// Wav tags every verdict with SoundForm::Wav; Unplayable is its Refused case, with the reason
// text.
SoundCheck Wav(SoundVerdict verdict, std::string why) { return Verdict(SoundForm::Wav, verdict, std::move(why)); }
SoundCheck Unplayable(std::string why) { return Wav(SoundVerdict::Refused, std::move(why)); }

// snprintf cuts the text at 63 characters plus terminator, which the short formats used here never
// reach.
std::string Printed(const char* format, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Byte offset from the start of the file and a length, checked by the chunk walk to lie inside it.
struct Span {
    size_t at = 0;
    size_t size = 0;
};

// The format chunk's fields, or what about them cannot be played.
SoundCheck CheckFormat(const uint8_t* data, Span format, bool music) {
    // The fields read below reach byte 15, so 16 bytes are needed. The byte rate at offset 8 is
    // read by none of them.
    if (format.size < kFormatFieldBytes) return Unplayable("format chunk too short");
    const uint8_t* f = data + format.at;
    const uint16_t tag = Le16(f);
    const uint16_t channels = Le16(f + 2);
    const uint32_t rate = Le32(f + 4);
    const uint16_t align = Le16(f + 12);
    const uint16_t bits = Le16(f + 14);
    if (!ChannelsInRange(channels)) return Unplayable(kBadChannels);
    if (!RateInRange(rate)) return Unplayable(kBadRate);
    if (tag == kFormatPcm) {
        // Zero would make the alignment check pass for any zero alignment, and above 32 no depth
        // is accepted.
        if (bits == 0 || bits > 32) return Unplayable(kBadDepth);
        // Each sample takes whole bytes; a frame holds one sample of every channel.
        if (align != channels * ((bits + 7u) / 8u)) return Unplayable(kBadAlignment);
        // Other whole-byte depths pass the layout check but the mixer reports them; the sample
        // loader's message names the depth, for example "Unknown 24-bit PCM data format".
        if (bits != 8 && bits != 16)
            return Wav(SoundVerdict::MixerRefusal, music ? "Unknown PCM data format" : Printed("Unknown %u-bit PCM data format", bits));
        return Wav(SoundVerdict::Playable, std::string());
    }
    // The music reader takes PCM alone, so any other tag gets its one message before the ADPCM
    // checks apply.
    if (music) return Wav(SoundVerdict::MixerRefusal, "Unknown WAVE data format");
    if (tag == kFormatMsAdpcm || tag == kFormatImaAdpcm) {
        if (bits != 4) return Unplayable(kBadDepth);
        // The decoders keep the state of two channels (and leave memory behind refusing more).
        if (channels > 2) return Unplayable("ADPCM with more than two channels");
        // Every block starts with a header for each channel: 7 bytes for MS ADPCM, 4 for IMA.
        const unsigned header = tag == kFormatMsAdpcm ? 7u : 4u;
        // For example, stereo MS ADPCM needs at least 14 bytes per block and stereo IMA ADPCM at
        // least 8.
        if (align < header * channels) return Unplayable(kBadAlignment);
        return Wav(SoundVerdict::Playable, std::string());
    }
    if (tag == kFormatMp3) return Wav(SoundVerdict::MixerRefusal, "MPEG Layer 3 data not supported");
    // The tag is printed as four hex digits, so tag 0x0003 gives "Unknown WAVE data format:
    // 0x0003".
    return Wav(SoundVerdict::MixerRefusal, Printed("Unknown WAVE data format: 0x%.4x", tag));
}

// Low byte first: 0x00000408 is written as 08 04 00 00.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes the four-byte id, the body length, and the body with no pad byte; body must lie inside
// data.
void PutChunk(std::vector<uint8_t>& out, const char* id, const uint8_t* data, Span body) {
    out.insert(out.end(), id, id + 4);
    PutLe32(out, static_cast<uint32_t>(body.size));
    out.insert(out.end(), data + body.at, data + body.at + body.size);
}

}  // namespace
}  // namespace sound_forms

using namespace sound_forms;

SoundCheck CheckWavFile(const uint8_t* data, size_t size, bool music) {
    // Twelve bytes cover "RIFF", the length field and "WAVE", the most any start-mark test below
    // reads.
    if (size < 12) return Unplayable(kShortFile);
    // Where the chunks start: the sample loader takes the RIFF length field for the "WAVE" mark
    // when it holds one.
    size_t at;
    // Bytes 4 to 7 are the RIFF length field here, so the chunks follow at 8.
    if (!music && Holds(data, size, 0, "RIFF") && Holds(data, size, 4, "WAVE")) {
        at = 8;
    } else if (!music && Holds(data, size, 0, "WAVE")) {
        // A file starting "WAVE" is taken only with a second "WAVE" after it; anything else there
        // is reported as not WAVE.
        if (!Holds(data, size, 4, "WAVE")) return Wav(SoundVerdict::MixerRefusal, kNotWave);
        at = 8;
    } else if (Holds(data, size, 0, "RIFF") && Holds(data, size, 8, "WAVE")) {
        at = 12;
    } else {
        return Wav(SoundVerdict::MixerRefusal, kNotWave);
    }

    bool haveFormat = false;
    bool inOrder = true;  // nothing but "fact" and "LIST" before the format chunk
    Span format, samples;
    for (;;) {
        // at never exceeds size: it starts at 8 or 12, which the 12-byte check allows, and grows
        // only by lengths checked below, so the subtraction cannot wrap.
        if (size - at < 8) return Unplayable(kShortFile);
        const uint8_t* header = data + at;
        const size_t length = Le32(header + 4);
        at += 8;
        // Comparing against the bytes left, not at + length, keeps a huge length field from
        // wrapping the sum.
        if (length > size - at) return Unplayable(kShortFile);
        // Only the first "fmt " chunk is checked. Later ones match no branch and are skipped like
        // any chunk after the format chunk.
        if (!haveFormat && std::memcmp(header, "fmt ", 4) == 0) {
            format = Span{at, length};
            const SoundCheck check = CheckFormat(data, format, music);
            if (check.verdict != SoundVerdict::Playable) return check;
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return Unplayable("no format chunk before the samples");
            samples = Span{at, length};
            break;
        } else if (!haveFormat && std::memcmp(header, "fact", 4) != 0 && std::memcmp(header, "LIST", 4) != 0) {
            inOrder = false;
        }
        // The next header follows directly after the body, so a chunk of odd length puts the next
        // one at an odd offset.
        at += length;
    }
    // The loop leaves only through the data chunk, whose branch requires the format chunk, so both
    // spans are set here.
    SoundCheck check = Wav(SoundVerdict::Playable, std::string());
    if (!inOrder) {
        std::vector<uint8_t>& out = check.layout;
        out.insert(out.end(), {'R', 'I', 'F', 'F'});
        // The RIFF length counts "WAVE", both chunk headers and both bodies: a 16-byte format
        // chunk with 1000 sample bytes gives 4 + 8 + 16 + 8 + 1000 = 1036.
        PutLe32(out, static_cast<uint32_t>(4 + 8 + format.size + 8 + samples.size));
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        PutChunk(out, "fmt ", data, format);
        PutChunk(out, "data", data, samples);
    }
    return check;
}
