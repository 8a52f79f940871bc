// The fuzz harnesses' scratch directory in $TMPDIR goes however the harness ends.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "files_fixture.h"
#include "fuzz/fuzz_files.h"

namespace {

// Whether dir is empty before the deadline.
bool EmptiedWithin(const std::string& dir, std::chrono::seconds deadline) {
    // Polls every 10 ms until the directory is empty or the deadline passes, since the removal may
    // finish after the child has ended.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!std::filesystem::is_empty(dir)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// SIGKILL cannot be caught, so that case shows the scratch directory goes even when no code in the
// dying process runs.
TEST(FuzzScratch, GoesHoweverTheHarnessEnds) {
    struct Case {
        const char* what;
        void (*end)();
    };
    const Case cases[] = {
        {"exit", [] { std::exit(0); }},
        {"_Exit, as libFuzzer ends when interrupted or past its memory limit", [] { std::_Exit(1); }},
        {"SIGTERM", [] { raise(SIGTERM); }},
        {"SIGKILL", [] { raise(SIGKILL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh directories per case; the report lies outside tmp, so it survives and does not
        // count against tmp being emptied.
        TempDir tmp, report;
        RunInChild([&] {
            // TMPDIR is set in the child before the first Scratch call, so the scratch directory
            // is made inside tmp.
            setenv("TMPDIR", tmp.path().c_str(), 1);
            const uint8_t input[] = {'h', 'm', 'P'};
            fuzzfiles::WriteInput("input", input, sizeof input);
            // What the archive harness leaves inside: a run's private directory with a folder.
            const std::string folder = fuzzfiles::Scratch() + "/members/vantor-1-abcdef/archive-1";
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/hmpAAx.png") << "member";
            report.Write("scratch", fuzzfiles::Scratch());
            c.end();
        });
        // The scratch path must be tmp followed by a 13-character prefix.
        EXPECT_EQ(report.Read("scratch").substr(0, tmp.path().size() + 13), tmp.path() + "/vantor-fuzz-");
        EXPECT_TRUE(EmptiedWithin(tmp.path(), std::chrono::seconds(30))) << "left in TMPDIR";
    }
}

}  // namespace
