// A music file's trial run in a child process.
//
// The mixer's readers and players trust what a music file says deep inside: a damaged Vorbis
// packet makes the decoder divide by zero, a module's notes can lead its player through an
// envelope that is not there, and a reader can go round for ever. No look at a file's layout
// sees such faults before they happen; playing the file does. So before this process plays a
// music file whose trial has not ended cleanly, a child process plays it: the same bytes, the same
// reader, the same mixing routine at the same output format, to the song's end, through its loop
// and to its end again, with a budget of processor time for every step. A fault ends the child,
// not the program.
//
// The child plays ahead of the music here, and the music here only ever mixes what the child has
// already mixed without fault: while a trial runs, the mixer's music hook is `MixBehind`, which
// mixes the music as the mixer would, or silence where the child has not been yet. Once the child
// has played the song through its loop, the trial is clean and the mixer mixes the music directly
// again: every later pass of the loop plays as the one the child played.
//
// The child is forked from a trial server: this program itself, started anew once (a process
// forked from one that has the mixer open cannot use the mixer: the playback thread's locks stay
// held in it), which recognises its task before main runs and serves trials without returning to
// main.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "gp2x/forms/sound_forms.h"

struct TrialBoard;

enum class TrialState {
    Idle,     // no trial was started, or it was ended
    Running,  // the child plays ahead of the music here
    Clean,    // the child played the file to its end, through its loop and on to its end again
    Refused,  // the mixer itself does not read the file: why() is its own text
    Failed,   // the child crashed, did not come to an end, or could not be run: why() says which
};

class MusicTrial {
public:
    MusicTrial() = default;
    ~MusicTrial();
    MusicTrial(const MusicTrial&) = delete;
    MusicTrial& operator=(const MusicTrial&) = delete;

    // Starts a child that plays bytes with the reader `type` at the mixer's output format (the
    // mixer must be open). The bytes are copied; Failed when no child could be started.
    TrialState Start(const std::string& bytes, Mix_MusicType type);
    // Waits until the trial has an outcome, or until the child has played far enough ahead for
    // the music here to start behind it; the state then.
    TrialState WaitForStart();
    // The state now, without waiting.
    TrialState Poll();
    // Why a trial was refused or failed.
    const std::string& why() const { return why_; }
    // Whether a failure says something about the file (false when the trial could not be run or
    // was cut short by the machine, so another trial may pass).
    bool FailureIsTheFiles() const { return failureIsTheFiles_; }
    // The output bytes mixed behind the trial so far.
    uint64_t Played() const { return played_; }
    // Stops the child when it still runs and forgets the trial: Idle again. The mixer's music
    // hook must no longer be MixBehind with this trial.
    void End();

    // The mixer's music hook while a trial runs (udata: the trial). It runs on the playback
    // thread, under the mixer's lock.
    static void MixBehind(void* udata, Uint8* stream, int len);

private:
    void Finish(TrialState state, std::string why, bool theFiles);

    TrialState state_ = TrialState::Idle;
    std::string why_;
    bool failureIsTheFiles_ = false;
    int pid_ = -1;
    TrialBoard* board_ = nullptr;
    uint64_t startLead_ = 0;  // output bytes the child is ahead of the start
    uint64_t margin_ = 0;     // output bytes the child stays ahead of what is mixed here
    uint64_t played_ = 0;     // output bytes mixed here (on the playback thread)
};

// Starts the trial server of this process (see music_trial.cpp) without waiting for it, so that
// the first trial does not wait for the program to load; the sound device calls it when the mixer
// has opened.
void PrepareMusicTrials();

// The mixer's own routine that fills an output buffer with the music that plays: the playback
// thread calls it, and so do the trial's child and MixBehind.
extern "C" void music_mixer(void* udata, Uint8* stream, int len);
