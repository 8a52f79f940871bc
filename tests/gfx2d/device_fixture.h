// A fresh graphics device for each test on a fresh handheld (its screen open, the virtual clock), with
// pictures written as letters: each letter one colour, '.' a transparent pixel of a sprite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx2d/commands.h"
#include "gfx2d/device.h"
#include "gfx2d/image.h"
#include "gp2x/handheld_fixture.h"

// The letters of the pictures and their RGB565 colours. In the back buffer '.' is black; r, g, b
// and w are R, G, B and W drawn at blend amount -1 onto black (each channel * 255 >> 8); k is the
// default key colour; o is the built-in font's outline.
struct Letter {
    char letter;
    uint8_t red, green, blue;
    uint16_t rgb565;
};
inline const Letter kLetters[] = {
    {'R', 255, 0, 0, 0xF800},   {'G', 0, 255, 0, 0x07E0},   {'B', 0, 0, 255, 0x001F},  {'W', 255, 255, 255, 0xFFFF},
    {'Y', 255, 255, 0, 0xFFE0}, {'C', 0, 255, 255, 0x07FF}, {'M', 255, 0, 255, 0xF81F}, {'K', 8, 4, 8, 0x0821},
    {'k', 255, 0, 128, 0xF810}, {'r', 0, 0, 0, 0xF000},     {'g', 0, 0, 0, 0x07C0},     {'b', 0, 0, 0, 0x001E},
    {'w', 0, 0, 0, 0xF7DE},     {'o', 8, 8, 8, 0x0841},
};

class DeviceTest : public FreshHandheld {
protected:
    void SetUp() override {
        FreshHandheld::SetUp();
        testing::internal::CaptureStdout();
        GraphicsDevice = new OpenGLRainbows();
        GraphicsDevice->Init(nullptr, 320, 240, 0, 60, 0, 0);
        testing::internal::GetCapturedStdout();
        CurrentFont = 0;
    }

    void TearDown() override {
        delete GraphicsDevice;
        GraphicsDevice = nullptr;
        FreshHandheld::TearDown();
    }

    OpenGLRainbows& Device() { return *GraphicsDevice; }

    // A picture from rows of letters; '.' is transparent (alpha 0).
    static void Picture(RgbaImage& image, const std::vector<std::string>& rows);
    // Sprite n from rows of letters, with the device's colour key, as a loaded sprite.
    void PutSprite(int32_t n, const std::vector<std::string>& rows);

    // The back buffer's pixels in a rectangle as letters ('?' for a colour without a letter).
    std::vector<std::string> Back(int x, int y, int w, int h) const;
    static uint16_t BackPixel(int x, int y) { return TheScreen->backBuffer[y * TheScreen->width + x]; }
    // Fills the whole back buffer with a letter's colour.
    static void FillBack(char letter);

public:
    static uint16_t Colour(char letter);
    static char LetterOf(uint16_t rgb565);
};
