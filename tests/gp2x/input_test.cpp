/*
 * Checks the handheld's input, from the button word and the touchscreen to the key, pad and
 * pointer commands built on them. Buttons are set as a word with platform::SetTestButtons:
 * KeyPressed and EmulatedKey read that word at each call, while the pad commands decode only the
 * word last stored by ReadGpio. Touch samples queued on the emulated touchscreen are read at most
 * once every 32 ms of virtual clock, averaged and calibrated, so each touch check first passes
 * that interval. The calibration is read at OpenInput, from /etc/pointercal when present and
 * readable, else the built-in values. Tests of the quit combination run in a child process, since
 * the combination ends the program.
 */
#include <array>
#include <cstring>
#include <set>

#include "gp2x/input_commands.h"
#include "handheld_fixture.h"
#include "platform/gp2x_layout.h"
#include "engine/engine.h"
#include "runtime/startup_settings.h"
#include "support/child.h"

namespace {

using namespace gp2x;

// Each test starts with the input devices open and the quit combination enabled; the fixture's
// TearDown deletes the input object again.
class InputTest : public FreshHandheld {
protected:
    void SetUp() override {
        FreshHandheld::SetUp();
        // OpenInput comes after the base SetUp, which resets the devices and registers it opens.
        OpenInput();
        QuitComboEnabled = 1;
    }

    // Holds exactly these buttons and lets the pad commands see them (PresentFrame's read).
    static void Hold(uint32_t word) {
        platform::SetTestButtons(word);
        // Without this read the pad commands would still decode the previous word.
        InputObject->ReadGpio();
    }
};

// Which scan codes each control holds down, written out from the keyboard table of the handheld
// (Escape needs both volume buttons; a diagonal stick bit holds both its cursor keys unless a
// straight direction of one axis is held with it).
struct KeyRow {
    // Shown by SCOPED_TRACE when a row fails.
    const char* name;
    // The button word held, as a combination of the kGpio bits.
    uint32_t word;
    // The scan codes reported as down; every other code from 0 to 255 must read up.
    std::set<int> down;
};
// Opposite directions held together press neither key ("up and down"), and separate controls give
// the union of their codes, as the last row shows.
const KeyRow kKeyRows[] = {
    {"nothing", 0, {}},
    {"up", kGpioUp, {200}},
    {"up-left", kGpioUpLeft, {200, 203}},
    {"left", kGpioLeft, {203}},
    {"down-left", kGpioDownLeft, {203, 208}},
    {"down", kGpioDown, {208}},
    {"down-right", kGpioDownRight, {205, 208}},
    {"right", kGpioRight, {205}},
    {"up-right", kGpioUpRight, {200, 205}},
    {"up with up-left", kGpioUp | kGpioUpLeft, {200}},
    {"up-left with left", kGpioUpLeft | kGpioLeft, {203}},
    {"up and down", kGpioUp | kGpioDown, {}},
    {"START", kGpioStart, {28}},
    {"SELECT", kGpioSelect, {15}},
    {"L", kGpioL, {42}},
    {"R", kGpioR, {54}},
    {"A", kGpioA, {30, 44}},
    {"B", kGpioB, {32, 45}},
    {"X", kGpioX, {29, 31}},
    {"Y", kGpioY, {17, 58}},
    {"VOL+", kGpioVolUp, {201}},
    {"VOL-", kGpioVolDown, {209}},
    {"VOL+ and VOL-", kGpioVolUp | kGpioVolDown, {1, 201, 209}},
    {"stick click", kGpioClick, {57}},
    {"A, B and right", kGpioA | kGpioB | kGpioRight, {30, 32, 44, 45, 205}},
};

// Each code is checked three ways: as it is, with 256 added and with a fraction added.
// KeyPressed(286) answers as KeyPressed(30), since only the low 8 bits count, and
// KeyPressed(30.75) is truncated to 30.
TEST_F(InputTest, KeyPressedForAllCodes) {
    for (const KeyRow& row : kKeyRows) {
        SCOPED_TRACE(row.name);
        platform::SetTestButtons(row.word);
        for (int code = 0; code < 256; ++code) {
            double expected = row.down.count(code) != 0 ? 1.0 : 0.0;
            EXPECT_EQ(KeyPressed(code), expected) << code;
            EXPECT_EQ(KeyPressed(code + 256), expected) << "only the low 8 bits count: " << code;
            EXPECT_EQ(KeyPressed(code + 0.75), expected) << "truncated: " << code;
        }
        // Negative codes, even -1e300, far outside any integer range, read 0 for every row.
        for (double negative : {-1.0, -56.0, -200.0, -1e300}) EXPECT_EQ(KeyPressed(negative), 0.0);
    }
    // KeyPressed reads the button word afresh at every call.
    platform::SetTestButtons(kGpioA);
    EXPECT_EQ(KeyPressed(30), 1.0);
    platform::SetTestButtons(0);
    EXPECT_EQ(KeyPressed(30), 0.0);
}

// Axes 0 and 1 follow the directions with the same diagonal rule as the keys; axis 3 is 1 for R
// alone and 0 with L and R together; axis 5 is 1 for VOL- and -1 for VOL+; axes 2 and 4 and both
// hats stay 0 throughout.
TEST_F(InputTest, PadDecodesTheWordAsLastRead) {
    const struct {
        const char* name;
        uint32_t word;
        double axis0, axis1, axis3, axis5;
        double stateX, stateY;
    } cases[] = {
        {"rest", 0, 0, 0, 0, 0, 0, 0},
        {"up-left alone is the diagonal", kGpioUpLeft, -1, -1, 0, 0, -1, -1},
        {"up-left with up is up", kGpioUpLeft | kGpioUp, 0, -1, 0, 0, 0, -1},
        {"up-left with left is left", kGpioUpLeft | kGpioLeft, -1, 0, 0, 0, -1, 0},
        {"down-right", kGpioDownRight, 1, 1, 0, 0, 1, 1},
        {"R without L", kGpioR, 0, 0, 1, 0, 0, 0},
        {"L and R", kGpioL | kGpioR, 0, 0, 0, 0, 0, 0},
        {"VOL- ", kGpioVolDown, 0, 0, 0, 1, 0, 0},
        {"VOL+", kGpioVolUp, 0, 0, 0, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hold(c.word);
        EXPECT_EQ(GetPadAxis0(0), c.axis0);
        EXPECT_EQ(GetPadAxis1(0), c.axis1);
        EXPECT_EQ(GetPadAxis2(0), 0.0);
        EXPECT_EQ(GetPadAxis3(0), c.axis3);
        EXPECT_EQ(GetPadAxis4(0), 0.0);
        EXPECT_EQ(GetPadAxis5(0), c.axis5);
        // Starting at 9 makes an output that GetPadState leaves unwritten fail the check.
        double x = 9, y = 9, b1 = 9, b2 = 9;
        GetPadState(x, y, b1, b2);
        EXPECT_EQ(x, c.stateX);
        EXPECT_EQ(y, c.stateY);
        EXPECT_EQ(GetPadHatX(0), 0.0) << "the hats rest";
        EXPECT_EQ(GetPadHatY(0), 0.0);
    }
    // The pad commands see the word as last read, not the buttons held since.
    Hold(kGpioA);
    // The buttons are released but not read again, so GetPadButton still reports A from the stored
    // word.
    platform::SetTestButtons(0);
    EXPECT_EQ(GetPadButton(0, 0), 1.0);

    // Each control maps to one button index; for each word, index -1 and indexes 11 to 32 read 0,
    // so only the mapped index reads 1.
    const struct {
        uint32_t word;
        int button;
    } buttons[] = {{kGpioA, 0},      {kGpioB, 1},      {kGpioX, 2},       {kGpioY, 3},
                   {kGpioClick, 4},  {kGpioStart, 5},  {kGpioSelect, 6},  {kGpioVolDown, 7},
                   {kGpioVolUp, 8},  {kGpioL, 9},      {kGpioR, 10}};
    for (const auto& b : buttons) {
        Hold(b.word);
        for (int i = -1; i <= 32; ++i) EXPECT_EQ(GetPadButton(0, i), i == b.button ? 1.0 : 0.0) << b.button << " " << i;
    }
    Hold(kGpioA | kGpioB);
    double x = 0, y = 0, b1 = 0, b2 = 0;
    // b1 and b2 report A and B: both are held here.
    GetPadState(x, y, b1, b2);
    EXPECT_EQ(b1, 1.0);
    EXPECT_EQ(b2, 1.0);
    // There is one pad: only index 0 has a name, and index 1 and -1 get empty text.
    EXPECT_EQ(GetPadCount(), 1.0);
    EXPECT_STREQ(StringCStr(GetPadName(0)), "GP2X");
    EXPECT_STREQ(StringCStr(GetPadName(1)), "");
    EXPECT_STREQ(StringCStr(GetPadName(-1)), "");
}

// EmulatedKey reports a control's key on the first call that sees it newly held and 0 while it
// stays held. X, Y, L, R and SELECT map to 0, so they never report a key; NewKeyPressed also reads
// 0 once the key has been reported.
TEST_F(InputTest, EmulatedKeysAreReportedOncePerPress) {
    const struct {
        const char* name;
        uint32_t word;
        uint8_t key;
    } controls[] = {
        {"START", kGpioStart, 10}, {"A", kGpioA, 44},          {"B", kGpioB, 32},
        {"click", kGpioClick, 57}, {"up", kGpioUp, 200},       {"VOL+", kGpioVolUp, 201},
        {"left", kGpioLeft, 203},  {"right", kGpioRight, 205}, {"down", kGpioDown, 208},
        {"VOL-", kGpioVolDown, 209}, {"X", kGpioX, 0},         {"Y", kGpioY, 0},
        {"L", kGpioL, 0},          {"R", kGpioR, 0},           {"SELECT", kGpioSelect, 0},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        platform::SetTestButtons(0);
        EXPECT_EQ(InputObject->EmulatedKey(), 0);
        platform::SetTestButtons(c.word);
        EXPECT_EQ(InputObject->EmulatedKey(), c.key);
        EXPECT_EQ(InputObject->EmulatedKey(), 0) << "held: reported once";
        EXPECT_EQ(InputObject->NewKeyPressed(), 0);
    }
    // Released and pressed again: reported again; another key while one is held: reported.
    platform::SetTestButtons(0);
    EXPECT_EQ(InputObject->NewKeyPressed(), 0);
    platform::SetTestButtons(kGpioA);
    // A reads as "," (key 44) once, then empty text while held; START, a different key, counts as
    // new and reads as "\n" (key 10).
    EXPECT_STREQ(StringCStr(ReadKeyChar()), ",");
    EXPECT_STREQ(StringCStr(ReadKeyChar()), "");
    platform::SetTestButtons(kGpioStart);
    EXPECT_STREQ(StringCStr(ReadKeyChar()), "\n");

    // KeyCodeToChar maps 14 to 8, and both 28 and 156 to 10; the listed codes from 29 to 221, as
    // well as 1 and 31, give 0; the rest pass through unchanged, so 32, 44, 200, 254, 8 and 10
    // come back as they are.
    const struct {
        uint32_t code;
        uint8_t key;
    } conversions[] = {{14, 8},  {28, 10}, {156, 10}, {29, 0},   {42, 0},   {54, 0},    {56, 0},
                       {58, 0},  {69, 0},  {221, 0},  {1, 0},    {31, 0},   {32, 32},   {44, 44},
                       {200, 200}, {254, 254}, {8, 8}, {10, 10}};
    for (const auto& c : conversions) EXPECT_EQ(Gp2xInput::KeyCodeToChar(c.code), c.key) << c.code;
}

TEST_F(InputTest, TouchSamplesAreAveragedAndCalibrated) {
    // The built-in calibration: x = (6203 raw - 1501397) >> 16, y = (-4200 raw + 16132680) >> 16.
    platform::QueueTouchSample(100, 1000, 2000);  // x 71.7 -> 71, y 117.99 -> 117
    // Six identical samples in all: the one above and five more.
    for (int i = 0; i < 5; ++i) platform::QueueTouchSample(100, 1000, 2000);
    PassTouchInterval();
    PointerState p{};
    // The pointer starts at 0, so the first movement equals the position: xMovement 71 and
    // yMovement 117.
    EXPECT_EQ(InputObject->ReadTouch(p), 1);
    EXPECT_EQ(p.button1, 1);
    EXPECT_EQ(p.xMovement, 71);
    EXPECT_EQ(p.yMovement, 117);
    EXPECT_EQ(InputObject->pointerX, 71);
    EXPECT_EQ(InputObject->pointerY, 117);

    // A second read within 32 ms returns the same record and reads nothing.
    platform::QueueTouchSample(100, 1100, 2100);
    PointerState again{};
    EXPECT_EQ(InputObject->ReadTouch(again), 1);
    // The whole record matches byte for byte, so the queued sample at 1100 was not read.
    EXPECT_EQ(std::memcmp(&again, &p, sizeof p), 0);
    PassTouchInterval();
    EXPECT_EQ(InputObject->ReadTouch(again), 1);
    EXPECT_EQ(InputObject->pointerX, 81) << "(6203 * 1100 - 1501397) >> 16 = 81.2";
}

TEST_F(InputTest, AveragingSkipsUntouchedSamplesAndStopsAfterEightMoreReads) {
    // With this calibration, raw values pass unchanged, so the averages can be checked directly.
    platform::SetDeviceState("/etc/pointercal", platform::DeviceState::Present);
    platform::SetPointerCalibrationText("65536 0 0 0 65536 0 65536\n");  // raw values as they are
    OpenInput();
    const struct {
        const char* name;
        std::vector<std::array<uint16_t, 3>> samples;  // pressure, x, y
        int16_t button1;
        int32_t x, y;
        size_t left;  // samples not read
    } cases[] = {
        {"six samples", {{1, 10, 20}, {1, 11, 20}, {1, 11, 21}, {1, 12, 21}, {1, 10, 21}, {1, 11, 22}, {1, 99, 99}},
         1, 10, 20, 1},  // 65 / 6 = 10.8, 125 / 6 = 20.8
        {"untouched samples between", {{1, 100, 50}, {0, 0, 0}, {1, 102, 52}, {0, 0, 0}, {1, 104, 54}, {1, 106, 56},
                                       {1, 108, 58}, {1, 110, 60}, {1, 99, 99}},
         1, 105, 55, 1},
        {"at most eight more reads", {{1, 30, 30}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                      {1, 33, 33}, {1, 34, 34}, {1, 99, 99}},
         1, 32, 32, 1},  // 30 + 33 + 34 = 97 / 3
        {"an average on the right edge is ignored", {{1, 319, 10}, {1, 320, 10}, {1, 320, 10}, {1, 321, 10},
                                                     {1, 320, 10}, {1, 320, 10}},
         0, 32, 32, 0},
        {"an average below the screen is ignored", {{1, 5, 240}, {1, 5, 240}, {1, 5, 240}, {1, 5, 240},
                                                    {1, 5, 240}, {1, 5, 240}},
         0, 32, 32, 0},
        {"not touched", {{0, 5, 5}, {1, 99, 99}}, 0, 32, 32, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& s : c.samples) platform::QueueTouchSample(s[0], s[1], s[2]);
        PassTouchInterval();
        PointerState p{};
        EXPECT_EQ(InputObject->ReadTouch(p), 1);
        EXPECT_EQ(p.button1, c.button1);
        EXPECT_EQ(InputObject->pointerX, c.x);
        EXPECT_EQ(InputObject->pointerY, c.y);
        // Read what is left, so that the next case starts on its own samples.
        size_t left = 0;
        // The touchscreen is read directly for one sample more than expected, so a leftover marker
        // beyond the count shows up as a mismatch.
        int fd = platform::DeviceOpen("/dev/touchscreen/wm97xx", 0);
        uint8_t sample[16];
        for (size_t i = 0; i < c.left + 1; ++i) {
            platform::DeviceRead(fd, sample, sizeof sample);
            if (sample[2] == 99) ++left;
        }
        platform::DeviceClose(fd);
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(InputTest, MovementIsTheChangeSinceTheLastAcceptedTouch) {
    platform::SetDeviceState("/etc/pointercal", platform::DeviceState::Present);
    platform::SetPointerCalibrationText("65536 0 0 0 65536 0 65536");
    OpenInput();
    const struct {
        uint16_t x, y;
        int16_t dx, dy;
    } touches[] = {{10, 20, 10, 20}, {15, 18, 5, -2}, {15, 18, 0, 0}, {3, 200, -12, 182}};
    // Movement is the position minus the last accepted one: 15 - 10 = 5, 18 - 20 = -2, the same
    // point gives 0, and 200 - 18 = 182.
    for (const auto& t : touches) {
        for (int i = 0; i < 6; ++i) platform::QueueTouchSample(7, t.x, t.y);
        PassTouchInterval();
        // Axis 0 makes the read after the interval; axes 1 and 3 answer from that same record.
        EXPECT_EQ(GetPointerAxis(0), t.dx);
        EXPECT_EQ(GetPointerAxis(1), t.dy);
        EXPECT_EQ(GetPointerAxis(3), 1.0) << "a second read within 32 ms: the record as last read";
    }
}

TEST_F(InputTest, CalibrationFile) {
    const struct {
        const char* name;
        platform::DeviceState state;
        const char* text;
        int32_t expected[7];
    } cases[] = {
        {"absent", platform::DeviceState::Absent, "", {6203, 0, -1501397, 0, -4200, 16132680, 65536}},
        {"seven numbers", platform::DeviceState::Present, "1 2 3 4 5 6 7", {1, 2, 3, 4, 5, 6, 7}},
        {"more than seven", platform::DeviceState::Present, "-1 -2 -3 -4 -5 -6 -7 -8\n", {-1, -2, -3, -4, -5, -6, -7}},
        {"fewer than seven", platform::DeviceState::Present, "1 2 3", {6203, 0, -1501397, 0, -4200, 16132680, 65536}},
        {"out of range", platform::DeviceState::Present, "99999999999 0 0 0 1 0 65536",
         {2147483647, 0, 0, 0, 1, 0, 65536}},
        {"failing", platform::DeviceState::Failing, "1 2 3 4 5 6 7", {6203, 0, -1501397, 0, -4200, 16132680, 65536}},
    };
    // OpenInput reads the text into InputGlobals.calibration. Seven numbers are taken and any
    // further ones ignored; fewer than seven, or a failing read, keep the built-in values;
    // 99999999999 is clamped to 2147483647.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset first, so one case's numbers do not carry over as the next case's defaults.
        InputGlobals = kInputGlobalsAtLoad;
        platform::SetDeviceState("/etc/pointercal", c.state);
        platform::SetPointerCalibrationText(c.text);
        OpenInput();
        EXPECT_EQ(std::vector<int32_t>(InputGlobals.calibration, InputGlobals.calibration + 7),
                  std::vector<int32_t>(c.expected, c.expected + 7));
    }
    // A file longer than the 200 bytes read: the text is cut there and still ends.
    InputGlobals = kInputGlobalsAtLoad;
    platform::SetDeviceState("/etc/pointercal", platform::DeviceState::Present);
    // "1 2 3 4 5 6 " is 12 bytes and the 7s bring it to 199, so the 200th byte is the 8: the
    // seventh number is 187 sevens and an 8, clamped to 2147483647.
    platform::SetPointerCalibrationText("1 2 3 4 5 6 " + std::string(187, '7') + "89");
    OpenInput();
    EXPECT_EQ(InputGlobals.calibration[6], 2147483647);
}

TEST_F(InputTest, MissingDevices) {
    platform::SetDeviceState("/dev/GPIO", platform::DeviceState::Absent);
    platform::SetDeviceState("/dev/touchscreen/wm97xx", platform::DeviceState::Absent);
    OpenInput();
    // OpenInput prints one line for each absent device and ends with an empty line.
    EXPECT_EQ(inputOutput, "GPIO device not present\nwm97xx device not present\n\n");
    platform::SetTestButtons(kGpioA);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KeyPressed(30), 0.0);
    InputObject->ReadGpio();
    // One error line comes from KeyPressed and one from ReadGpio; buttonWord stays 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPIO READ ERROR\nGPIO READ ERROR\n");
    EXPECT_EQ(InputObject->buttonWord, 0u);

    PassTouchInterval();
    // Every field starts at 1, so the check below shows that ReadTouch clears the whole record
    // when there is no touchscreen.
    PointerState p{1, 1, 1, 1, 1, 1};
    EXPECT_EQ(InputObject->ReadTouch(p), 0);
    EXPECT_EQ(p.button1 | p.button2 | p.button3 | p.xMovement | p.yMovement | p.wheel, 0);
    EXPECT_EQ(GetPointerAxis(0), 0.0);

    // A touchscreen that fails to read: 0, and the last result stays.
    platform::ResetDevices();
    platform::SetDeviceState("/dev/touchscreen/wm97xx", platform::DeviceState::Failing);
    OpenInput();
    PassTouchInterval();
    EXPECT_EQ(InputObject->ReadTouch(p), 0);
}

TEST_F(InputTest, PointerStateKeepsThePositionOnTheDevice) {
    // The pointer range comes from these settings: x from 0 to 319 and y from 0 to 239.
    StartupSettings.width = 320;
    StartupSettings.height = 240;
    double x = 0, y = 0, b1 = 0, b2 = 0;
    // 500.9 is clamped to 319 and -3.5 to 0; GetPointerState writes the clamped x back into
    // pointerX.
    SetPointerPosition(500.9, -3.5);
    PassTouchInterval();
    GetPointerState(x, y, b1, b2);
    EXPECT_EQ(x, 319.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(InputObject->pointerX, 319) << "stored back";
    EXPECT_EQ(b1, 0.0);
    // Axis indexes outside the record, such as 7 or -1, read 0.
    EXPECT_EQ(GetPointerAxis(7), 0.0);
    EXPECT_EQ(GetPointerAxis(-1), 0.0);

    platform::SetDeviceState("/etc/pointercal", platform::DeviceState::Present);
    platform::SetPointerCalibrationText("65536 0 0 0 65536 0 65536");
    OpenInput();
    for (int i = 0; i < 6; ++i) platform::QueueTouchSample(1, 40, 30);
    PassTouchInterval();
    GetPointerState(x, y, b1, b2);
    // Calibrated samples replace the clamped position, and button1 reports the touch.
    EXPECT_EQ(x, 40.0);
    EXPECT_EQ(y, 30.0);
    EXPECT_EQ(b1, 1.0);
    EXPECT_EQ(b2, 0.0);
    EXPECT_EQ(InputObject->TouchPressed(), 1) << "the same result within 32 ms";
}

// Each case runs in a child so the test process survives the program ending. Both PresentFrame and
// WaitForAnyInput check the combination; when it fires, the output holds "shutdown" but not "still
// running". The child ends with _exit(0) otherwise, so the exit status is 0 either way.
TEST_F(InputTest, QuitCombinationEndsTheProgram) {
    const struct {
        const char* name;
        uint8_t enabled;
        uint32_t word;
        bool ends;
    } cases[] = {
        {"both volume buttons", 1, kGpioVolUp | kGpioVolDown, true},
        {"one volume button", 1, kGpioVolUp, false},
        {"combination disabled", 0, kGpioVolUp | kGpioVolDown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool wait : {false, true}) {
            ChildResult r = RunInChild([&] {
                EnableQuitCombo(c.enabled);
                platform::SetTestButtons(c.word);
                if (wait) {
                    WaitForAnyInput();
                } else {
                    PresentFrame();
                }
                std::printf("still running\n");
                std::fflush(stdout);
                _exit(0);
            });
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.find("still running") == std::string::npos, c.ends) << r.out;
            EXPECT_EQ(r.out.find("shutdown\n") != std::string::npos, c.ends) << r.out;
        }
    }
    // EnableQuitCombo stores 1 for any nonzero value, -2 included, and 0 only for zero.
    EnableQuitCombo(1);
    EXPECT_EQ(QuitComboEnabled, 1);
    EnableQuitCombo(0.0);
    EXPECT_EQ(QuitComboEnabled, 0);
    EnableQuitCombo(-2);
    EXPECT_EQ(QuitComboEnabled, 1);
}

TEST_F(InputTest, WaitsEndOnInput) {
    // Nothing held: 15 short rounds, then back.
    platform::SetTestButtons(0);
    WaitForAnyInput();
    // A key held: WaitForKey sees it, then waits for no new key (a held key is not new).
    platform::SetTestButtons(kGpioStart);
    WaitForKey();
    // START is reported as key 10.
    EXPECT_EQ(InputGlobals.lastKey, 10);
}

}  // namespace
