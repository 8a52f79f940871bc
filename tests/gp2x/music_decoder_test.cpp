// Music decoded in a process of its own: every form the player reads reaches the mixer as the
// mixer's own player makes it, sample for sample; a damaged file gets one line wherever its fault
// lies; faults that depend on what lies around the player's memory end no run of the program; and
// the decoder's end is its own only when it raised it.
#include <FLAC/stream_encoder.h>
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "gp2x/forms/sound_forms.h"
#include "gp2x/music/board.h"
#include "gp2x/music/decoder.h"
#include "gp2x/music/stream.h"
#include "module_files.h"
#include "sound_files.h"
#include "sound_fixture.h"
#include "vorbis_files.h"

// The mixer's own routine that mixes the music that plays; the tests call it for the samples to
// compare with.
extern "C" void music_mixer(void* udata, Uint8* stream, int len);

namespace {

using namespace sound_files;

constexpr int kBuffer = 1024;           // the mixer's buffer: 256 frames of 16-bit stereo
constexpr size_t kSecond = 44100 * 4;  // bytes of output a second

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An Ogg Vorbis file whose codebooks make the decoder divide by zero once it plays (every page's
// checksum is right).
std::string OggThatDividesByZero() { return ReadFile(std::string(VANTOR_SOURCE_DIR) + "/tests/gp2x/data/ogg-setup-fpe.ogg"); }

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

// Half a second of a 16-bit stereo sine at 44,100 Hz as FLAC in Ogg pages.
std::string OggFlac() {
    std::string out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, 44100);
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                          void* data) {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    if (FLAC__stream_encoder_init_ogg_stream(encoder, nullptr, write, nullptr, nullptr, nullptr, &out) ==
        FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::vector<FLAC__int32> samples;
        for (int i = 0; i < 22050; ++i) samples.insert(samples.end(), 2, std::lround(8000 * std::sin(i * 0.0628)));
        FLAC__stream_encoder_process_interleaved(encoder, samples.data(), 22050);
        FLAC__stream_encoder_finish(encoder);
    }
    FLAC__stream_encoder_delete(encoder);
    return out;
}

XmOptions XmWith(void (*set)(XmOptions&)) {
    XmOptions o;
    set(o);
    return o;
}

int Loudest(const std::string& pcm) {
    int loudest = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        loudest = std::max(loudest, std::abs(int{static_cast<int16_t>(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8)}));
    return loudest;
}

// Where two runs of samples first differ, for the message of a failed comparison.
std::string FirstDifference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
           std::to_string(at) + " (" + std::to_string(at / double(kSecond)) + " s)";
}

// The sound objects as start-up makes them, with the playback thread paused: the tests take the
// music from the hook themselves, as that thread would, only faster.
class MusicDecoding : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        SDL_PauseAudio(1);
    }
    void TearDown() override {
        HaltMusic();
        SDL_PauseAudio(0);
        SoundFixture::TearDown();
    }

    // Up to `bytes` of what the music hook mixes, a buffer at a time, each as soon as the decoder
    // has written it, until the music stops (the sound commands followed meanwhile) or 120 s
    // have passed.
    static std::string Pull(size_t bytes) {
        std::string out;
        std::vector<Uint8> buffer(kBuffer);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (out.size() < bytes && CurrentMusic != nullptr) {
            if (CurrentMusic->Buffered() < kBuffer) {
                if (std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                FollowMusic();
                continue;
            }
            std::fill(buffer.begin(), buffer.end(), Uint8{0});
            MusicStream::Mix(CurrentMusic, buffer.data(), kBuffer);
            out.append(reinterpret_cast<const char*>(buffer.data()), kBuffer);
        }
        return out;
    }

    // What PLAYMUSIC of a file on the card prints while up to `bytes` of its music are taken.
    std::string PlayAndPull(const std::string& name, size_t bytes, std::string* pcm = nullptr) {
        String text(Path(name).c_str());
        return Printed([&] {
            PLAYMUSIC(text);
            const std::string pulled = Pull(bytes);
            if (pcm != nullptr) *pcm = pulled;
        });
    }

    // The first `bytes` of the music of the file as the mixer's own player makes it in this process,
    // from the bytes it is given (the layout the check makes, if any), looped for ever, at the
    // mixer volume `volume`: what the mixer's playback thread mixed before music had a process of
    // its own.
    static std::string AsTheMixerPlaysIt(const std::string& name, const std::string& file, size_t bytes, int volume) {
        // As a fresh process has it: the MIDI player dithers with a table it makes from rand(), once
        // per process, and the tests before may have drawn numbers.
        std::srand(1);
        // The mixer's Ogg Vorbis player keeps the buffers it converts a stream's output in: that
        // memory is the mixer's, and the leak checker of the sanitizer build is told so.
        struct MixersOwnMemory {
#if defined(__SANITIZE_ADDRESS__)
            MixersOwnMemory() { __lsan_disable(); }
            ~MixersOwnMemory() { __lsan_enable(); }
#else
            MixersOwnMemory() = default;
#endif
        };
        [[maybe_unused]] const MixersOwnMemory mixersOwn;
        const SoundCheck check = CheckMusicFile(name.c_str(), reinterpret_cast<const uint8_t*>(file.data()), file.size());
        EXPECT_EQ(check.verdict, SoundVerdict::Playable) << check.why;
        const std::string given = check.layout.empty() ? file : std::string(check.layout.begin(), check.layout.end());
        SDL_RWops* stream = SDL_RWFromConstMem(given.data(), static_cast<int>(given.size()));
        Mix_Music* music = Mix_LoadMUSType_RW(stream, MusicReaderFor(check.form), 0);
        EXPECT_NE(music, nullptr) << Mix_GetError();
        std::string out;
        if (music != nullptr) {
            Mix_PlayMusic(music, -1);
            const int before = Mix_VolumeMusic(volume);
            std::vector<Uint8> buffer(kBuffer);
            while (out.size() < bytes) {
                std::fill(buffer.begin(), buffer.end(), Uint8{0});
                music_mixer(nullptr, buffer.data(), kBuffer);
                out.append(reinterpret_cast<const char*>(buffer.data()), kBuffer);
            }
            Mix_HaltMusic();
            Mix_FreeMusic(music);
            Mix_VolumeMusic(before);
        }
        SDL_RWclose(stream);
        return out;
    }

    struct Song {
        const char* what;
        std::string name;
        std::string bytes;
        double seconds;       // of music compared, through a loop of the song where it is shorter
        double volume = 1.0;  // as SetMusicVolume takes it
    };

    // Each song, played through PLAYMUSIC, is heard and mixes exactly the samples of the mixer's
    // own player.
    void ExpectTheMixersOwnSamples(const std::vector<Song>& songs) {
        for (const Song& song : songs) {
            SCOPED_TRACE(song.what);
            ASSERT_FALSE(song.bytes.empty());
            card.Write(song.name, song.bytes);
            const size_t bytes = static_cast<size_t>(song.seconds * kSecond) / kBuffer * kBuffer;
            std::string heard;
            String text(Path(song.name).c_str());
            EXPECT_EQ(Printed([&] {
                          PLAYMUSIC(text);
                          SetMusicVolume(song.volume);
                          heard = Pull(bytes);
                      }),
                      "");
            ASSERT_EQ(heard.size(), bytes);
            EXPECT_GT(Loudest(heard), 50) << "nothing is heard";
            const std::string own = AsTheMixerPlaysIt(song.name, song.bytes, bytes, Mix_VolumeMusic(-1));
            EXPECT_TRUE(heard == own) << FirstDifference(heard, own);
            HaltMusic();
        }
    }

    // An MP3 of the sine, encoded by lame with the options; empty when lame fails.
    std::string Lame(const std::string& options, double seconds = 1) {
        card.Write("source.wav", PcmWav(static_cast<int>(seconds * 44100)));
        const std::string command = "lame --quiet " + options + " '" + Path("source.wav") + "' '" + Path("lame.mp3") + "'";
        if (std::system(command.c_str()) != 0) return "";
        return card.Read("lame.mp3");
    }
};

TEST_F(MusicDecoding, EveryFormReachesTheMixerAsItsOwnPlayerMakesIt) {
    const std::string game = std::string(VANTOR_BINARY_DIR) + "/game/music/";
    const std::vector<Song> songs = {
        {"the title's tune, through its loop", "music/14.mp3", ReadFile(game + "14.mp3"), 16},
        {"the play's tune, through its loop", "music/5.mp3", ReadFile(game + "5.mp3"), 28},
        {"the end's tune, through its loop", "music/4.mp3", ReadFile(game + "4.mp3"), 22},
        {"the play's tune at half volume", "music/5.mp3", ReadFile(game + "5.mp3"), 2, 0.5},
        {"WAV, a quarter of a second looped", "music/song.wav", PcmWav(11025), 3},
        {"WAV at a quarter volume", "music/song.wav", PcmWav(11025), 1, 0.25},
        {"AIFF with an odd chunk before COMM", "music/song.aiff", AiffWithOddChunk(), 2},
        {"FLAC without a total", "music/song.flac", FlacWithoutTotal(), 2},
        {"Ogg Vorbis", "music/song.ogg", VorbisFile(22050, 2, 1), 3},
        {"chained Ogg Vorbis", "music/chain.ogg", VorbisChain({{8000, 1, 0.5}, {22050, 2, 0.5}}), 3},
        {"31-sample module", "music/song.mod", LongModule(2), 5},
        {"15-sample module", "music/song15.mod", Mod15(), 3},
        {"XM", "music/song.xm", Xm(), 3},
        {"XM with an envelope", "music/env.xm", Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true; })), 3},
        {"S3M", "music/song.s3m", S3m(), 3},
        {"IT", "music/song.it", It(), 3},
        {"MTM", "music/song.mtm", Mtm(), 3},
    };
    ExpectTheMixersOwnSamples(songs);
}

// MIDI through the mixer's FluidSynth player, which the decoder program loads only for it, when
// a soundfont is named: the same samples as the mixer's own player in this process.
TEST_F(MusicDecoding, MidiThroughItsSoundfontReachesTheMixerAsItsOwnPlayerMakesIt) {
    const char* soundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (access(soundfont, R_OK) != 0) GTEST_SKIP() << "no soundfont at " << soundfont;
    // The mixer looks for its soundfonts when it opens: it is opened again, with this one named.
    const char* before = std::getenv("SDL_SOUNDFONTS");
    const std::string kept = before != nullptr ? before : "";
    setenv("SDL_SOUNDFONTS", soundfont, 1);
    DestroySoundObjects();
    CreateSoundObjects();
    SDL_PauseAudio(1);
    ExpectTheMixersOwnSamples({{"eight notes, looped", "music/song.mid", Midi(1, MidiTrackEvents()), 6}});
    if (before != nullptr) setenv("SDL_SOUNDFONTS", kept.c_str(), 1);
    else unsetenv("SDL_SOUNDFONTS");
}

// MP3 files that the player reads, whatever lies before their frames, and however their frames
// give their length.
TEST_F(MusicDecoding, Mp3ShapesThatThePlayerReadsPlay) {
    const std::string plain = Lame("");
    if (plain.empty()) GTEST_SKIP() << "lame is not installed";
    const auto id3 = [](const std::string& body) {
        const uint32_t n = static_cast<uint32_t>(body.size());
        return std::string("ID3\x03\x00\x00", 6) + Be((n >> 21 & 0x7F) << 24 | (n >> 14 & 0x7F) << 16 | (n >> 7 & 0x7F) << 8 | (n & 0x7F), 4) + body;
    };
    const std::string tag = id3("TIT2" + Be(5, 4) + std::string(2, '\0') + std::string(1, '\0') + "tune" + std::string(100, '\0'));
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>(i * 37 % 0xE0);
    const std::vector<Song> songs = {
        {"plain", "music/plain.mp3", plain, 2},
        {"two ID3v2 tags first", "music/tags.mp3", tag + tag + plain, 2},
        {"4 KB of junk before the first frame", "music/junk.mp3", junk + plain, 2},
        {"free format", "music/free.mp3", Lame("--freeformat -b 320"), 2},
        {"cut short inside a frame", "music/cut.mp3", plain.substr(0, plain.size() / 2 + 7), 2},
    };
    ExpectTheMixersOwnSamples(songs);
}

// A damaged file gets one line and no music, whether its fault lies in its layout, at its start
// or seconds into the song, and whether the check, the mixer's loader or the player finds it.
TEST_F(MusicDecoding, DamagedMusicGetsOneLineWhereverItsFaultLies) {
    struct Damaged {
        const char* what;
        const char* name;
        std::string bytes;
        std::string line;  // {} stands for the file's path
    };
    const std::vector<Damaged> cases = {
        {"Ogg whose codebooks divide by zero", "music/fpe.ogg", OggThatDividesByZero(),
         "PLAYMUSIC: failed to decode file: {} (the player crashed on it: Floating point exception)\n"},
        {"a chain whose second stream divides by zero, 20 s in", "music/late.ogg", OggChainFaultingAfter(20),
         "PLAYMUSIC: failed to decode file: {} (the player crashed on it: Floating point exception)\n"},
        {"FLAC whose frames have one channel of two", "music/mono.flac", Flac(2, 16, 44100, 2, 1),
         "PLAYMUSIC: failed to decode file: {} (FLAC frame of another format than its stream)\n"},
        {"Ogg FLAC named .flac", "music/ogg.flac", OggFlac(),
         "PLAYMUSIC: failed to decode file: {} (an Ogg FLAC stream, which the music player does not read)\n"},
        {"text", "music/text", "these bytes are no music at all", "PLAYMUSIC:\nModule format not recognized\n"},
    };
    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.what);
        ASSERT_FALSE(d.bytes.empty());
        card.Write(d.name, d.bytes);
        std::string line = d.line;
        if (const size_t at = line.find("{}"); at != std::string::npos) line.replace(at, 2, Path(d.name));
        EXPECT_EQ(PlayAndPull(d.name, 60 * kSecond), line);
        EXPECT_EQ(CurrentMusic, nullptr);
        EXPECT_EQ(StoredMusicVolume, 1.0);
    }
}

// Modules whose player reads outside its memory while it plays them: in the program's process,
// whether the read faults depends on what lies around that memory (the sanitizer build died of
// them). In the decoder's process they play or get one line, and the program goes on with the
// next tune.
TEST_F(MusicDecoding, FaultsThatDependOnTheDecodersMemoryEndNoRun) {
    std::string cutXm = Xm(XmWith([](XmOptions& o) { o.emptyInstruments = 2; }));
    cutXm.resize(cutXm.size() - 10);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"MTM whose orders name three patterns past its one", Mtm(std::string("\x01\x02\x03", 3))},
        {"MTM of 32 channels whose orders name patterns far past its one", Mtm(std::string("\x05\x09\xC8", 3), 32)},
        {"XM playing an empty instrument after an envelope",
         Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.emptyInstruments = 1, o.emptyNoteRow = 4; }))},
        {"XM naming an instrument past the count after an envelope",
         Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.strayNoteRow = 4; }))},
        {"XM whose sustain point is past the twelve", Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.sustainPoint = 200; }))},
        {"XM cut inside its empty instruments", cutXm},
    };
    card.Write("music/whole.wav", PcmWav(11025));
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        card.Write("music/odd.mod", bytes);
        const std::string printed = PlayAndPull("music/odd.mod", 20 * kSecond);
        const std::vector<std::string> lines = Lines(printed);
        if (!printed.empty()) {
            const bool decoderLine = lines.size() == 1 && lines[0].rfind("PLAYMUSIC: failed to decode file: " + Path("music/odd.mod") + " (", 0) == 0;
            const bool mixerLine = lines.size() == 2 && lines[0] == "PLAYMUSIC:";
            EXPECT_TRUE(decoderLine || mixerLine) << printed;
            EXPECT_EQ(CurrentMusic, nullptr);
        }
        std::string pcm;
        EXPECT_EQ(PlayAndPull("music/whole.wav", kSecond, &pcm), "");
        EXPECT_GT(Loudest(pcm), 7000) << "the next tune is heard";
    }
}

// Where no decoder process can be made, the music plays in the program, checked as the program
// checked it before music had a process of its own: of the tracker modules, only the 31-sample
// module is taken, and every other one, damaged or not, gets the player's own refusal there
// instead of a player that may read outside its memory in the program's process. Each file is
// played in a child with a deadline, the player run for a few seconds of music.
TEST_F(MusicDecoding, InTheProgramOnlyTheModulesItCanCheckPlay) {
    std::string cutXm = Xm(XmWith([](XmOptions& o) { o.emptyInstruments = 2; }));
    cutXm.resize(cutXm.size() - 10);
    const std::string refused = "PLAYMUSIC:\nModule format not recognized\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::string printed;  // after the line that says the music plays in the program
    };
    const std::vector<Case> cases = {
        {"a 31-sample module", LongModule(2), "plays\n"},
        {"a 15-sample module", Mod15(), refused + "no music\n"},
        {"XM", Xm(), refused + "no music\n"},
        {"XM playing an empty instrument after an envelope",
         Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.emptyInstruments = 1, o.emptyNoteRow = 4; })), refused + "no music\n"},
        {"XM whose sustain point is past the twelve", Xm(XmWith([](XmOptions& o) { o.volumeEnvelope = true, o.sustainPoint = 200; })),
         refused + "no music\n"},
        {"XM cut inside its empty instruments", cutXm, refused + "no music\n"},
        {"S3M", S3m(), refused + "no music\n"},
        {"IT", It(), refused + "no music\n"},
        {"MTM of 32 channels whose orders name patterns far past its one", Mtm(std::string("\x05\x09\xC8", 3), 32), refused + "no music\n"},
        {"a DSM mark and 200 channels", "DSM\x10" + std::string(4, '\0') + std::string(1, '\xC8') + std::string(4000, '\x01'), refused + "no music\n"},
        {"a UNI mark and 255 channels", "UN06" + std::string(1, '\xFF') + std::string(4000, '\x01'), refused + "no music\n"},
    };
    const std::string inProgram = "PLAYMUSIC: music plays in the program: the decoder program that VANTOR_MUSIC_DECODER names cannot be "
                                  "started (No such file or directory)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card.Write("music/song.mod", c.bytes);
        const ChildResult r = RunWithDeadline(
            [&] {
                setenv("VANTOR_MUSIC_DECODER", Path("no-decoder").c_str(), 1);
                PLAYMUSIC(String(Path("music/song.mod").c_str()));
                std::vector<Uint8> buffer(kBuffer);
                for (size_t mixed = 0; InProgramMusic != nullptr && mixed < 5 * kSecond; mixed += kBuffer)
                    music_mixer(nullptr, buffer.data(), kBuffer);
                std::printf("%s\n", InProgramMusic != nullptr ? "plays" : "no music");
            },
            60);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, inProgram + c.printed);
    }
}

// ---- The decoder process alone ------------------------------------------------------------

// A board for the decoder as the program makes it: a sealed memory file of a header and a ring
// of `chunks` buffers.
struct TestBoard {
    explicit TestBoard(uint64_t chunks = 8) {
        file = memfd_create("test-board", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        size = music_board::kHeaderBytes + chunks * kBuffer;
        if (file < 0 || ftruncate(file, static_cast<off_t>(size)) != 0) return;
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (mapped == MAP_FAILED) return;
        board = new (mapped) music_board::Board{};
        board->magic = music_board::kMagic;
        board->ringBytes = chunks * kBuffer;
        board->startLeadBytes = chunks * kBuffer;  // the whole ring from the start
        board->chunkBytes = kBuffer;
        board->loops = -1;
        board->frequency = 44100;
        board->format = AUDIO_S16LSB;
        board->channels = 2;
        board->program = getpid();
    }
    ~TestBoard() {
        if (board != nullptr) munmap(board, size);
        if (file >= 0) close(file);
    }
    int file = -1;
    size_t size = 0;
    music_board::Board* board = nullptr;
};

// Runs the decoder on the file at path in a child of this process (whose mixer must be closed);
// signal (if any) is sent to it once it has filled its ring and sleeps. Its wait status, or -1
// when it did not end within 60 s.
int RunDecoder(const std::string& path, TestBoard& board, int signal = 0) {
    std::snprintf(board.board->name, sizeof board.board->name, "%s", path.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        music_decoder::Run(file, dup(board.file));
    }
    // A fork that failed leaves no pid: kill(-1) and waitpid(-1) would reach every process.
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool sent = signal == 0;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (!sent && board.board->written.load() >= board.board->ringBytes && board.board->waiting.load() == 1) {
            kill(pid, signal);
            sent = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The decoder writes down a signal that ends it, and whether it sent it itself (a fault of the
// player, or its budget of processor time, used up) or another process did.
TEST(MusicDecoderProcess, ItsEndIsItsOwnOnlyWhenItRaisedIt) {
    TempDir card;
    card.Write("fpe.ogg", OggThatDividesByZero());
    card.Write("song.wav", PcmWav(44100));
    ASSERT_GT(music_decoder::MeasureSpeed(), 0u);
    struct Case {
        const char* what;
        const char* file;
        int send;
        int signal;
        int fromOutside;
    };
    const Case cases[] = {
        {"the player divides by zero", "fpe.ogg", 0, SIGFPE, 0},
        {"a segmentation fault sent from outside", "song.wav", SIGSEGV, SIGSEGV, 1},
        {"a budget's signal sent from outside", "song.wav", SIGPROF, SIGPROF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard board;
        ASSERT_NE(board.board, nullptr);
        const int status = RunDecoder(card / c.file, board, c.send);
        ASSERT_NE(status, -1) << "the decoder did not end";
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(board.board->endSignal.load(), c.signal);
        EXPECT_EQ(board.board->endSignalFromOutside.load(), c.fromOutside);
    }
}

// A step that goes on without end while it has the processor is ended by its budget, and the
// board says the decoder ended itself.
TEST(MusicDecoderProcess, AStepWithoutEndUsesUpItsBudget) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until the thread calls into the C library, which a step that only "
                    "computes never does";
#endif
    TestBoard board;
    ASSERT_NE(board.board, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        music_decoder::RecordEndSignals(board.board);
        music_decoder::ArmBudget(20'000'000);  // 20 ms
        for (;;) asm volatile("");
    }
    ASSERT_GT(pid, 0) << "no process for the step";
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!WIFSIGNALED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGPROF);
    EXPECT_EQ(board.board->endSignal.load(), SIGPROF);
    EXPECT_EQ(board.board->endSignalFromOutside.load(), 0);
}

// The decoder keeps only a ring ahead of what is taken, and sleeps while the ring is full; what
// it wrote is the mixer's own music.
TEST(MusicDecoderProcess, ItWritesTheRingFullAndWaits) {
    TempDir card;
    card.Write("song.wav", PcmWav(44100 * 4));
    TestBoard board(16);
    ASSERT_NE(board.board, nullptr);
    const int status = RunDecoder(card / "song.wav", board, SIGKILL);
    ASSERT_NE(status, -1) << "the decoder did not sleep with its ring full";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(board.board->written.load(), 16u * kBuffer) << "the ring, and not a buffer more";
    EXPECT_EQ(static_cast<music_board::DecoderState>(board.board->state.load()), music_board::DecoderState::Playing);
    // The sine's first samples (peak 8000), on both channels.
    const auto* samples = reinterpret_cast<const int16_t*>(music_board::Ring(board.board));
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[2], samples[3]);
    EXPECT_EQ(samples[2], std::lround(8000 * std::sin(2 * 3.14159265358979323846 * 441.0 / 44100)));
}


// What a decoder writes as its text reaches the terminal as one line of printable ASCII: no
// control, in any encoding a terminal may read, gets through.
TEST(MusicBoard, ADecodersTextIsPrintedAsPrintableAsciiOnly) {
    struct Case {
        const char* what;
        std::string text;
        std::string printed;
    };
    const Case cases[] = {
        {"plain words", "Module format not recognized", "Module format not recognized"},
        {"an escape sequence", "\x1B[2Jcleared", "?[2Jcleared"},
        {"a control sequence introducer in UTF-8 (C1)", "\xC2\x9B" "31mred", "??31mred"},
        {"a C1 control as one byte", "\x9B" "31m", "?31m"},
        {"bytes that are not UTF-8", "a\xFF\xFE" "b", "a??b"},
        {"letters beyond ASCII", "caf\xC3\xA9", "caf??"},
        {"line ends, a tab and DEL", "one\ntwo\r\tthree\x7F", "one?two??three?"},
        {"text up to its first NUL", std::string("shown\0hidden", 12), "shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(music_board::PrintableText(c.text.data(), c.text.size()), c.printed);
    }
    // A text that fills its field without a NUL ends with the field.
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(music_board::PrintableText(full, sizeof full), "abcd");
}

}  // namespace
