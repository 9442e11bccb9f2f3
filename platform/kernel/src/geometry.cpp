/*
 * Implements the kernel's matrix inversion and polyline maths, and wraps the plain geometry values
 * in COM objects. Each object holds its value directly; arguments that arrive as interfaces are
 * turned into plain values by the Read functions, computed on, and handed back as new objects by
 * the Make functions. Object methods mostly check pointers and indexes, then delegate to V3, M4 or
 * Box3. CreateSupportKind is the entry that turns a kind number into one of these objects, or
 * passes the request on to another creator.
 */
#include "curve_impl.h"
#include "geometry_objs.h"
#include "qn/kernel/gi.h"

#include <cmath>
#include <new>

namespace qn::kernel::detail {

// Reduces the left half of [M | I] to the identity, which turns the right half into the inverse.
// The work is done in a local copy and out is written only at the end, so out may be this matrix
// and stays untouched on failure.
bool M4::invert(M4* out) const {
    // Gauss-Jordan on the 4x4.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m[i * 4 + j] : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        // Taking the largest remaining entry of the column as pivot keeps rounding errors small
        // and handles a zero on the diagonal.
        int piv = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        // No usable pivot in this column means the matrix is singular, as with a scale of 0 on one
        // axis.
        if (std::fabs(a[piv][c]) < 1e-300) return false;
        if (piv != c)
            for (int j = 0; j < 8; ++j) std::swap(a[piv][j], a[c][j]);
        double d = a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] /= d;
        // Clears the column above the pivot as well as below, so no back substitution is needed.
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                double f = a[r][c];
                for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i * 4 + j] = a[i][j + 4];
    return true;
}

// Projects p onto the line through a and b and clamps the parameter to the segment. For p (3, 4),
// a (0, 0), b (2, 0), t is 6 / 4 = 1.5, clamped to 1, so the foot is b and the distance about
// 4.12. A segment of zero length keeps t at 0 and measures to a. foot may be null.
double DistPointSegment(const V3& p, const V3& a, const V3& b, V3* foot) {
    V3 d = b - a;
    double l2 = d.dot(d), t = 0;
    if (l2 > 0) t = std::clamp((p - a).dot(d) / l2, 0.0, 1.0);
    V3 f = a + d * t;
    if (foot) *foot = f;
    return (p - f).len();
}

// Adds the points after a, up to and including b; the caller must already have put a in out. The
// arc is computed in x and y, while z runs linearly from a to b.
static void AppendArc(std::vector<V3>& out, const V3& a, const V3& b, double bulge) {
    // Arc from a to b with bulge = tan(theta/4), counter-clockwise for positive bulge.
    double theta = 4 * std::atan(bulge);
    V3 chord = b - a;
    double c = std::hypot(chord.x, chord.y);
    // A bulge that is not finite draws the chord (a file cannot hold one).
    if (c == 0 || !(std::fabs(bulge) >= 1e-12) || !std::isfinite(bulge)) {
        // Ends with equal x and y land here too, since the perpendicular below divides by c. The
        // negated >= is also true for NaN.
        out.push_back(b);
        return;
    }
    // Takes the sign of the bulge, and with it the side of the chord the centre lies on. From (0,
    // 0) to (2, 0) with bulge 1, theta is π, r is 1 and the centre (1, 0); the arc starts at angle
    // π and passes through (1, -1).
    double r = c / (2 * std::sin(theta / 2));
    // centre: midpoint + perpendicular * (r cos(theta/2))
    V3 mid = (a + b) * 0.5;
    V3 perp{-chord.y / c, chord.x / c, 0};
    // Zero for a half circle; for larger sweeps the cosine turns negative and moves the centre to
    // the other side of the chord.
    double h = r * std::cos(theta / 2);
    V3 ctr = mid + perp * h;
    double a0 = std::atan2(a.y - ctr.y, a.x - ctr.x);
    // Steps of at most 5 degrees, and at least two, so even a shallow arc gets a point between its
    // ends.
    int steps = std::max(2, static_cast<int>(std::ceil(std::fabs(theta) / (M_PI / 36))));
    double rr = std::fabs(r);
    for (int i = 1; i <= steps; ++i) {
        double ang = a0 + theta * i / steps;
        // The last point is b itself rather than a computed one, so rounding leaves no gap before
        // the next segment.
        if (i == steps) {
            out.push_back(b);
        } else {
            out.push_back({ctr.x + rr * std::cos(ang) * (r < 0 ? 1 : 1), ctr.y + rr * std::sin(ang),
                           a.z + (b.z - a.z) * i / steps});
        }
    }
}

// Starts with the first vertex and lets each segment add its points up to its end. A closed
// outline therefore ends with a repeat of the first point. No vertices give an empty result, one
// vertex a single point.
std::vector<V3> PolyGeom::flatten() const {
    std::vector<V3> out;
    if (v.empty()) return out;
    out.push_back(v[0]);
    size_t n = segments();
    for (size_t i = 0; i < n; ++i) {
        const V3& a = v[i];
        // The modulo matters only for the closing segment, which wraps to vertex 0.
        const V3& b = v[(i + 1) % v.size()];
        double bg = i < bulge.size() ? bulge[i] : 0.0;
        if (bg == 0)
            out.push_back(b);
        else
            AppendArc(out, a, b, bg);
    }
    return out;
}

// Sums exact arc lengths instead of flattened chords. A chord of 2 with bulge 1 gives theta π and
// r 1, hence π. The bulge is taken absolute, since the turning direction does not change the
// length.
double PolyGeom::length() const {
    double l = 0;
    size_t n = segments();
    for (size_t i = 0; i < n; ++i) {
        const V3& a = v[i];
        const V3& b = v[(i + 1) % v.size()];
        double bg = i < bulge.size() ? bulge[i] : 0.0;
        double c = (b - a).len();
        if (bg == 0) {
            l += c;
        } else {
            double theta = 4 * std::atan(std::fabs(bg));
            double r = c / (2 * std::sin(theta / 2));
            l += r * theta;
        }
    }
    return l;
}

Box3 PolyGeom::box() const {
    Box3 b;
    bool arcs = false;
    for (double bg : bulge)
        if (bg != 0) arcs = true;
    // Straight outlines are bounded by their vertices alone. Arcs can reach beyond their ends, so
    // they go through flatten, and the box then follows the chords rather than the exact curve.
    if (!arcs) {
        for (auto& p : v) b.add(p);
    } else {
        for (auto& p : flatten()) b.add(p);
    }
    return b;
}

// ---------------------------------------------------------------------------
class CXYZ : public KObjectRoot, public IXYZ {
public:
    V3 p;
    QN_BEGIN_INTERFACE_MAP(CXYZ)
        QN_INTERFACE_ENTRY(IXYZ)
        QN_INTERFACE_ENTRY2(IDispatch, IXYZ)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetXYZ(double* x, double* y, double* z) override {
        if (!x || !y || !z) return E_POINTER;
        *x = p.x, *y = p.y, *z = p.z;
        return S_OK;
    }
    HRESULT PutXYZ(double x, double y, double z) override {
        p = {x, y, z};
        return S_OK;
    }
    // The one-line accessors here and below use the comma operator: the assignment runs first,
    // then S_OK is the value returned.
    HRESULT get_X(double* v) override { return v ? (*v = p.x, S_OK) : E_POINTER; }
    HRESULT put_X(double v) override { return p.x = v, S_OK; }
    HRESULT get_Y(double* v) override { return v ? (*v = p.y, S_OK) : E_POINTER; }
    HRESULT put_Y(double v) override { return p.y = v, S_OK; }
    HRESULT get_Z(double* v) override { return v ? (*v = p.z, S_OK) : E_POINTER; }
    HRESULT put_Z(double v) override { return p.z = v, S_OK; }
    HRESULT PutIXYZ(IXYZ* o) override {
        if (!o) return E_POINTER;
        // ReadPoint returns a copy before p is assigned, so o may be this same object.
        p = ReadPoint(o);
        return S_OK;
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        // Moves this point in place, translation included, unlike CVector::Trans.
        p = ReadMatrix(m).apply(p);
        return S_OK;
    }
    HRESULT GetDistToPt(IXYZ* o, double* d) override {
        if (!o || !d) return E_POINTER;
        *d = (ReadPoint(o) - p).len();
        return S_OK;
    }
    // The distance may equal tol, so a tolerance of 0 accepts exactly equal points.
    HRESULT IsSame(IXYZ* o, double tol, VARIANT_BOOL* s) override {
        if (!o || !s) return E_POINTER;
        *s = vb((ReadPoint(o) - p).len() <= tol);
        return S_OK;
    }
    HRESULT Clone(IXYZ** c) override { return MakePoint(p, c); }
};

// A direction with its length kept as given; nothing normalizes it unless Normalize is called.
class CVector : public KObjectRoot, public IVector {
public:
    V3 v;
    QN_BEGIN_INTERFACE_MAP(CVector)
        QN_INTERFACE_ENTRY(IVector)
        QN_INTERFACE_ENTRY2(IDispatch, IVector)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetVec(double* x, double* y, double* z) override {
        if (!x || !y || !z) return E_POINTER;
        *x = v.x, *y = v.y, *z = v.z;
        return S_OK;
    }
    HRESULT PutVec(double x, double y, double z) override { return v = {x, y, z}, S_OK; }
    HRESULT GetLength(double* l) override { return l ? (*l = v.len(), S_OK) : E_POINTER; }
    HRESULT Normalize() override {
        double l = v.len();
        // A vector no longer than 1e-10 has no dependable direction; it is refused and left
        // unchanged.
        if (l <= CMT::GetTol()) return E_FAIL;
        v = v * (1 / l);
        return S_OK;
    }
    HRESULT Dot(IVector* o, double* d) override {
        if (!o || !d) return E_POINTER;
        *d = v.dot(ReadVector(o));
        return S_OK;
    }
    HRESULT Cross(IVector* o, IVector** r) override {
        if (!o) return E_POINTER;
        // The order matters: the result is this × o, and swapping the two flips its sign.
        return MakeVector(v.cross(ReadVector(o)), r);
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        // Translation has no effect on a vector, but a scaling matrix does change its length.
        v = ReadMatrix(m).applyVec(v);
        return S_OK;
    }
    HRESULT Clone(IVector** c) override { return MakeVector(v, c); }
};

// A point and a direction, the x axis by default. The direction is stored without normalizing;
// M4::rotAxis does that itself when CMatrix::Rotate uses the line as an axis.
class CLine : public KObjectRoot, public ILine {
public:
    V3 p, d{1, 0, 0};
    QN_BEGIN_INTERFACE_MAP(CLine)
        QN_INTERFACE_ENTRY(ILine)
        QN_INTERFACE_ENTRY2(IDispatch, ILine)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetPt(IXYZ* x) override { return x ? (p = ReadPoint(x), S_OK) : E_POINTER; }
    HRESULT SetDir(IVector* x) override { return x ? (d = ReadVector(x), S_OK) : E_POINTER; }
    HRESULT GetPt(IXYZ** x) override { return MakePoint(p, x); }
    HRESULT GetDir(IVector** x) override { return MakeVector(d, x); }
};

// Wraps Box3, including its convention that a box with lo above hi on any axis is empty. The
// setters store corners as given without sorting them, so set both before relying on the box.
class CBox : public KObjectRoot, public IBox {
public:
    Box3 b;
    QN_BEGIN_INTERFACE_MAP(CBox)
        QN_INTERFACE_ENTRY(IBox)
        QN_INTERFACE_ENTRY2(IDispatch, IBox)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetMinPos(IXYZ* p) override { return p ? (b.lo = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT SetMaxPos(IXYZ* p) override { return p ? (b.hi = ReadPoint(p), S_OK) : E_POINTER; }
    // An empty box hands out its stored corners, (1, 1, 1) and (-1, -1, -1) after SetEmpty, so
    // check IsEmpty before using them as extents.
    HRESULT GetMinPos(IXYZ** p) override { return MakePoint(b.lo, p); }
    HRESULT GetMaxPos(IXYZ** p) override { return MakePoint(b.hi, p); }
    HRESULT SetMinPosCoord(double x, double y, double z) override { return b.lo = {x, y, z}, S_OK; }
    HRESULT SetMaxPosCoord(double x, double y, double z) override { return b.hi = {x, y, z}, S_OK; }
    HRESULT GetMinPosCoord(double* x, double* y, double* z) override {
        if (!x || !y || !z) return E_POINTER;
        *x = b.lo.x, *y = b.lo.y, *z = b.lo.z;
        return S_OK;
    }
    HRESULT GetMaxPosCoord(double* x, double* y, double* z) override {
        if (!x || !y || !z) return E_POINTER;
        *x = b.hi.x, *y = b.hi.y, *z = b.hi.z;
        return S_OK;
    }
    // The first three pointers receive the minimum, the last three the maximum. A null among the
    // last three fails after the minimum has already been written.
    HRESULT GetBoxCoord(double* a, double* c, double* d, double* e, double* f, double* g) override {
        HRESULT hr = GetMinPosCoord(a, c, d);
        return FAILED(hr) ? hr : GetMaxPosCoord(e, f, g);
    }
    HRESULT AddPoint(double x, double y, double z) override { return b.add(V3{x, y, z}), S_OK; }
    HRESULT Union(IBox* o) override { return o ? (b.add(ReadBox(o)), S_OK) : E_POINTER; }
    HRESULT SetEmpty() override { return b = Box3{}, S_OK; }
    HRESULT IsEmpty(VARIANT_BOOL* e) override { return e ? (*e = vb(b.empty()), S_OK) : E_POINTER; }
    // One coordinate of magnitude 1e20 or more is enough. An empty box never counts as infinite.
    HRESULT IsInfinityBox(VARIANT_BOOL* e) override {
        if (!e) return E_POINTER;
        double inf = CMT::GetInfinite();
        bool r = !b.empty() && (std::fabs(b.lo.x) >= inf || std::fabs(b.lo.y) >= inf || std::fabs(b.hi.x) >= inf ||
                                std::fabs(b.hi.y) >= inf || std::fabs(b.lo.z) >= inf || std::fabs(b.hi.z) >= inf);
        *e = vb(r);
        return S_OK;
    }
    HRESULT IfIntWith(IBox* o, VARIANT_BOOL* r) override {
        if (!o || !r) return E_POINTER;
        *r = vb(b.intersects(ReadBox(o)));
        return S_OK;
    }
    HRESULT Clone(IBox** c) override { return MakeBox(b, c); }
};

// Transformations accumulate: the relative operations multiply from the left, so the newest one
// acts last. After Translate(1, 0, 0) then Scale(2) the origin maps to (2, 0, 0); in the opposite
// order it maps to (1, 0, 0). SetUnit, SetTranslate and SetData replace the whole matrix instead.
class CMatrix : public KObjectRoot, public IMatrix {
public:
    M4 m;
    QN_BEGIN_INTERFACE_MAP(CMatrix)
        QN_INTERFACE_ENTRY(IMatrix)
        QN_INTERFACE_ENTRY2(IDispatch, IMatrix)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetUnit() override { return m = M4{}, S_OK; }
    HRESULT IsUnit(VARIANT_BOOL* u) override { return u ? (*u = vb(m.isUnit()), S_OK) : E_POINTER; }
    HRESULT GetElement(LONG r, LONG c, double* v) override {
        if (!v) return E_POINTER;
        // Row and column count from 0, and both must be checked: row 0, column 4 would otherwise
        // silently address row 1, column 0.
        if (r < 0 || r > 3 || c < 0 || c > 3) return E_INVALIDARG;
        *v = m.m[r * 4 + c];
        return S_OK;
    }
    HRESULT SetElement(LONG r, LONG c, double v) override {
        if (r < 0 || r > 3 || c < 0 || c > 3) return E_INVALIDARG;
        m.m[r * 4 + c] = v;
        return S_OK;
    }
    HRESULT GetData(double v[16]) override {
        if (!v) return E_POINTER;
        for (int i = 0; i < 16; ++i) v[i] = m.m[i];
        return S_OK;
    }
    HRESULT SetData(const double v[16]) override {
        if (!v) return E_POINTER;
        for (int i = 0; i < 16; ++i) m.m[i] = v[i];
        return S_OK;
    }
    HRESULT Move(IVector* o) override {
        if (!o) return E_POINTER;
        V3 d = ReadVector(o);
        m = M4::translate(d.x, d.y, d.z) * m;
        return S_OK;
    }
    HRESULT SetTranslate(double x, double y, double z) override { return m = M4::translate(x, y, z), S_OK; }
    HRESULT Translate(double x, double y, double z) override { return m = M4::translate(x, y, z) * m, S_OK; }
    HRESULT Rotate(double a, ILine* axis) override {
        if (!axis) return E_POINTER;
        ComPtr<IXYZ> p;
        ComPtr<IVector> d;
        axis->GetPt(&p);
        axis->GetDir(&d);
        // The axis is taken in the space the matrix maps to, since the rotation acts after what is
        // already there. A zero direction leaves the matrix as it was, because rotAxis then
        // returns the identity.
        m = M4::rotAxis(a, ReadPoint(p), ReadVector(d)) * m;
        return S_OK;
    }
    HRESULT RotRndZ(double a) override { return m = M4::rotZ(a) * m, S_OK; }
    HRESULT Scale(double f) override { return m = M4::scale(f, f, f) * m, S_OK; }
    HRESULT ScaleXYZ(double x, double y, double z) override { return m = M4::scale(x, y, z) * m, S_OK; }
    HRESULT ScaleAt(double f, IXYZ* base) override {
        if (!base) return E_POINTER;
        V3 b = ReadPoint(base);
        // Shifts base to the origin, scales, and shifts back, so base itself stays fixed. With f 2
        // and base (1, 0, 0), the point (3, 0, 0) goes to (5, 0, 0).
        m = M4::translate(b.x, b.y, b.z) * M4::scale(f, f, f) * M4::translate(-b.x, -b.y, -b.z) * m;
        return S_OK;
    }
    HRESULT GetScale(double* f) override { return f ? (*f = m.uniformScale(), S_OK) : E_POINTER; }
    // The image of (0, 0, 0), which is the translation column.
    HRESULT GetOrigin(IXYZ** o) override { return MakePoint(m.apply({}), o); }
    HRESULT SetOrigin(IXYZ* o) override {
        if (!o) return E_POINTER;
        V3 p = ReadPoint(o);
        // Overwrites only the translation; rotation and scale are kept, whereas SetTranslate
        // resets them.
        m.m[3] = p.x, m.m[7] = p.y, m.m[11] = p.z;
        return S_OK;
    }
    // The other matrix acts after this one. It is copied before the assignment, so passing the
    // object itself squares the matrix.
    HRESULT Multiply(IMatrix* o) override { return o ? (m = ReadMatrix(o) * m, S_OK) : E_POINTER; }
    HRESULT Invert() override {
        M4 r;
        // A singular matrix fails here and m keeps its old value.
        if (!m.invert(&r)) return E_FAIL;
        m = r;
        return S_OK;
    }
    HRESULT TransPoint(IXYZ* p) override {
        if (!p) return E_POINTER;
        V3 q = m.apply(ReadPoint(p));
        // Writes the result back into the caller's point and returns that call's status.
        return p->PutXYZ(q.x, q.y, q.z);
    }
    HRESULT Clone(IMatrix** c) override { return MakeMatrix(m, c); }
};

// Stores plain coordinates rather than point objects. GetAt makes a new object, so changing it
// does not change the array; SetAt or SetCoord is needed for that.
class CXYZArray : public KObjectRoot, public IXYZArray {
public:
    std::vector<V3> pts;
    QN_BEGIN_INTERFACE_MAP(CXYZArray)
        QN_INTERFACE_ENTRY(IXYZArray)
        QN_INTERFACE_ENTRY2(IDispatch, IXYZArray)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    bool ok(LONG i) const { return i >= 0 && i < static_cast<LONG>(pts.size()); }
    HRESULT SetXYZArraySize(LONG n) override {
        // Checked before resizing: a negative count would become a huge unsigned size.
        if (n < 0 || n > 100000000) return E_INVALIDARG;
        // Growing adds points at the origin, shrinking drops the tail. The resize can throw on
        // lack of memory, so it runs inside ComGuard, as do the other growing calls.
        return qn::ComGuard([&] { pts.resize(n); });
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(pts.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, IXYZ** p) override { return ok(i) ? MakePoint(pts[i], p) : E_INVALIDARG; }
    HRESULT SetAt(LONG i, IXYZ* p) override {
        if (!p) return E_POINTER;
        if (!ok(i)) return E_INVALIDARG;
        pts[i] = ReadPoint(p);
        return S_OK;
    }
    HRESULT GetCoord(LONG i, double* x, double* y, double* z) override {
        if (!x || !y || !z) return E_POINTER;
        if (!ok(i)) return E_INVALIDARG;
        *x = pts[i].x, *y = pts[i].y, *z = pts[i].z;
        return S_OK;
    }
    HRESULT SetCoord(LONG i, double x, double y, double z) override {
        if (!ok(i)) return E_INVALIDARG;
        pts[i] = {x, y, z};
        return S_OK;
    }
    HRESULT Add(IXYZ* p) override {
        if (!p) return E_POINTER;
        return qn::ComGuard([&] { pts.push_back(ReadPoint(p)); });
    }
    HRESULT RemoveAll() override { return pts.clear(), S_OK; }
};

// Only declares the interfaces it answers to; the curve methods come from PolyCurveMethods, which
// CSupportPointCurve shares for its own interface.
class CSupportPolyline : public KObjectRoot, public PolyCurveMethods<IQnPolyline> {
public:
    QN_BEGIN_INTERFACE_MAP(CSupportPolyline)
        QN_INTERFACE_ENTRY(IQnPolyline)
        QN_INTERFACE_ENTRY(IGeCurve)
        QN_KERNEL_GEOM_ENTRY()
        QN_INTERFACE_ENTRY2(IDispatch, IQnPolyline)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
};

class CSupportPointCurve : public KObjectRoot, public PolyCurveMethods<IQnPointCurve> {
public:
    QN_BEGIN_INTERFACE_MAP(CSupportPointCurve)
        QN_INTERFACE_ENTRY(IQnPointCurve)
        QN_INTERFACE_ENTRY(IGeCurve)
        QN_KERNEL_GEOM_ENTRY()
        QN_INTERFACE_ENTRY2(IDispatch, IQnPointCurve)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
};

// An ordered list that holds references to curve objects, not copies of their geometry. Adding the
// same curve twice gives two entries.
class CCurveColl : public KObjectRoot, public IQnGeCurveColl {
public:
    std::vector<ComPtr<IGeCurve>, PoolAllocator<ComPtr<IGeCurve>>> items;
    QN_BEGIN_INTERFACE_MAP(CCurveColl)
        QN_INTERFACE_ENTRY(IQnGeCurveColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnGeCurveColl)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT AddCurve(IGeCurve* c) override {
        if (!c) return E_POINTER;
        return qn::ComGuard([&] { items.emplace_back(c); });
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(items.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, IGeCurve** c) override {
        if (i < 0 || i >= static_cast<LONG>(items.size())) return E_INVALIDARG;
        return give(items[i], c);
    }
    HRESULT RemoveAt(LONG i) override {
        if (i < 0 || i >= static_cast<LONG>(items.size())) return E_INVALIDARG;
        // Later curves move down by one index, so a caller removing several should go from the
        // last to the first.
        items.erase(items.begin() + i);
        return S_OK;
    }
    HRESULT RemoveAll() override { return items.clear(), S_OK; }
};

class CVertex : public KObjectRoot, public IQnVertex {
public:
    V3 p;
    // Behind the accessors below, a is the bulge, b the start width and c the end width.
    double a = 0, b = 0, c = 0;
    QN_BEGIN_INTERFACE_MAP(CVertex)
        QN_INTERFACE_ENTRY(IQnVertex)
        QN_INTERFACE_ENTRY2(IDispatch, IQnVertex)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetPt(IXYZ* x) override { return x ? (p = ReadPoint(x), S_OK) : E_POINTER; }
    HRESULT GetPt(IXYZ** x) override { return MakePoint(p, x); }
    HRESULT put_Bulge(double v) override { return a = v, S_OK; }
    HRESULT get_Bulge(double* v) override { return v ? (*v = a, S_OK) : E_POINTER; }
    HRESULT put_StartWidth(double v) override { return b = v, S_OK; }
    HRESULT get_StartWidth(double* v) override { return v ? (*v = b, S_OK) : E_POINTER; }
    HRESULT put_EndWidth(double v) override { return c = v, S_OK; }
    HRESULT get_EndWidth(double* v) override { return v ? (*v = c, S_OK) : E_POINTER; }
};

// Keeps references to the vertex objects, so a vertex changed after AddTail is seen changed
// through the list.
class CVertexList : public KObjectRoot, public IQnVertexList {
public:
    std::vector<ComPtr<IQnVertex>> items;
    QN_BEGIN_INTERFACE_MAP(CVertexList)
        QN_INTERFACE_ENTRY(IQnVertexList)
        QN_INTERFACE_ENTRY2(IDispatch, IQnVertexList)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT AddTail(IQnVertex* v) override {
        if (!v) return E_POINTER;
        return qn::ComGuard([&] { items.emplace_back(v); });
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(items.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, IQnVertex** v) override {
        if (i < 0 || i >= static_cast<LONG>(items.size())) return E_INVALIDARG;
        return give(items[i], v);
    }
    HRESULT RemoveAll() override { return items.clear(), S_OK; }
};

// Brings an angle into the range from 0 up to but not including 2π, so -π/2 becomes 3π/2.
static double Norm2Pi(double a) {
    a = std::fmod(a, 2 * M_PI);
    // fmod keeps the sign of its input, so negative angles need one more turn.
    if (a < 0) a += 2 * M_PI;
    // A tiny negative angle such as -1e-17 rounds to a full 2π after the addition; it is reported
    // as 0 to keep the upper bound exclusive.
    if (a >= 2 * M_PI - 1e-15) a = 0;
    return a;
}

class CAngleHelper : public KObjectRoot, public IQnAngleHelper {
public:
    QN_BEGIN_INTERFACE_MAP(CAngleHelper)
        QN_INTERFACE_ENTRY(IQnAngleHelper)
        QN_INTERFACE_ENTRY2(IDispatch, IQnAngleHelper)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetVecAngleInCoord(IVector* v, ICoord* coord, double* angle) override {
        if (!v || !angle) return E_POINTER;
        V3 d = ReadVector(v), xa{1, 0, 0}, ya{0, 1, 0};
        if (coord) {
            ComPtr<IVector> x, y;
            coord->GetXAxis(&x);
            coord->GetYAxis(&y);
            xa = ReadVector(x);
            ya = ReadVector(y);
        }
        *angle = Norm2Pi(std::atan2(d.dot(ya), d.dot(xa)));
        return S_OK;
    }
    // Direction from a to b in the xy plane, with z ignored. From (0, 0) to (0, -1), atan2 gives
    // -π/2 and the result is 3π/2. Coinciding points give 0.
    HRESULT GetAngle2Pt(IXYZ* a, IXYZ* b, double* angle) override {
        if (!a || !b || !angle) return E_POINTER;
        V3 d = ReadPoint(b) - ReadPoint(a);
        *angle = Norm2Pi(std::atan2(d.y, d.x));
        return S_OK;
    }
    HRESULT GetPtByDistAngle(IXYZ* base, double dist, double angle, IXYZ** p) override {
        if (!base) return E_POINTER;
        V3 b = ReadPoint(base);
        // The angle is in radians from the x axis. The new point keeps the height of base, and a
        // negative dist goes the opposite way.
        return MakePoint({b.x + dist * std::cos(angle), b.y + dist * std::sin(angle), b.z}, p);
    }
};

// ---------------------------------------------------------------------------
HRESULT MakePoint(const V3& p, IXYZ** out) {
    if (!out) return E_POINTER;
    // All four Make functions share this pattern: allocation failure becomes E_OUTOFMEMORY with
    // out left unwritten, and the value is filled in before the object is handed over.
    auto* c = NewObjectNoThrow<CXYZ>();
    if (!c) return E_OUTOFMEMORY;
    c->p = p;
    // This is the reference the caller receives and must release.
    c->AddRef();
    *out = c;
    return S_OK;
}
HRESULT MakeVector(const V3& v, IVector** out) {
    if (!out) return E_POINTER;
    auto* c = NewObjectNoThrow<CVector>();
    if (!c) return E_OUTOFMEMORY;
    c->v = v;
    c->AddRef();
    *out = c;
    return S_OK;
}
HRESULT MakeBox(const Box3& b, IBox** out) {
    if (!out) return E_POINTER;
    auto* c = NewObjectNoThrow<CBox>();
    if (!c) return E_OUTOFMEMORY;
    c->b = b;
    c->AddRef();
    *out = c;
    return S_OK;
}
HRESULT MakeMatrix(const M4& m, IMatrix** out) {
    if (!out) return E_POINTER;
    auto* c = NewObjectNoThrow<CMatrix>();
    if (!c) return E_OUTOFMEMORY;
    c->m = m;
    c->AddRef();
    *out = c;
    return S_OK;
}
// A null point reads as the origin, and coordinates that GetXYZ does not write stay 0. Callers for
// which null is an error check it first.
V3 ReadPoint(IXYZ* p) {
    V3 r;
    if (p) p->GetXYZ(&r.x, &r.y, &r.z);
    return r;
}
V3 ReadVector(IVector* v) {
    V3 r;
    if (v) v->GetVec(&r.x, &r.y, &r.z);
    return r;
}
// Null reads as the identity, so a missing matrix means no transformation.
M4 ReadMatrix(IMatrix* m) {
    M4 r;
    if (m) m->GetData(r.m);
    return r;
}
// Null reads as an empty box, which Box3::add ignores and intersects rejects.
Box3 ReadBox(IBox* b) {
    Box3 r;
    if (b) b->GetBoxCoord(&r.lo.x, &r.lo.y, &r.lo.z, &r.hi.x, &r.hi.y, &r.hi.z);
    return r;
}

template <class C>
static HRESULT MakeUnk(IUnknown** out) {
    return make<C>(out);
}

// Kinds implemented here are built through make; the loop finder, the maths object and the devices
// have creators of their own. An unknown kind is refused without touching out.
HRESULT CreateSupportKind(LONG kind, IUnknown** out) {
    switch (kind) {
        case SupportKindPoint: return MakeUnk<CXYZ>(out);
        case SupportKindLine: return MakeUnk<CLine>(out);
        case SupportKindBox: return MakeUnk<CBox>(out);
        case SupportKindVector: return MakeUnk<CVector>(out);
        case SupportKindMatrix: return MakeUnk<CMatrix>(out);
        case SupportKindPointArray: return MakeUnk<CXYZArray>(out);
        case SupportKindPolyline: return MakeUnk<CSupportPolyline>(out);
        case SupportKindPointCurve: return MakeUnk<CSupportPointCurve>(out);
        case SupportKindAngleHelper: return MakeUnk<CAngleHelper>(out);
        case SupportKindCurveColl: return MakeUnk<CCurveColl>(out);
        case SupportKindBoundaryVertex: return MakeUnk<CVertex>(out);
        case SupportKindVertexList: return MakeUnk<CVertexList>(out);
        case SupportKindLoopFinder: return CreateLoopFinder(out);
        case SupportKindMaths: return CreateMathsObject(out);
        case SupportKindGiDevice:
        case SupportKindPreviewGiDevice: {
            // Both device kinds share the default device. It is created through a typed local, and
            // out is assigned whatever hr says, null if no device was stored.
            IQnGiDevice* d = nullptr;
            HRESULT hr = qn::gi::CreateDefaultDevice(&d);
            *out = d;
            return hr;
        }
        default: return CLASS_E_CLASSNOTAVAILABLE;
    }
}

}  // namespace qn::kernel::detail

// Length at or below which CVector::Normalize refuses a vector.
double CMT::GetTol() { return 1e-10; }
// Coordinate magnitude from which CBox::IsInfinityBox calls a box infinite.
double CMT::GetInfinite() { return 1e20; }
