/*
 * Reassembles packets from bytes the caller writes at Space(), up to Wanted() at a time, then
 * reports with Took(). The header is checked once all four bytes are in, and kPacket comes when
 * the payload is whole. length_ and lost_ persist until Reset.
 */
#include "platform/hawknl/frame_reader.h"

NlFrameReader::NlFrameReader() : payload_(kMaxPayload) {}

uint8_t* NlFrameReader::Space() {
    if (have_ < kHeaderSize) return header_ + have_;
    return payload_.data() + (have_ - kHeaderSize);
}

size_t NlFrameReader::Wanted() const {
    if (have_ < kHeaderSize) return kHeaderSize - have_;
    return kHeaderSize + length_ - have_;  // never 0: a whole packet resets have_
}

NlFrameReader::Step NlFrameReader::Took(size_t count) {
    if (lost_) return Step::kLostSync;
    have_ += count;
    if (have_ < kHeaderSize) return Step::kNeedMore;
    // count != 0 keeps an empty Took after a whole header from checking that header again.
    if (have_ == kHeaderSize && count != 0) {
        if (header_[0] != 'N' || header_[1] != 'L') {
            lost_ = true;
            return Step::kLostSync;
        }
        // Big-endian: bytes 0x01 0x00 give a length of 256.
        length_ = (static_cast<size_t>(header_[2]) << 8) | header_[3];
        if (length_ > kMaxPayload) {
            lost_ = true;
            return Step::kLostSync;
        }
    }
    if (have_ < kHeaderSize + length_) return Step::kNeedMore;
    // length_ is kept, so PayloadLength still reports this packet until the next header arrives.
    have_ = 0;
    return Step::kPacket;
}

void NlFrameReader::Reset() {
    have_ = 0;
    length_ = 0;
    lost_ = false;
}

void NlFrameHeader(size_t payloadLength, uint8_t header[NlFrameReader::kHeaderSize]) {
    header[0] = 'N';
    header[1] = 'L';
    header[2] = static_cast<uint8_t>(payloadLength >> 8);
    header[3] = static_cast<uint8_t>(payloadLength);
}
