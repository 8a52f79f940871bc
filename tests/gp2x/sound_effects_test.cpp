// The sound device, the sample slots and the sound-effect commands, on the real mixer (the dummy
// audio driver mixes in real time without a sound card).
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "gp2x/sound.h"
#include "sound_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Samples that must still play when a test looks: long enough that no pause of a loaded machine
// between playing and looking lets them end.
constexpr int kTenSeconds = 441000;  // frames

using SoundEffects = SoundFixture;

TEST_F(SoundEffects, DeviceOpensTheMixerAndClosesIt) {
    int rate = 0, channels = 0;
    Uint16 format = 0;
    ASSERT_EQ(Mix_QuerySpec(&rate, &format, &channels), 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(format, 0x8010);  // signed 16-bit little-endian
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(Mix_AllocateChannels(-1), 8);
    EXPECT_EQ(Mix_Volume(0, -1), 128);
    EXPECT_EQ(Mix_Volume(7, -1), 128);
    EXPECT_EQ(Mix_VolumeMusic(-1), 64);
    ASSERT_TRUE(MixerTap::WaitFrames(1024)) << "the mixer does not run";

    delete AudioDevice;
    AudioDevice = nullptr;
    EXPECT_EQ(Mix_QuerySpec(&rate, &format, &channels), 0);
    // The closed mixer has no channel table any more: nothing plays, and stopping is harmless.
    EXPECT_EQ(IsSoundPlaying(0), 0);
    StopAllSounds();
}

TEST_F(SoundEffects, SoundLoadsPlaysReportsPlayingAndStops) {
    card.Write("wav/hit.wav", PcmWav(kTenSeconds));
    String name(Path("wav/hit.wav").c_str());
    EXPECT_EQ(LoadSound(name, 3, 1), 1);
    ASSERT_NE(SoundSlots[3].chunk, nullptr);
    EXPECT_EQ(SoundSlots[3].chunk->alen, 1764000u);  // ten seconds, stereo, 16 bits

    EXPECT_EQ(PlaySound(3, 0, 1), 768);  // channel 0 + 256 x slot 3
    EXPECT_EQ(IsSoundPlaying(768), 1);
    EXPECT_GT(MixerTap::PeakOver(4096), 7000) << "the sine (peak 8000) is not heard";
    EXPECT_EQ(PlaySound(3, 0, 1), 769);  // the next free channel
    EXPECT_EQ(IsSoundPlaying(769), 1);

    StopAllSounds();
    EXPECT_EQ(IsSoundPlaying(768), 0);
    EXPECT_EQ(IsSoundPlaying(769), 0);
    EXPECT_EQ(MixerTap::PeakOver(2048), 0);
    EXPECT_EQ(PlaySound(3, 0, 1), 768);  // the slot keeps its sample
}

TEST_F(SoundEffects, ShortSoundEndsByItself) {
    card.Write("wav/tick.wav", PcmWav(2205));
    String name(Path("wav/tick.wav").c_str());
    LoadSound(name, 0, 1);
    ASSERT_EQ(PlaySound(0, 0, 1), 0);
    EXPECT_EQ(IsSoundPlaying(0), 1);
    ASSERT_TRUE(MixerTap::WaitFrames(2205 + 2048));
    EXPECT_EQ(IsSoundPlaying(0), 0);
}

TEST_F(SoundEffects, SlotNumbersAboveTheRangeUseSlot127AndNegativeOnesNameNoSlot) {
    card.Write("wav/long.wav", PcmWav(kTenSeconds));
    String first(Path("wav/long.wav").c_str());
    String last(Path("wav/long.wav").c_str());
    String negative(Path("wav/long.wav").c_str());
    LoadSound(first, 0, 1);
    LoadSound(last, 500, 1);
    EXPECT_EQ(LoadSound(negative, -1, 1), 1);
    for (int n = 0; n < kSoundSlotCount; ++n) {
        bool loaded = n == 0 || n == 127;
        EXPECT_EQ(SoundSlots[n].chunk != nullptr, loaded) << "slot " << n;
    }

    struct Case {
        double slot;
        double id;
    };
    const Case cases[] = {
        {0, 0},        {127, 32512}, {127.9, 32512}, {200, 32512},     {1e12, 32512},
        {-0.5, 0},     {kNaN, 0},    {-1, -1},       {-300, -1},       {-1e300, -1},
        {5, -1},  // loaded nowhere
    };
    for (const Case& c : cases) {
        StopAllSounds();  // channel 0 free again
        EXPECT_EQ(PlaySound(c.slot, 0, 1), c.id) << "slot " << c.slot;
    }
}

TEST_F(SoundEffects, SoundIdsNameSlotAndChannel) {
    card.Write("wav/long.wav", PcmWav(kTenSeconds));
    String name(Path("wav/long.wav").c_str());
    LoadSound(name, 0, 1);
    ASSERT_EQ(PlaySound(0, 0, 1), 0);  // channel 0 plays, every other channel is idle

    struct Case {
        double id;
        double playing;
    };
    const Case cases[] = {
        {0, 1},      {0.9, 1},   {1, 0},      {-1, 0},     {-0.5, 0},
        {1280, 1},  // slot 5 is empty, but the id names channel 0, which plays
        {200, 0},   // beyond the mixer's 8 channels
        {32767, 0},  {32768, 0},  // slot 128 is outside the command range
        {65536, 0},  {1e12, 0},  {-1e300, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSoundPlaying(c.id), c.playing) << "id " << c.id;
}

TEST_F(SoundEffects, VolumeAndPanOfPlaySound) {
    card.Write("wav/hit.wav", PcmWav(4410));
    String name(Path("wav/hit.wav").c_str());
    LoadSound(name, 0, 1);

    struct Case {
        double pan;
        double volume;
        int chunkVolume;
    };
    const Case cases[] = {
        {0, 1, 128},     {1, 1.5, 128},   {-1, 0.5, 64},  {7, 0.333, 42}, {-7, 0.999, 126},
        {kNaN, 0, 0},    {0.5, -1, 0},    {0, kNaN, 0},   {0, 1e300, 128}, {0, -1e300, 0},
    };
    for (const Case& c : cases) {
        StopAllSounds();
        EXPECT_EQ(PlaySound(0, c.pan, c.volume), 0) << "volume " << c.volume;
        EXPECT_EQ(Mix_VolumeChunk(SoundSlots[0].chunk, -1), c.chunkVolume) << "volume " << c.volume;
    }
}

TEST_F(SoundEffects, LoadIntoAnOccupiedSlotReplacesTheSample) {
    card.Write("wav/a.wav", PcmWav(4410));
    card.Write("wav/b.wav", PcmWav(8820));
    String a(Path("wav/a.wav").c_str());
    String b(Path("wav/b.wav").c_str());
    String missing(Path("wav/missing.wav").c_str());

    LoadSound(a, 2, 1);
    ASSERT_NE(SoundSlots[2].chunk, nullptr);
    EXPECT_EQ(SoundSlots[2].chunk->alen, 17640u);
    ASSERT_EQ(PlaySound(2, 0, 1), 512);
    LoadSound(b, 2, 1);  // the playing sample goes
    ASSERT_NE(SoundSlots[2].chunk, nullptr);
    EXPECT_EQ(SoundSlots[2].chunk->alen, 35280u);
    LoadSound(missing, 2, 1);
    EXPECT_EQ(SoundSlots[2].chunk, nullptr);
    EXPECT_EQ(PlaySound(2, 0, 1), -1);
}

TEST_F(SoundEffects, LoadsTheFileFoundInAnotherLetterCase) {
    card.Write("wav/hit.wav", PcmWav(4410));
    String name(Path("wav/Hit.WAV").c_str());
    EXPECT_EQ(LoadSound(name, 1, 1), 1);
    ASSERT_NE(SoundSlots[1].chunk, nullptr);
    EXPECT_EQ(SoundSlots[1].chunk->alen, 17640u);
    EXPECT_EQ(std::string(StringCStr(name)), Path("wav/Hit.WAV"));  // resolved in place: as passed
    EXPECT_EQ(PlaySound(1, 0, 1), 256);
}

TEST_F(SoundEffects, MissingFilePrintsOnlyTheLookupAndLeavesTheSlotEmpty) {
    card.Write("wav/other.wav", PcmWav(100));
    std::string path = Path("wav/missing.wav");
    String name(path.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadSound(name, 4, 1), 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fopen(\"" + path + "\", \"rb\") failed.\n"
              "internal error: relative pathname and non-matching case sensitivity\n"
              "GetNoCaseName4Input - bailing out\n"
              "can't open(3): " + path + "\n");
    EXPECT_EQ(SoundSlots[4].chunk, nullptr);
    EXPECT_EQ(PlaySound(4, 0, 1), -1);
}

TEST_F(SoundEffects, UnreadableSampleLeavesTheSlotEmpty) {
    card.Write("wav/noise.wav", "RIFF not really a wave file");
    String name(Path("wav/noise.wav").c_str());
    EXPECT_EQ(LoadSound(name, 6, 1), 1);
    EXPECT_EQ(SoundSlots[6].chunk, nullptr);
    EXPECT_EQ(PlaySound(6, 0, 1), -1);
}

// The mixer cannot be opened: no message, and no sound ever plays.
class SoundWithoutMixer : public SoundFixture {
protected:
    void SetUp() override {
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        savedDriver = driver != nullptr ? driver : "";
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        testing::internal::CaptureStdout();
        SoundFixture::SetUp();
        std::fflush(stdout);
        startOutput = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        SoundFixture::TearDown();
        setenv("SDL_AUDIODRIVER", savedDriver.c_str(), 1);
        // The audio library keeps its failed start-up until the audio part is shut down; later
        // tests in this process open the mixer afresh.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::string savedDriver;
    std::string startOutput;
};

TEST_F(SoundWithoutMixer, LoadsNothingAndPlaysNothing) {
    EXPECT_EQ(startOutput, "");
    int rate = 0, channels = 0;
    Uint16 format = 0;
    EXPECT_EQ(Mix_QuerySpec(&rate, &format, &channels), 0);

    card.Write("wav/hit.wav", PcmWav(4410));
    String name(Path("wav/hit.wav").c_str());
    EXPECT_EQ(LoadSound(name, 0, 1), 1);
    EXPECT_EQ(SoundSlots[0].chunk, nullptr);
    EXPECT_EQ(PlaySound(0, 0, 1), -1);
    EXPECT_EQ(IsSoundPlaying(0), 0);
    StopAllSounds();
}

}  // namespace
