#include "gp2x/music_launch.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace music_launch {

namespace {

// How a helper started anew is called: its name, and the socket it serves.
constexpr char kName[] = "vantor-music";
constexpr char kServedFlag[] = "--vantor-music-helper=";

// The first bytes of the program's file as they were loaded: its headers, and what follows them
// in the first segment.
struct Loaded {
    const unsigned char* at = nullptr;
    size_t size = 0;
};

int FirstObject(dl_phdr_info* info, size_t, void* data) {
    auto* loaded = static_cast<Loaded*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
            loaded->at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
            loaded->size = std::min<size_t>(segment.p_filesz, 4096);
            break;
        }
    }
    return 1;  // the first object is the program itself
}

// The file at path, open, when its first bytes are the loaded ones; else -1.
int OpenIfLoadedFrom(const char* path, const Loaded& loaded) {
    if (path == nullptr || path[0] == '\0') return -1;
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    unsigned char bytes[4096];
    if (pread(file, bytes, loaded.size, 0) == static_cast<ssize_t>(loaded.size) && std::memcmp(bytes, loaded.at, loaded.size) == 0)
        return file;
    close(file);
    return -1;
}

// The mapping that holds address, from the system's list of this process's mappings: its file's
// name, and the name of a link to the mapped file itself (which opens even when the file has been
// removed). False when the list cannot be read or names no file there.
bool MappedFile(const void* address, char* name, size_t nameSize, char* link, size_t linkSize) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    bool found = false;
    char line[4096 + 256];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0, end = 0;
        int path = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &path) < 2 || path == 0) continue;
        const auto at = reinterpret_cast<unsigned long>(address);
        if (at < start || at >= end) continue;
        line[std::strcspn(line, "\n")] = '\0';
        std::snprintf(name, nameSize, "%s", line + path);
        std::snprintf(link, linkSize, "/proc/self/map_files/%lx-%lx", start, end);
        found = true;
    }
    std::fclose(maps);
    return found;
}

}  // namespace

int OpenProgramFile() {
    Loaded loaded;
    dl_iterate_phdr(FirstObject, &loaded);
    if (loaded.at == nullptr || loaded.size == 0) return -1;
    // Where the system said the program was started from (through the dynamic loader too); then the
    // mapping of the program's first bytes, by name and by the mapping itself.
    int file = OpenIfLoadedFrom(reinterpret_cast<const char*>(getauxval(AT_EXECFN)), loaded);
    char name[4096], link[128];
    if (file < 0 && MappedFile(loaded.at, name, sizeof name, link, sizeof link)) {
        file = OpenIfLoadedFrom(name, loaded);
        if (file < 0) file = OpenIfLoadedFrom(link, loaded);
    }
    return file;
}

pid_t StartAnew(int programFile, int socket, int& error) {
    if (programFile < 0) {
        error = ENOENT;
        return -1;
    }
    char served[sizeof kServedFlag + 16];
    std::snprintf(served, sizeof served, "%s%d", kServedFlag, socket);
    char name[sizeof kName];
    std::memcpy(name, kName, sizeof kName);
    char empty[] = "";
    char* const arguments[] = {name, served, nullptr};
    // Until it has replaced itself, the child shares this process's memory and stack: it makes
    // system calls only, with every signal held back (the file's start takes them up again), and
    // leaves the reason of a failure in childError.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    volatile int childError = 0;
    const pid_t pid = vfork();
    if (pid == 0) {
        if (syscall(SYS_fcntl, socket, F_SETFD, 0) == 0)
            syscall(SYS_execveat, programFile, empty, arguments, environ, AT_EMPTY_PATH);
        childError = errno;
        syscall(SYS_exit_group, 127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        error = forkError;
        return -1;
    }
    if (childError != 0) {
        error = childError;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

int StartedAnew(int argc, char** argv, pid_t& program) {
    const size_t flag = sizeof kServedFlag - 1;
    if (argc != 2 || argv == nullptr || std::strcmp(argv[0], kName) != 0 || std::strncmp(argv[1], kServedFlag, flag) != 0)
        return -1;
    char* end = nullptr;
    const long socket = std::strtol(argv[1] + flag, &end, 10);
    if (end == argv[1] + flag || *end != '\0' || socket < 0 || socket > 1 << 20) return -1;
    const int served = static_cast<int>(socket);
    // Only a socket of the kind the program makes is served; whose other end is the program's.
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(served, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) return -1;
    ucred peer{};
    size = sizeof peer;
    if (getsockopt(served, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return -1;
    program = peer.pid;
    return served;
}

}  // namespace music_launch
