// What the program and its music processes say to each other.
//
// Music is decoded outside the program. Before main, the program makes a copy of itself, the
// music helper, which opens nothing of the program's and makes a decoder process for each tune:
// the decoder reads the file, checks it, plays it with the mixer's own player and writes the
// samples into a board of shared memory, from which the program's mixer takes them. So the
// program holds only samples, and nothing a decoder does to itself reaches the program. A helper
// that has gone is made again, by starting the program's own file anew (gp2x/music_helper.h).
//
// The program speaks to the helper on a sequenced-packet socket, in requests that carry
// descriptors (a music file, a board, a socket for reports); the helper answers a decoder's
// start and end on that report socket. The decoder speaks only through its board. The program
// trusts what the helper reports (the helper never sees a file's bytes) but nothing on a board
// beyond a sample: every count and text there is checked before it is used.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace music_wire {

// ---- The board ------------------------------------------------------------------------------
//
// One page of header, then the ring of samples. Both counts only grow: the decoder has written
// `written` bytes of samples, the program has taken `taken`; byte n lies at n % ringBytes.

inline constexpr uint64_t kBoardMagic = 0x6472616f62636d76;  // "vmcboard"
inline constexpr size_t kBoardHeaderBytes = 4096;
inline constexpr size_t kTextBytes = 256;

enum class DecoderState : uint32_t {
    Starting,      // reading, checking and loading the file
    Playing,       // the samples flow
    Finished,      // the player has come to the end of the music
    Refused,       // the file is damaged or cannot be played safely: text says why
    MixerRefused,  // the mixer does not read the file: text is its own
    CannotRun,     // the decoder could not set itself up (no mixer, no memory): text says why
};

struct Board {
    // Set by the program before the decoder starts.
    uint64_t magic;
    uint64_t ringBytes;       // a whole number of chunks
    uint64_t startLeadBytes;  // how far ahead the decoder may be at the start (see Lead)
    uint32_t chunkBytes;      // what the decoder mixes at a time: the program's mixer buffer
    int32_t loops;            // as the mixer counts them: -1 for ever

    // Written by the decoder.
    alignas(64) std::atomic<uint64_t> written;
    std::atomic<uint32_t> state;
    // 1 while the decoder sleeps until the program has taken half of its lead (a futex word).
    std::atomic<uint32_t> waiting;
    // The signal that ended the decoder, when it saw it, and whether another process sent it.
    std::atomic<int32_t> endSignal;
    std::atomic<int32_t> endSignalFromOutside;
    char text[kTextBytes];

    // Written by the program.
    alignas(64) std::atomic<uint64_t> taken;
};
static_assert(sizeof(Board) <= kBoardHeaderBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the board is shared between processes");

inline uint8_t* Ring(Board* board) { return reinterpret_cast<uint8_t*>(board) + kBoardHeaderBytes; }

// How far ahead of what the program has taken the decoder may have written: a little at the start,
// so that a tune that the program soon replaces costs little, and as the music is taken, more, up
// to the whole ring. The decoder sleeps when it is that far ahead, and the program wakes it when
// it is half as far.
inline uint64_t Lead(uint64_t ringBytes, uint64_t startLeadBytes, uint64_t taken) {
    return startLeadBytes + taken < ringBytes ? startLeadBytes + taken : ringBytes;
}

// ---- Requests to the helper ----------------------------------------------------------------

enum class Request : uint32_t {
    // The mixer's output, so that the helper opens its own mixer for it before the first tune;
    // with one descriptor, a socket that a spare helper (a copy of this one) is to serve.
    Prepare = 1,
    // A tune: three descriptors, the music file, the board and the socket for reports.
    Decode = 2,
};

inline constexpr size_t kNameBytes = 256;

struct HelperRequest {
    Request kind;
    uint32_t id;  // of a Decode, for a report on the helper's own socket
    int32_t frequency;
    int32_t format;
    int32_t channels;
    uint32_t chunkBytes;
    char name[kNameBytes];  // the music file's name, whose extension chooses the reader first
};

// ---- Reports from the helper ---------------------------------------------------------------

enum class Report : uint32_t {
    Hello = 1,      // a new helper's first word on the socket it serves: pid is its process
    Started,        // on a report socket: the decoder runs as pid
    CouldNotStart,  // value is the errno of the failed fork; on the helper's own socket, for the
                    // Decode of that id whose descriptors did not all arrive
    Stopped,        // value is the decoder's wait status
    Ended,          // value is the decoder's wait status; sent once the helper has reaped it, also
                    // for a decoder that the program has let go of
    Spare,          // on the helper's own socket: pid is the spare it has just made
};

struct HelperReport {
    Report kind;
    int32_t pid;
    int32_t value;
    uint32_t id;
};

// ---- Sending and receiving with descriptors ------------------------------------------------

inline constexpr int kMostFiles = 3;

// Sends one message with count descriptors (0 to kMostFiles); never waits, never raises SIGPIPE.
// False with errno when it was not sent whole.
bool Send(int socket, const void* message, size_t size, const int* files = nullptr, int count = 0);

// Receives one report without waiting, closing any descriptor that came with it and passing over
// messages of another size: sizeof report, 0 at the end of the stream, or -1 with errno when
// nothing came.
ssize_t ReceiveReport(int socket, HelperReport& report);

// A decoder's text as the program prints it: up to the first NUL of its size bytes, with every
// byte that is not printable ASCII (controls, DEL, and every byte of 0x80 and above, which a
// terminal may take for a control) made a '?'.
std::string PrintableText(const char* text, size_t size);

// Receives one message without waiting. The message's length (0 at the end of the stream, -1
// with errno when nothing came); its descriptors land in files (close-on-exec) and their number
// in count. A message that is not exactly size bytes is dropped with its descriptors and gives -1
// with errno EBADMSG; one whose descriptors did not all arrive (the receiver had no room for
// them) keeps its bytes, loses the descriptors that came, and gives count -1.
ssize_t Receive(int socket, void* message, size_t size, int* files, int& count);

}  // namespace music_wire
