// Single-precision 3D vectors of the 3D module, its meshes and its collision tests: three floats
// x, y, z, each operation in the order written (the build keeps float arithmetic unfused).
#pragma once

#include <cmath>

struct Vec3 {
    float x, y, z;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A squared length counts as zero up to this, compared after widening to double.
constexpr double kZeroSquaredLength = 1e-7;

// The length of v, or 0 when its squared length is no more than kZeroSquaredLength.
inline float VectorLength(Vec3 v) {
    const float squared = Dot(v, v);
    return static_cast<double>(squared) > kZeroSquaredLength ? std::sqrt(squared) : 0.0f;
}

// Scales v to unit length; a vector of length 0 by VectorLength stays as it is.
inline void NormalizeVector(Vec3& v) {
    const float length = VectorLength(v);
    if (length != 0.0f) v = {v.x / length, v.y / length, v.z / length};
}
