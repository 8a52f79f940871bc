/*
 * Answers questions about the handheld and runs system commands. QueryDeviceInfo upper-cases its
 * key and dispatches on it. The identity comes from the I2C identity memory through ReadEepromId,
 * or else from the drive's identity block, or else a fixed text. The battery level comes from one
 * of two device files. ReadEepromId drives the controller through the screen's register window,
 * waiting with I2cWaitReady after each step, so it needs the screen open. RunShellCommand leaves
 * full screen around the shell call and restores it afterwards.
 */
#include "gp2x/device_commands.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "gfx2d/device.h"
#include "gp2x/input.h"
#include "gp2x/screen.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/gp2x_layout.h"
#include "platform/hardware.h"
#include "runtime/convert.h"
#include "runtime/number_text.h"

namespace {

using namespace gp2x;

// Written to the control register to start each transfer step.
constexpr uint16_t kI2cStep = 0xEF;
constexpr int32_t kI2cPolls = 10000000;
constexpr int kIdentityBytes = 24;

// The identity returned when the drive cannot be opened or queried.
constexpr const char* kDriveFallback = "YQ26UC";

void I2cWrite(uint32_t offset, uint16_t value) {
    platform::WriteRegister16(ScreenRegisterWindow(), offset, value);
}

// The drive's identity text (from byte 40 of the identity block), or the fallback.
String DriveIdentity() {
    int fd = platform::DeviceOpen("/dev/hda", O_RDONLY | O_NONBLOCK);
    if (fd < 0) return String(kDriveFallback);
    // The block, and one byte more so that the text always ends.
    char block[platform::kDriveIdentityBytes + 1] = {};
    int result = platform::DeviceIoctl(fd, platform::kDriveIdentityRequest, block);
    platform::DeviceClose(fd);
    if (result != 0) return String(kDriveFallback);
    return String(block + platform::kDriveIdentityTextOffset);
}

String LocalTime() {
    time_t seconds = static_cast<time_t>(platform::ClockTimeOfDay().seconds);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return String(text);
}

void Movies() { std::printf("PLAYMOVIE + LOOPMOVIE only on Win32\n"); }

}  // namespace

// Only ASCII a to z are changed, and the change is made in place, so the caller sees the
// upper-cased key.
String QueryDeviceInfo(String& key) {
    for (uint32_t i = 0; i < key.length; ++i) {
        if (key.data[i] >= 'a' && key.data[i] <= 'z') key.data[i] = static_cast<char>(key.data[i] - 'a' + 'A');
    }
    const char* k = StringCStr(key);
    if (k[0] == 0) return String("GP2X");
    if (std::strncmp(k, "GLEXT:", 6) == 0) return String("0");
    if (std::strcmp(k, "ID") == 0) {
        char id[kIdentityBytes + 1] = {};
        // ReadEepromId gives 1 only when all 24 bytes arrived; otherwise the drive's identity is
        // used.
        if (ReadEepromId(id) != 0) return String(id);
        return DriveIdentity();
    }
    if (std::strcmp(k, "DEVICE") == 0) {
        // A touchscreen descriptor means the F200 model.
        bool touchscreen = InputObject != nullptr && InputObject->touchDescriptor >= 0;
        return String(touchscreen ? "F200" : "F100");
    }
    if (std::strcmp(k, "TIME") == 0) return LocalTime();
    if (std::strcmp(k, "BATTERY") == 0) return NumberToString(GetBatteryLevel());
    return String("NO_DATA");
}

int32_t GetBatteryLevel() {
    int fd = platform::DeviceOpen("/dev/batt", O_RDONLY);
    if (fd >= 0) {
        uint8_t bytes[2] = {};
        uint32_t reading = 0;
        // The two bytes are a little-endian 16-bit reading; a short read leaves it at 0, which
        // maps to 0 percent.
        if (platform::DeviceRead(fd, bytes, sizeof bytes) == 2) reading = bytes[0] | (bytes[1] << 8);
        platform::DeviceClose(fd);
        // Readings from 679 to 745 map linearly: 712 gives (712 - 678) * 100 / 67 = 50.7,
        // truncated to 50, and 745 gives exactly 100.
        if (reading > 745) return 100;
        if (reading < 679) return 0;
        return static_cast<int32_t>(static_cast<float>(reading - 678) * 100.0f / 67.0f);
    }
    fd = platform::DeviceOpen("/dev/mmsp2adc", O_RDONLY);
    // The state starts at 3, so a missing device or a short read gives 0 percent.
    uint32_t state = 3;
    if (fd >= 0) {
        uint8_t bytes[4] = {};
        if (platform::DeviceRead(fd, bytes, sizeof bytes) >= 2) state = bytes[0] | (bytes[1] << 8);
        platform::DeviceClose(fd);
    }
    switch (state) {
    case 0: return 100;
    case 1: return 67;
    case 2: return 33;
    default: return 0;
    }
}

// Busy-polls with no sleep between reads.
int32_t I2cWaitReady() {
    for (int32_t i = 0; i < kI2cPolls; ++i) {
        if ((platform::ReadRegister16(ScreenRegisterWindow(), kRegI2cControl) & kI2cDoneBit) != 0) return 1;
    }
    return 0;
}

int32_t ReadEepromId(char* buffer) {
    // The buffer is emptied first, so any failure leaves an empty string.
    buffer[0] = 0;
    // Without the register window (the screen not yet open) there is no controller to ask.
    if (ScreenRegisterWindow() == nullptr) return 0;
    int count = 0;
    I2cWrite(kRegI2cControl, kI2cStep);
    I2cWrite(kRegI2cSetup, 0xA0);
    I2cWrite(kRegI2cMode, 0x10);
    // The device address to write, the memory address 0x0020, then the device address again to
    // read; a wait that runs out ends the transfer.
    I2cWrite(kRegI2cData, 0xA0);
    I2cWrite(kRegI2cMode, 0xF0);
    bool ok = I2cWaitReady() != 0;
    // The memory address is sent high byte first.
    for (uint16_t addressByte : {0x00, 0x20}) {
        if (!ok) break;
        I2cWrite(kRegI2cData, addressByte);
        I2cWrite(kRegI2cControl, kI2cStep);
        ok = I2cWaitReady() != 0;
    }
    if (ok) {
        I2cWrite(kRegI2cData, 0xA0);
        I2cWrite(kRegI2cMode, 0xB0);
        I2cWrite(kRegI2cControl, kI2cStep);
        ok = I2cWaitReady() != 0;
    }
    // Each byte needs a step and a wait. The buffer is terminated after each byte, so a partial
    // read is still a string; the 24th byte writes its terminator at index 24, which is why the
    // buffer needs 25 bytes.
    for (; ok && count < kIdentityBytes; ++count) {
        I2cWrite(kRegI2cControl, kI2cStep);
        if (I2cWaitReady() == 0) break;
        buffer[count] = static_cast<char>(platform::ReadRegister16(ScreenRegisterWindow(), kRegI2cData) & 0xFF);
        buffer[count + 1] = 0;
    }
    // Stop.
    I2cWrite(kRegI2cMode, 0x90);
    I2cWrite(kRegI2cControl, kI2cStep);
    platform::ClockSleep(0, 10000000);
    I2cWrite(kRegI2cControl, 0x40);
    I2cWrite(kRegI2cMode, 0);
    return count == kIdentityBytes ? 1 : 0;
}

double RunShellCommand(String& command, double wait, double& status) {
    // The full-screen state is saved before leaving it, so it is restored only if it was on.
    const bool wasFullScreen = GraphicsDevice != nullptr && GraphicsDevice->fullScreen != 0;
    if (GraphicsDevice != nullptr) GraphicsDevice->LeaveFullScreen();
    // The " &" is appended to the caller's string itself.
    if (ToInt32(wait) == 0) StringAppend(command, " &");
    std::fflush(stdout);
    status = std::system(StringCStr(command));
    if (wasFullScreen) GraphicsDevice->EnterFullScreen();
    // The result is 1 whatever the command does; its outcome is only in status.
    return 1.0;
}

void PLAYMOVIE(String&) { Movies(); }
void LOOPMOVIE(String&) { Movies(); }

double MovieNotSupported() {
    Movies();
    return 0.0;
}
