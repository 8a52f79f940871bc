// The archive's member codec.
//
// Method 1: a 32-bit little-endian expanded size, then an LZO1X stream (liblzo2). Every archive
// member holds this form.
// Method 0 (any other method number): the engine's own LZSS form with a 2048-byte window. A stream
// is a sequence of groups: one flag byte, then up to 8 items described by its bits from bit 7
// down. Bit 0: a literal byte. Bit 1: a reference b0 b1; b0 = 0 ends the stream, otherwise it
// copies (b0 & 15) + 2 bytes from (b0 >> 4) * 128 + b1 bytes back, one at a time (so it may
// overlap what it produces).
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kCodecRingSize = 2048;
inline constexpr int kCodecBuckets = 4096;
inline constexpr int kCodecBucketSlots = 16;
// The largest expanded size a method-1 stream may announce (64 MiB, the handheld's whole memory).
inline constexpr int32_t kCodecMaxExpandedSize = 64 << 20;

struct HamperCodec {
    explicit HamperCodec(int32_t codecMethod = 1);

    int32_t buckets[kCodecBuckets][kCodecBucketSlots];  // method-0 compressor: positions, newest first
    std::vector<uint8_t> output;                         // what the last call produced
    int32_t outputLength = 0;
    uint8_t ring[kCodecRingSize] = {};
    int16_t ringPosition = 0;
    int32_t method = 1;
    // The last CodecDecompress did not give a whole, valid stream: a decoder error, an expanded
    // size other than announced or out of range, or a method-0 stream without its end.
    bool failed = false;
};

// Releases the output; output length and ring position 0 (the ring's bytes stay).
void CodecReset(HamperCodec& codec);
// Appends a byte to the output and to the ring.
void CodecPutByte(HamperCodec& codec, uint8_t byte);
// Enters position into the bucket of (a, b): the bucket's slots move down one, position is slot 0.
void CodecHashInsert(HamperCodec& codec, uint8_t a, uint8_t b, int32_t position);

// Expands n bytes by the codec's method. Result: the output length; 0 when the LZO1X decoder
// reported an error. Never reads past the n bytes.
int32_t CodecDecompress(HamperCodec& codec, const uint8_t* data, int32_t n);
// Compresses n bytes by the codec's method. Result: the output length; 0 for a method-0 input
// shorter than 2 bytes.
int32_t CodecCompress(HamperCodec& codec, const uint8_t* data, int32_t n);
