// Music of every form the player reads, through its trial in a child process: whole files play
// and are heard, damaged ones get one line and no music, wherever in the song their fault lies,
// and the music never plays past what its trial has played.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gp2x/music_trial.h"
#include "module_files.h"
#include "sound_files.h"
#include "sound_fixture.h"
#include "vorbis_files.h"

namespace {

using namespace sound_files;

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/tests/gp2x/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An Ogg Vorbis file whose codebooks make the decoder divide by zero once it plays (every page's
// checksum is right); the sample loader decodes it without a fault.
std::string OggThatDividesByZero() { return ReadFixture("ogg-setup-fpe.ogg"); }

// A chain of a whole stream of `seconds` seconds and then a stream whose codebooks are damaged as
// in the file above: the fault lies that far into the song.
std::string OggChainFaultingAfter(double seconds) {
    std::string chain = VorbisChain({{8000, 1, seconds}, {8000, 1, 0.05}});
    const size_t at = VorbisHeaderAt(chain, 5, 1) + 288;
    if (at >= chain.size() || chain[at] != '\x08') return "";
    chain[at] = '\x09';
    return OggResealed(chain);
}

// A FLAC stream whose stream information gives no total of samples (0: unknown).
std::string FlacWithoutTotal(unsigned frames = 100) {
    std::string f = Flac(2, 16, 44100, frames);
    f[21] = static_cast<char>(f[21] & 0xF0);
    f.replace(22, 4, std::string(4, '\0'));
    return f;
}

// An AIFF file with a chunk of odd length before its COMM chunk.
std::string AiffWithOddChunk() {
    std::string a = Aiff(1, Ext80(22050), 2205);
    a.insert(12, IffChunk("NAME", "tune!"));
    a.replace(4, 4, Be(static_cast<uint32_t>(a.size() - 8), 4));
    return a;
}

XmOptions XmWith(void (*set)(XmOptions&)) {
    XmOptions o;
    set(o);
    return o;
}

class MusicTrials : public SoundFixture {
protected:
    // What PLAYMUSIC of name prints, and the trial's verdict after it, if there is one: the sound
    // commands are called until the music no longer plays behind a trial (at most 60 s).
    std::string PlayUntilTried(const std::string& name) {
        String text(Path(name).c_str());
        return Printed([&] {
            PLAYMUSIC(text);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (Mix_GetMusicHookData() != nullptr && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                SetMusicVolume(1.0);
            }
        });
    }
};

// The trial on its own: what the child reports for files of each outcome, a reader that goes
// round for ever and a decoder that divides by zero among them.
TEST_F(MusicTrials, TheChildTellsHowTheFilePlayed) {
    struct Case {
        const char* what;
        std::string bytes;
        Mix_MusicType type;
        TrialState state;
        std::string why;
    };
    std::string aiff = AiffWithOddChunk(), flac = FlacWithoutTotal(40);
    const std::vector<Case> cases = {
        {"a whole WAV", PcmWav(4410), MUS_WAV, TrialState::Clean, ""},
        {"text as a module", "these bytes are no music at all", MUS_MOD, TrialState::Refused, "Module format not recognized"},
        {"FLAC without a total, as it is", flac, MUS_FLAC, TrialState::Failed, "the player does not come to an end on it"},
        {"AIFF with an odd chunk, as it is", aiff, MUS_WAV, TrialState::Failed, "the player does not come to an end on it"},
        {"Ogg whose codebooks divide by zero", OggThatDividesByZero(), MUS_OGG, TrialState::Failed,
         "the player crashed on it: Floating point exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        MusicTrial trial;
        ASSERT_EQ(trial.Start(c.bytes, c.type), TrialState::Running) << trial.why();
        EXPECT_EQ(trial.WaitForStart(), c.state);
        EXPECT_EQ(trial.why(), c.why);
        EXPECT_EQ(trial.FailureIsTheFiles(), c.state == TrialState::Failed || c.state == TrialState::Refused);
    }
}

// Every form the player reads and plays correctly plays through PLAYMUSIC, is heard, and its
// trial ends clean; the next time it plays at once.
TEST_F(MusicTrials, WholeMusicOfEveryFormPlays) {
    struct Song {
        const char* what;
        const char* name;
        std::string bytes;
        int peak;  // at least this loud
    };
    const std::vector<Song> songs = {
        {"WAV", "music/song.wav", PcmWav(44100), 7000},
        {"AIFF with an odd chunk before COMM", "music/song.aiff", AiffWithOddChunk(), 6000},
        {"FLAC without a total", "music/song.flac", FlacWithoutTotal(), 90},
        {"Ogg Vorbis", "music/song.ogg", VorbisFile(22050, 2, 1), 8000},
        {"chained Ogg Vorbis", "music/chain.ogg", VorbisChain({{8000, 1, 0.5}, {22050, 2, 0.5}}), 8000},
        {"31-sample module", "music/song.mod", LongModule(4), 4000},
        {"15-sample module", "music/song15.mod", Mod15(), 4000},
        {"XM", "music/song.xm", Xm(), 4000},
        {"XM with envelopes", "music/env.xm", Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true; })), 4000},
        {"XM naming an empty instrument, no envelope", "music/empty.xm",
         Xm(XmWith([](XmOptions& o) { o.emptyInstruments = 1, o.emptyNoteRow = 4; })), 4000},
        {"S3M", "music/song.s3m", S3m(), 4000},
        {"IT", "music/song.it", It(), 4000},
    };
    for (const Song& song : songs) {
        SCOPED_TRACE(song.what);
        ASSERT_FALSE(song.bytes.empty());
        card.Write(song.name, song.bytes);
        EXPECT_EQ(PlayUntilTried(song.name), "");
        ASSERT_NE(CurrentMusic, nullptr);
        EXPECT_EQ(Mix_GetMusicHookData(), nullptr) << "the trial ended clean";
        EXPECT_GT(MixerTap::PeakOver(8820), song.peak);
        // The verdict is kept: the second time, the music plays at once, with no trial.
        String name(Path(song.name).c_str());
        EXPECT_EQ(Printed([&] { PLAYMUSIC(name); }), "");
        ASSERT_NE(CurrentMusic, nullptr);
        EXPECT_EQ(Mix_GetMusicHookData(), nullptr);
        EXPECT_GT(MixerTap::PeakOver(8820), song.peak);
        HaltMusic();
    }
}

// A damaged file gets one line and no music, whether the fault lies in its layout, at its start
// or seconds into the song; the second time, the same line at once.
TEST_F(MusicTrials, DamagedMusicGetsOneLineWhereverItsFaultLies) {
    std::string cutXm = Xm(XmWith([](XmOptions& o) { o.emptyInstruments = 2; }));
    cutXm.resize(cutXm.size() - 10);
    struct Damaged {
        const char* what;
        const char* name;
        std::string bytes;
        std::string line;  // after the name
    };
    const std::vector<Damaged> cases = {
        {"Ogg whose codebooks divide by zero", "music/fpe.ogg", OggThatDividesByZero(),
         " (the player crashed on it: Floating point exception)"},
        {"a chain whose second stream divides by zero, 20 s in", "music/late.ogg", OggChainFaultingAfter(20),
         " (the player crashed on it: Floating point exception)"},
        {"XM playing an empty instrument after an envelope", "music/empty.xm",
         Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.emptyInstruments = 1, o.emptyNoteRow = 4; })),
         " (XM notes that play an instrument without samples after an envelope)"},
        {"XM naming an instrument past the count after an envelope", "music/stray.xm",
         Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.strayNoteRow = 4; })),
         " (XM notes that play an instrument without samples after an envelope)"},
        {"XM whose sustain point is past the twelve", "music/sustain.xm",
         Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.sustainPoint = 200; })),
         " (XM envelope that points past its twelve points)"},
        {"XM cut inside its empty instruments", "music/cut.xm", cutXm, " (XM file cut short)"},
    };
    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.what);
        ASSERT_FALSE(d.bytes.empty());
        card.Write(d.name, d.bytes);
        const std::string line = "PLAYMUSIC: failed to decode file: " + Path(d.name) + d.line + "\n";
        for (int time = 0; time < 2; ++time) {
            EXPECT_EQ(PlayUntilTried(d.name), line) << "time " << time;
            EXPECT_EQ(CurrentMusic, nullptr);
            EXPECT_EQ(Mix_PlayingMusic(), 0);
            EXPECT_EQ(Mix_GetMusicHookData(), nullptr);
        }
    }
    card.Write("music/text", "these bytes are no music at all");
    EXPECT_EQ(PlayUntilTried("music/text"), "PLAYMUSIC:\nModule format not recognized\n");
}

// Behind its trial, the music mixes only what the child has mixed without fault: once the child
// has stopped at the fault, the music here plays on as far as the child came, short of the
// fault, and then is silent.
TEST_F(MusicTrials, TheMusicNeverPlaysPastItsTrial) {
    const std::string chain = OggChainFaultingAfter(60);  // a whole minute, then the fault
    ASSERT_FALSE(chain.empty());
    MusicTrial trial;
    ASSERT_EQ(trial.Start(chain, MUS_OGG), TrialState::Running);
    TrialState state = trial.WaitForStart();
    if (state == TrialState::Running) {
        SDL_PauseAudio(1);  // the test mixes, as the playback thread would
        SDL_RWops* stream = SDL_RWFromConstMem(chain.data(), static_cast<int>(chain.size()));
        Mix_Music* music = Mix_LoadMUSType_RW(stream, MUS_OGG, 0);
        ASSERT_NE(music, nullptr);
        Mix_PlayMusic(music, -1);
        std::vector<Uint8> buffer(1024);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((state = trial.Poll()) == TrialState::Running && std::chrono::steady_clock::now() < deadline)
            MusicTrial::MixBehind(&trial, buffer.data(), static_cast<int>(buffer.size()));
        // What the child mixed before its fault still plays; then nothing more.
        for (uint64_t before = ~uint64_t{0}; trial.Played() != before;) {
            before = trial.Played();
            MusicTrial::MixBehind(&trial, buffer.data(), static_cast<int>(buffer.size()));
        }
        const uint64_t played = trial.Played();
        for (int i = 0; i < 100; ++i) {
            std::fill(buffer.begin(), buffer.end(), Uint8{0});
            MusicTrial::MixBehind(&trial, buffer.data(), static_cast<int>(buffer.size()));
            EXPECT_EQ(buffer, std::vector<Uint8>(1024, 0));
        }
        EXPECT_EQ(trial.Played(), played) << "nothing more is mixed";
        // The first stream plays as 8000 Hz converted to 44,100: 60 s of it are 43.5 s of output.
        EXPECT_LT(played, uint64_t{44} * 44100 * 4) << "the music stopped short of the fault";
        Mix_FreeMusic(music);
        SDL_RWclose(stream);
        SDL_PauseAudio(0);
    }
    EXPECT_EQ(state, TrialState::Failed);
    EXPECT_EQ(trial.why(), "the player crashed on it: Floating point exception");
}

}  // namespace
