#include "gp2x/music/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gp2x/music/board.h"

#if !__GLIBC_PREREQ(2, 34)
#error "a decoder is started with posix_spawn_file_actions_addclosefrom_np (glibc 2.34 and later)"
#endif

namespace music_process {

namespace {

constexpr char kProgramName[] = "vantor-music";

// The decoders let go of and not yet reaped.
std::vector<Decoder> released;

// ---- Where the decoder program is --------------------------------------------------------

// Whether path is a regular file that this process may run; error says why not.
bool Startable(const std::string& path, int& error) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = EACCES;
        return false;
    }
    if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// The folder of a file's path, with its slash; empty when the path names none.
std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// The file of the shared object that holds the engine's code, when it is one (a library that a
// host loaded); empty when the engine is part of the program itself.
std::string EngineObjectFile() {
    Dl_info info{};
    link_map* object = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&FindDecoderProgram), &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
        object == nullptr || object->l_name == nullptr)
        return "";
    return object->l_name;
}

// The program's own file: as the system names it, or else as the program was started.
std::string ProgramFile() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::string(path, static_cast<size_t>(n));
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    return started != nullptr ? started : "";
}

// The environment the decoder gets: copies of the program's strings, without the libraries that
// the program has the loader put into every process (which would load into every decoder).
std::vector<std::string> DecoderEnvironment() {
    std::vector<std::string> copies;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) == 0 || std::strncmp(*entry, "LD_AUDIT=", 9) == 0) continue;
        copies.emplace_back(*entry);
    }
    return copies;
}

// ---- Starting a decoder -------------------------------------------------------------------

// Starts the program at path with the descriptors given at the decoder's numbers; 0 and pid, or
// the errno of a start that failed. The system's spawn runs the child on memory of its own until
// it has replaced itself with the program (or failed to, which posix_spawn reports), with every
// signal held back meanwhile, and this thread waits for that: everything the child reads here
// stays as it is until then.
int Spawn(const std::string& path, const int given[3], pid_t& pid) {
    using music_board::kFirstGivenFd;
    // The child puts the descriptors on its standard streams' numbers first and from there on their
    // own, so that none is overwritten before it has been moved itself; the standard streams are
    // then opened on /dev/null. One given at a standard stream's own number is moved up first.
    int from[3];
    int moved[3] = {-1, -1, -1};
    int error = 0;
    for (int i = 0; i < 3; ++i) {
        from[i] = given[i];
        if (given[i] <= 2) {
            moved[i] = fcntl(given[i], F_DUPFD_CLOEXEC, 3);
            if (moved[i] < 0 && error == 0) error = errno;
            from[i] = moved[i];
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, from[i], i);
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, i, kFirstGivenFd + i);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstGivenFd + 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    const std::vector<std::string> environment = DecoderEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string name = kProgramName, argument = music_board::kDecoderArgument;
    char* argv[] = {name.data(), argument.data(), nullptr};
    if (error == 0) error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : moved)
        if (fd >= 0) close(fd);
    return error;
}

// Up to size - 1 bytes of a small file of the system's, as text; empty when it cannot be read.
std::string SystemText(const char* path, size_t size = 1024) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return "";
    std::string text(size, '\0');
    const ssize_t n = read(file, text.data(), size - 1);
    close(file);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// What follows key on the first line of the system's table entry for descriptor fd that starts
// with it; empty when there is none (or no table).
std::string FdInfo(int fd, const char* key) {
    const std::string text = SystemText(("/proc/self/fdinfo/" + std::to_string(fd)).c_str());
    const std::string start = std::string("\n") + key;
    const size_t at = ("\n" + text).find(start);
    if (at == std::string::npos) return "";
    const size_t from = at + start.size() - 1, end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Whether the system's table of processes names processes as this one does: not when it was
// mounted for another namespace of pids (where the decoder's pid names another process).
bool ProcessTableIsOurs() {
    static pid_t checkedFor = 0;
    static bool ours = false;
    if (checkedFor != getpid()) {
        checkedFor = getpid();
        ours = std::atol(SystemText("/proc/self/stat", 64).c_str()) == checkedFor;
    }
    return ours;
}

// Whether a freezer of the system's control groups holds the process: the first version's
// freezer, or the second version's.
bool FrozenByGroup(pid_t pid) {
    const std::string groups = SystemText(("/proc/" + std::to_string(pid) + "/cgroup").c_str(), 4096);
    for (size_t at = 0; at < groups.size();) {
        size_t end = groups.find('\n', at);
        if (end == std::string::npos) end = groups.size();
        const std::string line = groups.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':'), second = line.find(':', colon + 1);
        if (colon == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(colon + 1, second - colon - 1), path = line.substr(second + 1);
        if (path.find("..") != std::string::npos) continue;
        if (controllers == "freezer") {
            const std::string state = SystemText(("/sys/fs/cgroup/freezer" + path + "/freezer.state").c_str(), 64);
            if (state.rfind("FROZEN", 0) == 0 || state.rfind("FREEZING", 0) == 0) return true;
        } else if (controllers.empty()) {
            for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                if (SystemText((mount + path + "/cgroup.events").c_str()).find("frozen 1") != std::string::npos) return true;
        }
    }
    return false;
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

// ---- The decoder program ------------------------------------------------------------------

std::string FindDecoderProgram(std::string& why) {
    int error = 0;
    if (const char* named = std::getenv("VANTOR_MUSIC_DECODER"); named != nullptr && named[0] != '\0') {
        if (Startable(named, error)) return named;
        why = std::string("the decoder program that VANTOR_MUSIC_DECODER names cannot be started (") + std::strerror(error) + ")";
        return "";
    }
    std::vector<std::string> places;
    if (const std::string engine = EngineObjectFile(); !engine.empty()) places.push_back(FolderOf(engine) + kProgramName);
    if (const std::string program = ProgramFile(); !program.empty()) places.push_back(FolderOf(program) + kProgramName);
    places.push_back(VANTOR_MUSIC_DECODER_BUILT);
    places.push_back(VANTOR_MUSIC_DECODER_INSTALLED);
    for (const std::string& place : places)
        if (Startable(place, error)) return place;
    why = "no decoder program (vantor-music) was found";
    return "";
}

// ---- Decoders -----------------------------------------------------------------------------

int Decoder::Start(const std::string& program, int file, int board, int wake) {
    const int given[3] = {file, board, wake};
    pid_t pid = -1;
    if (const int error = Spawn(program, given, pid); error != 0) return error;
    pid_ = pid;
    owner_ = getpid();
    // Held by a pidfd when one can be made, told apart from other descriptors and waited on (the
    // kernel may be too old for either); else by the pid of this unreaped child.
    const int pidfd = AboveStandardStreams(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    siginfo_t info{};
    if (pidfd >= 0 && NamesDecoder(pidfd) && waitid(P_PIDFD, pidfd, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0) {
        pidfd_ = pidfd;
    } else if (pidfd >= 0) {
        close(pidfd);
    }
    return 0;
}

bool Decoder::Ours() const { return pid_ > 0 && owner_ == getpid(); }

// Whether fd is a pidfd of the decoder: the system's table names the process a pidfd is for (in
// this process's namespace last), and no other kind of descriptor has that line. Where the table
// cannot be read, this cannot be told.
bool Decoder::NamesDecoder(int fd) const {
    std::string named = FdInfo(fd, "NSpid:");
    if (named.empty()) named = FdInfo(fd, "Pid:");
    const size_t last = named.find_last_of(" \t");
    return !named.empty() && std::atol(named.c_str() + (last == std::string::npos ? 0 : last + 1)) == pid_;
}

// The pidfd kept, when it is still the one made for the decoder; else -1. One that was closed or
// replaced meanwhile is forgotten, never closed: the pid holds the decoder from then on.
int Decoder::HeldPidfd() {
    if (pidfd_ >= 0 && !NamesDecoder(pidfd_)) pidfd_ = -1;
    return pidfd_;
}

// One waitid for the decoder with options: through its pidfd, or its pid. 0, or the errno.
int Decoder::Wait(int options, siginfo_t& info) {
    info = siginfo_t{};
    if (HeldPidfd() >= 0) {
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, options) == 0) return 0;
        if (errno != EINVAL) return errno;
        close(pidfd_);  // a kernel that waits on no pidfd
        pidfd_ = -1;
        info = siginfo_t{};
    }
    return waitid(P_PID, static_cast<id_t>(pid_), &info, options) == 0 ? 0 : errno;
}

Decoder::Now Decoder::Look(int& code, int& status) {
    if (pid_ <= 0) return Now::Gone;
    if (!Ours()) return Now::Running;
    siginfo_t info{};
    const int error = Wait(WEXITED | WSTOPPED | WNOHANG, info);
    if (error == ECHILD) {
        Forget();
        return Now::Gone;
    }
    if (error != 0 || info.si_pid == 0) return Now::Running;
    code = info.si_code;
    status = info.si_status;
    if (code == CLD_STOPPED || code == CLD_TRAPPED) return Now::Stopped;
    if (code == CLD_CONTINUED) return Now::Running;
    Forget();
    return Now::Ended;
}

Decoder::Signs Decoder::Watch() const {
    Signs signs;
    if (!Ours()) return signs;
    if (ProcessTableIsOurs()) {
        const std::string folder = "/proc/" + std::to_string(pid_);
        const std::string schedule = SystemText((folder + "/schedstat").c_str(), 128);
        long long cpu = -1, wait = -1;
        if (std::sscanf(schedule.c_str(), "%lld %lld", &cpu, &wait) == 2) signs.cpuNs = cpu, signs.waitNs = wait;
        const std::string stat = SystemText((folder + "/stat").c_str());
        const size_t name = stat.rfind(')');
        if (name != std::string::npos && name + 2 < stat.size()) signs.state = stat[name + 2];
        signs.frozen = FrozenByGroup(pid_);
    }
    clockid_t clock{};
    timespec used{};
    if (signs.cpuNs < 0 && clock_getcpuclockid(pid_, &clock) == 0 && clock_gettime(clock, &used) == 0)
        signs.cpuNs = used.tv_sec * int64_t{1'000'000'000} + used.tv_nsec;
    return signs;
}

// SIGKILL through the pidfd; where that is not to be had (a filter may deny it), by the pid, once
// a wait that takes nothing shows it is still this program's child, so that it is not another's.
void Decoder::Kill() {
    if (!Ours()) return;
    if (HeldPidfd() >= 0 && syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0) return;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0) kill(pid_, SIGKILL);
}

// Reaps the decoder when it has ended; true when it has been reaped (or was, by another wait).
bool Decoder::Reap() {
    siginfo_t info{};
    const int error = Wait(WEXITED | WNOHANG, info);
    if (error == 0 ? info.si_pid == 0 : error != ECHILD) return false;
    Forget();
    return true;
}

// The decoder is gone, or no longer this process's to hold: so are its pidfd, and the board and
// the wake pipe it was handed with its release.
void Decoder::Forget() {
    if (HeldPidfd() >= 0) close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    if (board_ != nullptr) munmap(board_, boardBytes_);
    board_ = nullptr;
    wake_.Close();
}

void Decoder::Release(Kept wake, void* board, size_t boardBytes) {
    wake_ = wake;
    board_ = board;
    boardBytes_ = boardBytes;
    if (Ours()) {
        Kill();
        released.push_back(*this);
    } else {
        Forget();  // in a process forked from the program: its copies only
    }
    *this = Decoder{};
}

bool ReapReleased() {
    std::erase_if(released, [](Decoder& d) {
        if (!d.Ours()) {
            d.Forget();  // in a process forked from the program: its copies only
            return true;
        }
        d.Kill();
        return d.Reap();
    });
    return released.empty();
}

void AwaitReleased(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ReapReleased() && std::chrono::steady_clock::now() < deadline) {
        // A pidfd shows the end; one held by its pid is looked at again a millisecond on.
        std::vector<pollfd> ends;
        for (Decoder& d : released) ends.push_back({d.HeldPidfd(), POLLIN, 0});
        poll(ends.data(), ends.size(), 1);
    }
}

void End() {
    AwaitReleased(1000);
    for (Decoder& d : released) d.Forget();
    released.clear();
}

}  // namespace music_process
