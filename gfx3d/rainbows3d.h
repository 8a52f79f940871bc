// The 3D module: one instance, created by the engine's start-up for the graphics device and kept
// until the process ends.
#pragma once

#include <cstdint>

class OpenGLRainbows;

class Rainbows3D {
public:
    explicit Rainbows3D(OpenGLRainbows* device);

    // The byte that the 3D begin-frame command tests and clears.
    void SetFrameFlag(uint8_t flag) { frameFlag_ = flag; }
    uint8_t FrameFlag() const { return frameFlag_; }

private:
    OpenGLRainbows* device_;
    uint8_t frameFlag_ = 0;
};

// The one 3D module; null until the engine's start-up creates it.
extern Rainbows3D* Module3D;
