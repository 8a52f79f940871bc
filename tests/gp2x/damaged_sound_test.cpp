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

class DamagedSound : public SoundFixture {
protected:
    std::string Printed(const std::function<void()>& body) {
        testing::internal::CaptureStdout();
        body();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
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
        String whole(Path("music/whole.mp3").c_str());
        EXPECT_EQ(Printed([&] { PLAYMUSIC(whole); }), "");
        ASSERT_EQ(Mix_PlayingMusic(), 1);

        card.Write("music/song.mp3", d.bytes);
        String name(Path("music/song.mp3").c_str());
        EXPECT_EQ(Printed([&] { PLAYMUSIC(name); }),
                  "PLAYMUSIC: failed to decode file: " + Path("music/song.mp3") + " (" + d.failure + ")\n");
        EXPECT_EQ(CurrentMusic, nullptr);
        EXPECT_EQ(Mix_PlayingMusic(), 0);
        EXPECT_EQ(StoredMusicVolume, 1.0);
    }
}

}  // namespace
