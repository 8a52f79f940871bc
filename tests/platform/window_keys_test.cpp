// The window's keyboard: keys press the handheld's buttons while they are held. The window runs on
// SDL's dummy video driver in a child process, and the key events are pushed into SDL's queue.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gp2x_layout.h"
#include "platform/window.h"
#include "support/child.h"

namespace {

void Key(SDLKey key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
    platform::WindowPollEvents();
}

TEST(WindowKeys, TheLettersOfTheButtonsPressThem) {
    struct Case {
        SDLKey key;
        uint32_t buttons;
    };
    const Case cases[] = {
        {SDLK_b, gp2x::kGpioB}, {SDLK_d, gp2x::kGpioB}, {SDLK_x, gp2x::kGpioB},
        {SDLK_a, gp2x::kGpioA}, {SDLK_RETURN, gp2x::kGpioStart},
    };
    ChildResult r = RunInChild([&] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::vector<uint16_t> frame(320 * 240);
        platform::WindowShowFrame(frame.data(), 1);
        for (const Case& c : cases) {
            Key(c.key, true);
            const uint32_t held = platform::WindowHeldControls().others;
            Key(c.key, false);
            const uint32_t released = platform::WindowHeldControls().others;
            std::printf("%s:%x/%x ", SDL_GetKeyName(c.key), held, released);
        }
        std::fflush(stdout);
        std::_Exit(0);
    });
    EXPECT_EQ(r.out, "b:2000/0 d:2000/0 x:2000/0 a:1000/0 return:100/0 ");
}

}  // namespace
