/*
 * Implements two compressors behind CodecCompress and CodecDecompress, which reset the codec's
 * output and pick by method: 1 gives LZO1X behind a four-byte size, and any other number gives the
 * engine's LZSS form. LZSS expansion writes each byte through CodecPutByte into the output and
 * into a 2048-byte ring that references copy from. LZSS compression finds matches through buckets
 * of recent positions kept by CodecHashInsert and packs its items with GroupWriter. A result stays
 * in the codec until the next call resets it.
 */
#include "files/codec.h"

#include <lzo/lzo1x.h>

#include <cstring>
#include <mutex>

namespace {

void InitLzo() {
    static std::once_flag once;
    // lzo_init must precede every other LZO call; call_once runs it once for the process.
    std::call_once(once, [] { lzo_init(); });
}

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void SetOutput(HamperCodec& codec, std::vector<uint8_t>&& bytes) {
    codec.output = std::move(bytes);
    codec.outputLength = static_cast<int32_t>(codec.output.size());
}

// ---- Method 1: size prefix and LZO1X --------------------------------------------------------

int32_t ExpandLzo(HamperCodec& codec, const uint8_t* data, int32_t n) {
    if (n < 4) {
        codec.failed = true;
        return 0;
    }
    int32_t expanded = static_cast<int32_t>(ReadLe32(data));
    // A prefix of 0x80000000 or more turns negative in the cast and is refused like sizes above 64
    // MiB.
    if (expanded < 0 || expanded > kCodecMaxExpandedSize) {
        codec.failed = true;
        return 0;
    }
    InitLzo();
    std::vector<uint8_t> out(static_cast<size_t>(expanded) + 1);  // never a zero-sized buffer
    // The decoder gets the announced size as its room, so the extra byte is never written.
    lzo_uint length = static_cast<lzo_uint>(expanded);
    int status = lzo1x_decompress_safe(data + 4, static_cast<lzo_uint>(n - 4), out.data(), &length, nullptr);
    // Bytes decoded before an error stay as output. A clean stream shorter than announced returns
    // its length with failed set; a decoder error returns 0.
    out.resize(length);
    SetOutput(codec, std::move(out));
    if (status != LZO_E_OK || length != static_cast<lzo_uint>(expanded)) codec.failed = true;
    return status == LZO_E_OK ? codec.outputLength : 0;
}

// Every process shares one work area of the compressor (main thread only).
alignas(16) uint8_t lzoWork[LZO1X_1_MEM_COMPRESS];

int32_t CompressLzo(HamperCodec& codec, const uint8_t* data, int32_t n) {
    InitLzo();
    // LZO1X's worst case for incompressible input is n + n / 16 + 64 + 3 bytes.
    size_t room = static_cast<size_t>(n) + static_cast<size_t>(n) / 16 + 64 + 3;
    std::vector<uint8_t> out(4 + room);
    WriteLe32(out.data(), static_cast<uint32_t>(n));
    lzo_uint length = room;
    lzo1x_1_compress(data, static_cast<lzo_uint>(n), out.data() + 4, &length, lzoWork);
    out.resize(4 + length);
    SetOutput(codec, std::move(out));
    return codec.outputLength;
}

// ---- Method 0: LZSS ---------------------------------------------------------------------------

constexpr int kMaxMatch = 17;
constexpr int kMinMatch = 3;
constexpr int kWindow = kCodecRingSize - 1;  // the farthest distance a reference can reach

int32_t ExpandLzss(HamperCodec& codec, const uint8_t* data, int32_t n) {
    // A reference before the first byte reads zeros, whatever an earlier stream left in the ring.
    std::memset(codec.ring, 0, sizeof codec.ring);
    int32_t at = 0;
    for (;;) {
        // Input that ends between groups also leaves the loop without an end reference, and it
        // fails below.
        if (at >= n) break;
        uint8_t flags = data[at++];
        for (int bit = 7; bit >= 0; --bit) {
            if (at >= n) {
                codec.failed = true;  // the stream stops without its end reference
                return codec.outputLength;
            }
            if ((flags >> bit & 1) == 0) {
                CodecPutByte(codec, data[at++]);
                continue;
            }
            uint8_t b0 = data[at++];
            if (b0 == 0) return codec.outputLength;
            if (at >= n) {
                codec.failed = true;
                return codec.outputLength;
            }
            uint8_t b1 = data[at++];
            // b0 0x35 and b1 0x10 copy 5 + 2 = 7 bytes from 3 * 128 + 16 = 400 bytes back.
            int length = (b0 & 0x0F) + 2;
            int distance = (b0 >> 4) * 128 + b1;
            // One byte at a time, so a copy may repeat what it just made: distance 1 with length 5
            // repeats the last byte five times.
            for (int k = 0; k < length; ++k) {
                int from = (codec.ringPosition - distance) & (kCodecRingSize - 1);
                CodecPutByte(codec, codec.ring[from]);
            }
        }
    }
    codec.failed = true;
    return codec.outputLength;
}

// Collects items into groups of 8 behind their flag byte.
class GroupWriter {
public:
    explicit GroupWriter(std::vector<uint8_t>& out) : out_(out) {}

    void Literal(uint8_t byte) {
        Next(false);
        items_[itemBytes_++] = byte;
    }
    void Reference(int distance, int length) {
        Next(true);
        // Distance 400 and length 7 give b0 3 * 16 + 5 = 0x35 and b1 16, which ExpandLzss reads
        // back as 400 and 7. Lengths of at least 3 keep the low nibble above 0, so b0 never reads
        // as the end.
        items_[itemBytes_++] = static_cast<uint8_t>((distance >> 7) * 16 + (length - 2));
        items_[itemBytes_++] = static_cast<uint8_t>(distance & 0x7F);
    }
    // The end reference: in the last group when it has room, else in a group of its own.
    void End() {
        if (count_ < 8) {
            flags_ |= static_cast<uint8_t>(0x80 >> count_);
            Flush();
            out_.push_back(0);
        } else {
            Flush();
            // A full group has no bit left, so the end takes a group of its own; the expander
            // stops at that group's first bit.
            out_.push_back(0xFF);
            out_.push_back(0);
        }
    }

private:
    void Next(bool reference) {
        if (count_ == 8) {
            Flush();
            count_ = 0;
            flags_ = 0;
            itemBytes_ = 0;
        }
        if (reference) flags_ |= static_cast<uint8_t>(0x80 >> count_);
        ++count_;
    }
    void Flush() {
        out_.push_back(flags_);
        out_.insert(out_.end(), items_, items_ + itemBytes_);
    }

    std::vector<uint8_t>& out_;
    uint8_t flags_ = 0;
    int count_ = 0;
    uint8_t items_[16] = {};
    int itemBytes_ = 0;
};

int32_t CompressLzss(HamperCodec& codec, const uint8_t* data, int32_t n) {
    for (auto& bucket : codec.buckets)
        for (int32_t& slot : bucket) slot = -1;
    if (n < 2) return 0;

    // The last position has no second byte: it hashes with a zero there.
    auto second = [&](int32_t p) -> uint8_t { return p + 1 < n ? data[p + 1] : 0; };
    auto matchLength = [&](int32_t c, int32_t p) {
        int limit = n - p < kMaxMatch ? n - p : kMaxMatch;
        int k = 0;
        while (k < limit && data[c + k] == data[p + k]) ++k;
        return k;
    };

    std::vector<uint8_t> out;
    GroupWriter groups(out);
    CodecHashInsert(codec, data[0], data[1], 0);
    // The first byte is always a literal, since there is nothing behind it to refer to.
    groups.Literal(data[0]);

    int32_t p = 1;
    while (p < n) {
        int32_t lo = p - kWindow < 0 ? 0 : p - kWindow;
        // The key CodecHashInsert uses: 'A' then 'B' (0x41, 0x42) pick bucket 1 * 64 + 2 = 66.
        const int32_t* slots = codec.buckets[(data[p] & 63) * 64 + (second(p) & 63)];
        int bestLength = 0;
        int32_t best = -1;
        bool wholeBucket = true;
        for (int s = 0; s < kCodecBucketSlots; ++s) {
            int32_t c = slots[s];
            // Slots run newest first, so once one is empty or before lo, all later ones are too.
            if (c < 0 || c < lo) {
                wholeBucket = false;
                break;
            }
            int length = matchLength(c, p);
            if (length > bestLength) {
                bestLength = length;
                best = c;
            }
            // 17 is the longest a reference carries, so nothing longer can be found.
            if (length == kMaxMatch) {
                wholeBucket = false;
                break;
            }
        }
        if (wholeBucket) {
            // A bucket full of positions in the window: the rest of the window is searched too.
            for (int32_t c = slots[kCodecBucketSlots - 1]; c >= lo; --c) {
                int length = matchLength(c, p);
                if (length > bestLength) {
                    bestLength = length;
                    best = c;
                }
                if (length == kMaxMatch) break;
            }
        }

        if (bestLength >= kMinMatch) {
            // best is at least lo and below p, so the distance lies between 1 and 2047.
            groups.Reference(p - best, bestLength);
            // Each covered position enters the hash, so later matches may start inside this one.
            for (int32_t q = p; q < p + bestLength; ++q) CodecHashInsert(codec, data[q], second(q), q);
            p += bestLength;
        } else {
            groups.Literal(data[p]);
            CodecHashInsert(codec, data[p], second(p), p);
            p += 1;
        }
    }
    groups.End();
    SetOutput(codec, std::move(out));
    return codec.outputLength;
}

}  // namespace

HamperCodec::HamperCodec(int32_t codecMethod) : method(codecMethod) {
    for (auto& bucket : buckets)
        for (int32_t& slot : bucket) slot = -1;
}

void CodecReset(HamperCodec& codec) {
    codec.output.clear();
    codec.output.shrink_to_fit();
    codec.outputLength = 0;
    codec.ringPosition = 0;
}

void CodecPutByte(HamperCodec& codec, uint8_t byte) {
    codec.output.push_back(byte);
    codec.outputLength = static_cast<int32_t>(codec.output.size());
    codec.ring[codec.ringPosition] = byte;
    codec.ringPosition = static_cast<int16_t>((codec.ringPosition + 1) & (kCodecRingSize - 1));
}

void CodecHashInsert(HamperCodec& codec, uint8_t a, uint8_t b, int32_t position) {
    int32_t* slots = codec.buckets[((a & 63) << 6) | (b & 63)];
    // The oldest of the 16 positions falls off the end.
    std::memmove(slots + 1, slots, sizeof(int32_t) * (kCodecBucketSlots - 1));
    slots[0] = position;
}

int32_t CodecDecompress(HamperCodec& codec, const uint8_t* data, int32_t n) {
    CodecReset(codec);
    // Only expansion clears failed; compression leaves it as the last expansion set it.
    codec.failed = false;
    // A negative count becomes empty input, which either expander marks failed.
    if (n < 0) n = 0;
    return codec.method == 1 ? ExpandLzo(codec, data, n) : ExpandLzss(codec, data, n);
}

int32_t CodecCompress(HamperCodec& codec, const uint8_t* data, int32_t n) {
    CodecReset(codec);
    if (n < 0) n = 0;
    return codec.method == 1 ? CompressLzo(codec, data, n) : CompressLzss(codec, data, n);
}
