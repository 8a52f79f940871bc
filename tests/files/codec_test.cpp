// The member codec: method 0 (own LZSS) bit for bit, method 1 (LZO1X) by round trips and
// hand-made streams.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tests HamperCodec in two methods. Method 0 is checked byte for byte against hand-built streams
// in both directions and then by round trips. Method 1 is checked by round trips, by its 4-byte
// size header and by hand-made streams, including ones that must fail. The helpers build a fresh
// codec on the heap, run one compress or decompress, and take only the first outputLength bytes of
// the output as the result. At the end, hash buckets and the output ring are tested directly
// through CodecHashInsert and CodecPutByte.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Output(const HamperCodec& c) { return Bytes(c.output.begin(), c.output.begin() + c.outputLength); }

Bytes Compress(int method, const Bytes& in) {
    auto codec = std::make_unique<HamperCodec>(method);
    CodecCompress(*codec, in.data(), static_cast<int32_t>(in.size()));
    return Output(*codec);
}

// When failed is given, it receives the codec's failed flag after the run.
Bytes Expand(int method, const Bytes& in, bool* failed = nullptr) {
    auto codec = std::make_unique<HamperCodec>(method);
    CodecDecompress(*codec, in.data(), static_cast<int32_t>(in.size()));
    if (failed != nullptr) *failed = codec->failed;
    return Output(*codec);
}

// ---- Method 0 --------------------------------------------------------------------------------

struct StreamCase {
    const char* what;
    Bytes input;
    Bytes stream;
};

std::vector<StreamCase> CompressedForms() {
    Bytes distinct;  // "abZ", "ab" + 16 different bytes, "abZ": the match lies behind a full bucket
    distinct = B("abZ");
    // Each of the 16 groups repeats "ab" with a different third byte, so "ab" occurs at the 17
    // positions 0, 3, …, 48, making 54 bytes in all. A bucket keeps 16 positions (see CodecHash),
    // so by the final "abZ" at 51, position 0 has been pushed out of the bucket and the match at
    // distance 51 must be found beyond it.
    for (char c : std::string("0123456789ABCDEF")) {
        distinct.push_back('a');
        distinct.push_back('b');
        distinct.push_back(static_cast<uint8_t>(c));
    }
    for (char c : std::string("abZ")) distinct.push_back(static_cast<uint8_t>(c));
    Bytes distinctStream;
    // The first 48 bytes go out as six groups, each a 0x00 flag byte followed by 8 literal bytes.
    for (int g = 0; g < 6; ++g) {
        distinctStream.push_back(0x00);
        distinctStream.insert(distinctStream.end(), distinct.begin() + 8 * g, distinct.begin() + 8 * g + 8);
    }
    // literals 48..50, then a reference of 3 at distance 51 (b0 = 0x01, b1 = 51), then the end
    distinctStream.insert(distinctStream.end(), {0x18, distinct[48], distinct[49], distinct[50], 0x01, 51, 0x00});

    Bytes far;  // bytes 0..199, then 0..16 again: a reference of 17 at distance 200
    for (int i = 0; i < 200; ++i) far.push_back(static_cast<uint8_t>(i));
    for (int i = 0; i < 17; ++i) far.push_back(static_cast<uint8_t>(i));
    Bytes farStream;
    // The 200 distinct bytes go out as 25 such literal groups before the tail that encodes the
    // repeat.
    for (int g = 0; g < 25; ++g) {
        farStream.push_back(0x00);
        for (int i = 0; i < 8; ++i) farStream.push_back(static_cast<uint8_t>(8 * g + i));
    }
    farStream.insert(farStream.end(), {0xC0, 0x1F, 0x48, 0x00});

    return {
        {"six equal bytes", B("qqqqqq"), {0x60, 'q', 0x03, 0x01, 0x00}},
        {"two bytes", B("ab"), {0x20, 'a', 'b', 0x00}},
        {"seven literals", B("abcdefg"), {0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x00}},
        {"a full last group", B("abcdefgh"), {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF, 0x00}},
        {"a repeat of three", B("xyzxyz"), {0x18, 'x', 'y', 'z', 0x01, 0x03, 0x00}},
        {"a whole-window search", distinct, distinctStream},
        {"a reference of 17 at distance 200", far, farStream},
    };
}

TEST(CodecMethod0, CompressesToTheExactStream) {
    for (const StreamCase& c : CompressedForms()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Compress(0, c.input), c.stream);
    }
}

TEST(CodecMethod0, ExpandsEachStreamBackToItsInput) {
    for (const StreamCase& c : CompressedForms()) {
        SCOPED_TRACE(c.what);
        // failed starts true, so the check proves that the decoder cleared it.
        bool failed = true;
        EXPECT_EQ(Expand(0, c.stream, &failed), c.input);
        EXPECT_FALSE(failed);
    }
}

TEST(CodecMethod0, InputsShorterThanTwoBytesGiveNothing) {
    auto codec = std::make_unique<HamperCodec>(0);
    const uint8_t one = 'a';
    // A one-byte or empty input returns 0 and leaves outputLength at 0; the nullptr call passes a
    // zero length.
    EXPECT_EQ(CodecCompress(*codec, &one, 1), 0);
    EXPECT_EQ(codec->outputLength, 0);
    EXPECT_EQ(CodecCompress(*codec, nullptr, 0), 0);
}

TEST(CodecMethod0, HandMadeStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        Bytes expanded;
        bool failed;
    };
    // A reference that points before the first output byte copies zeros from the zeroed window.
    // The end reference stops decoding and ignores the trailing 'z' bytes. A stream that is cut
    // short or empty keeps what was decoded so far but sets failed.
    const Case cases[] = {
        {"a reference before the first byte reads zeros", {0x60, 'x', 0x01, 0x05, 0x00}, {'x', 0, 0, 0}, false},
        {"b1 above 127 reaches further", {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC0, 0x01, 0x81, 0x00},
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0, 0}, false},
        {"the end reference stops before the rest", {0x40, 'k', 0x00, 'z', 'z'}, {'k'}, false},
        {"a stream without its end", {0x00, 'a', 'b'}, {'a', 'b'}, true},
        {"a reference cut after b0", {0x40, 'a', 0x12}, {'a'}, true},
        {"an empty stream", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // failed starts opposite to the expected value, so a flag the decoder never set cannot
        // pass.
        bool failed = !c.failed;
        EXPECT_EQ(Expand(0, c.stream, &failed), c.expanded);
        EXPECT_EQ(failed, c.failed);
    }
}

TEST(CodecMethod0, EveryStreamStartsFromAZeroedWindow) {
    auto codec = std::make_unique<HamperCodec>(0);
    // 3000 bytes of 0xAB fill the window through a compress and a decompress on the same codec.
    // The next stream's early reference still yields zeros, so each decompress starts from a
    // cleared window.
    const Bytes filler(3000, 0xAB);
    CodecCompress(*codec, filler.data(), static_cast<int32_t>(filler.size()));
    Bytes stream = Output(*codec);
    CodecDecompress(*codec, stream.data(), static_cast<int32_t>(stream.size()));
    const Bytes early = {0x60, 'x', 0x01, 0x05, 0x00};
    CodecDecompress(*codec, early.data(), static_cast<int32_t>(early.size()));
    EXPECT_EQ(Output(*codec), (Bytes{'x', 0, 0, 0}));
}

std::vector<Bytes> RoundTripInputs() {
    // The fixed seed 12345 makes the noise and small-alphabet inputs the same on every run. The
    // inputs range from 2 bytes, the shortest that method 0 encodes, through 100000 zero bytes,
    // incompressible noise and repeated text, to a three-letter alphabet.
    std::mt19937 rng(12345);
    Bytes noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    Bytes text;
    const std::string words = "the ghost chases the hero through the maze; ";
    while (text.size() < 50000) text.insert(text.end(), words.begin(), words.end());
    Bytes smallAlphabet(20000);
    for (auto& b : smallAlphabet) b = static_cast<uint8_t>('a' + rng() % 3);
    return {B("ab"), B("hello"), B("13 bytes long"), Bytes(100000, 0), noise, text, smallAlphabet};
}

TEST(CodecMethod0, RoundTrips) {
    for (const Bytes& in : RoundTripInputs()) {
        SCOPED_TRACE(in.size());
        bool failed = true;
        EXPECT_EQ(Expand(0, Compress(0, in), &failed), in);
        EXPECT_FALSE(failed);
    }
}

// ---- Method 1 --------------------------------------------------------------------------------

TEST(CodecMethod1, RoundTripsAndStartsWithTheSize) {
    std::vector<Bytes> inputs = RoundTripInputs();
    // Unlike method 0, method 1 must also handle empty and one-byte input, so both are added here.
    inputs.push_back({});
    inputs.push_back(B("a"));
    for (const Bytes& in : inputs) {
        SCOPED_TRACE(in.size());
        auto codec = std::make_unique<HamperCodec>(1);
        int32_t packed = CodecCompress(*codec, in.data(), static_cast<int32_t>(in.size()));
        Bytes stream = Output(*codec);
        ASSERT_EQ(packed, static_cast<int32_t>(stream.size()));
        ASSERT_GE(stream.size(), 4u);
        // stream[3] is cast before the shift because it would otherwise promote to int, and 0xFF
        // shifted left by 24 does not fit in a signed int.
        const uint32_t size = stream[0] | stream[1] << 8 | stream[2] << 16 | static_cast<uint32_t>(stream[3]) << 24;
        EXPECT_EQ(size, in.size());
        EXPECT_EQ(CodecDecompress(*codec, stream.data(), packed), static_cast<int32_t>(in.size()));
        EXPECT_EQ(Output(*codec), in);
        EXPECT_FALSE(codec->failed);
    }
}

TEST(CodecMethod1, HandMadeStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        int32_t result;
        Bytes expanded;
        bool failed;
    };
    // Each stream starts with its 4-byte size. The result is the decoded length on success and 0
    // on failure, except when fewer bytes come than announced, where the 3 decoded bytes are
    // returned. The output keeps what was decoded before a failure, as "abcd" before the bad match
    // shows. 0x04000001 is 64 MiB plus 1 and fails, as does all-ones read as a negative size.
    const Case cases[] = {
        {"literals only", {3, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x11, 0x00, 0x00}, 3, B("abc"), false},
        {"literals and a match", {7, 0, 0, 0, 0x15, 'a', 'b', 'c', 'd', 0x4C, 0x00, 0x11, 0x00, 0x00}, 7,
         B("abcdabc"), false},
        {"a match overlapping what it makes", {7, 0, 0, 0, 0x15, 'a', 'b', 'c', 'd', 0x40, 0x00, 0x11, 0x00, 0x00}, 7,
         B("abcdddd"), false},
        {"an empty member", {0, 0, 0, 0, 0x11, 0x00, 0x00}, 0, {}, false},
        {"a stream cut short", {3, 0, 0, 0, 0x14, 'a', 'b'}, 0, {}, true},
        {"fewer bytes than announced", {5, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x11, 0x00, 0x00}, 3, B("abc"), true},
        {"more bytes than announced", {2, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x11, 0x00, 0x00}, 0, {}, true},
        {"a match before the first byte", {7, 0, 0, 0, 0x15, 'a', 'b', 'c', 'd', 0x4C, 0x09, 0x11, 0x00, 0x00}, 0, B("abcd"),
         true},
        {"a negative size", {0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x00, 0x00}, 0, {}, true},
        {"a size beyond 64 MiB", {0x01, 0x00, 0x00, 0x04, 0x11, 0x00, 0x00}, 0, {}, true},
        {"no size at all", {7, 0}, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto codec = std::make_unique<HamperCodec>(1);
        EXPECT_EQ(CodecDecompress(*codec, c.stream.data(), static_cast<int32_t>(c.stream.size())), c.result);
        EXPECT_EQ(Output(*codec), c.expanded);
        EXPECT_EQ(codec->failed, c.failed);
    }
}

TEST(CodecHash, InsertPushesTheOldestOut) {
    auto codec = std::make_unique<HamperCodec>(0);
    // Only the low 6 bits of each byte pick the bucket, so 'a'+64 and 'b'+128 land in the bucket
    // of 'a','b': (33 << 6) | 34 = 2146. Positions 0 to 16 are inserted newest first, so slot 0
    // holds 16, slot 15 holds 1, and 0 has been pushed out.
    for (int32_t p = 0; p < 17; ++p) CodecHashInsert(*codec, 'a' + 64, 'b' + 128, p);
    const int32_t* bucket = codec->buckets[(('a' & 63) << 6) | ('b' & 63)];
    EXPECT_EQ(bucket[0], 16);
    EXPECT_EQ(bucket[15], 1);
}

TEST(CodecPutByte, WritesTheRingAndWrapsAround) {
    auto codec = std::make_unique<HamperCodec>(0);
    // 2049 bytes are written. outputLength counts all of them, ringPosition wraps to 1, and
    // ring[0] holds the last byte, 2048 % 251 = 40. CodecReset then sets both counters back to 0.
    for (int i = 0; i < 2049; ++i) CodecPutByte(*codec, static_cast<uint8_t>(i % 251));
    EXPECT_EQ(codec->outputLength, 2049);
    EXPECT_EQ(codec->ringPosition, 1);
    EXPECT_EQ(codec->ring[0], 2048 % 251);
    CodecReset(*codec);
    EXPECT_EQ(codec->outputLength, 0);
    EXPECT_EQ(codec->ringPosition, 0);
}

}  // namespace
