// The music's processes in the settings a program meets: started through the dynamic loader or
// under valgrind, under limits of processes and descriptors, with its helper or its decoder killed
// or stopped from outside, and replacing itself with another program. Nothing waits, no line
// blames the file, the next tune plays once a helper can be made again, and no process is left.
//
// Each row runs the music probe (tests/gp2x/music_probe.cc) in a child with a deadline; a probe
// whose own wait runs out says so, and a probe that runs out of the row's deadline is ended by it:
// either fails the row.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"

namespace {

const std::string kTune = std::string(VANTOR_BINARY_DIR) + "/game/music/14.mp3";

bool Installed(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

bool BuiltWithSanitizers() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

struct Row {
    const char* what;
    std::vector<std::string> before;  // the program and arguments the probe is started through
    std::vector<std::string> steps;
    std::vector<std::string> lines;   // what the probe prints after its "pids:" line
    std::map<std::string, std::string> env = {};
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
            args.push_back(MUSIC_PROBE);
        }
        args.push_back(kTune);
        args.insert(args.end(), row.steps.begin(), row.steps.end());
        const std::string program = row.before.empty() ? std::string(MUSIC_PROBE) : row.before[0];
        std::map<std::string, std::string> env = row.env;
        env["SDL_AUDIODRIVER"] = "dummy";
        const ChildResult r = RunProgram(program, args, env, "", 300);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.status << " (SIGALRM: the row's deadline passed):\n" << r.out;
        EXPECT_EQ(r.status, 0) << "a sanitizer or valgrind found a fault in the probe, or its wait ran out";
        std::vector<pid_t> pids;
        EXPECT_EQ(Heard(r.out, pids), row.lines) << r.out;
        EXPECT_TRUE(AllGone(pids)) << "a helper outlived its program";
    }
}

TEST(MusicProcesses, StartedAsOtherProgramsStartIt) {
    std::vector<Row> rows = {
        {"as it is", {}, {"play"}, {"heard"}},
        // Started by hand, the loader keeps a little memory of the audio libraries it opens for the
        // program, which the leak checker of the sanitizer build takes for a leak of the program's.
        {"through the dynamic loader", {"/lib64/ld-linux-x86-64.so.2"}, {"play"}, {"heard"},
         {{"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0"}}},
    };
    if (Installed("valgrind") && !BuiltWithSanitizers())
        rows.push_back({"under valgrind", {"/usr/bin/valgrind", "-q", "--error-exitcode=99"}, {"play"}, {"heard"}});
    ExpectRows(rows);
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

TEST(MusicProcesses, KilledOrStoppedFromOutside) {
    const std::vector<Row> rows = {
        {"the idle helper killed", {}, {"kill-helper", "play", "zombies"}, {"heard", "zombies: 0"}},
        {"the idle helper stopped", {}, {"stop-helper", "play", "zombies"}, {"heard", "zombies: 0"}},
        {"the helper killed while a song plays", {}, {"play", "kill-helper", "play", "zombies"},
         {"heard", "PLAYMUSIC: no music: its helper process has ended", "music stopped", "heard", "zombies: 0"}},
        {"the decoder killed while a song plays", {}, {"play", "kill-decoder", "play", "zombies"},
         {"heard", "PLAYMUSIC: no music: its decoder process was ended from outside (Killed)", "music stopped", "heard",
          "zombies: 0"}},
        {"the decoder stopped while a song plays", {}, {"play", "stop-decoder", "play", "zombies"},
         {"heard", "PLAYMUSIC: no music: its decoder process was stopped (Stopped (signal))", "music stopped", "heard",
          "zombies: 0"}},
    };
    ExpectRows(rows);
}

// The program that replaces the probe (the probe again) has no child it did not make itself,
// not even one that has ended.
TEST(MusicProcesses, NothingIsLeftToTheProgramThatFollows) {
    ExpectRows({{"after exec", {}, {"play", "exec", MUSIC_PROBE}, {"heard", "shutdown", "inherited: 0"}}});
}

}  // namespace
