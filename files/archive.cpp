#include "files/archive.h"

#include <cstdio>
#include <cstring>

HamperArchive* MusicArchive = nullptr;
HamperArchive* GeneralArchive = nullptr;

HamperArchive::HamperArchive() = default;

HamperArchive::~HamperArchive() { Reset(); }

void HamperArchive::ForgetTemporary() {
    if (temp[0] != 0) {
        std::remove(temp);
        temp[0] = 0;
    }
}

void HamperArchive::Reset() {
    enabled = 1;
    ForgetTemporary();
    path[0] = 0;
}

void HamperArchive::SetPath(const char* newPath) {
    std::snprintf(path, sizeof path, "%s", newPath != nullptr ? newPath : "");
}

int HamperArchive::ExtractMember(const char* name, char* /*out*/) {
    // The archive reader itself is still to come: only its refusals.
    if (enabled == 0) {
        std::printf("can't open(0): %s\n", name);
        return 0;
    }
    if (path[0] == 0) {
        enabled = 0;
        std::printf("can't open(2): %s\n", name);
        return 0;
    }
    std::printf("can't open(3): %s\n", name);
    return 0;
}

void SetHamperPaths(const String& generalPath, const String& musicPath) {
    if (GeneralArchive != nullptr) {
        GeneralArchive->Reset();
        GeneralArchive->SetPath(StringCStr(generalPath));
    }
    if (MusicArchive != nullptr) {
        MusicArchive->Reset();
        MusicArchive->SetPath(StringCStr(musicPath));
    }
}
