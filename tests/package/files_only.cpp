// Uses the file layer alone, without the engine's start-up: an ini change made before a normal
// exit is saved by the end of the program.
#include "files/ini.h"

int main() {
    OpenIniFile(String("probe.ini"));
    PutIniValue(String("s"), String("k"), String("v"));
    return 0;
}
