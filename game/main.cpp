// The process entry: every argument, the program's own path first, becomes part of the command
// line, each followed by one blank; then the generated program entry runs.
#include "game/game.h"
#include "runtime/startup_settings.h"

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        StringAppend(CommandLine, argv[i]);
        StringAppend(CommandLine, " ");
    }
    // The text is handed over as a copy: the entry stores it into CommandLine again.
    String text = StringCopy(CommandLine);
    ProgramEntry(StringCStr(text));
    return 0;
}
