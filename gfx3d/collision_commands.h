// The collision commands as the translated program calls them: slot and frame are whole numbers,
// the rest single floats. With the line-report flag set each test also hands its shape to the 3D
// module's debug drawing (blue and larger on a hit). Before start-up has created the module they
// answer 0.
#pragma once

#include "gfx3d/vector3.h"

// 1.0 when the sphere touches the slot's object at frame, else 0.0.
double CollideObjectSphere(double slot, double frame, double radius, double x, double y, double z);
// The box of this centre and full sizes along the world's axes: 1.0 on a hit, else 0.0.
double CollideObjectBox(double slot, double frame, double x, double y, double z, double sizeX, double sizeY,
                        double sizeZ);
// The distance to the nearest hit ahead of the origin, else to the nearest behind it (negative),
// else 0.
double CollideObjectRay(double slot, double frame, double x, double y, double z, double dx, double dy, double dz);

// Where the ray's debug line ends: distance along the direction from the origin, or 1000 when the
// ray hit nothing (distance 0); the origin for a direction of no length.
Vec3 RayLineEnd(Vec3 origin, Vec3 direction, float distance);
