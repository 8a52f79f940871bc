// Damaged sound and music files: one line naming the command, the file and what failed; the slot
// stays empty and no music plays, as for a missing file.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gp2x/sound.h"
#include "sound_files.h"
#include "sound_fixture.h"

namespace {

using namespace sound_files;

struct Damage {
    const char* what;
    std::string bytes;
    const char* failure;
};

const std::string kGarbage = "\x13\x37 these bytes are no sound at all \x01\x02\x03";

const std::string kSamples = Chunk("data", std::string(1024, '\x40'));

// A damaged file: what it is, its bytes, and the failure its line names.
class DamagedSound : public SoundFixture {
protected:
    void ExpectSoundRefused(const Damage& d) { SoundFixture::ExpectSoundRefused(d.bytes, d.failure); }
    void ExpectMusicRefused(const std::string& whole, const std::string& damaged, const Damage& d) {
        SoundFixture::ExpectMusicRefused(whole, damaged, d.bytes, d.failure);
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
        {"one frame header only", mp3.substr(0, 4), "no MP3 frames"},
        {"zero bytes", "", "no MP3 frames"},
        {"garbage", kGarbage, "no MP3 frames"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectMusicRefused("music/whole.mp3", "music/song.mp3", d);
    }
    // Half a file plays as far as its frames go, as the player alone plays it.
    card.Write("music/song.mp3", mp3.substr(0, mp3.size() / 2));
    EXPECT_EQ(PlayMusic("music/song.mp3"), "");
    EXPECT_NE(CurrentMusic, nullptr);
}

// The mixer's MP3 player sets its conversion up from the first frame and converts every frame into
// room that frames of 8000 or 11025 Hz overflow: such files wrote past the player's memory.
TEST_F(DamagedSound, Mp3MusicThePlayerCannotConvertIsNamedAndDoesNotPlay) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
    card.Write("song.wav", PcmWav(22050));
    const auto encode = [&](const std::string& options, const std::string& name) {
        const std::string command = "lame --quiet " + options + " '" + Path("song.wav") + "' '" + Path(name) + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return card.Read(name);
    };
    encode("", "music/whole.mp3");
    const std::vector<Damage> cases = {
        {"8000 Hz", encode("--resample 8", "low.mp3"), "MP3 frames the player cannot convert at this rate"},
        {"11025 Hz, mono", encode("-m m --resample 11.025", "low.mp3"), "MP3 frames the player cannot convert at this rate"},
        {"44100 Hz frames, then 22050 Hz frames",
         encode("--resample 44.1", "a.mp3") + encode("--resample 22.05", "b.mp3"), "MP3 frames of different formats"},
        {"stereo frames, then mono frames", encode("-m s", "a.mp3") + encode("-m m", "b.mp3"), "MP3 frames of different formats"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        ExpectMusicRefused("music/whole.mp3", "music/song.mp3", d);
    }
    // Every rate from 12000 Hz up plays.
    for (const char* rate : {"12", "16", "22.05", "24", "32", "48"}) {
        SCOPED_TRACE(rate);
        const std::string mp3 = encode(std::string("-m m --resample ") + rate, "music/song.mp3");
        EXPECT_EQ(PlayMusic("music/song.mp3"), "");
        EXPECT_NE(CurrentMusic, nullptr);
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
