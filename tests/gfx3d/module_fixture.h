// A fresh graphics device (the 2D tests' fixture) with a fresh 3D module on it, both reached
// through their process-wide pointers as the commands reach them; the back buffer black and the
// depth buffer at its farthest.
#pragma once

#include <algorithm>

#include "gfx2d/device_fixture.h"
#include "gfx3d/frontend/gl_state.h"
#include "gfx3d/gfx3d_commands.h"
#include "gfx3d/rainbows3d.h"

class ModuleFixture : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The front end keeps its modelview level across tests (setting the render target leaves
        // it): every test here starts at level 0, which the viewport then sets to the identity.
        Gl.modelviewLevel = 0;
        Device().SetViewport(0, 0, 0, 0);
        Module3D = new Rainbows3D(GraphicsDevice);
        module = Module3D;
        TextureBinding3D = {-1, -1, 0};
        SavedCullMode3D = 0;
        std::fill(TheScreen->backBuffer, TheScreen->backBuffer + 320 * 240, 0);
        module->ClearDepthBuffer();
    }

    void TearDown() override {
        delete Module3D;
        Module3D = module = nullptr;
        DeviceTest::TearDown();
    }

    static ObjectSlot& Slot(int32_t n) { return *Module3D->Slot(n); }

    Rainbows3D* module = nullptr;
};
