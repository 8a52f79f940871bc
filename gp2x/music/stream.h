// The music as the program has it: the samples of one tune, streamed from its decoder process
// (see gp2x/music/board.h) through a ring of shared memory into the mixer's music hook.
//
// The hook mixes what the decoder has written at the music's volume, as the mixer mixes its own
// music; where the decoder has not written yet it leaves silence and never waits. The decoder
// stays a quarter of a second ahead at the start and at most a second ahead later (less when a
// limit of file sizes leaves no room for a second). Nothing the decoder writes is trusted beyond a
// sample.
//
// A decoder is judged by its progress, not by a clock: one that ends ends its tune at once; one
// whose samples do not come while the mixer asks for them is waited for as long as it shows that
// it is at work: it writes samples, it moves its progress on the board (each piece of its file
// read, however slowly its storage gives it), it uses the processor (the decoder's own budget of
// processor time ends a player that loops), or it waits for a processor (a busy machine). A stop
// is no end: a decoder stopped and continued plays on. Its tune ends with a line, saying what was
// seen, once the mixer has asked for a second and a half of music in vain while the decoder showed
// none of these: it is stopped, frozen, asleep with its ring empty, or waiting for its file with
// nothing of it coming.
//
// A program that VANTOR_MUSIC_DECODER names is no decoder when it writes on the board a word that
// the decoder never writes, or ends before its first word with a status the decoder never ends
// with there: that tune may play in the program. Nothing else makes a program no decoder, and
// nothing of that judgement outlasts the tune: a decoder that is slow to start (valgrind, a busy
// machine) or is ended before its first word is a decoder, and so is every decoder found where
// the program looks for one by itself.
#pragma once

#include <SDL.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "gp2x/music/board.h"
#include "gp2x/music/process.h"

class MusicStream {
public:
    // Starts the decoding of the music file open at `file` (named `path`, whose extension
    // chooses the reader first) for the mixer's output, which must be open, playing it `loops`
    // times more as the mixer counts them (-1: for ever). Null, with why, when no decoder process
    // could be made for it. file stays the caller's: the decoder gets a copy.
    static MusicStream* Start(int file, const char* path, int loops, std::string& why);
    // Lets go of the board, and of the decoder, which is killed and reaped later.
    ~MusicStream();
    MusicStream(const MusicStream&) = delete;
    MusicStream& operator=(const MusicStream&) = delete;

    // The mixer's music hook while this music plays (udata: the stream). It runs on the playback
    // thread, under the mixer's lock.
    static void Mix(void* udata, Uint8* stream, int len);

    enum class Outcome {
        Playing,       // so far so good
        Ended,         // the player came to the end of the music and all of it has been mixed
        FileRefused,   // the file is damaged, or its player failed on it: why says how
        MixerRefused,  // the mixer does not read the file: why is its own text
        Trouble,       // the decoder could not run on, through no fault of the file: why says why
        NotADecoder,   // the program started is not a decoder: why says so, and the tune may
                       // play in the program
    };
    // How the music goes, from what the board says and, when `look`, from the decoder's process
    // (system calls: the sound commands look now and then); never waits. Every outcome but
    // Playing is the music's end.
    Outcome Follow(std::string& why, bool look = true);

    // Whether the decoder has begun to write samples; the bytes of samples written and not yet
    // mixed; and the decoder's process. For the tests.
    bool Flowing() const;
    uint64_t Buffered() const;
    pid_t Decoder() const { return decoder_.Pid(); }

private:
    MusicStream() = default;
    bool MapBoard(int board);
    void WriteBoard(int loops, const char* path, int frequency, uint16_t format, int channels);
    void MixInto(Uint8* stream, int len);
    void LookAtDecoder();
    void LookForLife();
    bool Starved() const;
    bool NotADecoder(std::string& why);
    std::string WhatIsSeen() const;
    std::string BoardText() const;
    Outcome HowItEnded(std::string& why) const;

    music_board::Board* board_ = nullptr;
    size_t boardBytes_ = 0;
    pid_t owner_ = -1;            // the process whose board this is (not a child forked from it)
    music_process::Decoder decoder_;
    std::string program_;         // the decoder program started, and whether VANTOR_MUSIC_DECODER named it
    bool programNamed_ = false;
    int64_t oomKillsAtStart_ = -1;  // the kills for want of memory in the program's memory group
    uint64_t ringBytes_ = 0;      // the program's own copies: the board's are the decoder's to scribble on
    uint64_t startLeadBytes_ = 0;
    uint32_t chunkBytes_ = 0;
    uint64_t watchBytes_ = 0;     // music asked for in vain before the decoder is looked at
    uint64_t starvedBytes_ = 0;   // and before the tune ends, when it shows no sign of work
    uint64_t taken_ = 0;          // on the playback thread
    std::atomic<uint64_t> missed_{0};  // all the mixer asked for and did not get, on the playback thread
    std::atomic<bool> broken_{false};
    // The signs of work seen last, and what the mixer had missed when the decoder last showed one.
    uint64_t lastWritten_ = 0;
    uint64_t lastProgress_ = 0;
    music_process::Decoder::Signs lastSigns_;
    bool watched_ = false;        // lastSigns_ were seen since the decoder last wrote or moved on
    uint64_t missedAtWork_ = 0;
    bool ended_ = false;          // how the decoder's process ended, once it has
    int endCode_ = 0;
    int endStatus_ = 0;
};
