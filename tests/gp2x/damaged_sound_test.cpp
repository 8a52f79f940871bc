// Damaged sound and music files: one line naming the command, the file and what failed; the slot
// stays empty and no music plays, as for a missing file.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gp2x/sound.h"
#include "sound_fixture.h"

namespace {

struct Damage {
    const char* what;
    std::string bytes;
    const char* failure;
};

const std::string kGarbage = "\x13\x37 these bytes are no sound at all \x01\x02\x03";

std::string Le(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// A chunk of a RIFF file: its name, its length (by default the body's) and its body.
std::string Chunk(const char* name, const std::string& body, uint32_t length) { return name + Le(length, 4) + body; }
std::string Chunk(const char* name, const std::string& body) {
    return Chunk(name, body, static_cast<uint32_t>(body.size()));
}

// A format chunk: format tag, channels, samples a second, block alignment, bits a sample, then
// what the tag adds.
std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits,
                   const std::string& extension = "") {
    return Chunk("fmt ", Le(tag, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * align, 4) + Le(align, 2) +
                             Le(bits, 2) + extension);
}

const std::string kSamples = Chunk("data", std::string(1024, '\x40'));

std::string Riff(const std::string& chunks) { return "RIFF" + Le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks; }

// The extension of an MS ADPCM format: 500 samples a block and the seven standard coefficient pairs.
const std::string kMsAdpcmExtension = Le(32, 2) + Le(500, 2) + Le(7, 2) + Le(256, 2) + Le(0, 2) + Le(512, 2) +
                                      Le(0xFF00, 2) + Le(0, 2) + Le(0, 2) + Le(192, 2) + Le(64, 2) + Le(240, 2) +
                                      Le(0, 2) + Le(460, 2) + Le(0xFF30, 2) + Le(392, 2) + Le(0xFF18, 2);
// The extension of an IMA ADPCM format: 505 samples a block.
const std::string kImaAdpcmExtension = Le(2, 2) + Le(505, 2);

class DamagedSound : public SoundFixture {
protected:
    std::string Printed(const std::function<void()>& body) {
        testing::internal::CaptureStdout();
        body();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // A good sound in slot 2, then the damaged file loaded in its place: one line names the file
    // and the failure, and the slot is empty.
    void ExpectSoundRefused(const Damage& d) {
        card.Write("wav/hit.wav", PcmWav(441));
        String good(Path("wav/hit.wav").c_str());
        LoadSound(good, 2, 0);
        ASSERT_NE(SoundSlots[2].chunk, nullptr);

        card.Write("wav/hit.wav", d.bytes);
        String name(Path("wav/hit.wav").c_str());
        EXPECT_EQ(Printed([&] { LoadSound(name, 2, 0); }),
                  "LoadSound: failed to decode file: " + Path("wav/hit.wav") + " (" + d.failure + ")\n");
        EXPECT_EQ(SoundSlots[2].chunk, nullptr);
        EXPECT_EQ(PlaySound(2, 0, 1), -1);
    }

    // The whole tune playing, then the damaged file played as `damaged`: one line names it and the
    // failure, and no music plays.
    void ExpectMusicRefused(const std::string& whole, const std::string& damaged, const Damage& d) {
        String wholeName(Path(whole).c_str());
        EXPECT_EQ(Printed([&] { PLAYMUSIC(wholeName); }), "");
        ASSERT_EQ(Mix_PlayingMusic(), 1);

        card.Write(damaged, d.bytes);
        String name(Path(damaged).c_str());
        EXPECT_EQ(Printed([&] { PLAYMUSIC(name); }),
                  "PLAYMUSIC: failed to decode file: " + Path(damaged) + " (" + d.failure + ")\n");
        EXPECT_EQ(CurrentMusic, nullptr);
        EXPECT_EQ(Mix_PlayingMusic(), 0);
        EXPECT_EQ(StoredMusicVolume, 1.0);
    }
};

TEST_F(DamagedSound, ASoundThatCannotBeDecodedIsNamed) {
    const std::string wav = PcmWav(4410);  // 44 bytes of headers, then the samples
    const std::vector<Damage> cases = {
        {"headers only", wav.substr(0, 44), "Error reading from datastream"},
        {"half", wav.substr(0, wav.size() / 2), "Error reading from datastream"},
        {"zero bytes", "", "Unrecognized sound file type"},
        {"garbage", kGarbage, "Unrecognized sound file type"},
        {"headers announcing no samples", PcmWav(0), "Error reading from datastream"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectSoundRefused(d);
    }
}

// Formats that the mixer's conversion cannot take: each of them made the load crash.
TEST_F(DamagedSound, AWavWhoseFormatCannotBePlayedIsRefusedBeforeTheMixerSeesIt) {
    const std::vector<Damage> cases = {
        {"sample rate 0", Riff(Format(1, 2, 0, 4, 16) + kSamples), "sample rate not 1000 to 384000 Hz"},
        {"one sample a second", Riff(Format(1, 2, 1, 4, 16) + kSamples), "sample rate not 1000 to 384000 Hz"},
        {"no channels", Riff(Format(1, 0, 44100, 0, 16) + kSamples), "channel count not 1 to 8"},
        {"4096 channels", Riff(Format(1, 4096, 44100, 8192, 16) + kSamples), "channel count not 1 to 8"},
        {"blocks of 0 bytes", Riff(Format(0x11, 2, 22050, 0, 4, kImaAdpcmExtension) + kSamples),
         "block alignment does not match the samples"},
        {"16-bit stereo in blocks of 3 bytes", Riff(Format(1, 2, 44100, 3, 16) + kSamples),
         "block alignment does not match the samples"},
        {"MS ADPCM of 8 bits", Riff(Format(2, 2, 22050, 512, 8, kMsAdpcmExtension) + kSamples), "bit depth not allowed"},
    };
    card.Write("wav/other.wav", PcmWav(441));
    String other(Path("wav/other.wav").c_str());
    LoadSound(other, 3, 0);
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectSoundRefused(d);
        EXPECT_GE(PlaySound(3, 0, 1), 3 * 256) << "the other sounds play on";
    }
}

TEST_F(DamagedSound, AMissingSoundStaysSilent) {
    String name(Path("wav/none.wav").c_str());
    const std::string out = Printed([&] { LoadSound(name, 2, 0); });
    EXPECT_EQ(out.find("LoadSound"), std::string::npos) << out;
    EXPECT_EQ(SoundSlots[2].chunk, nullptr);
}

TEST_F(DamagedSound, MusicThatCannotBeDecodedIsNamedAndDoesNotPlay) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
    card.Write("song.wav", PcmWav(44100));
    ASSERT_EQ(std::system(("lame --quiet '" + Path("song.wav") + "' '" + Path("music/whole.mp3") + "'").c_str()), 0);
    const std::string mp3 = card.Read("music/whole.mp3");
    const std::vector<Damage> cases = {
        {"one frame header only", mp3.substr(0, 4), "file ends inside an MP3 frame"},
        {"half", mp3.substr(0, mp3.size() / 2), "file ends inside an MP3 frame"},
        {"zero bytes", "", "empty file"},
        {"garbage", kGarbage, "no MP3 frames"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectMusicRefused("music/whole.mp3", "music/song.mp3", d);
    }
}

// The music loader takes WAV files too, and crashed on the same formats and on chunks out of order
// or out of the file.
TEST_F(DamagedSound, WavMusicThatCannotBePlayedIsNamedAndDoesNotPlay) {
    const std::vector<Damage> cases = {
        {"sample rate 0", Riff(Format(1, 2, 0, 4, 16) + kSamples), "sample rate not 1000 to 384000 Hz"},
        {"the samples before their format", Riff(kSamples + Format(1, 2, 44100, 4, 16)),
         "no format chunk before the samples"},
        {"samples announced past the end of the file",
         Riff(Format(1, 2, 44100, 4, 16) + Chunk("data", std::string(1024, '\x40'), 0xFFFFFFF0)),
         "Error reading from datastream"},
    };
    card.Write("music/whole.wav", PcmWav(44100));
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectMusicRefused("music/whole.wav", "music/song.wav", d);
    }
}

}  // namespace
