// Plain geometry values used inside the kernel.
#pragma once

#include "pool.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qn::kernel::detail {

// Serves as both point and direction; nothing in the type tells them apart, so the caller picks
// M4::apply or M4::applyVec. Equality is exact per component, with no tolerance.
struct V3 {
    double x = 0, y = 0, z = 0;
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(double s) const { return {x * s, y * s, z * s}; }
    bool operator==(const V3& o) const { return x == o.x && y == o.y && z == o.z; }
    double dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
    V3 cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double len() const { return std::sqrt(dot(*this)); }
};

// 4x4 row-major, column vectors.
struct M4 {
    // Starts as the identity, so the factories below set only the elements that differ. Row r,
    // column c is m[r * 4 + c], which puts the translation in m[3], m[7] and m[11].
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static M4 translate(double x, double y, double z) {
        M4 r;
        r.m[3] = x;
        r.m[7] = y;
        r.m[11] = z;
        return r;
    }
    static M4 scale(double sx, double sy, double sz) {
        M4 r;
        r.m[0] = sx;
        r.m[5] = sy;
        r.m[10] = sz;
        return r;
    }
    static M4 rotZ(double a) {
        M4 r;
        double c = std::cos(a), s = std::sin(a);
        r.m[0] = c;
        r.m[1] = -s;
        r.m[4] = s;
        r.m[5] = c;
        return r;
    }
    // Rotation by angle about the axis through p along d (Rodrigues).
    static M4 rotAxis(double a, V3 p, V3 d) {
        double l = d.len();
        // An axis without length has no direction to turn about; the identity avoids dividing by
        // zero below.
        if (l == 0) return M4{};
        d = d * (1.0 / l);
        double c = std::cos(a), s = std::sin(a), t = 1 - c;
        M4 r;
        r.m[0] = t * d.x * d.x + c;
        r.m[1] = t * d.x * d.y - s * d.z;
        r.m[2] = t * d.x * d.z + s * d.y;
        r.m[4] = t * d.x * d.y + s * d.z;
        r.m[5] = t * d.y * d.y + c;
        r.m[6] = t * d.y * d.z - s * d.x;
        r.m[8] = t * d.x * d.z - s * d.y;
        r.m[9] = t * d.y * d.z + s * d.x;
        r.m[10] = t * d.z * d.z + c;
        // Reads right to left: bring p to the origin, rotate, then put p back, so points on the
        // axis stay put.
        return translate(p.x, p.y, p.z) * r * translate(-p.x, -p.y, -p.z);
    }
    // In a * b, b acts on the point first and a second.
    M4 operator*(const M4& o) const {
        M4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += m[i * 4 + k] * o.m[k * 4 + j];
                r.m[i * 4 + j] = s;
            }
        return r;
    }
    V3 apply(const V3& p) const {
        return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
    }
    // Leaves out the translation column, so directions turn and scale but do not shift.
    V3 applyVec(const V3& p) const {
        return {m[0] * p.x + m[1] * p.y + m[2] * p.z, m[4] * p.x + m[5] * p.y + m[6] * p.z,
                m[8] * p.x + m[9] * p.y + m[10] * p.z};
    }
    bool isUnit() const {
        M4 u;
        for (int i = 0; i < 16; ++i)
            if (std::fabs(m[i] - u.m[i]) > 1e-12) return false;
        return true;
    }
    bool invert(M4* out) const;
    // Measures only the image of the x axis: scale(2, 3, 4) gives 2. The sign of a mirroring
    // factor is lost.
    double uniformScale() const { return applyVec({1, 0, 0}).len(); }
};

struct Box3 {
    V3 lo{1, 1, 1}, hi{-1, -1, -1};  // empty while lo > hi
    bool empty() const { return lo.x > hi.x || lo.y > hi.y || lo.z > hi.z; }
    void add(const V3& p) {
        if (empty()) {
            // The first point replaces the inverted start corners; taking min and max with them
            // would drag in 1 and -1.
            lo = hi = p;
            return;
        }
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    void add(const Box3& b) {
        // An empty box must be skipped, or its placeholder corners would be added as real points.
        if (b.empty()) return;
        add(b.lo);
        add(b.hi);
    }
    bool intersects(const Box3& b) const {
        if (empty() || b.empty()) return false;
        // Inclusive on each axis, so boxes that merely touch intersect.
        return lo.x <= b.hi.x && b.lo.x <= hi.x && lo.y <= b.hi.y && b.lo.y <= hi.y && lo.z <= b.hi.z &&
               b.lo.z <= hi.z;
    }
    Box3 transformed(const M4& m) const {
        Box3 r;
        if (empty()) return r;
        // The bits of i pick lo or hi per axis, giving all eight corners. Two would not do under
        // rotation: a unit square turned by 45 degrees needs a box about 1.414 wide.
        for (int i = 0; i < 8; ++i)
            r.add(m.apply({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z}));
        return r;
    }
};

// A polyline of vertices with bulges; arcs are flattened where needed.
struct PolyGeom {
    std::vector<V3, PoolAllocator<V3>> v;
    // May be shorter than v; flatten and length read a missing entry as 0.
    std::vector<double, PoolAllocator<double>> bulge;  // one per vertex (segment i -> i+1)
    bool closed = false;

    // A closed outline has one segment more, from the last vertex to the first. Two closed
    // vertices thus give two segments, enough for a circle of two half arcs.
    size_t segments() const { return v.size() < 2 ? 0 : (closed ? v.size() : v.size() - 1); }
    // Points of the flattened outline (arcs in steps of at most ~5 degrees).
    std::vector<V3> flatten() const;
    double length() const;
    Box3 box() const;
    bool operator==(const PolyGeom& o) const { return v == o.v && bulge == o.bulge && closed == o.closed; }
};

double DistPointSegment(const V3& p, const V3& a, const V3& b, V3* foot);

}  // namespace qn::kernel::detail
