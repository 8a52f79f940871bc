// The rasterizer kit: its record and the dispatch of each draw to the installed routine.
#include "platform/swr/rasterizer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string calls;

// Records the x of each vertex and the area threshold, so At(1), At(2), At(3) with a threshold of
// 9 adds "triangle 123 9;".
void Triangle(const swr::RasterizerSubdivAffine& r, const ScreenVertex& a, const ScreenVertex& b,
              const ScreenVertex& c) {
    calls += "triangle " + std::to_string(a.x) + std::to_string(b.x) + std::to_string(c.x) + " " +
             std::to_string(r.areaThreshold) + ";";
}
// Records varyingCount, which shows the routine is handed the rasterizer that dispatched it.
void Line(const swr::RasterizerTemplateShaderBase& r, const ScreenVertex& a, const ScreenVertex& b) {
    calls += "line " + std::to_string(a.x) + std::to_string(b.x) + " " + std::to_string(r.varyingCount) + ";";
}
// Records minX, so after a clip rectangle starting at column 4 a point at 6 adds "point 6 4;".
void Point(const swr::RasterizerTemplateShaderBase& r, const ScreenVertex& a) {
    calls += "point " + std::to_string(a.x) + " " + std::to_string(r.minX) + ";";
}

// Only x is set; the rest of the vertex keeps its default values.
ScreenVertex At(int32_t x) {
    ScreenVertex v;
    v.x = x;
    return v;
}

TEST(SwrRasterizer, StartsEmptyWithThePerspectiveSwitchSet) {
    swr::RasterizerSubdivAffine r;
    EXPECT_EQ(r.minX, 0);
    EXPECT_EQ(r.maxY, 0);
    EXPECT_EQ(r.interlaceOffset, 0);
    EXPECT_EQ(r.interlaceMask, 0);
    EXPECT_EQ(r.VaryingCount(), 0);
    // The perspective switch is the one field that does not start at zero.
    EXPECT_EQ(r.perspective, 1);
    EXPECT_EQ(r.areaThreshold, 0);
    EXPECT_EQ(sizeof(ScreenVertex), 48u);
}

TEST(SwrRasterizer, DrawsOnlyThroughInstalledRoutines) {
    swr::RasterizerSubdivAffine r;
    swr::IRasterizer& i = r;
    calls.clear();
    i.DrawTriangle(At(1), At(2), At(3));
    i.DrawLine(At(1), At(2));
    i.DrawPoint(At(1));
    // With no routine installed, each draw call does nothing.
    EXPECT_EQ(calls, "");

    r.triangleRoutine = Triangle;
    r.lineRoutine = Line;
    r.pointRoutine = Point;
    r.varyingCount = 5;
    r.areaThreshold = 9;
    // Setting the clip through the interface reaches minX, which Point then records.
    i.SetClipRect(4, 0, 10, 10);
    i.DrawTriangle(At(1), At(2), At(3));
    i.DrawLine(At(4), At(5));
    i.DrawPoint(At(6));
    EXPECT_EQ(calls, "triangle 123 9;line 45 5;point 6 4;");
    EXPECT_EQ(i.VaryingCount(), 5);

    // ClearRoutines returns the rasterizer to drawing nothing.
    r.ClearRoutines();
    calls.clear();
    i.DrawTriangle(At(1), At(2), At(3));
    i.DrawLine(At(1), At(2));
    i.DrawPoint(At(1));
    EXPECT_EQ(calls, "");
}

TEST(SwrRasterizer, ClipRectangleIsClampedAtZero) {
    struct Case {
        int32_t x, y, w, h, minX, minY, maxX, maxY;
    };
    // Each case gives the max as x + w and y + h clamped at zero, so -10 and 100 give 0 and 90,
    // and -20 and 10 give 0 and 0.
    const Case cases[] = {
        {-10, -5, 100, 50, 0, 0, 90, 45},
        {0, 0, 320, 240, 0, 0, 320, 240},
        {5, 6, 0, 0, 5, 6, 5, 6},
        {-20, -20, 10, 10, 0, 0, 0, 0},
        {0x7FFFFFFF, 0, 1, 0, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0},  // no wrap past the largest column
    };
    swr::RasterizerTemplateShaderBase* r = new swr::RasterizerSubdivAffine;
    for (const Case& c : cases) {
        r->SetClipRect(c.x, c.y, c.w, c.h);
        EXPECT_EQ(r->minX, c.minX);
        EXPECT_EQ(r->minY, c.minY);
        EXPECT_EQ(r->maxX, c.maxX);
        EXPECT_EQ(r->maxY, c.maxY);
    }
    delete r;
}

}  // namespace
