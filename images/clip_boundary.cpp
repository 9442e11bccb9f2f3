/*
 * Works out how a frame is cut by a rectangle or a closed curve, and carries the outline to and
 * from kernel curves. A picked point goes through IsPointInBoundary, which pulls it onto the frame
 * if it lies outside and supplies a guide line; RectangleOnFrame squares a rectangle between two
 * picks with that guide. ClipCurveToFrame intersects a curve with the frame and tidies the outline
 * through DropCollinear. MakeBoundaryCurves and BoundaryRing convert between a ring and a curve
 * collection. DraftModeSwitch stands apart from the geometry and needs Begin before End.
 */
#include "images/clip_boundary.h"

#include <cmath>
#include <limits>

#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/database.h"
#include "qn/kernel/geometry.h"

namespace qn::images::clip {

namespace {

double Dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
double Cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
bool Finite(Point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The nearest point of the segment a-b to p.
Point2 NearestOnSegment(Point2 p, Point2 a, Point2 b) {
    const Point2 d = b - a;
    const double len2 = Dot(d, d);
    if (len2 <= 0) return a;
    double t = Dot(p - a, d) / len2;
    // For p (5,1) and the segment (0,0)-(4,0), t is 20 / 16 = 1.25 and is held to 1, so the end
    // (4,0) is the nearest point.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return a + d * t;
}

}  // namespace

// The corners come in order around the frame, and the fourth completes a parallelogram: (0,0),
// (4,0), (4,3) give (0,3). Centre depends on this when it halves a single diagonal.
ClipFrame ClipFrame::FromCorners(double x0, double y0, double x1, double y1, double x2, double y2) {
    ClipFrame f;
    f.c[0] = {x0, y0};
    f.c[1] = {x1, y1};
    f.c[2] = {x2, y2};
    f.c[3] = {x0 + x2 - x1, y0 + y2 - y1};
    return f;
}

Point2 ClipFrame::Centre() const { return (c[0] + c[2]) * 0.5; }

bool ClipFrame::Contains(Point2 p) const {
    return qn::os::LocatePoint({AsRing()}, p, kClipTolerance) != qn::os::PointLocation::Outside;
}

std::optional<Point2> GuideLine::Foot(Point2 p) const {
    const double len2 = Dot(direction, direction);
    if (!(len2 > 0)) return std::nullopt;
    const double t = Dot(p - origin, direction) / len2;
    if (bounded) {
        // t counts in lengths of direction, so the tolerance is divided by that length. On a
        // bounded guide 10 long, a foot 12 along has t = 1.2 and is refused.
        const double slack = kClipTolerance / std::sqrt(len2);
        if (t < -slack || t > 1 + slack) return std::nullopt;
    }
    return origin + direction * t;
}

FramePoint IsPointInBoundary(const ClipFrame& frame, Point2 p) {
    FramePoint out;
    out.point = p;
    if (frame.Contains(p)) {
        // A line through the point along the first edge: the rectangle's middle corner lies
        // on it, so the rectangle's sides follow the frame's edges.
        out.guide = {p, frame.EdgeEnd(0) - frame.EdgeStart(0), false};
        out.inside = true;
        return out;
    }
    out.inside = false;
    double best = 1e21;
    for (int i = 0; i < 4; ++i) {
        const Point2 a = frame.EdgeStart(i), b = frame.EdgeEnd(i);
        const Point2 near = NearestOnSegment(p, a, b);
        const double d = qn::os::Distance(p, near);
        // Strictly less, so where two edges are equally near, as at a corner, the one with the
        // lower index supplies the guide.
        if (d < best) {
            best = d;
            out.point = near;
            out.guide = {a, b - a, true};
        }
    }
    return out;
}

void IsPointInBoundary(ClipFrameState& state, Point2 point, Point2& out) {
    const FramePoint at = IsPointInBoundary(state.frame, point);
    out = at.point;
    state.guide = at.guide;
}

// p0 and p1 are opposite corners; p2 is the foot of p0 on the guide through p1, which makes the
// angle there square. With the first edge along x, picks (1,1) and (4,3) inside the frame give p2
// (1,3) and p3 (4,1). There is no rectangle when the foot misses a bounded edge or a side is
// shorter than the tolerance.
std::optional<ClipRectangle> RectangleOnFrame(const ClipFrame& frame, Point2 first, Point2 cursor) {
    if (!Finite(first) || !Finite(cursor)) return std::nullopt;
    ClipRectangle r;
    r.p0 = IsPointInBoundary(frame, first).point;
    const FramePoint at = IsPointInBoundary(frame, cursor);
    r.p1 = at.point;
    const auto foot = at.guide.Foot(r.p0);
    if (!foot) return std::nullopt;
    r.p2 = *foot;
    r.p3 = r.p0 + r.p1 - r.p2;
    if (qn::os::Distance(r.p0, r.p2) < kClipTolerance || qn::os::Distance(r.p2, r.p1) < kClipTolerance)
        return std::nullopt;
    return r;
}

Ring DropCollinear(const Ring& ring) {
    Ring pts;
    for (const Point2& p : ring)
        if (pts.empty() || qn::os::Distance(pts.back(), p) > kClipTolerance) pts.push_back(p);
    while (pts.size() > 1 && qn::os::Distance(pts.front(), pts.back()) <= kClipTolerance) pts.pop_back();
    // Drop every vertex that lies on the line of its neighbours (relative to the edge
    // lengths), until none is left to drop.
    bool changed = true;
    // Each removal gives the remaining vertices new neighbours, so the scan starts again after it.
    // Three points are the floor.
    while (changed && pts.size() > 3) {
        changed = false;
        for (std::size_t i = 0; i < pts.size() && pts.size() > 3; ++i) {
            const Point2 a = pts[(i + pts.size() - 1) % pts.size()], b = pts[i], c = pts[(i + 1) % pts.size()];
            const double scale = qn::os::Distance(a, b) * qn::os::Distance(b, c);
            // Cross over scale is the sine of the turn, so the test does not depend on size. The
            // Dot condition keeps a vertex where the outline doubles back. In (0,0), (2,0), (4,0),
            // (4,4) the point (2,0) goes.
            if (std::fabs(Cross(b - a, c - b)) <= 1e-9 * scale && Dot(b - a, c - b) >= 0) {
                pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                break;
            }
        }
    }
    return pts;
}

std::optional<Ring> ClipCurveToFrame(const ClipFrame& frame, const Ring& curve) {
    if (curve.size() < 3) return std::nullopt;
    for (const Point2& p : curve)
        if (!Finite(p)) return std::nullopt;
    const auto frameRegion = qn::os::Region::FromPolygon(frame.AsRing());
    const auto curveRegion = qn::os::Region::FromPolygon(curve);
    if (!frameRegion || !curveRegion || frameRegion->IsEmpty() || curveRegion->IsEmpty()) return std::nullopt;
    const qn::os::Region both = qn::os::Intersection(*frameRegion, *curveRegion);
    if (both.IsEmpty()) return std::nullopt;
    // A seam a millionth of the frame wide is no cut.
    const qn::os::Bounds2 b = frameRegion->Bounds();
    const double seam = 1e-9 * std::max(b.Width(), b.Height());
    // A curve that covers the whole frame cuts nothing away and gives null, the same answer as an
    // unusable curve or one that misses the frame.
    if (both.SameArea(*frameRegion, seam)) return std::nullopt;
    const auto inner = both.InteriorPoint();
    if (!inner) return std::nullopt;
    // The intersection may fall into several pieces. Only the outer ring of the piece around the
    // interior point is returned; holes and other pieces are left out.
    for (const auto& poly : both.polygons()) {
        if (qn::os::LocatePoint({poly.outer}, *inner, 0) == qn::os::PointLocation::Outside) continue;
        Ring ring = DropCollinear(poly.outer);
        if (ring.size() < 3) return std::nullopt;
        return ring;
    }
    return std::nullopt;
}

long MakeBoundaryCurves(const Ring& ring, IQnGeCurveColl** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each step runs only while hr is a success, and the collection is detached to the caller at
    // the very end, so a failed step leaves *out null and the ComPtrs release what was made.
    return qn::ComGuard([&]() -> HRESULT {
        ComPtr<IQnDbPointCurve> curve;
        HRESULT hr = CreateDbPointCurve(&curve);
        ComPtr<IQnGeCurveColl> coll;
        if (SUCCEEDED(hr)) hr = CreateCurveColl(&coll);
        if (FAILED(hr)) return hr;
        hr = curve->put_VertexCount(static_cast<LONG>(ring.size()));
        for (std::size_t i = 0; SUCCEEDED(hr) && i < ring.size(); ++i) {
            ComPtr<IXYZ> p;
            hr = CreateXYZ(&p);
            if (SUCCEEDED(hr)) hr = p->PutXYZ(ring[i].x, ring[i].y, 0);
            if (SUCCEEDED(hr)) hr = curve->SetVertex(static_cast<LONG>(i), p);
        }
        if (SUCCEEDED(hr)) hr = curve->put_Closed(VARIANT_TRUE);
        if (SUCCEEDED(hr)) hr = coll->AddCurve(curve.Get());
        if (FAILED(hr)) return hr;
        *out = coll.Detach();
        return S_OK;
    });
}

namespace {
template <class Curve>
Ring VerticesOf(Curve* c) {
    Ring ring;
    LONG n = 0;
    c->get_VertexCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IXYZ> p;
        if (FAILED(c->GetVertex(i, &p)) || !p) continue;
        double z = 0;
        Point2 v;
        p->GetXYZ(&v.x, &v.y, &z);
        ring.push_back(v);
    }
    return ring;
}
}  // namespace

// Reads the first curve only, which is all that MakeBoundaryCurves stores. An empty ring stands
// for a null or empty collection and for an unsupported curve type.
Ring BoundaryRing(IQnGeCurveColl* boundary) {
    if (!boundary) return {};
    LONG n = 0;
    boundary->GetCount(&n);
    ComPtr<IGeCurve> c;
    if (n < 1 || FAILED(boundary->GetAt(0, &c)) || !c) return {};
    if (auto pc = QueryTo<IQnPointCurve>(c.Get())) return VerticesOf(pc.Get());
    if (auto pl = QueryTo<IQnPolyline>(c.Get())) return VerticesOf(pl.Get());
    return {};
}

std::optional<Ring> ClosedCurveRing(IGeCurve* curve) {
    if (!curve) return std::nullopt;
    if (auto pc = QueryTo<IQnPointCurve>(curve)) return VerticesOf(pc.Get());
    if (auto pl = QueryTo<IQnPolyline>(curve)) {
        VARIANT_BOOL closed = VARIANT_FALSE;
        pl->get_Closed(&closed);
        if (closed == VARIANT_FALSE) return std::nullopt;
        LONG n = 0;
        pl->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            double bulge = 0;
            pl->GetBulge(i, &bulge);
            // A nonzero bulge makes the segment an arc, which a ring of straight edges cannot
            // hold.
            if (bulge != 0) return std::nullopt;
        }
        return VerticesOf(pl.Get());
    }
    return std::nullopt;
}

void DraftModeSwitch::Begin(IQnDbDraft* db, const std::function<void()>& notify) {
    begun_ = true;
    wasOff_ = false;
    if (!db) return;
    VARIANT_BOOL on = VARIANT_TRUE;
    if (FAILED(db->GetDraftModeFlag(&on))) return;
    // Remembered so that End does not turn on a mode that was off before Begin. notify runs only
    // after the flag has really been switched.
    wasOff_ = on == VARIANT_FALSE;
    if (!wasOff_ && SUCCEEDED(db->SetDraftModeFlag(VARIANT_FALSE)) && notify) notify();
}

void DraftModeSwitch::End(IQnDbDraft* db, const std::function<void()>& notify) {
    if (!begun_ || !db) return;
    begun_ = false;
    VARIANT_BOOL on = VARIANT_TRUE;
    if (FAILED(db->GetDraftModeFlag(&on))) return;
    // Switches back only if the mode is still off; if it was turned on in the meantime, nothing is
    // set and notify is not called.
    if (!wasOff_ && on == VARIANT_FALSE && SUCCEEDED(db->SetDraftModeFlag(VARIANT_TRUE)) && notify) notify();
}

}  // namespace qn::images::clip
