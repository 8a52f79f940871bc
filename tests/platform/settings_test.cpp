/*
 * Tests the platform layer's parts one at a time: the input-script parser and the index built from
 * its entries, the frame-list parser, the settings read from the environment, the live buttons and
 * touch that a script drives under the virtual clock, and the touch calibration round trip. Tests
 * that need settings run in a child process through WithEnvironment, which clears the settings'
 * variables, sets the given ones, reloads the settings and hands them to a check. The child's exit
 * status carries any failure back. ScriptIndex is checked against WalkEveryLine, a plain walk of
 * every line, on random scripts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/frames.h"
#include "platform/input_sources.h"
#include "platform/settings.h"
#include "support/child.h"

namespace {

using namespace platform;
using namespace gp2x;

TEST(InputScript, Lines) {
    std::vector<std::string> errors;
    std::vector<ScriptEntry> entries = ParseInputScript(
        "# a comment line\n"
        "5 A\n"
        "10-20 UP LEFT   # up-left\n"
        "\n"
        "ms 100-200 touch 30 -4\n"
        "7 start select volup voldown click b x y l r down right\n"
        "7-3 A\n"
        "8 JUMP\n"
        "9\n"
        "ms 5 touch 1\n"
        "x-5 A\n"
        "ms\n"
        "12-12 touch 1 2 3\n"
        "3 touch 5 5\n",
        errors);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_FALSE(entries[0].byMilliseconds);
    EXPECT_EQ(entries[0].from, 5u);
    EXPECT_EQ(entries[0].to, 5u);
    EXPECT_EQ(ButtonWordFor(entries[0].held), kGpioA);
    EXPECT_EQ(entries[1].from, 10u);
    EXPECT_EQ(entries[1].to, 20u);
    EXPECT_EQ(ButtonWordFor(entries[1].held), kGpioUpLeft);
    EXPECT_TRUE(entries[2].byMilliseconds);
    EXPECT_TRUE(entries[2].touch);
    EXPECT_EQ(entries[2].from, 100u);
    EXPECT_EQ(entries[2].to, 200u);
    EXPECT_EQ(entries[2].touchX, 30);
    EXPECT_EQ(entries[2].touchY, -4);
    // The fourth entry holds both down and right, which ButtonWordFor merges into the one diagonal
    // bit kGpioDownRight.
    EXPECT_EQ(ButtonWordFor(entries[3].held), kGpioStart | kGpioSelect | kGpioVolUp | kGpioVolDown | kGpioClick |
                                                  kGpioB | kGpioX | kGpioY | kGpioL | kGpioR | kGpioDownRight);
    // The last entry, "3 touch 5 5", is a touch counted by frames, not milliseconds.
    EXPECT_TRUE(entries[4].touch);
    EXPECT_FALSE(entries[4].byMilliseconds);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "line 7: expected FROM or FROM-TO",
                          "line 8: unknown button \"JUMP\"",
                          "line 9: nothing to hold",
                          "line 10: expected touch X Y",
                          "line 11: expected FROM or FROM-TO",
                          "line 12: expected FROM or FROM-TO",
                          "line 13: expected touch X Y",
                      }));
}

TEST(InputScript, StickDirectionsCombine) {
    const struct {
        bool up, down, left, right;
        uint32_t word;
    } cases[] = {
        {false, false, false, false, 0},
        {true, false, false, false, kGpioUp},
        {true, false, true, false, kGpioUpLeft},
        {false, false, true, false, kGpioLeft},
        {false, true, true, false, kGpioDownLeft},
        {false, true, false, false, kGpioDown},
        {false, true, false, true, kGpioDownRight},
        {false, false, false, true, kGpioRight},
        {true, false, false, true, kGpioUpRight},
        {true, true, false, false, 0},
        {true, true, true, false, kGpioLeft},
        {true, true, true, true, 0},
    };
    // Opposite directions cancel each other: up with down gives no vertical bit, so up, down and
    // left together leave left alone, and all four give nothing.
    for (const auto& c : cases) {
        HeldControls held;
        held.up = c.up, held.down = c.down, held.left = c.left, held.right = c.right;
        held.others = kGpioA | 0xFFu | (1u << 19);  // only bits 8 to 18 pass
        EXPECT_EQ(ButtonWordFor(held), c.word | kGpioA) << c.up << c.down << c.left << c.right;
    }
}

// What a walk of every line holds and touches at one frame or tick, as the script was read before
// it had an index.
struct Walked {
    // The controls of every button line that holds at this time, or-ed together.
    HeldControls held;
    // Index of the first touch line in script order that holds, or kNone when none does.
    size_t touch = ScriptIndex::kNone;
};
// Reference result: scans every entry counted in the chosen unit and keeps those whose inclusive
// range from..to contains t. The first matching touch line wins, as the index must also pick it.
Walked WalkEveryLine(const std::vector<ScriptEntry>& script, bool byMilliseconds, uint64_t t) {
    Walked w;
    for (size_t i = 0; i < script.size(); ++i) {
        const ScriptEntry& e = script[i];
        if (e.byMilliseconds != byMilliseconds || t < e.from || t > e.to) continue;
        if (!e.touch) w.held |= e.held;
        if (e.touch && w.touch == ScriptIndex::kNone) w.touch = i;
    }
    return w;
}

TEST(ScriptIndex, FindsWhatAWalkOfEveryLineFinds) {
    // Scripts at random, from a fixed seed: lines by frame and by millisecond, buttons and touches,
    // single numbers, short and long ranges, overlapping; one line that never ends.
    std::mt19937 random(40);
    for (int round = 0; round < 40; ++round) {
        std::ostringstream lines;
        const char* buttons[] = {"UP", "DOWN", "LEFT", "RIGHT", "A", "B", "START", "VOLUP"};
        for (int line = 0; line < 60; ++line) {
            // One line in four gets a long range of up to 149 more; the others get 0 to 2. A
            // length of 0 writes a single number, not a range.
            const uint32_t from = random() % 200, length = random() % 4 == 0 ? random() % 150 : random() % 3;
            lines << (random() % 3 == 0 ? "ms " : "") << from;
            if (length > 0) lines << "-" << from + length;
            if (random() % 4 == 0) {
                lines << " touch " << line << " 7\n";
            } else {
                lines << " " << buttons[random() % 8] << " " << buttons[random() % 8] << "\n";
            }
        }
        // An end far beyond the 400 times tried below, so this line holds from 150 to the end of
        // every walk.
        lines << "150-999999999999999999 X\n";
        const std::string text = lines.str();
        std::vector<std::string> errors;
        const std::vector<ScriptEntry> script = ParseInputScript(text, errors);
        ASSERT_TRUE(errors.empty()) << errors[0];
        const ScriptIndex index(script);
        // Times run to 399, beyond every range's end (at most 199 + 149), so both ends of each
        // range are crossed.
        for (uint64_t t = 0; t < 400; ++t) {
            const Walked frame = WalkEveryLine(script, false, t), tick = WalkEveryLine(script, true, t);
            ASSERT_EQ(index.HeldOnFrame(t), frame.held) << text << "frame " << t;
            ASSERT_EQ(index.HeldAtTicks(t), tick.held) << text << "tick " << t;
            ASSERT_EQ(index.TouchOnFrame(t), frame.touch) << text << "frame " << t;
            ASSERT_EQ(index.TouchAtTicks(t), tick.touch) << text << "tick " << t;
        }
    }
}

TEST(FrameList, NumbersAndRanges) {
    std::vector<FrameRange> ranges;
    std::string error;
    ASSERT_TRUE(ParseFrameList("3,10-12,0", ranges, error));
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].first, 3u);
    EXPECT_EQ(ranges[0].last, 3u);
    EXPECT_EQ(ranges[1].first, 10u);
    EXPECT_EQ(ranges[1].last, 12u);
    EXPECT_EQ(ranges[2].first, 0u);
    // Each list is rejected: empty, an open end, a letter, an empty item, a reversed range, a
    // space after a comma, and a number too large for the frame type. Each failure also empties
    // ranges, which still held three entries from the parse above.
    for (const char* bad : {"", "5-", "-5", "a", "1,,2", "12-10", "1, 2", "99999999999999999999"}) {
        EXPECT_FALSE(ParseFrameList(bad, ranges, error)) << bad;
        EXPECT_TRUE(ranges.empty()) << bad;
        EXPECT_NE(error.find("is not a frame number or a range A-B"), std::string::npos) << bad;
    }
}

// The settings of a child process with the given environment.
template <typename Check>
void WithEnvironment(const std::map<std::string, std::string>& env, Check check) {
    // Runs in a child so that setenv and ReloadSettings change nothing in the test process.
    ChildResult r = RunInChild([&] {
        for (const char* name : {"VANTOR_WINDOW", "VANTOR_SCALE", "VANTOR_INPUT", "VANTOR_DUMP",
                                 "VANTOR_DUMP_FRAMES", "VANTOR_MAX_FRAMES", "DISPLAY"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        ReloadSettings();
        check(GetSettings());
        std::fflush(stdout);
        // A failed expectation inside the child is seen by the parent only through this status.
        // stdout is flushed first because _exit does not flush stdio, so the messages reach r.out.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Settings, Defaults) {
    WithEnvironment({}, [](const Settings& s) {
        // Window mode follows DISPLAY when VANTOR_WINDOW is unset, as the next two checks show.
        EXPECT_FALSE(s.window) << "no display";
        EXPECT_EQ(s.scale, 2);
        EXPECT_TRUE(s.dumpDir.empty());
        EXPECT_FALSE(s.hasMaxFrames);
        EXPECT_TRUE(s.script.empty());
    });
    WithEnvironment({{"DISPLAY", ":9"}}, [](const Settings& s) { EXPECT_TRUE(s.window); });
    WithEnvironment({{"DISPLAY", ":9"}, {"VANTOR_WINDOW", "0"}}, [](const Settings& s) { EXPECT_FALSE(s.window); });
    // A limit of 0 still counts as a limit. A dump folder without a frame list dumps every frame.
    WithEnvironment({{"VANTOR_WINDOW", "1"}, {"VANTOR_SCALE", "3"}, {"VANTOR_MAX_FRAMES", "0"},
                     {"VANTOR_DUMP", "/tmp/x"}},
                    [](const Settings& s) {
                        EXPECT_TRUE(s.window);
                        EXPECT_EQ(s.scale, 3);
                        EXPECT_TRUE(s.hasMaxFrames);
                        EXPECT_EQ(s.maxFrames, 0u);
                        EXPECT_EQ(s.dumpDir, "/tmp/x");
                        EXPECT_TRUE(s.dumpAll);
                    });
    // A scale outside 1 to 8, a negative limit and a window value other than 0 or 1 are each
    // ignored, leaving the defaults.
    WithEnvironment({{"VANTOR_SCALE", "9"}, {"VANTOR_MAX_FRAMES", "-3"}, {"VANTOR_WINDOW", "yes"}},
                    [](const Settings& s) {
                        EXPECT_EQ(s.scale, 2);
                        EXPECT_FALSE(s.hasMaxFrames);
                        EXPECT_FALSE(s.window);
                    });
}

TEST(LiveInput, ScriptFramesLimitAndTouches) {
    TempDir dir;
    dir.Write("input.txt", "2-3 A\n3 DOWN\n3 RIGHT\nms 0-4 touch 7 8\nms 10-20 B\n");
    WithEnvironment({{"VANTOR_INPUT", dir / "input.txt"}, {"VANTOR_MAX_FRAMES", "5"}}, [](const Settings& s) {
        ClockSetVirtual(true);
        EXPECT_EQ(s.script.size(), 5u);
        std::vector<uint16_t> frame(320 * 240, 0);
        // Frames 0 and 1 hold nothing, 2 holds A, 3 holds A with down and right merged, and 4
        // nothing. From frame 5, the limit of five frames, both volume buttons are held: the quit
        // combination.
        const uint32_t expected[] = {0, 0, kGpioA, kGpioA | kGpioDownRight, 0,
                                     kGpioVolUp | kGpioVolDown, kGpioVolUp | kGpioVolDown};
        for (uint32_t word : expected) {
            EXPECT_EQ(LiveButtonWord(), word) << PublishedFrameCount();
            PublishFrame(frame.data());
        }
        ResetFrames();  // the frame lives no longer than this test
        // By virtual milliseconds: the touch while ticks are 0 to 4, B from 10 to 20.
        LiveTouch touch = CurrentTouch();
        EXPECT_TRUE(touch.touched);
        EXPECT_EQ(touch.x, 7);
        EXPECT_EQ(touch.y, 8);
        // Moves the virtual clock past the touch's 0 to 4 and into B's 10 to 20. The next sleep
        // moves it past 20.
        ClockSleep(0, 12000000);
        EXPECT_FALSE(CurrentTouch().touched);
        EXPECT_EQ(LiveButtonWord() & kGpioB, kGpioB);
        ClockSleep(0, 10000000);
        EXPECT_EQ(LiveButtonWord() & kGpioB, 0u);
    });
}

// Each reading of the virtual clock moves it by a microsecond, so when the script reads it decides
// the frames of a scripted run: only for a line counted in milliseconds that could decide.
TEST(LiveInput, TheClockIsReadOnlyForALineCountedInMillisecondsThatCouldHold) {
    const struct {
        const char* script;
        uint64_t buttonReadings, touchReadings;
    } cases[] = {
        {"0-9 A\n0-9 touch 1 1\n", 0, 0},
        {"0-9 A\nms 0-9 B\n", 1, 0},
        {"0-9 touch 1 1\nms 0-9 touch 2 2\n", 0, 0},  // the frame's touch comes first
        {"ms 0-9 touch 2 2\n0-9 touch 1 1\n", 0, 1},
        {"5-9 touch 1 1\nms 0-9 touch 2 2\n", 0, 1},  // the frame's touch does not hold yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        dir.Write("input.txt", c.script);
        WithEnvironment({{"VANTOR_INPUT", dir / "input.txt"}}, [&](const Settings&) {
            ClockSetVirtual(true);
            // Reading the clock moves it one microsecond, so each difference minus the one reading
            // that ends it counts the readings made inside the call.
            const uint64_t before = ClockMicroseconds();
            LiveButtonWord();
            const uint64_t between = ClockMicroseconds();
            CurrentTouch();
            const uint64_t after = ClockMicroseconds();
            EXPECT_EQ(between - before - 1, c.buttonReadings);
            EXPECT_EQ(after - between - 1, c.touchReadings);
        });
    }
}

// Each screen coordinate must have a raw value that calibrates back to exactly that coordinate.
TEST(Calibration, EveryScreenPixelHasARawValue) {
    // The engine's built-in calibration: x scale 6203, x offset -1501397, y scale -4200, y offset
    // 16132680.
    for (int x = 0; x < 320; ++x) {
        uint16_t raw = RawAxisFor(6203, -1501397, x);
        EXPECT_EQ(CalibratedAxis(6203, -1501397, raw), x) << x;
    }
    for (int y = 0; y < 240; ++y) {
        uint16_t raw = RawAxisFor(-4200, 16132680, y);
        EXPECT_EQ(CalibratedAxis(-4200, 16132680, raw), y) << y;
    }
    // Worked case: 1000 × 6203 − 1501397 = 4701603, and 4701603 / 65536 ≈ 71.7, which gives 71.
    EXPECT_EQ(CalibratedAxis(6203, -1501397, 1000), 71);
    // A scale of 65536 is 1.0, so with no offset the raw value equals the coordinate.
    EXPECT_EQ(RawAxisFor(65536, 0, 123), 123);
    // A scale of 3.0 reaches only every third coordinate: the nearest.
    EXPECT_EQ(CalibratedAxis(3 * 65536, 0, RawAxisFor(3 * 65536, 0, 7)), 6);
    // A scale of zero gives a raw value of 0.
    EXPECT_EQ(RawAxisFor(0, 0, 5), 0);
}

}  // namespace
