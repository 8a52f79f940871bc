// The 3D module's matrix levels: products, rotations, the order in which a level's parts act,
// push, pop and reset, and the queue limits.
#include "gfx3d/matrix_levels.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Point = std::array<float, 3>;

Point Apply(const Matrix4& m, Point p) {
    Point out;
    for (int r = 0; r < 3; ++r) out[r] = m.m[r] * p[0] + m.m[4 + r] * p[1] + m.m[8 + r] * p[2] + m.m[12 + r];
    return out;
}

// Where sines and cosines of the C library enter, points agree to a few units in the last place.
void ExpectNear(const Point& actual, const Point& expected) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
}

void ExpectMatrix(const Matrix4& actual, const Matrix4& expected) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(actual.m[i], expected.m[i]) << "element " << i;
}

Matrix4 Translation(float x, float y, float z) {
    Matrix4 m = kIdentity4;
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

TEST(MatrixLevelsTest, ProductColumnByColumn) {
    Matrix4 a, b;
    for (int i = 0; i < 16; ++i) a.m[i] = static_cast<float>(i + 1), b.m[i] = static_cast<float>(i % 5);
    // Row 0 of a is (1, 5, 9, 13); column 1 of b is (4, 0, 1, 2): 4 + 0 + 9 + 26.
    const Matrix4 c = MatrixMultiply(a, b);
    EXPECT_EQ(c.m[4], 39.0f);
    // Row 3 of a (4, 8, 12, 16) with column 3 of b (2, 3, 4, 0): 8 + 24 + 48 + 0.
    EXPECT_EQ(c.m[15], 80.0f);
    ExpectMatrix(MatrixMultiply(a, kIdentity4), a);
}

TEST(MatrixLevelsTest, Rotations) {
    Matrix4 r;
    struct Case {
        float angle, x, y, z;
        Point in, out;
    } turns[] = {
        {90, 0, 1, 0, {1, 0, 0}, {0, 0, -1}},
        {90, 0, 2, 0, {1, 0, 0}, {0, 0, -1}},  // only the sign of the component counts
        {90, 0, -1, 0, {1, 0, 0}, {0, 0, 1}},
        {90, 0, 0, 1, {1, 0, 0}, {0, 1, 0}},
        {90, 0.00001f, 0, 0, {0, 1, 0}, {0, 0, 1}},  // a coordinate axis however short
        {120, 1, 1, 1, {1, 0, 0}, {0, 1, 0}},        // about the diagonal: x to y
        {-90, 0, 0, 3, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Case& c : turns) {
        ASSERT_TRUE(RotationMatrix(c.angle, c.x, c.y, c.z, r));
        ExpectNear(Apply(r, c.in), c.out);
        EXPECT_EQ(r.m[15], 1.0f);
        EXPECT_EQ(r.m[12], 0.0f);
    }
    r = kIdentity4;
    EXPECT_FALSE(RotationMatrix(90, 0, 0, 0, r));
    EXPECT_FALSE(RotationMatrix(90, 0.00001f, 0, 0.00001f, r));  // axis shorter than 0.0001
    ExpectMatrix(r, kIdentity4);
    // Angle 0 about a coordinate axis is the identity exactly.
    ASSERT_TRUE(RotationMatrix(0, 0, 0, 5, r));
    ExpectMatrix(r, kIdentity4);
}

TEST(MatrixLevelsTest, PartsActScaleRotationsTranslationUserMatrices) {
    MatrixLevels levels;
    levels.Reset();
    // Translation and scale alone: exact.
    levels.SetTranslation(1, 2, 3);
    levels.SetScale(2, 3, 4);  // keeps the translation
    ExpectMatrix(levels.Update(), {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}});

    // Rotations: the first queued acts first. (1, 0, 0) about z to (0, 1, 0), then about x to (0, 0, 1).
    levels.SetTranslation(0, 0, 0);
    levels.SetScale(1, 1, 1);
    levels.QueueRotation(90, 0, 0, 1);
    levels.QueueRotation(90, 1, 0, 0);
    ExpectNear(Apply(levels.Update(), {1, 0, 0}), {0, 0, 1});

    // Scale, rotation, then translation: (1, 0, 0) -> (2, 0, 0) -> (0, 2, 0) -> (5, 2, 0).
    levels.SetTranslation(5, 0, 0);  // drops the rotations
    levels.SetScale(2, 2, 2);
    levels.QueueRotation(90, 0, 0, 1);
    ExpectNear(Apply(levels.Update(), {1, 0, 0}), {5, 2, 0});

    // User matrices act after the translation, the last queued first: 2 * ((p + (1, 0, 0)) + (3, 4, 5)).
    levels.SetScale(1, 1, 1);
    levels.SetTranslation(1, 0, 0);
    Matrix4 doubling = kIdentity4;
    doubling.m[0] = doubling.m[5] = doubling.m[10] = 2;
    levels.QueueUserMatrix(doubling);
    levels.QueueUserMatrix(Translation(3, 4, 5));
    ExpectMatrix(levels.Update(), {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 8, 8, 10, 1}});
}

TEST(MatrixLevelsTest, ChangesAfterAnUpdateAccumulate) {
    // Drawing with T and R1, then queueing R2, gives the matrix of queueing both before.
    MatrixLevels a, b;
    for (MatrixLevels* levels : {&a, &b}) {
        levels->Reset();
        levels->SetTranslation(1, 2, 3);
        levels->QueueRotation(30, 0, 1, 0);
    }
    a.Update();
    a.QueueRotation(45, 1, 0, 1);
    b.QueueRotation(45, 1, 0, 1);
    ExpectMatrix(a.Update(), b.Update());
    EXPECT_EQ(a.Current().valid, 1);
}

TEST(MatrixLevelsTest, PushPopAndReset) {
    MatrixLevels levels;
    levels.Reset();
    levels.SetTranslation(10, 0, 0);
    levels.Push();  // brings level 0 up to date first
    EXPECT_EQ(levels.CurrentIndex(), 1);
    ExpectMatrix(levels.Update(), Translation(10, 0, 0));
    levels.SetTranslation(0, 0, 0);  // no parts: the outer matrix exactly
    ExpectMatrix(levels.Update(), Translation(10, 0, 0));
    levels.SetTranslation(1, 2, 0);
    ExpectMatrix(levels.Update(), Translation(11, 2, 0));
    levels.Pop();
    EXPECT_EQ(levels.CurrentIndex(), 0);
    ExpectMatrix(levels.Update(), Translation(10, 0, 0));
    levels.Pop();  // at level 0: reset to the identity
    EXPECT_EQ(levels.CurrentIndex(), 0);
    ExpectMatrix(levels.Update(), kIdentity4);
    EXPECT_EQ(levels.Current().rotationCount, 0);

    // Fifteen pushes reach the last level; further pushes are ignored.
    for (int i = 0; i < 20; ++i) levels.Push();
    EXPECT_EQ(levels.CurrentIndex(), 15);
    levels.Reset();
    EXPECT_EQ(levels.CurrentIndex(), 0);
}

TEST(MatrixLevelsTest, QueuesHoldSixteen) {
    MatrixLevels levels;
    levels.Reset();
    for (int i = 0; i < 16; ++i) levels.QueueRotation(0, 0, 0, 1);
    levels.QueueUserMatrix(kIdentity4);
    levels.Update();
    levels.QueueRotation(90, 0, 0, 1);  // the 17th: ignored, but the level is recomputed
    EXPECT_EQ(levels.Current().rotationCount, 16);
    EXPECT_EQ(levels.Current().valid, 0);
    ExpectMatrix(levels.Update(), kIdentity4);
    for (int i = 0; i < 15; ++i) levels.QueueUserMatrix(kIdentity4);
    levels.QueueUserMatrix(Translation(1, 0, 0));  // the 17th
    EXPECT_EQ(levels.Current().userCount, 16);
    ExpectMatrix(levels.Update(), kIdentity4);
}

}  // namespace
