#include "gp2x/music/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gp2x/music/board.h"
#include "platform/settings.h"

#if !__GLIBC_PREREQ(2, 34)
#error "a decoder is started with posix_spawn_file_actions_addclosefrom_np (glibc 2.34 and later)"
#endif

namespace music_process {

// A decoder's start, and then its process: written by the thread that makes it, once, before
// done; read by the program's thread after done.
struct Launch {
    std::atomic<bool> done{false};
    pid_t pid = -1;
    int error = 0;
    pid_t owner = getpid();  // the process that made it
    bool killed = false;     // the program's thread alone
};

namespace {

constexpr char kProgramName[] = "vantor-music";
// How long a start that failed for want of a process waits for the decoders let go of to end.
constexpr int kAwaitReleasedMs = 250;
// The stack of the music's thread that starts a decoder: the spawn runs the child on a stack of
// its own.
constexpr size_t kJobStackBytes = 256 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kDecoderReports = true;
#else
constexpr bool kDecoderReports = false;
#endif

// The decoders let go of and not yet reaped.
std::vector<std::shared_ptr<Launch>> released;

// The programs found not to be decoders.
std::vector<std::string> notDecoders;

bool IsNotADecoder(const std::string& program) {
    return std::find(notDecoders.begin(), notDecoders.end(), program) != notDecoders.end();
}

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
// signal held back meanwhile, and this thread waits for that: everything the child reads here
// stays as it is until then.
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

// A start in the music's own thread: what it needs, all its own.
struct Job {
    std::string path;
    std::vector<std::string> environment;
    int given[2];
    std::shared_ptr<Launch> launch;
};

void* RunJob(void* argument) {
    const std::unique_ptr<Job> job(static_cast<Job*>(argument));
    pid_t pid = -1;
    const int error = Spawn(job->path, job->given, job->environment, pid);
    for (const int fd : job->given) close(fd);
    job->launch->pid = pid;
    job->launch->error = error;
    job->launch->done.store(true, std::memory_order_release);
    return nullptr;
}

// Whether a thread of the music's own may make the start: not where a limit of processes counts
// it (a thread is a process there), so that room for one decoder is room enough.
bool RoomForAThread() {
    rlimit processes{};
    return getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur == RLIM_INFINITY;
}

// Starts job in a thread of its own, which holds back every signal (a host's handlers are never
// run on it) and ends with the start. False when no thread can be made: job is then still the
// caller's.
bool StartInThread(Job* job) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    sigset_t all;
    sigfillset(&all);
    pthread_t thread;
    const bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_attr_setsigmask_np(&attributes, &all) == 0 &&
                         pthread_attr_setstacksize(&attributes, kJobStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, RunJob, job) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// A decoder let go of: killed, once it is known to be this program's unreaped child, so that the
// signal reaches no other process. One that cannot be signalled (a filter may deny the wait or
// the kill) ends by itself, once the program has let go of its board.
void KillIfOurs(Launch& launch) {
    if (launch.killed || !launch.done.load(std::memory_order_acquire) || launch.error != 0) return;
    launch.killed = true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(launch.pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0) kill(launch.pid, SIGKILL);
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
        if (IsNotADecoder(variable)) {
            why = NotADecoderText(variable, true);
            return "";
        }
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
    for (const std::string& place : places) {
        if (IsNotADecoder(place)) {
            why = NotADecoderText(place, false);
            return "";
        }
        if (Startable(place, error)) return place;
    }
    why = "no decoder program (vantor-music) was found";
    return "";
}

std::string NotADecoderText(const std::string& program, bool named) {
    return program + (named ? ", which VANTOR_MUSIC_DECODER names," : "") + " is not the music decoder: it does not answer as one";
}

void NotADecoder(const std::string& program) {
    if (!IsNotADecoder(program)) notDecoders.push_back(program);
}

// ---- Decoders -----------------------------------------------------------------------------

int Decoder::Start(const std::string& program, int file, int board) {
    owner_ = getpid();
    launch_ = std::make_shared<Launch>();
    auto* job = new Job{program, DecoderEnvironment(), {file, board}, launch_};
    if (RoomForAThread() && StartInThread(job)) return 0;
    std::unique_ptr<Job> here(job);
    pid_t pid = -1;
    int error = Spawn(program, job->given, job->environment, pid);
    if (error == EAGAIN) {
        // No process left: the decoders of the tunes before may still hold theirs.
        AwaitReleased(kAwaitReleasedMs);
        error = Spawn(program, job->given, job->environment, pid);
    }
    for (const int fd : job->given) close(fd);
    if (error != 0) {
        launch_.reset();
        return error;
    }
    launch_->pid = pid;
    launch_->done.store(true, std::memory_order_release);
    return 0;
}

bool Decoder::Ours() const { return launch_ != nullptr && owner_ == getpid(); }

pid_t Decoder::Pid() const {
    return launch_ != nullptr && launch_->done.load(std::memory_order_acquire) && launch_->error == 0 ? launch_->pid : -1;
}

Decoder::Now Decoder::Look(int& code, int& status) {
    if (!Ours()) return Now::Running;
    if (!launch_->done.load(std::memory_order_acquire)) return Now::Starting;
    if (launch_->error != 0) {
        status = launch_->error;
        return Now::Failed;
    }
    if (reaped_) return Now::Gone;
    int wait = 0;
    const pid_t reaped = waitpid(launch_->pid, &wait, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno != ECHILD)) return Now::Running;
    reaped_ = true;
    if (reaped < 0) return Now::Gone;
    code = WIFEXITED(wait) ? CLD_EXITED : WCOREDUMP(wait) ? CLD_DUMPED : CLD_KILLED;
    status = WIFEXITED(wait) ? WEXITSTATUS(wait) : WTERMSIG(wait);
    return Now::Ended;
}

Decoder::Signs Decoder::Watch() const {
    Signs signs;
    const pid_t pid = Pid();
    if (!Ours() || pid <= 0 || reaped_) return signs;
    if (ProcessTableIsOurs()) {
        const std::string folder = "/proc/" + std::to_string(pid);
        const std::string schedule = SystemText((folder + "/schedstat").c_str(), 128);
        long long cpu = -1, wait = -1;
        if (std::sscanf(schedule.c_str(), "%lld %lld", &cpu, &wait) == 2) signs.cpuNs = cpu, signs.waitNs = wait;
        const std::string stat = SystemText((folder + "/stat").c_str());
        const size_t name = stat.rfind(')');
        if (name != std::string::npos && name + 2 < stat.size()) signs.state = stat[name + 2];
        signs.frozen = FrozenByGroup(pid);
    }
    clockid_t clock{};
    timespec used{};
    if (signs.cpuNs < 0 && clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0)
        signs.cpuNs = used.tv_sec * int64_t{1'000'000'000} + used.tv_nsec;
    // Without the table, a stop that no wait has taken yet shows to a wait that leaves it there.
    siginfo_t info{};
    if (signs.state == 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        signs.state = info.si_code == CLD_TRAPPED ? 't' : info.si_code == CLD_STOPPED ? 'T' : 0;
    return signs;
}

Decoder::~Decoder() {
    // In a process forked from the program there is nothing of the program's to let go of.
    if (!Ours() || reaped_) return;
    KillIfOurs(*launch_);
    released.push_back(launch_);
}

bool ReapReleased() {
    std::erase_if(released, [](const std::shared_ptr<Launch>& launch) {
        if (launch->owner != getpid()) return true;  // in a process forked from the program
        if (!launch->done.load(std::memory_order_acquire)) return false;
        if (launch->error != 0) return true;
        KillIfOurs(*launch);
        // Reaped now, or by another wait already; or a wait that is denied, which leaves nothing
        // to be done.
        const pid_t reaped = waitpid(launch->pid, nullptr, WNOHANG);
        return reaped != 0 && !(reaped < 0 && errno == EINTR);
    });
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
