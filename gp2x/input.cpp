/*
 * Reads the handheld's button word and touchscreen and turns them into pad, pointer and
 * emulated-key results. ReadGpio stores the four-byte word in buttonWord. ReadJoystick decodes
 * that stored word through DecodeButtonWord without touching the device, so callers wanting fresh
 * buttons call ReadGpio first. EmulatedKey chains ReadGpio, ReadJoystick, a scan of ScanCodeDown
 * over codes 0 to 254 and KeyCodeToChar, and compares against InputGlobals.lastKey so a held key
 * is reported once. ReadTouch is throttled to one device read per 32 ms, averages calibrated
 * samples using the calibration OpenInputDevices loads, and keeps its last result in
 * InputGlobals.lastPointer for the calls in between.
 */
#include "gp2x/input.h"

#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/devices.h"

Gp2xInput* InputObject = nullptr;
// Starts with the built-in calibration, which ReadCalibration replaces only when the file supplies
// all seven numbers.
InputGlobalsType InputGlobals = kInputGlobalsAtLoad;

namespace {

constexpr const char* kGpioDevice = "/dev/GPIO";
constexpr const char* kTouchDevice = "/dev/touchscreen/wm97xx";
constexpr const char* kCalibrationFile = "/etc/pointercal";
constexpr size_t kCalibrationBytes = 200;
constexpr uint32_t kTouchInterval = 32;  // ms between reads of the touchscreen
// Field 0 of a sample is zero when the screen is not touched; fields 1 and 2 are the raw x and y.
constexpr int kTouchSampleBytes = 16;
constexpr int kTouchSamplesAveraged = 6;
// One first sample plus at most 8 more reads bound each update, so a touch that keeps failing
// cannot stall ReadTouch.
constexpr int kTouchExtraReads = 8;

bool Any(uint32_t word, uint32_t bits) { return (word & bits) != 0; }

// Reads "/etc/pointercal": seven decimal numbers separated by blanks. A file with fewer keeps the
// calibration as it is.
void ReadCalibration() {
    int fd = platform::DeviceOpen(kCalibrationFile, O_RDONLY);
    if (fd < 0) return;
    char text[kCalibrationBytes + 1];  // room for the terminator
    ssize_t n = platform::DeviceRead(fd, text, kCalibrationBytes);
    platform::DeviceClose(fd);
    // A failed read (n of -1) or an empty file leaves the empty text, so no numbers are found.
    text[n > 0 ? n : 0] = 0;

    int32_t values[7];
    int count = 0;
    char* save = nullptr;
    // Blanks, tabs and line ends separate the numbers; anything after the seventh is ignored.
    for (char* piece = strtok_r(text, " \t\r\n", &save); piece != nullptr && count < 7;
         piece = strtok_r(nullptr, " \t\r\n", &save)) {
        // A piece that is not a number gives 0 and still counts toward the seven.
        long long v = std::strtoll(piece, nullptr, 10);
        // Values beyond the 32-bit range are clamped, so a value of 3000000000 is stored as
        // INT_MAX.
        values[count++] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int32_t>(v);
    }
    if (count == 7) std::memcpy(InputGlobals.calibration, values, sizeof values);
}

// (scale * raw + offset) >> 16 in 32-bit arithmetic, wrapping as the handheld's does.
int32_t Calibrate(int32_t scale, int32_t offset, uint16_t raw) {
    // The multiply and add are done unsigned so an overflow wraps rather than being undefined; the
    // cast back makes the shift signed. For example, scale 32768, offset 65536 and raw 200 give
    // (6553600 + 65536) >> 16 = 101.
    return static_cast<int32_t>(static_cast<uint32_t>(scale) * raw + static_cast<uint32_t>(offset)) >> 16;
}

uint16_t Field(const uint8_t* sample, int index) {
    // Fields are 16-bit little-endian: field 1 is bytes 2 and 3, field 2 bytes 4 and 5.
    return static_cast<uint16_t>(sample[2 * index] | (sample[2 * index + 1] << 8));
}

// The average of a sum of count values in 16.16 fixed point, in 32-bit arithmetic.
int32_t Average(int32_t sum, int32_t count) {
    // count is at least 1 because ReadTouch adds its first sample before averaging. A sum of 300
    // over 6 gives 19660800 / 6 = 3276800, shifted back to 50.
    int32_t fixed = static_cast<int32_t>(static_cast<uint32_t>(sum) << 16);
    return (fixed / count) >> 16;
}

}  // namespace

void DecodeButtonWord(uint32_t w, JoystickState& pad) {
    // Zeroing first leaves zAxis, yRotation, the sliders and buttons 11 to 31 at 0.
    std::memset(&pad, 0, sizeof pad);
    // Each axis is one direction group minus the other, so holding both sides of an axis gives 0.
    int32_t x = (Any(w, gp2x::kGpioDownRight | gp2x::kGpioRight | gp2x::kGpioUpRight) ? 1 : 0) -
                (Any(w, gp2x::kGpioUpLeft | gp2x::kGpioLeft | gp2x::kGpioDownLeft) ? 1 : 0);
    int32_t y = (Any(w, gp2x::kGpioDownLeft | gp2x::kGpioDown | gp2x::kGpioDownRight) ? 1 : 0) -
                (Any(w, gp2x::kGpioUp | gp2x::kGpioUpLeft | gp2x::kGpioUpRight) ? 1 : 0);
    // For example, UpRight with Up gives x 1 and y -1. Up is held without Left or Right, so x
    // becomes 0 and the stick points straight up, while UpRight alone stays diagonal.
    if (x != 0 && y != 0) {
        // A diagonal bit together with a straight direction keeps only the straight one.
        if (Any(w, gp2x::kGpioUp | gp2x::kGpioDown) && !Any(w, gp2x::kGpioLeft | gp2x::kGpioRight)) {
            x = 0;
        } else if (Any(w, gp2x::kGpioLeft | gp2x::kGpioRight) && !Any(w, gp2x::kGpioUp | gp2x::kGpioDown)) {
            y = 0;
        }
    }
    // Directions are full deflection, ±32767, never partial.
    pad.xAxis = 32767 * x;
    pad.yAxis = 32767 * y;
    pad.xRotation = 32767 * ((Any(w, gp2x::kGpioR) ? 1 : 0) - (Any(w, gp2x::kGpioL) ? 1 : 0));
    pad.zRotation = 32767 * ((Any(w, gp2x::kGpioVolDown) ? 1 : 0) - (Any(w, gp2x::kGpioVolUp) ? 1 : 0));
    // The button word carries no hat, so every hat reads as at rest.
    for (int32_t& hat : pad.hats) hat = kHatRest;
    // The order here sets the button indexes that ScanCodeDown and the script commands read.
    const uint32_t kButtonBits[11] = {gp2x::kGpioA,     gp2x::kGpioB,      gp2x::kGpioX,       gp2x::kGpioY,
                                      gp2x::kGpioClick, gp2x::kGpioStart,  gp2x::kGpioSelect,  gp2x::kGpioVolDown,
                                      gp2x::kGpioVolUp, gp2x::kGpioL,      gp2x::kGpioR};
    for (int i = 0; i < 11; ++i) pad.buttons[i] = Any(w, kButtonBits[i]) ? 1 : 0;
}

bool ScanCodeDown(const JoystickState& pad, uint32_t code) {
    const uint8_t* b = pad.buttons;
    // Several codes share a button (29 and 31 are both X, 30 and 44 both A), so one held button
    // makes every one of its codes down.
    switch (code) {
    case 1: return b[7] != 0 && b[8] != 0;  // Escape: VOL+ and VOL- together
    case 15: return b[6] != 0;              // Tab: SELECT
    case 17: return b[3] != 0;              // W: Y
    case 28: return b[5] != 0;              // Enter: START
    case 29: return b[2] != 0;              // left Ctrl: X
    case 30: return b[0] != 0;              // A: A
    case 31: return b[2] != 0;              // S: X
    case 32: return b[1] != 0;              // D: B
    case 42: return b[9] != 0;              // left Shift: L
    case 44: return b[0] != 0;              // Z: A
    case 45: return b[1] != 0;              // X: B
    case 54: return b[10] != 0;             // right Shift: R
    case 57: return b[4] != 0;              // Space: stick click
    case 58: return b[3] != 0;              // Caps Lock: Y
    case 200: return pad.yAxis < 0;         // cursor up
    case 201: return b[8] != 0;             // Page Up: VOL+
    case 203: return pad.xAxis < 0;         // cursor left
    case 205: return pad.xAxis > 0;         // cursor right
    case 208: return pad.yAxis > 0;         // cursor down
    case 209: return b[7] != 0;             // Page Down: VOL-
    default: return false;
    }
}

Gp2xInput::~Gp2xInput() { InputClose(); }

void Gp2xInput::OpenInputDevices() {
    // The pad count is 1 even when the GPIO device failed to open.
    padCount = 1;
    gpioDescriptor = platform::DeviceOpen(kGpioDevice, O_RDWR | O_NONBLOCK);
    touchDescriptor = platform::DeviceOpen(kTouchDevice, O_RDONLY | O_NOCTTY);
    if (gpioDescriptor < 0) std::puts("GPIO device not present");
    if (touchDescriptor < 0) {
        std::puts("wm97xx device not present\n");
    } else {
        // The calibration is only needed, and only read, when a touchscreen is present.
        ReadCalibration();
    }
    buttonWord = 0;
}

// The descriptors are reset to -1, so a second call, including the destructor's, closes nothing
// twice.
void Gp2xInput::InputClose() {
    if (gpioDescriptor >= 0) platform::DeviceClose(gpioDescriptor);
    if (touchDescriptor >= 0) platform::DeviceClose(touchDescriptor);
    gpioDescriptor = -1;
    touchDescriptor = -1;
}

void Gp2xInput::ReadGpio() {
    // Cleared first, so a read that fails or returns fewer than 4 bytes leaves a word with nothing
    // held.
    buttonWord = 0;
    uint8_t bytes[4] = {};
    if (platform::DeviceRead(gpioDescriptor, bytes, sizeof bytes) != 4) {
        std::puts("GPIO READ ERROR");
        return;
    }
    // The word is assembled little-endian from the four bytes read.
    buttonWord = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                 (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The pad number is ignored; only the word stored by the last ReadGpio is decoded.
int32_t Gp2xInput::ReadJoystick(JoystickState& pad, int32_t) const {
    DecodeButtonWord(buttonWord, pad);
    return 1;
}

int32_t Gp2xInput::ReadTouch(PointerState& record) {
    // Starting from the cached record makes calls within the 32 ms window return the previous
    // result and 1.
    record = InputGlobals.lastPointer;
    uint32_t now = platform::ClockTicks();
    if (now < InputGlobals.nextTouchRead) return 1;
    InputGlobals.nextTouchRead = now + kTouchInterval;
    // Buttons are cleared before reading so a lifted stylus reads as released; the movement fields
    // keep their cached values.
    record.button1 = record.button2 = record.button3 = record.wheel = 0;
    if (touchDescriptor < 0) {
        // Without a touchscreen the record is all zero and lastPointer is left as it was.
        record = PointerState{};
        return 0;
    }
    uint8_t sample[kTouchSampleBytes];
    // A short read returns 0 without updating lastPointer, though the next read time has already
    // moved on.
    if (platform::DeviceRead(touchDescriptor, sample, sizeof sample) != kTouchSampleBytes) return 0;
    if (Field(sample, 0) == 0) {
        InputGlobals.lastPointer = record;
        return 1;
    }

    // Only entries 0, 2, 4 and 5 of the calibration are used: x from scale 0 and offset 2, y from
    // scale 4 and offset 5.
    const int32_t* c = InputGlobals.calibration;
    int32_t sumX = 0, sumY = 0, count = 0;
    auto add = [&] {
        sumX += Calibrate(c[0], c[2], Field(sample, 1));
        sumY += Calibrate(c[4], c[5], Field(sample, 2));
        ++count;
    };
    add();
    // Extra reads stop at 6 touched samples or 8 tries. With every read touched, 5 extra reads
    // finish it; untouched or short reads just use up tries.
    for (int reads = 0; count < kTouchSamplesAveraged && reads < kTouchExtraReads; ++reads) {
        if (platform::DeviceRead(touchDescriptor, sample, sizeof sample) == kTouchSampleBytes &&
            Field(sample, 0) != 0) {
            add();
        }
    }
    int32_t x = Average(sumX, count);
    int32_t y = Average(sumY, count);
    // An average outside 320 by 240 leaves button1 at 0 and the position unchanged, so it counts
    // as no touch.
    if (x >= 0 && x < 320 && y >= 0 && y < 240) {
        record.button1 = 1;
        // Movement is measured from the last accepted position and stored as 16 bits.
        record.xMovement = static_cast<int16_t>(x - lastTouchX);
        record.yMovement = static_cast<int16_t>(y - lastTouchY);
        pointerX = x;
        pointerY = y;
        lastTouchX = static_cast<int16_t>(x);
        lastTouchY = static_cast<int16_t>(y);
    }
    InputGlobals.lastPointer = record;
    return 1;
}

// Goes through ReadTouch, so within 32 ms of a read it repeats the cached answer.
int32_t Gp2xInput::TouchPressed() {
    PointerState p{};
    ReadTouch(p);
    return p.button1 != 0 || p.button2 != 0 || p.button3 != 0 ? 1 : 0;
}

uint8_t Gp2xInput::KeyCodeToChar(uint32_t code) {
    uint32_t c = code;
    // Code 14 becomes 8 and codes 28 and 156 become 10, which InputText treats as erase and end.
    // The listed codes give no character.
    switch (code) {
    case 14: c = 8; break;
    case 28:
    case 156: c = 10; break;
    case 29:
    case 42:
    case 54:
    case 56:
    case 58:
    case 69:
    case 221: c = 0; break;
    default: break;
    }
    // Any other code is used as the character itself, so code 44 gives character 44. Codes below
    // 32 other than 8 and 10 give none.
    if (c < 32 && c != 8 && c != 10) c = 0;
    return static_cast<uint8_t>(c);
}

uint8_t Gp2xInput::EmulatedKey() {
    ReadGpio();
    JoystickState pad;
    ReadJoystick(pad, 0);
    uint8_t key = 0;
    // The scan stops at the first code giving a character. If A is held, code 30 gives 0 and the
    // scan goes on to 44.
    for (uint32_t code = 0; code <= 254 && key == 0; ++code) {
        if (ScanCodeDown(pad, code)) key = KeyCodeToChar(code);
    }
    // Releasing every key stores 0, so pressing the same key again is reported anew; a held key
    // returns 0 after its first report.
    if (key == InputGlobals.lastKey) return 0;
    InputGlobals.lastKey = key;
    return key;
}

int32_t Gp2xInput::NewKeyPressed() { return EmulatedKey() != 0 ? 1 : 0; }

void Gp2xInput::JoystickName(char* text, int32_t n) const {
    if (n >= 0 && n < padCount) {
        // text must hold at least 5 bytes.
        std::memcpy(text, "GP2X", 5);
    } else {
        text[0] = 0;
    }
}
