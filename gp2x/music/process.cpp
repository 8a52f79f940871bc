#include "gp2x/music/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
#include "platform/settings.h"

#if !__GLIBC_PREREQ(2, 34)
#error "a decoder is started with posix_spawn_file_actions_addclosefrom_np (glibc 2.34 and later)"
#endif

namespace music_process {

namespace {

constexpr char kProgramName[] = "vantor-music";
// How long a start that failed for want of a process waits for the decoders let go of to end.
constexpr int kAwaitReleasedMs = 250;
// The pidfd file system's magic number (Linux 6.9 and later): there each process's pidfd has an
// inode number of its own, which is never given to another process.
constexpr long kPidfsMagic = 0x50494446;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kDecoderReports = true;
#else
constexpr bool kDecoderReports = false;
#endif

// A decoder let go of and not yet reaped.
struct Released {
    pid_t pid;
    Identity identity;
    pid_t owner;  // the process that started it
    bool killed;
};
std::vector<Released> released;

// ---- Where the decoder program is --------------------------------------------------------

// Whether path is a regular file that this process may run; error says why not.
bool Startable(const std::string& path, int& error) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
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
// signal held back meanwhile, and the calling thread waits for that: everything the child reads
// here stays as it is until then.
int Spawn(const std::string& path, const int given[2], const std::vector<std::string>& environment, pid_t& pid) {
    using music_board::kFirstGivenFd;
    // The child puts the descriptors on standard streams' numbers first and from there on their
    // own, so that none is overwritten before it has been moved itself; the standard streams are
    // then opened on /dev/null. One given at a standard stream's own number is moved up first.
    int from[2];
    int moved[2] = {-1, -1};
    int error = 0;
    for (int i = 0; i < 2; ++i) {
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
    for (int i = 0; i < 2; ++i) posix_spawn_file_actions_adddup2(&actions, from[i], i);
    for (int i = 0; i < 2; ++i) posix_spawn_file_actions_adddup2(&actions, i, kFirstGivenFd + i);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    // A build with sanitizers leaves the decoder the program's standard error, where a report of
    // theirs reaches whoever reads the program's.
    if (!kDecoderReports) posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstGivenFd + 2);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_RESETIDS);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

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

// Whether an errno says only that the system had no room or no time for a call just now: a look
// that fails so is made again later, and says nothing of the decoder.
bool Passing(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR; }

// Up to size - 1 bytes of a small file of the system's into text: 0, or the errno of the open or
// the read that failed (text is then empty).
int ReadSystemText(const char* path, std::string& text, size_t size = 1024) {
    text.clear();
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return errno;
    text.resize(size);
    const ssize_t n = read(file, text.data(), size - 1);
    const int error = n < 0 ? errno : 0;
    close(file);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return error;
}

std::string SystemText(const char* path, size_t size = 1024) {
    std::string text;
    ReadSystemText(path, text, size);
    return text;
}

// Whether the system's table of processes names processes as this one does: 0 when it does; a
// passing errno when that cannot be read now; ENXIO where it cannot tell (hidden, or mounted for
// another namespace of pids, where the decoder's pid names another process).
int ProcessTable() {
    static pid_t checkedFor = 0;
    static int answer = ENXIO;
    if (checkedFor != getpid()) {
        std::string stat;
        const int error = ReadSystemText("/proc/self/stat", stat, 64);
        if (Passing(error)) return error;
        answer = error == 0 && std::atol(stat.c_str()) == getpid() ? 0 : ENXIO;
        checkedFor = getpid();
    }
    return answer;
}

// Whether fn holds for one of the control groups of the process ("self", or a pid) as the system
// lists them: fn(controllers, path), the controllers empty for the second version's group. Paths
// that climb out of the groups' folder are passed over.
template <typename Fn>
bool AnyGroup(const std::string& process, Fn fn) {
    const std::string groups = SystemText(("/proc/" + process + "/cgroup").c_str(), 4096);
    for (size_t at = 0; at < groups.size();) {
        size_t end = groups.find('\n', at);
        if (end == std::string::npos) end = groups.size();
        const std::string line = groups.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':'), second = line.find(':', colon + 1);
        if (colon == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(colon + 1, second - colon - 1), path = line.substr(second + 1);
        if (path.find("..") == std::string::npos && fn(controllers, path)) return true;
    }
    return false;
}

// Whether a freezer of the system's control groups holds the process: the first version's
// freezer, or the second version's.
bool FrozenByGroup(pid_t pid) {
    return AnyGroup(std::to_string(pid), [](const std::string& controllers, const std::string& path) {
        if (controllers == "freezer") {
            const std::string state = SystemText(("/sys/fs/cgroup/freezer" + path + "/freezer.state").c_str(), 64);
            return state.rfind("FROZEN", 0) == 0 || state.rfind("FREEZING", 0) == 0;
        }
        if (!controllers.empty()) return false;
        for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
            if (SystemText((mount + path + "/cgroup.events").c_str()).find("frozen 1") != std::string::npos) return true;
        return false;
    });
}

// ---- Knowing a decoder ----------------------------------------------------------------------

// Whether an errno says that a call on a pidfd is not to be had here: a kernel without it, or a
// filter that denies it (valgrind 3.19 does not pass pidfd_open on either).
bool Refused(int error) { return error == ENOSYS || error == EPERM || error == EACCES || error == EINVAL; }

// A pidfd of the process that has pid now, above the standard streams; -1 with errno where none
// can be opened (no such process, a kernel without pidfds, a filter that denies them, or no room).
int OpenPidfd(pid_t pid) { return AboveStandardStreams(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

// The start time of the process with pid, in clock ticks since boot, as /proc gives it (the 22nd
// field of its stat): 0, ESRCH where there is no such process, a passing errno, or ENXIO where
// /proc cannot tell.
int StartTicks(pid_t pid, uint64_t& ticks) {
    if (const int table = ProcessTable(); table != 0) return table;
    std::string stat;
    const int error = ReadSystemText(("/proc/" + std::to_string(pid) + "/stat").c_str(), stat);
    if (error != 0) return error == ENOENT ? ESRCH : error;
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return ENXIO;
    // The fields after the name begin with the third, the state.
    const char* at = stat.c_str() + name + 1;
    for (int field = 3; field < 22 && *at != '\0'; ++field) {
        while (*at == ' ') ++at;
        while (*at != ' ' && *at != '\0') ++at;
    }
    ticks = std::strtoull(at, nullptr, 10);
    return ticks != 0 ? 0 : ENXIO;
}

// The identity of the process that pid names now, through pidfd where there is one (-1: none):
// the pidfd file system's number for it, else its start time. 0, or as StartTicks fails.
int ReadIdentity(int pidfd, pid_t pid, Identity& identity) {
    struct statfs system {};
    struct stat status {};
    if (pidfd >= 0 && fstatfs(pidfd, &system) == 0 && system.f_type == kPidfsMagic && fstat(pidfd, &status) == 0) {
        identity = {status.st_ino, 0};
        return 0;
    }
    uint64_t ticks = 0;
    const int error = StartTicks(pid, ticks);
    if (error == 0) identity = {0, ticks};
    return error;
}

enum class Reached {
    Decoder,  // pid names the decoder now: act at once, through the pidfd given where there is one
    Gone,     // pid names another process, or none: another wait has reaped the decoder
    Later,    // the system had no room or time to tell: look again later
    Unknown,  // what pid names cannot be known here: leave it alone
};

// What pid names now, against the identity read when the decoder started (read now where the
// system had no room for it then). On Decoder, pidfd is a pidfd of the decoder, or -1 where none
// can be had: the decoder is then acted on by its pid alone, right after the check. The caller
// closes the pidfd.
Reached Reach(pid_t pid, Identity& identity, int& pidfd) {
    pidfd = -1;
    if (!identity.unread && identity.inode == 0 && identity.startTicks == 0) return Reached::Unknown;
    pidfd = OpenPidfd(pid);
    const int opened = pidfd < 0 ? errno : 0;
    if (opened == ESRCH) return Reached::Gone;
    if (Passing(opened)) return Reached::Later;
    Identity now;
    int error = identity.inode != 0 && pidfd < 0 ? ENXIO : ReadIdentity(pidfd, pid, now);
    if (error == 0 && identity.unread) identity = now;
    if (error == 0 && (now.inode != identity.inode || now.startTicks != identity.startTicks)) error = ESRCH;
    if (error == 0) return Reached::Decoder;
    if (pidfd >= 0) close(pidfd);
    pidfd = -1;
    if (error == ESRCH) return Reached::Gone;
    if (Passing(error)) return Reached::Later;
    identity = {};
    return Reached::Unknown;
}

// A signal to a decoder just reached: through its pidfd, or by its pid where signals through a
// pidfd are not to be had.
void Signal(pid_t pid, int pidfd, int signal) {
    if (pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0) return;
    if (pidfd < 0 || Refused(errno)) kill(pid, signal);
}

// waitid for a decoder just reached: on its pidfd, or on its pid where waits on a pidfd are not to
// be had.
int Wait(pid_t pid, int pidfd, siginfo_t& info, int options) {
    if (pidfd >= 0) {
        const int waited = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, options);
        if (waited == 0 || !Refused(errno)) return waited;
    }
    return waitid(P_PID, static_cast<id_t>(pid), &info, options);
}

// Kills (the first time) and reaps a decoder let go of. True once nothing is left to be done: it
// has been reaped, by this wait or another, or it cannot be (what its pid names cannot be known,
// or the wait is denied), and ends by itself; false while it is to be looked at again.
bool KillAndReap(Released& decoder) {
    if (decoder.owner != getpid()) return true;  // in a process forked from the program
    int pidfd = -1;
    switch (Reach(decoder.pid, decoder.identity, pidfd)) {
        case Reached::Later:
            return false;
        case Reached::Gone:
        case Reached::Unknown:
            return true;
        case Reached::Decoder:
            break;
    }
    if (!decoder.killed) Signal(decoder.pid, pidfd, SIGKILL);
    decoder.killed = true;
    siginfo_t info{};
    const int waited = Wait(decoder.pid, pidfd, info, WEXITED | WNOHANG);
    const int error = errno;
    if (pidfd >= 0) close(pidfd);
    return waited == 0 ? info.si_pid != 0 : !Passing(error);
}

}  // namespace

// ---- Descriptors and the system -----------------------------------------------------------

int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

int64_t OomKillsInMemoryGroup() {
    // Where the count is, found once: the first version's memory controller, or the second
    // version's group.
    static const std::string counts = [] {
        std::string found;
        AnyGroup("self", [&found](const std::string& controllers, const std::string& path) {
            if (controllers == "memory") found = "/sys/fs/cgroup/memory" + path + "/memory.oom_control";
            else if (controllers.empty() && access(("/sys/fs/cgroup" + path + "/memory.events").c_str(), R_OK) == 0)
                found = "/sys/fs/cgroup" + path + "/memory.events";
            return !found.empty();
        });
        return found;
    }();
    if (counts.empty()) return -1;
    const std::string text = SystemText(counts.c_str());
    const size_t at = ("\n" + text).find("\noom_kill ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 9);
}

// ---- The decoder program ------------------------------------------------------------------

std::string FindDecoderProgram(std::string& why, bool& named) {
    int error = 0;
    named = false;
    if (const char* variable = platform::PathSetting("VANTOR_MUSIC_DECODER"); variable != nullptr && variable[0] != '\0') {
        named = true;
        if (Startable(variable, error)) return variable;
        why = std::string("the decoder program that VANTOR_MUSIC_DECODER names cannot be started (") + std::strerror(error) + ")";
        return "";
    }
    std::vector<std::string> places;
    // A program with rights its user does not have runs only the decoder that was installed with it.
    if (!platform::RunsWithOtherRights()) {
        if (const std::string engine = EngineObjectFile(); !engine.empty()) places.push_back(FolderOf(engine) + kProgramName);
        if (const std::string program = ProgramFile(); !program.empty()) places.push_back(FolderOf(program) + kProgramName);
        places.push_back(VANTOR_MUSIC_DECODER_BUILT);
    }
    places.push_back(VANTOR_MUSIC_DECODER_INSTALLED);
    for (const std::string& place : places)
        if (Startable(place, error)) return place;
    why = "no decoder program (vantor-music) was found";
    return "";
}

std::string NotADecoderText(const std::string& program) {
    return program + ", which VANTOR_MUSIC_DECODER names, is not the music decoder: it does not answer as one";
}

// ---- Decoders -----------------------------------------------------------------------------

int Decoder::Start(const std::string& program, int file, int board) {
    owner_ = getpid();
    const std::vector<std::string> environment = DecoderEnvironment();
    const int given[2] = {file, board};
    pid_t pid = -1;
    int error = Spawn(program, given, environment, pid);
    if (error == EAGAIN) {
        // No process left: the decoders of the tunes before may still hold theirs.
        AwaitReleased(kAwaitReleasedMs);
        error = Spawn(program, given, environment, pid);
    }
    close(file);
    close(board);
    if (error != 0) return error;
    pid_ = pid;
    // Its identity, read at once: the decoder has just replaced itself with its program, and no
    // wait of the music's can have taken it. Where the system has no room to tell now, the first
    // look reads it.
    const int pidfd = OpenPidfd(pid);
    const int opened = pidfd < 0 ? errno : 0;
    const int read = Passing(opened) || opened == ESRCH ? opened : ReadIdentity(pidfd, pid, identity_);
    if (pidfd >= 0) close(pidfd);
    identity_.unread = Passing(read) || opened == ESRCH;
    return 0;
}

Decoder::Now Decoder::Look(int& code, int& status) {
    if (!Ours() || over_) return Now::Running;
    int pidfd = -1;
    siginfo_t info{};
    switch (Reach(pid_, identity_, pidfd)) {
        case Reached::Later:
            return Now::Running;
        case Reached::Gone:
            over_ = true;
            return Now::Gone;
        case Reached::Unknown:
            // Only looked at, by a wait that leaves what it sees in place; how it ended is not taken
            // from that wait, for the pid may name another child of the program's by now.
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 ? info.si_pid != pid_ : errno != ECHILD)
                return Now::Running;
            over_ = true;
            return Now::Gone;
        case Reached::Decoder:
            break;
    }
    const int waited = Wait(pid_, pidfd, info, WEXITED | WNOHANG);
    const int error = errno;
    if (pidfd >= 0) close(pidfd);
    if (waited != 0) {
        if (error != ECHILD) return Now::Running;  // no room or time to tell, or a wait that is denied
        over_ = true;
        return Now::Gone;
    }
    if (info.si_pid == 0) return Now::Running;
    over_ = true;
    code = info.si_code;
    status = info.si_status;
    return Now::Ended;
}

Decoder::Signs Decoder::Watch() {
    Signs signs;
    if (!Ours() || over_) return signs;
    int pidfd = -1;
    const Reached reached = Reach(pid_, identity_, pidfd);
    if (reached == Reached::Gone) return signs;  // reaped by another wait: the next look says so
    const int table = reached == Reached::Later ? EAGAIN : ProcessTable();
    signs.unseen = Passing(table);
    if (table == 0) {
        const std::string folder = "/proc/" + std::to_string(pid_);
        std::string schedule, stat;
        const int scheduleRead = ReadSystemText((folder + "/schedstat").c_str(), schedule, 128);
        const int statRead = ReadSystemText((folder + "/stat").c_str(), stat);
        signs.unseen = Passing(scheduleRead) || Passing(statRead);
        long long cpu = -1, wait = -1;
        if (std::sscanf(schedule.c_str(), "%lld %lld", &cpu, &wait) == 2) signs.cpuNs = cpu, signs.waitNs = wait;
        const size_t name = stat.rfind(')');
        if (name != std::string::npos && name + 2 < stat.size()) signs.state = stat[name + 2];
        signs.frozen = FrozenByGroup(pid_);
    }
    if (signs.unseen) {
        if (pidfd >= 0) close(pidfd);
        return signs;
    }
    clockid_t clock{};
    timespec used{};
    if (signs.cpuNs < 0 && clock_getcpuclockid(pid_, &clock) == 0 && clock_gettime(clock, &used) == 0)
        signs.cpuNs = used.tv_sec * int64_t{1'000'000'000} + used.tv_nsec;
    // Without the table, a stop that no wait has taken yet shows to a wait that leaves it there.
    siginfo_t info{};
    const int waited = Wait(pid_, pidfd, info, WSTOPPED | WNOHANG | WNOWAIT);
    if (signs.state == 0 && waited == 0 && info.si_pid == pid_)
        signs.state = info.si_code == CLD_TRAPPED ? 't' : info.si_code == CLD_STOPPED ? 'T' : 0;
    if (pidfd >= 0) close(pidfd);
    return signs;
}

Decoder::~Decoder() {
    // In a process forked from the program there is nothing of the program's to let go of.
    if (!Ours() || over_) return;
    Released decoder{pid_, identity_, owner_, false};
    if (!KillAndReap(decoder)) released.push_back(decoder);
}

bool ReapReleased() {
    std::erase_if(released, KillAndReap);
    return released.empty();
}

void AwaitReleased(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ReapReleased() && std::chrono::steady_clock::now() < deadline) {
        const timespec millisecond{0, 1'000'000};
        nanosleep(&millisecond, nullptr);
    }
}

void End() {
    AwaitReleased(1000);
    released.clear();
}

}  // namespace music_process
