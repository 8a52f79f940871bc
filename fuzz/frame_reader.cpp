// The reader of the packet-framed stream, fed as a socket read feeds it: in pieces of at most
// what it asks for. Whatever the bytes and however they are split, it gives the packets that a
// plain reading of the whole stream finds, in order, and stops at the same bad header. There the
// harness resets it, as the layer does when the connection ends, and the rest of the input is a
// new stream that must read as if the reader were new. The first byte sets the piece sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hawknl/frame_reader.h"

namespace {

// The packets of a stream read whole, and where reading stopped: at a bad header (lost), or in
// the middle of a packet, or at the end.
struct Plain {
    std::vector<std::string> packets;
    size_t end = 0;  // the offset after the last whole packet, or after the bad header
    bool lost = false;
};

Plain ReadPlain(const uint8_t* data, size_t size) {
    Plain p;
    size_t at = 0;
    while (size - at >= NlFrameReader::kHeaderSize) {
        const uint8_t* h = data + at;
        size_t length = (static_cast<size_t>(h[2]) << 8) | h[3];
        if (h[0] != 'N' || h[1] != 'L' || length > NlFrameReader::kMaxPayload) {
            p.lost = true;
            p.end = at + NlFrameReader::kHeaderSize;
            return p;
        }
        if (size - at - NlFrameReader::kHeaderSize < length) break;
        p.packets.emplace_back(reinterpret_cast<const char*>(h) + NlFrameReader::kHeaderSize, length);
        at += NlFrameReader::kHeaderSize + length;
    }
    p.end = at;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned pieces = data[0];
    ++data;
    --size;

    NlFrameReader frames;
    size_t at = 0;
    unsigned step = 0;
    while (at < size) {
        Plain expected = ReadPlain(data + at, size - at);
        size_t streamStart = at;
        size_t packet = 0;
        bool lost = false;
        while (at < size && !lost) {
            size_t wanted = frames.Wanted();
            if (wanted == 0) std::abort();
            size_t n = (pieces + step++) % 97 + 1;
            if (n > wanted) n = wanted;
            if (n > size - at) n = size - at;
            std::memcpy(frames.Space(), data + at, n);
            at += n;
            switch (frames.Took(n)) {
                case NlFrameReader::Step::kNeedMore:
                    if (!frames.Partial()) std::abort();
                    break;
                case NlFrameReader::Step::kPacket: {
                    std::string got(reinterpret_cast<const char*>(frames.Payload()), frames.PayloadLength());
                    if (packet >= expected.packets.size() || got != expected.packets[packet]) std::abort();
                    ++packet;
                    if (frames.Partial()) std::abort();
                    break;
                }
                case NlFrameReader::Step::kLostSync:
                    lost = true;
                    break;
            }
        }
        if (packet != expected.packets.size() || lost != expected.lost || frames.Lost() != lost) std::abort();
        if (lost && at - streamStart != expected.end) std::abort();
        if (!lost) {
            // The input ended: whatever was taken of an unfinished packet stays partial.
            if (frames.Partial() != (expected.end != size - streamStart)) std::abort();
            break;
        }
        // A lost reader takes nothing more until it is reset.
        if (frames.Took(0) != NlFrameReader::Step::kLostSync) std::abort();
        frames.Reset();
        if (frames.Lost() || frames.Partial() || frames.Wanted() != NlFrameReader::kHeaderSize) std::abort();
    }
    return 0;
}
