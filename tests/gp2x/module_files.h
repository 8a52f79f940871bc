// Tracker modules of the forms the mixer's module player reads, made by the tests: headers,
// patterns and samples written out field by field. Each one plays a looped sine sample, is heard
// at full volume (a peak near 11500 of 32767) and comes to its end by itself after its last order:
// the mixer's module player takes no jump back to an earlier order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "sound_files.h"

namespace sound_files {

// Signed 8-bit samples of a sine: `periods` periods of 32 samples.
inline std::string ModuleSine(int periods = 8, int amplitude = 120) {
    std::string out;
    for (int i = 0; i < 32 * periods; ++i)
        out += static_cast<char>(static_cast<int8_t>(std::lround(amplitude * std::sin(i * 2 * 3.14159265358979323846 / 32))));
    return out;
}

// Padding to a length of `size` bytes (a name field); longer text is cut.
inline std::string Field(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, '\0');
    return out;
}

// ---- Extended Module ----

struct XmOptions {
    uint16_t channels = 4;
    uint16_t rows = 16;            // rows of each pattern, at 6 ticks a row and 125 BPM: 0.12 s a row
    int patterns = 1;              // 1 or 2, played in that order
    bool volumeEnvelope = false;   // the sampled instrument's volume envelope is on
    uint8_t envelopePoints = 2;    // the count of points the envelope claims (12 are written)
    int sustainPoint = -1;         // the envelope's sustain point; -1: no sustain
    int emptyInstruments = 0;      // instruments after the first with no samples, each with the short 29-byte header
    int emptyNoteRow = -1;         // a row of the first pattern whose note (on channel 0) names the last instrument
    int strayNoteRow = -1;         // a row of the first pattern whose note names the instrument past the count
    bool jumpBack = false;         // the last row of the last pattern jumps back to the first order (B00)
};

// A cell of an XM pattern: note (1-96), instrument, and an effect with its parameter, packed.
inline std::string XmCell(uint8_t note, uint8_t instrument, uint8_t effect = 0, uint8_t parameter = 0) {
    uint8_t flags = 0x80;
    std::string body;
    if (note) {
        flags |= 0x01;
        body += static_cast<char>(note);
    }
    if (instrument) {
        flags |= 0x02;
        body += static_cast<char>(instrument);
    }
    if (effect || parameter) {
        flags |= 0x08 | 0x10;
        body += static_cast<char>(effect);
        body += static_cast<char>(parameter);
    }
    return static_cast<char>(flags) + body;
}

inline std::string Xm(const XmOptions& o = {}) {
    const auto instruments = static_cast<uint16_t>(1 + std::clamp(o.emptyInstruments, 0, 127));
    const int patterns = std::clamp(o.patterns, 1, 2);
    std::string out = "Extended Module: " + Field("test", 20) + "\x1a" + Field("sound tests", 20) + Le(0x0104, 2);
    out += Le(276, 4) + Le(static_cast<uint32_t>(patterns), 2) + Le(0, 2) + Le(o.channels, 2) +
           Le(static_cast<uint32_t>(patterns), 2) + Le(instruments, 2) + Le(1, 2) /* linear frequencies */ + Le(6, 2) +
           Le(125, 2);
    std::string orders(256, '\0');
    for (int i = 0; i < patterns; ++i) orders[i] = static_cast<char>(i);
    out += orders;

    for (int p = 0; p < patterns; ++p) {
        std::string data;
        for (int row = 0; row < o.rows; ++row) {
            for (int c = 0; c < o.channels; ++c) {
                std::string cell = XmCell(0, 0);
                if (c == 0 && row % 8 == 0) cell = XmCell(static_cast<uint8_t>(49 + 4 * p + row / 8 % 3 * 3), 1);
                if (c == 1 && row == 0) cell = XmCell(56, 1);
                if (p == 0 && c == 0 && row == o.emptyNoteRow) cell = XmCell(49, static_cast<uint8_t>(instruments));
                if (p == 0 && c == 0 && row == o.strayNoteRow) cell = XmCell(49, static_cast<uint8_t>(instruments + 1));
                if (o.jumpBack && p == patterns - 1 && c == o.channels - 1 && row == o.rows - 1) cell = XmCell(0, 0, 0x0B, 0);
                data += cell;
            }
        }
        out += Le(9, 4) + Le(0, 1) + Le(o.rows, 2) + Le(static_cast<uint32_t>(data.size()), 2) + data;
    }

    // Instrument 1: one looped sine sample, delta-coded.
    std::string envelope;
    for (int i = 0; i < 12; ++i) envelope += Le(static_cast<uint32_t>(i * 10), 2) + Le(static_cast<uint32_t>(64 - i * 4), 2);
    std::string panning;
    for (int i = 0; i < 12; ++i) panning += Le(static_cast<uint32_t>(i * 10), 2) + Le(32, 2);
    const uint8_t volumeType = (o.volumeEnvelope ? 1 : 0) | (o.sustainPoint >= 0 ? 2 : 0);
    std::string instrument = Field("sine", 22) + Le(0, 1) + Le(1, 2) + Le(40, 4) + std::string(96, '\0') + envelope +
                             panning + Le(o.envelopePoints, 1) + Le(0, 1) + Le(static_cast<uint32_t>(std::max(o.sustainPoint, 0)), 1) +
                             Le(0, 1) + Le(0, 1) + Le(0, 1) + Le(0, 1) + Le(0, 1) + Le(volumeType, 1) + Le(0, 1) +
                             std::string(4, '\0') + Le(0, 2) + std::string(22, '\0');
    out += Le(static_cast<uint32_t>(4 + instrument.size()), 4) + instrument;  // 263 bytes
    const std::string sine = ModuleSine();
    const auto length = static_cast<uint32_t>(sine.size());
    out += Le(length, 4) + Le(0, 4) + Le(length, 4) + Le(64, 1) + Le(0, 1) + Le(1, 1) /* forward loop */ + Le(128, 1) +
           Le(0, 1) + Le(0, 1) + Field("sine", 22);
    int8_t previous = 0;
    for (char s : sine) {
        out += static_cast<char>(static_cast<int8_t>(s - previous));
        previous = static_cast<int8_t>(s);
    }

    // The others: the header alone, no samples.
    for (int i = 1; i < instruments; ++i) out += Le(29, 4) + Field("empty", 22) + Le(0, 1) + Le(0, 2);
    return out;
}

// ---- Scream Tracker 3 ----

// One pattern of `rows` rows (a break ends it; at most 64) with notes of one looped 8-bit
// instrument on two channels.
inline std::string S3m(int rows = 16) {
    rows = std::clamp(rows, 1, 64);
    std::string out = Field("test", 28) + "\x1a" + Le(16, 1) + Le(0, 2);
    out += Le(2, 2) /* orders */ + Le(1, 2) /* instruments */ + Le(1, 2) /* patterns */ + Le(0, 2) + Le(0x1320, 2) +
           Le(2, 2) /* unsigned samples */ + "SCRM" + Le(64, 1) + Le(6, 1) + Le(125, 1) + Le(0xB0, 1) + Le(0, 1) +
           Le(0, 1) + std::string(8, '\0') + Le(0, 2);
    std::string channels(32, '\xff');
    channels[0] = 0;  // left 1
    channels[1] = 8;  // right 1
    out += channels;
    out += Le(0, 1) + Le(255, 1);  // order 0, then the end
    // Instrument at byte 112 (paragraph 7), pattern at 192 (paragraph 12), samples after it.
    out += Le(7, 2) + Le(12, 2);
    out.resize(112, '\0');

    std::string pattern;
    for (int row = 0; row < 64; ++row) {
        if (row % 8 == 0) pattern += Le(0x20, 1) + Le(static_cast<uint32_t>(0x40 + row / 8 % 3 * 4), 1) + Le(1, 1);
        if (row == 0) pattern += Le(0x21, 1) + Le(0x47, 1) + Le(1, 1);
        if (row == rows - 1 && rows < 64) pattern += Le(0x80, 1) + Le(3, 1) + Le(0, 1);  // break to the next order
        pattern += Le(0, 1);
    }
    pattern = Le(static_cast<uint32_t>(pattern.size() + 2), 2) + pattern;
    const uint32_t samplesAt = (192 + static_cast<uint32_t>(pattern.size()) + 15) / 16;

    const std::string sine = ModuleSine();
    const auto length = static_cast<uint32_t>(sine.size());
    out += Le(1, 1) + Field("SINE.SMP", 12) + Le(samplesAt >> 16, 1) + Le(samplesAt & 0xFFFF, 2) + Le(length, 4) + Le(0, 4) +
           Le(length, 4) + Le(64, 1) + Le(0, 1) + Le(0, 1) + Le(1, 1) /* loop */ + Le(8363, 4) + std::string(12, '\0') +
           Field("sine", 28) + "SCRS";
    out += pattern;
    out.resize(samplesAt * 16, '\0');
    for (char s : sine) out += static_cast<char>(static_cast<uint8_t>(s) ^ 0x80);
    return out;
}

// ---- Impulse Tracker ----

// Sample mode (no instruments), one looped 8-bit signed sample, one pattern of `rows` rows.
inline std::string It(int rows = 16) {
    rows = std::clamp(rows, 1, 200);
    std::string out = "IMPM" + Field("test", 26) + Le(0x1004, 2) + Le(2, 2) /* orders */ + Le(0, 2) /* instruments */ +
                      Le(1, 2) /* samples */ + Le(1, 2) /* patterns */ + Le(0x0214, 2) + Le(0x0200, 2) +
                      Le(1 | 8, 2) /* stereo, linear slides */ + Le(0, 2) + Le(128, 1) + Le(48, 1) + Le(6, 1) + Le(125, 1) +
                      Le(128, 1) + Le(0, 1) + Le(0, 2) + Le(0, 4) + Le(0, 4);
    std::string pan(64, static_cast<char>(32 | 128));  // channels off
    pan[0] = pan[1] = 32;
    out += pan + std::string(64, '\x40');
    out += Le(0, 1) + Le(255, 1);
    const uint32_t sampleHeaderAt = 192 + 2 + 4 + 4;
    const uint32_t patternAt = sampleHeaderAt + 80;

    std::string data;
    for (int row = 0; row < rows; ++row) {
        if (row % 8 == 0) data += Le(0x81, 1) + Le(1 | 2, 1) + Le(static_cast<uint32_t>(60 + row / 8 % 3 * 4), 1) + Le(1, 1);
        if (row == 0) data += Le(0x82, 1) + Le(1 | 2, 1) + Le(67, 1) + Le(1, 1);
        data += Le(0, 1);
    }
    const std::string pattern = Le(static_cast<uint32_t>(data.size()), 2) + Le(static_cast<uint32_t>(rows), 2) + Le(0, 4) + data;
    const uint32_t samplesAt = patternAt + static_cast<uint32_t>(pattern.size());
    out += Le(sampleHeaderAt, 4) + Le(patternAt, 4);

    const std::string sine = ModuleSine();
    const auto length = static_cast<uint32_t>(sine.size());
    out += "IMPS" + Field("SINE.SMP", 12) + Le(0, 1) + Le(64, 1) + Le(1 | 16, 1) /* present, looped */ + Le(64, 1) +
           Field("sine", 26) + Le(1, 1) /* signed */ + Le(32, 1) + Le(length, 4) + Le(0, 4) + Le(length, 4) + Le(8363, 4) +
           Le(0, 4) + Le(0, 4) + Le(samplesAt, 4) + Le(0, 4);
    return out + pattern + sine;
}

// ---- Protracker forms ----

// A cell of a Protracker pattern: sample, Amiga period, effect and its parameter.
inline std::string ModCell(uint8_t sample, uint16_t period, uint8_t effect = 0, uint8_t parameter = 0) {
    return Be(static_cast<uint32_t>((sample & 0xF0) << 8 | period), 2) + Be(static_cast<uint32_t>((sample & 0x0F) << 4 | effect), 1) +
           Be(parameter, 1);
}

// One 64-row pattern of four channels, notes every 8 rows; a break on row `rows` - 1 ends it.
inline std::string ModPattern(int rows = 64) {
    std::string pattern;
    static const uint16_t kPeriods[] = {428, 339, 285};
    for (int row = 0; row < 64; ++row) {
        for (int c = 0; c < 4; ++c) {
            std::string cell = ModCell(0, 0);
            if (c == 0 && row % 8 == 0) cell = ModCell(1, kPeriods[row / 8 % 3]);
            if (c == 1 && row == 0) cell = ModCell(1, 285);
            if (c == 3 && row == rows - 1 && rows < 64) cell = ModCell(0, 0, 0x0D, 0);
            pattern += cell;
        }
    }
    return pattern;
}

// A sample header of a Protracker module: the whole sample looped.
inline std::string ModSampleHeader(const std::string& name, uint16_t words) {
    return Field(name, 22) + Be(words, 2) + Be(0, 1) + Be(words ? 64 : 0, 1) + Be(0, 2) + Be(words ? words : 1, 2);
}

// The 15-sample module: no mark, the orders at 472, patterns from byte 600.
inline std::string Mod15(int rows = 16) {
    const std::string sine = ModuleSine();
    std::string out = Field("test", 20);
    for (int i = 0; i < 15; ++i) out += ModSampleHeader(i == 0 ? "sine" : "", i == 0 ? static_cast<uint16_t>(sine.size() / 2) : 0);
    out += Be(1, 1) + Be(120, 1) + std::string(128, '\0');
    return out + ModPattern(rows) + sine;
}

// A 31-sample "M.K." module that plays about `seconds` seconds (to the nearest row of 0.12 s): a
// 64-row pattern of 7.68 s repeated in the order list, then a pattern cut short by a break for
// the rows left over; at most 128 orders.
inline std::string LongModule(double seconds) {
    constexpr double kRowSeconds = 6 * 2.5 / 125;
    const long rows = std::clamp(std::lround(seconds / kRowSeconds), 1L, 128L * 64);
    const int whole = static_cast<int>(rows / 64);
    const int lastRows = static_cast<int>(rows % 64);
    const int count = whole + (lastRows ? 1 : 0);
    const std::string sine = ModuleSine();
    std::string out = Field("long", 20);
    for (int i = 0; i < 31; ++i) out += ModSampleHeader(i == 0 ? "sine" : "", i == 0 ? static_cast<uint16_t>(sine.size() / 2) : 0);
    std::string orders(128, '\0');
    if (lastRows) orders[count - 1] = 1;
    out += Be(static_cast<uint32_t>(count), 1) + Be(127, 1) + orders + "M.K.";
    out += ModPattern(64);
    if (lastRows) out += ModPattern(lastRows);
    return out + sine;
}

// ---- MultiTracker ----

// An MTM module of one 64-row pattern (a note every 8 rows of channel 0 on a looped sine) whose
// order list plays the given patterns. Orders past the one pattern name patterns that the module
// player reads outside its memory while it plays them.
inline std::string Mtm(const std::string& orders = std::string(1, '\0'), uint8_t channels = 4) {
    const std::string sine = ModuleSine();
    std::string track(64 * 3, '\0');
    for (int row = 0; row < 64; row += 8) {
        track[row * 3] = static_cast<char>(48 << 2);  // note 48, instrument 1 (its high bits 0)
        track[row * 3 + 1] = static_cast<char>(1 << 4);
    }
    std::string out = "MTM" + Be(0x10, 1) + Field("probe", 20);
    out += Le(1, 2) + Be(0, 1) + Be(static_cast<uint32_t>(orders.size() - 1), 1) + Le(0, 2) + Be(1, 1) + Be(0, 1) + Be(64, 1) +
           Be(channels, 1) + std::string(32, '\x08');
    out += Field("sine", 22) + Le(static_cast<uint32_t>(sine.size()), 4) + Le(0, 4) + Le(static_cast<uint32_t>(sine.size()), 4) +
           Be(0, 1) + Be(64, 1) + Be(0, 1);
    out += Field(orders, 128) + track;
    out += Le(1, 2) + std::string(31 * 2, '\0');  // pattern 0: track 1 on channel 0
    return out + sine;
}

}  // namespace sound_files
