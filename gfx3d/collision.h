// Collision tests of a 3D object's parts against oriented boxes, spheres, rays and cones.
//
// The tests read the triangle list of one animation frame of a part (positions only), in single
// precision; where a sign or a distance decides an answer it is taken in double precision, in which
// the products of two floats are exact. The part's own coordinates are placed in the world by a
// matrix (the 3D module's current level). Rays and cones are brought into the part's coordinates
// through the true inverse of that matrix; boxes and spheres are measured there against the frame's
// bounding sphere and then met by the triangles taken into the world. Translated, rotated and scaled
// objects answer as their geometry says (cones only where the scale is the same along every axis:
// unequal scales distort the cone). No threshold depends on the units: a triangle whose angle at its
// first vertex has a sine below 1e-8 has no area (it is met as its segment or point, and a ray does
// not hit it), so the same object under any uniform scale answers the same queries alike. Nothing
// is reported: an invalid or degenerate input, and an argument that is not a finite number, ends as
// no hit.
#pragma once

#include <cstdint>

#include "gfx3d/matrix_levels.h"
#include "gfx3d/mesh.h"
#include "gfx3d/vector3.h"

// ---- Geometry operations ----

// Separating-axis test of the box (centre, half axes h1, h2, h3) against triangle (v0, v1, v2):
// 1 when no axis separates them (touching counts), else 0. The axes are used unnormalised; a zero
// axis never separates, a number that is none does. A flat box (a half axis of no length) is tested
// across the face its other two axes span, a box of one axis across that axis, a point box as a
// point.
int32_t BoxMeshTest(Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3, Vec3 v0, Vec3 v1, Vec3 v2);
// 1 when the sphere reaches into the triangle (a distance below the radius), else 0; a triangle
// without area is met as its segment or point. count is the vertex count, 3; any other gives 0.
int32_t SphereMeshTest(const Vec3 triangle[3], Vec3 centre, int32_t count, float radius);
// Where the line through p0 and p1 meets the triangle (edges included), as a parameter of
// p0 + s (p1 - p0); 0 for no hit (no area, a parallel line, a miss, or a hit exactly at p0). The
// sides of the edges are decided from exact products, so whatever the triangle's shape an answer is
// wrong only where the line passes within rounding of an edge.
float RayMeshTest(const Vec3 triangle[3], Vec3 p0, Vec3 p1);
// 1 when the triangle meets the solid one-sided cone {X : u . (X - apex) >= |X - apex| c}, u of unit
// length and c the cosine of the half-angle, from 0 (the half-space ahead of the apex) to 1 (the
// axis ray): by a vertex inside, an edge passing through, or the axis passing through the face ahead
// of the apex (a triangle without area has no face). Decided in double precision. A c outside 0 to
// 1 is no cone: 0.
int32_t ConeMeshTest(Vec3 u, Vec3 apex, float c, const Vec3 triangle[3]);

// 1 when p lies in the plane of the convex polygon (up to rounding: 1e-5 of the polygon's size or of
// the largest coordinate) and inside it by the sides of its edges, decided exactly: a point on an
// edge is inside, one on a vertex outside; fewer than three vertices or no area is outside.
int32_t InsidePolygon(Vec3 p, const Vec3* polygon, int32_t count);
// 0 behind, 1 intersecting (|d| < r), 2 in front (d > r); d = n . centre - n . point is stored.
int32_t ClassifySphere(Vec3 centre, Vec3 normal, Vec3 point, float radius, float& distance);
// The point of segment ab nearest p (a for a segment shorter than 1e-8).
Vec3 ClosestPointOnSegment(Vec3 a, Vec3 b, Vec3 p);
// 1 when some edge of the polygon passes nearer the centre than the radius.
int32_t EdgeSphereTest(Vec3 centre, const Vec3* polygon, int32_t count, float radius);
// 1 when the segment's ends lie strictly on both sides of the polygon's plane and it crosses the
// plane inside the polygon.
int32_t SegmentPolygonTest(const Vec3* polygon, const Vec3 segment[2], int32_t count);
// Where the line of the segment meets the plane n . X + offset = 0 (the segment's start when
// parallel).
Vec3 SegmentPlanePoint(Vec3 normal, const Vec3 segment[2], float offset);

// The inverse of m taken as a rotation plus a translation: the 3x3 part transposed, the translation
// turned back through it. For a matrix with scale this is not its inverse.
void InvertRigidMatrix(Matrix4& m);
// The inverse of an affine m (last row 0, 0, 0, 1), computed in double; false, with inverse
// untouched, when m is singular or not finite, or its inverse is beyond the floats.
bool InvertAffineMatrix(const Matrix4& m, Matrix4& inverse);
// v replaced by its image as a point under m.
void TransformVector(const Matrix4& m, Vec3& v);

// ---- Part tests ----
// The frame-th frame of part, placed in the world by level. No hit for a frame the part lacks (an
// index compared unsigned), a frame of fewer than three vertices, a level that is not invertible,
// an argument that is not a finite number or a negative radius.

// The box of this centre and half axes (world coordinates).
int32_t CollidePartBox(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 centre, Vec3 h1, Vec3 h2,
                       Vec3 h3);
int32_t CollidePartSphere(const MeshObjectX& part, const Matrix4& level, uint32_t frame, float radius, Vec3 centre);
// The world distance along the ray to the nearest hit ahead of the origin, else the nearest behind
// it (negative), else 0; the direction's length does not matter (any length above 0). The origin
// and the unit direction are taken into the part's coordinates in double precision, so the
// distance is right to the floats' precision of the coordinates.
float CollidePartRay(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 origin, Vec3 direction);
// The cone with this apex, axis direction and half-angle in degrees, brought into the part's
// coordinates: 1.0 on a hit, else 0.0. The half-angle runs from 0 (the axis ray from the apex) to
// 90 (the half-space ahead of the plane through the apex across the axis). A cone is one-sided:
// any other angle (a negative one, one above 90, one that is no number) is no cone and hits
// nothing.
float CollidePartCone(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 apex, Vec3 direction,
                      float angle);

// How the ray tests merge their hits, triangle by triangle and part by part: the nearest hit ahead
// of the origin if there is one, else the nearest behind it, else 0. A hit of 0 is no hit.
struct RayHits {
    float ahead = 0;
    float behind = 0;

    void Take(float t) {
        if (t > 0 && (ahead > t || ahead == 0)) ahead = t;
        if (t < 0 && (behind < t || behind == 0)) behind = t;
    }
    float Result() const { return ahead != 0 ? ahead : behind; }
};
