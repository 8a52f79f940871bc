/*
 * Writes a file through a temporary one: SafeOutputOpen makes the temporary with mkstemp beside
 * the resolved name and gives it the old file's mode bits or the default new-file mode. Callers
 * write through SafeOutputStream. SafeOutputCommit flushes, syncs, closes and renames the
 * temporary over the target, while SafeOutputAbandon or a failed commit closes and unlinks it.
 * Commit and Abandon each free the SafeOutput.
 */
#include "gfx2d/safe_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "files/lookup.h"

struct SafeOutput {
    FILE* file = nullptr;
    std::string target;
    std::string temporary;
};

namespace {

// The mode a new file gets from fopen: 0666 less the process's umask.
mode_t NewFileMode() {
    // umask can only be read by setting it, so it is set to 0 and put straight back; a umask of
    // 022 gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void Discard(SafeOutput* output) {
    if (output->file != nullptr) std::fclose(output->file);
    unlink(output->temporary.c_str());
    delete output;
}

}  // namespace

SafeOutput* SafeOutputOpen(const char* name) {
    auto* output = new (std::nothrow) SafeOutput;
    if (output == nullptr) return nullptr;
    output->target = name;
    char found[kLookupBufferSize];
    if (std::strlen(name) < sizeof found && GetNoCaseName4Input(name, found)) output->target = found;

    std::string pattern = output->target + ".XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        output->temporary = pattern;
        struct stat old;
        fchmod(fd, stat(output->target.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode());
        output->file = fdopen(fd, "wb");
        if (output->file == nullptr) close(fd);
    }
    if (output->file == nullptr) {
        std::printf("can't write to file: %s\n", name);
        if (fd >= 0) unlink(pattern.c_str());
        delete output;
        return nullptr;
    }
    return output;
}

FILE* SafeOutputStream(SafeOutput* output) { return output->file; }

int SafeOutputCommit(SafeOutput* output) {
    bool ok = std::fflush(output->file) == 0 && std::ferror(output->file) == 0 && fsync(fileno(output->file)) == 0;
    // fclose runs even after a failed flush or sync, so the stream is closed on every path; its
    // result joins ok.
    ok = std::fclose(output->file) == 0 && ok;
    output->file = nullptr;
    ok = ok && std::rename(output->temporary.c_str(), output->target.c_str()) == 0;
    if (!ok) {
        std::printf("can't write to file: %s\n", output->target.c_str());
        Discard(output);
        return 0;
    }
    delete output;
    return 1;
}

void SafeOutputAbandon(SafeOutput* output) {
    if (output != nullptr) Discard(output);
}
