#include "gp2x/music/process.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gp2x/music/decoder.h"

namespace music_process {

// What a decoder is started with, in memory of its own that the child uses until it has replaced
// itself with the program's file: its arguments, its environment and its stack. The program
// keeps it until it has reaped the child.
struct Launch {
    int programFile;
    int given[3];           // the music file, the board and the wake pipe
    int error;              // why the child could not replace itself, written by the child
    size_t bytes;           // of the whole memory
    char* arguments[3];
    char** environment;
    char* stackTop;
};

namespace {

// How a decoder is called: its name, and the descriptors it is given (file, board, wake).
constexpr char kName[] = "vantor-music";
constexpr char kFlag[] = "--vantor-music-decoder=";

// The program's own file, from which every decoder is started; and the decoders let go of and not
// yet reaped.
Kept programFile;
std::vector<Decoder> released;

// ---- The program's own file ---------------------------------------------------------------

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

// The program's file, open (close-on-exec) and checked to be the one whose first bytes the program
// was loaded from; -1 when none could be. Looked for where the system said the program was started
// from (through the dynamic loader too), then in the mapping of the program's first bytes, by name
// and by the mapping itself.
int OpenProgramFile() {
    Loaded loaded;
    dl_iterate_phdr(FirstObject, &loaded);
    if (loaded.at == nullptr || loaded.size == 0) return -1;
    int file = OpenIfLoadedFrom(reinterpret_cast<const char*>(getauxval(AT_EXECFN)), loaded);
    char name[4096], link[128];
    if (file < 0 && MappedFile(loaded.at, name, sizeof name, link, sizeof link)) {
        file = OpenIfLoadedFrom(name, loaded);
        if (file < 0) file = OpenIfLoadedFrom(link, loaded);
    }
    return file;
}

// ---- Starting a decoder -------------------------------------------------------------------

// A system call as the kernel takes it, without errno: the -errno of a failure, or what it gives.
// The child before its exec shares the program's memory and the thread-local errno of the thread
// that started it, which goes on meanwhile.
__attribute__((always_inline)) inline long RawCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
#if defined(__x86_64__)
    long result;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8) : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    register long x4 asm("x4") = e;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
#else
#error "a raw system call is written for x86-64 and AArch64 only"
#endif
}

constexpr size_t kLaunchStackBytes = 16 * 1024;

Launch* MakeLaunch(int programFile, int file, int board, int wake) {
    size_t count = 0;
    while (environ != nullptr && environ[count] != nullptr) ++count;
    char given[sizeof kFlag + 48];
    std::snprintf(given, sizeof given, "%s%d,%d,%d", kFlag, file, board, wake);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (sizeof(Launch) + sizeof kName + sizeof given + (count + 1) * sizeof(char*) + kLaunchStackBytes + page) / page * page;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* launch = new (memory) Launch{programFile, {file, board, wake}, 0, bytes, {}, nullptr, static_cast<char*>(memory) + bytes};
    auto* environment = reinterpret_cast<char**>(launch + 1);
    std::copy(environ, environ + count, environment);
    environment[count] = nullptr;
    char* text = reinterpret_cast<char*>(environment + count + 1);
    launch->environment = environment;
    launch->arguments[0] = std::strcpy(text, kName);
    launch->arguments[1] = std::strcpy(text + sizeof kName, given);
    return launch;
}

// The child until it has replaced itself with the program's file. It shares the program's memory
// on a stack of its own, with every signal held back (the decoder takes them up again): raw system
// calls only. It takes nothing of the program's but the three descriptors it is given, and its
// standard streams read and write nothing.
__attribute__((no_sanitize("address", "undefined"))) int LaunchChild(void* data) {
    auto* launch = static_cast<Launch*>(data);
    long failed = RawCall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (const int fd : launch->given) failed = failed != 0 ? failed : RawCall(SYS_fcntl, fd, F_SETFD, 0);
    const long null = RawCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR | O_CLOEXEC);
    for (long fd = 0; fd < 3 && null >= 0 && failed == 0; ++fd)
        failed = fd == null ? RawCall(SYS_fcntl, fd, F_SETFD, 0) : RawCall(SYS_dup3, null, fd, 0) < 0 ? -EBADF : 0;
    if (failed == 0)
        failed = RawCall(SYS_execveat, launch->programFile, reinterpret_cast<long>(""), reinterpret_cast<long>(launch->arguments),
                         reinterpret_cast<long>(launch->environment), AT_EMPTY_PATH);
    launch->error = static_cast<int>(-failed);
    RawCall(SYS_exit_group, 127);
    return 127;
}

// The program's file, open again when the descriptor kept for it is no longer the music's.
int ProgramFile() {
    if (!programFile.Ours()) {
        programFile.Close();
        programFile = Kept::Of(OpenProgramFile());
    }
    return programFile.fd;
}

// A process started as a decoder becomes one here, before anything of the program runs; every
// other program keeps its own file.
__attribute__((constructor(101))) void AtStart(int argc, char** argv, char**) {
    const size_t flag = sizeof kFlag - 1;
    int given[3];
    if (argc == 2 && std::strcmp(argv[0], kName) == 0 && std::strncmp(argv[1], kFlag, flag) == 0) {
        if (std::sscanf(argv[1] + flag, "%d,%d,%d", &given[0], &given[1], &given[2]) != 3) _exit(4);
        music_decoder::Run(given[0], given[1], given[2]);
    }
    programFile = Kept::Of(OpenProgramFile());
}

}  // namespace

// ---- Kept descriptors ---------------------------------------------------------------------

int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

Kept Kept::Of(int fd) {
    struct stat status {};
    fd = AboveStandardStreams(fd);
    if (fd < 0 || fstat(fd, &status) != 0) {
        if (fd >= 0) close(fd);
        return {};
    }
    return Kept{fd, status.st_dev, status.st_ino};
}

bool Kept::Ours() const {
    struct stat status {};
    return fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

void Kept::Close() {
    if (Ours()) close(fd);
    *this = Kept{};
}

// ---- Decoders -----------------------------------------------------------------------------

bool Decoder::Start(int file, int board, int wake, int& error) {
    const int program = ProgramFile();
    Launch* launch = program >= 0 ? MakeLaunch(program, file, board, wake) : nullptr;
    if (launch == nullptr) {
        error = program < 0 ? ENOENT : errno;
        return false;
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // Nothing waits for the exec; but valgrind runs a child that shares the program's memory only
    // as vfork does (it ends the program at any other), and there the program waits.
    const char* preloaded = std::getenv("LD_PRELOAD");
    const bool waits = preloaded != nullptr && std::strstr(preloaded, "/vgpreload_") != nullptr;
    int pidfd = -1;
    const pid_t pid = clone(LaunchChild, launch->stackTop, CLONE_VM | CLONE_PIDFD | SIGCHLD | (waits ? CLONE_VFORK : 0), launch, &pidfd);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        munmap(launch, launch->bytes);
        error = cloneError;
        return false;
    }
    launch_ = launch;
    pidfd_ = Kept::Of(pidfd);
    pid_ = pid;
    owner_ = getpid();
    if (pidfd_.fd < 0) {
        // No descriptor to hold it by (none above the standard streams): it is ended and reaped by
        // its pid, which is this program's unreaped child's.
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        Forget();
        *this = Decoder{};
        error = EMFILE;
        return false;
    }
    return true;
}

// Holds the decoder by a pidfd of its own again when the one kept was closed or replaced, as long
// as the process is still this program's unreaped child; false when it is not held.
bool Decoder::Rehold() {
    if (pid_ <= 0 || owner_ != getpid()) return false;
    if (pidfd_.Ours()) return true;
    pidfd_ = Kept::Of(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    siginfo_t info{};
    if (pidfd_.fd >= 0 && waitid(P_PIDFD, pidfd_.fd, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0) return true;
    pidfd_.Close();
    pid_ = -1;
    return false;
}

// One wait for the decoder with options; true when it told something, in code and status.
bool Decoder::Reap(int options, int& code, int& status) {
    siginfo_t info{};
    if (waitid(P_PIDFD, pidfd_.fd, &info, options | WNOHANG) != 0) {
        if (errno != ECHILD) return false;
        code = 0;  // reaped by another wait
    } else if (info.si_pid == 0) {
        return false;
    } else {
        code = info.si_code;
        status = info.si_status;
        if (code == CLD_STOPPED || code == CLD_TRAPPED || code == CLD_CONTINUED) return true;
    }
    pidfd_.Close();
    pid_ = -1;
    Forget();
    return true;
}

// The child is gone: so is the memory it was started with, once its word is taken, and the board
// and the wake pipe it was handed with its release.
void Decoder::Forget() {
    if (board_ != nullptr) munmap(board_, boardBytes_);
    board_ = nullptr;
    wake_.Close();
    if (launch_ == nullptr) return;
    startError_ = launch_->error;
    munmap(launch_, launch_->bytes);
    launch_ = nullptr;
}

Decoder::Now Decoder::Look(int& code, int& status) {
    if (owner_ != getpid() && pid_ > 0) return Now::Running;
    if (!Rehold()) return Now::Gone;
    if (!Reap(WEXITED | WSTOPPED, code, status)) return Now::Running;
    if (pid_ > 0) return code == CLD_STOPPED ? Now::Stopped : Now::Running;
    if (startError_ != 0) {
        status = startError_;
        return Now::NotStarted;
    }
    return code == 0 ? Now::Gone : Now::Ended;
}

void Decoder::Release(Kept wake, void* board, size_t boardBytes) {
    wake_ = wake;
    board_ = board;
    boardBytes_ = boardBytes;
    if (Rehold()) {
        released.push_back(*this);
    } else {
        pidfd_.Close();
        Forget();
    }
    *this = Decoder{};
}

// Where the system's signals through a pidfd are missing (under valgrind), the pid serves: the
// process is this program's unreaped child, so its pid is not another's.
void Decoder::Kill() {
    siginfo_t info{};
    if (syscall(SYS_pidfd_send_signal, pidfd_.fd, SIGKILL, nullptr, 0) != 0 && errno == ENOSYS &&
        waitid(P_PIDFD, pidfd_.fd, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0)
        kill(pid_, SIGKILL);
}

void ReapReleased() {
    int code = 0, status = 0;
    std::erase_if(released, [&](Decoder& d) {
        if (d.Rehold()) {
            d.Kill();
            return d.Reap(WEXITED, code, status);
        }
        d.pidfd_.Close();  // in a process forked from the program: its copy only
        d.Forget();
        return true;
    });
}

void End() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (ReapReleased(); !released.empty() && std::chrono::steady_clock::now() < deadline; ReapReleased()) {
        std::vector<pollfd> ends;
        for (const Decoder& d : released) ends.push_back({d.pidfd_.fd, POLLIN, 0});
        poll(ends.data(), ends.size(), 10);
    }
    // One that has not ended by now (frozen from outside, say) is not waited for.
    for (Decoder& d : released) d.pidfd_.Close();
    released.clear();
}

}  // namespace music_process
