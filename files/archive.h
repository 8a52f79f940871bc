// The packed archive: input files read out of one compressed file when the plain file is missing.
#pragma once

#include <cstdint>

#include "runtime/string.h"

class HamperArchive {
public:
    HamperArchive();
    ~HamperArchive();
    HamperArchive(const HamperArchive&) = delete;
    HamperArchive& operator=(const HamperArchive&) = delete;

    // enabled := 1; the last temporary member file is deleted; path and temp emptied.
    void Reset();
    void SetPath(const char* path);
    // Deletes the temporary file of the previous lookup, if any.
    void ForgetTemporary();

    // The archive step of ResolveInputFile: 1 with out holding the temporary member file's path,
    // or 0.
    int ExtractMember(const char* name, char* out);

    uint8_t enabled = 1;
    char path[1024] = {};
    char temp[1024] = {};
};

// The two archives of the engine, created by start-up and deleted by shut-down.
extern HamperArchive* MusicArchive;
extern HamperArchive* GeneralArchive;

// Resets both archives and sets their paths (the general one first).
void SetHamperPaths(const String& generalPath, const String& musicPath);
