/*
 * Draws reach the shader routines through these calls: each draw calls the routine pointer
 * installed for its primitive with the rasterizer itself, so the routine can read the clip
 * rectangle and switches. Each draw is skipped while its pointer is null, which ClearRoutines
 * restores.
 */
#include "platform/swr/rasterizer.h"

#include <algorithm>
#include <climits>

namespace swr {

namespace {

// x + w without overflow, held at the int32 range, then clamped at 0.
int32_t ClampedEnd(int32_t x, int32_t w) {
    // The sum is taken in 64 bits: x = INT32_MAX - 1 with w = 10 becomes INT32_MAX, and x = -5
    // with w = 3 becomes 0.
    int64_t end = static_cast<int64_t>(x) + w;
    return static_cast<int32_t>(std::clamp<int64_t>(end, 0, INT32_MAX));
}

}  // namespace

IRasterizer::~IRasterizer() = default;

int32_t RasterizerTemplateShaderBase::VaryingCount() const { return varyingCount; }

void RasterizerTemplateShaderBase::SetClipRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    // A rectangle at x = -5, w = 10 covers columns 0 to 4.
    minX = std::max(x, 0);
    minY = std::max(y, 0);
    maxX = ClampedEnd(x, w);
    maxY = ClampedEnd(y, h);
}

void RasterizerTemplateShaderBase::DrawLine(const ScreenVertex& a, const ScreenVertex& b) {
    if (lineRoutine != nullptr) lineRoutine(*this, a, b);
}

void RasterizerTemplateShaderBase::DrawPoint(const ScreenVertex& a) {
    if (pointRoutine != nullptr) pointRoutine(*this, a);
}

void RasterizerSubdivAffine::DrawTriangle(const ScreenVertex& a, const ScreenVertex& b,
                                          const ScreenVertex& c) {
    // The routine gets the full RasterizerSubdivAffine, so it can read perspective and
    // areaThreshold.
    if (triangleRoutine != nullptr) triangleRoutine(*this, a, b, c);
}

void RasterizerSubdivAffine::ClearRoutines() {
    triangleRoutine = nullptr;
    lineRoutine = nullptr;
    pointRoutine = nullptr;
}

}  // namespace swr
