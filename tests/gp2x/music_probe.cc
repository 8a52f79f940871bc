// A small program that plays music through the engine's sound commands, for the tests that start
// it in settings of their own (through the dynamic loader, under valgrind, under limits, as
// process 1, with its standard streams closed) and trouble its music processes from outside or
// from its own host code.
//
//   music_probe TUNE STEP...
//   music_probe       as the program that replaces the probe: "inherited: <n>", the children it
//                     has (alive or not) that it did not make, then "waited: <n>", how many of
//                     them its own wait() took, waiting until it has no child to wait for (with
//                     how long that took, when it was more than two seconds)
//
// Steps, in order:
//   play              PLAYMUSIC of TUNE, then "heard" once the music is heard from its decoder
//                     process, "heard in the program" once it is heard played in the program
//                     itself, or "no music" when it has stopped first (after its line)
//   start-long MIB    PLAYMUSIC of a copy of TUNE (an MP3) repeated to MIB MiB, waiting only until
//                     its decoder process has been made
//   play-uncached KIB, start-uncached KIB
//                     PLAYMUSIC of a copy of TUNE repeated to KIB KiB that is not in the system's
//                     cache of files (so that storage is read); then as play, or as start-long
//   play-partly-cached KIB CACHED_KIB
//                     as play-uncached, with only the first CACHED_KIB KiB of the copy in the
//                     system's cache
//   play-again        PLAYMUSIC of the last copy of TUNE that a step made (MUSIC_PROBE_COPIES
//                     keeps it); then as play
//   mix SECONDS       once SECONDS more of output have been mixed, whatever the music does
//   play-large MIB    PLAYMUSIC of a silent WAV file of MIB MiB; then as play
//   many-tunes N      N tunes in a row, each played once its decoder process has been made
//   host-reaps        from here on, this process reaps every child that has ended (wait for any
//                     child) whenever it follows the music, as a host's SIGCHLD handler may
//   reopen-sound N    N times: a tune, and the sound objects deleted and made again
//   fds               "descriptors: as before" once the decoders let go of have been reaped,
//                     when the count of this process's descriptors is the one fds-baseline noted,
//                     else "descriptors: <n> more"
//   limiter-on, limiter-off
//                     a child of this process stops this process and every child of it (the
//                     decoders) for 50 ms of every 100 ms, as a limiter of processor time that
//                     takes in a process tree does, one process after another (the children are
//                     continued 10 ms after this process); and that child ended
//   play-long MIB     PLAYMUSIC of a copy of TUNE (an MP3) repeated to MIB MiB; then as play
//   play-in-thread    the same, with PLAYMUSIC called from a thread that has ended before the
//                     music is listened for
//   play-stop-decoder-continued
//                     PLAYMUSIC, the decoder stopped at once, and continued once 0.8 s of mixing
//                     have passed; then as play
//   play-stop-decoder, play-stop-decoder-unseen
//                     PLAYMUSIC, and the decoder stopped (SIGSTOP) at once, before its first
//                     samples; then as stop-decoder or stop-decoder-unseen
//   play-large-under-data-limit
//                     PLAYMUSIC of a silent WAV file larger than this process's data memory, with
//                     a limit of data memory (which the decoder inherits) a little above what
//                     this process has while it is called; then as play
//   effect FILE       LoadSound and PlaySound of FILE: "effect heard" once it is heard
//   hold              "still playing" once a second of music has been mixed after this step with
//                     the music playing all along, else "music stopped"
//   halt              HaltMusic
//   kill-decoder      SIGKILL to the tune's decoder; "music stopped" once the music has stopped, if
//                     that was within a quarter of a second of mixing from when the signal took
//                     effect
//   stop-decoder      SIGSTOP to the tune's decoder; "music stopped" once the music has stopped, if
//                     that was within two and a half seconds of mixing from when the stop took
//                     effect (its ring, at most a second, and a second and a half of silence)
//   pause-decoder MS  SIGSTOP to the tune's decoder, and SIGCONT once MS milliseconds of mixing
//                     have passed with it stopped (or the music has stopped)
//   trace-decoder     the decoder seized by ptrace and stopped by it, as a debugger holds it, so
//                     that the engine finds it only silent; then as stop-decoder-unseen
//   stop-decoder-unseen, freeze-decoder
//                     SIGSTOP to the decoder, whose stop this process then takes in itself, or the
//                     decoder frozen by the cgroup freezer ("no freezer" when there is none), so
//                     that the engine finds it only silent; then as stop-decoder
//   reap-all          kill-decoder, with the decoder reaped at once by this process's own wait, as
//                     a host's SIGCHLD handler may
//   ignore-sigchld    SIGCHLD ignored from here on
//   wait-all          "waited: <n>" once wait() has no more children to wait for (a host that waits
//                     for all its children)
//   children          "children: <n>", the children of this process now
//   no-children       "children: 0" once this process has no child
//   reaped            once every decoder this process saw, but the current tune's, has been reaped
//                     (is no longer its child)
//   fork-end-music    a child forked from this process follows the music and ends it (its copy),
//                     then exits; "child done" once it has
//   low-fds           "low descriptors: <0> <1> <2>", each "open" or "closed"
//   close-fds         every descriptor from 3 up closed, and files of this process's own opened in
//                     their place
//   play-close-fds    PLAYMUSIC, and at once, before anything else of the engine's runs, as
//                     close-fds; then as play
//   await-file FILE   once FILE exists
//   kill-decoder-unwatched
//                     SIGKILL to the tune's decoder, returning once it has ended (seen by a wait
//                     that leaves it, which needs no descriptor), with no report
//   follow MS         the music followed for MS milliseconds of mixing, with no report
//   host-fork         "host forked" when this process can fork a child of its own (which ends at
//                     once and is reaped), else "host fork failed: <why>"
//   nproc-unlimited   from here on, getrlimit says that this process may make any number of
//                     processes (the limit itself stays as it is), as where the user is root
//   reuse-pid, reuse-pid-reaped
//                     the tune's decoder killed and, once the system (SIGCHLD ignored) or this
//                     process's own wait has reaped it, a worker of this process's own started on
//                     its pid (through ns_last_pid: a pid namespace of the probe's own), before the
//                     engine has looked: "worker on the decoder's pid", else "premise not given:
//                     ..." (another process of the namespace took the pid first); the
//                     first worker sleeps, the second ends at once with status 42, and the step
//                     returns once it has
//   worker            how the worker of reuse-pid fares: "worker: alive" when it is still running
//                     (it is then killed), "worker: reaped by its host, status 42" when this
//                     process's wait takes it with that status, else "worker: gone"
//   own-fds           "own descriptors kept" when the files opened by close-fds are still open,
//                     each on its file, with its bytes as they were
//   huge-environment, small-environment
//                     a variable of 200,000 bytes in the environment (too long for a program to be
//                     started with), and none again
//   limit-nproc, unlimit-nproc
//                     no more processes for this process, and its hard limit again
//   limit-nofile, unlimit-nofile
//                     one more descriptor for this program (the music file), and as many as before
//   limit-nofile-more N
//                     N more descriptors for this program
//   own-group         this process made the leader of a process group of its own
//   fds-baseline, end-music
//                     the count of this process's descriptors noted; then the engine's end of the
//                     music's processes, as before an exec, and then as fds
//   limit-fsize N, unlimit-fsize
//                     a limit of N bytes on the size of files this process makes, and none
//   subreaper         this process made a subreaper: what its children leave is handed to it
//   remove FILE       unlink FILE
//   replace FILE      FILE replaced (renamed over) by a copy of /bin/true
//   zombies           "zombies: <n>", the children of this process that have ended and are not
//                     reaped, once every decoder let go of has been reaped or after a deadline
//   die, die-decoder-stopped
//                     ends at once (_exit), while a child forked from it, which holds copies of its
//                     descriptors, lives on: "decoder ended" from that child once the tune's decoder
//                     has ended, if that was within a second (a decoder that could run and had no
//                     processor for the last 0.7 s of it gives "premise not given: ..."); the second
//                     stops the decoder first
//   decoder           "decoder: <name>", the file the tune's decoder runs (its name only)
//   decoder-path      "decoder: <path>", the same file's whole path
//   decoder-setup     how the tune's decoder was started: "decoder group: own" when it leads a
//                     process group of its own, "decoder streams: null" when its standard streams
//                     are /dev/null, "decoder descriptors: own" when it holds none of the
//                     descriptors leak-fd opened, and "decoder environment: clean" when it has no
//                     LD_PRELOAD
//   leak-fd           a descriptor of this process's own opened without close-on-exec
//   signal-group      SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGUSR1 and SIGTERM sent 20 times each to
//                     this process's group, with handlers of this process's own for each
//   deny CALL[=ERR],...
//                     a filter of system calls on this process and what it starts: each call named
//                     fails with ERR (ENOSYS when not given; EPERM and EINVAL too); waitid-pidfd
//                     names waitid on a pidfd alone, waitid every waitid
//   orphan            a child of this process's own forks a grandchild and ends; the grandchild
//                     ends a little later, and is this process's to reap when it is a subreaper
//   host-churn-on, host-churn-off
//                     a thread of this process's own that, over and over, opens a pipe, an
//                     eventfd and the pidfd of a child of its own that ends with status 42, checks
//                     that the pipe gives what it wrote and the eventfd its count, reaps the child
//                     through the pidfd with its status, and closes them all; then the thread
//                     stopped, and "host's own kept" when every check held, else "host's own lost"
//   close-fds-anon    as close-fds, with an eventfd, an epoll, a timerfd and pidfds of a child of
//                     this process's own (which sleeps) in the place of the descriptors closed
//   own-anon          "own descriptors kept" when those are still open and as they were (the
//                     eventfd's count, the child alive and unreaped)
//   exec PROGRAM      RunProgramAndQuit (PROGRAM)
//   exec-raw PROGRAM  PROGRAM started in this process's place by a plain execv, without the
//                     engine's end
//
// The copies of TUNE that steps make are made in /tmp and removed once played, or made in the folder
// that MUSIC_PROBE_COPIES names and left there. The report goes to standard output, or to the
// descriptor MUSIC_PROBE_REPORT_FD names. A wait
// that runs out of the probe's deadline (240 s from its start) prints "deadline passed" and ends
// the probe with status 3, unless the probe or its decoder spent half of that time waiting for a
// processor (the row's premise was not given then). A line
// "premise not given: <why>" says that the machine did not give what a step needs to show anything
// (the probe's thread had no processor while a stop was timed, say): the test runs the row again.
// Before
// it ends or replaces itself it prints "pids: <decoder>...", the decoders it saw, so that a test
// can look for them after the probe has ended.
#include <SDL.h>
#include <SDL_mixer.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/auxv.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "files/archive.h"
#include "gp2x/music/process.h"
#include "gp2x/music/stream.h"
#include "gp2x/sound.h"

namespace {

constexpr double kBytesPerSecond = 44100.0 * 4;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::atomic<int> peak{0};
std::atomic<uint64_t> mixedBytes{0};

void Tap(void*, Uint8* stream, int len) {
    const auto* samples = reinterpret_cast<const int16_t*>(stream);
    int loudest = 0;
    for (int i = 0; i < len / 2; ++i) loudest = std::max(loudest, std::abs(int{samples[i]}));
    if (loudest > peak.load()) peak.store(loudest);
    mixedBytes.fetch_add(static_cast<uint64_t>(len));
}

// Seconds of output the mixer has mixed: the program's own running, as the music counts it.
double Mixed() { return static_cast<double>(mixedBytes.load()) / kBytesPerSecond; }

std::FILE* report = stdout;

void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(report, format, args);
    va_end(args);
    std::fputc('\n', report);
    std::fflush(report);
}

std::vector<pid_t> decoders;

void SayPids() {
    std::string pids = "pids:";
    for (pid_t pid : decoders) pids.append(" ").append(std::to_string(pid));
    Say("%s", pids.c_str());
}

// Whether this process reaps every child that has ended whenever it follows the music.
bool hostReaps = false;

// Whether getrlimit says that this process may make any number of processes.
bool nprocUnlimited = false;

// Follows the music until done() holds. A wait that runs out of its deadline (generous: valgrind
// is slow) is a failure of its own: the probe says so and ends.
// The longest this process's thread waited for a processor in one of those waits since it was
// last set to zero: a millisecond's sleep that took longer.
double longestStall = 0;

// The probe's deadline, within the row's own (300 s): a wait that passes it ends the probe.
const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);

// How long a process or thread ("thread-self", or a pid) has waited for a processor, in seconds, as
// the system counts it (0 when that cannot be read).
double WaitedForProcessor(const std::string& task);

// At the deadline: where the decoder or this thread spent half of the probe's time waiting for a
// processor, the row's premise was not given, and the probe ends as it would have; else the wait
// failed.
[[noreturn]] void DeadlinePassed() {
    const pid_t decoder = CurrentMusic != nullptr ? CurrentMusic->Decoder() : -1;
    const double waited = std::max(decoder > 0 ? WaitedForProcessor(std::to_string(decoder)) : 0.0, WaitedForProcessor("thread-self"));
    if (waited < 120) {
        Say("deadline passed");
        _exit(3);
    }
    Say("premise not given: the probe or its decoder waited %.0f s of the probe's 240 s for a processor", waited);
    SayPids();
    _exit(0);
}

void FollowUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) DeadlinePassed();
        const auto before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        longestStall = std::max(longestStall, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count() - 0.001);
        FollowMusic();
        if (hostReaps) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
    }
}

bool Heard() { return peak.load() > 1000; }

// How soon, in seconds of mixing, the engine notices a decoder that has fallen silent: its ring
// (at most a second) runs dry, then a second and a half of music is missed.
constexpr double kSilentBound = 2.5;

void NoteDecoder() {
    if (CurrentMusic != nullptr && CurrentMusic->Decoder() > 0) decoders.push_back(CurrentMusic->Decoder());
}

// PLAYMUSIC has been called: "heard" only once the music has been heard, and where it was played.
void ReportTune() {
    FollowUntil([] { return (CurrentMusic == nullptr && InProgramMusic == nullptr) || Heard(); });
    if (!Heard()) Say("no music");
    else Say("%s", CurrentMusic != nullptr ? "heard" : "heard in the program");
}

// Something was done to the music at `since` seconds of mixing: "music stopped" once it has
// stopped, when that took at most `bound` seconds of mixing.
// Where that took longer only because this process's thread waited that long for a processor,
// the row's premise was not given.
void ReportStop(double since, double bound) {
    longestStall = 0;
    FollowUntil([] { return CurrentMusic == nullptr; });
    const double took = Mixed() - since;
    if (took <= bound) Say("music stopped");
    else if (took - longestStall <= bound) Say("premise not given: the probe waited %.2f s for a processor", longestStall);
    else Say("music stopped after %.2f s of mixing", took);
}

// A small file of the system's table of processes, read with read(2): the read of a process that
// goes meanwhile fails (ESRCH), which a stream of the C++ library would throw for. Empty when it
// cannot be read.
std::string ProcessFile(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return "";
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = read(file, piece, sizeof piece)) > 0;) text.append(piece, static_cast<size_t>(n));
    close(file);
    return text;
}

// The children of every thread of this process.
std::vector<pid_t> Children(const std::string& process = "self") {
    std::vector<pid_t> pids;
    const std::string folder = "/proc/" + process + "/task/";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr) return pids;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::istringstream children(ProcessFile(folder + task->d_name + "/children"));
        for (pid_t pid; children >> pid;) pids.push_back(pid);
    }
    closedir(tasks);
    return pids;
}

// A process's state as the system shows it ('Z' for one that has ended and is not reaped), or 0
// when it is gone.
char State(pid_t pid) {
    const std::string stat = ProcessFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '\0';
}

bool Ended(pid_t pid) { return State(pid) == 'Z' || State(pid) == '\0'; }

// The processor time a process has used, in nanoseconds (-1 when it cannot be read).
int64_t Ran(pid_t pid) {
    const std::string schedule = ProcessFile("/proc/" + std::to_string(pid) + "/schedstat");
    return schedule.empty() ? -1 : std::atoll(schedule.c_str());
}

double WaitedForProcessor(const std::string& task) {
    long long ran = 0, waited = 0;
    return std::sscanf(ProcessFile("/proc/" + task + "/schedstat").c_str(), "%lld %lld", &ran, &waited) == 2 ? waited / 1e9 : 0;
}

// Whether every decoder seen, but the current tune's, is no longer a child of this process.
bool LetGoOfReaped() {
    const pid_t current = CurrentMusic != nullptr ? CurrentMusic->Decoder() : -1;
    return std::all_of(decoders.begin(), decoders.end(), [current](pid_t pid) {
        siginfo_t info{};
        return pid == current || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0;
    });
}

// The children of this process that have ended and are not reaped.
int Zombies() {
    int zombies = 0;
    for (pid_t pid : Children()) zombies += State(pid) == 'Z' ? 1 : 0;
    return zombies;
}

void LimitSelf(__rlimit_resource resource, rlim_t soft) {
    rlimit limit{};
    getrlimit(resource, &limit);
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    if (setrlimit(resource, &limit) != 0) Say("setrlimit: %s", std::strerror(errno));
}

// The cgroup freezer: a group of its own for the frozen decoder, thawed and removed at the end.
std::string frozenGroup;

bool Freeze(pid_t pid) {
    const std::string group = "/sys/fs/cgroup/freezer/music-probe-" + std::to_string(getpid());
    if (mkdir(group.c_str(), 0755) != 0) return false;
    frozenGroup = group;
    std::ofstream(group + "/tasks") << pid << std::flush;
    std::ofstream(group + "/freezer.state") << "FROZEN" << std::flush;
    std::ifstream state(group + "/freezer.state");
    std::string now;
    state >> now;
    return now == "FROZEN" || now == "FREEZING";
}

void Thaw() {
    if (frozenGroup.empty()) return;
    std::ofstream(frozenGroup + "/freezer.state") << "THAWED" << std::flush;
    // The group can go once the decoder has left it: it was killed, and ends once thawed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rmdir(frozenGroup.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FollowMusic();
    }
    frozenGroup.clear();
}

// The files close-fds opened in the place of the descriptors it closed, and their bytes.
struct OwnFile {
    int fd;
    ino_t inode;
};
std::vector<OwnFile> ownFiles;
constexpr char kOwnBytes[] = "the host's own bytes";

void CloseAndOpenOwn() {
    syscall(SYS_close_range, 3U, ~0U, 0U);
    ownFiles.clear();
    char name[] = "/tmp/music-probe-own-XXXXXX";
    const int first = mkstemp(name);
    if (first < 0 || write(first, kOwnBytes, sizeof kOwnBytes) != static_cast<ssize_t>(sizeof kOwnBytes)) return;
    unlink(name);
    for (int i = 0; i < 8; ++i) {
        const int fd = i == 0 ? first : dup(first);
        struct stat status {};
        fstat(fd, &status);
        ownFiles.push_back({fd, status.st_ino});
    }
}

bool OwnFilesKept() {
    for (const OwnFile& own : ownFiles) {
        struct stat status {};
        char bytes[sizeof kOwnBytes] = {};
        if (fstat(own.fd, &status) != 0 || status.st_ino != own.inode || pread(own.fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) ||
            std::memcmp(bytes, kOwnBytes, sizeof bytes) != 0)
            return false;
    }
    return !ownFiles.empty();
}

// As the program that replaced the probe: its children, and its own waits for them.
int AsTheNextProgram() {
    Say("inherited: %zu", Children().size());
    const auto start = std::chrono::steady_clock::now();
    int waited = 0;
    for (int status = 0; wait(&status) > 0;) ++waited;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (took <= 2) Say("waited: %d", waited);
    else Say("waited: %d after %.1f s", waited, took);
    return 0;
}

// PLAYMUSIC, and the tune's decoder process noted once it has been made (its start runs on).
void Play(const String& tune) {
    peak = 0;
    PLAYMUSIC(tune);
    FollowUntil([] { return CurrentMusic == nullptr || CurrentMusic->Decoder() > 0; });
    NoteDecoder();
}

// The data memory this process has now, in bytes (0 when it cannot be read).
rlim_t DataBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0) return static_cast<rlim_t>(std::atoll(line.c_str() + 7)) * 1024;
    return 0;
}

// A WAV file of `bytes` bytes of silence (a hole), in a file of this process's own.
std::string SilentWav(uint32_t bytes) {
    char name[] = "/tmp/music-probe-large-XXXXXX.wav";
    const int file = mkstemps(name, 4);
    std::string header = "RIFF????WAVEfmt ";
    const auto le = [&header](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) header += static_cast<char>(v >> (8 * i));
    };
    header.replace(4, 4, std::string(4, '\0'));
    le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
    header += "data";
    le(bytes, 4);
    const uint32_t riff = static_cast<uint32_t>(header.size()) - 8 + bytes;
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<char>(riff >> (8 * i));
    if (file < 0 || write(file, header.data(), header.size()) != static_cast<ssize_t>(header.size()) ||
        ftruncate(file, static_cast<off_t>(header.size() + bytes)) != 0)
        Say("no large file");
    close(file);
    return name;
}

// PLAYMUSIC of a WAV file of silence larger than this process's data memory, with a limit of data
// memory a little above what this process has while it is called: the decoder, which inherits the
// limit, cannot hold the file.
void PlayLargeUnderDataLimit() {
    const rlim_t data = DataBytes();
    const std::string name = SilentWav(static_cast<uint32_t>(std::min<rlim_t>(data + (64u << 20), 0xF0000000u)));
    rlimit before{};
    getrlimit(RLIMIT_DATA, &before);
    LimitSelf(RLIMIT_DATA, data + (8u << 20));
    Play(String(name.c_str()));
    setrlimit(RLIMIT_DATA, &before);
    unlink(name.c_str());
}

// The last copy of TUNE that a step made.
std::string lastCopy;

// A copy of the MP3 file tune, its frames repeated to `kib` KiB, in a file of this process's own.
std::string LongCopy(const std::string& tune, size_t kib) {
    std::ifstream in(tune, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The frames, without a tag of ID3v2 before them.
    if (bytes.size() > 10 && bytes.compare(0, 3, "ID3") == 0)
        bytes.erase(0, 10 + (size_t(bytes[6] & 0x7F) << 21 | size_t(bytes[7] & 0x7F) << 14 | size_t(bytes[8] & 0x7F) << 7 | size_t(bytes[9] & 0x7F)));
    const char* folder = std::getenv("MUSIC_PROBE_COPIES");
    std::string name = std::string(folder != nullptr ? folder : "/tmp") + "/music-probe-long-XXXXXX.mp3";
    const int file = mkstemps(name.data(), 4);
    for (size_t written = 0; file >= 0 && !bytes.empty() && written < (kib << 10); written += bytes.size())
        if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) break;
    if (file >= 0) close(file);
    lastCopy = name;
    return name;
}

// A copy of TUNE repeated to `kib` KiB, out of the system's cache of files from `cached` bytes on
// (the first ones stay there as written): the next read of the rest reads storage.
std::string UncachedCopy(const std::string& tune, size_t kib, off_t cached = 0) {
    const std::string copy = LongCopy(tune, kib);
    const int file = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || fsync(file) != 0 || posix_fadvise(file, cached, 0, POSIX_FADV_DONTNEED) != 0) Say("still cached");
    if (file >= 0) close(file);
    return copy;
}

// The limiter of processor time (limiter-on): a child of this process that stops this process and
// its children, and continues them, over and over.
pid_t limiter = -1;

void StartLimiter() {
    const pid_t probe = getpid();
    limiter = fork();
    if (limiter != 0) return;
    // It takes the processes one by one, as a limiter does: the children are stopped first and
    // continued last, a moment after this process.
    const timespec moment{0, 10'000'000}, rest{0, 40'000'000};
    for (;;) {
        std::vector<pid_t> children = Children(std::to_string(probe));
        std::erase(children, getpid());
        for (const pid_t pid : children) kill(pid, SIGSTOP);
        kill(probe, SIGSTOP);
        nanosleep(&rest, nullptr);
        nanosleep(&moment, nullptr);
        kill(probe, SIGCONT);
        nanosleep(&moment, nullptr);
        for (const pid_t pid : children) kill(pid, SIGCONT);
        nanosleep(&rest, nullptr);
    }
}

void StopLimiter() {
    if (limiter <= 0) return;
    kill(limiter, SIGKILL);
    waitpid(limiter, nullptr, 0);
    limiter = -1;
    for (const pid_t pid : Children()) kill(pid, SIGCONT);
}

// A filter of system calls on this process (each of its threads) and every process it starts:
// "call=ERRNO,call,...".
bool Deny(const std::string& list) {
    const std::map<std::string, long> calls = {
        {"close_range", SYS_close_range}, {"pidfd_open", SYS_pidfd_open}, {"pidfd_send_signal", SYS_pidfd_send_signal},
        {"clone3", SYS_clone3}, {"clone", SYS_clone}, {"vfork", SYS_vfork}, {"fork", SYS_fork}, {"execve", SYS_execve},
        {"execveat", SYS_execveat}, {"memfd_create", SYS_memfd_create}, {"waitid-pidfd", SYS_waitid},
        {"waitid", SYS_waitid}};
    const std::map<std::string, int> errors = {{"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"EINVAL", EINVAL}};
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        const size_t eq = item.find('=');
        const std::string call = item.substr(0, eq), error = eq == std::string::npos ? "ENOSYS" : item.substr(eq + 1);
        if (calls.count(call) == 0 || errors.count(error) == 0) return false;
        const uint32_t denied = SECCOMP_RET_ERRNO | (static_cast<uint32_t>(errors.at(error)) & SECCOMP_RET_DATA);
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (call == "waitid-pidfd") {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_waitid, 0, 3));
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, P_PIDFD, 0, 1));
        } else {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls.at(call)), 0, 1));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, denied));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Where the link to a process's file or descriptor leads; empty when it cannot be read.
std::string LinkOf(const std::string& link) {
    char to[4096];
    const ssize_t n = readlink(link.c_str(), to, sizeof to - 1);
    return n > 0 ? std::string(to, static_cast<size_t>(n)) : "";
}

// The descriptors this process has open.
int Descriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count;
}
int baseline = 0;

// The descriptors of this process against the baseline, once every decoder let go of has been
// reaped.
void SayDescriptors() {
    FollowUntil([] { return music_process::ReapReleased(); });
    const int more = Descriptors() - baseline;
    if (more == 0) Say("descriptors: as before");
    else Say("descriptors: %d more", more);
}

// The descriptor leak-fd opened, and where it leads.
std::string leakedTo;

void SayDecoderSetup(pid_t decoder) {
    const std::string fds = "/proc/" + std::to_string(decoder) + "/fd/";
    Say("decoder group: %s", getpgid(decoder) == decoder && getpgid(0) != decoder ? "own" : "the program's");
    bool null = true;
    for (int fd = 0; fd < 3; ++fd) {
        const std::string to = LinkOf(fds + std::to_string(fd));
        // A build with sanitizers leaves the decoder this program's standard error, for its reports.
        null = null && (to == "/dev/null" || (kSanitized && fd == 2 && to == LinkOf("/proc/self/fd/2")));
    }
    Say("decoder streams: %s", null ? "null" : "not null");
    bool own = true;
    DIR* dir = opendir(fds.c_str());
    while (dir != nullptr && own) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        own = entry->d_name[0] == '.' || leakedTo.empty() || LinkOf(fds + entry->d_name) != leakedTo;
    }
    if (dir != nullptr) closedir(dir);
    Say("decoder descriptors: %s", own && dir != nullptr ? "own" : "the host's too");
    const std::string text = ProcessFile("/proc/" + std::to_string(decoder) + "/environ");
    Say("decoder environment: %s", text.find("LD_PRELOAD=") == std::string::npos ? "clean" : "LD_PRELOAD");
}

std::atomic<int> caught{0};
void Caught(int) { caught.fetch_add(1); }

// The signals a terminal and a host send to a process group, each sent 20 times to this one's,
// with this process's own handlers.
void SignalGroup() {
    struct sigaction action {};
    action.sa_handler = Caught;
    action.sa_flags = SA_RESTART;
    const int signals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGUSR1, SIGTERM};
    for (const int signal : signals) sigaction(signal, &action, nullptr);
    for (int round = 0; round < 20; ++round) {
        for (const int signal : signals) kill(0, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FollowMusic();
    }
    FollowUntil([] { return caught.load() >= 120; });
}

// A child of this process's own that forks a grandchild, which ends a tenth of a second on, and
// ends at once.
void Orphan() {
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            usleep(100000);
            _exit(0);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

// The host's thread of host-churn-on, and whether its checks held.
std::atomic<bool> churning{false};
std::atomic<bool> churnKept{true};
std::thread churn;

// One round of the host's thread: its own descriptors, opened, checked and closed.
bool ChurnOnce() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const int event = eventfd(7, EFD_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) _exit(42);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool kept = event >= 0 && pidfd >= 0 && write(ends[1], "host", 4) == 4;
    char bytes[8] = {};
    uint64_t count = 0;
    kept = kept && read(ends[0], bytes, sizeof bytes) == 4 && std::memcmp(bytes, "host", 4) == 0;
    kept = kept && read(event, &count, sizeof count) == sizeof count && count == 7;
    siginfo_t info{};
    kept = kept && waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) == 0 && info.si_code == CLD_EXITED && info.si_status == 42;
    for (const int fd : {ends[0], ends[1], event, pidfd})
        if (fd >= 0) close(fd);
    return kept;
}

// What close-fds-anon opened: each descriptor and what it must still be.
struct OwnAnon {
    int fd;
    const char* kind;
};
std::vector<OwnAnon> ownAnon;
pid_t ownChild = -1;

void CloseAndOpenAnon() {
    ownChild = fork();
    if (ownChild == 0) {
        for (;;) pause();
    }
    syscall(SYS_close_range, 3U, ~0U, 0U);
    for (int i = 0; i < 3; ++i) {
        const int event = eventfd(42, EFD_CLOEXEC);
        ownAnon.push_back({event, "eventfd"});
        ownAnon.push_back({epoll_create1(EPOLL_CLOEXEC), "epoll"});
        ownAnon.push_back({timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC), "timerfd"});
        ownAnon.push_back({static_cast<int>(syscall(SYS_pidfd_open, ownChild, 0)), "pidfd"});
    }
}

bool OwnAnonKept() {
    for (const OwnAnon& own : ownAnon) {
        if (own.fd < 0 || fcntl(own.fd, F_GETFD) < 0) return false;
        if (std::strcmp(own.kind, "eventfd") == 0) {
            uint64_t count = 0;
            if (read(own.fd, &count, sizeof count) != sizeof count || count != 42) return false;
            if (write(own.fd, &count, sizeof count) != sizeof count) return false;
        } else if (std::strcmp(own.kind, "pidfd") == 0) {
            siginfo_t info{};
            if (waitid(P_PIDFD, static_cast<id_t>(own.fd), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) return false;
        }
    }
    return !ownAnon.empty();
}

// The decoder held by a debugger: another process seizes it and stops it, and holds it until it is
// killed. The tracer's pid, once the decoder is stopped.
pid_t Trace(pid_t decoder) {
    int done[2];
    if (pipe(done) != 0) return -1;
    const pid_t tracer = fork();
    if (tracer == 0) {
        const bool held = ptrace(PTRACE_SEIZE, decoder, nullptr, nullptr) == 0 && ptrace(PTRACE_INTERRUPT, decoder, nullptr, nullptr) == 0 &&
                          waitpid(decoder, nullptr, __WALL) == decoder;
        if (write(done[1], held ? "y" : "n", 1) != 1) _exit(1);
        for (;;) pause();
    }
    char held = 'n';
    if (read(done[0], &held, 1) != 1 || held != 'y') Say("no trace");
    close(done[0]);
    close(done[1]);
    return tracer;
}

// Until a signal sent to the decoder has taken effect: it is stopped, has ended (or is gone), or the
// engine has noticed already.
void AwaitTakenEffect(pid_t decoder) {
    FollowUntil([decoder] {
        const char state = State(decoder);
        return state == 'T' || state == 'Z' || state == '\0' || CurrentMusic == nullptr;
    });
}

// The tune's decoder stopped, and continued once `seconds` of mixing have passed with it stopped
// (or the music has stopped).
void PauseDecoder(double seconds) {
    if (CurrentMusic == nullptr) return;
    const pid_t decoder = CurrentMusic->Decoder();
    kill(decoder, SIGSTOP);
    AwaitTakenEffect(decoder);
    const double since = Mixed();
    FollowUntil([since, seconds] { return CurrentMusic == nullptr || Mixed() - since >= seconds; });
    kill(decoder, SIGCONT);
}

// A stop of the decoder, taken in by this process, so that the engine does not see it. Nothing
// without a decoder: kill(-1) would stop every process the probe may signal.
void StopUnseen(pid_t decoder) {
    if (decoder <= 0) return;
    kill(decoder, SIGSTOP);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(decoder), &info, WSTOPPED);
}

// The worker that reuse-pid started on the decoder's pid.
pid_t worker = -1;

// The tune's decoder killed and reaped (by this process's wait when reaps, else by the system, as
// SIGCHLD is ignored), and a worker started on its pid; nothing of the engine's runs meanwhile.
void ReusePid(bool reaps) {
    if (CurrentMusic == nullptr) return;
    const pid_t decoder = CurrentMusic->Decoder();
    kill(decoder, SIGKILL);
    if (reaps) {
        waitpid(decoder, nullptr, 0);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (kill(decoder, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    const bool set = static_cast<bool>(std::ofstream("/proc/sys/kernel/ns_last_pid") << decoder - 1 << std::flush);
    worker = fork();
    if (worker == 0) {
        if (reaps) _exit(42);
        for (;;) pause();
    }
    if (set && worker == decoder) Say("worker on the decoder's pid");
    else Say("premise not given: the decoder's pid %d was not given to the worker (%d)", decoder, worker);
    if (reaps) {
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOWAIT);
    }
}

void SayWorker() {
    siginfo_t info{};
    int status = 0;
    if (waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
        Say("worker: alive");
        kill(worker, SIGKILL);
        waitpid(worker, nullptr, 0);
    } else if (waitpid(worker, &status, WNOHANG) == worker && WIFEXITED(status) && WEXITSTATUS(status) == 42) {
        Say("worker: reaped by its host, status 42");
    } else {
        Say("worker: gone");
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak checker cannot stop the threads of a process that runs with rights its user does not
// have (installed setgid, say); nor can it be turned off from outside there, since the run-time
// reads its options from /proc/self/environ, which is closed to the user then.
extern "C" const char* __asan_default_options() { return getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : ""; }
#endif

// getrlimit, as every part of the program calls it: the system's answer, but for nproc-unlimited.
// A sanitizer's run-time calls it too, before it is set up itself: nothing in it is instrumented.
extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) int getrlimit(__rlimit_resource_t resource,
                                                                                        rlimit* limit) noexcept {
    const int result = static_cast<int>(syscall(SYS_prlimit64, 0, resource, nullptr, limit));
    if (result == 0 && nprocUnlimited && resource == RLIMIT_NPROC) limit->rlim_cur = limit->rlim_max = RLIM_INFINITY;
    return result;
}

int main(int argc, char** argv) {
    if (const char* fd = std::getenv("MUSIC_PROBE_REPORT_FD")) report = fdopen(std::atoi(fd), "w");
    if (report == nullptr) return 4;
    if (argc < 2) return AsTheNextProgram();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CreateSoundObjects();
    MusicArchive = new HamperArchive();
    GeneralArchive = new HamperArchive();
    Mix_SetPostMix(Tap, nullptr);
    if (Mix_QuerySpec(nullptr, nullptr, nullptr) == 0) {
        Say("no mixer");
        return 1;
    }

    String tune(argv[1]);
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (step == "play") {
            Play(tune);
            ReportTune();
        } else if (step == "play-in-thread") {
            std::thread([&tune] { Play(tune); }).join();
            ReportTune();
        } else if (step == "play-stop-decoder-continued") {
            Play(tune);
            if (CurrentMusic == nullptr) continue;
            PauseDecoder(0.8);
            ReportTune();
        } else if (step == "play-stop-decoder" || step == "play-stop-decoder-unseen") {
            Play(tune);
            if (CurrentMusic == nullptr) continue;
            const pid_t decoder = CurrentMusic->Decoder();
            if (step == "play-stop-decoder") {
                kill(decoder, SIGSTOP);
                AwaitTakenEffect(decoder);
            } else {
                StopUnseen(decoder);
            }
            ReportStop(Mixed(), kSilentBound);
        } else if (step == "play-long" && !next.empty()) {
            const std::string copy = LongCopy(argv[1], size_t(std::atoi(argv[++i])) << 10);
            Play(String(copy.c_str()));
            ReportTune();
            unlink(copy.c_str());
        } else if ((step == "start-long" || step == "play-uncached" || step == "start-uncached") && !next.empty()) {
            const size_t kib = size_t(std::atoi(argv[++i])) << (step == "start-long" ? 10 : 0);
            const std::string copy = step == "start-long" ? LongCopy(argv[1], kib) : UncachedCopy(argv[1], kib);
            Play(String(copy.c_str()));
            if (step == "play-uncached") ReportTune();
            if (std::getenv("MUSIC_PROBE_COPIES") == nullptr) unlink(copy.c_str());
        } else if (step == "play-partly-cached" && i + 2 < argc) {
            const std::string copy = UncachedCopy(argv[1], size_t(std::atoi(argv[i + 1])), off_t{std::atoi(argv[i + 2])} << 10);
            i += 2;
            Play(String(copy.c_str()));
            ReportTune();
            if (std::getenv("MUSIC_PROBE_COPIES") == nullptr) unlink(copy.c_str());
        } else if (step == "play-again") {
            Play(String(lastCopy.c_str()));
            ReportTune();
        } else if (step == "mix" && !next.empty()) {
            const double since = Mixed(), seconds = std::atof(argv[++i]);
            FollowUntil([since, seconds] { return Mixed() - since >= seconds; });
        } else if (step == "play-large" && !next.empty()) {
            const std::string name = SilentWav(static_cast<uint32_t>(std::atoi(argv[++i])) << 20);
            Play(String(name.c_str()));
            ReportTune();
            unlink(name.c_str());
        } else if (step == "many-tunes" && !next.empty()) {
            for (int n = std::atoi(argv[++i]); n > 0; --n) Play(tune);
        } else if (step == "reopen-sound" && !next.empty()) {
            for (int n = std::atoi(argv[++i]); n > 0; --n) {
                Play(tune);
                DestroySoundObjects();
                CreateSoundObjects();
                Mix_SetPostMix(Tap, nullptr);
            }
        } else if (step == "host-reaps") {
            hostReaps = true;
        } else if (step == "fds") {
            SayDescriptors();
        } else if (step == "pause-decoder" && !next.empty()) {
            PauseDecoder(std::atof(argv[++i]) / 1000);
        } else if (step == "limiter-on") {
            StartLimiter();
        } else if (step == "limiter-off") {
            StopLimiter();
        } else if (step == "play-large-under-data-limit") {
            PlayLargeUnderDataLimit();
            ReportTune();
        } else if (step == "effect" && !next.empty()) {
            String sound(argv[++i]);
            LoadSound(sound, 0, 0);
            peak = 0;
            PlaySound(0, 0, 1);
            FollowUntil([] { return Heard(); });
            Say("effect heard");
        } else if (step == "hold") {
            const double since = Mixed();
            FollowUntil([since] { return CurrentMusic == nullptr || Mixed() - since >= 1.0; });
            Say("%s", CurrentMusic != nullptr ? "still playing" : "music stopped");
        } else if (step == "halt") {
            HaltMusic();
        } else if (step == "kill-decoder" || step == "stop-decoder" || step == "stop-decoder-unseen" ||
                   step == "freeze-decoder" || step == "reap-all" || step == "trace-decoder") {
            if (CurrentMusic == nullptr) continue;
            const pid_t decoder = CurrentMusic->Decoder();
            if (step == "kill-decoder") kill(decoder, SIGKILL);
            if (step == "stop-decoder") kill(decoder, SIGSTOP);
            if (step == "kill-decoder" || step == "stop-decoder") AwaitTakenEffect(decoder);
            // How soon the engine notices is counted from when the signal took effect: on a busy
            // machine the decoder may wait a while for a processor to stop or end on.
            const double since = Mixed();
            if (step == "stop-decoder-unseen") StopUnseen(decoder);
            if (step == "freeze-decoder" && !Freeze(decoder)) Say("no freezer");
            const pid_t tracer = step == "trace-decoder" ? Trace(decoder) : -1;
            if (step == "reap-all") {
                kill(decoder, SIGKILL);
                siginfo_t info{};
                waitid(P_PID, static_cast<id_t>(decoder), &info, WEXITED);
            }
            ReportStop(since, step == "kill-decoder" || step == "reap-all" ? 0.25 : kSilentBound);
            if (tracer > 0) {
                kill(tracer, SIGKILL);
                waitpid(tracer, nullptr, 0);
            }
        } else if (step == "ignore-sigchld") {
            signal(SIGCHLD, SIG_IGN);
        } else if (step == "wait-all") {
            int waited = 0;
            for (int status = 0; wait(&status) > 0;) ++waited;
            Say("waited: %d", waited);
        } else if (step == "children") {
            Say("children: %zu", Children().size());
        } else if (step == "reaped") {
            FollowUntil(LetGoOfReaped);
        } else if (step == "no-children") {
            FollowUntil([] { return Children().empty(); });
            Say("children: 0");
        } else if (step == "fork-end-music") {
            const pid_t child = fork();
            if (child == 0) {
                for (int look = 0; look < 20; ++look) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    FollowMusic();
                }
                delete CurrentMusic;
                _exit(0);
            }
            waitpid(child, nullptr, 0);
            Say("child done");
        } else if (step == "low-fds") {
            std::string kinds;
            for (int fd = 0; fd < 3; ++fd) kinds += fcntl(fd, F_GETFD) >= 0 ? " open" : " closed";
            Say("low descriptors:%s", kinds.c_str());
        } else if (step == "close-fds") {
            CloseAndOpenOwn();
        } else if (step == "play-close-fds") {
            peak = 0;
            PLAYMUSIC(tune);
            CloseAndOpenOwn();
            FollowUntil([] { return CurrentMusic == nullptr || CurrentMusic->Decoder() > 0; });
            NoteDecoder();
            ReportTune();
        } else if (step == "await-file" && !next.empty()) {
            const std::string file = argv[++i];
            FollowUntil([&file] { return access(file.c_str(), F_OK) == 0; });
        } else if (step == "kill-decoder-unwatched") {
            if (CurrentMusic == nullptr) continue;
            const pid_t decoder = CurrentMusic->Decoder();
            kill(decoder, SIGKILL);
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(decoder), &info, WEXITED | WNOWAIT);
        } else if (step == "follow" && !next.empty()) {
            const double since = Mixed(), seconds = std::atof(argv[++i]) / 1000;
            FollowUntil([since, seconds] { return Mixed() - since >= seconds; });
        } else if (step == "host-fork") {
            const pid_t child = fork();
            if (child == 0) _exit(0);
            if (child < 0) {
                Say("host fork failed: %s", std::strerror(errno));
            } else {
                waitpid(child, nullptr, 0);
                Say("host forked");
            }
        } else if (step == "nproc-unlimited") {
            nprocUnlimited = true;
        } else if (step == "reuse-pid" || step == "reuse-pid-reaped") {
            ReusePid(step == "reuse-pid-reaped");
        } else if (step == "worker") {
            SayWorker();
        } else if (step == "own-fds") {
            Say("%s", OwnFilesKept() ? "own descriptors kept" : "own descriptors lost");
        } else if (step == "huge-environment") {
            setenv("MUSIC_PROBE_HUGE", std::string(200000, 'x').c_str(), 1);
        } else if (step == "small-environment") {
            unsetenv("MUSIC_PROBE_HUGE");
        } else if (step == "limit-nproc" || step == "unlimit-nproc") {
            LimitSelf(RLIMIT_NPROC, step == "limit-nproc" ? 0 : RLIM_INFINITY);
        } else if (step == "limit-nofile") {
            const int free = open("/dev/null", O_RDONLY | O_CLOEXEC);
            close(free);
            LimitSelf(RLIMIT_NOFILE, static_cast<rlim_t>(free) + 1);  // the music file opens, nothing more
        } else if (step == "limit-nofile-more" && !next.empty()) {
            const int free = open("/dev/null", O_RDONLY | O_CLOEXEC);
            close(free);
            LimitSelf(RLIMIT_NOFILE, static_cast<rlim_t>(free + std::atoi(argv[++i])));
        } else if (step == "own-group") {
            setpgid(0, 0);
        } else if (step == "fds-baseline") {
            baseline = Descriptors();
        } else if (step == "end-music") {
            music_process::End();
            SayDescriptors();
        } else if (step == "unlimit-nofile") {
            setrlimit(RLIMIT_NOFILE, &descriptors);
        } else if (step == "limit-fsize" && !next.empty()) {
            LimitSelf(RLIMIT_FSIZE, static_cast<rlim_t>(std::atoll(argv[++i])));
        } else if (step == "unlimit-fsize") {
            LimitSelf(RLIMIT_FSIZE, RLIM_INFINITY);
        } else if (step == "subreaper") {
            prctl(PR_SET_CHILD_SUBREAPER, 1);
        } else if (step == "remove" && !next.empty()) {
            unlink(argv[++i]);
        } else if (step == "replace" && !next.empty()) {
            const std::string file = argv[++i];
            std::ifstream in("/bin/true", std::ios::binary);
            std::ofstream(file + ".new", std::ios::binary) << in.rdbuf();
            chmod((file + ".new").c_str(), 0755);
            rename((file + ".new").c_str(), file.c_str());
        } else if (step == "zombies") {
            // Once every decoder let go of has been reaped (one killed a moment ago may not be a
            // zombie yet), or the deadline has passed, the zombies there are.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!LetGoOfReaped() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                FollowMusic();
            }
            Say("zombies: %d", Zombies());
        } else if (step == "die" || step == "die-decoder-stopped") {
            const pid_t decoder = CurrentMusic != nullptr ? CurrentMusic->Decoder() : -1;
            SayPids();
            if (step == "die-decoder-stopped") StopUnseen(decoder);
            if (fork() == 0) {
                // The decoder looks at its program four times a second: from 0.3 s on it ends as
                // soon as it runs. One that could run and was given no processor from then on
                // never had the chance: the row's premise was not given.
                const auto start = std::chrono::steady_clock::now();
                int64_t ranAtDue = -1;
                while (!Ended(decoder) && std::chrono::steady_clock::now() < start + std::chrono::seconds(1)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (ranAtDue < 0 && std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(300)) ranAtDue = Ran(decoder);
                }
                if (Ended(decoder)) Say("decoder ended");
                else if (ranAtDue >= 0 && Ran(decoder) == ranAtDue && State(decoder) == 'R')
                    Say("premise not given: the decoder was given no processor from 0.3 s to 1 s after its program ended");
                else Say("decoder lives on");
                _exit(0);
            }
            _exit(0);
        } else if (step == "decoder" || step == "decoder-path") {
            const std::string file = CurrentMusic != nullptr ? LinkOf("/proc/" + std::to_string(CurrentMusic->Decoder()) + "/exe") : "";
            Say("decoder: %s", step == "decoder" ? file.substr(file.rfind('/') + 1).c_str() : file.c_str());
        } else if (step == "decoder-setup") {
            if (CurrentMusic != nullptr) SayDecoderSetup(CurrentMusic->Decoder());
        } else if (step == "leak-fd") {
            const int fd = open("/dev/zero", O_RDONLY);
            leakedTo = LinkOf("/proc/self/fd/" + std::to_string(fd));
        } else if (step == "signal-group") {
            SignalGroup();
        } else if (step == "deny" && !next.empty()) {
            if (!Deny(argv[++i])) Say("no filter");
        } else if (step == "orphan") {
            Orphan();
        } else if (step == "host-churn-on") {
            churning = true;
            churn = std::thread([] {
                while (churning.load())
                    if (!ChurnOnce()) churnKept = false;
            });
        } else if (step == "host-churn-off") {
            churning = false;
            if (churn.joinable()) churn.join();
            Say("%s", churnKept.load() ? "host's own kept" : "host's own lost");
        } else if (step == "close-fds-anon") {
            CloseAndOpenAnon();
        } else if (step == "own-anon") {
            Say("%s", OwnAnonKept() ? "own descriptors kept" : "own descriptors lost");
        } else if (step == "exec" && !next.empty()) {
            SayPids();
            RunProgramAndQuit(String(argv[++i]));
        } else if (step == "exec-raw" && !next.empty()) {
            SayPids();
            char* const arguments[] = {argv[++i], nullptr};
            execv(arguments[0], arguments);
            Say("exec failed");
        } else {
            Say("unknown step %s", step.c_str());
            return 2;
        }
    }
    StopLimiter();
    HaltMusic();
    Thaw();
    DestroySoundObjects();
    if (ownChild > 0) {
        kill(ownChild, SIGKILL);
        waitpid(ownChild, nullptr, 0);
    }
    SayPids();
    return 0;
}
