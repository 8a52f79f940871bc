// The music's processes in the settings a program meets: none before the first tune, and none
// left once a tune is let go of; each the decoder program of its own, found where it is looked for
// (named by a variable, beside the program, in the build), started as the system spawns a program
// (through the dynamic loader, under valgrind, with /proc hidden), with a process group, standard
// streams, descriptors and an environment of its own; the tune played in the program where no
// decoder process can be made; playing on after the thread that started it has ended, and ending
// with the program; keeping its descriptors off the host's own; killed, stopped, frozen, traced or
// reaped from outside and noticed in time, with one line that says what was seen, the next tune
// playing; waited for on a busy machine and through a long file; beside a child forked from the
// program and the program it replaces itself with; under limits of processes, descriptors, memory
// and file sizes, and under the system calls of older kernels and of filters.
//
// Each row runs the music probe (tests/gp2x/music_probe.cc) in a child with a deadline; a probe
// whose own wait runs out says so, and a probe that runs out of the row's deadline is ended by it:
// either fails the row. Where a row says "music stopped", the probe has checked how soon the
// engine noticed, in seconds of the mixer's own output. "heard" is a tune heard from its decoder
// process, "heard in the program" one played in the program: a row fails when the one is heard
// where the other should be.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sound_fixture.h"
#include "support/child.h"

namespace {

const std::string kTune = std::string(VANTOR_BINARY_DIR) + "/game/music/14.mp3";
const std::string kKilled = "PLAYMUSIC: no music: its decoder process was ended from outside (Killed)";
const std::string kSilent = "PLAYMUSIC: no music: its decoder process has stopped sending samples: ";
const std::string kStopped = kSilent + "it is stopped";
const std::string kInProgram = "PLAYMUSIC: music plays in the program: ";
const std::string kNoProcess = kInProgram + "its decoder process could not be started (Resource temporarily unavailable)";
const std::string kDecoder = std::string(VANTOR_BINARY_DIR) + "/game/vantor-music";

bool Installed(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

bool BuiltWithSanitizers() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// The threads that a sanitizer's run-time adds to every process of the build: ThreadSanitizer's
// keeps one of its own, which counts against a limit of processes.
constexpr int kRunTimeThreads =
#if defined(__SANITIZE_THREAD__)
    1;
#else
    0;
#endif

// The descriptors that a sanitizer's run-time opens for a moment as it checks (UndefinedBehavior-
// Sanitizer's check of an object's type tests memory through a pipe): a limit of descriptors must
// leave it room.
constexpr int kRunTimeDescriptors =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    2;
#else
    0;
#endif

// Whether a command succeeds here (a namespace that can be made, say).
bool Works(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A process limit binds only a user without the privilege to pass it: as root, the probe is
// started as a user of the test's own (a limit of processes counts every process of its user, and
// one that rows or programs running meanwhile share would leave each of them less). Empty when
// that cannot be done.
std::vector<std::string> Unprivileged(uid_t user = 65528) {
    if (geteuid() != 0) return {"/usr/bin/env"};
    if (!Installed("setpriv")) return {};
    const std::string id = std::to_string(user);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// A control group of the first version's controller of its own for a row, removed with the
// object; empty path when none can be made here. Run() is what starts a probe in it.
class ControlGroup {
public:
    explicit ControlGroup(const std::string& controller) {
        static int made = 0;
        const std::string path = "/sys/fs/cgroup/" + controller + "/music-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
        if (mkdir(path.c_str(), 0755) == 0) path_ = path;
    }
    ~ControlGroup() {
        if (path_.empty()) return;
        for (const auto& [file, value] : undo_) Set(file, value);
        // The group goes once the processes in it have gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rmdir(path_.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string& path() const { return path_; }
    // Writes value to one of the group's files, and, when the group goes, undo there first.
    bool Set(const std::string& file, const std::string& value, const std::string& undo = "") {
        if (!undo.empty()) undo_.emplace_back(file, undo);
        std::ofstream out(path_ + "/" + file);
        out << value << std::flush;
        return static_cast<bool>(out);
    }
    std::vector<std::string> Run() const { return {"/bin/sh", "-c", "echo $$ > " + path_ + "/tasks && exec \"$0\" \"$@\""}; }

private:
    std::string path_;
    std::vector<std::pair<std::string, std::string>> undo_;
};

// A small file system of the test's own, on a loop device, mounted in a folder of its own: a
// throttle of that device slows the reads of files there and of nothing else (not the programs'
// own files, which other processes share). Empty folder() when it cannot be made here.
class LoopFileSystem {
public:
    LoopFileSystem() {
        const std::string image = dir_ / "image", mounted = dir_ / "mounted";
        if (mkdir(mounted.c_str(), 0755) != 0 || !Works("truncate -s 64M " + image) ||
            !Works("mkfs.ext4 -q -F " + image))
            return;
        const ChildResult found = RunProgram("/sbin/losetup", {"--find", "--show", image}, {}, "", 60);
        if (found.exited && found.status == 0) loop_ = found.out.substr(0, found.out.find('\n'));
        struct stat status {};
        if (loop_.empty() || stat(loop_.c_str(), &status) != 0 || !Works("mount " + loop_ + " " + mounted)) return;
        chmod(mounted.c_str(), 0777);
        folder_ = mounted;
        device_ = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    }
    ~LoopFileSystem() {
        if (!folder_.empty()) Works("umount " + folder_);
        if (!loop_.empty()) Works("losetup -d " + loop_);
    }
    const std::string& folder() const { return folder_; }
    const std::string& device() const { return device_; }  // "major:minor", as a throttle names it

private:
    TempDir dir_;
    std::string loop_, folder_, device_;
};

struct Row {
    std::string what;
    std::vector<std::string> before;  // the program and arguments the probe is started through
    std::vector<std::string> steps;
    std::vector<std::string> lines;   // what the probe prints, but its "pids:" lines
    std::map<std::string, std::string> env = {};
    std::string probe = MUSIC_PROBE;
    std::string tune = kTune;
    bool ownPids = true;  // the probe's processes are named as this process sees them
    bool decoderReports = false;  // a decoder's sanitizer report is what the row shows
    std::string notHere = {};     // why this build cannot give the row its premise: it is skipped
};

// What the probe says when the machine did not give what a row needs to show anything: the row
// is run again, up to kTries times while its tries have taken less than kTriesFor, and skipped
// with that reason when it is never given.
const std::string kNotGiven = "premise not given: ";
constexpr int kTries = 5;
constexpr auto kTriesFor = std::chrono::seconds(120);

// The lines of the probe's output but those that name its decoders; those processes are put in
// pids. notGiven is the first line that says a premise was not given, without its words, or empty.
std::vector<std::string> Heard(const std::string& out, std::vector<pid_t>& pids, std::string& notGiven) {
    std::vector<std::string> rest;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("pids:", 0) == 0) {
            std::istringstream in(line.substr(5));
            for (pid_t pid; in >> pid;) pids.push_back(pid);
        } else if (line.rfind(kNotGiven, 0) == 0) {
            if (notGiven.empty()) notGiven = line.substr(kNotGiven.size());
        } else if (line != "Cleaning up...") {
            rest.push_back(line);
        }
    }
    return rest;
}

// Whether every one of the processes has gone (within a generous deadline).
bool AllGone(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (pid_t pid : pids) {
        while (kill(pid, 0) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// Runs each row's probe in a child with a deadline and checks what it said. A row whose premise
// the machine did not give is run again; one never given is skipped, with its reason, once the
// other rows have run.
void ExpectRows(const std::vector<Row>& rows) {
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.notHere.empty()) {
            skipped += "\n" + row.what + ": " + row.notHere;
            continue;
        }
        std::vector<std::string> args;
        if (!row.before.empty()) {
            args.assign(row.before.begin() + 1, row.before.end());
            args.push_back(row.probe);
        }
        args.push_back(row.tune);
        args.insert(args.end(), row.steps.begin(), row.steps.end());
        const std::string program = row.before.empty() ? row.probe : row.before[0];
        std::map<std::string, std::string> env = row.env;
        env["SDL_AUDIODRIVER"] = "dummy";
        const auto firstTry = std::chrono::steady_clock::now();
        for (int attempt = 1;; ++attempt) {
            const TempDir reports;
            // A row may name a folder of its own.
            std::map<std::string, std::string> run = env;
            run.emplace("VANTOR_DECODER_REPORTS", reports.path());
            const ChildResult r = RunProgram(program, args, run, "", 300);
            std::vector<pid_t> pids;
            std::string notGiven;
            const std::vector<std::string> heard = Heard(r.out, pids, notGiven);
            EXPECT_EQ(!std::filesystem::is_empty(run["VANTOR_DECODER_REPORTS"]), row.decoderReports)
                << "a decoder's sanitizer report: see the test's output";
            if (!notGiven.empty() && r.exited && r.status == 0) {
                if (row.ownPids) AllGone(pids);
                std::printf("%s: premise not given, try %d of %d: %s\n", row.what.c_str(), attempt, kTries, notGiven.c_str());
                if (attempt < kTries && std::chrono::steady_clock::now() - firstTry < kTriesFor) continue;
                skipped += "\n" + row.what + ": " + notGiven + " (" + std::to_string(attempt) + " tries)";
                break;
            }
            ASSERT_TRUE(r.exited) << "ended by signal " << r.status << " (SIGALRM: the row's deadline passed):\n" << r.out;
            EXPECT_EQ(r.status, 0) << "a sanitizer or valgrind found a fault in the probe, or its wait ran out";
            EXPECT_EQ(heard, row.lines) << r.out;
            if (row.ownPids) {
                EXPECT_TRUE(AllGone(pids)) << "a decoder outlived its program";
            }
            break;
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "these rows could not be given their premise here:" << skipped;
}

// A tune whose decoder is killed, the next, one whose decoder is stopped, and another.
const std::vector<std::string> kKillAndStop = {"play", "kill-decoder", "play", "stop-decoder", "play"};
const std::vector<std::string> kKilledAndStopped = {"heard", kKilled, "music stopped", "heard", kStopped, "music stopped", "heard"};

// A program that opens the sound and plays no music has no process below it, and a host that
// waits for all its children waits for none; a tune's decoder is the program's only child, and
// is reaped by the music once the tune is let go of, before the host waits again.
TEST(MusicProcesses, NoneBeforeTheFirstTune) {
    ExpectRows({{"before, while and after a tune", {}, {"children", "wait-all", "play", "children", "halt", "no-children", "wait-all"},
                 {"children: 0", "waited: 0", "heard", "children: 1", "children: 0", "waited: 0"}}});
}

// When a tune has ended and its decoder has been reaped, by the music or by the host, the program
// holds nothing of it: a thousand tunes, and forty re-openings of the sound, leave the count of
// descriptors where one tune left it. While a tune plays, the program holds no descriptor of the
// music's at all: none that a host's own could take the place of.
TEST(MusicProcesses, NothingIsKeptPerTune) {
    const auto thousandTunes = [](std::vector<std::string> before) {
        before.insert(before.end(), {"play", "halt", "fds-baseline", "many-tunes", "1000", "halt", "fds", "no-children"});
        return before;
    };
    const std::vector<std::string> asBefore = {"heard", "descriptors: as before", "children: 0"};
    ExpectRows({
        {"a thousand tunes, their decoders reaped by the music", {}, thousandTunes({}), asBefore},
        {"a thousand tunes, their decoders reaped by the host's own wait", {}, thousandTunes({"host-reaps"}), asBefore},
        {"a thousand tunes with SIGCHLD ignored", {}, thousandTunes({"ignore-sigchld"}), asBefore},
        {"a thousand tunes without pidfds", {}, thousandTunes({"deny", "pidfd_open"}), asBefore},
        {"forty re-openings of the sound", {}, {"play", "halt", "fds-baseline", "reopen-sound", "40", "fds", "no-children"}, asBefore},
        {"while a tune plays", {}, {"fds-baseline", "play", "fds"}, {"heard", "descriptors: as before"}},
        // A host thread that opens, checks and closes descriptors of its own and reaps children of
        // its own all along, while two hundred tunes come and go.
        {"beside a host thread that opens and closes its own", {},
         {"play", "host-churn-on", "many-tunes", "200", "halt", "host-churn-off", "no-children"},
         {"heard", "host's own kept", "children: 0"}},
    });
}

TEST(MusicProcesses, TheDecoderIsAProgramOfItsOwn) {
    // Started by hand, the loader keeps a little memory of the audio libraries it opens for the
    // program, which the leak checker of the sanitizer build takes for a leak of the program's.
    const std::map<std::string, std::string> noLeakCheck = {
        {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0"}};
    std::vector<std::string> steps = {"play", "decoder"};
    steps.insert(steps.end(), kKillAndStop.begin() + 1, kKillAndStop.end());
    std::vector<std::string> lines = {"heard", "decoder: vantor-music"};
    lines.insert(lines.end(), kKilledAndStopped.begin() + 1, kKilledAndStopped.end());
    std::vector<Row> rows = {
        {"as it is", {}, steps, lines},
        {"through the dynamic loader", {"/lib64/ld-linux-x86-64.so.2"}, steps, lines, noLeakCheck},
    };
    if (Installed("valgrind") && !BuiltWithSanitizers())
        rows.push_back({"under valgrind", {"/usr/bin/valgrind", "-q", "--error-exitcode=99"}, steps, lines});
    // The sanitizer's run-time reads /proc before main.
    if (Installed("unshare") && !BuiltWithSanitizers() && Works("unshare --mount -- /bin/sh -c 'mount -t tmpfs none /proc'"))
        rows.push_back({"with /proc hidden",
                        {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""},
                        kKillAndStop,
                        kKilledAndStopped});

    // Copies of the probe that remove their own file, or have it replaced by another program: the
    // decoders never needed it.
    TempDir dir;
    for (const auto& [change, what] : {std::pair{"remove", "its file removed"}, std::pair{"replace", "its file replaced"}}) {
        const std::string copy = dir / (std::string("music_probe-") + change);
        std::filesystem::copy_file(MUSIC_PROBE, copy);
        chmod(copy.c_str(), 0755);
        Row row{what, {}, {change, copy}, kKilledAndStopped};
        row.steps.insert(row.steps.end(), kKillAndStop.begin(), kKillAndStop.end());
        row.probe = copy;
        rows.push_back(row);
    }

    // Where the decoder program is looked for: where the variable names it, else beside the
    // program's own file, else where the build put it.
    const std::string named = dir / "named-decoder";
    std::filesystem::copy_file(kDecoder, named);
    std::filesystem::create_directory(dir / "beside");
    std::filesystem::copy_file(MUSIC_PROBE, dir / "beside/music_probe");
    std::filesystem::copy_file(kDecoder, dir / "beside/vantor-music");
    Row viaVariable{"named by VANTOR_MUSIC_DECODER", {}, {"play", "decoder-path"}, {"heard", "decoder: " + named}, {{"VANTOR_MUSIC_DECODER", named}}};
    viaVariable.probe = dir / "beside/music_probe";
    Row beside{"beside the program's own file", {}, {"play", "decoder-path"}, {"heard", "decoder: " + dir / "beside/vantor-music"}};
    beside.probe = dir / "beside/music_probe";
    rows.push_back(viaVariable);
    rows.push_back(beside);
    rows.push_back({"from the build", {}, {"play", "decoder-path"}, {"heard", "decoder: " + kDecoder}});
    ExpectRows(rows);
}

// Where no decoder process can be made, the tune plays in the program, after the same checks, and
// one line says why, once; where one can be made again, the next tune has it. A program named as
// the decoder that is not one is named for each tune it is started for.
TEST(MusicProcesses, WithoutADecoderProcessTheTunePlaysInTheProgram) {
    TempDir dir;
    dir.Write("damaged.mp3", "no music here");
    const std::string named = "the decoder program that VANTOR_MUSIC_DECODER names cannot be started";
    const std::map<std::string, std::string> missing = {{"VANTOR_MUSIC_DECODER", dir / "none"}};
    const std::map<std::string, std::string> notAProgram = {{"VANTOR_MUSIC_DECODER", dir / "damaged.mp3"}};
    std::vector<Row> rows = {
        {"the decoder program missing", {}, {"play", "play"},
         {kInProgram + named + " (No such file or directory)", "heard in the program", "heard in the program"}, missing},
        {"the decoder program not one", {}, {"play"}, {kInProgram + named + " (Permission denied)", "heard in the program"}, notAProgram},
        {"a damaged file, checked in the program", {}, {"play"},
         {kInProgram + named + " (No such file or directory)", "PLAYMUSIC: failed to decode file: " + dir / "damaged.mp3" + " (no MP3 frames)",
          "no music"},
         missing},
        {"a decoder that cannot be started, then one that can", {}, {"huge-environment", "play", "small-environment", "play"},
         {kInProgram + "its decoder process could not be started (Argument list too long)", "heard in the program", "heard"}},
        {"a directory named", {}, {"play"}, {kInProgram + named + " (Is a directory)", "heard in the program"}, {{"VANTOR_MUSIC_DECODER", dir.path()}}},
    };
    rows[2].tune = dir / "damaged.mp3";
    // Programs that run and are not the decoder. One that ends before its first word with a status
    // the decoder never gives there is named, and its tune plays in the program; one that only
    // sleeps is a decoder that sends nothing. Neither judgement outlasts its tune: the next tune
    // starts the program again.
    const std::string notADecoder = kInProgram + "/bin/true, which VANTOR_MUSIC_DECODER names, is not the music decoder: it does not answer as one";
    dir.Write("sleeper", "#!/bin/sh\nexec sleep 1000\n");
    chmod((dir / "sleeper").c_str(), 0755);
    rows.push_back({"/bin/true", {}, {"play", "play"}, {notADecoder, "heard in the program", notADecoder, "heard in the program"},
                    {{"VANTOR_MUSIC_DECODER", "/bin/true"}}});
    rows.push_back({"a program that sleeps", {}, {"play", "play"}, {kSilent + "it sleeps", "no music", kSilent + "it sleeps", "no music"},
                    {{"VANTOR_MUSIC_DECODER", dir / "sleeper"}}});
    ExpectRows(rows);
}

// In a build with AddressSanitizer, a decoder's report of a fault of its own reaches the output of
// whoever runs the program, and is noted where VANTOR_DECODER_REPORTS says, so that a test whose
// decoder reported fails; the tune ends with one line. A link planted at the note's name makes
// nothing at its target.
TEST(MusicProcesses, ADecodersSanitizerReportReachesItsTest) {
#if defined(MUSIC_DECODER_FAULTY)
    Row row{"a decoder that reads memory it freed", {}, {"play"}, {"PLAYMUSIC: no music: its decoder process ended with status 1", "no music"},
            {{"VANTOR_MUSIC_DECODER", MUSIC_DECODER_FAULTY}}};
    row.decoderReports = true;
    // Links at every name a note can have, to one target.
    const TempDir planted;
    std::ifstream maxPid("/proc/sys/kernel/pid_max");
    int pids = 32768;
    maxPid >> pids;
    for (int pid = 1; pid <= pids; ++pid)
        ASSERT_EQ(symlink((planted / "target").c_str(), (planted / ("vantor-music." + std::to_string(pid))).c_str()), 0);
    Row linked = row;
    linked.what = "with links planted at the note's names";
    linked.env["VANTOR_DECODER_REPORTS"] = planted.path();
    ExpectRows({row, linked});
    EXPECT_FALSE(std::filesystem::exists(planted / "target")) << "the note was made through a link";
#else
    GTEST_SKIP() << "a build without AddressSanitizer";
#endif
}

// A tune started from a thread plays on after the thread has ended; a decoder ends with the
// program, even one that ends without a word while a child of its own holds its descriptors.
TEST(MusicProcesses, ATuneIsTheProgramsNotTheThreads) {
    ExpectRows({
        {"played from a thread that has ended", {}, {"play-in-thread", "hold"}, {"heard", "still playing"}},
        {"the program gone at once", {}, {"play", "die"}, {"heard", "decoder ended"}},
        {"the program gone at once while its decoder is stopped", {}, {"play", "die-decoder-stopped"}, {"heard", "decoder ended"}},
    });
}

// The decoder is started as the system starts a program: a process group of its own, so that the
// signals a terminal or a host sends to the program's group never reach it; its standard streams
// on /dev/null; none of the host's descriptors; no preloaded libraries.
TEST(MusicProcesses, ItIsStartedAsTheSystemSpawns) {
    ExpectRows({
        {"its group, streams, descriptors and environment", {}, {"leak-fd", "play", "decoder-setup"},
         {"heard", "decoder group: own", "decoder streams: null", "decoder descriptors: own", "decoder environment: clean"},
         {{"LD_PRELOAD", ""}}},
        {"the terminal's and the host's signals to the program's group", {}, {"own-group", "play", "signal-group", "hold", "play"},
         {"heard", "still playing", "heard"}},
    });
}

// The music keeps nothing at the standard streams' numbers, even when they are closed at the
// start; and a host that closes every descriptor from 3 up and opens files of its own there, before
// the first tune, while one plays or as soon as PLAYMUSIC has returned (where the system says no
// limit of processes binds, as for root), keeps its files as they are, while the music makes its
// own again, or says in one line what it lost and still reaps the decoder it lost hold of.
TEST(MusicProcesses, ItsDescriptorsAreItsOwn) {
    const auto ten = [] {
        Row row{"the host's descriptors replaced as each of ten tunes' PLAYMUSIC returns, no limit of processes said", {}, {"nproc-unlimited"}, {}};
        for (int i = 0; i < 10; ++i) {
            row.steps.insert(row.steps.end(), {"play-close-fds", "own-fds"});
            row.lines.insert(row.lines.end(), {"heard", "own descriptors kept"});
        }
        row.steps.insert(row.steps.end(), {"play", "zombies"});
        row.lines.insert(row.lines.end(), {"heard", "zombies: 0"});
        return row;
    };
    ExpectRows({
        {"the standard streams closed at the start",
         {"/bin/sh", "-c", "exec 9>&1 0<&- 1>&- 2>&-; exec \"$0\" \"$@\""},
         {"low-fds", "play", "low-fds", "kill-decoder", "play", "low-fds"},
         {"low descriptors: closed closed closed", "heard", "low descriptors: closed closed closed", "music stopped", "heard",
          "low descriptors: closed closed closed"},
         {{"MUSIC_PROBE_REPORT_FD", "9"}}},
        {"the host's descriptors replaced before the first tune", {}, {"close-fds", "play", "own-fds"},
         {"heard", "own descriptors kept"}},
        {"the host's descriptors replaced while a tune plays", {}, {"play", "close-fds", "hold", "play", "own-fds", "zombies"},
         {"heard", "still playing", "heard", "own descriptors kept", "zombies: 0"}},
        ten(),
        // An eventfd, an epoll, a timerfd and the pidfd of a child of the host's own: on a kernel
        // where every pidfd shares one inode with these, none of them may pass for the music's.
        {"the host's pidfds and anonymous files in the place of the music's", {},
         {"play", "close-fds-anon", "hold", "play", "kill-decoder", "play", "halt", "own-anon", "zombies"},
         {"heard", "still playing", "heard", kKilled, "music stopped", "heard", "own descriptors kept", "zombies: 0"}},
    });
}

// Whatever is done to a decoder, its tune ends with one line, as soon as that can be seen (a
// quarter of a second for an end or a stop, two seconds of the mixer's output for a decoder that
// only falls silent), and the next tune plays.
TEST(MusicProcesses, NoTuneIsLostInSilence) {
    std::vector<Row> rows = {
        {"killed while a song plays", {}, {"play", "kill-decoder", "play", "zombies"}, {"heard", kKilled, "music stopped", "heard", "zombies: 0"}},
        {"stopped while a song plays", {}, {"play", "stop-decoder", "play", "zombies"}, {"heard", kStopped, "music stopped", "heard", "zombies: 0"}},
        // A stop is no end: a decoder stopped and continued within the music it may miss plays on.
        {"stopped and continued while a song plays", {}, {"play", "hold", "pause-decoder", "800", "hold", "zombies"},
         {"heard", "still playing", "still playing", "zombies: 0"}},
        {"stopped and continued at its start", {}, {"play-stop-decoder-continued", "hold"}, {"heard", "still playing"}},
        {"stopped unseen while a song plays", {}, {"play", "stop-decoder-unseen", "play", "zombies"},
         {"heard", kSilent + "it is stopped", "music stopped", "heard", "zombies: 0"}},
        {"stopped at its start", {}, {"play-stop-decoder", "play"}, {kStopped, "music stopped", "heard"}},
        {"stopped unseen at its start", {}, {"play-stop-decoder-unseen", "play"}, {kSilent + "it is stopped", "music stopped", "heard"}},
        {"held by a debugger while a song plays", {}, {"play", "trace-decoder", "play", "zombies"},
         {"heard", kSilent + "it is stopped by a debugger", "music stopped", "heard", "zombies: 0"}},
        {"killed and reaped by the host's own wait", {}, {"play", "reap-all", "play"},
         {"heard", "PLAYMUSIC: no music: its decoder process has ended", "music stopped", "heard"}},
        // The system reaps it at once, and how it ended is not known.
        {"killed with SIGCHLD ignored", {}, {"ignore-sigchld", "play", "kill-decoder", "play", "zombies"},
         {"heard", "PLAYMUSIC: no music: its decoder process has ended", "music stopped", "heard", "zombies: 0"}},
    };
    Row repeated{"ten tunes, each with its decoder killed", {}, {}, {}};
    for (int i = 0; i < 10; ++i) {
        repeated.steps.insert(repeated.steps.end(), {"play", "kill-decoder"});
        repeated.lines.insert(repeated.lines.end(), {"heard", kKilled, "music stopped"});
    }
    repeated.steps.insert(repeated.steps.end(), {"play", "zombies"});
    repeated.lines.insert(repeated.lines.end(), {"heard", "zombies: 0"});
    rows.push_back(repeated);
    if (Works("mkdir /sys/fs/cgroup/freezer/music-test-$$ && rmdir /sys/fs/cgroup/freezer/music-test-$$"))
        rows.push_back({"frozen while a song plays", {}, {"play", "freeze-decoder", "play"},
                        {"heard", kSilent + "it is frozen", "music stopped", "heard"}});
    // A limiter of processor time that stops the program and everything below it 50 ms of every
    // 100 ms.
    Row limited{"six tunes under a limiter that stops the whole tree", {}, {"limiter-on"}, {}};
    for (int i = 0; i < 6; ++i) {
        limited.steps.insert(limited.steps.end(), {"play", "hold"});
        limited.lines.insert(limited.lines.end(), {"heard", "still playing"});
    }
    limited.steps.push_back("limiter-off");
    rows.push_back(limited);
    ExpectRows(rows);
}

// Storage that gives the music file slowly, out of the system's cache of files: a decoder whose
// reads move, however slowly, is waited for, and its tune is heard late with no line; one whose
// read does not move gets a line that says so; and a decoder still reading ends with its program.
// The file lies on a file system of the test's own, whose device alone is slowed.
TEST(MusicProcesses, SlowStorageLosesNoTune) {
    const LoopFileSystem storage;
    if (storage.folder().empty()) GTEST_SKIP() << "no file system on a loop device can be mounted here";
    const std::map<std::string, std::string> copies = {{"MUSIC_PROBE_COPIES", storage.folder()}};
    {
        SCOPED_TRACE("256 KiB/s");
        ControlGroup slow("blkio");
        if (slow.path().empty() || !slow.Set("blkio.throttle.read_bps_device", storage.device() + " 262144", storage.device() + " 0"))
            GTEST_SKIP() << "no throttle of block reads can be set here";
        ExpectRows({
            {"1.5 MB", slow.Run(), {"play-uncached", "1536", "hold"}, {"heard", "still playing"}, copies},
            {"4.9 MB", slow.Run(), {"play-uncached", "4900", "hold"}, {"heard", "still playing"}, copies},
            {"the program gone at once while its decoder reads", slow.Run(), {"start-uncached", "4900", "die"}, {"decoder ended"}, copies},
        });
    }
    // A file of which the system's cache holds the first part, as a tune let go of while its file
    // was read leaves it: the cached part comes at once, and what comes from storage after it
    // still comes at the storage's pace. 4700 KiB make 22 copies of 14.mp3, 4.8 MB.
    {
        SCOPED_TRACE("512 KiB/s");
        ControlGroup slow("blkio");
        ASSERT_TRUE(slow.Set("blkio.throttle.read_bps_device", storage.device() + " 524288", storage.device() + " 0"));
        ExpectRows({
            {"a 4.8 MB file with 2 MiB cached", slow.Run(), {"play-partly-cached", "4700", "2048", "hold"}, {"heard", "still playing"}, copies},
            {"a 4.8 MB file played again after 4 s", slow.Run(), {"start-uncached", "4700", "mix", "4", "halt", "play-again", "hold"},
             {"heard", "still playing"}, copies},
        });
    }
    // Storage so slow that 64 KiB of the file take longer than the mixer waits for a decoder that
    // shows no work: the game's tune is heard all the same, and a decoder still reading ends with
    // its program. 214 KiB makes one copy of 14.mp3 (219,846 bytes), read in about 7 s at 32 KiB/s.
    {
        SCOPED_TRACE("32 KiB/s");
        ControlGroup slower("blkio");
        ASSERT_TRUE(slower.Set("blkio.throttle.read_bps_device", storage.device() + " 32768", storage.device() + " 0"));
        ExpectRows({
            {"the game's tune", slower.Run(), {"play-uncached", "214", "hold"}, {"heard", "still playing"}, copies},
            {"the game's tune with its first 128 KiB cached", slower.Run(), {"play-partly-cached", "214", "128", "hold"},
             {"heard", "still playing"}, copies},
            {"the game's tune played again after 4 s, let go of", slower.Run(), {"start-uncached", "214", "mix", "4", "halt", "play-again", "hold"},
             {"heard", "still playing"}, copies},
            {"the game's tune played again after 4 s, its decoder killed", slower.Run(),
             {"start-uncached", "214", "mix", "4", "kill-decoder", "play-again", "hold"}, {kKilled, "music stopped", "heard", "still playing"}, copies},
        });
    }
    {
        SCOPED_TRACE("16 KiB/s");
        ControlGroup slowest("blkio");
        ASSERT_TRUE(slowest.Set("blkio.throttle.read_bps_device", storage.device() + " 16384", storage.device() + " 0"));
        ExpectRows({{"the program gone at once while its decoder reads", slowest.Run(), {"start-uncached", "214", "die"}, {"decoder ended"}, copies}});
    }
    {
        SCOPED_TRACE("a byte a second");
        ControlGroup stuck("blkio");
        ASSERT_TRUE(stuck.Set("blkio.throttle.read_bps_device", storage.device() + " 1", storage.device() + " 0"));
        ExpectRows({{"a read that does not move", stuck.Run(), {"play-uncached", "1536"},
                     {kSilent + "it waits for its file, and none of it comes", "no music"}, copies}});
    }
}

// Busy loops, each a child of this test that keeps a processor busy (the one given, if any) until
// the object goes.
class BusyLoops {
public:
    explicit BusyLoops(int count, int cpu = -1) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                if (cpu >= 0) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(cpu, &one);
                    sched_setaffinity(0, sizeof one, &one);
                }
                for (;;) asm volatile("");
            }
            // A fork that failed leaves no pid: kill(-1) would end every process the test may signal.
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// A decoder that waits for the processor, or reads and checks a long file, is waited for: its tune
// starts late, as a tune decoded in the program would, and plays with no line.
TEST(MusicProcesses, ABusyMachineOrALongFileLosesNoTune) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    const std::vector<std::string> onOneCpu = {"/usr/bin/taskset", "-c", std::to_string(cpu), "/usr/bin/nice", "-n", "19"};
    // Long enough for its reading and checking to take longer than the mixer waits for a decoder
    // that shows no work: on a processor shared with a busy loop at nice 19, a few MiB; alone, a
    // long file (a sanitizer's build reads and checks it many times more slowly).
    const std::string shared = "8", alone = BuiltWithSanitizers() ? "40" : "200";
    {
        SCOPED_TRACE("at nice 19 beside a busy loop on one processor");
        const BusyLoops loop(1, cpu);
        ExpectRows({{"a tune, then another", onOneCpu, {"play", "hold", "play", "hold"}, {"heard", "still playing", "heard", "still playing"}},
                    {"a long file", onOneCpu, {"play-long", shared, "hold"}, {"heard", "still playing"}}});
    }
    ExpectRows({{"a long file", {}, {"play-long", alone, "hold"}, {"heard", "still playing"}}});
    {
        // A decoder that reads and checks a long file on a processor shared with fifteen busy
        // loops takes seconds before it plays: it ends with its program all the same.
        SCOPED_TRACE("beside fifteen busy loops on one processor");
        const BusyLoops loops(15, cpu);
        Row row{"the program gone at once while its decoder reads and checks a long file", {"/usr/bin/taskset", "-c", std::to_string(cpu)},
                {"start-long", alone, "die"}, {"decoder ended"}};
#if defined(__SANITIZE_THREAD__)
        // The decoder's timer signal is taken at its next call into the C library, and the check
        // of a long file makes none for seconds.
        row.notHere = "ThreadSanitizer's run-time holds the decoder's timer signal back while it checks its file";
#endif
        ExpectRows({row});
    }

    {
        SCOPED_TRACE("beside four busy loops for every processor");
        const BusyLoops loops(4 * CPU_COUNT(&allowed));
        std::vector<Row> rows = {{"five tunes", {}, {"play", "play", "play", "play", "play", "hold"},
                                  {"heard", "heard", "heard", "heard", "heard", "still playing"}}};
        // valgrind follows the decoder into its program, which then takes seconds to say its first
        // word.
        if (Installed("valgrind") && !BuiltWithSanitizers())
            rows.push_back({"two tunes under valgrind, which follows the decoder", {"/usr/bin/valgrind", "-q", "--trace-children=yes", "--error-exitcode=99"},
                            {"play", "hold", "play", "hold"}, {"heard", "still playing", "heard", "still playing"}});
        ExpectRows(rows);
    }
}

// As a subreaper or process 1 the program reaps its decoders as ever: none is left a zombie. And a
// subreaper gets the orphans of its own children's children, which the music leaves alone: the
// host's own wait takes them.
TEST(MusicProcesses, NothingIsLeftToAReaper) {
    const std::vector<std::string> steps = {"play", "kill-decoder", "play", "halt", "play", "zombies"};
    const std::vector<std::string> lines = {"heard", kKilled, "music stopped", "heard", "heard", "zombies: 0"};
    const std::vector<std::string> asSubreaper = {"subreaper", "orphan", "play", "kill-decoder", "play", "halt", "reaped", "wait-all"};
    std::vector<Row> rows = {{"as a subreaper", {}, asSubreaper, {"heard", kKilled, "music stopped", "heard", "waited: 1"}}};
    if (Installed("unshare") && Works("unshare --pid --fork true")) {
        Row first{"as process 1", {"/usr/bin/unshare", "--pid", "--fork", "--kill-child"}, steps, lines};
        first.ownPids = false;  // they are named in the probe's own namespace
        rows.push_back(first);
    }
    ExpectRows(rows);
}

// A child forked from the program leaves the program's music alone; the program that replaces the
// probe (the probe again) has no child of the music's after the engine's end, nor after a plain
// exec with no tune playing; after a plain exec while one plays, the decoder that is left ends by
// itself, and the new program's wait() takes it without waiting for long.
TEST(MusicProcesses, TheHostsForkAndExecAreItsOwn) {
    ExpectRows({
        {"a forked child ends its copy of the music", {}, {"play", "fork-end-music", "hold"}, {"heard", "child done", "still playing"}},
        {"exec with the engine's end", {}, {"play", "exec", MUSIC_PROBE}, {"heard", "shutdown", "inherited: 0", "waited: 0"}},
        {"a plain exec after the music", {}, {"play", "halt", "no-children", "exec-raw", MUSIC_PROBE},
         {"heard", "children: 0", "inherited: 0", "waited: 0"}},
        {"a plain exec while a tune plays", {}, {"play", "exec-raw", MUSIC_PROBE}, {"heard", "inherited: 1", "waited: 1"}},
    });
}

// The engine's end of the music before an exec leaves nothing of the music's held, even when a
// decoder has not ended within its second.
TEST(MusicProcesses, TheEndLeavesNothingHeld) {
    std::vector<Row> rows = {{"twenty tunes", {}, {"fds-baseline", "many-tunes", "20", "halt", "end-music", "no-children"},
                              {"descriptors: as before", "children: 0"}}};
    if (Works("mkdir /sys/fs/cgroup/freezer/music-test-$$ && rmdir /sys/fs/cgroup/freezer/music-test-$$"))
        rows.push_back({"a frozen decoder", {}, {"fds-baseline", "play", "freeze-decoder", "end-music"},
                        {"heard", kSilent + "it is frozen", "music stopped", "descriptors: as before"}});
    ExpectRows(rows);
}

// A limit of the machine that leaves no room for a decoder process has the tune played in the
// program, with one line that says why, and the next tune has a decoder once the limit allows it;
// a tune that starts where the last one's decoder has not yet ended waits for that end. The mixer
// and its sound effects need no process of the music's. A limit that the decoder meets as it runs
// gives one true line.
TEST(MusicProcesses, LimitsOfTheMachineLoseNoTune) {
    const std::vector<std::string> unprivileged = Unprivileged();
    if (unprivileged.empty()) GTEST_SKIP() << "setpriv is not installed";
    // A sound effect that anyone may read.
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    dir.Write("hit.wav", PcmWav(44100));
    chmod((dir / "hit.wav").c_str(), 0644);
    const auto limited = [&unprivileged](int processes) {
        std::vector<std::string> before = {"/usr/bin/prlimit", "--nproc=" + std::to_string(processes)};
        before.insert(before.end(), unprivileged.begin(), unprivileged.end());
        return before;
    };
    const std::string noBoard = kInProgram + "no board for its samples";
    std::vector<Row> rows = {
        // The program's thread and the mixer's take both: the sound plays, and the tune plays in
        // the program.
        {"two processes in all", limited(2 + kRunTimeThreads), {"effect", dir / "hit.wav", "play"},
         {"effect heard", kNoProcess, "heard in the program"}},
        // Room for one decoder: each tune's start waits for the last tune's decoder to end.
        {"room for one decoder", limited(3 + 2 * kRunTimeThreads), {"play", "play", "play", "halt", "play"}, {"heard", "heard", "heard", "heard"}},
        {"room for one decoder, where the system says no limit binds", limited(3 + 2 * kRunTimeThreads),
         {"nproc-unlimited", "play", "play", "play", "halt", "play"}, {"heard", "heard", "heard", "heard"}},
        {"no process for a decoder, then room again", unprivileged, {"limit-nproc", "play", "unlimit-nproc", "play"},
         {kNoProcess, "heard in the program", "heard"}},
        {"no descriptor for a board, then room again", {}, {"limit-nofile", "play", "unlimit-nofile", "play"},
         {noBoard + " (Too many open files)", "heard in the program", "heard"}},
        // Room for the descriptors of a start (the music file, the board, the board opened anew,
        // the decoder's copy of the file) and no more: the program keeps none while a tune plays.
        {"room for a start's descriptors and no more", {}, {"limit-nofile-more", std::to_string(3 + kRunTimeDescriptors), "play", "kill-decoder", "play", "halt", "play", "zombies"},
         {"heard", kKilled, "music stopped", "heard", "heard", "zombies: 0"}},
        // A board is a file: under a limit of file sizes its ring is smaller, and below the
        // smallest ring the tune plays in the program.
        {"a limit of file sizes below a board", {}, {"limit-fsize", "100000", "play"}, {"heard"}},
        {"a limit of file sizes below the smallest board", {}, {"limit-fsize", "8192", "play", "unlimit-fsize", "play"},
         {noBoard + " (File too large)", "heard in the program", "heard"}},
    };
    // The sanitizer's allocator ends a process that runs out of memory by itself.
    if (!BuiltWithSanitizers())
        rows.push_back({"no memory for a decoder, then room again", {}, {"play-large-under-data-limit", "play"},
                        {"PLAYMUSIC: no music: its decoder process ran out of memory", "no music", "heard"}});
    // A group whose memory the decoder's file does not fit in: the kernel kills the decoder, the
    // largest process there, and counts a kill in the group; which process it took, the group does
    // not say.
    ControlGroup small("memory");
    if (!small.path().empty() && small.Set("memory.limit_in_bytes", std::to_string(256 << 20)))
        rows.push_back({"killed by the kernel for want of memory, then a tune that fits", small.Run(), {"play-large", "512", "play"},
                        {kKilled + " while its memory group ran out of memory", "no music", "heard"}});
    ExpectRows(rows);
}

// The system calls of older kernels, and those that filters deny: a decoder is made and held with
// what there is (Linux 5.4 has no close_range; before 5.3 there is no pidfd; before 5.1 no signal
// through one), and where none can be made, the tune plays in the program. Without pidfds, where
// /proc is the program's own, a decoder is known by its start time there and killed and reaped by
// its pid right after that check: nothing is left however many tunes come, and a host under a
// limit of processes keeps room for its own. Where every wait is denied, a decoder cannot be
// reaped: each ends by itself once its tune is let go of, and stays the program's child until the
// host's wait or the program's end takes it. Where what a pid names cannot be known at all (no
// pidfds, /proc hidden), a decoder is left alone, and its line says only that it has ended.
TEST(MusicProcesses, OlderKernelsAndFiltersLoseNoTune) {
    const std::vector<std::string> steps = {"play", "kill-decoder", "play", "stop-decoder", "play", "halt"};
    const std::vector<std::string> lines = {"heard", kKilled, "music stopped", "heard", kStopped, "music stopped", "heard"};
    const auto denying = [&steps](const std::string& calls, const std::vector<std::string>& last) {
        std::vector<std::string> all = {"deny", calls};
        all.insert(all.end(), steps.begin(), steps.end());
        all.insert(all.end(), last.begin(), last.end());
        return all;
    };
    const auto then = [&lines](const std::vector<std::string>& last) {
        std::vector<std::string> all = lines;
        all.insert(all.end(), last.begin(), last.end());
        return all;
    };
    const auto tunes = [](int count, const std::string& calls, const std::vector<std::string>& last) {
        std::vector<std::string> all = {"deny", calls};
        for (int i = 0; i < count; ++i) all.push_back("play");
        all.push_back("halt");
        all.insert(all.end(), last.begin(), last.end());
        return all;
    };
    const auto heard = [](int count, const std::vector<std::string>& last) {
        std::vector<std::string> all(static_cast<size_t>(count), "heard");
        all.insert(all.end(), last.begin(), last.end());
        return all;
    };
    const std::vector<std::string> noneLeft = {"zombies", "children"}, noneLeftSaid = {"zombies: 0", "children: 0"};
    const std::string noProcess = kInProgram + "its decoder process could not be started";
    std::vector<Row> rows = {
        {"Linux 5.4: no close_range", {}, denying("close_range", {"zombies"}), then({"zombies: 0"})},
        {"Linux 5.2: no pidfd, no clone3", {}, denying("close_range,clone3,pidfd_open,waitid-pidfd=EINVAL", noneLeft), then(noneLeftSaid)},
        {"Linux 5.0: no signal through a pidfd either", {}, denying("close_range,clone3,pidfd_open,pidfd_send_signal,waitid-pidfd=EINVAL", noneLeft),
         then(noneLeftSaid)},
        {"a filter that denies pidfds", {}, denying("pidfd_open=EPERM,pidfd_send_signal=EPERM", noneLeft), then(noneLeftSaid)},
        {"signals through a pidfd denied, twelve tunes", {}, tunes(12, "pidfd_send_signal=EPERM", noneLeft), heard(12, noneLeftSaid)},
        {"a hundred tunes, no pidfds", {}, {"deny", "pidfd_open", "many-tunes", "100", "halt", "zombies", "children"}, noneLeftSaid},
        {"a hundred tunes, pidfds denied", {}, {"deny", "pidfd_open=EPERM", "many-tunes", "100", "halt", "zombies", "children"}, noneLeftSaid},
        // Each decoder let go of ends by itself, and is left to the host.
        {"waitid denied, twelve tunes", {}, tunes(12, "waitid=EPERM", {"children"}), heard(12, {"children: 12"})},
        {"a filter that denies memory files", {}, {"deny", "memfd_create=EPERM", "play"},
         {kInProgram + "no board for its samples (Operation not permitted)", "heard in the program"}},
        {"a filter that denies clone3", {}, {"deny", "clone3=EPERM", "play"}, {noProcess + " (Operation not permitted)", "heard in the program"}},
        {"a filter that denies execve", {}, {"deny", "execve=EPERM", "play"}, {noProcess + " (Operation not permitted)", "heard in the program"}},
    };
    // A host under a limit of forty processes, as a user of its own: sixty tunes leave it room.
    if (const std::vector<std::string> user = Unprivileged(65527); !user.empty()) {
        std::vector<std::string> before = {"/usr/bin/prlimit", "--nproc=40"};
        before.insert(before.end(), user.begin(), user.end());
        rows.push_back({"sixty tunes without pidfds under a limit of forty processes", before, tunes(60, "pidfd_open", {"host-fork"}),
                        heard(60, {"host forked"})});
    }
    // valgrind 3.19 does not pass pidfd_open on.
    if (Installed("valgrind") && !BuiltWithSanitizers())
        rows.push_back({"twenty tunes under valgrind", {"/usr/bin/valgrind", "-q", "--error-exitcode=99"},
                        {"many-tunes", "20", "halt", "zombies", "children"}, noneLeftSaid});
    // The sanitizers' run-time reads /proc before main.
    if (Installed("unshare") && !BuiltWithSanitizers() && Works("unshare --mount -- /bin/sh -c 'mount -t tmpfs none /proc'"))
        rows.push_back({"no pidfds and /proc hidden", {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""},
                        {"deny", "pidfd_open", "play", "kill-decoder", "play", "halt"},
                        {"heard", "PLAYMUSIC: no music: its decoder process has ended", "music stopped", "heard"}});
    ExpectRows(rows);
}

// A passing shortage is no verdict: a decoder killed, or let go of, while the host has no
// descriptor to spare is looked at again once it has one: its tune ends with the line that says
// what happened to it, and it is reaped.
TEST(MusicProcesses, APassingShortageIsNoVerdict) {
    ExpectRows({
        {"killed while the host is at its limit of descriptors", {},
         {"play", "limit-nofile-more", "0", "kill-decoder-unwatched", "follow", "100", "unlimit-nofile", "hold", "zombies"},
         {"heard", kKilled, "music stopped", "zombies: 0"}},
        {"let go of while the host is at its limit of descriptors", {},
         {"play", "limit-nofile-more", "0", "halt", "follow", "100", "unlimit-nofile", "zombies"}, {"heard", "zombies: 0"}},
    });
}

// A pid that once named a decoder and names another process now, a worker of the host's own, is
// left alone: the music neither signals nor reaps it, and its tune ends with one line. The worker
// gets the pid through ns_last_pid, in a user and pid namespace of the probe's own.
TEST(MusicProcesses, APidThatNamesAnotherProcessIsLeftAlone) {
    const std::vector<std::string> inNamespace = {"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "--kill-child"};
    if (!Installed("unshare") ||
        !Works("/usr/bin/unshare --user --map-root-user --pid --fork --mount-proc /bin/sh -c 'echo 100 > /proc/sys/kernel/ns_last_pid'"))
        GTEST_SKIP() << "no user and pid namespace whose ns_last_pid can be set can be made here";
    const std::string ended = "PLAYMUSIC: no music: its decoder process has ended";
    Row ignored{"SIGCHLD ignored: the system reaps the killed decoder, and the host's sleeping worker gets its pid", inNamespace,
                {"ignore-sigchld", "play", "reuse-pid", "hold", "play", "worker"},
                {"heard", "worker on the decoder's pid", ended, "music stopped", "heard", "worker: alive"}};
    Row reaped{"the host's own wait reaps the killed decoder, and the host's worker on its pid ends with status 42", inNamespace,
               {"play", "reuse-pid-reaped", "hold", "play", "worker"},
               {"heard", "worker on the decoder's pid", ended, "music stopped", "heard", "worker: reaped by its host, status 42"}};
    ignored.ownPids = reaped.ownPids = false;  // they are named in the probe's own namespace
    ExpectRows({ignored, reaped});
}

// A start that is slow, or that fails, is judged for its tune alone, and never makes the program
// started "not the music decoder": a decoder that uses a second and a half of processor time before
// its first word is heard; after one that ends with its own failure status, or is killed, before
// its first word, the next tune starts a decoder again. Under valgrind, which follows the decoder
// into its program, every tune is heard from its decoder. A word on the board that the decoder
// never writes is a wrong answer: from a program that VANTOR_MUSIC_DECODER names, it is not the
// decoder; from one found beside the program, a decoder that broke the protocol.
TEST(MusicProcesses, ASlowOrFailedStartIsJudgedForItsTuneAlone) {
    TempDir dir;
    const auto fixture = [](const std::string& mode) {
        return std::map<std::string, std::string>{{"VANTOR_MUSIC_DECODER", MUSIC_DECODER_SLOW}, {"MUSIC_FIXTURE_MODE", mode}};
    };
    std::vector<Row> rows = {
        {"a second and a half of processor time before its first word", {}, {"play", "hold"}, {"heard", "still playing"}, fixture("spin")},
        {"its own failure status before its first word, then a start", {}, {"play", "play"},
         {"PLAYMUSIC: no music: its decoder process ended with status 4", "no music", "heard"}, fixture("fail-once:" + dir / "failed")},
        {"killed before its first word, then a start", {}, {"many-tunes", "1", "await-file", dir / "slept", "kill-decoder", "play"},
         {kKilled, "music stopped", "heard"},
         fixture("sleep-once:" + dir / "slept")},
    };
    if (Installed("valgrind") && !BuiltWithSanitizers())
        rows.push_back({"under valgrind, which follows the decoder", {"/usr/bin/valgrind", "-q", "--trace-children=yes", "--error-exitcode=99"},
                        {"play", "hold", "play", "hold"}, {"heard", "still playing", "heard", "still playing"}});
    rows.push_back({"a wrong word, named", {}, {"play"},
                    {kInProgram + MUSIC_DECODER_SLOW + ", which VANTOR_MUSIC_DECODER names, is not the music decoder: it does not answer as one",
                     "heard in the program"},
                    fixture("wrong-word")});
    std::filesystem::create_directory(dir / "beside");
    std::filesystem::copy_file(MUSIC_PROBE, dir / "beside/music_probe");
    std::filesystem::copy_file(MUSIC_DECODER_SLOW, dir / "beside/vantor-music");
    Row beside{"a wrong word, found beside the program", {}, {"play"}, {"PLAYMUSIC: no music: its decoder process broke the protocol", "no music"},
               {{"MUSIC_FIXTURE_MODE", "wrong-word"}}};
    beside.probe = dir / "beside/music_probe";
    rows.push_back(beside);
    ExpectRows(rows);
}

// A program installed setgid and run by another user runs no program and writes to no folder
// that the environment names: VANTOR_MUSIC_DECODER is ignored with one line, and the decoder is
// looked for only where the installation put it (here, nowhere: the tune plays in the program).
TEST(MusicProcesses, ASetgidProgramRunsNoProgramTheEnvironmentNames) {
    // A user of this test's own, so that the limits of processes that other tests set for theirs
    // count none of its processes.
    const std::vector<std::string> unprivileged = {"/usr/bin/setpriv", "--reuid=65529", "--regid=65529", "--clear-groups"};
    const group* games = getgrnam("games");
    if (geteuid() != 0 || !Installed("setpriv") || games == nullptr)
        GTEST_SKIP() << "changing to another user needs root, setpriv and a group \"games\" to install the program with";
    TempDir dir;
    struct statvfs system {};
    if (statvfs(dir.path().c_str(), &system) != 0 || (system.f_flag & ST_NOSUID) != 0)
        GTEST_SKIP() << "the temporary folder's file system ignores setgid";
    chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directory(dir / "out");
    chmod((dir / "out").c_str(), 0777);
    const std::string probe = dir / "music_probe";
    std::filesystem::copy_file(MUSIC_PROBE, probe);
    ASSERT_EQ(chown(probe.c_str(), 0, games->gr_gid), 0);
    ASSERT_EQ(chmod(probe.c_str(), 02755), 0);
    // A program that writes down the ids it runs with.
    dir.Write("ids", "#!/bin/sh\nid > " + dir / "out/ids" + "\n");
    chmod((dir / "ids").c_str(), 0755);
    std::vector<std::string> before = unprivileged;
    before.insert(before.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    Row row{"VANTOR_MUSIC_DECODER naming a program that writes down its ids", before, {"play"},
            {"VANTOR_MUSIC_DECODER: ignored: the program runs with rights that its user does not have",
             kInProgram + "no decoder program (vantor-music) was found", "heard in the program"},
            {{"VANTOR_MUSIC_DECODER", dir / "ids"}}};
    row.probe = probe;
    ExpectRows({row});
    std::ifstream ids(dir / "out/ids");
    const std::string ran((std::istreambuf_iterator<char>(ids)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(ran.empty()) << "the program the environment named ran: " << ran;
}

}  // namespace
