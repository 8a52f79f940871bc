// The handheld's device files, served in-process.
//
// The engine opens, reads and controls the handheld's devices through these calls instead of
// open/read/ioctl/close, in the same order as it would on the handheld. Each device can be set
// present, absent (open fails with ENOENT) or failing (open works, every read and request fails
// with EIO). Any path that is not in the table is absent.
//
//   /dev/GPIO                the button word (4 bytes), from the input sources
//   /dev/touchscreen/wm97xx  16-byte touch samples, from the input sources (or queued by tests)
//   /etc/pointercal          the touch calibration text (absent by default)
//   /dev/batt                one 16-bit battery reading
//   /dev/mmsp2adc            the battery state as the first 16-bit value of 4 bytes
//   /dev/hda                 the drive-identity request 0x0307 (absent by default)
//   /dev/mem                 the physical memory and registers (see hardware.h)
//   /etc/open2x, /dev/mmuhack  the firmware marker (absent) and the memory module's device, which
//                            appears once the module-load command has been given
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class DeviceState { Present, Absent, Failing };

int DeviceOpen(const char* path, int flags);
ssize_t DeviceRead(int fd, void* buffer, size_t size);
int DeviceIoctl(int fd, unsigned long request, void* argument);
int DeviceClose(int fd);

// The path of an open descriptor, or "" when it is not one of ours.
std::string DevicePath(int fd);

// The drive-identity request and the size of the block it fills.
constexpr unsigned long kDriveIdentityRequest = 0x0307;
constexpr size_t kDriveIdentityBytes = 512;
constexpr size_t kDriveIdentityTextOffset = 40;

void SetDeviceState(const std::string& path, DeviceState state);
DeviceState GetDeviceState(const std::string& path);

// Contents of the devices.
void SetPointerCalibrationText(const std::string& text);  // "/etc/pointercal"
std::string PointerCalibrationText();
void SetBatteryReading(uint16_t reading);                  // "/dev/batt"
void SetBatteryState(uint16_t state);                      // "/dev/mmsp2adc"
void SetDriveIdentity(const std::string& text);            // "/dev/hda", from byte 40 of the block

// Touch samples that the next reads of the touchscreen return before the live input.
void QueueTouchSample(uint16_t pressure, uint16_t x, uint16_t y);
// A read of nothing (as when the driver has no sample) queued among the samples.
void QueueEmptyTouchRead();

// Buttons held by a test, added to the live input.
void SetTestButtons(uint32_t word);

// The kernel-module commands of the memory set-up ("/sbin/insmod ...", "/sbin/modprobe ...") are
// recorded here and never run. A recorded command makes "/dev/mmuhack" present, unless tests
// made module loads fail. Returns the command's status (0).
int RunModuleCommand(const std::string& command);
std::vector<std::string> ModuleCommands();
void SetModuleLoadFails(bool fails);

// Every device back to its default state and contents; the queued samples, the test buttons and
// the recorded module commands go.
void ResetDevices();

}  // namespace platform
