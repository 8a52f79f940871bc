// Every form of sound file the mixer reads, damaged and whole: a damaged one gets one line and an
// empty slot or no music, and the program goes on; a whole one loads and sounds as it always did.
// Names that are not regular files are refused at once.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gp2x/sound.h"
#include "gp2x/forms/sound_forms.h"
#include "sound_files.h"
#include "sound_fixture.h"

// The mixer's FLAC sample loader keeps a little memory of every file it loads; that is its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:Mix_LoadFLAC_RW\n"; }

namespace {

using namespace sound_files;

const char* const kBadRate = "sample rate not 1000 to 384000 Hz";
const char* const kBadChannels = "channel count not 1 to 8";

// A FLAC file with the total of samples of its stream information set to total.
std::string FlacWithTotal(std::string f, uint64_t total) {
    f[21] = static_cast<char>((f[21] & 0xF0) | (total >> 32 & 0x0F));
    for (int i = 0; i < 4; ++i) f[22 + i] = static_cast<char>(total >> (24 - 8 * i));
    return f;
}

class SoundForms : public SoundFixture {
protected:
    // The decoded samples of the file loaded into slot n (empty when the slot is).
    std::string Loaded(const std::string& name, int n) {
        String text(Path(name).c_str());
        LoadSound(text, n, 0);
        const Mix_Chunk* chunk = SoundSlots[n].chunk;
        return chunk == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(chunk->abuf), chunk->alen);
    }
};

struct Damaged {
    const char* what;
    std::string bytes;
    const char* failure;
};

// The forms that the check let through before, each of which crashed the sample loader: one line,
// an empty slot, and the other sounds play on.
TEST_F(SoundForms, DamagedSamplesOfEveryFormGetOneLine) {
    const std::vector<Damaged> cases = {
        {"RIFFWAVE at 0 Hz", RiffWave(PcmChunks(300, 1, 0)), kBadRate},
        {"RIFFWAVE at 1 Hz", RiffWave(PcmChunks(300, 1, 1)), kBadRate},
        {"RIFFWAVE of 0 channels", RiffWave(PcmChunks(300, 0)), kBadChannels},
        {"WAVEWAVE at 0 Hz", WaveWave(PcmChunks(300, 1, 0)), kBadRate},
        {"WAVEWAVE at 1 Hz", WaveWave(PcmChunks(300, 1, 1)), kBadRate},
        {"WAVEWAVE of 0 channels", WaveWave(PcmChunks(300, 0)), kBadChannels},
        {"AIFF of 200 channels", Aiff(200, Ext80(22050)), kBadChannels},
        {"AIFF at 1 Hz", Aiff(1, Ext80(1)), kBadRate},
        {"AIFF at -22050 Hz", Aiff(1, Ext80(-22050)), kBadRate},
        {"AIFF of 0 channels", Aiff(0, Ext80(22050)), kBadChannels},
        {"8SVX at 1 Hz", Svx(1), kBadRate},
        {"VOC type 9 at 1 Hz", Voc9(1, 1), kBadRate},
        {"VOC type 9 of 0 channels", Voc9(22050, 0), kBadChannels},
        {"VOC with a block after its terminator", Voc9(22050, 1) + VocBlock(2, Pcm16(10)), "VOC bytes after the terminator"},
        {"VOC of 16-bit samples with a silence block",
         VocHeader() + VocBlock(9, Le(22050, 4) + Le(16, 1) + Le(1, 1) + Le(4, 2) + Le(0, 4) + Pcm16(300)) +
             VocBlock(3, Le(999, 2) + Le(0xA6, 1)) + VocBlock(2, Pcm16(300)) + std::string(1, '\0'),
         "VOC silence outside plain 8-bit sound of its rate"},
        {"VOC with an extended block for mono sound",
         VocHeader() + VocBlock(8, Le(65536 - 5804, 2) + Le(0, 1) + Le(0, 1)) + VocBlock(1, Le(0xA6, 1) + Le(0, 1) + std::string(300, '\x80')) +
             std::string(1, '\0'),
         "VOC extended block not 8-bit stereo"},
        {"VOC with an empty continuation before another",
         Voc1(0xA6).insert(26 + 4 + 302, VocBlock(2, "") + VocBlock(2, std::string(10, '\x80'))),
         "VOC sound block without samples"},
        {"VOC with a silence of no samples between sounds",
         Voc1(0xA6).insert(26 + 4 + 302, VocBlock(3, Le(0, 2) + Le(0xA6, 1)) + VocBlock(2, std::string(10, '\x80'))),
         "VOC sound block without samples"},
        {"VOC with a silence at another rate, which the loader scales to no samples",
         VocHeader() + VocBlock(1, Le(0x6F, 1) + Le(0, 1) + std::string(6, '\x80')) + VocBlock(3, Le(2, 2) + Le(0xCA, 1)) +
             VocBlock(2, std::string(3, '\x80')) + std::string(1, '\0'),
         "VOC silence outside plain 8-bit sound of its rate"},
        {"Ogg Vorbis at 1 Hz", OggPage(2, 0, VorbisId(1, 1)), kBadRate},
    };
    card.Write("wav/other.wav", PcmWav(441));
    ASSERT_FALSE(Loaded("wav/other.wav", 3).empty());
    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectSoundRefused(d.bytes, d.failure);
        StopAllSounds();
        EXPECT_GE(PlaySound(3, 0, 1), 3 * 256) << "the other sounds play on";
    }
}

// The music reader takes AIFF files too; each of these crashed it.
TEST_F(SoundForms, DamagedMusicOfEveryFormGetsOneLine) {
    const std::vector<Damaged> cases = {
        {"AIFF of 200 channels", Aiff(200, Ext80(22050)), kBadChannels},
        {"AIFF at 1 Hz", Aiff(1, Ext80(1)), kBadRate},
        {"AIFF at -22050 Hz", Aiff(1, Ext80(-22050)), kBadRate},
        {"AIFF of 0 channels", Aiff(0, Ext80(22050)), kBadChannels},
        {"WAV at 0 Hz after a JUNK chunk", Riff(Chunk("JUNK", std::string(28, '\0')) + PcmChunks(300, 1, 0)), kBadRate},
        {"Ogg Vorbis of 0 channels", OggPage(2, 0, VorbisId(22050, 0)), kBadChannels},
        {"FLAC whose frames have one channel of two", Flac(2, 16, 44100, 2, 1), "FLAC frame of another format than its stream"},
        {"FLAC with 13 frames missing", Flac(2, 16, 44100, 3, 0, 13), "FLAC stream with frames missing"},
    };
    card.Write("music/whole.wav", PcmWav(44100));
    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectMusicRefused("music/whole.wav", "music/song.aiff", d.bytes, d.failure);
    }
}

// Whole files of each form load as before; a WAV whose format chunk follows a chunk that the
// loaders do not skip loads too, and gives the same samples as the plain file.
TEST_F(SoundForms, WholeSamplesOfEveryFormLoad) {
    card.Write("wav/plain.wav", Riff(PcmChunks(300)));
    const std::string plain = Loaded("wav/plain.wav", 1);
    ASSERT_FALSE(plain.empty());
    struct Whole {
        const char* what;
        std::string bytes;
        bool samePcm;  // holds the same samples as the plain file
    };
    const std::vector<Whole> cases = {
        {"RIFFWAVE", RiffWave(PcmChunks(300)), true},
        {"WAVEWAVE", WaveWave(PcmChunks(300)), true},
        {"a JUNK chunk before the format", Riff(Chunk("JUNK", std::string(28, '\0')) + PcmChunks(300)), true},
        {"a bext chunk before the format", Riff(Chunk("bext", std::string(602, '\0')) + PcmChunks(300)), true},
        {"fact and LIST chunks before the format", Riff(Chunk("fact", Le(300, 4)) + Chunk("LIST", "INFO") + PcmChunks(300)), true},
        {"AIFF", Aiff(1, Ext80(22050)), false},
        {"AIFF of 8 channels", Aiff(8, Ext80(44100)), false},
        {"8SVX", Svx(8000), false},
        {"VOC type 1", Voc1(0xA6), false},
        {"VOC type 9", Voc9(22050, 1), false},
        {"VOC type 9, stereo", Voc9(44100, 2), false},
        {"VOC of 8-bit samples with silence, a loop and text",
         VocHeader() + VocBlock(5, "hi") + VocBlock(6, Le(3, 2)) + VocBlock(1, Le(0xA6, 1) + Le(0, 1) + std::string(300, '\x80')) +
             VocBlock(3, Le(999, 2) + Le(0xA6, 1)) + VocBlock(2, std::string(300, '\x90')) + VocBlock(7, "") + std::string(1, '\0'),
         false},
        {"VOC with an extended block for stereo sound",
         VocHeader() + VocBlock(8, Le(65536 - 5804, 2) + Le(0, 1) + Le(1, 1)) + VocBlock(1, Le(0xA6, 1) + Le(0, 1) + std::string(300, '\x80')) +
             std::string(1, '\0'),
         false},
        {"FLAC, 16-bit stereo", Flac(2, 16, 44100), false},
    };
    for (const Whole& w : cases) {
        SCOPED_TRACE(w.what);
        card.Write("wav/apple.wav", w.bytes);
        std::string samples;
        EXPECT_EQ(Printed([&] { samples = Loaded("wav/apple.wav", 2); }), "");
        ASSERT_FALSE(samples.empty());
        if (w.samePcm) {
            EXPECT_EQ(samples, plain);
        }
        EXPECT_GE(PlaySound(2, 0, 1), 2 * 256);
    }
}

TEST_F(SoundForms, WavMusicWithChunksBeforeItsFormatPlays) {
    const std::vector<std::string> chunks = {Chunk("JUNK", std::string(28, '\0')), Chunk("bext", std::string(602, '\0'))};
    for (const std::string& before : chunks) {
        SCOPED_TRACE(before.substr(0, 4));
        card.Write("music/song.wav", Riff(before + Format(1, 2, 44100, 4, 16) + Chunk("data", Pcm16(44100, 2))));
        EXPECT_EQ(PlayMusic("music/song.wav"), "");
        ASSERT_NE(CurrentMusic, nullptr);
        EXPECT_GT(MixerTap::PeakOver(4410), 7000) << "the sine (peak 8000) is not heard";
        HaltMusic();
    }
}

// A loud AIFF tune (peak 8000) with the given chunks before its COMM chunk.
std::string LoudAiff(const std::string& before, uint32_t frames = 44100) {
    std::string samples;
    for (uint32_t i = 0; i < frames; ++i)
        samples += Be(static_cast<uint16_t>(static_cast<int16_t>(std::lround(8000 * std::sin(i * 0.0628)))), 2);
    const std::string body = "AIFF" + before + IffChunk("COMM", Be(1, 2) + Be(frames, 4) + Be(16, 2) + Ext80(44100)) +
                             IffChunk("SSND", Be(0, 4) + Be(0, 4) + samples);
    return "FORM" + Be(static_cast<uint32_t>(body.size()), 4) + body;
}

// Whole AIFF music plays, also with chunks of odd length before its COMM chunk, which the music
// reader went round on for ever.
TEST_F(SoundForms, WholeAiffMusicPlays) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"COMM and SSND alone", LoudAiff("")},
        {"a NAME chunk of 5 bytes first", LoudAiff(IffChunk("NAME", "tune!"))},
        {"ANNO and COMT chunks of odd lengths first", LoudAiff(IffChunk("ANNO", "made by us") + IffChunk("COMT", std::string(7, '\x01')))},
        {"an odd chunk after the samples", LoudAiff("") + IffChunk("NAME", "end")},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        card.Write("music/song.aiff", bytes);
        EXPECT_EQ(PlayMusic("music/song.aiff"), "");
        ASSERT_NE(CurrentMusic, nullptr);
        EXPECT_GT(MixerTap::PeakOver(4410), 7000) << "the sine (peak 8000) is not heard";
        HaltMusic();
    }
}

// A name that is a pipe, a device or a directory gets one line at once; the loaders never wait on
// it. Each row runs in a child with a deadline, so that a wait fails the row. The child opens the
// mixer itself: a child forked while the mixer's playback thread held its lock would wait for it.
TEST_F(SoundForms, NamesThatAreNotRegularFilesAreRefusedAtOnce) {
    DestroySoundObjects();
    for (const NotRegularFile kind : {NotRegularFile::kPipe, NotRegularFile::kLinkToDevZero, NotRegularFile::kDirectory}) {
        SCOPED_TRACE(Describe(kind));
        std::filesystem::remove_all(Path("wav/apple.wav"));
        std::filesystem::remove_all(Path("music/song.mp3"));
        ASSERT_TRUE(MakeNotRegularFile(kind, Path("wav/apple.wav")));
        ASSERT_TRUE(MakeNotRegularFile(kind, Path("music/song.mp3")));
        const ChildResult r = RunWithDeadline([&] {
            CreateSoundObjects();
            String sound(Path("wav/apple.wav").c_str());
            LoadSound(sound, 2, 0);
            String music(Path("music/song.mp3").c_str());
            PLAYMUSIC(music);
            std::printf("slot %s, music %s\n", SoundSlots[2].chunk == nullptr ? "empty" : "full",
                        CurrentMusic == nullptr ? "none" : "playing");
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, "LoadSound: failed to decode file: " + Path("wav/apple.wav") + " (not a regular file)\n" +
                             "PLAYMUSIC: failed to decode file: " + Path("music/song.mp3") + " (not a regular file)\n" +
                             "slot empty, music none\n");
    }
    CreateSoundObjects();
}

// ---- The check alone, for the forms the tests above do not load ----

struct Verdict {
    const char* what;
    std::string bytes;
    SoundVerdict verdict;
    const char* why;
};

void ExpectVerdicts(const std::vector<Verdict>& cases, const std::function<SoundCheck(const std::string&)>& check) {
    for (const Verdict& v : cases) {
        SCOPED_TRACE(v.what);
        const SoundCheck c = check(v.bytes);
        EXPECT_EQ(c.verdict, v.verdict);
        EXPECT_EQ(c.why, v.why);
    }
}

TEST(SoundCheck, OggStreamsAreVorbisWithRatesAndChannelsTheMixerTakes) {
    const std::string id = OggPage(2, 0, VorbisId(22050, 2));
    std::string badCrc = id;
    badCrc[40] ^= 1;
    const std::vector<Verdict> cases = {
        {"an identification header", id, SoundVerdict::Playable, ""},
        {"a second stream at 1 Hz", id + OggPage(2, 0, VorbisId(1, 1)), SoundVerdict::Refused, kBadRate},
        {"9 channels", OggPage(2, 0, VorbisId(22050, 9)), SoundVerdict::Refused, kBadChannels},
        {"a page whose checksum fails", badCrc, SoundVerdict::Refused, "damaged Ogg page"},
        {"bytes between pages", id + "x" + id, SoundVerdict::Refused, "damaged Ogg page"},
        {"a cut page", id.substr(0, id.size() - 1), SoundVerdict::Refused, "damaged Ogg page"},
        {"a first page that begins no stream", OggPage(0, 0, VorbisId(22050, 2)), SoundVerdict::Refused,
         "Ogg file that does not begin a stream"},
        {"a stream that is not Vorbis", OggPage(2, 0, "\x7f" "FLAC" + std::string(24, '\0')), SoundVerdict::Refused,
         "Ogg stream that is not Vorbis"},
    };
    ExpectVerdicts(cases, [](const std::string& b) { return CheckSampleFile(reinterpret_cast<const uint8_t*>(b.data()), b.size()); });
}

TEST(SoundCheck, FlacIsDecodedAndEveryFrameMatchesItsStream) {
    const auto sample = [](const std::string& b) { return CheckSampleFile(reinterpret_cast<const uint8_t*>(b.data()), b.size()); };
    const auto music = [](const std::string& b) {
        return CheckMusicFile("song.flac", reinterpret_cast<const uint8_t*>(b.data()), b.size());
    };
    const std::string whole = Flac(2, 16, 44100);
    ExpectVerdicts({{"16-bit stereo", whole, SoundVerdict::Playable, ""},
                    {"mono (the mixer's own refusal)", Flac(1, 16, 22050), SoundVerdict::MixerRefusal, "Unable to process FLAC file."},
                    {"frames of another channel count", Flac(2, 16, 44100, 2, 1), SoundVerdict::Refused,
                     "FLAC frame of another format than its stream"},
                    {"cut inside a frame", whole.substr(0, whole.size() - 100), SoundVerdict::Refused, "damaged FLAC stream"},
                    {"at 100 Hz", Flac(2, 16, 100), SoundVerdict::Refused, kBadRate}},
                   sample);
    ExpectVerdicts({{"16-bit stereo", whole, SoundVerdict::Playable, ""},
                    {"mono, which the music reader plays as silence", Flac(1, 16, 22050), SoundVerdict::Refused,
                     "FLAC that is not 16-bit stereo"}},
                   music);
}

// Where frames are missing, the decoder hands over frames of silence for the gap together with the
// next real frame, and the mixer's readers wrote them past the end of their buffer (a gap of 8
// frames of 256 samples did, or a single frame of 4096). Frame numbers that go back are no gap.
TEST(SoundCheck, FlacWithFramesMissingIsRefused) {
    constexpr size_t kFirstFrame = 42, kFrameBytes = 1036;
    const std::string two = Flac(2, 16, 44100, 2);
    const std::string back = FlacWithTotal(two + two.substr(kFirstFrame, kFrameBytes), 768);  // frames 0, 1, 0
    const struct {
        const char* what;
        std::string bytes;
        const char* why;  // null: playable
    } cases[] = {
        {"one frame missing", Flac(2, 16, 44100, 3, 0, 1), "FLAC stream with frames missing"},
        {"13 frames missing", Flac(2, 16, 44100, 3, 0, 13), "FLAC stream with frames missing"},
        {"13 frames missing, no total", FlacWithTotal(Flac(2, 16, 44100, 3, 0, 13), 0), "FLAC stream with frames missing"},
        {"a frame number that goes back", back, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SoundCheck asSample = CheckSampleFile(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        const SoundCheck asMusic = CheckMusicFile("song.flac", reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        for (const SoundCheck& check : {asSample, asMusic}) {
            EXPECT_EQ(check.verdict, c.why == nullptr ? SoundVerdict::Playable : SoundVerdict::Refused);
            EXPECT_EQ(check.why, c.why == nullptr ? "" : c.why);
        }
    }
}

// The music player waits for ever for samples that the stream information announces and the
// stream does not hold: it is given the total that was decoded. A plain file is given as it is.
TEST(SoundCheck, FlacMusicGetsTheTotalThatWasDecoded) {
    const auto totalOf = [](const std::vector<uint8_t>& f) {
        uint64_t total = f[21] & 0x0F;
        for (int i = 22; i < 26; ++i) total = total << 8 | f[i];
        return total;
    };
    const std::string whole = Flac(2, 16, 44100, 3);  // 768 samples
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t given;  // the total of the layout; 0 when the file is given as it is
    };
    const Case cases[] = {
        {"a right total", whole, 0},
        {"no total (0: unknown)", FlacWithTotal(whole, 0), 768},
        {"a total beyond the stream", FlacWithTotal(whole, 5000), 768},
        {"a total short of the stream", FlacWithTotal(whole, 256), 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SoundCheck check = CheckMusicFile("song.flac", reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        ASSERT_EQ(check.verdict, SoundVerdict::Playable) << check.why;
        if (c.given == 0) {
            EXPECT_TRUE(check.layout.empty());
            continue;
        }
        ASSERT_EQ(check.layout.size(), c.bytes.size());
        EXPECT_EQ(totalOf(check.layout), c.given);
        EXPECT_EQ(std::string(check.layout.begin(), check.layout.end()), FlacWithTotal(c.bytes, c.given)) << "only the total changes";
    }
    // The sample loader decodes the whole stream itself: it keeps the file, and refuses a total
    // that is wrong.
    const std::string noTotal = FlacWithTotal(whole, 0), wrong = FlacWithTotal(whole, 5000);
    EXPECT_EQ(CheckSampleFile(reinterpret_cast<const uint8_t*>(noTotal.data()), noTotal.size()).verdict, SoundVerdict::Playable);
    EXPECT_EQ(CheckSampleFile(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size()).why, "damaged FLAC stream");
}

TEST(SoundCheck, MidiTracksAreWalkedToTheirEnd) {
    const std::string events = MidiTrackEvents();
    const std::vector<Verdict> cases = {
        {"one track", Midi(1, events), SoundVerdict::Playable, ""},
        {"running status", Midi(1, std::string("\x00\x90\x3c\x64\x10\x3e\x64\x00\xff\x2f\x00", 11)), SoundVerdict::Playable, ""},
        {"a track cut inside an event", Midi(1, events.substr(0, 6)), SoundVerdict::Refused, "damaged MIDI track"},
        {"a data byte without a status", Midi(1, std::string("\x00\x3c\x64\x00\xff\x2f\x00", 7)), SoundVerdict::Refused,
         "damaged MIDI track"},
        {"a meta event longer than its track", Midi(1, std::string("\x00\xff\x01\x7f\x41", 5)), SoundVerdict::Refused,
         "damaged MIDI track"},
        {"two tracks announced, one there", Midi(2, events), SoundVerdict::Refused, "MIDI file with fewer tracks than it announces"},
        {"a track past the end of the file", Midi(1, events).substr(0, 30), SoundVerdict::Refused, "a chunk runs past the end of the file"},
    };
    ExpectVerdicts(cases, [](const std::string& b) { return CheckMusicFile("song.mid", reinterpret_cast<const uint8_t*>(b.data()), b.size()); });
}

// Where the music plays in the program, only the 31-sample modules with a known mark whose
// patterns and samples lie in the file reach the module player.
TEST(SoundCheck, InTheProgramOnlyModulesWithAKnownMarkReachTheModulePlayer) {
    std::string xm = Module("M.K.");
    xm.replace(0, 17, "Extended Module: ");
    const std::vector<Verdict> cases = {
        {"M.K.", Module("M.K."), SoundVerdict::Playable, ""},
        {"8CHN", Module("8CHN", 400), SoundVerdict::Refused, "module whose patterns or samples run past the end of the file"},
        {"FLT4", Module("FLT4"), SoundVerdict::Playable, ""},
        {"a sample cut short", Module("M.K.", 200, 1), SoundVerdict::Refused, "module whose patterns or samples run past the end of the file"},
        {"an unknown mark", Module("ABCD"), SoundVerdict::MixerRefusal, "Module format not recognized"},
        {"another format's mark at the start", xm, SoundVerdict::MixerRefusal, "Module format not recognized"},
        {"text", "these bytes are no sound at all", SoundVerdict::MixerRefusal, "Module format not recognized"},
    };
    ExpectVerdicts(cases, [](const std::string& b) {
        return CheckMusicFile("song", reinterpret_cast<const uint8_t*>(b.data()), b.size(), /*inProgram=*/true);
    });
}

// The music reader goes by the name's extension first, in any letter case, then by the bytes.
TEST(SoundCheck, MusicFormsByNameThenByBytes) {
    const std::string wav = Riff(PcmChunks(300));
    const std::string midi = Midi(1, MidiTrackEvents());
    struct Case {
        const char* name;
        std::string bytes;
        SoundForm form;
        SoundVerdict verdict;
    };
    const Case cases[] = {
        {"song.WAV", wav, SoundForm::Wav, SoundVerdict::Playable},
        {"song", wav, SoundForm::Wav, SoundVerdict::Playable},
        {"song.xyz", wav, SoundForm::Wav, SoundVerdict::Playable},
        {"song.mid", wav, SoundForm::Midi, SoundVerdict::Refused},
        {"song.Kar", midi, SoundForm::Midi, SoundVerdict::Playable},
        {"song", midi, SoundForm::Midi, SoundVerdict::Playable},
        {"song.wav", midi, SoundForm::Unknown, SoundVerdict::MixerRefusal},
        {"song.mp3", wav, SoundForm::Mp3, SoundVerdict::Refused},
        {"song.ogg", wav, SoundForm::Ogg, SoundVerdict::MixerRefusal},
        {"song", RiffWave(PcmChunks(300)), SoundForm::Module, SoundVerdict::Playable},  // the module player refuses it
        {"song", Module("M.K."), SoundForm::Module, SoundVerdict::Playable},
        {"song", "these bytes are no music at all", SoundForm::Module, SoundVerdict::Playable},
        {"a.b/song", Aiff(1, Ext80(22050)), SoundForm::Aiff, SoundVerdict::Playable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.bytes.substr(0, 4));
        const SoundCheck check = CheckMusicFile(c.name, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(check.form, c.form);
        EXPECT_EQ(check.verdict, c.verdict) << check.why;
    }
}

}  // namespace
