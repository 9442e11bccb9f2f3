// The smallest loop of plane curves around a point, and point-in-loop (geom/loops.h).
#include "geom/loops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace qn::kernel::geom {

using qn::os::Bounds2;
using qn::os::Distance;
using qn::os::DistanceToSegment;

// Finds the smallest closed loop of curves around a point, and tests a point against a chain of
// curves. FindLoopAround cuts the curves into chords, splits these where they meet, snaps their
// ends to shared vertices and walks the faces of the resulting graph. Chords and edges remember
// their curve, segment and parameters, from which BuildLoop recovers whole arcs and lines.
// LocateInLoop needs no graph: FlattenChain joins the curves in the given order and the ring is
// tested directly. Both paths take their tolerances from SettingsFor, so these scale with the
// drawing.
LoopCurve LoopCurve::Line(Point2 a, Point2 b) { return {{a, b}, {}, false}; }

LoopCurve LoopCurve::Polyline(std::vector<Point2> points, bool closed, std::vector<double> bulges) {
    return {std::move(points), std::move(bulges), closed};
}

LoopCurve LoopCurve::Arc(Point2 centre, double radius, double startAngle, double endAngle) {
    double sweep = std::fmod(endAngle - startAngle, 2 * M_PI);
    if (sweep <= 0) sweep += 2 * M_PI;
    Point2 a{centre.x + radius * std::cos(startAngle), centre.y + radius * std::sin(startAngle)};
    Point2 b{centre.x + radius * std::cos(startAngle + sweep), centre.y + radius * std::sin(startAngle + sweep)};
    return {{a, b}, {std::tan(sweep / 4)}, false};
}

// Two half circles of bulge 1 = tan(pi/4), because ArcOf needs a chord of non-zero length and a
// single full arc has none.
LoopCurve LoopCurve::Circle(Point2 centre, double radius) {
    return {{{centre.x + radius, centre.y}, {centre.x - radius, centre.y}}, {1.0, 1.0}, true};
}

// A closed curve has one more segment, from the last point back to the first: three points give
// two segments open and three closed. Two points closed count as two, which Circle relies on.
std::size_t LoopCurve::Segments() const {
    if (points.size() < 2) return 0;
    return closed ? points.size() : points.size() - 1;
}

Point2 ArcGeom::At(double t) const {
    double a = a0 + sweep * t;
    return {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
}

// Returns false and leaves g alone for a straight segment or coinciding ends. Example: from (1,0)
// to (0,1) with bulge 0.4142, theta is pi/2, the chord 1.4142 and r 1; the centre lies 0.7071 from
// the middle (0.5,0.5) along (-0.7071,-0.7071), which is (0,0).
bool ArcOf(Point2 a, Point2 b, double bulge, ArcGeom* g) {
    double c = Distance(a, b);
    if (bulge == 0 || c == 0) return false;
    double theta = 4 * std::atan(bulge);
    // The sign puts the centre on the right of the chord for a clockwise arc, and for arcs beyond
    // a half circle the cosine below turns negative and moves it across the chord.
    double r = c / (2 * std::sin(theta / 2));  // signed like theta
    Point2 mid = (a + b) * 0.5, perp{-(b.y - a.y) / c, (b.x - a.x) / c};
    g->centre = mid + perp * (r * std::cos(theta / 2));
    g->radius = std::fabs(r);
    g->a0 = std::atan2(a.y - g->centre.y, a.x - g->centre.x);
    g->sweep = theta;
    return true;
}

namespace {

double Cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }

struct Settings {
    double tol = 0, chordError = 0;
    int maxSteps = 64;
};

// Takes the ends and the middle of each arc, not its exact extremes. That is enough for its use:
// the scale of the tolerances, the snapping origin, and whether there is a segment at all. A
// circle of radius 5 gives exactly 10 by 10.
Bounds2 CurveBounds(const std::vector<LoopCurve>& curves) {
    Bounds2 b;
    for (const LoopCurve& c : curves)
        for (std::size_t s = 0; s < c.Segments(); ++s) {
            b.Add(c.Start(s));
            b.Add(c.End(s));
            ArcGeom g;
            if (ArcOf(c.Start(s), c.End(s), c.Bulge(s), &g)) b.Add(g.At(0.5));
        }
    return b;
}

Settings SettingsFor(const Bounds2& b, const LoopOptions& o) {
    double extent = std::max(b.Width(), b.Height());
    Settings s;
    // For a drawing 1000 across the defaults are 1e-6 for tolerance and 0.1 for chord error.
    s.tol = o.tolerance > 0 ? o.tolerance : extent * 1e-9;
    s.tol = std::max(s.tol, extent * 1e-15);  // keeps the snapping cells' numbers within 64 bits
    // The extent is 0 when the points coincide. The tolerance must still be positive, because
    // Snapper divides by a multiple of it.
    if (!(s.tol > 0)) s.tol = 1e-300;
    s.chordError = o.chordError > 0 ? o.chordError : extent * 1e-4;
    s.maxSteps = std::max(1, o.maxArcSteps);
    return s;
}

// Parameters (0 to 1) of the chord ends of one segment.
std::vector<double> SegmentSteps(Point2 a, Point2 b, double bulge, const Settings& s) {
    ArcGeom g;
    if (!ArcOf(a, b, bulge, &g)) return {0.0, 1.0};
    double sweep = std::fabs(g.sweep);
    // A chord over the angle step leaves a gap of radius * (1 - cos(step / 2)) to its arc, and
    // this solves for the step. With radius 10 and error 0.1 the step is 0.283, so a quarter
    // circle needs 1.571 / 0.283 = 5.5, rounded up to 6 chords. An arc no larger than the error
    // takes quarter turns.
    double step = g.radius > s.chordError ? 2 * std::acos(1 - s.chordError / g.radius) : M_PI / 2;
    // Clamped as a double: a sweep or radius out of range must not reach the int.
    const double steps = std::ceil(sweep / std::min(step, M_PI / 2));
    // The comparison is false for NaN, which then gives a single chord.
    const int n = steps >= 1 ? static_cast<int>(std::min(steps, static_cast<double>(s.maxSteps))) : 1;
    std::vector<double> t(n + 1);
    for (int i = 0; i <= n; ++i) t[i] = static_cast<double>(i) / n;
    return t;
}

// The ends are returned exactly and not computed from the angle, so neighbouring segments keep
// meeting in the same point.
Point2 SegmentPoint(Point2 a, Point2 b, double bulge, double t) {
    if (t == 0) return a;
    if (t == 1) return b;
    ArcGeom g;
    if (!ArcOf(a, b, bulge, &g)) return a + (b - a) * t;
    return g.At(t);
}

struct Chord {
    Point2 a, b;
    std::size_t curve, segment;
    double ta, tb;  // segment parameters of a and b
};

// Returns false as soon as there are more than maxChords; out then holds an incomplete list and
// must not be used.
bool Flatten(const std::vector<LoopCurve>& curves, const Settings& s, std::size_t maxChords, std::vector<Chord>* out) {
    for (std::size_t ci = 0; ci < curves.size(); ++ci) {
        const LoopCurve& c = curves[ci];
        for (std::size_t si = 0; si < c.Segments(); ++si) {
            Point2 a = c.Start(si), b = c.End(si);
            double bulge = c.Bulge(si);
            std::vector<double> t = SegmentSteps(a, b, bulge, s);
            Point2 prev = a;
            for (std::size_t k = 1; k < t.size(); ++k) {
                Point2 next = SegmentPoint(a, b, bulge, t[k]);
                // Chords of zero length are left out, since Splits divides by the chord length.
                if (Distance(prev, next) > 0) out->push_back({prev, next, ci, si, t[k - 1], t[k]});
                prev = next;
                if (out->size() > maxChords) return false;
            }
        }
    }
    return true;
}

// Checked before other work: NaN would break the ordering in the sorts, and infinite values the
// conversion to cell numbers.
bool FiniteInput(const std::vector<LoopCurve>& curves, Point2 p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    for (const LoopCurve& c : curves) {
        for (Point2 q : c.points)
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
        for (double b : c.bulges)
            if (!std::isfinite(b)) return false;
    }
    return true;
}

// Points within tolerance of each other become one vertex. Cells are 64 tolerances wide,
// so a point looks into a neighbouring cell only when it lies within tolerance of its edge.
class Snapper {
public:
    Snapper(const Bounds2& b, double tol) : ox_(b.minX), oy_(b.minY), tol_(tol), cell_(64 * tol) {}
    // Returns the first known vertex found within tolerance, or adds the point. A known vertex is
    // not moved to fit later points, so which point stands for a cluster depends on the order of
    // the calls.
    int Vertex(Point2 p) {
        double u = (p.x - ox_) / cell_, v = (p.y - oy_) / cell_;
        std::int64_t cx = static_cast<std::int64_t>(std::floor(u)), cy = static_cast<std::int64_t>(std::floor(v));
        double fu = (u - std::floor(u)) * cell_, fv = (v - std::floor(v)) * cell_;
        // With tolerance 1 the cell is 64 wide: a point 0.5 from the left edge also looks into the
        // cell on the left, one at 30 looks into its own column only.
        const int x0 = fu <= tol_ ? -1 : 0, x1 = fu >= cell_ - tol_ ? 1 : 0;
        const int y0 = fv <= tol_ ? -1 : 0, y1 = fv >= cell_ - tol_ ? 1 : 0;
        for (int dx = x0; dx <= x1; ++dx)
            for (int dy = y0; dy <= y1; ++dy) {
                auto it = cells_.find(Key(cx + dx, cy + dy));
                if (it == cells_.end()) continue;
                for (int w : it->second)
                    if (Distance(points[w], p) <= tol_) return w;
            }
        points.push_back(p);
        cells_[Key(cx, cy)].push_back(static_cast<int>(points.size() - 1));
        return static_cast<int>(points.size() - 1);
    }
    void Reserve(std::size_t n) {
        points.reserve(n);
        cells_.reserve(n);
    }
    std::vector<Point2> points;

private:
    static std::uint64_t Key(std::int64_t x, std::int64_t y) {
        // Two cells may get the same key and then share a list. That costs time but changes no
        // result, because Vertex measures the distance to each candidate.
        return static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(y);
    }
    double ox_, oy_, tol_, cell_;
    std::unordered_map<std::uint64_t, std::vector<int>> cells_;
};

struct Edge {
    int v0, v1;
    std::size_t curve, segment;
    double ta, tb;
    bool alive = true;
};

// Split parameters of every chord where it meets another within tolerance.
std::vector<std::vector<double>> Splits(const std::vector<Chord>& chords, double tol) {
    // Starting with 0 and 1 keeps the chord's own ends among the splits. The lists come back
    // unsorted and may hold repeats; FindLoopAround deals with both.
    std::vector<std::vector<double>> split(chords.size(), std::vector<double>{0.0, 1.0});
    // Projects the point onto the chord, 0 at a and 1 at b. The division needs a chord of non-zero
    // length, which Flatten ensures.
    auto param = [](const Chord& c, Point2 p) {
        Point2 d = c.b - c.a;
        return std::clamp(((p.x - c.a.x) * d.x + (p.y - c.a.y) * d.y) / (d.x * d.x + d.y * d.y), 0.0, 1.0);
    };
    std::vector<std::size_t> order(chords.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto minX = [&](std::size_t i) { return std::min(chords[i].a.x, chords[i].b.x); };
    // With the chords sorted by their left end, the inner loop can stop at the first one starting
    // beyond the right end of p. A pair is met once, so both chords get their splits in the same
    // step.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return minX(a) < minX(b); });
    for (std::size_t oi = 0; oi < order.size(); ++oi) {
        const std::size_t i = order[oi];
        const Chord& p = chords[i];
        double maxX = std::max(p.a.x, p.b.x) + tol;
        double loY = std::min(p.a.y, p.b.y) - tol, hiY = std::max(p.a.y, p.b.y) + tol;
        for (std::size_t oj = oi + 1; oj < order.size() && minX(order[oj]) <= maxX; ++oj) {
            const std::size_t j = order[oj];
            const Chord& q = chords[j];
            if (std::max(q.a.y, q.b.y) < loY || std::min(q.a.y, q.b.y) > hiY) continue;
            Point2 r = p.b - p.a, s = q.b - q.a;
            double rl = std::hypot(r.x, r.y), sl = std::hypot(s.x, s.y);
            double denom = Cross(r, s);
            // The cross product is the product of the lengths times the sine of the angle. Nearly
            // parallel chords are left to the end tests below, as dividing by almost zero would
            // give meaningless positions.
            if (std::fabs(denom) > 1e-12 * rl * sl) {
                // Example: p from (0,0) to (4,0) and q from (1,-1) to (1,1) give denom 8, t = 2/8
                // = 0.25 and u = 4/8 = 0.5, the point (1,0) on both.
                double t = Cross(q.a - p.a, s) / denom, u = Cross(q.a - p.a, r) / denom;
                // The tolerance is a length; dividing by the chord length turns it into a
                // parameter margin, so a chord that stops just short still counts as meeting.
                double et = tol / rl, eu = tol / sl;
                if (t >= -et && t <= 1 + et && u >= -eu && u <= 1 + eu) {
                    split[i].push_back(std::clamp(t, 0.0, 1.0));
                    split[j].push_back(std::clamp(u, 0.0, 1.0));
                }
            }
            // Ends on the other chord: touching ends, and overlaps of collinear chords.
            for (Point2 e : {q.a, q.b})
                if (DistanceToSegment(e, p.a, p.b) <= tol) split[i].push_back(param(p, e));
            for (Point2 e : {p.a, p.b})
                if (DistanceToSegment(e, q.a, q.b) <= tol) split[j].push_back(param(q, e));
        }
    }
    return split;
}

struct Graph {
    std::vector<Point2> vertices;
    std::vector<Edge> edges;
    // Outgoing half-edges per vertex, counter-clockwise by direction; half-edge 2e runs
    // v0 -> v1 of edge e, 2e + 1 back.
    std::vector<std::vector<int>> out;
    // Kept so that Next finds its place without searching the list; -1 marks the half-edges of
    // dropped edges.
    std::vector<int> position;  // of each half-edge in its origin's list

    int From(int h) const { return h & 1 ? edges[h / 2].v1 : edges[h / 2].v0; }
    int To(int h) const { return h & 1 ? edges[h / 2].v0 : edges[h / 2].v1; }

    // Removes dead ends, which cannot bound a face. Dropping the last edge of a hanging path
    // leaves the vertex before it with one edge, so it goes on the stack too and the path is eaten
    // back to where it joins a loop.
    void Prune() {
        std::vector<int> degree(vertices.size(), 0);
        std::vector<std::vector<int>> incident(vertices.size());
        for (std::size_t e = 0; e < edges.size(); ++e) {
            if (!edges[e].alive) continue;
            ++degree[edges[e].v0], ++degree[edges[e].v1];
            incident[edges[e].v0].push_back(static_cast<int>(e));
            incident[edges[e].v1].push_back(static_cast<int>(e));
        }
        std::vector<int> stack;
        for (std::size_t v = 0; v < vertices.size(); ++v)
            if (degree[v] == 1) stack.push_back(static_cast<int>(v));
        while (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            // The degree may have fallen to 0 since the push: both ends of a lone edge are
            // stacked, and handling one removes the edge for the other.
            if (degree[v] != 1) continue;
            for (int e : incident[v]) {
                if (!edges[e].alive) continue;
                edges[e].alive = false;
                int w = edges[e].v0 == v ? edges[e].v1 : edges[e].v0;
                --degree[v];
                if (--degree[w] == 1) stack.push_back(w);
            }
        }
    }

    // Rebuilds both tables from the edges still alive, so it must run again whenever alive has
    // changed and before Next is used.
    void Order() {
        out.assign(vertices.size(), {});
        position.assign(edges.size() * 2, -1);
        for (std::size_t e = 0; e < edges.size(); ++e) {
            if (!edges[e].alive) continue;
            out[edges[e].v0].push_back(static_cast<int>(2 * e));
            out[edges[e].v1].push_back(static_cast<int>(2 * e + 1));
        }
        for (auto& list : out) {
            std::vector<std::pair<double, int>> keyed;
            for (int h : list) {
                Point2 d = vertices[To(h)] - vertices[From(h)];
                keyed.push_back({std::atan2(d.y, d.x), h});
            }
            std::sort(keyed.begin(), keyed.end());
            for (std::size_t i = 0; i < keyed.size(); ++i) {
                list[i] = keyed[i].second;
                position[keyed[i].second] = static_cast<int>(i);
            }
        }
    }

    // The half-edge after h with the face on the left: at h's end, the outgoing edge just
    // clockwise of the way back.
    int Next(int h) const {
        const auto& list = out[To(h)];
        int back = h ^ 1;
        int n = static_cast<int>(list.size());
        // Example: with outgoing edges east, north and west at positions 0, 1 and 2, arriving from
        // the west makes back 2 and the result 1, north, which is a left turn. Adding n wraps
        // position 0 round to the last entry.
        return list[(position[back] - 1 + n) % n];
    }
};

double CycleArea(const Graph& g, const std::vector<int>& cycle) {
    // Measured from the first vertex, so a small loop far from the origin does not lose its area
    // in the difference of large products.
    const Point2 o = g.vertices[g.From(cycle[0])];
    double s = 0;
    for (int h : cycle) {
        Point2 a = g.vertices[g.From(h)] - o, b = g.vertices[g.To(h)] - o;
        s += a.x * b.y - a.y * b.x;
    }
    return s / 2;
}

// The least counter-clockwise face boundary holding p; empty when none does.
std::vector<int> SmallestAround(const Graph& g, Point2 p) {
    // Marks half-edges and not edges, because the two directions of an edge belong to separate
    // walks. This way a face is walked once.
    std::vector<char> seen(g.edges.size() * 2, 0);
    std::vector<int> best, cycle;
    std::vector<qn::os::Ring> ring(1);
    double bestArea = 0;
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        if (!g.edges[e].alive) continue;
        for (int h0 : {static_cast<int>(2 * e), static_cast<int>(2 * e + 1)}) {
            if (seen[h0]) continue;
            cycle.clear();
            int h = h0;
            for (std::size_t guard = 0; !seen[h] && guard <= seen.size(); ++guard) {
                seen[h] = 1;
                cycle.push_back(h);
                h = g.Next(h);
            }
            if (h != h0) continue;  // cannot happen in a consistent graph; skip rather than trust it
            double area = CycleArea(g, cycle);
            // The walk round the outside of a connected group runs clockwise and has a negative
            // area, so it drops out here, as does NaN. The size is compared first to save the
            // point test on faces that could not win. A separate island inside a face is not cut
            // out of it.
            if (!(area > 0) || (!best.empty() && area >= bestArea)) continue;
            ring[0].clear();
            for (int k : cycle) ring[0].push_back(g.vertices[g.From(k)]);
            // Zero tolerance is enough, since FindLoopAround has already returned for points close
            // to a chord.
            if (qn::os::LocatePoint(ring, p, 0.0) != PointLocation::Inside) continue;
            best = cycle;
            bestArea = area;
        }
    }
    return best;
}

double PieceBulge(const std::vector<LoopCurve>& curves, const LoopPiece& piece) {
    double b = curves[piece.curve].Bulge(piece.segment);
    if (b == 0) return 0;
    // atan(b) is a quarter of the segment's sweep, so the product is a quarter of the piece's.
    // Half of a half circle with b = 1 gives tan(pi/8) = 0.414; walked backwards t1 is below t0
    // and the sign turns.
    return std::tan(std::atan(b) * (piece.t1 - piece.t0));
}

Loop BuildLoop(const std::vector<LoopCurve>& curves, const Graph& g, const std::vector<int>& cycle) {
    struct Step {
        std::size_t curve, segment;
        double t0, t1;
        int h;
    };
    std::vector<Step> steps;
    for (int h : cycle) {
        const Edge& e = g.edges[h / 2];
        // On a backward half-edge the parameters are swapped, so that t0 to t1 follows the
        // direction of the walk.
        steps.push_back({e.curve, e.segment, h & 1 ? e.tb : e.ta, h & 1 ? e.ta : e.tb, h});
    }
    // Two steps join when they continue the same segment in the same direction, so an arc cut into
    // six chords comes back as one piece from 0 to 1.
    auto joins = [](const Step& a, const Step& b) {
        return a.curve == b.curve && a.segment == b.segment && std::fabs(a.t1 - b.t0) <= 1e-9 &&
               ((a.t1 - a.t0) > 0) == ((b.t1 - b.t0) > 0);
    };
    // Start where a piece starts, so that none is split across the end of the list.
    const std::size_t n = steps.size();
    // If the walk begins in the middle of an arc, as in arc end, line, line, arc start, index 0
    // joins the last step; first becomes 1 and the two arc parts end up side by side.
    std::size_t first = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!joins(steps[(i + n - 1) % n], steps[i])) {
            first = i;
            break;
        }
    Loop loop;
    for (std::size_t k = 0; k < n; ++k) {
        const Step& s = steps[(first + k) % n];
        // The outline gets a point for every chord, also where the pieces are merged, so it is
        // usually longer than the list of pieces.
        loop.outline.push_back(g.vertices[g.From(s.h)]);
        if (!loop.pieces.empty() && k > 0 && joins(steps[(first + k - 1) % n], s)) {
            loop.pieces.back().t1 = s.t1;
            loop.pieces.back().end = g.vertices[g.To(s.h)];
            continue;
        }
        LoopPiece piece;
        piece.curve = s.curve;
        piece.segment = s.segment;
        piece.t0 = s.t0;
        piece.t1 = s.t1;
        piece.start = g.vertices[g.From(s.h)];
        piece.end = g.vertices[g.To(s.h)];
        loop.pieces.push_back(piece);
    }
    // Done last because merging moves t1, and the bulge depends on the final range.
    for (LoopPiece& p : loop.pieces) p.bulge = PieceBulge(curves, p);
    loop.area = qn::os::SignedArea(loop.outline);
    return loop;
}

}  // namespace

LoopResult FindLoopAround(const std::vector<LoopCurve>& curves, Point2 point, const LoopOptions& options) {
    LoopResult result;
    if (!FiniteInput(curves, point)) {
        result.status = LoopStatus::InvalidInput;
        return result;
    }
    const Bounds2 bounds = CurveBounds(curves);
    // No segments at all: the result keeps its initial status, as it does when no face holds the
    // point.
    if (bounds.empty) return result;
    const Settings s = SettingsFor(bounds, options);
    std::vector<Chord> chords;
    if (!Flatten(curves, s, options.maxChords, &chords)) {
        result.status = LoopStatus::TooComplex;
        return result;
    }
    // Measured to the chords and not to the true arcs, so that the answer agrees with the graph
    // built from the same chords.
    for (const Chord& c : chords)
        if (DistanceToSegment(point, c.a, c.b) <= s.tol) {
            result.status = LoopStatus::OnCurve;
            return result;
        }

    // The plane graph: chords split at every meeting, ends snapped, repeats dropped.
    Graph g;
    Snapper snap(bounds, s.tol);
    std::vector<std::vector<double>> split = Splits(chords, s.tol);
    // Holds the vertex pairs already joined. Overlapping lines produce the same pair twice, and
    // the edge stays with the curve that came first.
    std::unordered_set<std::uint64_t> known;
    std::size_t pieces = 0;
    for (const auto& t : split) pieces += t.size();
    snap.Reserve(pieces);
    known.reserve(pieces);
    g.edges.reserve(pieces);
    for (std::size_t i = 0; i < chords.size(); ++i) {
        const Chord& c = chords[i];
        auto& t = split[i];
        std::sort(t.begin(), t.end());
        int prev = snap.Vertex(c.a);
        double tPrev = 0;
        for (std::size_t k = 1; k < t.size(); ++k) {
            if (t[k] == tPrev) continue;
            // At 1 the chord's end is taken as it is, so that the next chord starts from the
            // identical point.
            Point2 q = t[k] == 1 ? c.b : c.a + (c.b - c.a) * t[k];
            int v = snap.Vertex(q);
            // The split snapped back to the same vertex. tPrev is not advanced, so the next edge
            // starts at the earlier parameter and the short stretch is not lost from the piece.
            if (v == prev) continue;
            // The smaller index goes into the upper 32 bits, so the edges 3 to 7 and 7 to 3 have
            // one key.
            std::uint64_t key = (static_cast<std::uint64_t>(std::min(prev, v)) << 32) | static_cast<std::uint32_t>(std::max(prev, v));
            if (known.insert(key).second) {
                // Converts from the chord's parameters to the segment's: halfway along a chord
                // from 0.25 to 0.5 is 0.375.
                double ta = c.ta + (c.tb - c.ta) * tPrev, tb = c.ta + (c.tb - c.ta) * t[k];
                g.edges.push_back({prev, v, c.curve, c.segment, ta, tb});
            }
            prev = v;
            tPrev = t[k];
        }
    }
    g.vertices = std::move(snap.points);

    // Faces; a boundary using an edge both ways loses those bridges and is looked for again.
    for (std::size_t round = 0; round <= g.edges.size(); ++round) {
        g.Prune();
        g.Order();
        std::vector<int> cycle = SmallestAround(g, point);
        if (cycle.empty()) return result;
        std::unordered_set<int> used;
        bool bridge = false;
        for (int h : cycle)
            if (!used.insert(h / 2).second) {
                // An edge walked both ways has the same face on both sides, such as a line tying
                // an inner square to the outer one. Without it the inner square is a separate
                // island and the outer boundary becomes a simple ring.
                g.edges[h / 2].alive = false;
                bridge = true;
            }
        if (bridge) continue;
        result.status = LoopStatus::Found;
        result.loop = BuildLoop(curves, g, cycle);
        return result;
    }
    return result;
}

// The curves must come in order along the chain, but each may run either way. Gaps are not
// reported: the ring simply goes straight across them. The first point is not repeated at the end.
std::vector<Point2> FlattenChain(const std::vector<LoopCurve>& curves, const LoopOptions& options) {
    const Bounds2 bounds = CurveBounds(curves);
    const Settings s = SettingsFor(bounds, options);
    std::vector<std::vector<Point2>> parts;
    for (const LoopCurve& c : curves) {
        std::vector<Point2> pts;
        for (std::size_t si = 0; si < c.Segments(); ++si) {
            Point2 a = c.Start(si), b = c.End(si);
            std::vector<double> t = SegmentSteps(a, b, c.Bulge(si), s);
            // Only the first segment adds its start; later ones begin where the previous one
            // ended.
            if (pts.empty()) pts.push_back(a);
            for (std::size_t k = 1; k < t.size(); ++k) pts.push_back(SegmentPoint(a, b, c.Bulge(si), t[k]));
        }
        // A curve of a single point has no segments but still adds that point to the chain.
        if (pts.empty() && !c.points.empty()) pts.push_back(c.points.front());
        if (!pts.empty()) parts.push_back(std::move(pts));
    }
    std::vector<Point2> ring;
    if (parts.empty()) return ring;
    if (parts.size() > 1) {
        const auto& next = parts[1];
        auto gap = [&](Point2 p) { return std::min(Distance(p, next.front()), Distance(p, next.back())); };
        // The first part has nothing before it to follow, so the second decides. With (0,0) to
        // (4,0) followed by (0,0) to (0,3), the front is at distance 0 and the back at 4, so the
        // first part is turned round to end at (0,0).
        if (gap(parts[0].front()) < gap(parts[0].back())) std::reverse(parts[0].begin(), parts[0].end());
    }
    for (auto& part : parts) {
        // Later parts are turned when their far end is nearer to the end of the ring so far.
        if (!ring.empty() && Distance(ring.back(), part.back()) < Distance(ring.back(), part.front()))
            std::reverse(part.begin(), part.end());
        for (Point2 p : part)
            if (ring.empty() || Distance(ring.back(), p) > s.tol) ring.push_back(p);
    }
    while (ring.size() > 1 && Distance(ring.back(), ring.front()) <= s.tol) ring.pop_back();
    return ring;
}

// Uses the tolerance as given, without a default of its own; the CGA callers work one out first.
PointLocation LocateInLoop(const std::vector<LoopCurve>& curves, Point2 p, double tolerance, const LoopOptions& options) {
    std::vector<Point2> ring = FlattenChain(curves, options);
    if (ring.empty()) return PointLocation::Outside;
    // A chain shrunk to one point has no inside, so the point is either on it or outside.
    if (ring.size() == 1)
        return Distance(ring[0], p) <= tolerance ? PointLocation::OnBoundary : PointLocation::Outside;
    return qn::os::LocatePoint({ring}, p, tolerance, qn::os::FillRule::NonZero);
}

}  // namespace qn::kernel::geom
