#include "files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/regular_file.h"

namespace {

// The names are kept relative to the target's directory, held open, so that a change of the
// working directory between the open and the close does not matter.
struct ReplacingFile {
    FILE* stream = nullptr;
    int fd = -1;
    int dirFd = -1;
    std::string temp;    // the new file's name in that directory
    std::string target;  // the target's name there: where the new file goes when complete
    std::string path;    // the target as the caller named it
    bool failed = false;     // a write failed: the new file must not replace the target
    bool discard = false;    // the writer gave up
    bool published = false;  // already renamed into place
};

std::mutex registryMutex;
std::unordered_map<FILE*, ReplacingFile*>& Registry() {
    static auto* registry = new std::unordered_map<FILE*, ReplacingFile*>();
    return *registry;
}

ReplacingFile* Find(FILE* file) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(file);
    return it == Registry().end() ? nullptr : it->second;
}

ssize_t WriteAll(void* cookie, const char* data, size_t size) {
    auto* state = static_cast<ReplacingFile*>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(state->fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            state->failed = true;
            return static_cast<ssize_t>(done);
        }
    }
    return static_cast<ssize_t>(done);
}

int Seek(void* cookie, off64_t* offset, int whence) {
    auto* state = static_cast<ReplacingFile*>(cookie);
    off64_t at = ::lseek64(state->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

// The new file's data reach the disk before its name changes.
bool Synced(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

bool PutInPlace(ReplacingFile* state) {
    return ::renameat(state->dirFd, state->temp.c_str(), state->dirFd, state->target.c_str()) == 0;
}

bool Commit(ReplacingFile* state) {
    if (state->failed || state->discard || !Synced(state->fd)) return false;
    return PutInPlace(state);
}

void Forget(ReplacingFile* state) {
    if (state->dirFd >= 0) ::close(state->dirFd);
    delete state;
}

int Close(void* cookie) {
    auto* state = static_cast<ReplacingFile*>(cookie);
    bool ok;
    if (state->published) {
        ok = !state->failed;
        ok = ::close(state->fd) == 0 && ok;
    } else {
        // The data must be complete before the name changes: close first, rename last.
        ok = !state->failed && !state->discard && Synced(state->fd);
        ok = ::close(state->fd) == 0 && ok;
        ok = ok && PutInPlace(state);
        if (!ok) ::unlinkat(state->dirFd, state->temp.c_str(), 0);
        if (state->discard) ok = true;  // giving up is what was asked for
    }
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        Registry().erase(state->stream);
    }
    Forget(state);
    return ok ? 0 : -1;
}

// Splits a path into its directory and its last component.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char kTempPrefix[] = ".vantor-";
constexpr char kTempSuffix[] = ".tmp";

// The process id in a name of our temporary files (".vantor-<pid>-<n>.tmp"), or 0 for any other
// name.
pid_t TempFileOwner(const char* name) {
    const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
    const size_t length = std::strlen(name);
    if (length <= prefix + suffix || std::strncmp(name, kTempPrefix, prefix) != 0 ||
        std::strcmp(name + length - suffix, kTempSuffix) != 0)
        return 0;
    const char* p = name + prefix;
    const char* end = name + length - suffix;
    unsigned long long pid = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9' && pid <= 0x7FFFFFFF) pid = pid * 10 + static_cast<unsigned>(*p++ - '0');
    if (p == digits || p == end || *p != '-' || pid == 0 || pid > 0x7FFFFFFF) return 0;
    const char* counter = ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p == counter || p != end) return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the temporary files that writers which died half-way (killed, crashed) left in the
// directory: only regular files of ours, by their name's pattern, owned by this user, and only
// when the process that made them no longer exists. Links are never followed.
void RemoveStaleTempFiles(int dirFd) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    const int savedErrno = errno;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = TempFileOwner(entry->d_name);
        if (owner == 0 || owner == self || !ProcessGone(owner)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
    errno = savedErrno;
}

// Creates a new file in the directory that nobody else has: O_EXCL, never through a link. The
// mode is the usual one for new files (0666 less the umask) until the caller copies the old
// file's mode.
int CreateBeside(int dirFd, std::string& name) {
    return platform::CreateNewFile(dirFd, kTempPrefix, kTempSuffix, name);
}

// Removes the new file, if one was made, and forgets the state.
void Abandon(ReplacingFile* state) {
    if (state->fd >= 0) {
        ::close(state->fd);
        ::unlinkat(state->dirFd, state->temp.c_str(), 0);
    }
    Forget(state);
}

// Makes the new file beside the target at path and its stream; null, with nothing kept, when the
// file cannot be made. Running out of storage throws, with what was made in state.
FILE* OpenBeside(ReplacingFile* state, const char* path, bool exists, const struct stat& old) {
    state->path = path;
    std::string dir;
    SplitPath(state->path, dir, state->target);
    state->dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->dirFd >= 0) {
        RemoveStaleTempFiles(state->dirFd);
        state->fd = CreateBeside(state->dirFd, state->temp);
    }
    if (state->fd < 0 || state->target.empty()) {
        int saved = errno;
        Abandon(state);
        errno = saved;
        return nullptr;
    }
    if (exists) ::fchmod(state->fd, old.st_mode & 07777);

    cookie_io_functions_t functions{};
    functions.write = WriteAll;
    functions.seek = Seek;
    functions.close = Close;
    FILE* file = ::fopencookie(state, "wb", functions);
    if (file == nullptr) {
        Abandon(state);
        return nullptr;
    }
    state->stream = file;
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry()[file] = state;
    return file;
}

}  // namespace

FILE* OpenReplacingFile(const char* path) {
    if (path == nullptr || path[0] == 0) {
        errno = ENOENT;
        return nullptr;
    }
    // Decided on the name's status alone: the target itself is never opened, only renamed over.
    struct stat old {};
    bool exists = ::stat(path, &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : ENXIO;
        return nullptr;
    }

    auto* state = new ReplacingFile();
    try {
        return OpenBeside(state, path, exists, old);
    } catch (const std::bad_alloc&) {
        // Storage ran out on the way: nothing is kept, no new file and no descriptor.
        if (state->stream != nullptr) {
            state->discard = true;
            std::fclose(state->stream);  // removes the new file and frees the state
        } else {
            Abandon(state);
        }
        throw;
    }
}

bool NamesDeviceOrPipe(const char* path) {
    struct stat status {};
    return path != nullptr && ::stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

int DiscardOutputFile(FILE* file) {
    if (file == nullptr) return EOF;
    if (ReplacingFile* state = Find(file)) state->discard = true;
    return std::fclose(file);
}

int PublishOutputFile(FILE* file) {
    if (file == nullptr) return EOF;
    ReplacingFile* state = Find(file);
    int flushed = std::fflush(file);
    if (state == nullptr || state->published) return flushed;
    if (flushed != 0 || !Commit(state)) return EOF;
    state->published = true;
    return 0;
}

int IsReplacingFile(FILE* file) {
    ReplacingFile* state = Find(file);
    return state != nullptr && !state->published ? 1 : 0;
}

const char* ReplacingFileTarget(FILE* file) {
    ReplacingFile* state = Find(file);
    return state != nullptr ? state->path.c_str() : nullptr;
}
