#include "gp2x/forms/mp3_frames.h"

#include <mad.h>

#include <cstring>
#include <vector>

namespace {

// The player converts each frame into room for one MPEG-1 frame of stereo samples at its own
// rate (44100 Hz), doubling the frame's rate while that stays at or below its own (to the
// hundred Hz) and making mono stereo; a frame that grows larger than that writes past the room.
constexpr unsigned kMixerRate = 44100;
constexpr size_t kPlayerRoom = 1152 * 2 * 2;

bool FitsThePlayer(const mad_header& h) {
    size_t bytes = size_t{32} * MAD_NSBSAMPLES(&h) * 2 * 2;
    for (unsigned rate = h.samplerate; rate * 2 / 100 <= kMixerRate / 100; rate *= 2) bytes *= 2;
    return bytes <= kPlayerRoom;
}

}  // namespace

const char* Mp3StreamFault(const uint8_t* data, size_t size) {
    // The frames are found by the decoder's own walk, over the bytes and the guard of zeros that
    // the player puts after the last of them. The walk reads the bytes where they are; what is
    // left when it needs the guard is walked again with the guard after it.
    mad_stream stream;
    mad_header header;
    mad_stream_init(&stream);
    mad_header_init(&header);
    mad_stream_buffer(&stream, data, size);
    std::vector<unsigned char> tail;
    size_t frames = 0;
    mad_header first{};
    const char* fault = nullptr;
    while (fault == nullptr) {
        if (mad_header_decode(&header, &stream) == -1) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            if (stream.error != MAD_ERROR_BUFLEN || !tail.empty()) break;  // the end of the bytes
            const unsigned char* rest = stream.next_frame != nullptr ? stream.next_frame : stream.buffer;
            tail.assign(rest, stream.bufend);
            tail.resize(tail.size() + MAD_BUFFER_GUARD, 0);
            mad_stream_buffer(&stream, tail.data(), tail.size());
            continue;
        }
        if (frames++ == 0) {
            first = header;
            if (!FitsThePlayer(header)) fault = "MP3 frames the player cannot convert at this rate";
        } else if (header.layer != first.layer || header.samplerate != first.samplerate ||
                   MAD_NCHANNELS(&header) != MAD_NCHANNELS(&first)) {
            // The player sets its conversion up from the first frame alone.
            fault = "MP3 frames of different formats";
        }
    }
    mad_header_finish(&header);
    mad_stream_finish(&stream);
    if (fault == nullptr && frames == 0) fault = "no MP3 frames";
    return fault;
}
