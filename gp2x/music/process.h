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
// A decoder is started by posix_spawn: the system's start of a new program, which debuggers,
// valgrind and the sanitizers follow. It gets a process group of its own (the terminal's signals
// and the program's signals to its group never reach it), its standard streams on /dev/null, the
// two descriptors it is handed and no other, every signal at its default, the program's real user
// and group (not the rights of a program installed setuid or setgid), and the program's
// environment without LD_PRELOAD and LD_AUDIT. It is the program's child, not the thread's that
// started it. The spawn waits for the new program to be in place; that wait is done by a thread
// of the music's own, which ends with it, where the process limit leaves room for one, so that
// PLAYMUSIC does not wait for a processor on a busy machine.
//
// The program holds a decoder by its pid alone, and no descriptor: the pid of an unreaped child
// is not given to another process. It is signalled only after a wait that takes nothing shows it
// is still this program's unreaped child, and it is reaped by its pid. A decoder ends by itself
// once its program has let go of its board (see gp2x/music/board.h), so one that cannot be
// signalled or reaped (a filter may deny those calls) still ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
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

// A program that was started as the decoder and is not one: it is not started again by this
// process (FindDecoderProgram says so).
void NotADecoder(const std::string& program);
// What is said of such a program (named: VANTOR_MUSIC_DECODER named it).
std::string NotADecoderText(const std::string& program, bool named);

struct Launch;

// A decoder process of this program.
class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Starts the decoder program `program` reading the music file `file`, mixing into the board
    // `board`; both descriptors are the start's from here on, and closed by it. Returns 0 when the
    // start is under way or done, or the errno of a start that failed in this call: no process
    // was made then. A start made in the music's own thread that fails is seen by Look.
    int Start(const std::string& program, int file, int board);

    enum class Now {
        Starting,  // the spawn is still under way
        Running,   // as far as can be seen; also in a process forked from the program, which
                   // leaves the program's decoders alone
        Ended,     // ended and reaped: code and status as waitid gives them
        Gone,      // ended, and reaped by another wait than the music's: how is not known
        Failed,    // no process was made: status is the errno of the start
    };
    // What has become of the decoder, without waiting.
    Now Look(int& code, int& status);

    // What the system shows of the decoder at work: the processor time it has used and the time
    // it has waited for a processor, in nanoseconds (-1 where that cannot be read), its state as
    // the system gives it ('R' running or waiting for a processor, 'S' asleep, 'D' asleep in the
    // system, 'T' stopped, 't' stopped by a debugger; 0 where it cannot be read), and whether a
    // freezer of the system holds it.
    struct Signs {
        int64_t cpuNs = -1;
        int64_t waitNs = -1;
        char state = 0;
        bool frozen = false;
    };
    Signs Watch() const;

    // Its pid, -1 before the spawn has made one.
    pid_t Pid() const;

private:
    bool Ours() const;
    std::shared_ptr<Launch> launch_;
    pid_t owner_ = -1;   // the process that started it
    bool reaped_ = false;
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
