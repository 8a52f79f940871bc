// The GL-like front end as the screen, the 2D graphics and the frame step call it.
// For now it keeps what it is given and draws nothing.
#pragma once

#include <cstdint>

struct GlState {
    uint16_t* colourBuffer = nullptr;
    uint16_t* depthBuffer = nullptr;
    int32_t pitch = 0;
    int32_t height = 0;  // rows of the render target
    const uint16_t* texture = nullptr;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    uint16_t colourKey = 0xF810;
    bool colourKeyEnabled = true;
    bool depthTest = false;
    int32_t cullFace = 0;
    int32_t viewport[4] = {0, 0, 0, 0};
    int32_t clipRect[4] = {0, 0, 0, 0};  // left, top, right, bottom
    int32_t ortho[4] = {0, 0, 0, 0};     // left, right, bottom, top
    float orthoNearFar[2] = {0, 0};
    int32_t textureParam = 0;
    bool modelviewIdentity = true;
};

extern GlState Gl;

void GlSetRenderTarget(uint16_t* colour, uint16_t* depth, int32_t pitch, int32_t height);
void GlSetRenderBuffers(uint16_t* colour, uint16_t* depth);
void GlSetTexture(const uint16_t* pixels, int32_t width, int32_t height);
void GlSetColourKey(uint16_t key, uint8_t enable);
void GlDrawPrimitive(int32_t mode, int32_t count, const float* vertices, int32_t hasZ,
                     int32_t hasNormals, int32_t hasTexCoords, int32_t hasColours,
                     int32_t hasColourSlots);
void GlCullFace(int32_t mode);
void GlLoadIdentity();
void GlEnableDepthTest(int32_t flag);
void GlViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void GlOrtho(int32_t left, int32_t right, int32_t bottom, int32_t top, float nearZ, float farZ);
void SetTextureParam3D(double value);
