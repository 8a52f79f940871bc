// The 3D module's own matrix stack: 16 levels of single-precision matrices beside the front end's
// fixed-point modelview stack. Each level is a transform in parts (a scale, a translation, up to 16
// rotations about an axis and up to 16 arbitrary matrices) whose product with the enclosing
// level's matrix is cached until a part changes.
//
// Matrices are 16 floats column by column (element 4 * column + row, translation in 12, 13, 14),
// the layout GlMultMatrix takes. A vertex v of a level is drawn as
// outer x U0 x ... x T x R_last x ... x R_first x S x v.
#pragma once

#include <cstdint>

struct Matrix4 {
    float m[16];
};

constexpr Matrix4 kIdentity4 = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// a x b in single precision, every element the sum of its four terms in the order of the inner
// index.
Matrix4 MatrixMultiply(const Matrix4& a, const Matrix4& b);

// The rotation by angle degrees about (x, y, z); false (and r untouched) when the axis is not a
// coordinate axis and no longer than 0.0001.
bool RotationMatrix(float angle, float x, float y, float z, Matrix4& r);

constexpr int32_t kMatrixLevels = 16;
constexpr int32_t kLevelQueue = 16;  // rotations, and user matrices, per level

struct MatrixLevel {
    struct Rotation {
        float angle, x, y, z;
    };
    int32_t userCount = 0;
    int32_t rotationCount = 0;
    Rotation rotations[kLevelQueue]{};
    float scale[3] = {1, 1, 1};
    float translation[3] = {0, 0, 0};
    Matrix4 user[kLevelQueue]{};
    Matrix4 accumulated = kIdentity4;
    int32_t valid = 1;

    // No parts, the given matrix, valid.
    void Restart(const Matrix4& matrix);
};

class MatrixLevels {
public:
    // Brings the current level's matrix up to date and returns it.
    const Matrix4& Update();
    const MatrixLevel& Current() const { return levels_[current_]; }
    int32_t CurrentIndex() const { return current_; }
    const MatrixLevel& Level(int32_t i) const { return levels_[i]; }

    // A new level that starts from the current level's matrix; at level 15 there is no further
    // level and the push is ignored.
    void Push();
    // Back to the outer level; at level 0 that level is reset to the identity instead.
    void Pop();
    // Level 0, reset to the identity.
    void Reset();
    // Restart the current level from the outer matrix with this translation (the scale stays) or
    // this scale (the translation stays).
    void SetTranslation(float x, float y, float z);
    void SetScale(float x, float y, float z);
    // Queue a part on the current level; a 17th of either kind is ignored.
    void QueueRotation(float angle, float x, float y, float z);
    void QueueUserMatrix(const Matrix4& m);

private:
    const Matrix4& Outer() const { return current_ == 0 ? kIdentity4 : levels_[current_ - 1].accumulated; }
    void Restart();

    MatrixLevel levels_[kMatrixLevels];
    int32_t current_ = 0;
};
