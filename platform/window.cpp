#include "platform/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/frames.h"

namespace platform {
namespace {

struct KeyControl {
    SDLKey key;
    bool up, down, left, right;
    uint32_t others;
};

// The inverse of the engine's scan-code table: each key that the table names, and the control
// that makes that code down.
const KeyControl kKeys[] = {
    {SDLK_ESCAPE, false, false, false, false, kQuitCombination},
    {SDLK_TAB, false, false, false, false, gp2x::kGpioSelect},
    {SDLK_w, false, false, false, false, gp2x::kGpioY},
    {SDLK_RETURN, false, false, false, false, gp2x::kGpioStart},
    {SDLK_KP_ENTER, false, false, false, false, gp2x::kGpioStart},
    {SDLK_LCTRL, false, false, false, false, gp2x::kGpioX},
    {SDLK_a, false, false, false, false, gp2x::kGpioA},
    {SDLK_s, false, false, false, false, gp2x::kGpioX},
    {SDLK_d, false, false, false, false, gp2x::kGpioB},
    {SDLK_LSHIFT, false, false, false, false, gp2x::kGpioL},
    {SDLK_z, false, false, false, false, gp2x::kGpioA},
    {SDLK_x, false, false, false, false, gp2x::kGpioB},
    // Not in the scan-code table: the handheld's own name for the button, which the games print.
    {SDLK_b, false, false, false, false, gp2x::kGpioB},
    {SDLK_RSHIFT, false, false, false, false, gp2x::kGpioR},
    {SDLK_SPACE, false, false, false, false, gp2x::kGpioClick},
    {SDLK_CAPSLOCK, false, false, false, false, gp2x::kGpioY},
    {SDLK_UP, true, false, false, false, 0},
    {SDLK_PAGEUP, false, false, false, false, gp2x::kGpioVolUp},
    {SDLK_LEFT, false, false, true, false, 0},
    {SDLK_RIGHT, false, false, false, true, 0},
    {SDLK_DOWN, false, true, false, false, 0},
    {SDLK_PAGEDOWN, false, false, false, false, gp2x::kGpioVolDown},
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

struct WindowState {
    bool opened = false;
    bool failed = false;
    bool closed = false;
    SDL_Surface* surface = nullptr;
    int32_t scale = 1;
    std::vector<Uint32> colours;  // RGB565 -> the surface's pixel value
    bool held[kKeyCount] = {};
    LiveTouch mouse;
};

WindowState& State() {
    static WindowState* state = new WindowState();
    return *state;
}

void CloseVideo() {
    WindowState& w = State();
    if (w.opened) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        w.opened = false;
        w.surface = nullptr;
    }
}

// SDL's video started and its window made, or false with why on standard error.
bool StartVideo(WindowState& w, int32_t scale) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "VANTOR_WINDOW: no window: %s\n", SDL_GetError());
        return false;
    }
    w.surface = SDL_SetVideoMode(kFrameWidth * scale, kFrameHeight * scale, 32, SDL_SWSURFACE);
    if (w.surface == nullptr) {
        std::fprintf(stderr, "VANTOR_WINDOW: no window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_WM_SetCaption("Vantor", "Vantor");
    return true;
}

bool Open(int32_t scale) {
    WindowState& w = State();
    // Caps Lock as a plain key (held while pressed), not as a lock.
    setenv("SDL_DISABLE_LOCK_KEYS", "1", 0);
    // Where the program runs with other rights, the user does not choose what SDL opens with them,
    // and what SDL opens as its video starts, it opens with the user's rights.
    RemoveLibraryPathSettings();
    bool started = false;
    RunWithUserRights([&] { started = StartVideo(w, scale); });
    if (!started) return false;
    w.scale = scale;
    w.colours.resize(65536);
    for (uint32_t p = 0; p < 65536; ++p) {
        Rgb8 c = ExpandRgb565(static_cast<uint16_t>(p));
        w.colours[p] = SDL_MapRGB(w.surface->format, c.r, c.g, c.b);
    }
    w.opened = true;
    std::atexit(CloseVideo);
    return true;
}

template <typename Pixel>
void Draw(WindowState& w, const uint16_t* pixels) {
    const int32_t s = w.scale;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int sy = 0; sy < s; ++sy) {
            auto* row = reinterpret_cast<Pixel*>(static_cast<uint8_t*>(w.surface->pixels) +
                                                 static_cast<size_t>(y * s + sy) * w.surface->pitch);
            for (int x = 0; x < kFrameWidth; ++x) {
                Pixel v = static_cast<Pixel>(w.colours[pixels[y * kFrameWidth + x]]);
                for (int sx = 0; sx < s; ++sx) row[x * s + sx] = v;
            }
        }
    }
}

void SetKey(SDLKey key, bool down) {
    WindowState& w = State();
    for (int i = 0; i < kKeyCount; ++i) {
        if (kKeys[i].key == key) w.held[i] = down;
    }
}

void SetMouse(int x, int y) {
    WindowState& w = State();
    w.mouse.x = x / w.scale;
    w.mouse.y = y / w.scale;
}

}  // namespace

void WindowShowFrame(const uint16_t* pixels, int32_t scale) {
    WindowState& w = State();
    if (w.failed || w.closed) return;
    if (w.opened && SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        // SDL was shut down as a whole (the sound device's end can do that): the window is gone.
        w.opened = false;
        w.surface = nullptr;
        w.failed = true;
        return;
    }
    if (!w.opened && !Open(scale)) {
        w.failed = true;
        return;
    }
    if (SDL_MUSTLOCK(w.surface) && SDL_LockSurface(w.surface) != 0) return;
    switch (w.surface->format->BytesPerPixel) {
    case 4:
        Draw<Uint32>(w, pixels);
        break;
    case 2:
        Draw<Uint16>(w, pixels);
        break;
    default:
        break;  // SDL converts to the 32-bit surface asked for; other depths are not drawn
    }
    if (SDL_MUSTLOCK(w.surface)) SDL_UnlockSurface(w.surface);
    SDL_UpdateRect(w.surface, 0, 0, 0, 0);
    WindowPollEvents();
}

void WindowRefresh() {
    WindowState& w = State();
    if (!w.opened || w.surface == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    SDL_UpdateRect(w.surface, 0, 0, 0, 0);
}

void WindowPollEvents() {
    WindowState& w = State();
    if (!w.opened || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            w.closed = true;
            break;
        case SDL_VIDEOEXPOSE:  // uncovered or newly mapped: show the last frame again
            if (w.surface != nullptr) SDL_UpdateRect(w.surface, 0, 0, 0, 0);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            SetKey(e.key.keysym.sym, e.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEMOTION:
            SetMouse(e.motion.x, e.motion.y);
            w.mouse.touched = (e.motion.state & SDL_BUTTON(1)) != 0;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                SetMouse(e.button.x, e.button.y);
                w.mouse.touched = e.type == SDL_MOUSEBUTTONDOWN;
            }
            break;
        default:
            break;
        }
    }
}

HeldControls WindowHeldControls() {
    WindowState& w = State();
    HeldControls held;
    for (int i = 0; i < kKeyCount; ++i) {
        if (!w.held[i]) continue;
        held.up |= kKeys[i].up;
        held.down |= kKeys[i].down;
        held.left |= kKeys[i].left;
        held.right |= kKeys[i].right;
        held.others |= kKeys[i].others;
    }
    return held;
}

bool WindowClosed() { return State().closed; }

LiveTouch WindowMouse() { return State().mouse; }

}  // namespace platform
