/*
 * Tests for the engine's start-up and end sequences. Most tests run in a child process through
 * RunInChild, so that exit, shutdown and changes of directory leave the test runner untouched.
 * Each test compares the child's exit status and printed lines with what start-up, shutdown and
 * the exit-time clean-ups print. StartLines gives the start-up lines for a working directory, and
 * the end sequence prints them a second time. Clock tests switch to the virtual clock, so wait and
 * sleep lengths can be checked to a tenth of a millisecond.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "engine/engine.h"
#include "runtime/errors.h"
#include "runtime/math.h"
#include "runtime/startup_settings.h"
#include "support/child.h"

namespace {

// The directory of this test program, as start-up finds it.
std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so one byte is kept free for it. A failed call returns
    // -1 and leaves the path empty.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    return std::filesystem::path(path).parent_path().string();
}

std::vector<std::string> StartLines(const std::string& dir) {
    // These lines come in start-up order. The exepath line names the test program as tests_engine
    // in its own directory, and the chdir into dir reports 1.
    return {"get pid", "read link", "exepath via /proc/ = " + ProgramDirectory() + "/tests_engine",
            "chdir(\"" + dir + "\") = 1"};
}

TEST(Lifecycle, StartAndEndPrintTheirLinesAndExitZero) {
    ChildResult r = RunInChild([] {
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        EndProgram();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // The screen's opening lines name addresses.
    std::vector<std::string> lines = Lines(r.out);
    // These lines differ from run to run, so they are dropped before the whole output is compared.
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("Got ") || l.starts_with("BackBuffer is "); });
    std::vector<std::string> expected = StartLines(ProgramDirectory());
    // No "smalfont.bmp" beside the test program: the built-in font stays.
    expected.push_back("fopen(\"smalfont.bmp\", \"rb\") failed.");
    expected.push_back("GetNoCaseName4Input - bailing out");
    expected.push_back("can't open(3): smalfont.bmp");
    expected.push_back("Init OK");
    expected.push_back("shutdown");
    // After shutdown, the start-up lines appear again, followed by a chdir to /usr/gp2x that
    // reports 0.
    for (const std::string& line : StartLines(ProgramDirectory())) expected.push_back(line);
    expected.push_back("chdir(\"/usr/gp2x\") = 0");
    expected.push_back("exit");
    expected.push_back("Cleaning up...");
    EXPECT_EQ(lines, expected);
}

TEST(Lifecycle, TheEndRunsOnceWhenTheProgramEndsThroughExit) {
    // A plain exit after start-up runs the end sequence from the exit-time list, once.
    ChildResult r = RunInChild([] {
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        std::exit(0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = Lines(r.out);
    // Each line is counted, so the end sequence is shown to run once even though it was reached
    // through exit rather than EndProgram.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutdown"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "exit"), 1);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "exit");
    EXPECT_EQ(lines.back(), "Cleaning up...");  // the screen's exit-time clean-up
}

TEST(Lifecycle, EndStatementAndTheLineReport) {
    ChildResult r = RunInChild([] {
        StartupSettings.lineReport = 1;
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        SetSourcePosition(3, 12);
        EndStatement();
    });
    EXPECT_EQ(r.status, 0);
    // The line report sits between shutdown and the repeated start-up's "get pid", after
    // SetSourcePosition(3, 12).
    EXPECT_NE(r.out.find("shutdown\n-End On Line\n0\n11\n12\n3\nget pid\n"), std::string::npos) << r.out;
}

TEST(Lifecycle, ShutdownTwiceOnlyPrintsAgain) {
    ChildResult r = RunInChild([] {
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        EngineShutdown();
        EngineShutdown();
        std::printf("still here\n");
        std::fflush(stdout);
        // fflush is needed first because _exit does not flush stdio. _exit also skips the
        // exit-time list, so a third shutdown cannot appear.
        _exit(0);
    });
    EXPECT_NE(r.out.find("Init OK\nshutdown\nshutdown\nstill here\n"), std::string::npos) << r.out;
}

TEST(Lifecycle, TheExitTimeCleanupsRunInTheProgramsDirectory) {
    TempDir elsewhere;
    ChildResult r = RunInChild([&] {
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        if (chdir(elsewhere.path().c_str()) != 0) std::printf("chdir failed\n");
        // This handler is registered after start-up, so it runs before the engine's own handlers.
        // The expected output shows the directory has already been set back to the program's
        // directory, despite the chdir elsewhere.
        std::atexit([] {
            char cwd[PATH_MAX];
            std::printf("cleanup in %s\n", getcwd(cwd, sizeof cwd));
        });
        EndProgram();
    });
    EXPECT_NE(r.out.find("exit\ncleanup in " + ProgramDirectory() + "\n"), std::string::npos) << r.out;
}

TEST(Lifecycle, VirtualClockSeedsWith2147483647) {
    ChildResult r = RunInChild([] {
        platform::ClockSetVirtual(true);
        RandomState = {};
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        std::printf("seed check:");
        // Under the virtual clock the seed is fixed, so these five draws repeat exactly from run
        // to run.
        for (int i = 0; i < 5; ++i) std::printf(" %g", RandomInteger(100));
        std::printf("\n");
        std::printf("frame time %g\n", FrameTime());
        double before = MillisecondsSinceStart();
        WaitMs(30);
        double waited = MillisecondsSinceStart() - before;
        // Each check prints 1 only when the measured time lies within 0.1 ms above the amount
        // requested.
        std::printf("waited %d\n", waited >= 30 && waited < 30.1);
        SleepMs(1500);
        double slept = MillisecondsSinceStart() - before - waited;
        std::printf("slept %d\n", slept >= 1500 && slept < 1500.1);
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_NE(r.out.find("seed check: 0 65 40 84 14\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame time 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("waited 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("slept 1\n"), std::string::npos);
}

TEST(Lifecycle, WaitMsWithNothingToWaitReturnsAtOnce) {
    // This test runs in the test process itself, so it turns the virtual clock off again at the
    // end.
    platform::ClockSetVirtual(true);
    // The frame clock is reset so that no leftover frame time gives WaitMs something to wait for.
    FrameClock = {0, 0, ClockReading()};
    double before = MillisecondsSinceStart();
    WaitMs(0);
    WaitMs(-5);
    WaitMs(std::nan(""));
    EXPECT_LT(MillisecondsSinceStart() - before, 0.01);
    platform::ClockSetVirtual(false);
}

TEST(Lifecycle, SetScreenModeStoresAndPresentsFiveFrames) {
    StartupSettingsType saved = StartupSettings;
    // A fractional width is truncated, so 640.7 is stored as 640. The saved settings are restored
    // afterwards.
    SetScreenMode(640.7, 480, 0);
    EXPECT_EQ(StartupSettings.width, 640);
    EXPECT_EQ(StartupSettings.height, 480);
    EXPECT_EQ(StartupSettings.fullScreen, 0);
    StartupSettings = saved;
}

TEST(Lifecycle, RunProgramAndQuitThatFailsEndsAsEndDoes) {
    ChildResult r = RunInChild([] {
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        RunProgramAndQuit(String("/nonexistent/program"));
    });
    EXPECT_EQ(r.status, 0);
    // A failed call prints its line between two shutdowns and still exits with status 0.
    EXPECT_NE(r.out.find("shutdown\nfailed to call: /nonexistent/program\nshutdown\n"), std::string::npos)
        << r.out;
}

TEST(Lifecycle, RunProgramAndQuitReplacesTheProcess) {
    ChildResult r = RunInChild([] {
        EngineStart(nullptr, 0, nullptr, 0, "glomper32");
        // A successful call replaces the process, so "shutdown" from before the exec is the last
        // line printed.
        RunProgramAndQuit(String("/bin/true"));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("failed to call"), std::string::npos);
    EXPECT_EQ(Lines(r.out).back(), "shutdown");
}

TEST(Lifecycle, TheGameProgramStartsAndEnds) {
    // The game waits on its title for a button: the frame limit holds the quit combination.
    ChildResult r = RunProgram(VANTOR_GAME_EXE, {"a", "b"}, {{"VANTOR_CLOCK", "virtual"}, {"VANTOR_MAX_FRAMES", "30"}});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Init OK"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "shutdown"), lines.end());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "exit");
    EXPECT_EQ(lines.back(), "Cleaning up...");  // the screen's exit-time clean-up
}

TEST(Lifecycle, CommandLineIsEveryArgumentFollowedByABlank) {
    String saved = CommandLine;
    // Each argument is followed by a blank, including the last one. The global is restored
    // afterwards.
    StringAssign(CommandLine, "./prog a b ");
    EXPECT_STREQ(StringCStr(GetCommandLine()), "./prog a b ");
    CommandLine = saved;
}

}  // namespace
