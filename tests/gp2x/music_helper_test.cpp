// The music's processes in the settings a program meets: started through the dynamic loader or
// under valgrind, with its file removed or /proc hidden, under limits of processes, descriptors,
// memory and file sizes, as process 1 or a subreaper, with its helpers or its decoder killed,
// stopped or frozen from outside, and replacing itself with another program. Nothing waits, no
// line blames the file, one event gives one line, the next tune plays (a helper is made again
// when none serves), and no process is left.
//
// Each row runs the music probe (tests/gp2x/music_probe.cc) in a child with a deadline; a probe
// whose own wait runs out says so, and a probe that runs out of the row's deadline is ended by it:
// either fails the row.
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

#include "support/child.h"

namespace {

const std::string kTune = std::string(VANTOR_BINARY_DIR) + "/game/music/14.mp3";
const std::string kHelperKilled = "PLAYMUSIC: no music: its helper process has ended (Killed)";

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

struct Row {
    const char* what;
    std::vector<std::string> before;  // the program and arguments the probe is started through
    std::vector<std::string> steps;
    std::vector<std::string> lines;   // what the probe prints after its "pids:" line
    std::map<std::string, std::string> env = {};
    std::string probe = MUSIC_PROBE;
    bool ownPids = true;  // the probe's processes are named as this process sees them
};

// The lines of the probe's output but the first, which names its helper and the spare; those
// processes are put in pids.
std::vector<std::string> Heard(const std::string& out, std::vector<pid_t>& pids) {
    std::vector<std::string> lines = Lines(out);
    std::vector<std::string> rest;
    for (const std::string& line : lines) {
        if (line.rfind("pids: ", 0) == 0) {
            std::istringstream in(line.substr(6));
            for (pid_t pid; in >> pid;)
                if (pid > 0) pids.push_back(pid);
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
        args.push_back(kTune);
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
            EXPECT_TRUE(AllGone(pids)) << "a helper outlived its program";
        }
    }
}

// A tune that plays while every helper is killed, the next, and another after the helper that
// took their place was stopped: the two that follow play.
const std::vector<std::string> kKillAndStop = {"play", "kill-all", "play", "stop-helper", "play"};
std::vector<std::string> KilledAndPlayedAgain() { return {"heard", kHelperKilled, "music stopped", "heard", "heard"}; }

TEST(MusicProcesses, StartedAsOtherProgramsStartIt) {
    // Started by hand, the loader keeps a little memory of the audio libraries it opens for the
    // program, which the leak checker of the sanitizer build takes for a leak of the program's.
    const std::map<std::string, std::string> noLeakCheck = {
        {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0"}};
    std::vector<Row> rows = {
        {"as it is", {}, kKillAndStop, KilledAndPlayedAgain()},
        {"through the dynamic loader", {"/lib64/ld-linux-x86-64.so.2"}, kKillAndStop, KilledAndPlayedAgain(), noLeakCheck},
    };
    if (Installed("valgrind") && !BuiltWithSanitizers())
        rows.push_back({"under valgrind", {"/usr/bin/valgrind", "-q", "--error-exitcode=99"}, kKillAndStop, KilledAndPlayedAgain()});
    // The sanitizer's run-time reads /proc before main.
    if (Installed("unshare") && !BuiltWithSanitizers() && Works("unshare --mount -- /bin/sh -c 'mount -t tmpfs none /proc'"))
        rows.push_back({"with /proc hidden",
                        {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""},
                        kKillAndStop,
                        KilledAndPlayedAgain()});
    ExpectRows(rows);

    // A copy of the probe that removes its own file: a helper is still made from it.
    TempDir dir;
    const std::string copy = dir / "music_probe";
    std::filesystem::copy_file(MUSIC_PROBE, copy);
    chmod(copy.c_str(), 0755);
    std::vector<std::string> steps = {"remove", copy};
    steps.insert(steps.end(), kKillAndStop.begin(), kKillAndStop.end());
    Row removed{"its file removed", {}, steps, KilledAndPlayedAgain()};
    removed.probe = copy;
    ExpectRows({removed});
}

TEST(MusicProcesses, LimitsOfTheMachineAreNotTheFiles) {
    // A process limit binds only a user without the privilege to pass it: as root, the probe is
    // started as nobody.
    std::vector<std::string> unprivileged;
    if (geteuid() == 0) {
        if (!Installed("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        unprivileged = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    std::vector<Row> rows = {
        {"no process for a decoder, then room again", unprivileged, {"limit-nproc", "play", "unlimit-nproc", "play"},
         {"PLAYMUSIC: no music: its decoder process could not be started (Resource temporarily unavailable)", "no music", "heard"}},
        {"no process for a new helper, then room again", unprivileged,
         {"kill-all", "limit-own-nproc", "play", "unlimit-own-nproc", "play"},
         {"PLAYMUSIC: no music: its helper process could not be started (Resource temporarily unavailable)", "no music", "heard"}},
        {"no descriptor for a board, then room again", {}, {"limit-nofile", "play", "unlimit-nofile", "play"},
         {"PLAYMUSIC: no music: no board for its samples (Too many open files)", "no music", "heard"}},
        {"no descriptor in the helper, then its spare", {}, {"limit-helper-nofile", "play", "kill-helper", "play"},
         {"PLAYMUSIC: no music: its helper process could not take it (Too many open files)", "no music", "heard"}},
        // A board is a file: under a limit of file sizes its ring is smaller, and below the
        // smallest ring there is no music, but the program goes on.
        {"a limit of file sizes below a board", {}, {"limit-fsize", "100000", "play"}, {"heard"}},
        {"a limit of file sizes below the smallest board", {}, {"limit-fsize", "8192", "play", "unlimit-fsize", "play"},
         {"PLAYMUSIC: no music: no board for its samples (File too large)", "no music", "heard"}},
    };
    // The sanitizer's allocator ends a process that runs out of memory by itself.
    if (!BuiltWithSanitizers())
        rows.push_back({"no memory for a decoder, then room again", {}, {"limit-helper-data", "play", "unlimit-helper-data", "play"},
                        {"PLAYMUSIC: no music: its decoder process ran out of memory", "no music", "heard"}});
    ExpectRows(rows);
}

TEST(MusicProcesses, KilledStoppedOrFrozenFromOutside) {
    std::vector<Row> rows = {
        {"the idle helper killed", {}, {"kill-helper", "play", "zombies"}, {"heard", "zombies: 0"}},
        {"the idle helper stopped", {}, {"stop-helper", "play", "zombies"}, {"heard", "zombies: 0"}},
        // Stopped without a word to the program, the helper is only silent, as a frozen one is:
        // the tune goes to another once the helper has not answered in time.
        {"the idle helper silent", {}, {"stop-helper-unseen", "play", "zombies"}, {"heard", "zombies: 0"}},
        {"the helper stopped just after it was handed a tune", {}, {"play-stop-helper", "zombies"}, {"heard", "zombies: 0"}},
        {"the helper killed while a song plays", {}, {"play", "kill-helper", "play", "zombies"},
         {"heard", kHelperKilled, "music stopped", "heard", "zombies: 0"}},
        {"the helper and its spare killed together", {}, {"kill-all", "play", "zombies"}, {"heard", "zombies: 0"}},
        {"the helper and its spare killed one after the other", {}, {"kill-helper", "kill-spare", "play", "zombies"},
         {"heard", "zombies: 0"}},
        {"the helper killed, then the spare that took its place", {}, {"kill-helper", "wait-spare", "kill-helper", "play", "zombies"},
         {"spare", "heard", "zombies: 0"}},
        // A spare that has gone is replaced as soon as that is seen, not with the next tune.
        {"the idle spare killed, then the helper", {}, {"kill-spare", "wait-spare", "kill-helper", "play", "zombies"},
         {"spare", "heard", "zombies: 0"}},
        {"the idle spare stopped, then the helper", {}, {"stop-spare", "wait-spare", "kill-helper", "play", "zombies"},
         {"spare", "heard", "zombies: 0"}},
        {"the decoder killed while a song plays", {}, {"play", "kill-decoder", "play", "zombies"},
         {"heard", "PLAYMUSIC: no music: its decoder process was ended from outside (Killed)", "music stopped", "heard",
          "zombies: 0"}},
        {"the decoder stopped while a song plays", {}, {"play", "stop-decoder", "play", "zombies"},
         {"heard", "PLAYMUSIC: no music: its decoder process was stopped (Stopped (signal))", "music stopped", "heard",
          "zombies: 0"}},
    };
    // Tune after tune, each with its helper killed while it plays.
    Row repeated{"ten tunes, each with its helper killed", {}, {}, {}};
    for (int i = 0; i < 10; ++i) {
        repeated.steps.insert(repeated.steps.end(), {"play", "kill-helper"});
        repeated.lines.insert(repeated.lines.end(), {"heard", kHelperKilled, "music stopped"});
    }
    repeated.steps.insert(repeated.steps.end(), {"play", "zombies"});
    repeated.lines.insert(repeated.lines.end(), {"heard", "zombies: 0"});
    rows.push_back(repeated);
    if (Works("mkdir /sys/fs/cgroup/freezer/music-test-$$ && rmdir /sys/fs/cgroup/freezer/music-test-$$"))
        rows.push_back({"the idle helper frozen", {}, {"freeze-helper", "play", "zombies"}, {"heard", "zombies: 0"}});
    ExpectRows(rows);
}

// A program that decoders are handed to when their helper ends reaps them: none is left a zombie.
TEST(MusicProcesses, WhatAHelperLeavesIsReaped) {
    const std::vector<std::string> steps = {"play", "kill-helper", "play", "halt", "kill-all", "play", "kill-all", "play", "zombies"};
    const std::vector<std::string> lines = {"heard", kHelperKilled, "music stopped", "heard", "heard", kHelperKilled,
                                            "music stopped", "heard", "zombies: 0"};
    std::vector<Row> rows = {{"as a subreaper", {}, {}, lines}};
    rows[0].steps = {"subreaper"};
    rows[0].steps.insert(rows[0].steps.end(), steps.begin(), steps.end());
    if (Installed("unshare") && Works("unshare --pid --fork true")) {
        Row first{"as process 1", {"/usr/bin/unshare", "--pid", "--fork", "--kill-child"}, steps, lines};
        first.ownPids = false;  // they are named in the probe's own namespace
        rows.push_back(first);
    }
    ExpectRows(rows);
}

// The program that replaces the probe (the probe again) has no child it did not make itself,
// not even one that has ended.
TEST(MusicProcesses, NothingIsLeftToTheProgramThatFollows) {
    ExpectRows({
        {"after exec", {}, {"play", "exec", MUSIC_PROBE}, {"heard", "shutdown", "inherited: 0"}},
        {"after exec, a spare in the making", {}, {"play", "renew-spare-then-exec", MUSIC_PROBE}, {"heard", "shutdown", "inherited: 0"}},
        {"after exec, the helper silent", {}, {"stop-helper-unseen", "exec", MUSIC_PROBE}, {"shutdown", "inherited: 0"}},
    });
}

}  // namespace
