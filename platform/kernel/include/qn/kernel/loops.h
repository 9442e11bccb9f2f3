// Loops and regions of plane curves: the loop finder (support kind 29: the smallest closed
// loop a set of curves forms round a point), the point-in-loop test of the geometry
// library (CGA::IsInLoop) and polygon regions made from the kernel's curves and points,
// combined by union, intersection and difference (CGA's region calls).
//
// Everything is in the plane (x, y); z is dropped. Regions are qn::os::Region values:
// polygons with holes, combined on integer coordinates scaled to the operands' extent for
// each call, so a drawing whose coordinates are far below 1 keeps its precision (nothing
// is truncated to whole units).
#pragma once

#include <optional>
#include <vector>

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/object.h"
#include "qn/os/region.h"

// The loop finder (support kind 29).
struct IQnLoopFinder : IDispatch {
    // The curves to look among (added to those given before): every object of the
    // collection that answers IGeCurve (curve entities: lines, arcs, circles, ellipses,
    // polylines, point curves), with its geometry as it is now; other objects are passed
    // over.
    virtual HRESULT SetObjColl(IQnDbObjColl* objects) = 0;
    virtual HRESULT SetCurveColl(IQnGeCurveColl* curves) = 0;
    virtual HRESULT AddCurve(IGeCurve* curve) = 0;
    // The loop round the point (flags: 0). S_OK and a new curve collection of its pieces in
    // order, counter-clockwise round the point, each a stretch of one curve: straight
    // pieces are two-vertex polylines (IQnPolyline); arc pieces are two-vertex polylines
    // with the arc's bulge that also answer IQnGeArc. Start and end points run the way the
    // loop runs. E_FAIL when no loop goes round the point or the point lies on a curve,
    // E_INVALIDARG for curves or a point that are not finite, E_OUTOFMEMORY for more
    // curves than the finder takes.
    virtual HRESULT FindLoop(IXYZ* point, LONG flags, IQnGeCurveColl** loop) = 0;
    // The last loop found: its outline (flattened, counter-clockwise, not closed by a
    // repeated point) and its area; E_FAIL before a loop was found.
    virtual HRESULT GetLoopOutline(IXYZArray** outline) = 0;
    virtual HRESULT GetLoopArea(double* area) = 0;
    // Forgets the curves and the loop.
    virtual HRESULT Clear() = 0;
};
QN_DEFINE_IID(IQnLoopFinder, "{3E1E53FE-B181-465B-972B-52C0C0A885EC}")

// A plane curve as the geometry library keeps it: vertices with bulges (the tangent of a
// quarter of a segment's sweep, positive counter-clockwise; 0 or missing for straight),
// segment i from vertex i to i + 1, the last back to the first when closed.
struct QnGeCurve {
    std::vector<qn::os::Point2> points;
    std::vector<double> bulges;
    bool closed = false;
    // The geometry of a curve object (polylines and point curves as they are, lines,
    // arcs and circles exactly, ellipses and other curves flattened); empty for null.
    static QnGeCurve FromCurve(IGeCurve* curve);
};

// Where a point lies.
constexpr LONG QNLOOP_OUTSIDE = 0;
constexpr LONG QNLOOP_INSIDE = 1;
constexpr LONG QNLOOP_ONBOUNDARY = 2;

// What a region operation gave (the region kinds of the platform's region calls).
constexpr LONG QNREGION_ERROR = 0;
constexpr LONG QNREGION_NULL = 1;      // no area
constexpr LONG QNREGION_SIMPLE = 2;    // one polygon without holes
constexpr LONG QNREGION_COMPLEX = 3;   // more than one polygon, or holes

// The geometry library's loop and region calls.
struct CGA {
    // Where (x, y) lies against the loop the curves form joined end to end in the order
    // given (a curve whose far end meets the loop so far is taken reversed): QNLOOP_*.
    // On the boundary means within tolerance of it; tolerance 0 takes 1e-9 of the loop's
    // extent.
    static LONG IsInLoop(const std::vector<QnGeCurve>& loop, double x, double y, double tolerance = 0);
    static LONG IsInLoop(IQnGeCurveColl* loop, IXYZ* point, double tolerance = 0);

    // Regions of the area that a loop of curves (joined as IsInLoop joins them), a closed
    // curve, or a ring of points encloses, under the non-zero winding rule. Nothing for
    // coordinates that are not finite; an empty region for fewer than three points.
    static std::optional<qn::os::Region> LoopRegion(IQnGeCurveColl* loop);
    static std::optional<qn::os::Region> CurveRegion(IGeCurve* closedCurve);
    static std::optional<qn::os::Region> PointRegion(IXYZArray* points);
    static std::optional<qn::os::Region> PointRegion(const std::vector<qn::os::Point2>& ring);
    // *out := a op b (union, intersection, difference a − b, xor); the kind of the result.
    static LONG CombineRegion(qn::os::Region* out, const qn::os::Region& a, const qn::os::Region& b,
                              qn::os::RegionOp op);
    // Whether two regions cover the same area: they differ by no more than a seam 1e-9 of
    // their extent wide.
    static bool EqualRegion(const qn::os::Region& a, const qn::os::Region& b);
    // A point well inside the region (a new point, z 0); S_FALSE and null for an empty one.
    static HRESULT RegionSeedPoint(const qn::os::Region& region, IXYZ** point);
    // Where the point lies against the region: QNLOOP_*; tolerance 0 as for IsInLoop.
    static LONG PointInRegion(const qn::os::Region& region, IXYZ* point, double tolerance = 0);
};
