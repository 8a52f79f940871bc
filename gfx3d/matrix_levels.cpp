/*
 * Builds the matrix of each level from its parts, caching the product on the enclosing level's
 * matrix. Update multiplies onto Outer() the user matrices, then the translation, then the
 * rotations from the newest back, then the scale, and marks the level valid. Every setter clears
 * valid. SetTranslation and SetScale go through the private Restart, which drops the queued
 * rotations and user matrices. Push brings the current level up to date before the next level
 * starts from it. An outer level cannot change while an inner one is current, so Outer() stays in
 * step.
 */
#include "gfx3d/matrix_levels.h"

#include <cmath>

Matrix4 MatrixMultiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 c;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            // Element (row, column) sums a(row, k) x b(k, column) over k, with a's element at 4k +
            // row and b's at 4 column + k.
            float sum = a.m[row] * b.m[4 * column];
            for (int k = 1; k < 4; ++k) sum += a.m[4 * k + row] * b.m[4 * column + k];
            c.m[4 * column + row] = sum;
        }
    }
    return c;
}

bool RotationMatrix(float angle, float x, float y, float z, Matrix4& r) {
    // Converts degrees to radians.
    const float radians = angle * 0.017453292f;
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    // Rows of the 3x3 block, stored column by column.
    auto set = [&r](float r00, float r01, float r02, float r10, float r11, float r12, float r20, float r21,
                    float r22) {
        r = kIdentity4;
        r.m[0] = r00, r.m[4] = r01, r.m[8] = r02;
        r.m[1] = r10, r.m[5] = r11, r.m[9] = r12;
        r.m[2] = r20, r.m[6] = r21, r.m[10] = r22;
    };
    const int nonZero = (x != 0.0f) + (y != 0.0f) + (z != 0.0f);
    // When exactly one component is nonzero, a fixed axis matrix is used and only the sign counts:
    // (0, -5, 0) rotates about -y, the same as negating the angle about +y.
    if (nonZero == 1) {
        // About a coordinate axis: only the sign of the component counts.
        const float component = x != 0.0f ? x : y != 0.0f ? y : z;
        const float sp = component > 0.0f ? s : -s;
        if (x != 0.0f) {
            set(1, 0, 0, 0, c, -sp, 0, sp, c);
        } else if (y != 0.0f) {
            set(c, 0, sp, 0, 1, 0, -sp, 0, c);
        } else {
            set(c, -sp, 0, sp, c, 0, 0, 0, 1);
        }
        return true;
    }
    const float length = std::sqrt(x * x + y * y + z * z);
    // The negated test also rejects a NaN length. r is then left untouched and Update skips this
    // rotation.
    if (!(static_cast<double>(length) > 0.0001)) return false;
    x /= length, y /= length, z /= length;
    const float t = 1.0f - c;
    set(c + x * x * t, x * y * t - z * s, x * z * t + y * s,  //
        x * y * t + z * s, c + y * y * t, y * z * t - x * s,  //
        x * z * t - y * s, y * z * t + x * s, c + z * z * t);
    return true;
}

void MatrixLevel::Restart(const Matrix4& matrix) {
    userCount = 0;
    rotationCount = 0;
    for (int i = 0; i < 3; ++i) scale[i] = 1.0f, translation[i] = 0.0f;
    accumulated = matrix;
    valid = 1;
}

const Matrix4& MatrixLevels::Update() {
    MatrixLevel& level = levels_[current_];
    // A valid level is returned as cached, with no work done.
    if (level.valid == 1) return level.accumulated;
    Matrix4 m = Outer();
    for (int32_t i = 0; i < level.userCount; ++i) m = MatrixMultiply(m, level.user[i]);
    const float* t = level.translation;
    if (t[0] != 0.0f || t[1] != 0.0f || t[2] != 0.0f) {
        Matrix4 translation = kIdentity4;
        for (int i = 0; i < 3; ++i) translation.m[12 + i] = t[i];
        m = MatrixMultiply(m, translation);
    }
    // Taking the newest rotation first puts it nearest the outer matrix, so the first queued
    // rotation acts on the vertex right after the scale.
    for (int32_t i = level.rotationCount - 1; i >= 0; --i) {
        const MatrixLevel::Rotation& q = level.rotations[i];
        Matrix4 rotation;
        if (RotationMatrix(q.angle, q.x, q.y, q.z, rotation)) m = MatrixMultiply(m, rotation);
    }
    const float* s = level.scale;
    if (s[0] != 1.0f || s[1] != 1.0f || s[2] != 1.0f) {
        Matrix4 scale = kIdentity4;
        for (int i = 0; i < 3; ++i) scale.m[5 * i] = s[i];
        m = MatrixMultiply(m, scale);
    }
    level.accumulated = m;
    level.valid = 1;
    return level.accumulated;
}

void MatrixLevels::Push() {
    if (current_ >= kMatrixLevels - 1) return;
    // Update runs first so that the new level starts from a matrix that includes the current
    // level's pending parts.
    Update();
    ++current_;
    levels_[current_].Restart(levels_[current_ - 1].accumulated);
}

void MatrixLevels::Pop() {
    if (current_ > 0) {
        // The inner level's parts are left as they are; the next Push restarts that level.
        --current_;
        return;
    }
    levels_[0].Restart(kIdentity4);
}

void MatrixLevels::Reset() {
    current_ = 0;
    levels_[0].Restart(kIdentity4);
}

void MatrixLevels::Restart() {
    MatrixLevel& level = levels_[current_];
    level.accumulated = Outer();
    // accumulated is only a starting value. valid = 0 makes Update rebuild it with the kept
    // translation and scale; queued rotations and user matrices are dropped, so a SetScale after
    // QueueRotation loses that rotation.
    level.valid = 0;
    level.rotationCount = 0;
    level.userCount = 0;
}

void MatrixLevels::SetTranslation(float x, float y, float z) {
    Restart();
    float* t = levels_[current_].translation;
    t[0] = x, t[1] = y, t[2] = z;
}

void MatrixLevels::SetScale(float x, float y, float z) {
    Restart();
    float* s = levels_[current_].scale;
    s[0] = x, s[1] = y, s[2] = z;
}

void MatrixLevels::QueueRotation(float angle, float x, float y, float z) {
    MatrixLevel& level = levels_[current_];
    // The cache is cleared even when the queue is full and the part is dropped.
    level.valid = 0;
    if (level.rotationCount < kLevelQueue) level.rotations[level.rotationCount++] = {angle, x, y, z};
}

void MatrixLevels::QueueUserMatrix(const Matrix4& m) {
    MatrixLevel& level = levels_[current_];
    level.valid = 0;
    if (level.userCount < kLevelQueue) level.user[level.userCount++] = m;
}
