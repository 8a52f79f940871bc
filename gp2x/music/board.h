// What the program and a tune's decoder process share: one board of shared memory.
//
// Music is decoded outside the program. For each tune the program starts the decoder program,
// vantor-music, as a process of its own (gp2x/music/process.h), which reads the music file, checks
// it, plays it with the mixer's own player and writes the samples into the board's ring, from
// which the program's mixer takes them (gp2x/music/stream.h). So the program holds only samples,
// and nothing a decoder does to itself reaches the program.
//
// The program writes the tune's output and name on the board before the decoder starts; the
// decoder writes the samples, its state, its progress and a text. The program trusts nothing on a
// board beyond a sample: every count and text there is checked before it is used.
//
// The program holds no descriptor of a tune's: it maps the board through a file description of its
// own, on which it holds a lock (an open file description's lock, which lives as long as that
// description does), and closes the descriptor. So the lock lasts exactly as long as the program's
// mapping: it goes when the program lets go of the tune, ends, or replaces itself with another
// program, and the decoder, which looks for it four times a second, ends then.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace music_board {

// One page of header, then the ring of samples. Both counts only grow: the decoder has written
// `written` bytes of samples, the program has taken `taken`; byte n lies at n % ringBytes.

inline constexpr uint64_t kMagic = 0x3364726f62636d76;  // "vmcbord3": this layout

// How the decoder program is started: with this argument (a decoder of another layout refuses it),
// and the music file and the board at these descriptors, in that order.
inline constexpr char kDecoderArgument[] = "--vantor-music-board=3";
inline constexpr int kFirstGivenFd = 3;
// The one status a decoder ends with before its first word on the board: its board is not as the
// program makes it, or its program no longer holds it.
inline constexpr int kNoBoardStatus = 4;
inline constexpr size_t kHeaderBytes = 4096;
inline constexpr size_t kTextBytes = 256;
inline constexpr size_t kNameBytes = 256;

// What the decoder says, and the program, of a decoder that has run out of memory.
inline constexpr char kOutOfMemoryText[] = "its decoder process ran out of memory";

// The byte of the board that the program's lock covers.
inline constexpr off_t kLifeLockAt = 0;

enum class DecoderState : uint32_t {
    Unstarted,     // as the program made the board: a program that leaves it so is no decoder
    Reading,       // reading the file
    Loading,       // checking and loading it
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
    int32_t frequency;        // the mixer's output
    int32_t format;
    int32_t channels;
    int32_t program;          // the program's process, whose child the decoder is
    uint32_t lifeLocked;      // 1 when the program holds the lock at kLifeLockAt while it maps the board
    char name[kNameBytes];    // the music file's name, whose extension chooses the reader first

    // Written by the decoder.
    alignas(64) std::atomic<uint64_t> written;
    // Counts each step of the decoder's work before its samples, such as a piece of the file read:
    // a decoder whose progress moves is at work, however long its file takes.
    std::atomic<uint64_t> progress;
    std::atomic<uint32_t> state;
    // 1 while the decoder sleeps until the program has taken half of its lead; the program then
    // sets it to 0 and wakes it (a futex of shared memory).
    std::atomic<uint32_t> waiting;
    // The signal that ended the decoder, when it saw it, and whether another process sent it.
    std::atomic<int32_t> endSignal;
    std::atomic<int32_t> endSignalFromOutside;
    char text[kTextBytes];

    // Written by the program.
    alignas(64) std::atomic<uint64_t> taken;
};
static_assert(sizeof(Board) <= kHeaderBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the board is shared between processes");

inline uint8_t* Ring(Board* board) { return reinterpret_cast<uint8_t*>(board) + kHeaderBytes; }

// How far ahead of what the program has taken the decoder may have written: a little at the start,
// so that a tune that the program soon replaces costs little, and as the music is taken, more, up
// to the whole ring. The decoder sleeps when it is that far ahead, and the program wakes it when
// it is half as far.
inline uint64_t Lead(uint64_t ringBytes, uint64_t startLeadBytes, uint64_t taken) {
    return startLeadBytes + taken < ringBytes ? startLeadBytes + taken : ringBytes;
}

// The decoder sleeps on `waiting` while it is 1, for `ms` milliseconds at most (or until a signal
// comes); the program wakes it. A futex of the board's shared memory: the two are different
// processes.
void SleepWhileWaiting(Board* board, int ms);
void WakeDecoder(Board* board);

// A decoder's text as the program prints it: up to the first NUL of its size bytes, with every
// byte that is not printable ASCII (controls, DEL, and every byte of 0x80 and above, which a
// terminal may take for a control) made a '?'.
std::string PrintableText(const char* text, size_t size);

}  // namespace music_board
