/*
 * Checks the device-information queries, the battery level, the identity reads, the local time,
 * the shell commands and the movie stubs against the emulated handheld that FreshHandheld resets
 * for each test. Each test sets device states, readings or the virtual clock through the platform
 * setters, then checks what the commands return. Most answers go through Ask, so the in-place
 * upper-casing of keys is tested only where a String is built by hand.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gp2x/device_commands.h"
#include "handheld_fixture.h"
#include "platform/gp2x_layout.h"

namespace {

class DeviceCommandsTest : public FreshHandheld {};

// The key String is local, so callers never see QueryDeviceInfo upper-case it; the answer is
// copied out as a std::string.
std::string Ask(const char* key) {
    String k(key);
    return StringCStr(QueryDeviceInfo(k));
}

// The readings are pinned at both ends: 746 and above give 100, 678 and below give 0, and 0 and
// 65535 show that out-of-range readings clamp rather than wrap; the points between are checked one
// by one.
TEST_F(DeviceCommandsTest, BatteryLevels) {
    const struct {
        uint16_t reading;
        int32_t level;
    } readings[] = {{746, 100}, {745, 100}, {744, 98}, {712, 50}, {679, 1}, {678, 0}, {0, 0}, {65535, 100}};
    for (const auto& r : readings) {
        platform::SetBatteryReading(r.reading);
        EXPECT_EQ(GetBatteryLevel(), r.level) << r.reading;
    }
    // Without "/dev/batt": the converter's state.
    platform::SetDeviceState("/dev/batt", platform::DeviceState::Absent);
    // With the battery device absent, the level comes from the converter's state: 0 gives 100, 1
    // gives 67, 2 gives 33, and 3 or anything above it, such as 9, gives 0.
    const struct {
        uint16_t state;
        int32_t level;
    } states[] = {{0, 100}, {1, 67}, {2, 33}, {3, 0}, {9, 0}};
    for (const auto& s : states) {
        platform::SetBatteryState(s.state);
        EXPECT_EQ(GetBatteryLevel(), s.level) << s.state;
    }
    // State 1 alone would give 67, so each 0 that follows comes from the failing or absent device,
    // not from the state.
    platform::SetBatteryState(1);
    platform::SetDeviceState("/dev/mmsp2adc", platform::DeviceState::Failing);
    EXPECT_EQ(GetBatteryLevel(), 0) << "nothing read counts as state 3";
    platform::SetDeviceState("/dev/mmsp2adc", platform::DeviceState::Absent);
    EXPECT_EQ(GetBatteryLevel(), 0);
    platform::SetDeviceState("/dev/batt", platform::DeviceState::Failing);
    EXPECT_EQ(GetBatteryLevel(), 0) << "a battery that reads nothing reads 0";
}

// QueryDeviceInfo upper-cases the caller's String in place. The DEVICE answer depends on the input
// object: F100 before OpenInput, F200 once the devices are open with a touchscreen, and F100 again
// after a reopen without one.
TEST_F(DeviceCommandsTest, KeysAreUpperCasedInPlace) {
    String key("device");
    EXPECT_STREQ(StringCStr(QueryDeviceInfo(key)), "F100") << "no input object, no touchscreen";
    EXPECT_STREQ(StringCStr(key), "DEVICE");
    OpenInput();
    EXPECT_EQ(Ask("Device"), "F200");
    platform::SetDeviceState("/dev/touchscreen/wm97xx", platform::DeviceState::Absent);
    OpenInput();
    EXPECT_EQ(Ask("DEVICE"), "F100");

    // Keys match exactly after upper-casing: the empty key and any key starting with "GLEXT:" get
    // fixed answers, while "GLEXT" without the colon or "device " with a trailing space fall to
    // NO_DATA.
    const struct {
        const char* key;
        const char* answer;
    } cases[] = {
        {"", "GP2X"},          {"glext:", "0"},       {"GLEXT:GL_ARB_multitexture", "0"},
        {"speed", "NO_DATA"},  {"GLEXT", "NO_DATA"},  {"ID2", "NO_DATA"},
        {"battery", "100"},    {"device ", "NO_DATA"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(c.key), c.answer) << c.key;
    platform::SetBatteryReading(712);
    EXPECT_EQ(Ask("Battery"), "50");

    // Digits, the underscore and the byte 0xe9 pass unchanged.
    String mixed("aZ9_\xe9x");
    QueryDeviceInfo(mixed);
    EXPECT_STREQ(StringCStr(mixed), "AZ9_\xe9X") << "only a-z change";
}

TEST_F(DeviceCommandsTest, IdentityFromTheIdentityMemoryOrTheDrive) {
    EXPECT_EQ(Ask("id"), "VANTOR-EMULATED-HANDHELD");
    platform::SetIdentityMemory(true, "0123456789abcdefghijklmnOPQ");
    // The identity memory holds 27 bytes here, but only the first 24 come back.
    EXPECT_EQ(Ask("ID"), "0123456789abcdefghijklmn") << "24 bytes";

    char buffer[25];
    // Filling with 'x' shows that ReadEepromId writes exactly 24 bytes and a terminating zero into
    // the 25 bytes.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ReadEepromId(buffer), 1);
    EXPECT_EQ(std::string(buffer, 25), std::string("0123456789abcdefghijklmn") + '\0');
    // The stop sequence leaves the controller at rest.
    EXPECT_EQ(platform::ReadRegister16(ScreenRegisterWindow(), gp2x::kRegI2cControl), 0x40);
    EXPECT_EQ(platform::ReadRegister16(ScreenRegisterWindow(), gp2x::kRegI2cMode), 0);

    // No identity memory: the drive's identity, else the fallback.
    platform::SetIdentityMemory(false);
    std::memset(buffer, 'x', sizeof buffer);
    // Without identity memory the read returns 0 and still writes a zero first byte, so the buffer
    // reads as empty text.
    EXPECT_EQ(ReadEepromId(buffer), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(I2cWaitReady(), 0);
    EXPECT_EQ(Ask("ID"), "YQ26UC") << "no drive";
    platform::SetDeviceState("/dev/hda", platform::DeviceState::Present);
    platform::SetDriveIdentity("DRIVE 1234");
    EXPECT_EQ(Ask("ID"), "DRIVE 1234");
    platform::SetDriveIdentity(std::string(600, 'Z'));
    EXPECT_EQ(Ask("ID"), std::string(472, 'Z')) << "the text ends with the block";
    platform::SetDeviceState("/dev/hda", platform::DeviceState::Failing);
    EXPECT_EQ(Ask("ID"), "YQ26UC");
}

// TZ is set to UTC0 so the text does not depend on the host's zone. Both the clock and TZ are
// restored at the end; EXPECT failures do not stop the test, so the restore always runs and later
// tests see the original zone.
TEST_F(DeviceCommandsTest, LocalTime) {
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz != nullptr ? oldTz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    const uint64_t now = platform::ClockMicroseconds();
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {
        {1772528707, "2026-03-03 09:05:07"},  // 9:05:07 on 3 March 2026
        {1767225599, "2025-12-31 23:59:59"},
        {946684800, "2000-01-01 00:00:00"},
    };
    for (const auto& c : cases) {
        // Seconds become microseconds for the virtual clock: 946684800 gives 946684800000000, well
        // within uint64_t.
        platform::ClockSetVirtualTime(c.seconds * 1000000u);
        EXPECT_EQ(Ask("time"), c.text);
    }
    platform::ClockSetVirtualTime(now);
    if (oldTz != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(DeviceCommandsTest, ShellCommands) {
    String command("exit 3");
    double status = -1;
    // The command runs to its end, RunShellCommand returns 1.0 and status gets the raw wait
    // status: exit 3 gives 3 * 256 = 768, not 3.
    EXPECT_EQ(RunShellCommand(command, 1, status), 1.0);
    EXPECT_EQ(status, 3 * 256) << "the raw wait status";
    EXPECT_STREQ(StringCStr(command), "exit 3");

    // Wait 0 (0.5 truncates to it): started in the background, and the caller's text keeps the " &".
    String background("true");
    EXPECT_EQ(RunShellCommand(background, 0.5, status), 1.0);
    EXPECT_EQ(status, 0.0);
    EXPECT_STREQ(StringCStr(background), "true &");
}

TEST_F(DeviceCommandsTest, MoviesAreNotSupported) {
    String file("intro.avi");
    testing::internal::CaptureStdout();
    PLAYMOVIE(file);
    LOOPMOVIE(file);
    // Three calls, three identical lines: PLAYMOVIE, LOOPMOVIE and MovieNotSupported each print
    // it, and MovieNotSupported returns 0.
    EXPECT_EQ(MovieNotSupported(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PLAYMOVIE + LOOPMOVIE only on Win32\n"
                                                          "PLAYMOVIE + LOOPMOVIE only on Win32\n"
                                                          "PLAYMOVIE + LOOPMOVIE only on Win32\n");
}

}  // namespace
