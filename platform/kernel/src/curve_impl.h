// Curve methods shared by the support curves and the curve entities.
#pragma once

#include "geom_core.h"
#include "geometry_objs.h"
#include "kbase.h"

#include <type_traits>

namespace qn::kernel::detail {

// In a class that answers IGeCurve through two interfaces (an entity's and a curve's),
// the IGeCurve methods but Trans, forwarded to the PolyCurveMethods base named Curve, so
// that the slots of both interfaces see them.
#define QN_GECURVE_FORWARDERS(Curve)                                                                    \
    HRESULT GetStaPt(IXYZ** p) override { return Curve::GetStaPt(p); }                                  \
    HRESULT GetEndPt(IXYZ** p) override { return Curve::GetEndPt(p); }                                  \
    HRESULT GetStaXYZ(double* x, double* y, double* z) override { return Curve::GetStaXYZ(x, y, z); }   \
    HRESULT GetEndXYZ(double* x, double* y, double* z) override { return Curve::GetEndXYZ(x, y, z); }   \
    HRESULT GetMidPt(IXYZ** p) override { return Curve::GetMidPt(p); }                                  \
    HRESULT GetLength(double* l) override { return Curve::GetLength(l); }                                \
    HRESULT IsClosed(VARIANT_BOOL* c) override { return Curve::IsClosed(c); }                            \
    HRESULT GetPerpPt(IXYZ* p, IXYZ** f) override { return Curve::GetPerpPt(p, f); }                     \
    HRESULT GetDistToPt(IXYZ* p, double* d) override { return Curve::GetDistToPt(p, d); }                \
    HRESULT GetPtAtParam(double t, IXYZ** p) override { return Curve::GetPtAtParam(t, p); }              \
    HRESULT GetDirAngle(double t, double* a) override { return Curve::GetDirAngle(t, a); }               \
    HRESULT GetCurveBox(IBox** b) override { return Curve::GetCurveBox(b); }

// Kernel-internal identifiers: the vertex list of a kernel curve without a copy (answered
// with its PolyGeom, without a reference, by QN_KERNEL_GEOM_ENTRY): a polyline's (with
// its bulges) and a point curve's (whose bulges do not count).
constexpr IID IID_QnPolylineGeom = qn::guid("{55F527A8-6129-47E0-9B79-471F0F9237C5}");
constexpr IID IID_QnPointCurveGeom = qn::guid("{C2B0C8D3-415E-4473-8376-3D848B01D979}");
// Registers both identifiers for whichever curve class uses it; QueryGeom answers just the one
// that fits the class's interface.
#define QN_KERNEL_GEOM_ENTRY()                                                                 \
    QN_INTERFACE_ENTRY_FUNC(::qn::kernel::detail::IID_QnPointCurveGeom, QueryGeom)             \
    QN_INTERFACE_ENTRY_FUNC(::qn::kernel::detail::IID_QnPolylineGeom, QueryGeom)

// The vertex list of a curve as the fill boundary takes it: a polyline's vertices and
// bulges, a point curve's vertices (bulges 0), other curves sampled at 65 points.
PolyGeom CurveToGeom(IGeCurve* c);

// Implements IGeCurve and the vertex methods of IQnPolyline / IQnPointCurve over a
// PolyGeom. Methods carry no `override` so that one template serves both interfaces;
// those that allocate keep every exception inside (qn::ComGuard).
template <class Itf>
class PolyCurveMethods : public Itf {
public:
    // bulge runs parallel to v: bulge[i] belongs to v[i], so code that resizes one must resize the
    // other. The methods below call GeomChanged after they change the list, and a derived class
    // overrides it to react. Writing through the pointer from QueryGeom does not call it.
    PolyGeom geom_;
    virtual void GeomChanged() {}
    // QN_KERNEL_GEOM_ENTRY: the vertex list, for the identifier that fits the interface.
    HRESULT QueryGeom(REFIID riid, void** ppv) {
        // Itf is fixed at compile time, so each instantiation accepts at most one of the two
        // identifiers. The pointer handed out is to the member itself: it is valid only as long as
        // this object lives, and the caller must not release it.
        constexpr bool polyline = std::is_same_v<Itf, IQnPolyline>;
        constexpr bool pointCurve = std::is_same_v<Itf, IQnPointCurve> || std::is_same_v<Itf, IQnDbPointCurve>;
        if ((polyline && riid == IID_QnPolylineGeom) || (pointCurve && riid == IID_QnPointCurveGeom)) {
            *ppv = &geom_;
            return S_OK;
        }
        return S_FALSE;
    }

    HRESULT GetStaPt(IXYZ** p) { return geom_.v.empty() ? MakePoint({}, p) : MakePoint(geom_.v.front(), p); }
    HRESULT GetEndPt(IXYZ** p) {
        if (geom_.v.empty()) return MakePoint({}, p);
        // A closed curve ends where it starts. The vertices (0,0), (10,0), (10,10), (0,10) end at
        // (0,0) when closed and at (0,10) when open.
        return MakePoint(geom_.closed ? geom_.v.front() : geom_.v.back(), p);
    }
    HRESULT GetStaXYZ(double* x, double* y, double* z) {
        if (!x || !y || !z) return E_POINTER;
        V3 a = geom_.v.empty() ? V3{} : geom_.v.front();
        *x = a.x, *y = a.y, *z = a.z;
        return S_OK;
    }
    HRESULT GetEndXYZ(double* x, double* y, double* z) {
        if (!x || !y || !z) return E_POINTER;
        V3 a = geom_.v.empty() ? V3{} : (geom_.closed ? geom_.v.front() : geom_.v.back());
        *x = a.x, *y = a.y, *z = a.z;
        return S_OK;
    }
    // The middle is taken by length along the curve, not by vertex number.
    HRESULT GetMidPt(IXYZ** p) { return PointAt(0.5, p); }
    HRESULT GetLength(double* l) {
        if (!l) return E_POINTER;
        *l = geom_.length();
        return S_OK;
    }
    HRESULT IsClosed(VARIANT_BOOL* c) {
        if (!c) return E_POINTER;
        *c = vb(geom_.closed);
        return S_OK;
    }
    // Finds the nearest point by trying each segment of the flattened curve. The strict comparison
    // keeps the first of equally near segments: on the straight path (0,0), (10,0), (10,10) the
    // point (5,5) is 5 away from both, and the foot is (5,0).
    HRESULT GetPerpPt(IXYZ* p, IXYZ** foot) {
        return qn::ComGuard([&]() -> HRESULT {
            if (!p || !foot) return E_POINTER;
            V3 q = ReadPoint(p), best{};
            double bd = 1e300;
            auto pts = geom_.flatten();
            for (size_t i = 0; i + 1 < pts.size(); ++i) {
                V3 f;
                double d = DistPointSegment(q, pts[i], pts[i + 1], &f);
                if (d < bd) bd = d, best = f;
            }
            // A single point forms no segment, so the loop has not run and the point itself is the
            // answer.
            if (pts.size() == 1) best = pts[0];
            return MakePoint(best, foot);
        });
    }
    HRESULT GetDistToPt(IXYZ* p, double* d) {
        return qn::ComGuard([&]() -> HRESULT {
            if (!p || !d) return E_POINTER;
            V3 q = ReadPoint(p);
            // This start value is also what a curve without points reports, together with S_OK.
            double bd = 1e300;
            auto pts = geom_.flatten();
            for (size_t i = 0; i + 1 < pts.size(); ++i) bd = std::min(bd, DistPointSegment(q, pts[i], pts[i + 1], nullptr));
            if (pts.size() == 1) bd = (q - pts[0]).len();
            *d = bd;
            return S_OK;
        });
    }
    HRESULT GetPtAtParam(double t, IXYZ** p) { return PointAt(t, p); }
    // Gives the direction of one flattened segment in the XY plane, in radians counted from the X
    // axis. Here t is spread evenly over the segments whatever their lengths, unlike in
    // GetPtAtParam, which goes by length.
    HRESULT GetDirAngle(double t, double* a) {
        return qn::ComGuard([&]() -> HRESULT {
            if (!a) return E_POINTER;
            auto pts = geom_.flatten();
            *a = 0;
            // Fewer than two points have no direction; the answer is 0 with S_OK.
            if (pts.size() < 2) return S_OK;
            // The parameter runs from 0 to 1 (outside, and not a number, the ends).
            const double at = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
            // With 5 points, t = 0.5 gives index 2, the segment from point 2 to point 3. At t = 1
            // the product is 4, which has no following point, so the minimum brings it back to 3,
            // the last segment.
            size_t i = std::min(pts.size() - 2, static_cast<size_t>(at * static_cast<double>(pts.size() - 1)));
            V3 d = pts[i + 1] - pts[i];
            double ang = std::atan2(d.y, d.x);
            // atan2 answers from -pi to pi; negative angles are raised by a full turn, so straight
            // down becomes 3/2 pi instead of -pi/2.
            if (ang < 0) ang += 2 * M_PI;
            *a = ang;
            return S_OK;
        });
    }
    HRESULT Trans(IMatrix* m) {
        if (!m) return E_POINTER;
        M4 mm = ReadMatrix(m);
        for (auto& p : geom_.v) p = mm.apply(p);
        // Called once after the last vertex has moved, so an override does not see a
        // half-transformed list.
        GeomChanged();
        return S_OK;
    }
    HRESULT GetCurveBox(IBox** box) { return MakeBox(geom_.box(), box); }

    HRESULT get_VertexCount(LONG* n) {
        if (!n) return E_POINTER;
        *n = static_cast<LONG>(geom_.v.size());
        return S_OK;
    }
    HRESULT put_VertexCount(LONG n) {
        return qn::ComGuard([&]() -> HRESULT {
            // The check comes before resize, where a negative count would convert to a huge
            // unsigned size. A smaller count drops vertices from the tail, a larger one appends
            // default vertices with bulge 0.
            if (n < 0 || n > 100000000) return E_INVALIDARG;
            geom_.v.resize(n);
            geom_.bulge.resize(n);
            GeomChanged();
            return S_OK;
        });
    }
    HRESULT GetVertex(LONG i, IXYZ** p) {
        if (i < 0 || i >= static_cast<LONG>(geom_.v.size())) return E_INVALIDARG;
        return MakePoint(geom_.v[i], p);
    }
    HRESULT SetVertex(LONG i, IXYZ* p) {
        if (!p) return E_POINTER;
        if (i < 0 || i >= static_cast<LONG>(geom_.v.size())) return E_INVALIDARG;
        geom_.v[i] = ReadPoint(p);
        GeomChanged();
        return S_OK;
    }
    HRESULT GetBulge(LONG i, double* b) {
        if (!b) return E_POINTER;
        if (i < 0 || i >= static_cast<LONG>(geom_.bulge.size())) return E_INVALIDARG;
        *b = geom_.bulge[i];
        return S_OK;
    }
    HRESULT SetBulge(LONG i, double b) {
        if (i < 0 || i >= static_cast<LONG>(geom_.bulge.size())) return E_INVALIDARG;
        geom_.bulge[i] = b;
        GeomChanged();
        return S_OK;
    }
    HRESULT AddVertex(IXYZ* p, double b) {
        return qn::ComGuard([&]() -> HRESULT {
            if (!p) return E_POINTER;
            geom_.v.push_back(ReadPoint(p));
            geom_.bulge.push_back(b);
            GeomChanged();
            return S_OK;
        });
    }
    HRESULT get_Closed(VARIANT_BOOL* c) { return IsClosed(c); }
    HRESULT put_Closed(VARIANT_BOOL c) {
        // Any nonzero value closes the curve, so 1 works as well as VARIANT_TRUE, which is -1.
        // Only the flag changes; no vertex is added.
        geom_.closed = c != 0;
        GeomChanged();
        return S_OK;
    }
    HRESULT SetStaPt(IXYZ* p) {
        return qn::ComGuard([&]() -> HRESULT {
            if (!p) return E_POINTER;
            // With two vertices at least, front and back are different elements, so setting the
            // start leaves the end alone. On an empty curve SetStaPt followed by SetEndPt gives a
            // line of two vertices.
            if (geom_.v.size() < 2) geom_.v.resize(2), geom_.bulge.resize(2);
            geom_.v.front() = ReadPoint(p);
            GeomChanged();
            return S_OK;
        });
    }
    HRESULT SetEndPt(IXYZ* p) {
        return qn::ComGuard([&]() -> HRESULT {
            if (!p) return E_POINTER;
            // Without this, back() on an empty list would be undefined, and on a single vertex it
            // would overwrite the start.
            if (geom_.v.size() < 2) geom_.v.resize(2), geom_.bulge.resize(2);
            geom_.v.back() = ReadPoint(p);
            GeomChanged();
            return S_OK;
        });
    }
    HRESULT SetFromArray(IXYZArray* a) {
        return qn::ComGuard([&]() -> HRESULT {
            if (!a) return E_POINTER;
            LONG n = 0;
            a->GetCount(&n);
            geom_.v.resize(n);
            // assign rather than resize, so that bulges of the former vertices do not survive on
            // the new ones. The closed flag stays as it was.
            geom_.bulge.assign(n, 0.0);
            for (LONG i = 0; i < n; ++i) a->GetCoord(i, &geom_.v[i].x, &geom_.v[i].y, &geom_.v[i].z);
            GeomChanged();
            return S_OK;
        });
    }

private:
    // Finds the point at the fraction t of the total length: one pass adds up the segment lengths,
    // a second walks until the wanted length is reached. On the straight path (0,0), (10,0),
    // (10,10) the total is 20, and t = 0.75 wants 15. The first segment reaches 10, the second
    // reaches 20, so the point lies (15 - 10) / 10 = 0.5 along it, at (10,5).
    HRESULT PointAt(double t, IXYZ** p) {
        return qn::ComGuard([&]() -> HRESULT {
            auto pts = geom_.flatten();
            if (pts.empty()) return MakePoint({}, p);
            double total = 0;
            for (size_t i = 0; i + 1 < pts.size(); ++i) total += (pts[i + 1] - pts[i]).len();
            // A parameter outside 0 to 1 is moved to the nearer end, so the curve is not extended.
            double want = std::clamp(t, 0.0, 1.0) * total, run = 0;
            for (size_t i = 0; i + 1 < pts.size(); ++i) {
                double l = (pts[i + 1] - pts[i]).len();
                // Repeated points make segments of length 0; the test on l skips them and prevents
                // a division by zero.
                if (run + l >= want && l > 0) return MakePoint(pts[i] + (pts[i + 1] - pts[i]) * ((want - run) / l), p);
                run += l;
            }
            // Reached when no segment has a length, as with a single point, or when rounding
            // leaves the sum just short of the wanted length.
            return MakePoint(pts.back(), p);
        });
    }
};

}  // namespace qn::kernel::detail
