// Collision tests: the geometry operations, the part tests under plain and transformed levels,
// objects of several parts and frames through the module, and the collision commands.
#include "gfx3d/collision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <random>
#include <vector>

#include "gfx3d/collision_commands.h"
#include "gfx3d/gfx3d_commands.h"
#include "gfx3d/rainbows3d.h"
#include "runtime/startup_settings.h"

namespace {

// Adds a frame of these triangles (positions only) to part; the bounds follow from them.
void AddFrame(MeshObjectX& part, std::initializer_list<Vec3> positions) {
    MeshFrame& frame = part.AddFrame();
    for (const Vec3& p : positions) {
        MeshVertex v{};
        v.position = p;
        frame.triangles.Add(v);
    }
    part.ComputeFrameBounds();
}

// The square (0, 0) to (4, 4) at height z, as two triangles; its bounds: centre (2, 2, z), radius
// the square root of 8.
void AddSquare(MeshObjectX& part, float z) {
    AddFrame(part, {{0, 0, z}, {4, 0, z}, {0, 4, z}, {4, 0, z}, {4, 4, z}, {0, 4, z}});
}

void ExpectVec(Vec3 actual, Vec3 expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
}

// ---- Geometry operations ------------------------------------------------------------------------

const Vec3 kTriangle[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};

TEST(CollisionGeometry, InsidePolygonEdgesAndVertices) {
    struct Case {
        Vec3 point;
        int32_t count;
        int32_t inside;
    };
    const Case cases[] = {
        {{1, 1, 0}, 3, 1},      // inside
        {{2, 0, 0}, 3, 1},      // on an edge, between its ends
        {{2, 2, 0}, 3, 1},      // on the long edge
        {{0, 0, 0}, 3, 0},      // on a vertex
        {{4, 0, 0}, 3, 0},      // on another vertex
        {{3, 3, 0}, 3, 0},      // beyond the long edge
        {{1, 1, 0}, 0, 0},      // no vertices
        {{1, 1, 5}, 3, 0},      // above the triangle: the angles no longer make a full turn
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InsidePolygon(c.point, kTriangle, c.count), c.inside)
            << c.point.x << ", " << c.point.y << ", " << c.point.z;
    }
}

TEST(CollisionGeometry, ClassifySphereAndClosestPoint) {
    float d = 0;
    EXPECT_EQ(ClassifySphere({0, 0, 2}, {0, 0, 1}, {5, 5, 0}, 2, d), 0);  // distance equal to the radius
    EXPECT_EQ(d, 2.0f);
    EXPECT_EQ(ClassifySphere({0, 0, 3}, {0, 0, 1}, {5, 5, 0}, 2, d), 2);
    EXPECT_EQ(ClassifySphere({0, 0, -1.5f}, {0, 0, 1}, {5, 5, 0}, 2, d), 1);
    EXPECT_EQ(d, -1.5f);
    EXPECT_EQ(ClassifySphere({0, 0, -3}, {0, 0, 1}, {5, 5, 0}, 2, d), 0);

    ExpectVec(ClosestPointOnSegment({0, 0, 0}, {4, 0, 0}, {6, 1, 0}), {4, 0, 0});   // beyond b
    ExpectVec(ClosestPointOnSegment({0, 0, 0}, {4, 0, 0}, {-1, 1, 0}), {0, 0, 0});  // before a
    ExpectVec(ClosestPointOnSegment({0, 0, 0}, {4, 0, 0}, {1, 3, 0}), {1, 0, 0});
    ExpectVec(ClosestPointOnSegment({1, 1, 1}, {1, 1, 1.000000001f}, {9, 9, 9}), {1, 1, 1});  // too short

    EXPECT_EQ(EdgeSphereTest({2, -2, 0}, kTriangle, 3, 2), 0);  // distance 2 to the edge: not below
    EXPECT_EQ(EdgeSphereTest({2, -2, 0}, kTriangle, 3, 2.5f), 1);
    EXPECT_EQ(EdgeSphereTest({2, -2, 0}, kTriangle, 0, 9), 0);
}

TEST(CollisionGeometry, SegmentsAndPlanes) {
    const Vec3 through[2] = {{1, 1, 3}, {1, 1, -1}};
    const Vec3 touching[2] = {{1, 1, 3}, {1, 1, 0}};  // ends on the plane: not strictly across
    const Vec3 beside[2] = {{5, 5, 3}, {5, 5, -1}};
    EXPECT_EQ(SegmentPolygonTest(kTriangle, through, 3), 1);
    EXPECT_EQ(SegmentPolygonTest(kTriangle, touching, 3), 0);
    EXPECT_EQ(SegmentPolygonTest(kTriangle, beside, 3), 0);
    ExpectVec(SegmentPlanePoint({0, 0, 1}, through, -2), {1, 1, 2});
    const Vec3 parallel[2] = {{1, 1, 3}, {2, 1, 3}};
    ExpectVec(SegmentPlanePoint({0, 0, 1}, parallel, 0), {1, 1, 3});
}

TEST(CollisionGeometry, RayMeshTest) {
    EXPECT_EQ(RayMeshTest(kTriangle, {1, 1, 5}, {1, 1, 4}), 5.0f);
    EXPECT_EQ(RayMeshTest(kTriangle, {1, 1, 5}, {1, 1, 3}), 2.5f);  // a parameter of the line
    EXPECT_EQ(RayMeshTest(kTriangle, {1, 1, -3}, {1, 1, -4}), -3.0f);
    EXPECT_EQ(RayMeshTest(kTriangle, {2, 0, 5}, {2, 0, 4}), 5.0f);  // through an edge
    EXPECT_EQ(RayMeshTest(kTriangle, {0, 4, 5}, {0, 4, 4}), 5.0f);  // through a vertex
    EXPECT_EQ(RayMeshTest(kTriangle, {3, 3, 5}, {3, 3, 4}), 0.0f);
    EXPECT_EQ(RayMeshTest(kTriangle, {1, 1, 5}, {2, 1, 5}), 0.0f);  // parallel
    EXPECT_EQ(RayMeshTest(kTriangle, {1, 1, 0}, {1, 1, 1}), 0.0f);  // hit at the start
    const Vec3 flat[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_EQ(RayMeshTest(flat, {1, 0, 5}, {1, 0, 4}), 0.0f);
}

TEST(CollisionGeometry, BoxMeshTest) {
    const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    const Vec3 t0 = kTriangle[0], t1 = kTriangle[1], t2 = kTriangle[2];
    EXPECT_EQ(BoxMeshTest({1, 1, 0}, x, y, z, t0, t1, t2), 1);      // overlaps
    EXPECT_EQ(BoxMeshTest({1, 1, 1}, x, y, z, t0, t1, t2), 1);      // its face touches the plane
    EXPECT_EQ(BoxMeshTest({1, 1, 1.5f}, x, y, z, t0, t1, t2), 0);   // above
    EXPECT_EQ(BoxMeshTest({5, 1, 0}, x, y, z, t0, t1, t2), 1);      // touches the vertex's side
    EXPECT_EQ(BoxMeshTest({3.5f, 3.5f, 0}, x, y, z, t0, t1, t2), 0);  // beyond the long edge
    EXPECT_EQ(BoxMeshTest({3, 3, 0}, x, y, z, t0, t1, t2), 1);      // its corner on the long edge
    // Turned 45 degrees about z: its face from (2, 2) along the long edge, then a quarter beyond.
    const float h = 0.5f;
    EXPECT_EQ(BoxMeshTest({2.5f, 2.5f, 0}, {h, h, 0}, {-h, h, 0}, z, t0, t1, t2), 1);
    EXPECT_EQ(BoxMeshTest({2.75f, 2.75f, 0}, {h, h, 0}, {-h, h, 0}, z, t0, t1, t2), 0);
}

TEST(CollisionGeometry, SphereMeshTest) {
    EXPECT_EQ(SphereMeshTest(kTriangle, {1, 1, 2}, 3, 2), 0);  // plane distance equal to the radius
    EXPECT_EQ(SphereMeshTest(kTriangle, {1, 1, 2}, 3, 2.5f), 1);
    EXPECT_EQ(SphereMeshTest(kTriangle, {1, 1, -1.5f}, 3, 2), 1);  // from behind
    EXPECT_EQ(SphereMeshTest(kTriangle, {2, -2, 0}, 3, 2), 0);     // edge distance equal to the radius
    EXPECT_EQ(SphereMeshTest(kTriangle, {2, -2, 0}, 3, 2.5f), 1);
    EXPECT_EQ(SphereMeshTest(kTriangle, {-3, -4, 0}, 3, 5.5f), 1);  // nearest a vertex
    EXPECT_EQ(SphereMeshTest(kTriangle, {-3, -4, 0}, 3, 5), 0);
}

TEST(CollisionGeometry, ConeMeshTest) {
    const Vec3 down{0, 0, -1};
    const float cos10 = 0.98480775f, cos15 = 0.96592583f;
    EXPECT_EQ(ConeMeshTest(down, {0, 0, 5}, cos10, kTriangle), 1);  // a vertex on the axis
    EXPECT_EQ(ConeMeshTest(down, {1, 1, 5}, cos10, kTriangle), 1);  // through the face only
    EXPECT_EQ(ConeMeshTest({0, 0, 1}, {1, 1, 5}, cos10, kTriangle), 0);  // wholly behind the apex
    // Apex beside the edge y = 0, one unit away at the plane: a radius of 5 tan 15 = 1.34 there
    // crosses the edge, one of 5 tan 10 = 0.88 does not.
    EXPECT_EQ(ConeMeshTest(down, {2, -1, 5}, cos15, kTriangle), 1);
    EXPECT_EQ(ConeMeshTest(down, {2, -1, 5}, cos10, kTriangle), 0);
    // A cosine of 0 is the half-space ahead of the apex; one outside 0 to 1 is no cone.
    EXPECT_EQ(ConeMeshTest(down, {2, -1, 5}, 0, kTriangle), 1);
    EXPECT_EQ(ConeMeshTest(down, {2, -1, -5}, 0, kTriangle), 0);
    EXPECT_EQ(ConeMeshTest(down, {1, 1, 5}, -cos10, kTriangle), 0);
    EXPECT_EQ(ConeMeshTest(down, {1, 1, 5}, 1.5f, kTriangle), 0);
    EXPECT_EQ(ConeMeshTest(down, {1, 1, 5}, std::nanf(""), kTriangle), 0);
}

TEST(CollisionGeometry, MatrixInverses) {
    // Turned a quarter about z, then moved by (1, 2, 3): x -> y, y -> -x.
    Matrix4 m = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}};
    Matrix4 rigid = m;
    InvertRigidMatrix(rigid);
    const Matrix4 expected = {{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -2, 1, -3, 1}};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rigid.m[i], expected.m[i]) << i;
    Matrix4 inverse;
    ASSERT_TRUE(InvertAffineMatrix(m, inverse));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inverse.m[i], expected.m[i]) << i;

    // With a scale of 2 the rigid inverse is not one: the 3x3 part of m times it is 4 I.
    Matrix4 scaled = {{0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}};
    Matrix4 wrong = scaled;
    InvertRigidMatrix(wrong);
    const Matrix4 product = MatrixMultiply(scaled, wrong);
    for (int i : {0, 5, 10}) EXPECT_EQ(product.m[i], 4.0f);
    ASSERT_TRUE(InvertAffineMatrix(scaled, inverse));
    const Matrix4 scaledInverse = {{0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -1, 0.5f, -1.5f, 1}};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inverse.m[i], scaledInverse.m[i]) << i;
    Vec3 p{1, 2, 3};
    TransformVector(scaled, p);
    ExpectVec(p, {-3, 4, 9});

    Matrix4 flat = kIdentity4;
    flat.m[10] = 0;
    inverse = kIdentity4;
    EXPECT_FALSE(InvertAffineMatrix(flat, inverse));
    EXPECT_EQ(inverse.m[10], 1.0f);
}

// ---- Part tests ---------------------------------------------------------------------------------

// Where the part's coordinates lie in the world: the identity, or a level that scales by 2, turns a
// quarter about z and moves by (10, -20, 30), so that part point (x, y, z) is world point
// (10 - 2y, 2x - 20, 2z + 30).
struct Placement {
    const char* name;
    bool transformed;

    Vec3 Point(Vec3 p) const { return transformed ? Vec3{10 - 2 * p.y, 2 * p.x - 20, 2 * p.z + 30} : p; }
    Vec3 Direction(Vec3 d) const { return transformed ? Vec3{-2 * d.y, 2 * d.x, 2 * d.z} : d; }
    float Length(float l) const { return transformed ? 2 * l : l; }
    Matrix4 Level() const {
        if (!transformed) return kIdentity4;
        MatrixLevels levels;
        levels.SetTranslation(10, -20, 30);
        levels.SetScale(2, 2, 2);
        levels.QueueRotation(90, 0, 0, 1);
        return levels.Update();
    }
    friend void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }
};

class PartTest : public testing::TestWithParam<Placement> {
protected:
    void SetUp() override {
        AddSquare(square, 0);
        AddFrame(layers, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 3}, {4, 0, 3}, {0, 4, 3}});
        level = GetParam().Level();
    }

    float Ray(const MeshObjectX& part, Vec3 origin, Vec3 direction) {
        return CollidePartRay(part, level, 0, GetParam().Point(origin), GetParam().Direction(direction));
    }
    int32_t Sphere(Vec3 centre, float radius) {
        return CollidePartSphere(square, level, 0, GetParam().Length(radius), GetParam().Point(centre));
    }
    int32_t Box(Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3) {
        const Placement& p = GetParam();
        return CollidePartBox(square, level, 0, p.Point(centre), p.Direction(h1), p.Direction(h2), p.Direction(h3));
    }
    float Cone(Vec3 apex, Vec3 direction, float angle) {
        return CollidePartCone(square, level, 0, GetParam().Point(apex), GetParam().Direction(direction), angle);
    }

    MeshObjectX square, layers;
    Matrix4 level;
};

// The answers, written for the part's own coordinates; a transformed level scales distances by 2.
// Cases on a boundary (distance equal to the radius) are taken only where the coordinates stay
// exact; under the turned level the boundary sits a hundredth away instead.

TEST_P(PartTest, Ray) {
    const float k = GetParam().Length(1);
    EXPECT_FLOAT_EQ(Ray(square, {1, 1, 5}, {0, 0, -1}), 5 * k);
    EXPECT_FLOAT_EQ(Ray(square, {1, 1, 5}, {0, 0, -8}), 5 * k);          // the length does not count
    EXPECT_FLOAT_EQ(Ray(square, {1, 1, 5}, {0, 0, -0.125f}), 5 * k);
    EXPECT_FLOAT_EQ(Ray(square, {1, 1, -3}, {0, 0, -1}), -3 * k);        // behind
    EXPECT_NEAR(Ray(square, {3, 4, 2}, {-2, -1, -2}), 3 * k, 1e-5);     // slanted, through (1, 3, 0)
    EXPECT_EQ(Ray(square, {5, 5, 5}, {0, 0, -1}), 0.0f);                 // beside
    EXPECT_EQ(Ray(square, {1, 1, 5}, {1, 0, 0}), 0.0f);                  // parallel
    EXPECT_EQ(Ray(square, {1, 1, 5}, {0, 0, 0}), 0.0f);                  // no direction
    // Layers at z = 0 and z = 3: the nearest ahead wins over any behind, else the nearest behind.
    EXPECT_FLOAT_EQ(Ray(layers, {1, 1, 1}, {0, 0, 1}), 2 * k);
    EXPECT_FLOAT_EQ(Ray(layers, {1, 1, 4}, {0, 0, 1}), -1 * k);
    EXPECT_FLOAT_EQ(Ray(layers, {1, 1, 5}, {0, 0, -1}), 2 * k);
}

TEST_P(PartTest, Sphere) {
    const bool exact = !GetParam().transformed;
    const float edge = exact ? 0 : 0.01f;
    EXPECT_EQ(Sphere({3, 1, 2}, 2.5f), 1);                // reaches the face
    EXPECT_EQ(Sphere({3, 1, 2 + edge}, 2), 0);            // plane distance equal to the radius
    EXPECT_EQ(Sphere({3, 1, -1.5f}, 2), 1);               // from below
    EXPECT_EQ(Sphere({6, 2, 0}, 2.5f), 1);                // past the edge x = 4, within reach
    EXPECT_EQ(Sphere({6 + edge, 2, 0}, 2), 0);            // edge distance equal to the radius
    EXPECT_EQ(Sphere({-3, -4, 0}, 5.5f), 1);              // nearest the first vertex
    EXPECT_EQ(Sphere({0, 0, 3 + edge}, 3), 0);            // touching the first vertex only
    EXPECT_EQ(Sphere({0, 0, 1}, 100), 1);                 // holding the whole square
    EXPECT_EQ(Sphere({20, 20, 20}, 1), 0);
}

TEST_P(PartTest, Box) {
    const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    const float edge = GetParam().transformed ? 0.01f : 0;
    EXPECT_EQ(Box({2, 2, 1 - edge}, x, y, z), 1);         // its face on the square
    EXPECT_EQ(Box({2, 2, 0}, x, y, z), 1);                // through it
    EXPECT_EQ(Box({2, 2, 1.5f}, x, y, z), 0);             // above
    EXPECT_EQ(Box({5 - edge, 2, 0}, x, y, z), 1);         // touching the edge x = 4
    EXPECT_EQ(Box({5.5f, 5.5f, 0}, x, y, z), 0);          // beyond the corner
    // Over the corner (4, 4): the half diagonal plus the frame's radius reaches the frame's
    // centre (sqrt 3 + sqrt 8 > 3.57), their squares do not (3 + 8 < 12.75).
    EXPECT_EQ(Box({4.5f, 4.5f, 0.5f}, x, y, z), 1);
    EXPECT_EQ(Box({2, 2, 20}, x * 10, y * 10, z * 10), 0);
}

TEST_P(PartTest, Cone) {
    const Vec3 down{0, 0, -1};
    EXPECT_EQ(Cone({0, 0, 5}, down, 10), 1.0f);           // a vertex on the axis
    EXPECT_EQ(Cone({1, 1, 5}, down, 10), 1.0f);           // the face only
    EXPECT_EQ(Cone({1, 1, 5}, {0, 0, 1}, 10), 0.0f);      // pointing away
    EXPECT_EQ(Cone({2, -1, 5}, down, 15), 1.0f);          // across the edge y = 0
    EXPECT_EQ(Cone({2, -1, 5}, down, 10), 0.0f);
    EXPECT_EQ(Cone({2, -1, 5}, down * 7, 15), 1.0f);      // the direction's length does not count
    EXPECT_EQ(Cone({1, 1, 5}, {0, 0, 0}, 10), 0.0f);      // no axis
    // Off the frame's bounding sphere's axis: a circle of radius 10 tan 10 = 1.76 around (5.5, 2)
    // at the square's height reaches over the edge x = 4.
    EXPECT_EQ(Cone({5.5f, 2, 10}, down, 10), 1.0f);
    EXPECT_EQ(Cone({6.5f, 2, 10}, down, 10), 0.0f);
    // The frame's centre behind the apex, the apex outside its bounding sphere, and still the wide
    // cone takes in the corner (4, 0, 0).
    EXPECT_EQ(Cone({3, 2, 5}, {1, 0, 0}, 85), 1.0f);
    EXPECT_EQ(Cone({5, 2, 5}, {1, 0, 0}, 85), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, PartTest, testing::Values(Placement{"identity", false}, Placement{"scaled", true}),
                         [](const testing::TestParamInfo<Placement>& info) { return info.param.name; });

TEST(CollidePart, UnequalScales) {
    // Stretched four times along z: the layers at z = 0 and 3 stand at world z = 0 and 12, and a
    // world sphere is an ellipsoid among the part's coordinates.
    MatrixLevels levels;
    levels.SetScale(1, 1, 4);
    const Matrix4& level = levels.Update();
    MeshObjectX layers;
    AddFrame(layers, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 3}, {4, 0, 3}, {0, 4, 3}});
    EXPECT_EQ(CollidePartSphere(layers, level, 0, 1, {1, 1, 2}), 0);
    EXPECT_EQ(CollidePartSphere(layers, level, 0, 2, {1, 1, 1.5f}), 1);
    EXPECT_EQ(CollidePartSphere(layers, level, 0, 1, {1, 1, 10.5f}), 0);
    EXPECT_EQ(CollidePartSphere(layers, level, 0, 1, {1, 1, 11.5f}), 1);
    const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    EXPECT_EQ(CollidePartBox(layers, level, 0, {1, 1, 2.5f}, x, y, z), 0);
    EXPECT_EQ(CollidePartBox(layers, level, 0, {1, 1, 1}, x, y, z), 1);
    EXPECT_EQ(CollidePartBox(layers, level, 0, {1, 1, 10.5f}, x, y, z * 2), 1);
    EXPECT_EQ(CollidePartRay(layers, level, 0, {1, 1, 5}, {0, 0, -1}), 5.0f);
    EXPECT_EQ(CollidePartRay(layers, level, 0, {1, 1, 5}, {0, 0, 1}), 7.0f);
}

TEST(CollidePart, FramesAndDegenerateParts) {
    MeshObjectX part;
    AddSquare(part, 0);
    AddSquare(part, 2);
    const Vec3 origin{1, 1, 5}, down{0, 0, -1};
    EXPECT_EQ(CollidePartRay(part, kIdentity4, 0, origin, down), 5.0f);
    EXPECT_EQ(CollidePartRay(part, kIdentity4, 1, origin, down), 3.0f);  // the tested frame's triangles
    EXPECT_EQ(CollidePartSphere(part, kIdentity4, 1, 0.5f, {1, 1, 2}), 1);
    EXPECT_EQ(CollidePartSphere(part, kIdentity4, 0, 0.5f, {1, 1, 2}), 0);
    for (uint32_t frame : {2u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CollidePartRay(part, kIdentity4, frame, origin, down), 0.0f);
        EXPECT_EQ(CollidePartSphere(part, kIdentity4, frame, 100, origin), 0);
        EXPECT_EQ(CollidePartBox(part, kIdentity4, frame, origin, {9, 0, 0}, {0, 9, 0}, {0, 0, 9}), 0);
        EXPECT_EQ(CollidePartCone(part, kIdentity4, frame, origin, down, 45), 0.0f);
    }

    // A flattening level has no inverse: nothing is hit.
    Matrix4 flat = kIdentity4;
    flat.m[10] = 0;
    EXPECT_EQ(CollidePartRay(part, flat, 0, origin, down), 0.0f);

    MeshObjectX empty, shortFrame;
    AddFrame(shortFrame, {{0, 0, 0}, {4, 0, 0}});
    for (const MeshObjectX* p : {&empty, &shortFrame}) {
        EXPECT_EQ(CollidePartRay(*p, kIdentity4, 0, {1, 0, 5}, down), 0.0f);
        EXPECT_EQ(CollidePartSphere(*p, kIdentity4, 0, 100, origin), 0);
    }
}

// ---- The module's objects and the commands ------------------------------------------------------

class ObjectCollisionTest : public testing::Test {
protected:
    void SetUp() override {
        saved = Module3D;
        Module3D = &module;
        savedLineReport = StartupSettings.lineReport;
    }
    void TearDown() override {
        Module3D = saved;
        StartupSettings.lineReport = savedLineReport;
    }

    // n parts in slot, each without frames yet.
    MeshObjectX* Parts(int32_t slot, int32_t n) {
        ObjectSlot& s = *module.Slot(slot);
        Rainbows3D::ResizeParts(s.parts, n);
        s.parts.count = n;
        s.loaded = 1;
        return s.parts.data;
    }

    Rainbows3D module{nullptr};
    Rainbows3D* saved = nullptr;
    int32_t savedLineReport = 0;
};

TEST_F(ObjectCollisionTest, PartsMergeUnderTheCurrentLevel) {
    // Part 0: a square at z = 0 in frame 0 and at z = 6 in frame 1; part 1 has no frames; part 2: a
    // square at z = 2 (frame 0 only).
    MeshObjectX* parts = Parts(5, 3);
    AddSquare(parts[0], 0);
    AddSquare(parts[0], 6);
    AddSquare(parts[2], 2);

    const Vec3 down{0, 0, -1};
    EXPECT_EQ(module.CollideObjectRay(5, 0, {1, 1, 5}, down), 3.0f);   // part 2 is nearer
    EXPECT_EQ(module.CollideObjectRay(5, 0, {1, 1, 1}, down), 1.0f);   // ahead of behind
    EXPECT_EQ(module.CollideObjectRay(5, 0, {1, 1, -1}, down), -1.0f);  // the nearer behind
    EXPECT_EQ(module.CollideObjectRay(5, 1, {1, 1, 5}, down), -1.0f);   // part 0's frame 1 only
    EXPECT_EQ(module.CollideObjectSphere(5, 0, 0.5f, {1, 1, 2.25f}), 1);  // part 2
    EXPECT_EQ(module.CollideObjectSphere(5, 1, 0.5f, {1, 1, 2.25f}), 0);  // part 2 has no frame 1
    EXPECT_EQ(module.CollideObjectBox(5, 0, {1, 1, 2.5f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1);
    EXPECT_EQ(module.CollideObjectBox(5, 0, {1, 1, 4}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 0);
    EXPECT_EQ(module.CollideObjectCone(5, 0, {1, 1, 1}, {0, 0, 1}, 10), 1.0f);
    EXPECT_EQ(module.CollideObjectCone(5, 1, {1, 1, 1}, {0, 0, -1}, 10), 0.0f);

    // The current level places the object: pushed and moved down by 1, then popped.
    module.levels.Push();
    module.levels.SetTranslation(0, 0, -1);
    EXPECT_EQ(module.CollideObjectRay(5, 0, {1, 1, 5}, down), 4.0f);
    EXPECT_EQ(module.CollideObjectSphere(5, 0, 0.5f, {1, 1, 2.25f}), 0);
    module.levels.Pop();
    EXPECT_EQ(module.CollideObjectRay(5, 0, {1, 1, 5}, down), 3.0f);

    // Empty slots and slots outside the table answer 0.
    for (int32_t slot : {6, -1, 4096, INT32_MIN}) {
        EXPECT_EQ(module.CollideObjectRay(slot, 0, {1, 1, 5}, down), 0.0f);
        EXPECT_EQ(module.CollideObjectSphere(slot, 0, 100, {1, 1, 5}), 0);
        EXPECT_EQ(module.CollideObjectBox(slot, 0, {1, 1, 5}, {9, 0, 0}, {0, 9, 0}, {0, 0, 9}), 0);
        EXPECT_EQ(module.CollideObjectCone(slot, 0, {1, 1, 5}, down, 45), 0.0f);
    }
}

TEST_F(ObjectCollisionTest, Commands) {
    AddSquare(Parts(7, 1)[0], 0);
    for (int32_t lineReport : {0, 1}) {
        StartupSettings.lineReport = lineReport;
        EXPECT_EQ(CollideObjectRay(7, 0, 1, 1, 5, 0, 0, -2), 5.0);
        EXPECT_EQ(CollideObjectRay(7, 0, 1, 1, -3, 0, 0, -2), -3.0);
        EXPECT_EQ(CollideObjectRay(7, 0, 9, 9, 5, 0, 0, -2), 0.0);
        EXPECT_EQ(CollideObjectSphere(7, 0, 2.5, 3, 1, 2), 1.0);
        EXPECT_EQ(CollideObjectSphere(7, 0, 2, 3, 1, 2), 0.0);
        EXPECT_EQ(CollideObjectBox(7, 0, 2, 2, 1, 2, 2, 2), 1.0);  // full sizes: its face on the square
        EXPECT_EQ(CollideObjectBox(7, 0, 2, 2, 1.5, 2, 2, 2), 0.0);
        EXPECT_EQ(CollideObjectBox(7, 0, 2, 2, 2, 2, 2, 4), 1.0);  // the z size is the z size
    }
    // Frame and slot numbers as whole numbers: 0.9 is frame 0, -1 no frame, 7.5 slot 7.
    EXPECT_EQ(CollideObjectRay(7.5, 0.9, 1, 1, 5, 0, 0, -1), 5.0);
    EXPECT_EQ(CollideObjectRay(7, -1, 1, 1, 5, 0, 0, -1), 0.0);
    EXPECT_EQ(CollideObjectSphere(7, -1, 100, 1, 1, 5), 0.0);

    Module3D = nullptr;
    EXPECT_EQ(CollideObjectRay(7, 0, 1, 1, 5, 0, 0, -1), 0.0);
    EXPECT_EQ(CollideObjectSphere(7, 0, 100, 1, 1, 5), 0.0);
    EXPECT_EQ(CollideObjectBox(7, 0, 2, 2, 0, 2, 2, 2), 0.0);
}

// Objects, levels and queries where the geometry decides against rounding, degenerate shapes and
// numbers that are none. The objects' coordinates are what the quantiser leaves of a built object.
TEST_F(ObjectCollisionTest, AnswersAsTheGeometry) {
    enum Object { kRight, kNeedle, kTilted, kLeaning, kSliver, kTiny, kObjects };
    const float q = 0.37f;  // a quantiser's step that makes collinear bytes a sliver of floats
    const std::vector<Vec3> objects[kObjects] = {
        {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}},
        {{0, 0, 0}, {255, 255, 0}, {255, 255, 0}},              // no area: a segment
        // Turned 47 degrees about x it is (-3, 0, 9), (5, 14, 23), (-2, 14, 31): 9 or more above z = 0.
        {{-3, 6.582183f, 6.137985f}, {5, 26.369112f, 5.447011f}, {-2, 32.219940f, 10.902997f}},
        {{0, 0, 0}, {255, 0, 0}, {0, 255, 255}},                // in the plane z = y
        {{128 * q, 128 * q, 128 * q}, {80 * q, 113 * q, 113 * q}, {144 * q, 133 * q, 133 * q}},
        {{0, 0, 0}, {2e-4f, 0, 0}, {0, 2e-4f, 0}},  // the bounds give it a radius of 0
    };
    enum Level { kIdentity, kSmall, kFar, kTurned };
    enum Kind { kSphere, kBox, kRay, kCone };
    struct Row {
        const char* what;
        Object object;
        Level level;
        Kind kind;
        double a[7];  // sphere: radius, centre; box: centre, sizes; ray: origin, direction; cone: apex,
                      // direction, angle
        double expected;
    };
    const double nan = std::nan(""), inf = INFINITY;
    const Row rows[] = {
        {"sphere 1.41 from a segment, radius 0.001", kNeedle, kIdentity, kSphere, {0.001, 128.5, 126.5, 0}, 0},
        {"sphere 1.41 from a segment, radius 1.5", kNeedle, kIdentity, kSphere, {1.5, 128.5, 126.5, 0}, 1},
        {"sphere 2.84 beyond the long edge, radius 0.6", kRight, kIdentity, kSphere, {0.6, 129.48, 129.48, 0.5}, 0},
        {"sphere 2.84 beyond the long edge, radius 3", kRight, kIdentity, kSphere, {3, 129.48, 129.48, 0.5}, 1},
        {"sphere reaching a triangle with legs of 0.0128", kRight, kSmall, kSphere, {0.002, 0.003, 0.003, 0.001}, 1},
        {"sphere 0.0011 short of it", kRight, kSmall, kSphere, {0.0009, 0.003, 0.003, 0.002}, 0},
        {"sphere 1e-4 from a triangle of legs 2e-4", kTiny, kIdentity, kSphere, {1.5e-4, 3e-4, 0, 0}, 1},
        {"sphere of negative radius", kRight, kIdentity, kSphere, {-5, 1, 1, 0}, 0},
        {"sphere of no radius", kRight, kIdentity, kSphere, {0, 1, 1, 0}, 0},
        {"sphere of radius none", kRight, kIdentity, kSphere, {nan, 1, 1, 0}, 0},
        {"sphere of infinite radius", kRight, kIdentity, kSphere, {inf, 1, 1, 0}, 0},
        {"sphere centred on none", kRight, kIdentity, kSphere, {5, nan, 1, 0}, 0},
        {"square 20 x 20 x 0 under a turned triangle 9 above", kTilted, kTurned, kBox, {0, 0, 0, 20, 20, 0}, 0},
        {"a box of 20 x 20 x 20 there reaching up to it", kTilted, kTurned, kBox, {0, 0, 0, 20, 20, 20}, 1},
        {"square beyond the long edge in its plane", kRight, kIdentity, kBox, {140, 140, 0, 20, 20, 0}, 0},
        {"square over the long edge in its plane", kRight, kIdentity, kBox, {120, 120, 0, 20, 20, 0}, 1},
        {"point 102 beyond the long edge in its plane", kRight, kIdentity, kBox, {200, 200, 0, 0, 0, 0}, 0},
        {"point on the triangle", kRight, kIdentity, kBox, {50, 50, 0, 0, 0, 0}, 1},
        {"point 0.5 above it", kRight, kIdentity, kBox, {50, 50, 0.5, 0, 0, 0}, 0},
        {"segment box across it", kRight, kIdentity, kBox, {50, 50, 0, 0, 0, 2}, 1},
        {"box of size none", kRight, kIdentity, kBox, {50, 50, 0, nan, 20, 20}, 0},
        {"box of infinite size", kRight, kIdentity, kBox, {50, 50, 0, inf, 20, 20}, 0},
        {"ray 39 units from a sliver", kSliver, kIdentity, kRay, {156, 247, 56, -147.556, -169.72, -13.2933}, 0},
        {"ray down onto the triangle", kRight, kIdentity, kRay, {50, 50, 5, 0, 0, -1}, 5},
        {"direction of length 1e-4", kRight, kIdentity, kRay, {50, 50, 5, 0, 0, -1e-4}, 5},
        {"direction of length 1e-30", kRight, kIdentity, kRay, {50, 50, 5, 0, 0, -1e-30}, 5},
        {"direction of length 1e6", kRight, kIdentity, kRay, {50, 50, 5, 0, 0, -1e6}, 5},
        {"slanted ray at coordinates near 40,000", kRight, kFar, kRay, {61, 40050, 53385.4, 0.6, 0, -0.8},
         66731.7486},
        {"ray through a segment", kNeedle, kIdentity, kRay, {100, 100, 5, 0, 0, -1}, 0},
        {"ray from none", kRight, kIdentity, kRay, {nan, 50, 5, 0, 0, -1}, 0},
        {"ray of infinite direction", kRight, kIdentity, kRay, {50, 50, 5, 0, 0, -inf}, 0},
        {"cone down onto the face", kRight, kIdentity, kCone, {50, 50, 10, 0, 0, -1, 10}, 1},
        {"cone down beside a segment", kNeedle, kIdentity, kCone, {0, 255, 10, 0, 0, -1, 10}, 0},
        {"cone whose axis meets the face behind its apex", kLeaning, kIdentity, kCone, {20, 20, 30, 0, 0, 1, 10}, 0},
        {"cone of angle none", kRight, kIdentity, kCone, {50, 50, 10, 0, 0, -1, nan}, 0},
        // The apex 0.01 above the plane z = 0 and 0.01 beside the edge y = 0, looking down: the cone
        // meets the plane in a disc of radius 0.01 tan(angle), which reaches across the edge from
        // 45 degrees on (0.0058 at 30 degrees, 0.0119 at 50).
        {"cone of 30 degrees 0.01 beside a long edge", kRight, kIdentity, kCone, {128, -0.01, 0.01, 0, 0, -1, 30}, 0},
        {"cone of 50 degrees 0.01 beside a long edge", kRight, kIdentity, kCone, {128, -0.01, 0.01, 0, 0, -1, 50}, 1},
        // The same apex beside the long edge x + y = 255, 0.0071 from it (x + y = 255.01): the disc
        // reaches across from 35.3 degrees on (0.0058 at 30 degrees, 0.0084 at 40).
        {"cone of 30 degrees beside the hypotenuse", kRight, kIdentity, kCone, {128, 127.01, 0.01, 0, 0, -1, 30}, 0},
        {"cone of 40 degrees beside the hypotenuse", kRight, kIdentity, kCone, {128, 127.01, 0.01, 0, 0, -1, 40}, 1},
        // Tilted 45 degrees into the triangle, the axis meets the plane on the edge: a hit; turned
        // away from the triangle, every point of it is more than 90 degrees off the axis.
        {"cone of 10 degrees leaning across a long edge", kRight, kIdentity, kCone, {128, -0.01, 0.01, 0, 1, -1, 10}, 1},
        {"cone of 89 degrees turned away from a long edge", kRight, kIdentity, kCone,
         {128, -0.01, 0.01, 0, -1, 0, 89}, 0},
        // The half-angle runs from 0 (the axis alone) to 90 (the half-space ahead of the apex); a
        // cone is one-sided, so any other angle is none.
        {"cone of 0 degrees: its axis through the face", kRight, kIdentity, kCone, {50, 50, 10, 0, 0, -1, 0}, 1},
        {"cone of 90 degrees: the triangle ahead", kRight, kIdentity, kCone, {50, 50, 10, 0, 0, -1, 90}, 1},
        {"cone of 90 degrees: the triangle behind", kRight, kIdentity, kCone, {50, 50, -10, 0, 0, -1, 90}, 0},
        {"cone of 170 degrees", kRight, kIdentity, kCone, {50, 50, 10, 0, 0, -1, 170}, 0},
        {"cone of -10 degrees", kRight, kIdentity, kCone, {50, 50, 10, 0, 0, -1, -10}, 0},
    };
    for (int o = 0; o < kObjects; ++o) {
        MeshObjectX& part = Parts(o, 1)[0];
        MeshFrame& frame = part.AddFrame();
        for (const Vec3& p : objects[o]) {
            MeshVertex v{};
            v.position = p;
            frame.triangles.Add(v);
        }
        part.ComputeFrameBounds();
    }
    for (const Row& row : rows) {
        module.levels.Reset();
        if (row.level == kSmall) SetScale3D(5.0196e-5, 5.0196e-5, 5.0196e-5);  // legs of 0.0128
        if (row.level == kFar) SetTranslation3D(40000, 40000, 0);
        if (row.level == kTurned) QueueRotation3D(47, 1, 0, 0);
        const double* a = row.a;
        double answer = 0;
        switch (row.kind) {
            case kSphere: answer = CollideObjectSphere(row.object, 0, a[0], a[1], a[2], a[3]); break;
            case kBox: answer = CollideObjectBox(row.object, 0, a[0], a[1], a[2], a[3], a[4], a[5]); break;
            case kRay: answer = CollideObjectRay(row.object, 0, a[0], a[1], a[2], a[3], a[4], a[5]); break;
            case kCone:
                answer = module.CollideObjectCone(row.object, 0, {float(a[0]), float(a[1]), float(a[2])},
                                                  {float(a[3]), float(a[4]), float(a[5])}, float(a[6]));
                break;
        }
        EXPECT_NEAR(answer, row.expected, 1e-6 * row.expected) << row.what;
    }
}

TEST(CollisionCommands, RayLineEnd) {
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, -2}, 5), {1, 1, 0});
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, -2}, -3), {1, 1, 8});
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, -2}, 0), {1, 1, -995});  // no hit: 1000 along
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, 0}, 0), {1, 1, 5});
}

// ---- Against a double-precision model of the geometry -------------------------------------------

// The model: the level's floats applied in double, distances and separations measured exactly as
// the geometry defines them. A triangle has no area when its part coordinates (whole numbers, as
// the quantiser leaves a built object) have a zero normal; it is then its segment or point.
namespace model {

struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(D3 a) { return std::sqrt(Dot(a, a)); }
D3 Unit(D3 a) { return a * (1 / Length(a)); }
double Largest(D3 a) { return std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}); }
D3 Wide(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 Narrow(D3 v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

D3 Map(const Matrix4& m, D3 p, double w) {
    const float* e = m.m;
    return {e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12] * w, e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13] * w,
            e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14] * w};
}

struct Triangle {
    D3 v[3];
    bool flat;
};

// p inside the triangle seen along its normal n (edges included).
bool Inside(const D3 v[3], D3 n, D3 p) {
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = Dot(n, Cross(v[(i + 1) % 3] - v[i], p - v[i]));
    return (s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0);
}

double PointSegment(D3 p, D3 a, D3 b) {
    const D3 e = b - a;
    const double l = Dot(e, e), t = l == 0 ? 0 : std::clamp(Dot(p - a, e) / l, 0.0, 1.0);
    return Length(p - (a + e * t));
}

double PointTriangle(D3 p, const Triangle& t) {
    if (!t.flat) {
        const D3 n = Cross(t.v[1] - t.v[0], t.v[2] - t.v[0]);
        if (Inside(t.v, n, p)) return std::fabs(Dot(Unit(n), p - t.v[0]));
    }
    double d = PointSegment(p, t.v[0], t.v[1]);
    for (int i = 1; i < 3; ++i) d = std::min(d, PointSegment(p, t.v[i], t.v[(i + 1) % 3]));
    return d;
}

// The distance between the line o + s d (d of unit length) and the segment ab.
double LineSegment(D3 o, D3 d, D3 a, D3 b) {
    auto across = [&](D3 v) { return v - d * Dot(v, d); };
    const D3 w = across(a - o), e = across(b - a);
    const double l = Dot(e, e), t = l == 0 ? 0 : std::clamp(-Dot(w, e) / l, 0.0, 1.0);
    return Length(w + e * t);
}

// The largest cosine of the angle between the unit axis u and X - apex over the triangle's points X.
double LargestCosine(D3 apex, D3 u, const Triangle& t) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const D3 d = t.v[i] - apex, e = t.v[(i + 1) % 3] - t.v[i];
        best = std::max(best, Dot(u, d) / Length(d));
        // Along the edge the cosine (a + g s) / |d + s e| has one stationary point.
        const double a = Dot(u, d), g = Dot(u, e), de = Dot(d, e), denominator = g * de - a * Dot(e, e);
        if (denominator != 0) {
            const double s = (a * de - g * Dot(d, d)) / denominator;
            if (s > 0 && s < 1) best = std::max(best, (a + g * s) / Length(d + e * s));
        }
    }
    if (!t.flat) {
        const D3 n = Cross(t.v[1] - t.v[0], t.v[2] - t.v[0]);
        const double along = Dot(n, u), s = Dot(n, t.v[0] - apex) / along;
        if (along != 0 && s >= 0 && Inside(t.v, n, apex + u * s)) best = 1;
    }
    return best;
}

// The largest gap between the projections of the box (centre, half sizes along the world's axes)
// and the triangle over a set of axes that separates them whenever they are apart: positive when
// apart, else minus the least overlap.
double BoxGap(D3 centre, D3 half, const Triangle& t) {
    const D3 world[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const D3 e[3] = {t.v[1] - t.v[0], t.v[2] - t.v[1], t.v[0] - t.v[2]};
    D3 axes[16];
    int count = 0;
    for (const D3& w : world) axes[count++] = w;
    for (const D3& w : world) {
        for (const D3& edge : e) axes[count++] = Cross(w, edge);
    }
    if (!t.flat) {
        const D3 n = Cross(e[0], e[1]);
        axes[count++] = n;
        for (const D3& edge : e) axes[count++] = Cross(n, edge);
    }
    double gap = -1e300;
    for (int i = 0; i < count; ++i) {
        if (Dot(axes[i], axes[i]) == 0) continue;
        const D3 a = Unit(axes[i]);
        const double r = std::fabs(a.x) * half.x + std::fabs(a.y) * half.y + std::fabs(a.z) * half.z;
        const double c = Dot(a, centre);
        const double p0 = Dot(a, t.v[0]), p1 = Dot(a, t.v[1]), p2 = Dot(a, t.v[2]);
        gap = std::max({gap, std::min({p0, p1, p2}) - (c + r), (c - r) - std::max({p0, p1, p2})});
    }
    return gap;
}

// The random draws of the model tests: numbers in a range, whole numbers, unit directions.
class Draws {
public:
    explicit Draws(uint32_t seed) : random_(seed) {}
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
    int Whole(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    // Evenly spread over the directions.
    D3 Direction() {
        D3 d;
        do d = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        while (Dot(d, d) > 1 || Dot(d, d) < 1e-4);
        return Unit(d);
    }

private:
    std::mt19937 random_;
};

}  // namespace model

TEST(CollisionModel, RandomQueriesAgreeAwayFromTheBoundary) {
    using namespace model;
    Draws draw(20240611);

    enum Kind { kSphere, kRay, kBox, kCone, kKinds };
    const char* names[kKinds] = {"sphere", "ray", "box", "cone"};
    int compared[kKinds] = {}, hits[kKinds] = {}, wrong[kKinds] = {};
    for (int round = 0; round < 2000; ++round) {
        // Six triangles on the quantiser's grid: ordinary, slivers, collinear, repeated vertices,
        // a single point.
        MeshObjectX part;
        MeshFrame& frame = part.AddFrame();
        for (int k = 0; k < 6; ++k) {
            int v[3][3];
            for (auto& c : v[0]) c = draw.Whole(0, 255);
            for (auto& c : v[1]) c = draw.Whole(0, 255);
            for (auto& c : v[2]) c = draw.Whole(0, 255);
            const int shape = draw.Whole(0, 9);
            if (shape >= 5) {  // three points on a line, a sliver when one is nudged
                const int step[3] = {draw.Whole(-25, 25), draw.Whole(-25, 25), draw.Whole(-25, 25)};
                const int a = draw.Whole(1, 4), b = draw.Whole(-4, 4);
                for (int c = 0; c < 3; ++c) {
                    v[0][c] = 128 + step[c] * b / 2, v[1][c] = v[0][c] + step[c] * a, v[2][c] = v[0][c] - step[c];
                }
                if (shape >= 7) v[2][draw.Whole(0, 2)] += draw.Whole(0, 1) * 2 - 1;
            } else if (shape == 4) {
                const int repeated = draw.Whole(0, 1);
                std::copy(v[repeated], v[repeated] + 3, v[2]);
            } else if (shape == 3) {
                std::copy(v[0], v[0] + 3, v[1]), std::copy(v[0], v[0] + 3, v[2]);
            }
            for (auto& vertex : v) {
                MeshVertex m{};
                m.position = {float(vertex[0]), float(vertex[1]), float(vertex[2])};
                frame.triangles.Add(m);
            }
        }
        part.ComputeFrameBounds();

        // The level: turned and moved, and scaled over ten orders of magnitude, along every axis
        // alike or not.
        const bool unequal = draw.Whole(0, 3) == 0;
        const double scale = std::pow(10.0, draw.Uniform(-5, 4));
        MatrixLevels levels;
        if (draw.Whole(0, 4) != 0) {
            const D3 axis = draw.Direction();
            const double away = (draw.Whole(0, 3) == 0 ? 40000 : 300) * scale;
            auto moved = [&]() { return float(draw.Uniform(-away, away)); };
            auto scaled = [&]() { return float(scale * draw.Uniform(0.2, 5)); };
            levels.SetTranslation(moved(), moved(), moved());
            if (unequal) {
                levels.SetScale(scaled(), scaled(), scaled());
            } else {
                levels.SetScale(float(scale), float(scale), float(scale));
            }
            levels.QueueRotation(float(draw.Uniform(0, 360)), float(axis.x), float(axis.y), float(axis.z));
        }
        const Matrix4 level = levels.Update();
        const double size = levels.Current().scale[0];

        std::vector<Triangle> world;
        double extent = 0;
        for (int k = 0; k < 6; ++k) {
            Triangle t;
            D3 part3[3];
            for (int i = 0; i < 3; ++i) {
                part3[i] = Wide(frame.triangles.data[3 * k + i].position);
                t.v[i] = Map(level, part3[i], 1);
                extent = std::max(extent, Largest(t.v[i]));
            }
            const D3 n = Cross(part3[1] - part3[0], part3[2] - part3[0]);
            t.flat = n.x == 0 && n.y == 0 && n.z == 0;
            world.push_back(t);
        }
        // A point on one of the triangles, and one at a distance from it.
        auto onGeometry = [&]() {
            const Triangle& t = world[draw.Whole(0, 5)];
            double a = draw.Uniform(0, 1), b = draw.Uniform(0, 1);
            if (a + b > 1) a = 1 - a, b = 1 - b;
            return t.v[0] + (t.v[1] - t.v[0]) * a + (t.v[2] - t.v[0]) * b;
        };
        auto near = [&](double lo, double hi) { return onGeometry() + draw.Direction() * (draw.Uniform(lo, hi) * size); };
        const double tolerance = 1e-5 * std::max(extent, 255 * size);

        for (int kind = 0; kind < kKinds; ++kind) {
            if (kind == kCone && unequal) continue;  // cones keep their shape under equal scales only
            bool expected = false, answered = false, boundary = false;
            double expectedDistance = 0, answer = 0;
            if (kind == kSphere) {
                const D3 centre = near(0, 40);
                const double radius = draw.Uniform(0, 40) * size;
                double distance = 1e300;
                for (const Triangle& t : world) distance = std::min(distance, PointTriangle(centre, t));
                boundary = std::fabs(distance - radius) <= tolerance;
                expected = distance < radius;
                answered = CollidePartSphere(part, level, 0, float(radius), Narrow(centre)) != 0;
            } else if (kind == kRay) {
                const D3 origin = near(1, 300);
                const D3 aim = draw.Whole(0, 3) != 0 ? onGeometry() - origin : draw.Direction();
                const double length = std::pow(10.0, draw.Uniform(-6, 6));
                const D3 d = Unit(aim);
                RayHits model;
                for (const Triangle& t : world) {
                    if (t.flat) continue;
                    for (int i = 0; i < 3; ++i) {
                        boundary |= LineSegment(origin, d, t.v[i], t.v[(i + 1) % 3]) <= tolerance;
                    }
                    const D3 n = Cross(t.v[1] - t.v[0], t.v[2] - t.v[0]);
                    const double along = Dot(n, d);
                    if (along == 0) continue;
                    const double s = Dot(n, t.v[0] - origin) / along;
                    if (!Inside(t.v, n, origin + d * s)) continue;
                    // Near the origin, or grazing the plane, where a rounding along the normal moves
                    // the hit far along the line.
                    boundary |= std::fabs(s) <= tolerance || std::fabs(along) < 0.01 * Length(n);
                    model.Take(static_cast<float>(s));
                }
                expectedDistance = model.Result();
                expected = expectedDistance != 0;
                answer = CollidePartRay(part, level, 0, Narrow(origin), Narrow(Unit(aim) * length));
                answered = answer != 0;
            } else if (kind == kBox) {
                const D3 centre = near(0, 40);
                D3 half{draw.Uniform(0, 20) * size, draw.Uniform(0, 20) * size, draw.Uniform(0, 20) * size};
                const int flat = draw.Whole(0, 9);
                if (flat == 0) half = {0, 0, 0};
                if (flat == 1 || flat == 2) (flat == 1 ? half.x : half.z) = 0;
                double gap = 1e300;
                for (const Triangle& t : world) gap = std::min(gap, BoxGap(centre, half, t));
                boundary = std::fabs(gap) <= tolerance;
                expected = gap <= 0;
                const Vec3 h = Narrow(half);
                answered = CollidePartBox(part, level, 0, Narrow(centre), {h.x, 0, 0}, {0, h.y, 0}, {0, 0, h.z}) != 0;
            } else {
                const D3 apex = near(5, 300);
                const D3 axis = draw.Whole(0, 2) != 0 ? Unit(onGeometry() - apex + draw.Direction() * (draw.Uniform(0, 30) * size))
                                                 : draw.Direction();
                const double angle = draw.Uniform(1, 40);
                double best = -1;
                for (const Triangle& t : world) best = std::max(best, LargestCosine(apex, axis, t));
                const double radians = angle * M_PI / 180;
                boundary = std::fabs(std::acos(std::clamp(best, -1.0, 1.0)) - radians) <= 1e-4;
                expected = best >= std::cos(radians);
                answered = CollidePartCone(part, level, 0, Narrow(apex), Narrow(axis), static_cast<float>(angle)) != 0;
            }
            if (boundary) continue;
            ++compared[kind];
            hits[kind] += expected;
            const bool agrees = expected == answered &&
                                (kind != kRay || std::fabs(answer - expectedDistance) <=
                                                     tolerance + 1e-6 * std::fabs(expectedDistance));
            if (!agrees && ++wrong[kind] <= 3) {
                ADD_FAILURE() << names[kind] << " in round " << round << ": expected " << expected << " ("
                              << expectedDistance << "), answered " << answered << " (" << answer << ")";
            }
        }
    }
    for (int kind = 0; kind < kKinds; ++kind) {
        EXPECT_EQ(wrong[kind], 0) << names[kind] << ": of " << compared[kind] << " compared";
        // Both answers are well represented among the queries that were compared.
        EXPECT_GT(compared[kind], 1000) << names[kind];
        EXPECT_GT(hits[kind], compared[kind] / 5) << names[kind];
        EXPECT_LT(hits[kind], compared[kind] * 4 / 5) << names[kind];
    }
}

// Cones with their apex a hair's breadth from a long edge, where the test's squares cancel to a
// small share of their terms: apex 0.003 to 0.1 from an edge of a triangle on the quantiser's grid,
// aimed anywhere, at any angle from 1 to 60 degrees.
TEST(CollisionModel, ConesBesideALongEdgeAgree) {
    using namespace model;
    // v rounded to multiples of 2^-bits: floats, for coordinates below 2^(24 - bits).
    auto OnGrid = [](D3 v, int bits) {
        auto round = [bits](double x) { return std::ldexp(std::round(std::ldexp(x, bits)), -bits); };
        return D3{round(v.x), round(v.y), round(v.z)};
    };
    Draws draw(20250207);
    int compared = 0, hits = 0, wrong = 0;
    for (int round = 0; round < 1500; ++round) {
        MeshObjectX part;
        Triangle t;
        do {
            for (D3& v : t.v) {
                const int x = draw.Whole(0, 255), y = draw.Whole(0, 255), z = draw.Whole(0, 255);
                v = {double(x), double(y), double(z)};
            }
        } while (Length(Cross(t.v[1] - t.v[0], t.v[2] - t.v[0])) < 2000);  // no sliver: long edges
        t.flat = false;
        AddFrame(part, {Narrow(t.v[0]), Narrow(t.v[1]), Narrow(t.v[2])});
        const int edge = draw.Whole(0, 2);
        const D3 a = t.v[edge], e = t.v[(edge + 1) % 3] - a;
        const D3 across = Unit(Cross(e, draw.Direction()));
        const double along = draw.Uniform(0.05, 0.95), away = draw.Uniform(0.003, 0.1);
        // Apex and axis on grids whose points are floats, so that the test is handed exactly what
        // the model measures.
        const D3 apex = OnGrid(a + e * along + across * away, 16);
        D3 aim = draw.Direction();
        if (draw.Whole(0, 3) == 0) {  // at a point of the edge, give or take
            const double at = draw.Uniform(0, 1);
            aim = Unit(a + e * at - apex + draw.Direction() * 0.05);
        }
        const D3 axis = OnGrid(aim, 24);
        const float angle = static_cast<float>(draw.Uniform(1, 60));
        const double best = LargestCosine(apex, Unit(axis), t);
        const double radians = angle * M_PI / 180;
        if (std::fabs(std::acos(std::clamp(best, -1.0, 1.0)) - radians) <= 1e-6) continue;
        const bool expected = best >= std::cos(radians);
        const bool answered = CollidePartCone(part, kIdentity4, 0, Narrow(apex), Narrow(axis), angle) != 0;
        ++compared;
        hits += expected;
        if (expected != answered && ++wrong <= 3) {
            ADD_FAILURE() << "round " << round << ": expected " << expected << ", answered " << answered;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << compared << " compared, hits " << hits;
    EXPECT_GT(hits, compared / 5);
    EXPECT_LT(hits, compared * 4 / 5);
}

}  // namespace
