// AIFF, 8SVX and VOC files, as the mixer's loaders walk them.
#include <cstdio>

#include "gp2x/forms/sound_form_parts.h"

namespace sound_forms {
namespace {

// The rate of an AIFF file: an 80-bit extended float, of which the mixer takes only exponents
// 2^1 to 2^29 of a positive number (anything else is 0 to it) and the integer part.
uint32_t AiffRate(const uint8_t* p) {
    const uint16_t signAndExponent = Be16(p);
    if (signAndExponent < 0x4000 || signAndExponent > 0x401C) return 0;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | p[2 + i];
    const unsigned shift = signAndExponent - 0x3FFF;  // 1 to 29
    return static_cast<uint32_t>(mantissa >> (63 - shift));
}

// An AIFF file of the COMM chunk's first 18 bytes at comm and the samples, laid out plainly.
std::vector<uint8_t> AiffLayout(const uint8_t* comm, const uint8_t* samples, size_t sampleBytes) {
    constexpr size_t kHead = 12 + 8 + 18 + 8 + 8;  // FORM, COMM, the SSND header and its two words
    std::vector<uint8_t> out(kHead + sampleBytes + (sampleBytes & 1), 0);
    const auto put = [&](size_t at, const char* text) { std::memcpy(out.data() + at, text, 4); };
    const auto be32 = [&](size_t at, uint64_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(0, "FORM");
    be32(4, out.size() - 8);
    put(8, "AIFF");
    put(12, "COMM");
    be32(16, 18);
    std::memcpy(out.data() + 20, comm, 18);
    put(38, "SSND");
    be32(42, 8 + sampleBytes);  // then an offset and a block size of 0: the samples start at once
    if (sampleBytes != 0) std::memcpy(out.data() + kHead, samples, sampleBytes);
    return out;
}

}  // namespace

SoundCheck CheckAiff(const uint8_t* data, size_t size, bool music) {
    const bool aiff = Holds(data, size, 8, "AIFF");
    if (size < 12 || !(aiff || Holds(data, size, 8, "8SVX")) || (music && !aiff))
        return MixerRefusal(SoundForm::Aiff,
                            music ? "Unrecognized file type (not AIFF)" : "Unrecognized file type (not AIFF nor 8SVX)");
    const SoundForm form = aiff ? SoundForm::Aiff : SoundForm::Svx;

    // The walk stops as soon as it has the two chunks the form needs, or at a chunk of length 0;
    // each chunk sets what the mixer takes from it, whatever the form.
    bool comm = false, ssnd = false, vhdr = false, body = false;
    uint64_t channels = 0, frames = 0, bits = 0, rate = 0;
    size_t start = 0, end = 0;  // where the samples start, and the end of the chunk holding them
    size_t commAt = 0;          // where the COMM chunk's body is
    bool plain = true;          // nothing but COMM and SSND so far, of even lengths
    size_t at = 12;
    while (aiff ? !(comm && ssnd) : !(vhdr && body)) {
        if (at > size || size - at < 8) return Refused(form, kPastTheEnd);
        const uint8_t* header = data + at;
        const size_t length = Be32(header + 4);
        const size_t from = at + 8;
        if (length > size - from) return Refused(form, kPastTheEnd);
        if (length == 0) break;
        const uint8_t* p = data + from;
        const bool commChunk = std::memcmp(header, "COMM", 4) == 0, ssndChunk = std::memcmp(header, "SSND", 4) == 0;
        if (!(commChunk || ssndChunk) || (length & 1) != 0) plain = false;
        if (commChunk) {
            if (length < 18) return Refused(form, "COMM chunk too short");
            comm = true;
            commAt = from;
            channels = Be16(p);
            frames = Be32(p + 2);
            bits = Be16(p + 6);
            rate = AiffRate(p + 8);
        } else if (ssndChunk) {
            if (length < 8) return Refused(form, "SSND chunk too short");
            ssnd = true;
            start = from + 8 + size_t{Be32(p)};
            end = from + length;
        } else if (std::memcmp(header, "VHDR", 4) == 0) {
            if (length < 14) return Refused(form, "VHDR chunk too short");
            vhdr = true;
            rate = Be16(p + 12);
            channels = 1;
            bits = 8;
        } else if (std::memcmp(header, "BODY", 4) == 0) {
            body = true;
            frames = length;
            start = from;
            end = from + length;
        }
        at = from + length + (length & 1);  // a pad byte after a chunk of odd length
    }
    if (aiff && !ssnd) return MixerRefusal(form, music ? "Bad AIFF file (no SSND chunk)" : "Bad AIFF (no SSND chunk)");
    if (aiff && !comm) return Refused(form, "no COMM chunk");
    if (!aiff && !(vhdr && body)) return Refused(form, "no VHDR and BODY chunks");
    if (bits != 8 && bits != 16)
        return MixerRefusal(form, music ? "Unknown samplesize in data format" : "Unsupported AIFF samplesize");
    if (!ChannelsInRange(channels)) return Refused(form, kBadChannels);
    if (!RateInRange(rate)) return Refused(form, kBadRate);
    const uint64_t bytes = channels * frames * (bits / 8);
    if (start > end || bytes > end - start) return Refused(form, "samples run past the end of their chunk");
    SoundCheck playable = Playable(form);
    // The music reader does not step over the pad byte of a chunk of odd length, and goes round
    // for ever on what it then reads. Anything but a COMM and an SSND chunk of even lengths that
    // end the file is given to it as those two chunks alone, holding what it would have played.
    if (music && !(plain && at == size)) playable.layout = AiffLayout(data + commAt, data + start, end - start);
    return playable;
}

namespace {

constexpr char kVocMark[] = "Creative Voice File\x1a";
constexpr size_t kVocHeaderBytes = 26;

enum VocBlock : uint8_t {
    kTerminator = 0,
    kSoundData = 1,
    kContinuation = 2,
    kSilence = 3,
    kText = 5,
    kLoop = 6,
    kLoopEnd = 7,
    kExtended = 8,
    kNewSoundData = 9,
};

// How the samples of a VOC file are stored; every sound block of a file must agree.
struct VocFormat {
    uint64_t rate = 0;
    unsigned bits = 0;
    unsigned channels = 0;
    bool operator==(const VocFormat&) const = default;
};

std::string BlockTypeRefused(unsigned type) {
    char text[48];
    std::snprintf(text, sizeof text, "VOC block of type %u", type);
    return text;
}

}  // namespace

SoundCheck CheckVoc(const uint8_t* data, size_t size) {
    const SoundForm form = SoundForm::Voc;
    if (!Holds(data, size, 0, kVocMark) || size < kVocHeaderBytes) return Refused(form, "Unrecognized file type (not VOC)");
    size_t at = Le16(data + 20);
    if (at < kVocHeaderBytes || at > size) return Refused(form, "VOC blocks outside the file");

    bool haveFormat = false, extended = false;
    VocFormat format, extendedFormat;
    int rateCode = -1;  // the rate code of the sound blocks of type 1 so far; -1 for other blocks
    while (at < size) {
        const unsigned type = data[at];
        if (type == kTerminator) {
            // The loader goes on reading blocks after the terminator, into room it did not make.
            if (size - at != 1) return Refused(form, "VOC bytes after the terminator");
            break;
        }
        if (size - at < 4) return Refused(form, kPastTheEnd);
        const size_t length = data[at + 1] | size_t{data[at + 2]} << 8 | size_t{data[at + 3]} << 16;
        const size_t from = at + 4;
        if (length > size - from) return Refused(form, kPastTheEnd);
        const uint8_t* p = data + from;
        VocFormat block;
        size_t samples = 0;  // bytes of samples in a sound block
        if (type == kSoundData) {
            if (length < 2 || p[1] != 0) return Refused(form, "VOC sound data that is not 8-bit");
            if (extended) {
                block = extendedFormat;
            } else {
                if (p[0] > 253) return Refused(form, kBadRate);  // 1,000,000 / (256 - code) Hz
                block = VocFormat{1000000u / (256u - p[0]), 8, 1};
            }
            rateCode = extended ? -1 : p[0];
            samples = length - 2;
        } else if (type == kNewSoundData) {
            if (length < 12) return Refused(form, "VOC sound block too short");
            rateCode = -1;
            block = VocFormat{Le32(p), p[4], p[5]};
            const uint16_t codec = Le16(p + 6);
            if (!((block.bits == 8 && codec == 0) || (block.bits == 16 && codec == 4)))
                return Refused(form, "VOC samples neither 8-bit nor 16-bit PCM");
            samples = length - 12;
        } else if (type == kExtended) {
            // Rate and channels for the sound block that must follow it. The loader divides the
            // rate by a channel count that only a stereo block sets.
            if (length != 4 || p[2] != 0 || p[3] != 1) return Refused(form, "VOC extended block not 8-bit stereo");
            const unsigned channels = 2;
            const uint64_t rate = 256000000u / (65536u - Le16(p));
            // The rate counts the samples of every channel; be it divided by the channels or not,
            // it must be one the mixer can take.
            if (!RateInRange(rate) || !RateInRange(rate / channels)) return Refused(form, kBadRate);
            extendedFormat = VocFormat{rate / channels, 8, channels};
        } else if (type == kContinuation) {
            if (!haveFormat) return Refused(form, "VOC continuation without sound data");
            samples = length;
            block = format;
        } else if (type == kSilence) {
            // The loader makes room for one byte of silence a sample and fills two in 16-bit
            // sound, and scales a silence at another rate than the sound's to that rate, which can
            // leave it without samples: it is taken only in plain 8-bit sound, at its rate code.
            if (length != 3 || !haveFormat || rateCode < 0 || p[2] != rateCode)
                return Refused(form, "VOC silence outside plain 8-bit sound of its rate");
            if (Le16(p) == 0) return Refused(form, "VOC sound block without samples");
        } else if (type != kText && type != kLoop && type != kLoopEnd) {
            return Refused(form, BlockTypeRefused(type));
        }
        if (type == kSoundData || type == kNewSoundData || type == kContinuation) {
            if (!ChannelsInRange(block.channels)) return Refused(form, kBadChannels);
            if (!RateInRange(block.rate)) return Refused(form, kBadRate);
            if (samples % (block.bits / 8 * block.channels) != 0) return Refused(form, "VOC samples cut inside a frame");
            // The loader makes room for each block's samples after it read the block, and a block
            // without any makes it read the next block into room it did not make.
            if (samples == 0) return Refused(form, "VOC sound block without samples");
            if (haveFormat && !(block == format)) return Refused(form, "VOC sound blocks of different formats");
            format = block;
            haveFormat = true;
        }
        if (extended && type != kSoundData) return Refused(form, "VOC extended block without sound data");
        extended = type == kExtended;
        at = from + length;
    }
    if (extended) return Refused(form, "VOC extended block without sound data");
    if (!haveFormat) return Refused(form, "VOC file without sound data");
    return Playable(form);
}

}  // namespace sound_forms
