/*
 * Emulates the handheld's device files from one never-destroyed table of per-path states, open
 * descriptors and device contents. DeviceOpen hands out descriptors for paths the table marks
 * present. DeviceRead and DeviceIoctl look up the descriptor, check its path's state again on
 * every call and then dispatch on the path. Touch reads drain queued samples before using live
 * input, and button reads combine live and test bits. ResetDevices restores the defaults but
 * leaves the open descriptors and the descriptor counter as they are.
 */
#include "platform/devices.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "platform/input_sources.h"

namespace platform {
namespace {

// Numbers are never reused: closing a descriptor does not return its number.
constexpr int kFirstDescriptor = 1000;  // far from the process's own descriptors

const char* const kGpio = "/dev/GPIO";
const char* const kTouch = "/dev/touchscreen/wm97xx";
const char* const kPointercal = "/etc/pointercal";
const char* const kBattery = "/dev/batt";
const char* const kAdc = "/dev/mmsp2adc";
const char* const kDrive = "/dev/hda";

struct TouchRead {
    // A queued read that returns no bytes.
    bool empty;
    uint16_t pressure, x, y;
};

struct OpenDevice {
    std::string path;
    // Each open starts at 0, and successive reads continue where the last one ended.
    size_t offset = 0;  // for the text files
};

struct DeviceTable {
    std::map<std::string, DeviceState> states;
    std::map<int, OpenDevice> open;
    int nextDescriptor = kFirstDescriptor;
    std::string pointercal;
    uint16_t batteryReading = 0;
    uint16_t batteryState = 0;
    std::string driveIdentity;
    std::deque<TouchRead> touchQueue;
    uint32_t testButtons = 0;
    std::vector<std::string> moduleCommands;
    bool moduleLoadFails = false;

    DeviceTable() { Reset(); }

    void Reset() {
        // /dev/mmuhack stays absent until RunModuleCommand makes it present.
        states = {
            {kGpio, DeviceState::Present},       {kTouch, DeviceState::Present},
            {kPointercal, DeviceState::Absent},  {kBattery, DeviceState::Present},
            {kAdc, DeviceState::Present},        {kDrive, DeviceState::Absent},
            {"/dev/mem", DeviceState::Present},  {"/etc/open2x", DeviceState::Absent},
            {"/dev/mmuhack", DeviceState::Absent},
        };
        pointercal.clear();
        batteryReading = 760;  // a full battery
        batteryState = 0;      // full
        driveIdentity = "VANTOR-EMULATED-DRIVE";
        touchQueue.clear();
        testButtons = 0;
        moduleCommands.clear();
        moduleLoadFails = false;
    }
};

// Never destroyed: exit-time clean-ups still close their devices.
DeviceTable& Table() {
    static DeviceTable* table = new DeviceTable();
    return *table;
}

OpenDevice* Find(int fd) {
    auto it = Table().open.find(fd);
    return it == Table().open.end() ? nullptr : &it->second;
}

// Copies as much of text as fits from the descriptor's offset on.
ssize_t ReadText(OpenDevice& d, const std::string& text, void* buffer, size_t size) {
    // An offset at or past the end returns 0, which is end of file: reads of 4 from a 10-byte text
    // return 4, 4, 2, then 0.
    size_t n = d.offset < text.size() ? std::min(size, text.size() - d.offset) : 0;
    std::memcpy(buffer, text.data() + d.offset, n);
    d.offset += n;
    return static_cast<ssize_t>(n);
}

ssize_t ReadTouchSample(void* buffer, size_t size) {
    TouchRead r{};
    DeviceTable& t = Table();
    if (!t.touchQueue.empty()) {
        r = t.touchQueue.front();
        t.touchQueue.pop_front();
        // An empty queued read writes nothing into the buffer.
        if (r.empty) return 0;
    } else {
        // With nothing queued and no touch, r stays zero: a full 16-byte sample with pressure 0 is
        // returned, not an empty read.
        LiveTouch live = CurrentTouch();
        if (live.touched) {
            TouchCalibration cal = CurrentTouchCalibration();
            r.pressure = 200;
            r.x = RawAxisFor(cal.c[0], cal.c[2], live.x);
            r.y = RawAxisFor(cal.c[4], cal.c[5], live.y);
        }
    }
    // Bytes 0 to 5 hold pressure, x and y as little-endian 16-bit values, and bytes 6 to 15 stay
    // zero; x = 0x0123 gives bytes 2 and 3 as 0x23, 0x01.
    uint8_t sample[16] = {};
    const uint16_t fields[3] = {r.pressure, r.x, r.y};
    for (int i = 0; i < 3; ++i) {
        sample[2 * i] = static_cast<uint8_t>(fields[i] & 0xFF);
        sample[2 * i + 1] = static_cast<uint8_t>(fields[i] >> 8);
    }
    // A short buffer gets only the first size bytes, and the rest of that sample is lost: the next
    // read takes a new one.
    size_t n = std::min(size, sizeof sample);
    std::memcpy(buffer, sample, n);
    return static_cast<ssize_t>(n);
}

ssize_t ReadWord(const void* value, size_t valueSize, void* buffer, size_t size) {
    size_t n = std::min(size, valueSize);
    std::memcpy(buffer, value, n);
    return static_cast<ssize_t>(n);
}

}  // namespace

int DeviceOpen(const char* path, int flags) {
    (void)flags;
    DeviceTable& t = Table();
    auto it = t.states.find(path);
    // Unknown and absent paths fail here, while a failing device opens.
    if (it == t.states.end() || it->second == DeviceState::Absent) {
        errno = ENOENT;
        return -1;
    }
    int fd = t.nextDescriptor++;
    t.open[fd] = OpenDevice{path, 0};
    return fd;
}

ssize_t DeviceRead(int fd, void* buffer, size_t size) {
    OpenDevice* d = Find(fd);
    if (d == nullptr) {
        errno = EBADF;
        return -1;
    }
    DeviceTable& t = Table();
    // The state is checked on every read, so a device set failing or absent after opening fails
    // with EIO on descriptors already open.
    if (GetDeviceState(d->path) != DeviceState::Present) {
        errno = EIO;
        return -1;
    }
    if (d->path == kGpio) {
        // The test bits are ORed in, so a test can add held buttons but cannot release live ones.
        uint32_t word = LiveButtonWord() | t.testButtons;
        uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
        return ReadWord(bytes, sizeof bytes, buffer, size);
    }
    if (d->path == kTouch) return ReadTouchSample(buffer, size);
    if (d->path == kPointercal) return ReadText(*d, t.pointercal, buffer, size);
    if (d->path == kBattery) {
        uint8_t bytes[2] = {static_cast<uint8_t>(t.batteryReading), static_cast<uint8_t>(t.batteryReading >> 8)};
        return ReadWord(bytes, sizeof bytes, buffer, size);
    }
    if (d->path == kAdc) {
        // Only the first 16-bit value carries the state, and the upper two bytes are zero.
        uint8_t bytes[4] = {static_cast<uint8_t>(t.batteryState), static_cast<uint8_t>(t.batteryState >> 8), 0, 0};
        return ReadWord(bytes, sizeof bytes, buffer, size);
    }
    errno = EINVAL;  // the other devices are not read
    return -1;
}

int DeviceIoctl(int fd, unsigned long request, void* argument) {
    OpenDevice* d = Find(fd);
    if (d == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (GetDeviceState(d->path) != DeviceState::Present) {
        errno = EIO;
        return -1;
    }
    // Only the drive answers, only this request and only with a non-null block; everything else
    // fails with ENOTTY.
    if (d->path == kDrive && request == kDriveIdentityRequest && argument != nullptr) {
        auto* block = static_cast<uint8_t*>(argument);
        std::memset(block, 0, kDriveIdentityBytes);
        const std::string& id = Table().driveIdentity;
        // The text is cut to the 472 bytes after offset 40, and a shorter text is followed by the
        // zeros of the cleared block.
        size_t n = std::min(id.size(), kDriveIdentityBytes - kDriveIdentityTextOffset);
        std::memcpy(block + kDriveIdentityTextOffset, id.data(), n);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int DeviceClose(int fd) {
    // Closing an unknown or already closed descriptor fails with EBADF.
    if (Table().open.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

std::string DevicePath(int fd) {
    OpenDevice* d = Find(fd);
    return d == nullptr ? std::string() : d->path;
}

// A path that is not among the defaults can be added here, which makes it openable.
void SetDeviceState(const std::string& path, DeviceState state) { Table().states[path] = state; }

DeviceState GetDeviceState(const std::string& path) {
    auto it = Table().states.find(path);
    return it == Table().states.end() ? DeviceState::Absent : it->second;
}

void SetPointerCalibrationText(const std::string& text) { Table().pointercal = text; }
std::string PointerCalibrationText() { return Table().pointercal; }
void SetBatteryReading(uint16_t reading) { Table().batteryReading = reading; }
void SetBatteryState(uint16_t state) { Table().batteryState = state; }
void SetDriveIdentity(const std::string& text) { Table().driveIdentity = text; }

void QueueTouchSample(uint16_t pressure, uint16_t x, uint16_t y) {
    Table().touchQueue.push_back(TouchRead{false, pressure, x, y});
}

void QueueEmptyTouchRead() { Table().touchQueue.push_back(TouchRead{true, 0, 0, 0}); }

void SetTestButtons(uint32_t word) { Table().testButtons = word; }

int RunModuleCommand(const std::string& command) {
    DeviceTable& t = Table();
    t.moduleCommands.push_back(command);
    // A command given while loads fail is still recorded and still returns 0, but it leaves the
    // module device absent; a present or failing state is not changed.
    if (!t.moduleLoadFails && GetDeviceState("/dev/mmuhack") == DeviceState::Absent) {
        SetDeviceState("/dev/mmuhack", DeviceState::Present);
    }
    return 0;
}

std::vector<std::string> ModuleCommands() { return Table().moduleCommands; }

void SetModuleLoadFails(bool fails) { Table().moduleLoadFails = fails; }

// Open descriptors survive a reset, and their reads see the restored states.
void ResetDevices() { Table().Reset(); }

}  // namespace platform
