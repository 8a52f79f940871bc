// The music's processes in the settings a program meets: none before the first tune, and none
// left once a tune is let go of; each started anew from the program's file (through the dynamic
// loader, under valgrind, with /proc hidden, with the file removed or replaced); playing on after
// the thread that started it has ended, and ending with the program; keeping its descriptors above
// the standard streams and off the host's own; killed, stopped, frozen or reaped from outside and
// noticed in time, with one line, the next tune playing; beside a child forked from the program and
// the program it replaces itself with; under limits of processes, descriptors, memory and file
// sizes.
//
// Each row runs the music probe (tests/gp2x/music_probe.cc) in a child with a deadline; a probe
// whose own wait runs out says so, and a probe that runs out of the row's deadline is ended by it:
// either fails the row. Where a row says "music stopped", the probe has checked how soon the
// engine noticed, in seconds of the mixer's own output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
const std::string kStopped = "PLAYMUSIC: no music: its decoder process was stopped (Stopped (signal))";
const std::string kSilent = "PLAYMUSIC: no music: its decoder process has stopped sending samples";
const std::string kNoProcess = "PLAYMUSIC: no music: its decoder process could not be started (Resource temporarily unavailable)";

bool Installed(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

bool BuiltWithSanitizers() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// Whether a command succeeds here (a namespace that can be made, say).
bool Works(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A process limit binds only a user without the privilege to pass it: as root, the probe is
// started as nobody. Empty when that cannot be done.
std::vector<std::string> Unprivileged() {
    if (geteuid() != 0) return {"/usr/bin/env"};
    if (!Installed("setpriv")) return {};
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

struct Row {
    const char* what;
    std::vector<std::string> before;  // the program and arguments the probe is started through
    std::vector<std::string> steps;
    std::vector<std::string> lines;   // what the probe prints, but its "pids:" lines
    std::map<std::string, std::string> env = {};
    std::string probe = MUSIC_PROBE;
    std::string tune = kTune;
    bool ownPids = true;  // the probe's processes are named as this process sees them
};

// The lines of the probe's output but those that name its decoders; those processes are put in
// pids.
std::vector<std::string> Heard(const std::string& out, std::vector<pid_t>& pids) {
    std::vector<std::string> rest;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("pids:", 0) == 0) {
            std::istringstream in(line.substr(5));
            for (pid_t pid; in >> pid;) pids.push_back(pid);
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

void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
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
        const ChildResult r = RunProgram(program, args, env, "", 300);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.status << " (SIGALRM: the row's deadline passed):\n" << r.out;
        EXPECT_EQ(r.status, 0) << "a sanitizer or valgrind found a fault in the probe, or its wait ran out";
        std::vector<pid_t> pids;
        EXPECT_EQ(Heard(r.out, pids), row.lines) << r.out;
        if (row.ownPids) {
            EXPECT_TRUE(AllGone(pids)) << "a decoder outlived its program";
        }
    }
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

TEST(MusicProcesses, StartedAnewFromTheProgramsFile) {
    // Started by hand, the loader keeps a little memory of the audio libraries it opens for the
    // program, which the leak checker of the sanitizer build takes for a leak of the program's.
    const std::map<std::string, std::string> noLeakCheck = {
        {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0"}};
    std::vector<Row> rows = {
        {"as it is", {}, kKillAndStop, kKilledAndStopped},
        {"through the dynamic loader", {"/lib64/ld-linux-x86-64.so.2"}, kKillAndStop, kKilledAndStopped, noLeakCheck},
    };
    if (Installed("valgrind") && !BuiltWithSanitizers())
        rows.push_back({"under valgrind", {"/usr/bin/valgrind", "-q", "--error-exitcode=99"}, kKillAndStop, kKilledAndStopped});
    // The sanitizer's run-time reads /proc before main.
    if (Installed("unshare") && !BuiltWithSanitizers() && Works("unshare --mount -- /bin/sh -c 'mount -t tmpfs none /proc'"))
        rows.push_back({"with /proc hidden",
                        {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""},
                        kKillAndStop,
                        kKilledAndStopped});

    // Copies of the probe that remove their own file, or have it replaced by another program:
    // decoders still come from the file that was started.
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
    ExpectRows(rows);
}

// A tune started from a thread plays on after the thread has ended; a decoder ends with the
// program, even one that ends without a word while a child of its own holds its descriptors.
TEST(MusicProcesses, ATuneIsTheProgramsNotTheThreads) {
    ExpectRows({
        {"played from a thread that has ended", {}, {"play-in-thread", "hold"}, {"heard", "still playing"}},
        {"the program gone at once", {}, {"play", "die"}, {"heard", "decoder ended"}},
    });
}

// The music keeps nothing at the standard streams' numbers, even when they are closed at the
// start; and a host that closes every descriptor from 3 up and opens files of its own there, before
// the first tune or while one plays, keeps its files as they are, while the music makes its own
// again, or says in one line what it lost and still reaps the decoder it lost hold of.
TEST(MusicProcesses, ItsDescriptorsAreItsOwn) {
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
         {"heard", "PLAYMUSIC: no music: the pipe to its decoder process was closed", "music stopped", "heard", "own descriptors kept",
          "zombies: 0"}},
    });
}

// Whatever is done to a decoder, its tune ends with one line, as soon as that can be seen (a
// quarter of a second for an end or a stop, two seconds of the mixer's output for a decoder that
// only falls silent), and the next tune plays.
TEST(MusicProcesses, NoTuneIsLostInSilence) {
    std::vector<Row> rows = {
        {"killed while a song plays", {}, {"play", "kill-decoder", "play", "zombies"}, {"heard", kKilled, "music stopped", "heard", "zombies: 0"}},
        {"stopped while a song plays", {}, {"play", "stop-decoder", "play", "zombies"}, {"heard", kStopped, "music stopped", "heard", "zombies: 0"}},
        {"stopped unseen while a song plays", {}, {"play", "stop-decoder-unseen", "play", "zombies"},
         {"heard", kSilent, "music stopped", "heard", "zombies: 0"}},
        {"stopped at its start", {}, {"play-stop-decoder", "play"}, {kStopped, "music stopped", "heard"}},
        {"stopped unseen at its start", {}, {"play-stop-decoder-unseen", "play"}, {kSilent, "music stopped", "heard"}},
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
        rows.push_back({"frozen while a song plays", {}, {"play", "freeze-decoder", "play"}, {"heard", kSilent, "music stopped", "heard"}});
    ExpectRows(rows);
}

// As a subreaper or process 1 the program reaps its decoders as ever: none is left a zombie.
TEST(MusicProcesses, NothingIsLeftToAReaper) {
    const std::vector<std::string> steps = {"play", "kill-decoder", "play", "halt", "play", "zombies"};
    const std::vector<std::string> lines = {"heard", kKilled, "music stopped", "heard", "heard", "zombies: 0"};
    std::vector<std::string> asSubreaper = {"subreaper"};
    asSubreaper.insert(asSubreaper.end(), steps.begin(), steps.end());
    std::vector<Row> rows = {{"as a subreaper", {}, asSubreaper, lines}};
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

// A limit of the machine gives a tune one true line, and the next plays once the limit allows it;
// the mixer and its sound effects need no process of the music's.
TEST(MusicProcesses, LimitsOfTheMachineAreNotTheFiles) {
    const std::vector<std::string> unprivileged = Unprivileged();
    if (unprivileged.empty()) GTEST_SKIP() << "setpriv is not installed";
    // A sound effect that anyone may read.
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    dir.Write("hit.wav", PcmWav(44100));
    chmod((dir / "hit.wav").c_str(), 0644);
    std::vector<std::string> twoProcesses = {"/usr/bin/prlimit", "--nproc=2"};
    twoProcesses.insert(twoProcesses.end(), unprivileged.begin(), unprivileged.end());
    std::vector<Row> rows = {
        // The program's thread and the mixer's take both: the sound plays, and the tune says why
        // it does not.
        {"two processes in all", twoProcesses, {"effect", dir / "hit.wav", "play"}, {"effect heard", kNoProcess, "no music"}},
        {"no process for a decoder, then room again", unprivileged, {"limit-nproc", "play", "unlimit-nproc", "play"},
         {kNoProcess, "no music", "heard"}},
        {"a decoder that cannot be started, then one that can", {}, {"huge-environment", "play", "small-environment", "play"},
         {"PLAYMUSIC: no music: its decoder process could not be started (Argument list too long)", "no music", "heard"}},
        {"no descriptor for a board, then room again", {}, {"limit-nofile", "play", "unlimit-nofile", "play"},
         {"PLAYMUSIC: no music: no board for its samples (Too many open files)", "no music", "heard"}},
        // A board is a file: under a limit of file sizes its ring is smaller, and below the
        // smallest ring there is no music, but the program goes on.
        {"a limit of file sizes below a board", {}, {"limit-fsize", "100000", "play"}, {"heard"}},
        {"a limit of file sizes below the smallest board", {}, {"limit-fsize", "8192", "play", "unlimit-fsize", "play"},
         {"PLAYMUSIC: no music: no board for its samples (File too large)", "no music", "heard"}},
    };
    // The sanitizer's allocator ends a process that runs out of memory by itself.
    if (!BuiltWithSanitizers())
        rows.push_back({"no memory for a decoder, then room again", {}, {"play-large-under-data-limit", "play"},
                        {"PLAYMUSIC: no music: its decoder process ran out of memory", "no music", "heard"}});
    ExpectRows(rows);
}

}  // namespace
