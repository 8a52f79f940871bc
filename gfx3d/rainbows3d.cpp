#include "gfx3d/rainbows3d.h"

Rainbows3D::Rainbows3D(OpenGLRainbows* device) : device_(device) { (void)device_; }

Rainbows3D* Module3D = nullptr;
