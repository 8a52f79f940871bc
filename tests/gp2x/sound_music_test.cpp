// The music commands on the real mixer: looping music (MP3 and WAV, decoded in a process of their
// own), its volume, and what a missing or unreadable music file leaves behind.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gp2x/sound.h"
#include "sound_fixture.h"

namespace {

constexpr int kSongFrames = 8820;  // 0.2 s

class Music : public SoundFixture {
protected:
    // An MP3 of the song, encoded by lame from a generated WAV; false when lame is missing.
    bool MakeMp3(const std::string& name) {
        if (std::system("command -v lame >/dev/null 2>&1") != 0) return false;
        card.Write("song-source.wav", PcmWav(kSongFrames));
        std::string command = "lame --quiet '" + Path("song-source.wav") + "' '" + Path(name) + "'";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(Music, Mp3LoopsAtFullVolume) {
    if (!MakeMp3("music/5.mp3")) GTEST_SKIP() << "lame is not installed";
    EXPECT_EQ(PlayMusic("music/5.mp3"), "");
    ASSERT_NE(CurrentMusic, nullptr);
    EXPECT_EQ(StoredMusicVolume, 1.0);
    EXPECT_EQ(Mix_VolumeMusic(-1), 128);

    // Five times the song's length later it still plays, and is heard.
    ASSERT_TRUE(MixerTap::WaitFrames(5 * kSongFrames));
    FollowMusic();
    EXPECT_NE(CurrentMusic, nullptr);
    EXPECT_GT(MixerTap::PeakOver(kSongFrames), 6000) << "the sine (peak 8000) is not heard";
}

TEST_F(Music, VolumeChangesWhatIsHeard) {
    card.Write("music/loop.wav", PcmWav(kSongFrames));
    PlayMusic("music/loop.wav");
    ASSERT_NE(CurrentMusic, nullptr);
    int full = MixerTap::PeakOver(kSongFrames);
    EXPECT_GT(full, 7000);

    SetMusicVolume(0.25);
    EXPECT_EQ(Mix_VolumeMusic(-1), 32);
    int quarter = MixerTap::PeakOver(kSongFrames);
    EXPECT_NEAR(quarter, 2000, 100);
    EXPECT_NE(CurrentMusic, nullptr);
}

TEST_F(Music, SetMusicVolumeScalesTo128) {
    struct Case {
        double volume;
        int mixerVolume;
    };
    const Case cases[] = {
        {0.5, 64}, {0.25, 32}, {0.999, 127}, {0, 0}, {1, 128},
        {2, 128},   // the mixer limits it
        {-0.5, 99},  // a negative volume is a query to the mixer: it keeps its volume
    };
    for (const Case& c : cases) {
        Mix_VolumeMusic(99);
        SetMusicVolume(c.volume);
        EXPECT_EQ(Mix_VolumeMusic(-1), c.mixerVolume) << "volume " << c.volume;
        EXPECT_EQ(StoredMusicVolume, c.volume);
    }
}

TEST_F(Music, RepeatedVolumeReachesTheMixerOnceUntilMusicStopsOrStarts) {
    card.Write("music/loop.wav", PcmWav(kSongFrames));
    SetMusicVolume(0.5);
    EXPECT_EQ(Mix_VolumeMusic(-1), 64);
    Mix_VolumeMusic(10);
    SetMusicVolume(0.5);
    EXPECT_EQ(Mix_VolumeMusic(-1), 10);

    HaltMusic();
    EXPECT_EQ(StoredMusicVolume, -1.0);
    SetMusicVolume(0.5);
    EXPECT_EQ(Mix_VolumeMusic(-1), 64);

    PlayMusic("music/loop.wav");
    EXPECT_EQ(StoredMusicVolume, 1.0);
    EXPECT_EQ(Mix_VolumeMusic(-1), 128);
    SetMusicVolume(0.5);
    EXPECT_EQ(Mix_VolumeMusic(-1), 64);
}

TEST_F(Music, NewMusicReplacesTheOldAndHaltMusicStopsIt) {
    card.Write("music/title.wav", PcmWav(kSongFrames));
    card.Write("music/play.wav", PcmWav(2 * kSongFrames));
    PlayMusic("music/title.wav");
    ASSERT_NE(CurrentMusic, nullptr);
    PlayMusic("music/Play.WAV");  // found in another letter case
    ASSERT_NE(CurrentMusic, nullptr);

    HaltMusic();
    EXPECT_EQ(CurrentMusic, nullptr);
    EXPECT_EQ(StoredMusicVolume, -1.0);
    ASSERT_TRUE(MixerTap::WaitFrames(1024));
    EXPECT_EQ(MixerTap::PeakOver(2048), 0);
}

TEST_F(Music, MissingMusicStopsTheOldOnePrintsOnlyTheLookup) {
    card.Write("music/title.wav", PcmWav(kSongFrames));
    PlayMusic("music/title.wav");
    ASSERT_NE(CurrentMusic, nullptr);

    std::string path = Path("music/missing.mp3");
    EXPECT_EQ(PlayMusic("music/missing.mp3"),
              "fopen(\"" + path + "\", \"rb\") failed.\n"
              "internal error: relative pathname and non-matching case sensitivity\n"
              "GetNoCaseName4Input - bailing out\n"
              "can't open(3): " + path + "\n");
    EXPECT_EQ(CurrentMusic, nullptr);
    EXPECT_EQ(StoredMusicVolume, -1.0);
}

TEST_F(Music, UnreadableMusicPrintsTheMixerError) {
    card.Write("music/broken.xyz", "these bytes are no music at all");
    Mix_VolumeMusic(10);
    EXPECT_EQ(PlayMusic("music/broken.xyz"), "PLAYMUSIC:\nModule format not recognized\n");
    EXPECT_EQ(CurrentMusic, nullptr);
    EXPECT_EQ(StoredMusicVolume, 1.0);
    EXPECT_EQ(Mix_VolumeMusic(-1), 128);
}

}  // namespace
