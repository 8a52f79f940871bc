/*
 * Connects the translated program's collision commands to the 3D module. Each command narrows its
 * double arguments to floats, turns slot and frame into integers and asks the module for the
 * answer. When the line-report setting is on, it also draws the tested shape, coloured and sized
 * by that answer. Before the module exists every command returns 0 and draws nothing.
 */
#include "gfx3d/collision_commands.h"

#include <cmath>

#include "gfx3d/rainbows3d.h"
#include "runtime/convert.h"
#include "runtime/startup_settings.h"

namespace {

float Single(double value) { return static_cast<float>(value); }

// A frame number as the module takes it: a negative one wraps far past every part's frames.
uint32_t Frame(double frame) { return static_cast<uint32_t>(ToInt32(frame)); }

// The debug colour and size of a test's answer.
uint32_t HitColour(bool hit) { return hit ? 0x0000FFu : 0x00FF00u; }
// The debug line width or point size is 5 for a hit and 1 for a miss.
int32_t HitSize(bool hit) { return hit ? 5 : 1; }

}  // namespace

double CollideObjectSphere(double slot, double frame, double radius, double x, double y, double z) {
    if (Module3D == nullptr) return 0;
    const float centre[3] = {Single(x), Single(y), Single(z)};
    const bool hit = Module3D->CollideObjectSphere(ToInt32(slot), Frame(frame), Single(radius),
                                                   {centre[0], centre[1], centre[2]}) != 0;
    if (StartupSettings.lineReport != 0) Module3D->DrawSphere(centre, Single(radius), HitColour(hit), HitSize(hit));
    return hit ? 1.0 : 0.0;
}

double CollideObjectBox(double slot, double frame, double x, double y, double z, double sizeX, double sizeY,
                        double sizeZ) {
    if (Module3D == nullptr) return 0;
    const float centre[3] = {Single(x), Single(y), Single(z)};
    // Full sizes become half axes along the world axes: a size of 4 on x gives the half axis (2,
    // 0, 0).
    const float hx[3] = {Single(sizeX) * 0.5f, 0, 0};
    const float hy[3] = {0, Single(sizeY) * 0.5f, 0};
    const float hz[3] = {0, 0, Single(sizeZ) * 0.5f};
    auto vec = [](const float* v) { return Vec3{v[0], v[1], v[2]}; };
    const bool hit =
        Module3D->CollideObjectBox(ToInt32(slot), Frame(frame), vec(centre), vec(hx), vec(hz), vec(hy)) != 0;
    if (StartupSettings.lineReport != 0) Module3D->DrawBox(centre, hx, hz, hy, HitColour(hit), HitSize(hit));
    return hit ? 1.0 : 0.0;
}

double CollideObjectRay(double slot, double frame, double x, double y, double z, double dx, double dy, double dz) {
    if (Module3D == nullptr) return 0;
    const Vec3 origin{Single(x), Single(y), Single(z)};
    const Vec3 direction{Single(dx), Single(dy), Single(dz)};
    const float d = Module3D->CollideObjectRay(ToInt32(slot), Frame(frame), origin, direction);
    if (StartupSettings.lineReport != 0) {
        // The line's end comes from the same distance the test returned, so a miss draws a
        // fixed-length line along the direction.
        const Vec3 end = RayLineEnd(origin, direction, d);
        const float from[3] = {origin.x, origin.y, origin.z};
        const float to[3] = {end.x, end.y, end.z};
        // A miss, a hit behind the origin and a hit ahead each get their own colour, and only a
        // miss is drawn thin.
        const uint32_t colour = d == 0 ? 0x0000FFu : d < 0 ? 0x00FFFFu : 0x00FF00u;
        Module3D->DrawLine(from, to, colour, d == 0 ? 1.0f : 5.0f);
    }
    return d;
}

Vec3 RayLineEnd(Vec3 origin, Vec3 direction, float distance) {
    const float length = std::sqrt(Dot(direction, direction));
    if (length == 0) return origin;
    // Dividing by the direction's length makes the distance a world length: direction (0, 0, 2)
    // with distance 3 gives origin + (0, 0, 3), and a miss reaches 1000 units.
    return origin + direction * ((distance == 0 ? 1000.0f : distance) / length);
}
