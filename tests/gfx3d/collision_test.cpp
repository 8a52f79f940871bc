// Collision tests: the geometry operations, the part tests under plain and transformed levels,
// objects of several parts and frames through the module, and the collision commands.
#include "gfx3d/collision.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>

#include "gfx3d/collision_commands.h"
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

TEST(CollisionCommands, RayLineEnd) {
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, -2}, 5), {1, 1, 0});
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, -2}, -3), {1, 1, 8});
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, -2}, 0), {1, 1, -995});  // no hit: 1000 along
    ExpectVec(RayLineEnd({1, 1, 5}, {0, 0, 0}, 0), {1, 1, 5});
}

}  // namespace
