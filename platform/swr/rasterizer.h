// The software rasterizer kit: the interface through which the geometry stage hands projected
// triangles, lines and points to the shader routines, and the rasterizer record those routines
// read (clip rectangle, interlace, varying count, perspective switch, area threshold).
//
// The kit draws nothing by itself: each draw calls the routine installed for its primitive, and
// does nothing while none is installed.
#pragma once

#include <cstdint>

// A vertex as the geometry stage hands it over: x, y, z, w, then up to eight varyings (at most
// six in use, in the order u, v, r, g, b, light). After projection x and y are 28.4 screen
// coordinates (pixel * 16, y growing downwards) and z is the depth value.
struct ScreenVertex {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t w = 0;
    int32_t varyings[8] = {};
};

namespace swr {

class RasterizerTemplateShaderBase;
class RasterizerSubdivAffine;

// The routines that the shader set installs; each takes the rasterizer first.
using LineRoutine = void (*)(const RasterizerTemplateShaderBase& rasterizer, const ScreenVertex& a,
                             const ScreenVertex& b);
using PointRoutine = void (*)(const RasterizerTemplateShaderBase& rasterizer, const ScreenVertex& a);
using TriangleRoutine = void (*)(const RasterizerSubdivAffine& rasterizer, const ScreenVertex& a,
                                 const ScreenVertex& b, const ScreenVertex& c);

// The operations, in this order of their slots: destructor (two slots), varying count, clip
// rectangle, triangle, line, point.
class IRasterizer {
public:
    virtual ~IRasterizer();
    virtual int32_t VaryingCount() const = 0;
    virtual void SetClipRect(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    virtual void DrawTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) = 0;
    virtual void DrawLine(const ScreenVertex& a, const ScreenVertex& b) = 0;
    virtual void DrawPoint(const ScreenVertex& a) = 0;
};

// The clip rectangle, interlace, varying count and the line and point routines.
class RasterizerTemplateShaderBase : public IRasterizer {
public:
    int32_t VaryingCount() const override;
    // Stores max(x, 0), max(y, 0), max(x + w, 0), max(y + h, 0) as min x, min y, max x, max y.
    void SetClipRect(int32_t x, int32_t y, int32_t w, int32_t h) override;
    void DrawLine(const ScreenVertex& a, const ScreenVertex& b) override;
    void DrawPoint(const ScreenVertex& a) override;

    // A pixel (x, y) may be written when minX <= x < maxX and minY <= y < maxY.
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
    // A row y may be drawn when ((y + interlaceOffset) & interlaceMask) == 0.
    int32_t interlaceOffset = 0;
    int32_t interlaceMask = 0;
    int32_t varyingCount = 0;  // 0 to 6
    LineRoutine lineRoutine = nullptr;
    PointRoutine pointRoutine = nullptr;
};

// Adds the triangle routine, the perspective switch and the area threshold: a triangle takes the
// perspective-correct path when the switch is set and its doubled area reaches the threshold.
class RasterizerSubdivAffine : public RasterizerTemplateShaderBase {
public:
    void DrawTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) override;

    // Removes every installed routine: later draws do nothing.
    void ClearRoutines();

    TriangleRoutine triangleRoutine = nullptr;
    uint8_t perspective = 1;
    int32_t areaThreshold = 0;
};

}  // namespace swr
