// The sound effects and the three tunes: plain 16-bit PCM at 44100 Hz that starts and stops at
// silence, and real MP3 streams that decode to loops with quiet ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "assets/readers.h"
#include "support/child.h"

namespace {

struct EffectCase {
    const char* file;
    double shortest, longest;  // seconds
};

// One sound per event; short ones for what happens often, the death as long as its animation.
const EffectCase Effects[] = {
    {"boules.wav", 0.03, 0.15},  {"boulesr.wav", 0.15, 0.6}, {"meur1.wav", 1.0, 2.0},
    {"mfantb.wav", 0.1, 0.5},    {"vie1.wav", 0.3, 1.0},     {"5f.wav", 0.5, 1.5},
    {"sprint.wav", 0.2, 0.8},    {"apple.wav", 0.1, 0.5},    {"gob1.wav", 0.5, 1.5},
    {"bouffe.wav", 0.03, 0.15},
};

class EffectFile : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectFile, IsShortPcmThatStartsAndEndsAtSilence) {
    const EffectCase& c = GetParam();
    Wav w = ReadWav(GameDir() + "/wav/" + c.file);
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.channels, 1);
    ASSERT_FALSE(w.samples.empty());
    double seconds = double(w.samples.size()) / w.channels / 44100;
    EXPECT_GE(seconds, c.shortest);
    EXPECT_LE(seconds, c.longest);
    int peak = 0;
    for (int16_t s : w.samples) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 8000) << "too quiet";
    EXPECT_LT(peak, 32767) << "clipped";
    EXPECT_LT(std::abs(int(w.samples.front())), 64);
    EXPECT_LT(std::abs(int(w.samples.back())), 64);
}

INSTANTIATE_TEST_SUITE_P(Assets, EffectFile, ::testing::ValuesIn(Effects), [](const auto& info) { return TestName(info.param.file); });

class TuneFile : public ::testing::TestWithParam<const char*> {};

TEST_P(TuneFile, IsAnMp3LoopWithQuietEnds) {
    const std::string path = GameDir() + "/music/" + GetParam();
    Mp3Walk walk = WalkMp3(ReadFile(path));
    ASSERT_EQ(walk.error, "");
    EXPECT_EQ(walk.sampleRate, 44100);
    double seconds = walk.frames * 1152.0 / 44100;
    EXPECT_GE(seconds, 8.0);
    EXPECT_LE(seconds, 40.0);

    // Decoded, the loop's seam is quiet on both sides, so that starting it again does not click.
    TempDir dir;
    ChildResult r = RunProgram(LAME_EXE, {"--quiet", "--decode", path, dir / "tune.wav"});
    ASSERT_TRUE(r.exited && r.status == 0);
    Wav w = ReadWav(dir / "tune.wav");
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.channels, 2);
    const size_t edge = 44 * 2 * 2;  // 2 ms of both channels
    ASSERT_GT(w.samples.size(), 4 * edge);
    int head = 0, tail = 0, peak = 0;
    for (size_t i = 0; i < edge; ++i) head = std::max(head, std::abs(int(w.samples[i])));
    for (size_t i = w.samples.size() - 5 * edge; i < w.samples.size(); ++i) tail = std::max(tail, std::abs(int(w.samples[i])));
    for (int16_t s : w.samples) peak = std::max(peak, std::abs(int(s)));
    EXPECT_LT(head, 400);
    EXPECT_LT(tail, 400);
    EXPECT_GT(peak, 12000);
}

INSTANTIATE_TEST_SUITE_P(Assets, TuneFile, ::testing::Values("14.mp3", "5.mp3", "4.mp3"), [](const auto& info) { return TestName(info.param); });

}  // namespace

// The mixer the game plays through reads every effect and every tune.
#include <SDL.h>
#include <SDL_mixer.h>

namespace {

TEST(Mixer, LoadsEveryEffectAndTune) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // no sound card needed
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 256), 0) << Mix_GetError();
    for (const EffectCase& c : Effects) {
        Mix_Chunk* chunk = Mix_LoadWAV((GameDir() + "/wav/" + c.file).c_str());
        ASSERT_NE(chunk, nullptr) << c.file << ": " << Mix_GetError();
        // Converted to the mixer's stereo 16-bit output: 4 bytes per sample frame.
        EXPECT_GE(chunk->alen, Uint32(c.shortest * 44100 * 4)) << c.file;
        EXPECT_LE(chunk->alen, Uint32(c.longest * 44100 * 4)) << c.file;
        Mix_FreeChunk(chunk);
    }
    for (const char* tune : {"14.mp3", "5.mp3", "4.mp3"}) {
        Mix_Music* music = Mix_LoadMUS((GameDir() + "/music/" + tune).c_str());
        EXPECT_NE(music, nullptr) << tune << ": " << Mix_GetError();
        if (music) Mix_FreeMusic(music);
    }
    Mix_CloseAudio();
    SDL_Quit();
}

}  // namespace
