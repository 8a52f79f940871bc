// The music's processes as the program holds them: one decoder process for each tune, the
// program `vantor-music` (gp2x/music/decoder_main.cpp), started the way the system spawns a
// program (see gp2x/music/board.h for what the two share).
//
// The decoder program is looked for where VANTOR_MUSIC_DECODER names it (there alone, when it is
// set), then beside the file of the engine's code (a shared library that holds the engine, say),
// beside the program's own file, and where the build and the installation put it. Nothing of the
// program's own file is ever run as a decoder, and nothing happens before main: a program that
// plays no music has no process below it.
//
// A decoder is started by posix_spawn: the system's start of a new program, which debuggers,
// valgrind and the sanitizers follow. It gets a process group of its own (the terminal's signals
// and the program's signals to its group never reach it), its standard streams on /dev/null, the
// three descriptors it is handed and no other, every signal at its default, and the program's
// environment without LD_PRELOAD and LD_AUDIT. It is the program's child, not the thread's that
// started it. It ends when the program ends or replaces itself, and when the program lets go of it.
//
// The program holds it by a pidfd where the system gives one and it can be told apart from any
// other descriptor (the system's own table of descriptors names the process a pidfd is for),
// and otherwise by its pid, which is not another's as long as it is this program's unreaped
// child. A descriptor the music keeps is checked to be the one the music made before it is used:
// one that was closed or replaced meanwhile, by the host or a library, is never closed, waited
// on, signalled or written, only forgotten.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace music_process {

// A descriptor the music made and keeps: a pipe, a memory file, a file (told apart by their
// device and inode, which are theirs alone).
struct Kept {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;

    // Keeps fd (moved above the standard streams first); -1 in fd when it cannot be.
    static Kept Of(int fd);
    // Whether fd is still open on the file the music made.
    bool Ours() const;
    // Closes fd when it is still the music's; forgets it either way.
    void Close();
};

// fd moved above the standard streams (close-on-exec), or -1 with errno when it cannot be.
int AboveStandardStreams(int fd);

// The decoder program to start: its path, or empty with why none can be started.
std::string FindDecoderProgram(std::string& why);

// A decoder process of this program.
class Decoder {
public:
    // Starts the decoder program `program` reading the music file `file`, mixing into the board
    // `board` and woken through the pipe `wake` (it gets copies of these three; the caller keeps
    // its own). Returns 0, or the errno of a start that failed: no process was made then.
    int Start(const std::string& program, int file, int board, int wake);

    enum class Now {
        Running,  // as far as can be seen; also in a process forked from the program, which
                  // leaves the program's decoders alone
        Stopped,  // stopped by a signal: status is the signal
        Ended,    // ended and reaped: code and status as waitid gives them
        Gone,     // ended, and reaped by another wait than the music's: how is not known
    };
    // What has become of the decoder, without waiting.
    Now Look(int& code, int& status);

    // Lets go of the decoder: it is killed now, and a later look (ReapReleased) reaps it, and
    // then closes its wake pipe and unmaps the board mapped at `board` (null: none). Work left to
    // the looks is work a PLAYMUSIC does not wait for: a pipe that the decoder is reading, say,
    // can hold a close up.
    void Release(Kept wake, void* board, size_t boardBytes);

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

    pid_t Pid() const { return pid_; }
    // Whether it is held by a pidfd (else by its pid). For the tests.
    bool HeldByPidfd() const { return pidfd_ >= 0; }

private:
    friend bool ReapReleased();
    friend void AwaitReleased(int ms);
    friend void End();
    bool Ours() const;
    bool NamesDecoder(int fd) const;
    int HeldPidfd();
    int Wait(int options, siginfo_t& info);
    void Kill();
    bool Reap();
    void Forget();

    int pidfd_ = -1;
    pid_t pid_ = -1;
    pid_t owner_ = -1;  // the process that started it
    Kept wake_;         // its wake pipe and board, once released, until it is reaped
    void* board_ = nullptr;
    size_t boardBytes_ = 0;
};

// Reaps the decoders released and not yet reaped (killing them again). Never waits. True when none
// is left.
bool ReapReleased();

// Waits up to `ms` milliseconds for the decoders released to end, reaping them: before a start
// is tried again for want of a process.
void AwaitReleased(int ms);

// Before the program replaces itself with another: kills and reaps every released decoder,
// waiting a second at most; one that has not ended by then (frozen from outside, say) is killed
// and left to the next program, and nothing of it is held.
void End();

}  // namespace music_process
