// The sound objects in the engine's life: start-up opens the mixer and makes the slots, shut-down
// stops the music and releases everything, and a second shut-down only forgets the volume again.
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gp2x/sound.h"
#include "engine/engine.h"
#include "sound_fixture.h"

namespace {

void Report(const char* when) {
    std::printf("%s: device %d, slots %d, music %d, volume %g, mixer open %d, music hook %d\n", when,
                AudioDevice != nullptr, SoundSlots != nullptr, CurrentMusic != nullptr,
                StoredMusicVolume, Mix_QuerySpec(nullptr, nullptr, nullptr), Mix_GetMusicHookData() != nullptr);
}

TEST(SoundLifecycle, StartUpOpensTheMixerAndShutDownReleasesIt) {
    TempDir card;
    card.Write("song.wav", PcmWav(8820));
    String song((card / "song.wav").c_str());

    ChildResult result = RunInChild([&] {
        EngineStart(nullptr, 0, "", 0, "glomper32");
        Report("started");
        PLAYMUSIC(song);
        SetMusicVolume(0.5);
        Report("playing");
        EngineShutdown();
        Report("shut down");
        SetMusicVolume(0.75);
        EngineShutdown();
        Report("again");
        std::fflush(stdout);
        _exit(0);  // not through the end of the program
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);

    std::vector<std::string> lines = Lines(result.out);
    std::vector<std::string> ours;
    for (const std::string& line : lines) {
        if (line == "shutdown" || line.find(": device") != std::string::npos) ours.push_back(line);
    }
    const std::vector<std::string> expected = {
        "started: device 1, slots 1, music 0, volume -1, mixer open 1, music hook 0",
        "playing: device 1, slots 1, music 1, volume 0.5, mixer open 1, music hook 1",
        "shutdown",
        "shut down: device 0, slots 0, music 0, volume -1, mixer open 0, music hook 0",
        "shutdown",
        "again: device 0, slots 0, music 0, volume -1, mixer open 0, music hook 0",
    };
    EXPECT_EQ(ours, expected) << result.out;
}

}  // namespace
