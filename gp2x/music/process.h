// The music's processes as the program holds them: one decoder process for each tune, the
// program `vantor-music` (gp2x/music/decoder_main.cpp), started the way the system spawns a
// program (see gp2x/music/board.h for what the two share).
//
// The decoder program is looked for where VANTOR_MUSIC_DECODER names it (there alone, when it is
// set), then beside the file of the engine's code (a shared library that holds the engine, say),
// beside the program's own file, and where the build and the installation put it; in a program
// that runs with rights its user does not have (installed setuid or setgid), only where the
// installation put it. Nothing of the program's own file is ever run as a decoder, and nothing
// happens before main: a program that plays no music has no process below it.
//
// A decoder is started by posix_spawn, on the thread that plays the tune: the system's start of a
// new program, which debuggers, valgrind and the sanitizers follow. It gets a process group of its
// own (the terminal's signals and the program's signals to its group never reach it), its
// standard streams on /dev/null, the two descriptors it is handed and no other, every signal at its
// default, the program's real user and group (not the rights of a program installed setuid or
// setgid), and the program's environment without LD_PRELOAD and LD_AUDIT. The spawn returns once
// the new program is in place, and every descriptor of the start is closed before it returns.
//
// The program holds a decoder by its pid and by what tells that process from any other that may
// get the same number later: the identity of its process (the pidfd file system's number for it,
// or else its start time as /proc gives it, in clock ticks), read when it was started. No
// descriptor is kept. A decoder is signalled or reaped only once it is known, at that moment, to
// be the process its pid names: through a pidfd opened then and closed at once, or, where no pidfd
// is to be had (a kernel without them, a filter that denies them, valgrind), by its pid right after
// /proc has said so. Where the pid names another process, or none, the decoder has been reaped by
// another wait and is forgotten. Where the system has no room or no time to tell (no descriptor
// left for a moment, an interrupted call), nothing is concluded: it is looked at again later.
// Where what the pid names cannot be known at all (no pidfds and no /proc of this namespace's; or,
// before the pidfd file system, no /proc of this namespace's), a decoder is never signalled or
// reaped, and where every wait is denied it is never reaped: it ends by itself once its program has
// let go of its board (see gp2x/music/board.h), and it is left to the host's wait or to the
// program's end.
//
// What the identity cannot tell: a decoder that ends and is reaped by a wait of the host's in the
// moment between its start and the reading of its identity, its pid given at once to another
// process, leaves that process's identity in its place; and a start time in clock ticks (where
// there is no pidfd file system, before Linux 6.9) does not tell the decoder from a process given
// its pid within the same tick. Both need a host that reaps the decoder itself.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace music_process {

// fd moved above the standard streams (close-on-exec; fd itself is closed), or -1 with errno when
// it cannot be: a descriptor the music makes never takes the number of a standard stream that a
// host has closed, where the host's own writes would reach it.
int AboveStandardStreams(int fd);

// How many processes the kernel has killed for want of memory in this process's memory control
// group (the decoders are in it too); -1 where that is not to be read.
int64_t OomKillsInMemoryGroup();

// The decoder program to start: its path, or empty with why none can be started. named says
// whether VANTOR_MUSIC_DECODER named it.
std::string FindDecoderProgram(std::string& why, bool& named);

// What is said of a program that VANTOR_MUSIC_DECODER names, was started as the decoder and is not
// one.
std::string NotADecoderText(const std::string& program);

// What tells a process from every other that has had or will have its pid: the number the pidfd
// file system gives it, or else its start time in clock ticks since boot. Zero where not known.
struct Identity {
    uint64_t inode = 0;
    uint64_t startTicks = 0;
    bool unread = false;  // not read yet: the system had no room to tell when the decoder started
};

// A decoder process of this program.
class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Starts the decoder program `program` reading the music file `file`, mixing into the board
    // `board`; both descriptors are the start's, and closed before it returns. 0 once the decoder
    // program is in place, or the errno of a start that failed: no process was made then.
    int Start(const std::string& program, int file, int board);

    enum class Now {
        Running,  // as far as can be seen; also in a process forked from the program, which leaves
                  // the program's decoders alone
        Ended,    // ended, and reaped: code and status as waitid gives them
        Gone,     // ended, and reaped by another wait than the music's, or where what its pid
                  // names cannot be known: how is not known
    };
    // What has become of the decoder, without waiting.
    Now Look(int& code, int& status);

    // What the system shows of the decoder at work: the processor time it has used and the time
    // it has waited for a processor, in nanoseconds (-1 where that cannot be read), its state as
    // the system gives it ('R' running or waiting for a processor, 'S' asleep, 'D' asleep in the
    // system, 'T' stopped, 't' stopped by a debugger; 0 where it cannot be read), and whether a
    // freezer of the system holds it; or, when unseen, that the system had no room or no time to
    // show anything now.
    struct Signs {
        int64_t cpuNs = -1;
        int64_t waitNs = -1;
        char state = 0;
        bool frozen = false;
        bool unseen = false;
    };
    Signs Watch();

    // Its pid, -1 before a start.
    pid_t Pid() const { return pid_; }

private:
    bool Ours() const { return pid_ > 0 && owner_ == getpid(); }
    pid_t pid_ = -1;
    Identity identity_;
    pid_t owner_ = -1;  // the process that started it
    bool over_ = false;  // reaped, or seen to have ended where it cannot be reaped
};

// Reaps the decoders let go of and not yet reaped, killing those that have not ended. Never
// waits. True when none is left.
bool ReapReleased();

// Waits up to `ms` milliseconds for the decoders let go of to end, reaping them: before a start
// is tried again for want of a process.
void AwaitReleased(int ms);

// Before the program replaces itself with another: reaps every decoder let go of, waiting a
// second at most; one that has not ended by then (frozen from outside, say) has been killed, and
// nothing of it is held.
void End();

}  // namespace music_process
