#include "files/lookup.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "files/output_file.h"
#include "platform/regular_file.h"

namespace {

// The first lines of a lookup that cannot open the name as given.
void ReportFailedOpen(const char* name) {
    std::printf("fopen(\"%s\", \"rb\") failed.\n", name);
    if (std::strchr(name, '/') != nullptr) {
        std::printf("internal error: relative pathname and non-matching case sensitivity\n");
    }
}

void ReportBailingOut() { std::printf("GetNoCaseName4Input - bailing out\n"); }

void ReportUnwritable(const char* name) { std::printf("can't write to file: %s\n", name); }

// The path GetNoCaseName4Input finds for name, or the empty text.
std::string FoundInput(const char* name) {
    if (name == nullptr) return std::string();
    std::string found(std::strlen(name) + 1, '\0');
    if (!GetNoCaseName4Input(name, found.data())) return std::string();
    found.resize(std::strlen(found.c_str()));
    return found;
}

}  // namespace

int OpensForReading(const char* path) {
    const int fd = platform::OpenWithoutWaiting(path);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

int GetNoCaseName4Input(const char* name, char* out) {
    if (name == nullptr) return 0;
    if (OpensForReading(name)) {
        std::strcpy(out, name);
        return 1;
    }
    ReportFailedOpen(name);

    const char* slash = std::strrchr(name, '/');
    std::string dir = ".";
    const char* component = name;
    if (slash != nullptr) {
        dir.assign(name, static_cast<size_t>(slash - name));
        component = slash + 1;
    }

    // A name directly under the root ("/Name") has the empty text before its '/'.
    const std::string openDir = dir.empty() ? std::string("/") : dir;
    if (DIR* d = opendir(openDir.c_str())) {
        std::string found;
        bool matched = false;
        while (dirent* entry = readdir(d)) {
            if (strcasecmp(entry->d_name, component) == 0) {
                found = slash != nullptr ? dir + "/" + entry->d_name : std::string(entry->d_name);
                matched = true;
                break;
            }
        }
        closedir(d);
        if (matched) {
            std::printf("can open(\"%s\") luckily\n", found.c_str());
            std::strcpy(out, found.c_str());
            return 1;
        }
    } else {
        std::printf("cannot read directory %s - watch case sensitivity for directory names!\n", dir.c_str());
    }
    ReportBailingOut();
    return 0;
}

void ReportNoSuchInput(const char* name) {
    ReportFailedOpen(name);
    ReportBailingOut();
}

FILE* OpenInputFile(const char* name) {
    const std::string found = FoundInput(name);
    struct stat status {};
    return found.empty() ? nullptr : platform::OpenStreamWithoutWaiting(found.c_str(), status);
}

FILE* OpenRegularInputFile(const char* name, bool* notRegular) {
    if (notRegular != nullptr) *notRegular = false;
    const std::string found = FoundInput(name);
    if (found.empty()) return nullptr;
    // Opened first and looked at then, so that what is read is what was looked at.
    struct stat status {};
    FILE* f = platform::OpenStreamWithoutWaiting(found.c_str(), status);
    if (f == nullptr || S_ISREG(status.st_mode)) return f;
    std::fclose(f);
    if (notRegular != nullptr) *notRegular = true;
    return nullptr;
}

FILE* OpenOutputFile(const char* name) {
    if (name == nullptr) return nullptr;
    // A device, a pipe or a socket has nothing to replace, and a pipe without a reader would hold
    // the writer for ever: refused on the name's status alone, before the lookup opens anything.
    if (NamesDeviceOrPipe(name)) {
        ReportUnwritable(name);
        return nullptr;
    }
    // The old file stays until the new one is complete. An existing file of this name in another
    // letter case is the one that gets replaced.
    char found[kLookupBufferSize];
    if (std::strlen(name) < sizeof found && GetNoCaseName4Input(name, found)) {
        if (FILE* f = OpenReplacingFile(found)) return f;
    }
    FILE* f = OpenReplacingFile(name);
    std::printf("ok, write mode - simply fopen now (%d)\n", f != nullptr ? 1 : 0);
    if (f == nullptr) {
        f = OpenReplacingFile(name);
        if (f == nullptr) ReportUnwritable(name);
    }
    return f;
}

void PathToSlashes(String& path) {
    if (path.OnSharedBuffer()) return;
    for (uint32_t i = 0; i < path.length; ++i) {
        if (path.data[i] == '\\') path.data[i] = '/';
    }
}
