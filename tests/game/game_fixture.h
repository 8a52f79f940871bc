// The game in this process, on the real engine over the platform layer: the engine started once
// with the virtual clock, the program's folder copied into a temporary directory (the pictures,
// sounds and music linked in), and before each test the main program's set-up up to the first
// level, as when play begins.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/frames.h"
#include "platform/gp2x_layout.h"
#include "platform/settings.h"
#include "support/child.h"

// A temporary folder that holds the program's asset folders (linked) and whatever the game writes.
class GameFolder {
public:
    GameFolder() {
        for (const char* sub : {"graph", "wav", "music"}) {
            std::filesystem::create_directory_symlink(std::string(VANTOR_BINARY_DIR) + "/game/" + sub, dir_ / sub);
        }
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

// ---- Helpers of the tests ----

inline void Hold(uint32_t buttons) { platform::SetTestButtons(buttons); }

// Lets ms pass on the virtual clock.
inline void Pass(double ms) { WaitMs(ms); }

// The player (record 4) and ghost k (record k + 4).
inline MovingObject& Player() { return Actor(4); }
inline MovingObject& Ghost(int k) { return Actor(k + 4); }

// Puts an actor at (x, y) and brings the grid flags up to date, as the end of a frame does.
inline void Place(MovingObject& actor, double x, double y) {
    actor.x = x;
    actor.y = y;
    croisements();
    peupas();
}

// The back buffer's pixels of a w x h area at (x, y), as colours.
inline std::vector<double> Area(int x, int y, int w, int h) {
    std::vector<double> pixels;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) pixels.push_back(GetPixelColour(x + i, y + j));
    }
    return pixels;
}

// Whether this process has started the engine. A forked child of such a process would inherit a
// sound device whose playback thread it does not have, so the tests that watch the program end
// start the engine in the child instead, and are skipped when the process already runs one.
inline bool& EngineStartedHere() {
    static bool started = false;
    return started;
}

// The engine started in this process, in a fresh game folder with the virtual clock.
inline void StartGameEngine() {
    if (EngineStartedHere()) return;
    EngineStartedHere() = true;
    setenv("VANTOR_CLOCK", "virtual", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VANTOR_WINDOW", "0", 1);
    unsetenv("VANTOR_INPUT");
    unsetenv("VANTOR_DUMP");
    unsetenv("VANTOR_MAX_FRAMES");
    platform::ClockSetVirtual(true);
    platform::ReloadSettings();
    static GameFolder folder;  // made before the engine, so that it goes after the engine's end
    testing::internal::CaptureStdout();
    EngineStart(nullptr, 0, "", 0, "glomper32");
    testing::internal::GetCapturedStdout();
    if (chdir(folder.dir().path().c_str()) != 0) std::abort();
}

// The main program's set-up up to the first level, as when play begins, with the grid flags.
inline void PrepareForPlay() {
    PrepareGame();
    PrepareFirstLevel();
    SetFrameRateLimit(40);
    croisements();
    peupas();
}

// Runs body in a forked child with its own engine, after the set-up for play.
inline ChildResult RunGameInChild(const std::function<void()>& body) {
    return RunInChild([&] {
        StartGameEngine();
        PrepareForPlay();
        body();
    });
}

// Tests that watch the program end, each in a child of its own.
class GameEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (EngineStartedHere()) GTEST_SKIP() << "the engine already runs in this process; run this test alone";
    }
};

class GameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartGameEngine(); }

    void SetUp() override {
        platform::SetTestButtons(0);
        testing::internal::CaptureStdout();
        PrepareForPlay();
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override { platform::SetTestButtons(0); }

};
