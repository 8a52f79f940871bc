#include "gfx3d/collision.h"

#include <cmath>
#include <initializer_list>

#include "gfx3d/rainbows3d.h"

namespace {

// A product of lengths or a segment length counts as zero up to this, compared as a double.
constexpr double kZeroLengthProduct = 1e-8;
// 0.99 of a full turn (the float with bits 0x40C70D23): the angle sum of a point inside a polygon.
constexpr float kInsideAngleSum = 6.2203536f;
constexpr float kDegreesToRadians = 0.017453292f;
// The frame bounds leave a distance of no more than the square root of kZeroSquaredLength out of
// the radius (mesh.cpp): the radius that surely holds every vertex is at least that.
constexpr float kLeastBoundRadius = 3.163e-4f;

Vec3 Column(const Matrix4& m, int c) { return {m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]}; }

// The image of direction v under the 3x3 part of m (no translation).
Vec3 TransformDirection(const Matrix4& m, Vec3 v) {
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

Vec3 TransformPoint(const Matrix4& m, Vec3 p) {
    TransformVector(m, p);
    return p;
}

// At least the most the 3x3 part of m stretches any vector: the square root of a bound on the
// largest eigenvalue of its columns' products (each row's sum of |c_i . c_j|). Exact for a rotation
// with a uniform scale.
float LargestStretch(const Matrix4& m) {
    float bound = 0;
    for (int i = 0; i < 3; ++i) {
        float row = 0;
        for (int j = 0; j < 3; ++j) row += std::fabs(Dot(Column(m, i), Column(m, j)));
        if (row > bound) bound = row;
    }
    return std::sqrt(bound);
}

// The chosen frame of part and the inverse of level, or false when either is missing: a frame
// the part lacks (the index compared unsigned), a frame of fewer than three vertices, a singular
// level.
bool PartFrame(const MeshObjectX& part, const Matrix4& level, uint32_t frame, const MeshFrame*& out,
               Matrix4& inverse) {
    if (frame >= static_cast<uint32_t>(part.frames.count)) return false;
    out = &part.frames.data[frame];
    if (out->triangles.count < 3) return false;
    return InvertAffineMatrix(level, inverse);
}

// The radius of the frame's bounding sphere, no less than the bounds may have left out.
float BoundRadius(const MeshFrame& f) { return std::fmax(f.radius, kLeastBoundRadius); }

// Triangle k of frame's list (three whole vertices must be there).
void Triangle(const MeshFrame& frame, int32_t k, Vec3 triangle[3]) {
    const MeshVertex* v = frame.triangles.data + 3 * k;
    triangle[0] = v[0].position;
    triangle[1] = v[1].position;
    triangle[2] = v[2].position;
}

// An axis-aligned box of the part's coordinates that holds a shape: a triangle wholly beside it
// cannot meet the shape.
struct PartBounds {
    Vec3 low, high;

    PartBounds(Vec3 centre, Vec3 extent) : low(centre - extent), high(centre + extent) {}
    bool Beside(const Vec3 t[3]) const {
        return (t[0].x < low.x && t[1].x < low.x && t[2].x < low.x) ||
               (t[0].x > high.x && t[1].x > high.x && t[2].x > high.x) ||
               (t[0].y < low.y && t[1].y < low.y && t[2].y < low.y) ||
               (t[0].y > high.y && t[1].y > high.y && t[2].y > high.y) ||
               (t[0].z < low.z && t[1].z < low.z && t[2].z < low.z) ||
               (t[0].z > high.z && t[1].z > high.z && t[2].z > high.z);
    }
};

Vec3 Abs(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// A triangle of the part placed in the world by level.
void ToWorld(const Matrix4& level, Vec3 triangle[3]) {
    for (int i = 0; i < 3; ++i) TransformVector(level, triangle[i]);
}

int32_t TriangleCount(const MeshFrame& frame) { return frame.triangles.count / 3; }

}  // namespace

// ---- Geometry operations ------------------------------------------------------------------------

int32_t BoxMeshTest(Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3, Vec3 v0, Vec3 v1, Vec3 v2) {
    const Vec3 e0 = v1 - v0, e1 = v2 - v1, e2 = v0 - v2;
    const Vec3 axes[13] = {h1,           h2,           h3,           Cross(e0, e1), Cross(h1, e0),
                           Cross(h1, e1), Cross(h1, e2), Cross(h2, e0), Cross(h2, e1), Cross(h2, e2),
                           Cross(h3, e0), Cross(h3, e1), Cross(h3, e2)};
    for (const Vec3& axis : axes) {
        const float r = std::fabs(Dot(axis, h1)) + std::fabs(Dot(axis, h2)) + std::fabs(Dot(axis, h3));
        const float p0 = Dot(axis, v0), p1 = Dot(axis, v1), p2 = Dot(axis, v2);
        const float c = Dot(axis, centre);
        if (std::fmax(p0, std::fmax(p1, p2)) < c - r || std::fmin(p0, std::fmin(p1, p2)) > c + r) return 0;
    }
    return 1;
}

int32_t SphereMeshTest(const Vec3 triangle[3], Vec3 centre, int32_t count, float radius) {
    Vec3 normal = Cross(triangle[2] - triangle[0], triangle[1] - triangle[0]);
    NormalizeVector(normal);
    float d = 0;
    if (ClassifySphere(centre, normal, triangle[0], radius, d) != 1) return 0;
    if (InsidePolygon(centre - normal * d, triangle, count) != 0) return 1;
    return EdgeSphereTest(centre, triangle, count, radius);
}

float RayMeshTest(const Vec3 triangle[3], Vec3 p0, Vec3 p1) {
    const Vec3 u = triangle[1] - triangle[0], v = triangle[2] - triangle[0];
    const Vec3 n = Cross(u, v);
    if (n.x == 0 && n.y == 0 && n.z == 0) return 0;
    const Vec3 dir = p1 - p0;
    const float b = Dot(n, dir);
    if (b == 0) return 0;
    const float along = -Dot(n, p0 - triangle[0]) / b;
    const Vec3 w = p0 + dir * along - triangle[0];
    const float uu = Dot(u, u), uv = Dot(u, v), vv = Dot(v, v), wu = Dot(w, u), wv = Dot(w, v);
    const float d = uv * uv - uu * vv;
    const float s = (uv * wv - vv * wu) / d;
    if (!(s >= 0 && s <= 1)) return 0;
    const float t = (uv * wu - uu * wv) / d;
    if (!(t >= 0 && s + t <= 1)) return 0;
    return along;
}

int32_t ConeMeshTest(Vec3 u, Vec3 apex, float c, const Vec3 triangle[3]) {
    const float cs = c * c;
    // The vertices: their offsets from the apex, their heights along the axis, and whether they lie
    // inside (a hit) or ahead of the apex but outside (a bit of the side set).
    const Vec3 e0 = triangle[1] - triangle[0], e1 = triangle[2] - triangle[0];
    const Vec3 d[3] = {triangle[0] - apex, d[0] + e0, d[0] + e1};
    float a[3], k[3] = {0, 0, 0};
    int32_t side = 0;
    for (int i = 0; i < 3; ++i) {
        a[i] = Dot(u, d[i]);
        if (a[i] < 0) continue;
        k[i] = a[i] * a[i] - cs * Dot(d[i], d[i]);
        if (k[i] >= 0) return 1;
        side |= 1 << i;
    }

    // The edges that leave a vertex of the side set.
    struct Edge {
        int start, end;
        Vec3 e;
    };
    const Edge edges[3] = {{0, 1, e0}, {0, 2, e1}, {1, 2, triangle[2] - triangle[1]}};
    for (const Edge& edge : edges) {
        const int32_t startBit = 1 << edge.start, endBit = 1 << edge.end;
        if ((side & (startBit | endBit)) == 0) continue;
        const float as = a[edge.start], ks = k[edge.start];
        const Vec3 ds = d[edge.start];
        const float g = a[edge.end] - as;
        const float c2 = g * g - cs * Dot(edge.e, edge.e);
        if (!(c2 < 0)) continue;
        const float c1 = as * g - cs * Dot(ds, edge.e);
        if ((side & startBit) == 0) {
            if (c1 <= -c2 && as * c2 <= g * c1) {
                const float kk = as * as - cs * Dot(ds, ds);
                if (c1 * c1 >= c2 * kk) return 1;
            }
        } else if ((side & endBit) == 0) {
            if (c1 >= 0 && as * c2 <= g * c1 && c1 * c1 >= ks * c2) return 1;
        } else if (c1 >= 0 && c1 <= -c2 && c1 * c1 >= ks * c2) {
            return 1;
        }
    }

    // The face, where the axis side of the triangle's plane meets the cone.
    if (side == 0) return 0;
    const Vec3 n = Cross(e0, e1);
    const float na = Dot(n, u), nd = Dot(n, d[0]);
    const Vec3 m = Cross(n, u * nd - d[0] * na);
    const float m0 = Dot(m, e0);
    if (na >= 0) {
        if (m0 <= 0) {
            const float m1 = Dot(m, e1);
            if (m1 >= 0 && m1 - m0 <= na * Dot(n, n)) return 1;
        }
    } else if (m0 >= 0) {
        const float m1 = Dot(m, e1);
        if (m1 <= 0 && m1 - m0 >= na * Dot(n, n)) return 1;
    }
    return 0;
}

int32_t InsidePolygon(Vec3 p, const Vec3* polygon, int32_t count) {
    if (count <= 0) return 0;
    float sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Vec3 a = polygon[i] - p, b = polygon[(i + 1) % count] - p;
        const float product = VectorLength(a) * VectorLength(b);
        // Rounding can take the cosine just past -1 for a point on an edge; held to the arc cosine's
        // domain it still adds half a turn there.
        if (static_cast<double>(product) > kZeroLengthProduct) {
            sum += std::acos(std::fmax(-1.0f, std::fmin(1.0f, Dot(a, b) / product)));
        }
    }
    return sum >= kInsideAngleSum ? 1 : 0;
}

int32_t ClassifySphere(Vec3 centre, Vec3 normal, Vec3 point, float radius, float& distance) {
    distance = Dot(normal, centre) - Dot(normal, point);
    if (std::fabs(distance) < radius) return 1;
    return distance > radius ? 2 : 0;
}

Vec3 ClosestPointOnSegment(Vec3 a, Vec3 b, Vec3 p) {
    Vec3 dir = b - a;
    const float length = std::sqrt(Dot(dir, dir));
    NormalizeVector(dir);
    if (static_cast<double>(length) < kZeroLengthProduct) return a;
    const float t = Dot(dir, p - a);
    if (t <= 0) return a;
    if (t >= length) return b;
    return a + dir * t;
}

int32_t EdgeSphereTest(Vec3 centre, const Vec3* polygon, int32_t count, float radius) {
    for (int32_t i = 0; i < count; ++i) {
        const Vec3 offset = centre - ClosestPointOnSegment(polygon[i], polygon[(i + 1) % count], centre);
        if (std::sqrt(Dot(offset, offset)) < radius) return 1;
    }
    return 0;
}

Vec3 SegmentPlanePoint(Vec3 normal, const Vec3 segment[2], float offset) {
    Vec3 dir = segment[1] - segment[0];
    NormalizeVector(dir);
    const float num = Dot(normal, segment[0]) + offset;
    const float den = Dot(normal, dir);
    if (den == 0) return segment[0];
    return segment[0] + dir * (-num / den);
}

int32_t SegmentPolygonTest(const Vec3* polygon, const Vec3 segment[2], int32_t count) {
    Vec3 normal = Cross(polygon[2] - polygon[0], polygon[1] - polygon[0]);
    NormalizeVector(normal);
    const float offset = -Dot(normal, polygon[0]);
    const float d0 = Dot(normal, segment[0]) + offset, d1 = Dot(normal, segment[1]) + offset;
    if (!(d0 * d1 < 0)) return 0;
    return InsidePolygon(SegmentPlanePoint(normal, segment, offset), polygon, count);
}

void InvertRigidMatrix(Matrix4& m) {
    const Matrix4 s = m;
    m.m[0] = s.m[0], m.m[1] = s.m[4], m.m[2] = s.m[8];
    m.m[4] = s.m[1], m.m[5] = s.m[5], m.m[6] = s.m[9];
    m.m[8] = s.m[2], m.m[9] = s.m[6], m.m[10] = s.m[10];
    m.m[3] = m.m[7] = m.m[11] = 0;
    m.m[12] = -(s.m[12] * s.m[0]) - s.m[13] * s.m[1] - s.m[14] * s.m[2];
    m.m[13] = -(s.m[12] * s.m[4]) - s.m[13] * s.m[5] - s.m[14] * s.m[6];
    m.m[14] = -(s.m[12] * s.m[8]) - s.m[13] * s.m[9] - s.m[14] * s.m[10];
    m.m[15] = 1;
}

bool InvertAffineMatrix(const Matrix4& m, Matrix4& inverse) {
    // a(r, c) is row r, column c of the 3x3 part.
    auto a = [&m](int r, int c) { return m.m[4 * c + r]; };
    // The cofactor of (r, c): rows and columns taken cyclically keep its sign.
    auto cofactor = [&a](int r, int c) {
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        return a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    };
    const float det = a(0, 0) * cofactor(0, 0) + a(0, 1) * cofactor(0, 1) + a(0, 2) * cofactor(0, 2);
    if (det == 0 || !std::isfinite(det)) return false;
    Matrix4 result = kIdentity4;
    // Row r, column c of the inverse is the cofactor of (c, r) over the determinant.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) result.m[4 * c + r] = cofactor(c, r) / det;
    }
    const Vec3 t = TransformDirection(result, {m.m[12], m.m[13], m.m[14]});
    result.m[12] = -t.x, result.m[13] = -t.y, result.m[14] = -t.z;
    inverse = result;
    return true;
}

void TransformVector(const Matrix4& m, Vec3& v) {
    v = {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8] + m.m[12], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9] + m.m[13],
         v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10] + m.m[14]};
}

// ---- Part tests ---------------------------------------------------------------------------------

// The box and the sphere are measured against the frame's bounding sphere in the part's
// coordinates, where the box is its image through the inverse and the sphere one of the radius
// times the inverse's largest stretch (which holds the image, an ellipsoid when the level's scales
// differ). The triangles are then taken into the world by the level and met by the shape as given,
// so every level, whatever its scales, answers as the geometry does.

int32_t CollidePartBox(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 centre, Vec3 h1, Vec3 h2,
                       Vec3 h3) {
    const MeshFrame* f = nullptr;
    Matrix4 inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    const Vec3 c = TransformPoint(inverse, centre);
    const Vec3 a1 = TransformDirection(inverse, h1), a2 = TransformDirection(inverse, h2),
               a3 = TransformDirection(inverse, h3);
    // The box's farthest corner from its centre and the frame's radius: their sum, squared.
    float reach = 0;
    for (const Vec3& corner : {a1 + a2 + a3, a1 + a2 - a3, a1 - a2 + a3, a1 - a2 - a3}) {
        reach = std::fmax(reach, std::sqrt(Dot(corner, corner)));
    }
    const Vec3 apart = c - f->centre;
    const float reachSum = reach + BoundRadius(*f);
    if (!(reachSum * reachSum >= Dot(apart, apart))) return 0;
    const PartBounds bounds(c, Abs(a1) + Abs(a2) + Abs(a3));
    Vec3 triangle[3];
    for (int32_t k = 0; k < TriangleCount(*f); ++k) {
        Triangle(*f, k, triangle);
        if (bounds.Beside(triangle)) continue;
        ToWorld(level, triangle);
        if (BoxMeshTest(centre, h1, h2, h3, triangle[0], triangle[1], triangle[2]) != 0) return 1;
    }
    return 0;
}

int32_t CollidePartSphere(const MeshObjectX& part, const Matrix4& level, uint32_t frame, float radius, Vec3 centre) {
    const MeshFrame* f = nullptr;
    Matrix4 inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    const Vec3 c = TransformPoint(inverse, centre);
    const float reach = radius * LargestStretch(inverse);
    const Vec3 apart = c - f->centre;
    const float radii = reach + BoundRadius(*f);
    if (!(radii * radii >= Dot(apart, apart))) return 0;
    // A sphere that holds the first vertex hits at once; touching it, as touching a triangle, does
    // not.
    const Vec3 first = centre - TransformPoint(level, f->triangles.data[0].position);
    if (radius * radius > Dot(first, first)) return 1;
    const PartBounds bounds(c, {reach, reach, reach});
    Vec3 triangle[3];
    for (int32_t k = 0; k < TriangleCount(*f); ++k) {
        Triangle(*f, k, triangle);
        if (bounds.Beside(triangle)) continue;
        ToWorld(level, triangle);
        if (SphereMeshTest(triangle, centre, 3, radius) != 0) return 1;
    }
    return 0;
}

float CollidePartRay(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 origin, Vec3 direction) {
    const MeshFrame* f = nullptr;
    Matrix4 inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    NormalizeVector(direction);
    // The line o + s (e - o) of the part is the world's origin + s direction: s is a world distance.
    const Vec3 o = TransformPoint(inverse, origin);
    const Vec3 e = o + TransformDirection(inverse, direction);
    RayHits hits;
    Vec3 triangle[3];
    for (int32_t k = 0; k < TriangleCount(*f); ++k) {
        Triangle(*f, k, triangle);
        hits.Take(RayMeshTest(triangle, o, e));
    }
    return hits.Result();
}

// The cone that every triangle is tested against: apex and axis brought into the part's
// coordinates through the inverse of the level (the axis then normalised), and the cosine of the
// half-angle given in degrees. A level with a uniform scale keeps the angle; unequal scales would
// distort the cone and are not accounted for.
float CollidePartCone(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 apex, Vec3 direction,
                      float angle) {
    const MeshFrame* f = nullptr;
    Matrix4 inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    const Vec3 a = TransformPoint(inverse, apex);
    Vec3 u = TransformDirection(inverse, direction);
    NormalizeVector(u);
    if (VectorLength(u) == 0) return 0;  // no axis: no cone
    const float theta = angle * kDegreesToRadians;
    const float cosine = std::cos(theta), sine = std::sin(theta);

    // The frame's bounding sphere against the cone, in the plane of the axis and the sphere's
    // centre: p along the axis, q across it. The centre is inside, or nearest the apex, or nearest
    // the cone's surface line.
    const Vec3 w = f->centre - a;
    const float p = Dot(w, u);
    const Vec3 across = w - u * p;
    const float q = std::sqrt(Dot(across, across));
    const float outside = q * cosine - p * sine;
    if (outside > 0) {
        const float distance = p * cosine + q * sine < 0 ? std::sqrt(Dot(w, w)) : outside;
        if (distance > BoundRadius(*f)) return 0;
    }

    Vec3 triangle[3];
    for (int32_t k = 0; k < TriangleCount(*f); ++k) {
        Triangle(*f, k, triangle);
        if (ConeMeshTest(u, a, cosine, triangle) != 0) return 1.0f;
    }
    return 0;
}

// ---- Object tests -------------------------------------------------------------------------------

namespace {

// Calls test for part 0, 1, 2, ... of the slot until one reports a hit; 0 for a slot outside the
// table or without parts.
template <typename Test>
auto FirstPartHit(Rainbows3D& module, int32_t slot, Test test) -> decltype(test(module.slots.data[0].parts.data[0])) {
    const ObjectSlot* s = module.Slot(slot);
    if (s == nullptr) return 0;
    for (int32_t i = 0; i < s->parts.count; ++i) {
        if (const auto hit = test(s->parts.data[i]); hit != 0) return hit;
    }
    return 0;
}

}  // namespace

int32_t Rainbows3D::CollideObjectBox(int32_t slot, uint32_t frame, Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3) {
    const Matrix4& level = levels.Update();
    return FirstPartHit(*this, slot, [&](const MeshObjectX& part) {
        return CollidePartBox(part, level, frame, centre, h1, h2, h3);
    });
}

int32_t Rainbows3D::CollideObjectSphere(int32_t slot, uint32_t frame, float radius, Vec3 centre) {
    const Matrix4& level = levels.Update();
    return FirstPartHit(*this, slot,
                        [&](const MeshObjectX& part) { return CollidePartSphere(part, level, frame, radius, centre); });
}

float Rainbows3D::CollideObjectCone(int32_t slot, uint32_t frame, Vec3 apex, Vec3 direction, float angle) {
    const Matrix4& level = levels.Update();
    return FirstPartHit(*this, slot, [&](const MeshObjectX& part) {
        return CollidePartCone(part, level, frame, apex, direction, angle);
    });
}

float Rainbows3D::CollideObjectRay(int32_t slot, uint32_t frame, Vec3 origin, Vec3 direction) {
    const Matrix4& level = levels.Update();
    const ObjectSlot* s = Slot(slot);
    if (s == nullptr) return 0;
    RayHits hits;
    for (int32_t i = 0; i < s->parts.count; ++i) hits.Take(CollidePartRay(s->parts.data[i], level, frame, origin, direction));
    return hits.Result();
}
