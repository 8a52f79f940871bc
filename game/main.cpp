// The program entry: the arguments become the command line, the settings of the project are
// stored, the engine starts, the main program runs and the program ends.
#include "runtime/engine.h"
#include "runtime/errors.h"
#include "runtime/startup_settings.h"

void ProgramEntry() {
    StartupSettings = {320, 240, 60, 1, 1, 0, 0};
    EngineStart(nullptr, 0, nullptr, 0, "glomper32");
    RuntimeErrorRecord = {0.0, 0.0};
    SourcePosition.line = 0.0;
    EndProgram();
}

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        StringAppend(CommandLine, argv[i]);
        StringAppend(CommandLine, " ");
    }
    ProgramEntry();
}
