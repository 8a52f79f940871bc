// A fresh handheld for each test: the devices, registers and frame count at their defaults, the
// virtual clock, upper memory set up anew and the screen open on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gp2x/input.h"
#include "gp2x/screen.h"
#include "gp2x/upper_memory.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/frames.h"
#include "platform/hardware.h"

class FreshHandheld : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ClockSetVirtual(true);
        platform::ResetDevices();
        platform::ResetRegisters();
        platform::ResetFrames();
        InputGlobals = kInputGlobalsAtLoad;
        testing::internal::CaptureStdout();
        TheScreen->ScreenCleanup();
        TheScreen->ScreenInit(0, 320, 240, 0);
        openingOutput = testing::internal::GetCapturedStdout();
    }

    void TearDown() override {
        delete InputObject;
        InputObject = nullptr;
        TheScreen->clipX = TheScreen->clipY = 0;
        TheScreen->clipWidth = 320;
        TheScreen->clipHeight = 240;
        TheScreen->SetBlendMode(0);
    }

    // An input object with its devices open, as start-up leaves it.
    Gp2xInput& OpenInput() {
        delete InputObject;
        InputObject = new Gp2xInput();
        testing::internal::CaptureStdout();
        InputObject->OpenInputDevices();
        inputOutput = testing::internal::GetCapturedStdout();
        return *InputObject;
    }

    // Lets more than the touchscreen's 32 ms pass on the virtual clock.
    static void PassTouchInterval() { platform::ClockSleep(0, 40000000); }

    static uint16_t At(const std::vector<uint16_t>& frame, int x, int y) { return frame[y * 320 + x]; }

    std::string openingOutput;
    std::string inputOutput;
};
