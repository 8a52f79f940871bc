// The music's processes as the program holds them: one decoder process for each tune, started
// anew from the program's own file (see gp2x/music/board.h).
//
// The file is the one the program was loaded from, opened before main and kept, so that it is
// found when the program was started through the dynamic loader or under valgrind (where the
// process's own executable is that other program) and after the file has been renamed or removed.
// Nothing else happens before main: a program that plays no music has no process below it. A
// process started as a decoder becomes one before main, before anything of the program runs.
//
// A decoder is a child of the program, held by a pidfd, through which it is signalled and waited
// for: one that another wait of the program's has reaped is never mistaken for a process that
// took its pid since. It is the program's, not the thread's that started it. It ends when the
// program ends or replaces itself, and when the program lets go of it.
//
// Every descriptor the music keeps in the program sits above the standard streams and is checked
// to be the one the music made (its device and inode) before it is used: one that was closed or
// replaced meanwhile is never closed or used, only forgotten.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace music_process {

// A descriptor the music made and keeps.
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

struct Launch;

// A decoder process of this program, held by its pidfd.
class Decoder {
public:
    // Starts the program's file anew as a decoder reading the music file `file`, mixing into the
    // board `board` and woken through the pipe `wake` (it gets these three; the caller keeps its
    // own). Does not wait for it. False with error set when no process could be made; one that
    // cannot replace itself with the file is seen later (NotStarted).
    bool Start(int file, int board, int wake, int& error);

    enum class Now {
        Running,  // as far as can be seen; also in a process forked from the program, which
                  // leaves the program's decoders alone
        Stopped,  // stopped by a signal: status is the signal
        Ended,    // ended and reaped: code and status as waitid gives them
        Gone,     // ended, and reaped by another wait than the music's: how is not known
        NotStarted,  // could not replace itself with the program's file: status is the errno
    };
    // What has become of the decoder, without waiting.
    Now Look(int& code, int& status);

    // Lets go of the decoder: the next look (ReapReleased) kills and reaps it, and then closes
    // its wake pipe and unmaps the board mapped at `board` (null: none). Work left to the looks
    // is work a PLAYMUSIC does not wait for: a pipe that the decoder is reading, say, can hold a
    // close up.
    void Release(Kept wake, void* board, size_t boardBytes);

    pid_t Pid() const { return pid_; }

private:
    friend void ReapReleased();
    friend void End();
    bool Rehold();
    void Kill();
    bool Reap(int options, int& code, int& status);
    void Forget();

    Kept pidfd_;
    pid_t pid_ = -1;
    pid_t owner_ = -1;          // the process that started it
    Launch* launch_ = nullptr;  // what it was started with, until it is reaped
    Kept wake_;                 // its wake pipe and board, once released, until it is reaped
    void* board_ = nullptr;
    size_t boardBytes_ = 0;
    int startError_ = 0;
};

// Kills and reaps the decoders released and not yet reaped. Never waits.
void ReapReleased();

// Before the program replaces itself with another: kills and reaps every released decoder,
// waiting a second at most, so that the program that follows has no child of the music's.
void End();

}  // namespace music_process
