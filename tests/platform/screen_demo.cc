// A small program on the handheld layer for the headless and window runs of the platform tests.
// Every frame it draws a picture that shows the input it got, flips, and ends through EndProgram
// when both volume buttons are held, as the frame step does.
//
//   screen_demo [--shot FILE N]   after publishing frame N, save the X screen to FILE (`import`)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "gp2x/input.h"
#include "gp2x/input_commands.h"
#include "gp2x/screen.h"
#include "platform/window.h"
#include "runtime/startup_settings.h"

// The picture of the X screen shows the window: its top-left pixel has the frame's background,
// 0x0010 as the window shows it. ImageMagick's import writes a binary PPM (P6, maxval 255).
bool ShotShowsTheWindow(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    unsigned char rgb[3] = {};
    in.read(reinterpret_cast<char*>(rgb), 3);
    return in && magic == "P6" && maxval == 255 && rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 132;
}

int main(int argc, char** argv) {
    std::string shotFile;
    long shotFrame = -1;
    if (argc == 4 && std::string(argv[1]) == "--shot") {
        shotFile = argv[2];
        shotFrame = std::strtol(argv[3], nullptr, 10);
    }
    StartupSettings = {320, 240, 60, 1, 1, 0, 0};
    TheScreen->ScreenInit(0, 320, 240, 0);  // shows frame 0, black
    InputObject = new Gp2xInput();
    InputObject->OpenInputDevices();

    for (long frame = 1;; ++frame) {
        InputObject->ReadGpio();
        JoystickState pad;
        InputObject->ReadJoystick(pad, 0);
        if (pad.buttons[7] != 0 && pad.buttons[8] != 0) EndProgram();

        Gp2xScreen& s = *TheScreen;
        s.BlitFillRect(0, 0, 320, 240, 0x0010);                                 // dark blue
        s.ScreenFillRect(static_cast<int32_t>(frame * 8 % 300), 200, 20, 20, 0xF800);  // red, moving
        s.ScreenFillRect(10, 10, 30, 30, pad.buttons[0] != 0 ? 0x07E0 : 0x8410);  // green while A
        s.ScreenFillRect(150 + pad.xAxis / 32767 * 40, 100 + pad.yAxis / 32767 * 40, 20, 20, 0xFFE0);
        double x = 0, y = 0, touched = 0, second = 0;
        GetPointerState(x, y, touched, second);
        if (touched != 0) s.ScreenFillRect(static_cast<int32_t>(x) - 2, static_cast<int32_t>(y) - 2, 5, 5, 0xFFFF);
        s.ScreenDrawLine(0, 239, 319, 0, 0xF81F);
        s.SetBlendMode(-128);
        s.ScreenFillRect(260, 20, 40, 40, 0xFFFF);
        s.ScreenFlip();

        if (frame == shotFrame) {
            // The window may be mapped only after the frames were drawn, and a loaded X server
            // takes its time: the window answers its events and shows the frame again until a
            // picture of the screen shows it, or for a minute at most.
            std::string command = "import -window root -depth 8 '" + shotFile + "'";
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            do {
                platform::WindowPollEvents();
                platform::WindowRefresh();
                if (std::system(command.c_str()) != 0) std::fprintf(stderr, "screen_demo: %s failed\n", command.c_str());
            } while (!ShotShowsTheWindow(shotFile) && std::chrono::steady_clock::now() < deadline);
        }
    }
}
