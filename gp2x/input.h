// The engine's one input object: the handheld's button word ("/dev/GPIO") as a pad with a stick
// and buttons, the F200's touchscreen ("/dev/touchscreen/wm97xx", calibrated by "/etc/pointercal")
// as a pointer, and PC keyboard scan codes emulated on the buttons and the stick.
#pragma once

#include <cstdint>

#include "platform/gp2x_layout.h"

// The hats' value while at rest: none of the four directions 0, 9000, 18000 and 27000.
constexpr int32_t kHatRest = -1;

// The pad record.
struct JoystickState {
    int32_t xAxis, yAxis, zAxis;
    int32_t xRotation, yRotation, zRotation;
    int32_t sliders[2];
    int32_t hats[4];      // hundredths of degrees: 0 up, 9000 right, 18000 down, 27000 left
    uint8_t buttons[32];  // 0 A, 1 B, 2 X, 3 Y, 4 stick click, 5 START, 6 SELECT, 7 VOL-, 8 VOL+, 9 L, 10 R
};

// The pointer record.
struct PointerState {
    int16_t button1;  // 1 while the screen is touched
    int16_t button2;
    int16_t button3;
    int16_t xMovement;  // change of the position since the previous accepted sample
    int16_t yMovement;
    int16_t wheel;
};

// The pad record of a button word (the stick's diagonal rule included).
void DecodeButtonWord(uint32_t word, JoystickState& pad);

// Whether a PC keyboard scan code is down for a pad record (every code outside the table never is).
bool ScanCodeDown(const JoystickState& pad, uint32_t code);

class Gp2xInput {
public:
    int32_t pointerX = 100;
    int32_t pointerY = 100;
    uint32_t buttonWord = 0;  // as last read from "/dev/GPIO"
    int32_t gpioDescriptor = -1;
    int32_t touchDescriptor = -1;  // -1 after OpenInputDevices: a model without a touchscreen
    int32_t padCount = 0;
    int16_t lastTouchX = 0;
    int16_t lastTouchY = 0;

    Gp2xInput() = default;  // InputInit
    ~Gp2xInput();           // closes what is open
    Gp2xInput(const Gp2xInput&) = delete;
    Gp2xInput& operator=(const Gp2xInput&) = delete;

    // Opens the GPIO and touchscreen devices and reads the touch calibration.
    void OpenInputDevices();
    void InputClose();

    // Reads the button word; "GPIO READ ERROR" when 4 bytes do not arrive (the word is then 0).
    void ReadGpio();
    // Fills the pad record from the button word as last read. Always 1.
    int32_t ReadJoystick(JoystickState& pad, int32_t padNumber) const;
    // The touchscreen as a pointer: 1 with the record filled, 0 without a touchscreen or sample.
    // The device is read at most once per 32 ms; in between the last result is returned.
    int32_t ReadTouch(PointerState& record);
    int32_t TouchPressed();
    // The character of a newly pressed emulated key, 0 when none (a held key is reported once).
    uint8_t EmulatedKey();
    int32_t NewKeyPressed();
    static uint8_t KeyCodeToChar(uint32_t code);
    // "GP2X" (5 bytes with its terminating zero) for 0 <= n < pad count, else the empty text.
    void JoystickName(char* text, int32_t n) const;
    int32_t JoystickCount() const { return padCount; }
    void InputRumble(int32_t, double, double, double) {}
};

// The input object, created by EngineStart and deleted by EngineShutdown.
extern Gp2xInput* InputObject;

// Process-wide values beside the input object.
struct InputGlobalsType {
    int32_t calibration[7];  // x scale, -, x offset, -, y scale, y offset, - (from "/etc/pointercal")
    PointerState lastPointer;
    uint32_t nextTouchRead;  // milliseconds (ClockTicks) before which the touchscreen is not read
    uint8_t lastKey;         // the last character EmulatedKey reported
};
extern InputGlobalsType InputGlobals;
constexpr InputGlobalsType kInputGlobalsAtLoad = {{6203, 0, -1501397, 0, -4200, 16132680, 65536}, {0, 0, 0, 0, 0, 0}, 0, 0};
