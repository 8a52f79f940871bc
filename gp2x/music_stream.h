// The music as the program has it: the samples of one tune, streamed from its decoder process
// (see gp2x/music_protocol.h) through a ring of shared memory into the mixer's music hook.
//
// The hook mixes what the decoder has written at the music's volume, as the mixer mixes its own
// music; where the decoder has not written yet it leaves silence and never waits. The decoder
// stays a quarter of a second ahead at the start and at most a second ahead later (less when a
// limit of file sizes leaves no room for a second). Nothing the decoder writes is trusted beyond a
// sample.
//
// A tune whose helper ends, or stops answering, before it has started the decoder is asked of
// another helper, on a new board.
#pragma once

#include <SDL.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "gp2x/music_protocol.h"

class MusicStream {
public:
    // Starts the decoding of the music file open at `file` (named `path`, whose extension
    // chooses the reader first) for the mixer's output, which must be open, playing it `loops`
    // times more as the mixer counts them (-1: for ever). Null, with why, when no decoder could
    // be asked for it. The stream takes file, and closes it once the decoder has it.
    static MusicStream* Start(int file, const char* path, int loops, std::string& why);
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
    };
    // How the music goes, from what the board says and, when `look`, from what the helper has
    // reported (a system call: the sound commands look now and then); never waits. Every outcome
    // but Playing is the music's end.
    Outcome Follow(std::string& why, bool look = true);

    // Whether the decoder has begun to write samples; the bytes of samples written and not yet
    // mixed; and the decoder's process (-1 until the helper has said). For the tests.
    bool Flowing() const;
    uint64_t Buffered() const;
    pid_t Decoder() const { return decoder_; }

private:
    MusicStream() = default;
    bool MakeBoard(std::string& why);
    bool Ask(std::string& why);
    void MixInto(Uint8* stream, int len);
    std::string BoardText() const;
    Outcome HowItEnded(std::string& why) const;

    music_wire::HelperRequest job_{};
    int loops_ = -1;
    int file_ = -1;       // the music file and the board, kept until the decoder has started
    int boardFile_ = -1;
    int asked_ = 0;
    music_wire::Board* board_ = nullptr;
    size_t mapped_ = 0;
    int reports_ = -1;
    uint32_t helper_ = 0;  // the helper asked, and when, and how many looks have found no answer
    std::chrono::steady_clock::time_point askedAt_{};
    int looksAsked_ = 0;
    int looksGone_ = 0;  // since the helper was seen gone while the decoder played
    uint64_t ringBytes_ = 0;  // the program's own copies: the board's are the decoder's to scribble on
    uint64_t startLeadBytes_ = 0;
    uint32_t chunkBytes_ = 0;
    uint64_t taken_ = 0;  // on the playback thread
    std::atomic<bool> broken_{false};
    pid_t decoder_ = -1;
    bool ended_ = false;
    int endStatus_ = 0;
    bool helperGone_ = false;
    std::string trouble_;
};
