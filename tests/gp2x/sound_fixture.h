// Shared set-up of the sound tests: a temporary card with sample files, the sound device and the
// slots as start-up makes them, and a tap on the mixer's output.
#pragma once

#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "files/archive.h"
#include "gp2x/music/stream.h"
#include "gp2x/sound.h"
#include "support/child.h"

// A RIFF WAVE file of 16-bit PCM: a sine of the given peak, 441 Hz.
inline std::string PcmWav(int frames, int channels = 2, int rate = 44100, int peak = 8000) {
    std::string out;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i)); };
    auto u16 = [&](uint32_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>(v >> (8 * i)); };
    uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
    out += "RIFF";
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(static_cast<uint32_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint32_t>(channels * 2));
    u16(16);
    out += "data";
    u32(dataBytes);
    for (int i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(std::lround(peak * std::sin(2 * 3.14159265358979323846 * 441.0 * i / rate)));
        for (int c = 0; c < channels; ++c) u16(static_cast<uint16_t>(s));
    }
    return out;
}

// What the mixer has put out since the tap was installed: frames mixed and the loudest sample.
struct MixerTap {
    static inline std::atomic<int64_t> frames{0};
    static inline std::atomic<int> peak{0};

    static void Collect(void*, Uint8* stream, int len) {
        auto* samples = reinterpret_cast<const int16_t*>(stream);
        int loudest = 0;
        for (int i = 0; i < len / 2; ++i) loudest = std::max(loudest, std::abs(int{samples[i]}));
        int seen = peak.load();
        while (loudest > seen && !peak.compare_exchange_weak(seen, loudest)) {
        }
        frames += len / 4;  // stereo, 16 bits
    }
    static void Install() {
        frames = 0;
        peak = 0;
        Mix_SetPostMix(Collect, nullptr);
    }
    // Waits (at most 20 s) until n more frames have been mixed; false when the mixer stalls.
    static bool WaitFrames(int64_t n) {
        int64_t target = frames.load() + n;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (frames.load() < target) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The loudest sample of the next n frames.
    static int PeakOver(int64_t n) {
        WaitFrames(256);  // let a buffer mixed before now go by
        peak = 0;
        WaitFrames(n);
        return peak.load();
    }
};

// The sound objects as EngineStart creates them, both archives pointing at the temporary card.
class SoundFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(card / "wav");
        std::filesystem::create_directories(card / "music");
        // Where a decoder notes a sanitizer's report of its own (in the builds that have them).
        std::filesystem::create_directories(card / "decoder-reports");
        setenv("VANTOR_DECODER_REPORTS", (card / "decoder-reports").c_str(), 1);
        CreateSoundObjects();
        MusicArchive = new HamperArchive();
        GeneralArchive = new HamperArchive();
        String dir(card.path().c_str());
        SetHamperPaths(dir, dir);
        MixerTap::Install();
    }
    void TearDown() override {
        Mix_SetPostMix(nullptr, nullptr);
        HaltMusic();
        DestroySoundObjects();
        EXPECT_TRUE(std::filesystem::is_empty(card / "decoder-reports")) << "a decoder's sanitizer report: see the test's output";
        delete MusicArchive;
        MusicArchive = nullptr;
        delete GeneralArchive;
        GeneralArchive = nullptr;
    }

    std::string Path(const std::string& name) const { return card / name; }

    // What body prints on standard output.
    std::string Printed(const std::function<void()>& body) {
        testing::internal::CaptureStdout();
        body();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // A good sound in slot 2, then bytes loaded in its place from wav/hit.wav: one line names the
    // file and the failure, and the slot is empty.
    void ExpectSoundRefused(const std::string& bytes, const std::string& failure) {
        card.Write("wav/hit.wav", PcmWav(441));
        String good(Path("wav/hit.wav").c_str());
        LoadSound(good, 2, 0);
        ASSERT_NE(SoundSlots[2].chunk, nullptr);

        card.Write("wav/hit.wav", bytes);
        String name(Path("wav/hit.wav").c_str());
        EXPECT_EQ(Printed([&] { LoadSound(name, 2, 0); }),
                  "LoadSound: failed to decode file: " + Path("wav/hit.wav") + " (" + failure + ")\n");
        EXPECT_EQ(SoundSlots[2].chunk, nullptr);
        EXPECT_EQ(PlaySound(2, 0, 1), -1);
    }

    // Follows the music until its samples flow from its decoder, or it has stopped (at most 60 s).
    static void SettleMusic() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CurrentMusic != nullptr && !CurrentMusic->Flowing() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            FollowMusic();
        }
    }

    // PLAYMUSIC of a file on the card, followed until the music flows or has stopped: what was
    // printed meanwhile.
    std::string PlayMusic(const std::string& name) {
        String text(Path(name).c_str());
        return Printed([&] {
            PLAYMUSIC(text);
            SettleMusic();
        });
    }

    // The whole tune playing, then bytes played from `damaged`: one line names it and the
    // failure, and no music plays.
    void ExpectMusicRefused(const std::string& whole, const std::string& damaged, const std::string& bytes,
                            const std::string& failure) {
        EXPECT_EQ(PlayMusic(whole), "");
        ASSERT_NE(CurrentMusic, nullptr);

        card.Write(damaged, bytes);
        EXPECT_EQ(PlayMusic(damaged), "PLAYMUSIC: failed to decode file: " + Path(damaged) + " (" + failure + ")\n");
        EXPECT_EQ(CurrentMusic, nullptr);
        EXPECT_EQ(StoredMusicVolume, 1.0);
    }

    TempDir card;
};
