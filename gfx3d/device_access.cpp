// The graphics device as the 3D module sees it.
#include "gfx2d/device.h"
#include "gfx2d/surface.h"
#include "gfx3d/rainbows3d.h"
#include "gfx3d/scene_file.h"

// Width and height are read from the third and fourth entries of the device's viewport.
void DeviceViewportSize(const OpenGLRainbows& device, int32_t& width, int32_t& height) {
    width = device.viewport[2];
    height = device.viewport[3];
}

int32_t DeviceScreenHeight(const OpenGLRainbows& device) { return device.height; }

uint32_t DeviceColourKey(const OpenGLRainbows& device) { return device.colourKey; }

void DeviceBindSpriteTexture(OpenGLRainbows& device, int32_t sprite, int32_t second, int32_t parameter) {
    device.BindSpriteTexture(sprite, second, parameter);
}

// The file is loaded with the colour key into a temporary surface that is released at once, so
// nothing from it is kept here.
void ReadSceneTexture(const char* path, uint32_t colourKey) {
    Surface surface;
    surface.LoadFile(path, colourKey);
    surface.Release();
}
