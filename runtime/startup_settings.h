// Process-wide values that the program entry hands to the engine before start-up.
#pragma once

#include <cstdint>

#include "runtime/string.h"

struct StartupSettingsType {
    int32_t width;
    int32_t height;
    int32_t frameRate;
    int32_t fullScreen;
    int32_t inputFlag;
    int32_t deviceOption;
    int32_t lineReport;  // print the "-End On Line" report at the end
};

extern StartupSettingsType StartupSettings;
extern String CommandLine;   // the program's arguments, each followed by one blank
extern String ProjectName;   // stored by EngineStart; nothing reads it
extern int32_t HostHandle;   // a platform handle nothing sets (always 0)

String GetCommandLine();
int32_t GetHostHandle();
