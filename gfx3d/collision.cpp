#include "gfx3d/collision.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

namespace {

// A product of lengths or a segment length counts as zero up to this, compared as a double.
constexpr double kZeroLengthProduct = 1e-8;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180;
// The largest half-angle of a cone, in degrees: the half-space ahead of the apex.
constexpr float kWidestCone = 90;
// A triangle whose angle at its first vertex has a sine below 1e-8 (its squared normal below this
// share of the product of its two edges' squared lengths there) has no area for the tests: it is
// met as its edges. Relative to the triangle's own size, so a scale changes no answer.
constexpr double kFlatSine2 = 1e-16;
// A box's half axis shorter than 1e-7 of its longest counts as no length (squared shares).
constexpr float kFlatAxis2 = 1e-14f;
// The frame bounds leave a distance of no more than the square root of kZeroSquaredLength out of
// the radius (mesh.cpp): the radius that surely holds every vertex is at least that.
constexpr float kLeastBoundRadius = 3.163e-4f;
// How far off a polygon's plane a point may lie and still be taken as in it: this share of the
// polygon's size or of the largest coordinate, whichever is larger (rounding of a point computed
// onto the plane).
constexpr double kInPlane = 1e-5;

// ---- Double precision: products of two floats are exact, so signs decided from them hold ----

struct Vec3d {
    double x, y, z;
};

Vec3d Wide(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d operator*(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d Cross(Vec3d a, Vec3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// No area: the normal n = e0 x e1 is short against the edges e0, e1 it is made of (kFlatSine2).
bool Flat(Vec3d n, Vec3d e0, Vec3d e1) { return !(Dot(n, n) > kFlatSine2 * Dot(e0, e0) * Dot(e1, e1)); }

// The squared distance from p to the segment ab (to a when a and b coincide).
double SegmentDistance2(Vec3d a, Vec3d b, Vec3d p) {
    const Vec3d ab = b - a, ap = p - a;
    const double t = Dot(ap, ab), length2 = Dot(ab, ab);
    if (t <= 0 || length2 == 0) return Dot(ap, ap);
    if (t >= length2) return Dot(p - b, p - b);
    const Vec3d across = ap - ab * (t / length2);
    return Dot(across, across);
}

// Whether three edge functions share a sign, zero counting as either (a number that is none
// shares none).
bool ShareSign(const double s[3]) {
    return (s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0);
}

// Whether p, seen along n, lies inside the triangle or on its edges: the three edge functions
// n . (edge x (p - start)) share a sign (zero counting as either).
bool InsideAlong(Vec3d n, const Vec3d t[3], Vec3d p) {
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = Dot(n, Cross(t[(i + 1) % 3] - t[i], p - t[i]));
    return ShareSign(s);
}

// An affine map x' = a x + t in double precision.
struct Affine {
    double a[3][3];
    double t[3];

    Vec3d Point(Vec3d p) const { return Direction(p) + Vec3d{t[0], t[1], t[2]}; }
    Vec3d Direction(Vec3d v) const {
        return {a[0][0] * v.x + a[0][1] * v.y + a[0][2] * v.z, a[1][0] * v.x + a[1][1] * v.y + a[1][2] * v.z,
                a[2][0] * v.x + a[2][1] * v.y + a[2][2] * v.z};
    }
};

// The inverse of the affine m (last row 0, 0, 0, 1); false when m is singular or not finite (a
// number in the 3x3 part that is none or infinite leaves none in the determinant).
bool InvertAffine(const Matrix4& m, Affine& inverse) {
    if (!std::isfinite(m.m[12]) || !std::isfinite(m.m[13]) || !std::isfinite(m.m[14])) return false;
    // a(r, c) is row r, column c of the 3x3 part.
    auto a = [&m](int r, int c) { return static_cast<double>(m.m[4 * c + r]); };
    // The cofactor of (r, c): rows and columns taken cyclically keep its sign.
    auto cofactor = [&a](int r, int c) {
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        return a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    };
    const double det = a(0, 0) * cofactor(0, 0) + a(0, 1) * cofactor(0, 1) + a(0, 2) * cofactor(0, 2);
    if (det == 0 || !std::isfinite(det)) return false;
    // Row r, column c of the inverse is the cofactor of (c, r) over the determinant.
    const double reciprocal = 1 / det;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) inverse.a[r][c] = cofactor(c, r) * reciprocal;
    }
    const Vec3d t = inverse.Direction({m.m[12], m.m[13], m.m[14]});
    inverse.t[0] = -t.x, inverse.t[1] = -t.y, inverse.t[2] = -t.z;
    return true;
}

// ---- Lines against triangles ----

template <int k>
float Axis(Vec3 v) {
    if constexpr (k == 0) return v.x;
    if constexpr (k == 1) return v.y;
    return v.z;
}

// The line o + s d, set up to meet many triangles. The coordinate along which d is longest becomes
// the line's own depth, and the other two are sheared along it so that the line stands on the
// point (0, 0) of their plane; a triangle is met when that point lies inside the triangle's image
// there, or on its edges, by the signs of its three edge functions. The sheared coordinates are
// floats of the vertices' offsets from o; the edge functions are their exact products, summed in
// double, so a sign is wrong only where the line passes within rounding of the offsets of an edge,
// whatever the triangle's shape. The edge functions then weigh the vertices' depths into s.
class RayLine {
public:
    // False when o or d is not finite or d has no length.
    bool Set(Vec3d o, Vec3d d) {
        const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
        if (!std::isfinite(ax + ay + az) || !std::isfinite(o.x + o.y + o.z)) return false;
        depth_ = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
        const double along[3] = {d.x, d.y, d.z};
        const double dz = along[depth_];
        if (dz == 0) return false;
        shearX_ = static_cast<float>(along[(depth_ + 1) % 3] / dz);
        shearY_ = static_cast<float>(along[(depth_ + 2) % 3] / dz);
        scaleZ_ = 1 / dz;
        origin_ = {static_cast<float>(o.x), static_cast<float>(o.y), static_cast<float>(o.z)};
        return Finite(origin_);
    }

    // The parameter s where the line meets triangle (v0, v1, v2); 0 for none (a miss, a triangle
    // without area, a line in its plane, a meeting at s = 0).
    float Meet(Vec3 v0, Vec3 v1, Vec3 v2) const {
        switch (depth_) {
            case 0: return Meet<0>(v0, v1, v2);
            case 1: return Meet<1>(v0, v1, v2);
            default: return Meet<2>(v0, v1, v2);
        }
    }

    // Every whole triangle of the list into hits.
    void Scan(const MeshVertex* list, int32_t triangles, RayHits& hits) const {
        switch (depth_) {
            case 0: Scan<0>(list, triangles, hits); break;
            case 1: Scan<1>(list, triangles, hits); break;
            default: Scan<2>(list, triangles, hits); break;
        }
    }

private:
    template <int kz>
    void Scan(const MeshVertex* list, int32_t triangles, RayHits& hits) const {
        for (int32_t k = 0; k < triangles; ++k, list += 3) {
            const float s = Meet<kz>(list[0].position, list[1].position, list[2].position);
            if (s != 0) hits.Take(s);
        }
    }

    template <int kz>
    float Meet(Vec3 v0, Vec3 v1, Vec3 v2) const {
        constexpr int kx = (kz + 1) % 3, ky = (kz + 2) % 3;
        const float oz = Axis<kz>(origin_);
        const float az = Axis<kz>(v0) - oz, bz = Axis<kz>(v1) - oz, cz = Axis<kz>(v2) - oz;
        // Most triangles lie wholly to one side of the line in x or in y.
        const float ox = Axis<kx>(origin_);
        const float ax = (Axis<kx>(v0) - ox) - shearX_ * az, bx = (Axis<kx>(v1) - ox) - shearX_ * bz,
                    cx = (Axis<kx>(v2) - ox) - shearX_ * cz;
        if ((ax > 0 && bx > 0 && cx > 0) || (ax < 0 && bx < 0 && cx < 0)) return 0;
        const float oy = Axis<ky>(origin_);
        const float ay = (Axis<ky>(v0) - oy) - shearY_ * az, by = (Axis<ky>(v1) - oy) - shearY_ * bz,
                    cy = (Axis<ky>(v2) - oy) - shearY_ * cz;
        if ((ay > 0 && by > 0 && cy > 0) || (ay < 0 && by < 0 && cy < 0)) return 0;
        return Weigh({ax, ay, az}, {bx, by, bz}, {cx, cy, cz}, v0, v1, v2);
    }

    // The edge functions of the sheared offsets a, b, c (depths unsheared): their signs, and the
    // parameter they weigh the depths into.
    float Weigh(Vec3 a, Vec3 b, Vec3 c, Vec3 v0, Vec3 v1, Vec3 v2) const {
        const double u = static_cast<double>(c.x) * b.y - static_cast<double>(c.y) * b.x;
        const double v = static_cast<double>(a.x) * c.y - static_cast<double>(a.y) * c.x;
        const double w = static_cast<double>(b.x) * a.y - static_cast<double>(b.y) * a.x;
        if ((u < 0 || v < 0 || w < 0) && (u > 0 || v > 0 || w > 0)) return 0;
        const double sum = u + v + w;
        if (sum == 0) return 0;
        const Vec3d e0 = Wide(v1) - Wide(v0), e1 = Wide(v2) - Wide(v0);
        if (Flat(Cross(e0, e1), e0, e1)) return 0;
        return static_cast<float>((u * a.z + v * b.z + w * c.z) / sum * scaleZ_);
    }

    Vec3 origin_{0, 0, 0};
    int depth_ = 2;
    float shearX_ = 0, shearY_ = 0;
    double scaleZ_ = 1;
};

Vec3 TransformPoint(const Matrix4& m, Vec3 p) {
    TransformVector(m, p);
    return p;
}

// At least the most the 3x3 part of m stretches any vector: the square root of a bound on the
// largest eigenvalue of its columns' products (each row's sum of |c_i . c_j|). Exact for a rotation
// with a uniform scale.
double LargestStretch(const Affine& m) {
    auto column = [&m](int c) { return Vec3d{m.a[0][c], m.a[1][c], m.a[2][c]}; };
    double bound = 0;
    for (int i = 0; i < 3; ++i) {
        double row = 0;
        for (int j = 0; j < 3; ++j) row += std::fabs(Dot(column(i), column(j)));
        bound = std::fmax(bound, row);
    }
    return std::sqrt(bound);
}

Vec3 Narrow(Vec3d v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

// The chosen frame of part, or null: a frame the part lacks (the index compared unsigned) or a
// frame of fewer than three vertices.
const MeshFrame* FrameOf(const MeshObjectX& part, uint32_t frame) {
    if (frame >= static_cast<uint32_t>(part.frames.count)) return nullptr;
    const MeshFrame* f = &part.frames.data[frame];
    return f->triangles.count < 3 ? nullptr : f;
}

// The chosen frame of part and the inverse of level, or false when either is missing (a singular
// or not finite level).
bool PartFrame(const MeshObjectX& part, const Matrix4& level, uint32_t frame, const MeshFrame*& out,
               Affine& inverse) {
    out = FrameOf(part, frame);
    return out != nullptr && InvertAffine(level, inverse);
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

// The directions across a box's faces, for the separating axes: its half axes h, where one has no
// length (kFlatAxis2) the unit normal of the face the other two span, where two have none two
// unit directions across the third, where all three have none the coordinate axes (a point).
void FaceDirections(const Vec3 h[3], Vec3 out[3]) {
    float length2[3], longest = 0;
    for (int i = 0; i < 3; ++i) {
        length2[i] = Dot(h[i], h[i]);
        longest = std::fmax(longest, length2[i]);
    }
    int flat = 0, kept = 0;
    for (int i = 0; i < 3; ++i) {
        out[i] = h[i];
        if (length2[i] > kFlatAxis2 * longest) {
            kept = i;
        } else {
            ++flat;
        }
    }
    // A direction of no length (two parallel axes) stays zero: it never separates.
    auto unit = [](Vec3d v) {
        const double length = std::sqrt(Dot(v, v));
        return length == 0 ? Vec3{0, 0, 0} : Narrow(v * (1 / length));
    };
    if (flat == 3) {
        out[0] = {1, 0, 0}, out[1] = {0, 1, 0}, out[2] = {0, 0, 1};
    } else if (flat == 2) {
        // Across the one kept axis: crossed with the coordinate axis it leans on least, then again.
        const Vec3d k = Wide(h[kept]);
        const Vec3d least = std::fabs(k.x) <= std::fabs(k.y) && std::fabs(k.x) <= std::fabs(k.z) ? Vec3d{1, 0, 0}
                            : std::fabs(k.y) <= std::fabs(k.z)                               ? Vec3d{0, 1, 0}
                                                                                              : Vec3d{0, 0, 1};
        const Vec3d p = Cross(k, least);
        out[(kept + 1) % 3] = unit(p);
        out[(kept + 2) % 3] = unit(Cross(k, p));
    } else if (flat == 1) {
        for (int i = 0; i < 3; ++i) {
            if (!(length2[i] > kFlatAxis2 * longest)) out[i] = unit(Cross(Wide(h[(i + 1) % 3]), Wide(h[(i + 2) % 3])));
        }
    }
}

// An oriented box (centre, half axes) set up for the separating-axis test against triangles. The
// axes, unnormalised, in this order: the box's face directions (FaceDirections), the triangle's
// normal, then each face direction crossed with each edge. The box's reach and centre along its
// own face directions are the same for every triangle.
class BoxAxes {
public:
    BoxAxes(Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3) : centre_(centre), h_{h1, h2, h3} {
        FaceDirections(h_, face_);
        for (int i = 0; i < 3; ++i) {
            faceReach_[i] = Reach(face_[i]);
            faceCentre_[i] = Dot(face_[i], centre);
        }
    }

    // No axis separates the box and the triangle; touching counts as overlap, and a zero axis (an
    // edge parallel to a face direction) never separates.
    bool Overlaps(Vec3 v0, Vec3 v1, Vec3 v2) const {
        for (int i = 0; i < 3; ++i) {
            if (Separates(face_[i], faceReach_[i], faceCentre_[i], v0, v1, v2)) return false;
        }
        const Vec3 e0 = v1 - v0, e1 = v2 - v1, e2 = v0 - v2;
        const Vec3 normal = Cross(e0, e1);
        if (Separates(normal, Reach(normal), Dot(normal, centre_), v0, v1, v2)) return false;
        for (const Vec3& f : face_) {
            for (const Vec3& e : {e0, e1, e2}) {
                const Vec3 axis = Cross(f, e);
                if (Separates(axis, Reach(axis), Dot(axis, centre_), v0, v1, v2)) return false;
            }
        }
        return true;
    }

private:
    float Reach(Vec3 axis) const {
        return std::fabs(Dot(axis, h_[0])) + std::fabs(Dot(axis, h_[1])) + std::fabs(Dot(axis, h_[2]));
    }
    // The triangle's projection wholly beyond the box's on either side; written so that a number
    // that is none separates.
    static bool Separates(Vec3 axis, float reach, float centre, Vec3 v0, Vec3 v1, Vec3 v2) {
        const float p0 = Dot(axis, v0), p1 = Dot(axis, v1), p2 = Dot(axis, v2);
        return !(std::fmax(p0, std::fmax(p1, p2)) >= centre - reach &&
                 std::fmin(p0, std::fmin(p1, p2)) <= centre + reach);
    }

    Vec3 centre_;
    Vec3 h_[3];
    Vec3 face_[3];
    float faceReach_[3], faceCentre_[3];
};

// A solid one-sided cone {X : axis . (X - apex) >= |X - apex| cosine}: the axis of unit length, the
// cosine of the half-angle from 0 (the half-space ahead of the apex) to 1 (the axis ray alone).
struct Cone {
    Vec3d apex, axis;
    double cosine;
};

// Whether the axis ray from the apex passes through the triangle's face: the plane lies ahead of the
// apex (or holds it) and the line's edge functions axis . (d_i x d_i+1) share a sign. A triangle
// without area has no face.
bool AxisThroughFace(const Cone& cone, const Vec3d t[3], const Vec3d d[3]) {
    const Vec3d e0 = t[1] - t[0], e1 = t[2] - t[0];
    const Vec3d n = Cross(e0, e1);
    if (Flat(n, e0, e1)) return false;
    const double na = Dot(n, cone.axis), nd = Dot(n, d[0]);
    if (na == 0 || (na > 0 ? nd < 0 : nd > 0)) return false;
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = Dot(cone.axis, Cross(d[i], d[(i + 1) % 3]));
    return ShareSign(s);
}

// Whether the triangle meets the cone: a vertex inside, an edge passing through, or the axis through
// the face. Each is a sign of a difference of squares, which near the cone's surface cancels to a
// small share of its terms: it is taken in double precision, where the vertices' offsets from the
// apex are exact for coordinates of like size and the products keep 53 bits.
bool ConeMeets(const Cone& cone, const Vec3 triangle[3]) {
    const double cs = cone.cosine * cone.cosine;
    const Vec3d t[3] = {Wide(triangle[0]), Wide(triangle[1]), Wide(triangle[2])};
    // The vertices: their offsets from the apex, their heights along the axis, and whether they lie
    // inside (a hit) or ahead of the apex but outside (a bit of the side set).
    const Vec3d d[3] = {t[0] - cone.apex, t[1] - cone.apex, t[2] - cone.apex};
    double a[3], k[3] = {0, 0, 0};
    int32_t side = 0;
    for (int i = 0; i < 3; ++i) {
        a[i] = Dot(cone.axis, d[i]);
        if (a[i] < 0) continue;
        k[i] = a[i] * a[i] - cs * Dot(d[i], d[i]);
        if (k[i] >= 0) return true;
        side |= 1 << i;
    }

    // The edges that leave a vertex of the side set. Along edge start + s e the height is a + g s
    // and a^2 - cs |d|^2 is k + 2 c1 s + c2 s^2: inside where both are not negative, which for
    // c2 < 0 is at the top of the parabola, s = -c1 / c2, when that lies on the edge and ahead.
    struct Edge {
        int start, end;
    };
    for (const Edge& edge : {Edge{0, 1}, Edge{0, 2}, Edge{1, 2}}) {
        const int32_t startBit = 1 << edge.start, endBit = 1 << edge.end;
        if ((side & (startBit | endBit)) == 0) continue;
        const Vec3d e = t[edge.end] - t[edge.start], ds = d[edge.start];
        const double as = a[edge.start], ks = k[edge.start];
        const double g = a[edge.end] - as;
        const double c2 = g * g - cs * Dot(e, e);
        if (!(c2 < 0)) continue;
        const double c1 = as * g - cs * Dot(ds, e);
        if ((side & startBit) == 0) {
            if (c1 <= -c2 && as * c2 <= g * c1) {
                const double kk = as * as - cs * Dot(ds, ds);
                if (c1 * c1 >= c2 * kk) return true;
            }
        } else if ((side & endBit) == 0) {
            if (c1 >= 0 && as * c2 <= g * c1 && c1 * c1 >= ks * c2) return true;
        } else if (c1 >= 0 && c1 <= -c2 && c1 * c1 >= ks * c2) {
            return true;
        }
    }

    // The face, where neither a vertex nor an edge is inside: the cone meets it only around the
    // point where its axis passes through.
    return side != 0 && AxisThroughFace(cone, t, d);
}

}  // namespace

// ---- Geometry operations ------------------------------------------------------------------------

int32_t BoxMeshTest(Vec3 centre, Vec3 h1, Vec3 h2, Vec3 h3, Vec3 v0, Vec3 v1, Vec3 v2) {
    return BoxAxes(centre, h1, h2, h3).Overlaps(v0, v1, v2) ? 1 : 0;
}

int32_t SphereMeshTest(const Vec3 triangle[3], Vec3 centre, int32_t count, float radius) {
    if (count != 3 || !(radius > 0) || !std::isfinite(radius) || !Finite(centre)) return 0;
    const Vec3d t[3] = {Wide(triangle[0]), Wide(triangle[1]), Wide(triangle[2])};
    const Vec3d c = Wide(centre);
    const double r = radius;
    const Vec3d e0 = t[1] - t[0], e1 = t[2] - t[0];
    const Vec3d n = Cross(e1, e0);
    if (!Flat(n, e0, e1)) {
        // The plane first: a sphere that does not reach into it misses (touching is no hit).
        const double d = Dot(n, c - t[0]) / std::sqrt(Dot(n, n));
        if (!(std::fabs(d) < r)) return 0;
        if (InsideAlong(n, t, c)) return 1;
    }
    // Beside the face, or a triangle without area (a segment or a point): the edges by distance.
    for (int i = 0; i < 3; ++i) {
        if (SegmentDistance2(t[i], t[(i + 1) % 3], c) < r * r) return 1;
    }
    return 0;
}

float RayMeshTest(const Vec3 triangle[3], Vec3 p0, Vec3 p1) {
    RayLine line;
    if (!line.Set(Wide(p0), Wide(p1) - Wide(p0))) return 0;
    return line.Meet(triangle[0], triangle[1], triangle[2]);
}

int32_t ConeMeshTest(Vec3 u, Vec3 apex, float c, const Vec3 triangle[3]) {
    if (!(c >= 0 && c <= 1) || !Finite(u) || !Finite(apex)) return 0;
    return ConeMeets(Cone{Wide(apex), Wide(u), c}, triangle) ? 1 : 0;
}

int32_t InsidePolygon(Vec3 p, const Vec3* polygon, int32_t count) {
    if (count < 3) return 0;
    // The polygon's normal (Newell's sums, for any vertex count), its size and the point's offset
    // from its plane.
    const Vec3d q = Wide(p), v0 = Wide(polygon[0]);
    Vec3d n{0, 0, 0};
    double extent = 0, magnitude = std::fmax(std::fabs(q.x), std::fmax(std::fabs(q.y), std::fabs(q.z)));
    for (int32_t i = 0; i < count; ++i) {
        const Vec3d a = Wide(polygon[i]), b = Wide(polygon[(i + 1) % count]);
        if (a.x == q.x && a.y == q.y && a.z == q.z) return 0;  // on a vertex
        n = n + Cross(a - v0, b - v0);
        extent = std::fmax(extent, std::sqrt(Dot(a - v0, a - v0)));
        magnitude = std::fmax(magnitude, std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z))));
    }
    const double length = std::sqrt(Dot(n, n));
    if (!(length > std::sqrt(kFlatSine2) * extent * extent)) return 0;
    // In the plane up to rounding of the coordinates, as a point computed onto it lies.
    if (!(std::fabs(Dot(n, q - v0)) / length <= kInPlane * std::fmax(extent, magnitude))) return 0;
    bool below = false, above = false;
    for (int32_t i = 0; i < count; ++i) {
        const Vec3d a = Wide(polygon[i]), b = Wide(polygon[(i + 1) % count]);
        const double s = Dot(n, Cross(b - a, q - a));
        below = below || s < 0;
        above = above || s > 0;
    }
    return below && above ? 0 : 1;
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
    Affine a;
    if (!InvertAffine(m, a)) return false;
    Matrix4 result = kIdentity4;
    // A nearly singular level can have an inverse beyond the floats.
    bool finite = true;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float e = static_cast<float>(c < 3 ? a.a[r][c] : a.t[r]);
            result.m[4 * c + r] = e;
            finite = finite & (std::fabs(e) <= FLT_MAX);
        }
    }
    if (!finite) return false;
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
    if (!Finite(centre) || !Finite(h1) || !Finite(h2) || !Finite(h3)) return 0;
    const MeshFrame* f = nullptr;
    Affine inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    const Vec3 c = Narrow(inverse.Point(Wide(centre)));
    const Vec3 a1 = Narrow(inverse.Direction(Wide(h1))), a2 = Narrow(inverse.Direction(Wide(h2))),
               a3 = Narrow(inverse.Direction(Wide(h3)));
    // The box's farthest corner from its centre and the frame's radius: their sum, squared.
    float reach = 0;
    for (const Vec3& corner : {a1 + a2 + a3, a1 + a2 - a3, a1 - a2 + a3, a1 - a2 - a3}) {
        reach = std::fmax(reach, std::sqrt(Dot(corner, corner)));
    }
    const Vec3 apart = c - f->centre;
    const float reachSum = reach + BoundRadius(*f);
    if (!(reachSum * reachSum >= Dot(apart, apart))) return 0;
    const PartBounds bounds(c, Abs(a1) + Abs(a2) + Abs(a3));
    const BoxAxes box(centre, h1, h2, h3);
    Vec3 triangle[3];
    for (int32_t k = 0; k < TriangleCount(*f); ++k) {
        Triangle(*f, k, triangle);
        if (bounds.Beside(triangle)) continue;
        ToWorld(level, triangle);
        if (box.Overlaps(triangle[0], triangle[1], triangle[2])) return 1;
    }
    return 0;
}

int32_t CollidePartSphere(const MeshObjectX& part, const Matrix4& level, uint32_t frame, float radius, Vec3 centre) {
    if (!(radius >= 0) || !std::isfinite(radius) || !Finite(centre)) return 0;
    const MeshFrame* f = nullptr;
    Affine inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    const Vec3 c = Narrow(inverse.Point(Wide(centre)));
    const float reach = static_cast<float>(radius * LargestStretch(inverse));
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

// The ray is carried into the part's coordinates as its origin and its unit direction's image, in
// double precision, so that the line's parameter is the world distance whatever the given length.
float CollidePartRay(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 origin, Vec3 direction) {
    if (!Finite(origin) || !Finite(direction)) return 0;
    const MeshFrame* f = nullptr;
    Affine inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    const Vec3d given = Wide(direction);
    const double length = std::sqrt(Dot(given, given));
    if (!(length > 0)) return 0;
    const Vec3d o = inverse.Point(Wide(origin)), d = inverse.Direction(given * (1 / length));
    // A line that passes the frame's bounding sphere meets none of its triangles.
    const Vec3d toCentre = Wide(f->centre) - o;
    const Vec3d across = toCentre - d * (Dot(toCentre, d) / Dot(d, d));
    const double bound = BoundRadius(*f) * (1 + 1e-6);
    if (Dot(across, across) > bound * bound) return 0;
    RayLine line;
    if (!line.Set(o, d)) return 0;
    RayHits hits;
    line.Scan(f->triangles.data, TriangleCount(*f), hits);
    return hits.Result();
}

// The cone that every triangle is tested against: apex and axis brought into the part's
// coordinates through the inverse of the level in double precision (the axis then normalised),
// and the cosine of the half-angle given in degrees. A level with a uniform scale keeps the angle;
// unequal scales would distort the cone and are not accounted for.
float CollidePartCone(const MeshObjectX& part, const Matrix4& level, uint32_t frame, Vec3 apex, Vec3 direction,
                      float angle) {
    if (!Finite(apex) || !Finite(direction) || !(angle >= 0 && angle <= kWidestCone)) return 0;
    const MeshFrame* f = nullptr;
    Affine inverse;
    if (!PartFrame(part, level, frame, f, inverse)) return 0;
    const Vec3d axis = inverse.Direction(Wide(direction));
    const double length = std::sqrt(Dot(axis, axis));
    if (!(length > 0)) return 0;  // no axis: no cone
    const double theta = angle * kDegreesToRadians;
    // The widest cone is the half-space exactly.
    const Cone cone{inverse.Point(Wide(apex)), axis * (1 / length), angle == kWidestCone ? 0 : std::cos(theta)};
    const double sine = std::sin(theta);

    // The frame's bounding sphere against the cone, in the plane of the axis and the sphere's
    // centre: p along the axis, q across it. The centre is inside, or nearest the apex, or nearest
    // the cone's surface line.
    const Vec3d w = Wide(f->centre) - cone.apex;
    const double p = Dot(w, cone.axis);
    const Vec3d across = w - cone.axis * p;
    const double q = std::sqrt(Dot(across, across));
    const double outside = q * cone.cosine - p * sine;
    if (outside > 0) {
        const double distance = p * cone.cosine + q * sine < 0 ? std::sqrt(Dot(w, w)) : outside;
        if (distance > BoundRadius(*f) * (1 + 1e-6)) return 0;
    }

    Vec3 triangle[3];
    for (int32_t k = 0; k < TriangleCount(*f); ++k) {
        Triangle(*f, k, triangle);
        if (ConeMeets(cone, triangle)) return 1.0f;
    }
    return 0;
}
