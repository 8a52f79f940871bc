// Starts the engine, computes with its values, shows one frame and ends as a program does.
#include <cstdio>

#include "engine/engine.h"
#include "gfx2d/commands.h"
#include "runtime/number_text.h"
#include "runtime/startup_settings.h"

int main() {
    StartupSettings = {320, 240, 60, 1, 1, 0, 0};
    EngineStart(nullptr, 0, "", 0, "hello");
    String third = NumberToString(1.0 / 3.0);
    String line = StringCopy(String("third="));
    StringAppend(line, StringCStr(third));
    PrintText(line, 8, 8);
    PresentFrame();
    std::printf("%s\n", StringCStr(line));
    EndProgram();
}
