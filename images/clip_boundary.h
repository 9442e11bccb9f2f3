// Clip boundaries of placed rasters (images, PDF underlays): the plane geometry behind the
// clip and grip-edit commands, on the frame's corners and the boundary's points only, so
// that every placed kind with a frame of three corners can use it.
//
//   ClipFrame            the frame C0, C1, C2, C3 (C3 = C0 + C2 - C1) and its four edges
//   IsPointInBoundary    a point kept inside the frame: moved onto the nearest edge when it
//                        lies outside; the guide line the rectangle's middle corner is found on
//   RectangleOnFrame     the rectangle from a first corner to a cursor, its sides following
//                        the frame's edges (also for a turned frame); nothing when degenerate
//   PolygonVertexCount   whether a polygon boundary has enough vertices (three)
//   ClipCurveToFrame     a picked closed curve cut down to the frame (region intersection on
//                        Clipper, scaled to the operands, so a frame far below one unit clips)
//   DraftModeSwitch      the drafting database's draft-mode flag switched off for a command's
//                        run and back on at its end, the session told at each change
//
// Clip kinds are those of qn/kernel/image.h (QNCLIP_RECTANGLE four vertices,
// QNCLIP_POLYGON three or more).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "qn/os/region.h"

struct IQnDbDraft;
struct IQnGeCurveColl;
struct IGeCurve;

namespace qn::images::clip {

using qn::os::Point2;
using qn::os::Ring;

// Distances below this are one point (degenerate rectangles, the cursor on an edge).
constexpr double kClipTolerance = 1e-10;

// The frame of a placed raster.
struct ClipFrame {
    std::array<Point2, 4> c;   // C0, C1, C2, C3: the frame runs in this order
    // From the three corners GetFrameCorners hands out.
    static ClipFrame FromCorners(double x0, double y0, double x1, double y1, double x2, double y2);
    // Edge i runs from c[i] to c[(i + 1) % 4].
    Point2 EdgeStart(int i) const { return c[i % 4]; }
    Point2 EdgeEnd(int i) const { return c[(i + 1) % 4]; }
    Ring AsRing() const { return {c.begin(), c.end()}; }
    Point2 Centre() const;
    bool Contains(Point2 p) const;   // inside or on an edge
};

// A line a rectangle's middle corner is found on: through `origin` along `direction`.
// A bounded guide (a frame edge) only has feet between its ends.
struct GuideLine {
    Point2 origin;
    Point2 direction;
    bool bounded = false;   // true: the segment origin .. origin + direction
    // The foot of the perpendicular from p; nothing for a zero direction, or for a bounded
    // guide when the foot falls beyond its ends.
    std::optional<Point2> Foot(Point2 p) const;
};

struct FramePoint {
    Point2 point;       // the point, or the nearest point of the frame when it lay outside
    GuideLine guide;    // inside: the line through the point parallel to the first edge;
                        // outside: the nearest edge (the earlier on equal distances)
    bool inside = true;
};

// The point kept inside the frame, and the guide line for the rectangle through it.
FramePoint IsPointInBoundary(const ClipFrame& frame, Point2 p);

// What a clip or grip-edit command keeps of the frame it works on: the rectangle's corners
// P0 to P3 (see RectangleOnFrame; a polygon keeps its vertex being placed in P0 and the
// cursor in P1), the frame and the guide line the last point was kept on.
struct ClipFrameState {
    Point2 p0, p1, p2, p3;
    ClipFrame frame;
    GuideLine guide;
    bool hasFrame = false;
};
// The state's form: out := the point kept inside the frame; the guide line is kept.
void IsPointInBoundary(ClipFrameState& state, Point2 point, Point2& out);

// The rectangle of a first corner and a cursor, both kept inside the frame: P0 the first
// corner, P1 the cursor, P2 the foot of P0 on the cursor's guide line, P3 = P0 + P1 - P2.
// The vertices go P0, P2, P1, P3. Nothing when there is no foot or the rectangle has no
// area (P0 to P2 or P2 to P1 shorter than kClipTolerance).
struct ClipRectangle {
    Point2 p0, p1, p2, p3;
    Ring Vertices() const { return {p0, p2, p1, p3}; }
};
std::optional<ClipRectangle> RectangleOnFrame(const ClipFrame& frame, Point2 first, Point2 cursor);

// A polygon boundary needs three vertices.
inline bool PolygonVertexCount(std::size_t n) { return n >= 3; }

// Consecutive vertices on one straight line (or repeated) reduced to their ends.
Ring DropCollinear(const Ring& ring);

// A closed curve cut down to the frame: the part of the intersection of the curve's area
// and the frame that holds a point well inside the intersection, as one ring without
// collinear vertices. Nothing when the curve encloses the whole frame, when the two do not
// overlap, or when the curve's points are no polygon (fewer than three, not finite).
std::optional<Ring> ClipCurveToFrame(const ClipFrame& frame, const Ring& curve);

// The boundary as placed rasters keep it: a new curve collection holding one closed
// point-curve entity (drafting kind 130) through the ring's vertices at z = 0.
long MakeBoundaryCurves(const Ring& ring, IQnGeCurveColl** out);
// The vertices (x, y) of the first curve of a boundary collection; empty when it has none.
Ring BoundaryRing(IQnGeCurveColl* boundary);
// The vertices of a closed curve the user picked: a point curve, or a closed polyline of
// straight segments. Nothing for any other curve (open, or with arcs).
std::optional<Ring> ClosedCurveRing(IGeCurve* curve);

// The drafting database's draft-mode flag for the run of a command: Begin switches it off
// when it is on, End switches it back on only when Begin switched it off and it is still
// off. `notify` is called at each change (the commands send MSG_COMMAND_STATE with
// lParam kDraftModeChanged to their session).
constexpr long kDraftModeChanged = 0x10000;
class DraftModeSwitch {
public:
    void Begin(IQnDbDraft* db, const std::function<void()>& notify);
    void End(IQnDbDraft* db, const std::function<void()>& notify);
    bool WasOff() const { return wasOff_; }

private:
    bool wasOff_ = false;
    bool begun_ = false;
};

}  // namespace qn::images::clip
