/*
 * Holds the process-wide start-up values and hands out a copy of the command line.
 */
#include "runtime/startup_settings.h"

StartupSettingsType StartupSettings = {320, 240, 60, 1, 1, 0, 0};
String CommandLine;
String ProjectName;
int32_t HostHandle = 0;

String GetCommandLine() { return StringCopy(CommandLine); }

int32_t GetHostHandle() { return HostHandle; }
