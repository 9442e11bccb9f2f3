// Loops of plane curves: the smallest closed loop that a set of curves (lines, arcs,
// polylines with bulges) forms around a point, and where a point lies against a loop.
// The kernel's loop finder and its point-in-loop test wrap these.
//
// How a loop is found:
//   1. Each curve segment is flattened: a line is one chord, an arc at most maxArcSteps
//      chords, fewer when the chords stay within chordError of the arc.
//   2. Chords are split where they cross or touch (ends within tolerance meet), giving a
//      plane graph; ends that lead nowhere (dangling lines, tails past a crossing) are
//      pruned.
//   3. The graph's faces are walked; of the counter-clockwise face boundaries that hold the
//      point, the one of least area is the loop. A boundary that runs along a bridge (one
//      edge used both ways, such as a line joining an inner shape to the outer one) drops
//      the bridge and is looked for again, so the loop is always a simple closed outline.
//   4. The loop's chords are joined back into pieces, one per stretch of one input segment,
//      each with the part of the segment it covers.
// Loop pieces run counter-clockwise round the point. Everything is in the plane (x, y).
#pragma once

#include <cstddef>
#include <vector>

#include "qn/os/region.h"

namespace qn::kernel::geom {

using qn::os::Point2;
using qn::os::PointLocation;

// One input curve: vertices with bulges. Segment i runs from vertex i to vertex i + 1 (the
// last back to the first when closed); bulges[i] is the tangent of a quarter of its sweep,
// positive counter-clockwise, 0 (or missing) for a straight segment.
struct LoopCurve {
    std::vector<Point2> points;
    std::vector<double> bulges;
    bool closed = false;

    static LoopCurve Line(Point2 a, Point2 b);
    static LoopCurve Polyline(std::vector<Point2> points, bool closed, std::vector<double> bulges = {});
    // Counter-clockwise from startAngle to endAngle (radians; a sweep of 0 to 2π, exclusive).
    static LoopCurve Arc(Point2 centre, double radius, double startAngle, double endAngle);
    // A closed curve of two half circles, counter-clockwise from angle 0.
    static LoopCurve Circle(Point2 centre, double radius);

    std::size_t Segments() const;
    double Bulge(std::size_t segment) const { return segment < bulges.size() ? bulges[segment] : 0.0; }
    Point2 Start(std::size_t segment) const { return points[segment]; }
    Point2 End(std::size_t segment) const { return points[(segment + 1) % points.size()]; }
};

// The circle of a bulged segment from a to b: centre, radius, the angle of a and the sweep
// (signed like the bulge). False for a straight or empty segment.
struct ArcGeom {
    Point2 centre;
    double radius = 0, a0 = 0, sweep = 0;
    Point2 At(double t) const;   // t from 0 (a) to 1 (b)
};
bool ArcOf(Point2 a, Point2 b, double bulge, ArcGeom* g);

struct LoopOptions {
    // Ends and crossings closer than this are one point; a point this close to a curve is on
    // it. 0: 1e-9 of the curves' extent.
    double tolerance = 0;
    // Chords of one arc segment at most (at least 1).
    int maxArcSteps = 64;
    // How far a chord may stray from its arc; 0: 1e-4 of the curves' extent.
    double chordError = 0;
    // Chords in all, at most, after flattening; more input is refused (LoopStatus::TooComplex).
    std::size_t maxChords = 200000;
};

// A stretch of one input segment, as the loop runs.
struct LoopPiece {
    std::size_t curve = 0;    // index into the curves given
    std::size_t segment = 0;  // segment of that curve
    double t0 = 0, t1 = 1;    // the part of the segment covered, 0 at its start, 1 at its end;
                              // t1 < t0 when the loop runs against the curve
    Point2 start, end;        // where the piece starts and ends in the loop
    double bulge = 0;         // bulge of the piece as it runs (0 for a straight piece)
};

struct Loop {
    std::vector<LoopPiece> pieces;
    std::vector<Point2> outline;  // the flattened loop, counter-clockwise, not closed by a repeat
    double area = 0;
};

enum class LoopStatus {
    Found,
    NoLoop,       // no closed loop of the curves goes round the point
    OnCurve,      // the point lies on a curve (within tolerance)
    InvalidInput, // a coordinate or bulge that is not finite
    TooComplex,   // more chords than maxChords
};

struct LoopResult {
    LoopStatus status = LoopStatus::NoLoop;
    Loop loop;
};

LoopResult FindLoopAround(const std::vector<LoopCurve>& curves, Point2 point, const LoopOptions& options = {});

// The curves flattened and joined end to end in the order given, into one closed outline;
// a curve whose far end meets the outline so far is taken reversed.
std::vector<Point2> FlattenChain(const std::vector<LoopCurve>& curves, const LoopOptions& options = {});

// Where p lies against the loop the curves form in the order given (FlattenChain): on the
// boundary within tolerance, inside, or outside (non-zero winding).
PointLocation LocateInLoop(const std::vector<LoopCurve>& curves, Point2 p, double tolerance,
                           const LoopOptions& options = {});

}  // namespace qn::kernel::geom
