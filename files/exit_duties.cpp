#include "files/exit_duties.h"

#include <cstdlib>

#include "files/channels.h"
#include "files/ini.h"
#include "files/line_cache.h"

void RegisterFileExitDuties() {
    // Exit-time functions run in the reverse order of their registration.
    static const bool registered = [] {
        std::atexit(FlushLineFileCache);
        std::atexit(CloseAllFiles);
        std::atexit(EndGlobalIniFile);
        return true;
    }();
    (void)registered;
}
