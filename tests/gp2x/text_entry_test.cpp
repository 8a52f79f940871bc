// The on-screen line editor, driven by an input script through the real engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx2d/device.h"
#include "gp2x/input_commands.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/settings.h"
#include "engine/engine.h"
#include "support/child.h"

namespace {

// Starts the engine in a child with the script as its input and runs body; the child prints what
// body returns.
std::string RunWithScript(const TempDir& dir, const std::string& script,
                          const std::function<std::string()>& body) {
    dir.Write("input.txt", script);
    ChildResult r = RunInChild([&] {
        setenv("VANTOR_INPUT", (dir / "input.txt").c_str(), 1);
        setenv("VANTOR_WINDOW", "0", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("VANTOR_DUMP");
        // Far beyond the script: an editor that never sees its input ends there instead of
        // waiting for ever.
        setenv("VANTOR_MAX_FRAMES", "100000", 1);
        platform::ReloadSettings();
        platform::ResetDevices();  // nothing held, every device there, whatever a test before left
        platform::ClockSetVirtual(true);
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        std::string result = body();
        std::printf("\nresult [%s]\n", result.c_str());
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.out;
    size_t at = r.out.find("\nresult [");
    if (at == std::string::npos) return "(no result)";
    size_t end = r.out.find("]\n", at);
    return r.out.substr(at + 9, end - at - 9);
}

TEST(TextEntry, TypedCharactersUntilStart) {
    TempDir dir;
    // A gives ',' and B a blank; holding a button types it once; START ends the entry.
    std::string script = "40-41 A\n44-47 B\n50 A\n55 X\n60-61 START\n";
    EXPECT_EQ(RunWithScript(dir, script,
                            [] {
                                String text = PromptFileName();
                                bool slotFree = GraphicsDevice->screens[3].height == 0;
                                return std::string(StringCStr(text)) + (slotFree ? "|free" : "|held");
                            }),
              "File:, ,|free");
}

TEST(TextEntry, InputNumberReadsTheEnteredText) {
    TempDir dir;
    EXPECT_EQ(RunWithScript(dir, "30 START\n",
                            [] {
                                double n = 7;
                                InputNumber(n, 10, 20);
                                char text[32];
                                std::snprintf(text, sizeof text, "%g", n);
                                return std::string(text);
                            }),
              "0");
}

TEST(TextEntry, WithoutAnInputObjectTheTextStaysAsItWas) {
    String text("keep");
    InputText(text, 0, 0);
    EXPECT_STREQ(StringCStr(text), "keep");
}

}  // namespace
