// Reassembles the packets of an NL_RELIABLE_PACKETS stream: every packet is the bytes 'N', 'L',
// its payload length as a 16-bit big-endian number, then the payload (at most 16,384 bytes).
//
// The reader asks for exactly the bytes that complete the current header or payload, so it never
// holds bytes of the next packet: whatever the stream has beyond one packet stays with the caller
// (the socket's input buffer, which readiness polling takes into account).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class NlFrameReader {
public:
    enum class Step { kNeedMore, kPacket, kLostSync };

    static constexpr size_t kHeaderSize = 4;
    static constexpr size_t kMaxPayload = 16384;

    NlFrameReader();

    // Where the next bytes go, and how many the reader wants there (never 0).
    uint8_t* Space();
    size_t Wanted() const;

    // Takes count bytes (at most Wanted()) that were just written at Space(). kPacket: a whole
    // packet is ready (Payload, PayloadLength) and the next Space() starts a new one. kLostSync:
    // the header was not a packet header; the reader stays lost until Reset.
    Step Took(size_t count);

    const uint8_t* Payload() const { return payload_.data(); }
    size_t PayloadLength() const { return length_; }

    // True while part of a packet has been taken.
    bool Partial() const { return have_ != 0; }
    bool Lost() const { return lost_; }
    void Reset();

private:
    uint8_t header_[kHeaderSize];
    std::vector<uint8_t> payload_;
    size_t have_ = 0;    // bytes of the current packet taken, header included
    size_t length_ = 0;  // payload length, once the header is whole
    bool lost_ = false;
};

// Writes the frame header of a packet of the given payload length (at most kMaxPayload).
void NlFrameHeader(size_t payloadLength, uint8_t header[NlFrameReader::kHeaderSize]);
