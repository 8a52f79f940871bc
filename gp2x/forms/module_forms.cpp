// Tracker modules, as the mixer's module player takes them.
//
// The module player reads a score of formats and refuses what it does not know itself; a fault
// that shows only while a module plays is left to the trial of the music. The one form looked at
// here is the Extended Module, whose player reads outside its memory in ways that a trial cannot
// be relied on to see, because whether the read faults depends on what lies around the memory
// it reads:
// - a note that plays an instrument without samples (or one past the instrument count) on a voice
//   whose envelope is on reads the envelope's point before its first, 64K points away;
// - an envelope whose sustain or loop point lies past the twelve points a file can hold is read
//   past its end;
// - a file cut short, which the player still loads, leaves the instruments after the cut without
//   samples.
#include "gp2x/forms/sound_form_parts.h"

namespace sound_forms {
namespace {

constexpr char kXmMark[] = "Extended Module: ";
constexpr size_t kXmHeaderAt = 60;        // the header's size, then the song's numbers
constexpr size_t kXmHeaderFields = 20;    // song length to tempo and BPM
constexpr size_t kXmPatternHeader = 9;    // header size, packing, rows, packed size
constexpr size_t kXmInstrumentName = 29;  // header size, name, type, sample count
constexpr size_t kXmEnvelopeFields = 235;  // through the envelopes' counts, points and types
constexpr size_t kXmEnvelopePoints = 12;

// The instrument numbers that the notes of the patterns starting at `at` name; the end of the
// patterns, or 0 when one runs past the end of the file or past its own size.
size_t WalkXmPatterns(const uint8_t* data, size_t size, size_t at, unsigned patterns, bool (&named)[256]) {
    for (unsigned p = 0; p < patterns; ++p) {
        if (at > size || size - at < kXmPatternHeader) return 0;
        const size_t headerSize = Le32(data + at), packed = Le16(data + at + 7);
        if (headerSize < kXmPatternHeader || headerSize > size - at || packed > size - at - headerSize) return 0;
        const uint8_t* cells = data + at + headerSize;
        for (size_t i = 0; i < packed;) {
            uint8_t flags = cells[i];
            if (flags & 0x80) {
                ++i;
            } else {
                flags = 0x1F;  // a whole cell: note, instrument, volume, effect and parameter
            }
            size_t instrumentAt = i + ((flags & 0x01) ? 1 : 0);
            const size_t length = __builtin_popcount(flags & 0x1F);
            if (length > packed - i) return 0;
            if (flags & 0x02) named[cells[instrumentAt]] = true;
            i += length;
        }
        at += headerSize + packed;
    }
    return at;
}

SoundCheck CheckXm(const uint8_t* data, size_t size) {
    const SoundForm form = SoundForm::Module;
    // Only the layout of version 1.04, the one every tracker writes now, is known here; an older
    // one goes to its trial alone.
    if (size < kXmHeaderAt + 4 || Le16(data + kXmHeaderAt - 2) != 0x0104) return Playable(form);
    const char* const cut = "XM file cut short";
    const size_t headerSize = Le32(data + kXmHeaderAt);
    if (headerSize < kXmHeaderFields || headerSize > size - kXmHeaderAt) return Refused(form, cut);
    const unsigned patterns = Le16(data + kXmHeaderAt + 10), instruments = Le16(data + kXmHeaderAt + 12);

    bool named[256] = {};
    size_t at = WalkXmPatterns(data, size, kXmHeaderAt + headerSize, patterns, named);
    if (at == 0) return Refused(form, cut);

    bool empty[256] = {};
    bool envelopes = false;
    for (unsigned i = 1; i <= instruments; ++i) {
        if (size - at < 4) return Refused(form, cut);
        const size_t instrumentSize = Le32(data + at);
        if (instrumentSize < kXmInstrumentName || instrumentSize > size - at) return Refused(form, cut);
        const uint8_t* instrument = data + at;
        const unsigned samples = Le16(instrument + 27);
        at += instrumentSize;
        if (samples == 0) {
            if (i < 256) empty[i] = true;
            continue;
        }
        if (instrumentSize < kXmEnvelopeFields) return Refused(form, "XM instrument header too short for its envelopes");
        // The volume and then the panning envelope: point counts, then sustain, loop start and
        // loop end of each, then their types.
        const uint8_t* counts = instrument + 225;
        for (int e = 0; e < 2; ++e) {
            const uint8_t* points = instrument + 227 + 3 * e;
            if (counts[e] > kXmEnvelopePoints || points[0] >= kXmEnvelopePoints || points[1] >= kXmEnvelopePoints ||
                points[2] >= kXmEnvelopePoints)
                return Refused(form, "XM envelope that points past its twelve points");
            if (instrument[233 + e] & 1) envelopes = true;
        }
        const size_t headerBytes = Le32(instrument + 29);
        if (headerBytes < 4 || uint64_t{samples} * headerBytes > size - at) return Refused(form, cut);
        uint64_t sampleBytes = 0;
        for (unsigned s = 0; s < samples; ++s) sampleBytes += Le32(data + at + s * headerBytes);
        at += samples * headerBytes;
        if (sampleBytes > size - at) return Refused(form, cut);
        at += static_cast<size_t>(sampleBytes);
    }
    if (envelopes) {
        for (unsigned i = 1; i < 256; ++i)
            if (named[i] && (i > instruments || empty[i]))
                return Refused(form, "XM notes that play an instrument without samples after an envelope");
    }
    return Playable(form);
}

}  // namespace

SoundCheck CheckModule(const uint8_t* data, size_t size) {
    if (Holds(data, size, 0, kXmMark)) return CheckXm(data, size);
    return Playable(SoundForm::Module);
}

}  // namespace sound_forms
