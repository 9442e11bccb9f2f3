// The loop finder (support kind 29), CGA's point-in-loop test and its region calls, over
// the loop core (geom/loops.h) and the polygon regions of the OS layer.
#include "geom/loops.h"

#include "curve_impl.h"
#include "geometry_objs.h"
#include "kbase.h"

#include "qn/kernel/entity.h"
#include "qn/kernel/loops.h"

#include <cmath>

namespace qn::kernel::detail {

using geom::LoopCurve;
using qn::os::Point2;

namespace {

// Converts COM curves into plain chains of points and bulges, hands them to the loop core or the
// region layer, and wraps the results as COM objects again. CLoopFinder collects curves, FindLoop
// searches them, and the outline and area getters report the last search that succeeded. The CGA
// functions use the same conversion, QnGeCurve::FromCurve, for point tests and for building
// regions. The geometry is plane: z is dropped on the way in.
constexpr int kFlattenSteps = 64;

LoopCurve ToLoopCurve(const QnGeCurve& c) { return LoopCurve::Polyline(c.points, c.closed, c.bulges); }

std::vector<LoopCurve> ToLoopCurves(const std::vector<QnGeCurve>& cs) {
    std::vector<LoopCurve> out;
    out.reserve(cs.size());
    for (const QnGeCurve& c : cs) out.push_back(ToLoopCurve(c));
    return out;
}

// A null collection gives an empty list. Items that cannot be fetched are skipped, so the result
// can be shorter than the collection's count.
std::vector<QnGeCurve> CurvesOf(IQnGeCurveColl* coll) {
    std::vector<QnGeCurve> out;
    LONG n = 0;
    if (coll) coll->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IGeCurve> c;
        if (SUCCEEDED(coll->GetAt(i, &c)) && c) out.push_back(QnGeCurve::FromCurve(c));
    }
    return out;
}

LONG Location(qn::os::PointLocation l) {
    switch (l) {
        case qn::os::PointLocation::Inside: return QNLOOP_INSIDE;
        case qn::os::PointLocation::OnBoundary: return QNLOOP_ONBOUNDARY;
        default: return QNLOOP_OUTSIDE;
    }
}

bool Finite(Point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// An arc piece of a loop: a two-vertex polyline with the arc's bulge (start and end as the
// loop runs) that answers IQnGeArc as well.
class CArcPiece : public KObjectRoot, public PolyCurveMethods<IQnPolyline>, public IQnGeArc {
public:
    using Curve = PolyCurveMethods<IQnPolyline>;
    // IGeCurve and IDispatch can be reached through both the polyline and the arc base; naming
    // IQnPolyline picks one path and keeps the conversion unambiguous.
    QN_BEGIN_INTERFACE_MAP(CArcPiece)
        QN_INTERFACE_ENTRY(IQnPolyline)
        QN_INTERFACE_ENTRY(IQnGeArc)
        QN_INTERFACE_ENTRY2(IGeCurve, IQnPolyline)
        QN_INTERFACE_ENTRY2(IDispatch, IQnPolyline)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    geom::ArcGeom Arc() const {
        // With fewer than two vertices, no bulge or a bulge of 0 the default ArcGeom is returned,
        // and the getters below report its values.
        geom::ArcGeom g;
        if (geom_.v.size() >= 2 && !geom_.bulge.empty())
            geom::ArcOf({geom_.v[0].x, geom_.v[0].y}, {geom_.v[1].x, geom_.v[1].y}, geom_.bulge[0], &g);
        return g;
    }
    QN_GECURVE_FORWARDERS(Curve)
    HRESULT Trans(IMatrix* m) override { return Curve::Trans(m); }
    // The arc counter-clockwise from the start angle to the end angle, as IQnGeArc has it.
    HRESULT GetCenter(IXYZ** c) override {
        const geom::ArcGeom g = Arc();
        return MakePoint({g.centre.x, g.centre.y, geom_.v.empty() ? 0 : geom_.v[0].z}, c);
    }
    HRESULT SetCenter(IXYZ*) override { return E_NOTIMPL; }
    HRESULT get_Radius(double* r) override { return r ? (*r = Arc().radius, S_OK) : E_POINTER; }
    HRESULT put_Radius(double) override { return E_NOTIMPL; }
    HRESULT get_StartAngle(double* a) override {
        if (!a) return E_POINTER;
        // A clockwise piece is reported from its far end: a0 = pi/2 with a sweep of -pi/2 gives
        // start angle 0 and end angle pi/2. The running direction survives only in the polyline's
        // vertices and bulge.
        const geom::ArcGeom g = Arc();
        *a = g.sweep >= 0 ? g.a0 : g.a0 + g.sweep;
        return S_OK;
    }
    HRESULT put_StartAngle(double) override { return E_NOTIMPL; }
    HRESULT get_EndAngle(double* a) override {
        if (!a) return E_POINTER;
        // The angle is not folded back into one turn: a0 = pi with a sweep of pi/2 gives 3pi/2, so
        // the end never lies below the start.
        const geom::ArcGeom g = Arc();
        *a = g.sweep >= 0 ? g.a0 + g.sweep : g.a0;
        return S_OK;
    }
    HRESULT put_EndAngle(double) override { return E_NOTIMPL; }
};

class CLoopFinder : public KObjectRoot, public IQnLoopFinder {
public:
    // SetObjColl, SetCurveColl and AddCurve all append here, in spite of the first two names. Call
    // Clear before starting on another set of curves.
    std::vector<QnGeCurve> curves;
    // True only while loop holds the result of the latest FindLoop; GetLoopOutline and GetLoopArea
    // fail without it.
    bool found = false;
    geom::Loop loop;
    QN_BEGIN_INTERFACE_MAP(CLoopFinder)
        QN_INTERFACE_ENTRY(IQnLoopFinder)
        QN_INTERFACE_ENTRY2(IDispatch, IQnLoopFinder)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetObjColl(IQnDbObjColl* objs) override {
        if (!objs) return E_POINTER;
        return qn::ComGuard([&] {
            // Objects that do not answer IGeCurve are passed over without an error.
            for (const ComPtr<IQnDbObject>& o : qn::Items(objs))
                if (auto c = QueryTo<IGeCurve>(o.Get())) curves.push_back(QnGeCurve::FromCurve(c));
        });
    }
    HRESULT SetCurveColl(IQnGeCurveColl* coll) override {
        if (!coll) return E_POINTER;
        return qn::ComGuard([&] {
            auto more = CurvesOf(coll);
            curves.insert(curves.end(), more.begin(), more.end());
        });
    }
    HRESULT AddCurve(IGeCurve* c) override {
        if (!c) return E_POINTER;
        return qn::ComGuard([&] { curves.push_back(QnGeCurve::FromCurve(c)); });
    }
    HRESULT FindLoop(IXYZ* point, LONG, IQnGeCurveColl** out) override {
        if (!point || !out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&]() -> HRESULT {
            // Cleared before the search, so after a failed search the getters do not report the
            // loop found earlier.
            found = false;
            const V3 p = ReadPoint(point);
            // Only x and y take part in the search; z is carried over to the vertices of the
            // resulting pieces.
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return E_INVALIDARG;
            geom::LoopResult r = geom::FindLoopAround(ToLoopCurves(curves), {p.x, p.y});
            // No loop and a point lying on a curve both end in the default branch as E_FAIL, so
            // the caller cannot tell them apart.
            switch (r.status) {
                case geom::LoopStatus::Found: break;
                case geom::LoopStatus::InvalidInput: return E_INVALIDARG;
                case geom::LoopStatus::TooComplex: return E_OUTOFMEMORY;
                default: return E_FAIL;
            }
            ComPtr<IUnknown> cu;
            HRESULT hr = CreateSupportKind(SupportKindCurveColl, &cu);
            if (FAILED(hr)) return hr;
            auto coll = QueryTo<IQnGeCurveColl>(cu.Get());
            for (const geom::LoopPiece& piece : r.loop.pieces) {
                ComPtr<IQnPolyline> pl;
                // A curved piece becomes a CArcPiece, which can be read as a polyline or as an
                // arc; a straight one is an ordinary polyline.
                if (piece.bulge != 0) {
                    ComPtr<qn::ComObject<CArcPiece>> arc(NewObject<CArcPiece>());
                    pl = static_cast<IQnPolyline*>(arc.Get());
                } else {
                    ComPtr<IUnknown> u;
                    if (FAILED(hr = CreateSupportKind(SupportKindPolyline, &u))) return hr;
                    pl = QueryTo<IQnPolyline>(u.Get());
                }
                for (Point2 q : {piece.start, piece.end}) {
                    ComPtr<IXYZ> v;
                    MakePoint({q.x, q.y, p.z}, &v);
                    pl->AddVertex(v, 0);
                }
                // Set once the vertices exist, because index 0 means the segment that leaves the
                // first vertex.
                pl->SetBulge(0, piece.bulge);
                coll->AddCurve(pl);
            }
            // The members change only after the whole collection is built, so an early return
            // above leaves found false and the output null.
            loop = std::move(r.loop);
            found = true;
            *out = coll.Detach();
            return S_OK;
        });
    }
    // Returns the chord points of the loop, so arcs appear as runs of short edges. These points
    // have z 0, unlike the pieces from FindLoop, which take the z of the search point.
    HRESULT GetLoopOutline(IXYZArray** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!found) return E_FAIL;
        return qn::ComGuard([&]() -> HRESULT {
            ComPtr<IUnknown> u;
            HRESULT hr = CreateSupportKind(SupportKindPointArray, &u);
            if (FAILED(hr)) return hr;
            auto arr = QueryTo<IXYZArray>(u.Get());
            arr->SetXYZArraySize(static_cast<LONG>(loop.outline.size()));
            for (std::size_t i = 0; i < loop.outline.size(); ++i)
                arr->SetCoord(static_cast<LONG>(i), loop.outline[i].x, loop.outline[i].y, 0);
            *out = arr.Detach();
            return S_OK;
        });
    }
    // This is the area of the chord outline, so arcs count with their flattened shape and the
    // value differs slightly from the exact one.
    HRESULT GetLoopArea(double* a) override {
        if (!a) return E_POINTER;
        if (!found) return E_FAIL;
        *a = loop.area;
        return S_OK;
    }
    HRESULT Clear() override {
        curves.clear();
        loop = {};
        found = false;
        return S_OK;
    }
};

}  // namespace

HRESULT CreateLoopFinder(IUnknown** out) { return make<CLoopFinder>(out); }

}  // namespace qn::kernel::detail

using namespace qn::kernel::detail;

// The order of the queries matters, because one object may answer several interfaces. A CArcPiece
// answers both polyline and arc; read as a polyline it keeps its direction and bulge, which the
// arc's angles would lose. A null curve gives an empty result.
QnGeCurve QnGeCurve::FromCurve(IGeCurve* c) {
    QnGeCurve g;
    if (!c) return g;
    auto vertex = [&](auto* curve, LONG i) {
        ComPtr<IXYZ> p;
        curve->GetVertex(i, &p);
        const V3 v = ReadPoint(p);
        g.points.push_back({v.x, v.y});
    };
    if (auto pl = QueryTo<IQnPolyline>(c)) {
        LONG n = 0;
        pl->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            vertex(pl.Get(), i);
            double b = 0;
            pl->GetBulge(i, &b);
            // One bulge is stored per vertex. In an open polyline the last one belongs to no
            // segment and is not used.
            g.bulges.push_back(b);
        }
        VARIANT_BOOL cl = VARIANT_FALSE;
        pl->get_Closed(&cl);
        g.closed = cl != VARIANT_FALSE;
    } else if (auto pc = QueryTo<IQnPointCurve>(c)) {
        LONG n = 0;
        pc->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) vertex(pc.Get(), i);
        VARIANT_BOOL cl = VARIANT_FALSE;
        pc->get_Closed(&cl);
        g.closed = cl != VARIANT_FALSE;
    } else if (auto circle = QueryTo<IQnGeCircle>(c)) {
        ComPtr<IXYZ> ctr;
        double r = 0;
        circle->GetCenter(&ctr);
        circle->get_Radius(&r);
        const V3 v = ReadPoint(ctr);
        LoopCurve lc = LoopCurve::Circle({v.x, v.y}, r);
        g.points = lc.points, g.bulges = lc.bulges, g.closed = true;
    } else if (auto arc = QueryTo<IQnGeArc>(c)) {
        ComPtr<IXYZ> ctr;
        double r = 0, a0 = 0, a1 = 0;
        arc->GetCenter(&ctr);
        arc->get_Radius(&r);
        arc->get_StartAngle(&a0);
        arc->get_EndAngle(&a1);
        const V3 v = ReadPoint(ctr);
        // Brings the sweep into the range above 0 up to 2pi. From 3pi/2 to pi/2 the difference is
        // -pi, which becomes pi; equal angles give 0, which becomes a full turn.
        double sweep = std::fmod(a1 - a0, 2 * M_PI);
        if (sweep <= 0) sweep += 2 * M_PI;
        // A full turn as one arc would have coinciding ends and no finite bulge, so it is stored
        // as the two half circles of Circle.
        if (sweep >= 2 * M_PI - 1e-12) {
            LoopCurve lc = LoopCurve::Circle({v.x, v.y}, r);
            g.points = lc.points, g.bulges = lc.bulges, g.closed = true;
        } else {
            LoopCurve lc = LoopCurve::Arc({v.x, v.y}, r, a0, a1);
            g.points = lc.points, g.bulges = lc.bulges;
        }
    } else if (auto line = QueryTo<IQnGeLine>(c)) {
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        line->GetStaXYZ(&x0, &y0, &z0);
        line->GetEndXYZ(&x1, &y1, &z1);
        g.points = {{x0, y0}, {x1, y1}};
    } else {
        // Other curves are sampled at 65 evenly spaced parameters, 0, 1/64 and so on up to 1, and
        // joined by straight segments.
        for (int i = 0; i <= kFlattenSteps; ++i) {
            ComPtr<IXYZ> p;
            c->GetPtAtParam(static_cast<double>(i) / kFlattenSteps, &p);
            const V3 v = ReadPoint(p);
            g.points.push_back({v.x, v.y});
        }
        VARIANT_BOOL cl = VARIANT_FALSE;
        c->IsClosed(&cl);
        g.closed = cl != VARIANT_FALSE;
        // The last sample of a closed curve repeats the first. It is removed because closed
        // already implies the segment back to the start.
        if (g.closed && g.points.size() > 1) g.points.pop_back();
    }
    return g;
}

LONG CGA::IsInLoop(const std::vector<QnGeCurve>& loop, double x, double y, double tolerance) {
    try {
        std::vector<LoopCurve> lc = ToLoopCurves(loop);
        // Written as a negation so that NaN also selects the default. A loop 100 wide and 40 high
        // gets 1e-7; the floor of 1e-300 keeps the tolerance positive when the loop shrinks to a
        // point.
        if (!(tolerance > 0)) {
            qn::os::Bounds2 b = qn::os::BoundsOf({qn::kernel::geom::FlattenChain(lc)});
            tolerance = 1e-9 * std::max({b.Width(), b.Height(), 1e-300});
        }
        return Location(qn::kernel::geom::LocateInLoop(lc, {x, y}, tolerance));
    } catch (...) {
        // An exception reads as outside, so callers cannot tell a failure from a point that really
        // is outside.
        return QNLOOP_OUTSIDE;
    }
}

LONG CGA::IsInLoop(IQnGeCurveColl* loop, IXYZ* point, double tolerance) {
    if (!loop || !point) return QNLOOP_OUTSIDE;
    const V3 p = ReadPoint(point);
    try {
        // The overload catches its own exceptions; this try is for CurvesOf, which runs before it.
        return IsInLoop(CurvesOf(loop), p.x, p.y, tolerance);
    } catch (...) {
        return QNLOOP_OUTSIDE;
    }
}

// Gives no region when a coordinate is infinite or NaN. The ring needs no repeated end point.
std::optional<qn::os::Region> CGA::PointRegion(const std::vector<Point2>& ring) {
    for (Point2 p : ring)
        if (!Finite(p)) return std::nullopt;
    return qn::os::Region::FromPolygon(ring, qn::os::FillRule::NonZero);
}

std::optional<qn::os::Region> CGA::PointRegion(IXYZArray* points) {
    if (!points) return std::nullopt;
    std::vector<Point2> ring;
    LONG n = 0;
    points->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
        double x = 0, y = 0, z = 0;
        points->GetCoord(i, &x, &y, &z);
        ring.push_back({x, y});
    }
    return PointRegion(ring);
}

// The curves are joined in collection order by FlattenChain, so they must be listed along the
// loop. FindLoop, by contrast, takes them in whatever order they come.
std::optional<qn::os::Region> CGA::LoopRegion(IQnGeCurveColl* loop) {
    if (!loop) return std::nullopt;
    try {
        return PointRegion(qn::kernel::geom::FlattenChain(ToLoopCurves(CurvesOf(loop))));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<qn::os::Region> CGA::CurveRegion(IGeCurve* curve) {
    if (!curve) return std::nullopt;
    try {
        return PointRegion(qn::kernel::geom::FlattenChain({ToLoopCurve(QnGeCurve::FromCurve(curve))}));
    } catch (...) {
        return std::nullopt;
    }
}

// The return value tells the kind of the result, which goes to out. If Combine throws, the
// assignment has not happened and out keeps its old region.
LONG CGA::CombineRegion(qn::os::Region* out, const qn::os::Region& a, const qn::os::Region& b, qn::os::RegionOp op) {
    if (!out) return QNREGION_ERROR;
    try {
        *out = qn::os::Region::Combine(a, b, op);
    } catch (...) {
        return QNREGION_ERROR;
    }
    switch (out->Kind()) {
        case qn::os::RegionKind::Empty: return QNREGION_NULL;
        case qn::os::RegionKind::Simple: return QNREGION_SIMPLE;
        default: return QNREGION_COMPLEX;
    }
}

bool CGA::EqualRegion(const qn::os::Region& a, const qn::os::Region& b) {
    qn::os::Bounds2 box = a.Bounds();
    box.Add(b.Bounds());
    // The tolerance grows with the box around both regions: within a box 100 wide they are
    // compared at 1e-7.
    const double extent = std::max(box.Width(), box.Height());
    try {
        return a.SameArea(b, 1e-9 * extent);
    } catch (...) {
        return false;
    }
}

HRESULT CGA::RegionSeedPoint(const qn::os::Region& region, IXYZ** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    return qn::ComGuard([&]() -> HRESULT {
        std::optional<Point2> p = region.InteriorPoint();
        // S_FALSE with a null point means that the region has no interior point to offer, so a
        // test for failure alone is not enough.
        if (!p) return S_FALSE;
        return MakePoint({p->x, p->y, 0}, point);
    });
}

LONG CGA::PointInRegion(const qn::os::Region& region, IXYZ* point, double tolerance) {
    if (!point) return QNLOOP_OUTSIDE;
    const V3 p = ReadPoint(point);
    // Same default as in IsInLoop, taken from the region's own bounds.
    if (!(tolerance > 0)) {
        qn::os::Bounds2 b = region.Bounds();
        tolerance = 1e-9 * std::max({b.Width(), b.Height(), 1e-300});
    }
    return Location(region.Locate({p.x, p.y}, tolerance));
}
