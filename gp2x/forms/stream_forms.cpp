// Ogg Vorbis, FLAC, MIDI and tracker module files, as the mixer's readers take them.
#include <FLAC/stream_decoder.h>

#include <array>

#include "gp2x/forms/sound_form_parts.h"

namespace sound_forms {

// ---- Ogg Vorbis -------------------------------------------------------------------------------
//
// The mixer takes the rate and channels of every logical stream from its identification header
// and converts with them; the decoder finds pages by their capture pattern and skips pages whose
// checksum fails. So every byte must belong to a page whose checksum holds (no page can hide
// inside another), and every stream that begins must be Vorbis with a rate and channels the
// mixer can take.

static std::array<uint32_t, 256> OggCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}

// The page checksum, computed with the checksum field taken as zero.
uint32_t OggPageCrc(const uint8_t* page, size_t size) {
    static const std::array<uint32_t, 256> table = OggCrcTable();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];
        crc = crc << 8 ^ table[(crc >> 24 ^ byte) & 0xFF];
    }
    return crc;
}

namespace {

constexpr size_t kOggPageHeaderBytes = 27;
constexpr uint8_t kOggBeginsStream = 0x02;
constexpr size_t kVorbisIdBytes = 30;

// The identification header that must open a stream: the first packet of its first page.
SoundCheck CheckVorbisId(const uint8_t* lacing, size_t segments, const uint8_t* body, bool music) {
    size_t packet = 0, i = 0;
    while (i < segments && lacing[i] == 255) packet += lacing[i++];
    if (i == segments) return Refused(SoundForm::Ogg, "Ogg stream without an identification header");
    packet += lacing[i];
    const uint8_t* p = body;
    if (packet != kVorbisIdBytes || p[0] != 1 || std::memcmp(p + 1, "vorbis", 6) != 0 || Le32(p + 7) != 0 ||
        (p[29] & 1) == 0)
        return music ? MixerRefusal(SoundForm::Ogg, "Not an Ogg Vorbis audio stream")
                     : Refused(SoundForm::Ogg, "Ogg stream that is not Vorbis");
    if (!ChannelsInRange(p[11])) return Refused(SoundForm::Ogg, kBadChannels);
    if (!RateInRange(Le32(p + 12))) return Refused(SoundForm::Ogg, kBadRate);
    return Playable(SoundForm::Ogg);
}

}  // namespace

SoundCheck CheckOgg(const uint8_t* data, size_t size, bool music) {
    const SoundForm form = SoundForm::Ogg;
    if (music && !Holds(data, size, 0, "OggS")) return MixerRefusal(form, "Not an Ogg Vorbis audio stream");
    size_t at = 0;
    bool first = true;
    while (at < size) {
        if (size - at < kOggPageHeaderBytes || !Holds(data, size, at, "OggS") || data[at + 4] != 0 ||
            (data[at + 5] & ~7u) != 0)
            return Refused(form, "damaged Ogg page");
        const size_t segments = data[at + 26];
        if (size - at - kOggPageHeaderBytes < segments) return Refused(form, "damaged Ogg page");
        const uint8_t* lacing = data + at + kOggPageHeaderBytes;
        size_t bodySize = 0;
        for (size_t i = 0; i < segments; ++i) bodySize += lacing[i];
        const size_t bodyAt = at + kOggPageHeaderBytes + segments;
        if (bodySize > size - bodyAt) return Refused(form, "damaged Ogg page");
        const size_t pageSize = bodyAt + bodySize - at;
        if (OggPageCrc(data + at, pageSize) != Le32(data + at + 22)) return Refused(form, "damaged Ogg page");
        const bool begins = (data[at + 5] & kOggBeginsStream) != 0;
        if (first && !begins) return Refused(form, "Ogg file that does not begin a stream");
        if (begins) {
            const SoundCheck id = CheckVorbisId(lacing, segments, data + bodyAt, music);
            if (id.verdict != SoundVerdict::Playable) return id;
        }
        first = false;
        at += pageSize;
    }
    if (first) return Refused(form, "empty Ogg file");
    return Playable(form);
}

// ---- FLAC -------------------------------------------------------------------------------------
//
// The mixer takes the rate, channels and bit depth from the stream information and then copies
// every frame as if it had those: a frame with fewer channels makes it read through a null
// pointer. The stream is decoded here, by the same decoder, and every frame must match. Where
// frames are missing (a frame's number skips ahead), the decoder makes up the gap with frames of
// silence, all handed over in the step that reaches the next real frame; the mixer's readers take
// one frame a step and write the others past the end of their buffer. The stream is decoded here
// step by step as they do, and a step may hand over one frame only.

namespace {

// Where the total of samples starts in a file that begins with its stream information: after
// "fLaC", the block's header and 13 bytes of sizes, rate, channels and depth.
constexpr size_t kFlacTotalAt = 4 + 4 + 13;

struct FlacWalk {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool haveInfo = false;
    uint32_t rate = 0, channels = 0, bits = 0;
    uint64_t total = 0;    // the samples the stream information announces; 0 when it does not know
    uint64_t decoded = 0;  // the samples of the frames seen
    int framesThisStep = 0;
    const char* fault = nullptr;
};

FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* state) {
    auto* walk = static_cast<FlacWalk*>(state);
    const size_t left = walk->size - walk->at;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    if (*bytes > left) *bytes = left;
    std::memcpy(buffer, walk->data + walk->at, *bytes);
    walk->at += *bytes;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                                         void* state) {
    auto* walk = static_cast<FlacWalk*>(state);
    if (!walk->haveInfo) {
        walk->fault = "FLAC frame before the stream information";
    } else if (++walk->framesThisStep > 1) {
        walk->fault = "FLAC stream with frames missing";
    } else if (frame->header.channels != walk->channels || frame->header.bits_per_sample != walk->bits ||
               frame->header.sample_rate != walk->rate) {
        walk->fault = "FLAC frame of another format than its stream";
    }
    walk->decoded += frame->header.blocksize;
    return walk->fault != nullptr ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* state) {
    auto* walk = static_cast<FlacWalk*>(state);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    walk->haveInfo = true;
    walk->rate = metadata->data.stream_info.sample_rate;
    walk->channels = metadata->data.stream_info.channels;
    walk->bits = metadata->data.stream_info.bits_per_sample;
    walk->total = metadata->data.stream_info.total_samples;
}

void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* state) {
    auto* walk = static_cast<FlacWalk*>(state);
    if (walk->fault == nullptr) walk->fault = "damaged FLAC stream";
}

}  // namespace

SoundCheck CheckFlac(const uint8_t* data, size_t size, bool music) {
    const SoundForm form = SoundForm::Flac;
    // FLAC in Ogg pages (its first packet is 0x7F "FLAC"): whole or not, the music player reads
    // only plain FLAC streams.
    constexpr size_t kOggFirstPacketAt = kOggPageHeaderBytes + 1;
    if (Holds(data, size, 0, "OggS") && size > kOggPageHeaderBytes && data[26] == 1 &&
        Holds(data, size, kOggFirstPacketAt, "\x7F" "FLAC"))
        return Refused(form, "an Ogg FLAC stream, which the music player does not read");
    FlacWalk walk{data, size};
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr) return Refused(form, "out of memory");
    bool decoded = FLAC__stream_decoder_init_stream(decoder, FlacRead, nullptr, nullptr, nullptr, nullptr, FlacWrite,
                                                    FlacMetadata, FlacError, &walk) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    while (decoded && FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
        walk.framesThisStep = 0;
        decoded = FLAC__stream_decoder_process_single(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    if (walk.fault != nullptr) return Refused(form, walk.fault);
    // The music player counts down the total of the stream information and waits for ever for
    // samples that are not there: it is given the total that was decoded, in the stream
    // information that a plain file starts with.
    const bool totalMendable = music && Holds(data, size, 0, "fLaC") && size >= kFlacTotalAt + 5 && (data[4] & 0x7F) == 0;
    if (!decoded || !walk.haveInfo || (walk.decoded != walk.total && !(totalMendable || (!music && walk.total == 0))))
        return Refused(form, "damaged FLAC stream");
    // The mixer plays nothing else; its sample loader refuses the rest itself.
    if (walk.channels != 2 || walk.bits != 16)
        return music ? Refused(form, "FLAC that is not 16-bit stereo") : MixerRefusal(form, "Unable to process FLAC file.");
    if (!RateInRange(walk.rate)) return Refused(form, kBadRate);
    SoundCheck playable = Playable(form);
    if (music && walk.decoded != walk.total) {
        playable.layout.assign(data, data + size);
        uint8_t* total = playable.layout.data() + kFlacTotalAt;  // 36 bits, from the low half of a byte
        total[0] = static_cast<uint8_t>((total[0] & 0xF0) | (walk.decoded >> 32 & 0x0F));
        for (int i = 1; i <= 4; ++i) total[i] = static_cast<uint8_t>(walk.decoded >> (32 - 8 * i));
    }
    return playable;
}

// ---- MIDI -------------------------------------------------------------------------------------
//
// A header chunk, then as many track chunks as it announces, each a list of events that ends
// inside its chunk.

namespace {

// A variable-length number of at most four bytes at data[at], before end; false when it is cut.
bool ReadVarNumber(const uint8_t* data, size_t end, size_t& at, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const uint8_t byte = data[at++];
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

bool TrackEventsHold(const uint8_t* data, size_t at, size_t end) {
    uint8_t status = 0;  // the running status
    while (at < end) {
        uint32_t delta, length;
        if (!ReadVarNumber(data, end, at, delta) || at >= end) return false;
        const uint8_t byte = data[at];
        if (byte == 0xFF) {  // a meta event: type, length, data
            if (end - at < 2) return false;
            const uint8_t type = data[at + 1];
            at += 2;
            if (!ReadVarNumber(data, end, at, length) || length > end - at) return false;
            at += length;
            status = 0;
            if (type == 0x2F) return true;  // the end of the track
            continue;
        }
        if (byte == 0xF0 || byte == 0xF7) {  // a system exclusive message: length, data
            ++at;
            if (!ReadVarNumber(data, end, at, length) || length > end - at) return false;
            at += length;
            status = 0;
            continue;
        }
        if (byte >= 0xF0) return false;  // no other system message belongs in a file
        if (byte & 0x80) {
            status = byte;
            ++at;
        } else if (status == 0) {
            return false;
        }
        const unsigned dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        if (end - at < dataBytes) return false;
        for (unsigned i = 0; i < dataBytes; ++i)
            if (data[at++] & 0x80) return false;
    }
    return true;
}

}  // namespace

SoundCheck CheckMidi(const uint8_t* data, size_t size) {
    const SoundForm form = SoundForm::Midi;
    if (!Holds(data, size, 0, "MThd") || size < 14) return Refused(form, "not a MIDI file");
    const size_t headerLength = Be32(data + 4);
    const unsigned format = Be16(data + 8), tracks = Be16(data + 10), division = Be16(data + 12);
    if (headerLength < 6 || headerLength > size - 8 || format > 2 || tracks == 0 || division == 0)
        return Refused(form, "damaged MIDI header");
    size_t at = 8 + headerLength;
    unsigned found = 0;
    while (at < size) {
        if (size - at < 8) return Refused(form, kPastTheEnd);
        const size_t length = Be32(data + at + 4);
        const size_t from = at + 8;
        if (length > size - from) return Refused(form, kPastTheEnd);
        if (std::memcmp(data + at, "MTrk", 4) == 0) {
            if (!TrackEventsHold(data, from, from + length)) return Refused(form, "damaged MIDI track");
            ++found;
        }
        at = from + length;
    }
    if (found < tracks) return Refused(form, "MIDI file with fewer tracks than it announces");
    return Playable(form);
}

// ---- Tracker modules, where the music plays in the program -------------------------------------
//
// Whatever the music reader does not know otherwise goes to the module player, which tries a
// score of module formats. In the decoder's process, a fault of the player on a damaged module
// ends that process alone; in the program's own, it would end the program. There, only the
// 31-sample module with a known mark at byte 1080 is taken, when all of its patterns and samples
// lie in the file, and when it carries none of the marks by which the player would take it for
// another format: the player's other formats are refused with its own text.

namespace {

constexpr size_t kModuleMarkAt = 1080;
constexpr size_t kModuleHeaderBytes = 1084;
constexpr size_t kModuleSamples = 31;
constexpr size_t kModuleSampleInfoAt = 20;
constexpr size_t kModuleSampleInfoBytes = 30;
constexpr size_t kModuleSongLengthAt = 950;
constexpr size_t kModuleOrdersAt = 952;
constexpr size_t kModuleOrders = 128;
constexpr size_t kModuleRows = 64;

// The channels that a module's mark announces, or 0 for a mark that is not known.
unsigned ModuleChannels(const uint8_t* mark) {
    const auto is = [&](const char* text) { return std::memcmp(mark, text, 4) == 0; };
    const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (is("M.K.") || is("M!K!") || is("M&K!") || is("N.T.") || is("FLT4")) return 4;
    if (is("FLT8") || is("CD81") || is("OKTA") || is("OCTA")) return 8;
    if (digit(mark[0]) && mark[0] != '0' && std::memcmp(mark + 1, "CHN", 3) == 0) return mark[0] - '0';
    if (digit(mark[0]) && digit(mark[1]) && mark[2] == 'C' && mark[3] == 'H') {
        const unsigned channels = (mark[0] - '0') * 10u + (mark[1] - '0');
        return channels >= 10 && channels <= 32 ? channels : 0;
    }
    return 0;
}

// The marks by which the module player takes a file for another format.
bool CarriesAnotherMark(const uint8_t* data, size_t size) {
    struct Mark {
        size_t at;
        const char* text;
    };
    static const Mark kMarks[] = {
        {0, "Extended Module: "}, {0, "IMPM"}, {44, "SCRM"}, {60, "SCRM"}, {0, "MTM"}, {0, "if"}, {0, "JN"},
        {0, "AMF"}, {0, "ASYLUM"}, {0, "RIFF"}, {0, "FAR\xfe"}, {0, "GDM\xfe"}, {0, "GTK"}, {60, "IM10"},
        {0, "MMD"}, {0, "OKTASONG"}, {20, "!Scream!"}, {20, "BMOD2STM"}, {20, "WUZAMOD!"}, {0, "MAS_UTrack_V00"},
        {0, "UN0"}, {0, "APUN"}, {0, "\xc1\x83\x2a\x9e"}, {0, "DMDL"}, {0, "PSM"}, {0, "DSM"},
    };
    for (const Mark& m : kMarks)
        if (Holds(data, size, m.at, m.text)) return true;
    return false;
}

}  // namespace

SoundCheck CheckModule(const uint8_t* data, size_t size) {
    const SoundForm form = SoundForm::Module;
    const char* const notRecognized = "Module format not recognized";  // the player's own text
    if (size < kModuleHeaderBytes || CarriesAnotherMark(data, size)) return MixerRefusal(form, notRecognized);
    const unsigned channels = ModuleChannels(data + kModuleMarkAt);
    if (channels == 0) return MixerRefusal(form, notRecognized);
    const unsigned songLength = data[kModuleSongLengthAt];
    if (songLength == 0 || songLength > kModuleOrders) return Refused(form, "module with a damaged song length");
    unsigned patterns = 0;
    for (size_t i = 0; i < kModuleOrders; ++i) {
        const unsigned pattern = data[kModuleOrdersAt + i];
        if (pattern >= kModuleOrders) return Refused(form, "module with a damaged order list");
        if (pattern + 1 > patterns) patterns = pattern + 1;
    }
    uint64_t bytes = uint64_t{patterns} * kModuleRows * channels * 4;
    for (size_t i = 0; i < kModuleSamples; ++i) {
        const uint8_t* info = data + kModuleSampleInfoAt + i * kModuleSampleInfoBytes;
        bytes += uint64_t{Be16(info + 22)} * 2;  // the length in words
    }
    if (bytes > size - kModuleHeaderBytes) return Refused(form, "module whose patterns or samples run past the end of the file");
    return Playable(form);
}

}  // namespace sound_forms
