/*
 * Script commands over the input object for the pad, the pointer, keys, waiting and text entry.
 * The pad queries decode the button word as last read (Pad), while key queries and the waits read
 * it afresh (FreshPad). Pointer commands go through ReadTouch, so they share its 32 ms throttle,
 * and ReadPointer clamps the stored position to the graphics device's size. Without an input
 * object, queries give nothing held and zero. InputText edits a String with emulated keys,
 * redrawing screen slot 3 and the text on every poll until a line feed.
 */
#include "gp2x/input_commands.h"

#include <cmath>
#include <initializer_list>

#include "engine/frame.h"
#include "gfx2d/commands.h"
#include "gfx2d/device.h"
#include "gp2x/input.h"
#include "gp2x/screen.h"
#include "platform/clock.h"
#include "runtime/convert.h"
#include "runtime/errors.h"
#include "runtime/startup_settings.h"
#include "runtime/string_functions.h"

namespace {

// Each WaitForAnyInput call is bounded to 15 rounds, so callers that loop on it get back control
// between checks.
constexpr int kWaitRounds = 15;
constexpr uint64_t kWaitRoundNanoseconds = 5000;

// The pad as last read; without an input object, a pad with nothing held.
JoystickState Pad() {
    JoystickState pad;
    if (InputObject != nullptr) {
        InputObject->ReadJoystick(pad, 0);
    } else {
        DecodeButtonWord(0, pad);
    }
    return pad;
}

// The button word read afresh and decoded.
JoystickState FreshPad() {
    if (InputObject != nullptr) InputObject->ReadGpio();
    return Pad();
}

double AxisValue(int32_t axis) {
    // Divides by 32767 so full deflection is exactly ±1; -32768 would give just under -1 and is
    // clamped.
    double v = axis / 32767.0;
    return v < -1.0 ? -1.0 : v > 1.0 ? 1.0 : v;
}

// The graphics device's size: the open screen's, else the size the program asked for.
void DeviceSize(int32_t& w, int32_t& h) {
    if (TheScreen != nullptr && TheScreen->IsOpen()) {
        w = TheScreen->width;
        h = TheScreen->height;
    } else {
        w = StartupSettings.width;
        h = StartupSettings.height;
    }
}

// Reads the touchscreen and keeps the pointer position on the device.
bool ReadPointer(PointerState& p) {
    p = PointerState{};
    if (InputObject == nullptr) return false;
    bool read = InputObject->ReadTouch(p) != 0;
    int32_t w = 0, h = 0;
    DeviceSize(w, h);
    int32_t& x = InputObject->pointerX;
    int32_t& y = InputObject->pointerY;
    // Upper bound first, then lower, so with a device width of 0 x ends at 0, not -1; with width
    // 320, an x of 400 becomes 319.
    if (x > w - 1) x = w - 1;
    if (x < 0) x = 0;
    if (y > h - 1) y = h - 1;
    if (y < 0) y = 0;
    return read;
}

struct PointerSnapshot {
    int32_t x, y;
    bool button1, button2;
    bool operator==(const PointerSnapshot&) const = default;
};

// ReadPointer may move pointerX and pointerY, so the snapshot is taken after it.
PointerSnapshot SnapPointer() {
    PointerState p;
    ReadPointer(p);
    if (InputObject == nullptr) return PointerSnapshot{0, 0, false, false};
    return PointerSnapshot{InputObject->pointerX, InputObject->pointerY, p.button1 != 0, p.button2 != 0};
}

// Buttons 7 and 8 are VOL- and VOL+ held together.
bool QuitComboHeld(const JoystickState& pad) { return pad.buttons[7] != 0 && pad.buttons[8] != 0; }

bool AnyPadInput(const JoystickState& pad) {
    for (uint8_t b : pad.buttons) {
        if (b != 0) return true;
    }
    for (int32_t axis : {pad.xAxis, pad.yAxis, pad.zAxis}) {
        // A threshold of 0.2 is any axis beyond 6553; decoded directions are ±32767, so any held
        // direction counts.
        if (std::fabs(AxisValue(axis)) > 0.2) return true;
    }
    int32_t hat = pad.hats[0];
    return hat == 9000 || hat == 27000 || hat == 0 || hat == 18000;
}

}  // namespace

// ---- Pad ------------------------------------------------------------------------------------------

double GetPadButton(double, double button) {
    int32_t b = ToInt32(button);
    // Indexes outside the 32 buttons read as 0.
    if (b < 0 || b >= 32) return 0.0;
    return static_cast<double>(Pad().buttons[b]);
}

double GetPadHatX(double) {
    int32_t hat = Pad().hats[0];
    // Hundredths of degrees: 9000 (right) gives 1, 27000 (left) -1, anything else 0.
    return hat == 9000 ? 1.0 : hat == 27000 ? -1.0 : 0.0;
}

double GetPadHatY(double) {
    int32_t hat = Pad().hats[0];
    return hat == 0 ? -1.0 : hat == 18000 ? 1.0 : 0.0;
}

double GetPadAxis0(double) { return AxisValue(Pad().xAxis); }
double GetPadAxis1(double) { return AxisValue(Pad().yAxis); }
double GetPadAxis2(double) { return AxisValue(Pad().zAxis); }
double GetPadAxis3(double) { return AxisValue(Pad().xRotation); }
double GetPadAxis4(double) { return AxisValue(Pad().yRotation); }
double GetPadAxis5(double) { return AxisValue(Pad().zRotation); }

void GetPadState(double& x, double& y, double& button1, double& button2) {
    JoystickState pad = Pad();
    // Integer division happens before the conversion, so ±32767 gives ±1 and rest gives 0.
    x = static_cast<double>(pad.xAxis / 30000);
    y = static_cast<double>(pad.yAxis / 30000);
    button1 = pad.buttons[0];
    button2 = pad.buttons[1];
}

String GetPadName(double pad) {
    // Zero-filled so the name is empty without an input object; 8 bytes hold the 5 JoystickName
    // writes.
    char name[8] = {};
    if (InputObject != nullptr) InputObject->JoystickName(name, ToInt32(pad));
    return String(name);
}

double GetPadCount() { return InputObject != nullptr ? InputObject->JoystickCount() : 0.0; }

void PadRumble(double, double, double, double) {}

String ReadKeyChar() {
    char text[2] = {0, 0};
    // EmulatedKey reports a held key once, and a 0 there makes the empty string.
    if (InputObject != nullptr) text[0] = static_cast<char>(InputObject->EmulatedKey());
    return String(text);
}

// ---- Pointer ----------------------------------------------------------------------------------------

void GetPointerState(double& x, double& y, double& button1, double& button2) {
    PointerState p;
    ReadPointer(p);
    x = InputObject != nullptr ? InputObject->pointerX : 0.0;
    y = InputObject != nullptr ? InputObject->pointerY : 0.0;
    button1 = p.button1 != 0 ? 1.0 : 0.0;
    button2 = p.button2 != 0 ? 1.0 : 0.0;
}

double GetPointerAxis(double n) {
    PointerState p{};
    // Reads the touch record directly: the position is not clamped, and a throttled call returns
    // the cached record.
    if (InputObject == nullptr || InputObject->ReadTouch(p) == 0) return 0.0;
    switch (ToInt32(n)) {
    case 0: return p.xMovement;
    case 1: return p.yMovement;
    case 2: return p.wheel;
    case 3: return p.button1 != 0 ? 1.0 : 0.0;
    case 4: return p.button2 != 0 ? 1.0 : 0.0;
    case 5: return p.button3 != 0 ? 1.0 : 0.0;
    default: return 0.0;
    }
}

void SetPointerPosition(double x, double y) {
    if (InputObject == nullptr) return;
    // The new position is not clamped until the next ReadPointer.
    InputObject->pointerX = ToInt32(x);
    InputObject->pointerY = ToInt32(y);
}

void SetInputDeviceFlag(double) {}

// ---- Keys and control ---------------------------------------------------------------------------------

double KeyPressed(double code) {
    JoystickState pad = FreshPad();
    // Only the low byte is kept, so 284 (256 + 28) asks for code 28, Enter.
    return ScanCodeDown(pad, ToUint32(code) & 0xFF) ? 1.0 : 0.0;
}

void EnableQuitCombo(double flag) { QuitComboEnabled = flag != 0 ? 1 : 0; }

// ---- Waiting -------------------------------------------------------------------------------------------

void WaitForAnyInput() {
    const PointerSnapshot before = SnapPointer();
    for (int round = 0; round < kWaitRounds; ++round) {
        // A PollEvents result of 0 ends the program, as does the quit combo while enabled.
        if (GraphicsDevice != nullptr && GraphicsDevice->PollEvents() == 0) EndProgramThroughHook();
        JoystickState pad = FreshPad();
        if (QuitComboEnabled != 0 && QuitComboHeld(pad)) EndProgramThroughHook();
        for (uint32_t code = 0; code <= 254; ++code) {
            // Every code reads the button word anew before testing, up to 255 reads per round.
            if (ScanCodeDown(FreshPad(), code)) return;
        }
        if (!(SnapPointer() == before)) return;
        // Checks pad 0 once per pad counted, since Pad always reads the first pad.
        for (int32_t n = InputObject != nullptr ? InputObject->JoystickCount() : 0; n-- > 0;) {
            if (AnyPadInput(Pad())) return;
        }
        platform::ClockSleep(0, kWaitRoundNanoseconds);
    }
}

void WaitForKey() {
    if (InputObject == nullptr) return;
    // Each pass waits through WaitForAnyInput's bounded rounds before asking EmulatedKey again.
    while (InputObject->NewKeyPressed() == 0) {
        if (GraphicsDevice != nullptr && GraphicsDevice->PollEvents() == 0) EndProgramThroughHook();
        WaitForAnyInput();
    }
    // Repeats while EmulatedKey still reports a new key, so keys reported back to back are
    // consumed here.
    while (InputObject->NewKeyPressed() != 0) {
    }
}

void WaitForPointerButton() {
    if (InputObject == nullptr) return;
    // Waits for any touch to end, then for a new one, so a touch already held does not count.
    while (InputObject->TouchPressed() != 0) {
    }
    while (InputObject->TouchPressed() == 0) WaitForAnyInput();
}

// ---- Text entry ---------------------------------------------------------------------------------

namespace {
constexpr int32_t kEditorScreenSlot = 3;
// The cursor toggles after 21 polls without a key, since the counter must exceed 20.
constexpr int kPollsPerBlink = 20;
}  // namespace

void InputText(String& text, double x, double y) {
    // Without an input object no key can ever end the entry.
    if (InputObject == nullptr) return;
    OpenGLRainbows* device = GraphicsDevice;
    if (device != nullptr) {
        // The slot is created before its first draw and drawn again before every print of the
        // text.
        device->CreateScreenSlot(kEditorScreenSlot);
        device->DrawScreenSlot(kEditorScreenSlot);
    }
    PrintText(text, x, y);
    PresentFrame();

    int blink = 0;
    int counter = 0;
    for (;;) {
        uint8_t c = InputObject->EmulatedKey();
        // The line feed ends the entry and is never added to the text.
        if (c == 10) break;
        if (c == 0) {
            if (++counter > kPollsPerBlink) {
                counter = 0;
                blink = 1 - blink;
            }
        } else if (c == 8) {
            // Erasing from empty text does nothing.
            if (text.length > 0) StringTruncate(text, static_cast<int32_t>(text.length - 1));
        } else {
            const char typed[2] = {static_cast<char>(c), 0};
            StringAppend(text, typed);
        }
        if (device != nullptr) device->DrawScreenSlot(kEditorScreenSlot);
        // The cursor goes on a copy, so the returned text never contains it.
        String shown = StringCopy(text);
        if (blink == 1) StringAppend(shown, "_");
        PrintText(shown, ToInt32(x), ToInt32(y));
        PresentFrame();
    }
    if (GraphicsDevice != nullptr) GraphicsDevice->FreeScreenSlot(kEditorScreenSlot);
}

String PromptFileName() {
    String text("File:");
    // The text starts as "File:", and typed characters are appended, so the name returned begins
    // with it unless erased.
    InputText(text, 0, 100);
    return text;
}

void InputNumber(double& number, double x, double y) {
    String text;
    InputText(text, x, y);
    // Whatever was typed is converted by StringToNumber, including an empty entry.
    number = StringToNumber(text);
}
