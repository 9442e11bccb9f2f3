// Polygon regions on Clipper in per-operation scaled integer coordinates (qn/os/region.h).
#include "qn/os/region.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qn::os {

namespace cl = ClipperLib;

double Distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Projects p on the line through a and b, with t running from 0 at a to 1 at b, and clamps it to
// the segment. For a (0,0), b (10,0) and p (13,4), t is 1.3, cut to 1, and the distance is 5.
// Coinciding ends would divide by zero and are treated as a point.
double DistanceToSegment(Point2 p, Point2 a, Point2 b) {
    Point2 d = b - a;
    double l2 = d.x * d.x + d.y * d.y;
    if (l2 == 0) return Distance(p, a);
    double t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / l2, 0.0, 1.0);
    return Distance(p, a + d * t);
}

// Sums a fan of triangles from the first point; the ring closes by itself. The area is positive
// when the ring turns from the x axis towards the y axis: (0,0), (2,0), (2,2), (0,2) gives (4 + 4)
// / 2 = 4. The reverse order gives -4.
double SignedArea(const Ring& r) {
    const std::size_t n = r.size();
    if (n < 3) return 0;
    // Relative to the first point, so that far-off coordinates do not cancel.
    double s = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        Point2 a = r[i] - r[0], b = r[i + 1] - r[0];
        s += a.x * b.y - a.y * b.x;
    }
    return s / 2;
}

void Bounds2::Add(Point2 p) {
    // The first point sets all four sides; a plain min and max would pull the initial zeros into
    // the box.
    if (empty) {
        minX = maxX = p.x, minY = maxY = p.y, empty = false;
        return;
    }
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
}

void Bounds2::Add(const Bounds2& b) {
    // An empty box has no corners to add; its zeros would otherwise count as points.
    if (b.empty) return;
    Add(Point2{b.minX, b.minY});
    Add(Point2{b.maxX, b.maxY});
}

Bounds2 BoundsOf(const std::vector<Ring>& rings) {
    Bounds2 b;
    for (const Ring& r : rings)
        for (Point2 p : r) b.Add(p);
    return b;
}

// Counts how often the rings wind round p and applies the fill rule. Lying within tolerance of an
// edge takes precedence and ends the search, whatever the rule and even for edges between
// overlapping rings.
PointLocation LocatePoint(const std::vector<Ring>& rings, Point2 p, double tolerance, FillRule rule) {
    int winding = 0;
    for (const Ring& r : rings) {
        const std::size_t n = r.size();
        for (std::size_t i = 0; i < n; ++i) {
            Point2 a = r[i], b = r[(i + 1) % n];
            if (DistanceToSegment(p, a, b) <= tolerance) return PointLocation::OnBoundary;
            // Rings of one or two points enclose nothing but have already been tested as a
            // boundary.
            if (n < 3) continue;
            // Positive when p lies to the left of the edge from a to b, in axes with y upwards.
            double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
            // An edge covers its lower end but not its upper one, so a vertex level with p is
            // counted once, not for both of its edges. Horizontal edges drop out the same way.
            if (a.y <= p.y) {
                if (b.y > p.y && side > 0) ++winding;
            } else if (b.y <= p.y && side < 0) {
                --winding;
            }
        }
    }
    // Two nested rings of the same direction give 2 in the middle: inside by NonZero, outside by
    // even-odd. Comparing the remainder with 0 also works for negative counts, where it is -1.
    bool inside = rule == FillRule::NonZero ? winding != 0 : (winding % 2) != 0;
    return inside ? PointLocation::Inside : PointLocation::Outside;
}

namespace {

// The integer grid of one operation: origin at the centre of the operands' box, a
// power-of-two scale (exact to apply and undo) putting the box's half size near 2^50,
// well inside Clipper's range and within a double's 53-bit mantissa.
struct Grid {
    double ox = 0, oy = 0, scale = 1;

    static Grid For(const Bounds2& b) {
        Grid g;
        if (b.empty) return g;
        // Halving before adding keeps the sum in range for very large coordinates.
        g.ox = b.minX / 2 + b.maxX / 2;
        g.oy = b.minY / 2 + b.maxY / 2;
        double half = std::max(b.maxX / 2 - b.minX / 2, b.maxY / 2 - b.minY / 2);
        // A box without extent, such as a single point, keeps scale 1, since the division below
        // would have no finite result.
        if (!(half > 0) || !std::isfinite(half)) return g;
        // ilogb rounds down to a whole power of two. For a half size of 100, 2^50 / 100 lies
        // between 2^43 and 2^44, so the scale is 2^43 and the half size ends up between 2^49 and
        // 2^50.
        g.scale = std::ldexp(1.0, std::ilogb(std::ldexp(1.0, 50) / half));
        return g;
    }
    cl::IntPoint To(Point2 p) const {
        // Rounding moves a point by at most half a grid step in x and in y.
        return {static_cast<cl::cInt>(std::llround((p.x - ox) * scale)),
                static_cast<cl::cInt>(std::llround((p.y - oy) * scale))};
    }
    Point2 From(const cl::IntPoint& q) const {
        return {static_cast<double>(q.X) / scale + ox, static_cast<double>(q.Y) / scale + oy};
    }
};

cl::Paths ToPaths(const std::vector<Ring>& rings, const Grid& g) {
    cl::Paths out;
    out.reserve(rings.size());
    for (const Ring& r : rings) {
        cl::Path p;
        p.reserve(r.size());
        for (Point2 q : r) p.push_back(g.To(q));
        out.push_back(std::move(p));
    }
    return out;
}

Ring FromPath(const cl::Path& p, const Grid& g) {
    Ring r;
    r.reserve(p.size());
    for (const auto& q : p) r.push_back(g.From(q));
    return r;
}

// Outer nodes of the tree, each with its holes; islands inside holes are outer again.
void Collect(const cl::PolyNode& node, const Grid& g, std::vector<Region::Polygon>* out) {
    // The root node carries no contour of its own; its children are the outermost rings.
    for (const cl::PolyNode* outer : node.Childs) {
        Region::Polygon poly;
        poly.outer = FromPath(outer->Contour, g);
        for (const cl::PolyNode* hole : outer->Childs) {
            poly.holes.push_back(FromPath(hole->Contour, g));
            // Islands are added to out before the polygon around them, so the order of the list
            // says nothing about nesting.
            Collect(*hole, g, out);
        }
        // Outer rings get positive area and holes negative. Area depends on this to subtract
        // holes, and Combine and Locate depend on it because the winding count then cancels to 0
        // inside a hole.
        if (SignedArea(poly.outer) < 0) std::reverse(poly.outer.begin(), poly.outer.end());
        for (Ring& h : poly.holes)
            if (SignedArea(h) > 0) std::reverse(h.begin(), h.end());
        out->push_back(std::move(poly));
    }
}

// Checked before the grid is used, because rounding NaN or infinity to an integer has no defined
// result.
bool Finite(const std::vector<Ring>& rings) {
    for (const Ring& r : rings)
        for (Point2 p : r)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

double Perimeter(const std::vector<Ring>& rings) {
    double s = 0;
    // Includes the edge from the last point back to the first.
    for (const Ring& r : rings)
        for (std::size_t i = 0; i < r.size(); ++i) s += Distance(r[i], r[(i + 1) % r.size()]);
    return s;
}

}  // namespace

// Runs one Clipper operation on subject and clip rings in the grid of their joint extent.
static std::vector<Region::Polygon> Run(const std::vector<Ring>& subject, const std::vector<Ring>* clip,
                                        cl::ClipType type, cl::PolyFillType fill) {
    // Both operands must share one grid, or their integer coordinates couldn't be compared.
    Bounds2 b = BoundsOf(subject);
    if (clip) b.Add(BoundsOf(*clip));
    Grid g = Grid::For(b);
    std::vector<Region::Polygon> out;
    try {
        cl::Clipper c;
        c.StrictlySimple(true);
        c.AddPaths(ToPaths(subject, g), cl::ptSubject, true);
        if (clip) c.AddPaths(ToPaths(*clip, g), cl::ptClip, true);
        cl::PolyTree tree;
        // A failed operation gives an empty list, which callers can't tell from an empty result.
        if (!c.Execute(type, tree, fill, fill)) return {};
        Collect(tree, g, &out);
    } catch (const std::exception&) {
        return {};  // Clipper refuses only coordinates beyond its range, which the grid avoids
    }
    return out;
}

// A union of the rings with themselves resolves overlaps and self-crossings by the given rule into
// separate outer rings and holes. nullopt means a coordinate wasn't finite; rings that enclose no
// area give an empty region.
std::optional<Region> Region::FromRings(const std::vector<Ring>& rings, FillRule rule) {
    if (!Finite(rings)) return std::nullopt;
    Region r;
    r.polygons_ = Run(rings, nullptr, cl::ctUnion, rule == FillRule::NonZero ? cl::pftNonZero : cl::pftEvenOdd);
    return r;
}

std::optional<Region> Region::FromPolygon(const Ring& ring, FillRule rule) { return FromRings({ring}, rule); }

// The corners may come in either order, since Collect sets the direction of the ring. A rectangle
// without width or height, or with a coordinate that isn't finite, becomes an empty region.
Region Region::Rectangle(double x0, double y0, double x1, double y1) {
    auto r = FromPolygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    return r ? *r : Region{};
}

Region Region::Combine(const Region& a, const Region& b, RegionOp op) {
    // Indexed by the value of op, so the order must match the enumerators of RegionOp.
    static const cl::ClipType types[] = {cl::ctIntersection, cl::ctUnion, cl::ctDifference, cl::ctXor};
    std::vector<Ring> ra = a.Rings(), rb = b.Rings();
    Region r;
    // NonZero suits both operands whatever rule they were made with, because their rings come out
    // of Collect with holes wound against their outer ring.
    r.polygons_ = Run(ra, &rb, types[static_cast<int>(op)], cl::pftNonZero);
    return r;
}

// A flat list; whether a ring is a hole shows only in its direction, so readers have to use the
// NonZero rule or signed areas.
std::vector<Ring> Region::Rings() const {
    std::vector<Ring> out;
    for (const Polygon& p : polygons_) {
        out.push_back(p.outer);
        out.insert(out.end(), p.holes.begin(), p.holes.end());
    }
    return out;
}

// Simple means one ring without holes, whatever its shape. Two separate pieces are Complex.
RegionKind Region::Kind() const {
    if (polygons_.empty()) return RegionKind::Empty;
    if (polygons_.size() == 1 && polygons_[0].holes.empty()) return RegionKind::Simple;
    return RegionKind::Complex;
}

// Holes have negative area, so adding subtracts them: a 10 by 10 square with a 2 by 2 hole gives
// 100 - 4 = 96.
double Region::Area() const {
    double s = 0;
    for (const Polygon& p : polygons_) {
        s += SignedArea(p.outer);
        for (const Ring& h : p.holes) s += SignedArea(h);
    }
    return s;
}

// Holes lie within their outer ring and can't widen the box.
Bounds2 Region::Bounds() const {
    Bounds2 b;
    for (const Polygon& p : polygons_)
        for (Point2 q : p.outer) b.Add(q);
    return b;
}

PointLocation Region::Locate(Point2 p, double tolerance) const {
    return LocatePoint(Rings(), p, tolerance, FillRule::NonZero);
}

// Finds a point well inside by cutting the region with horizontal lines and taking the middle of
// the roomiest span. For a rectangle 10 wide and 4 high at the origin, the one band has half
// height 2 and the span half width 5, so the score is 2 and the point (5, 2).
std::optional<Point2> Region::InteriorPoint() const {
    if (polygons_.empty()) return std::nullopt;
    const std::vector<Ring> rings = Rings();
    std::vector<double> ys;
    for (const Ring& r : rings)
        for (Point2 p : r) ys.push_back(p.y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    if (ys.size() < 2) return std::nullopt;
    // Bands between consecutive vertex heights hold no vertex, so every edge either crosses a
    // band whole or misses it. The tallest bands are tried; the best span is the one whose
    // smaller half-size (across or along) is largest.
    std::vector<std::size_t> bands(ys.size() - 1);
    std::iota(bands.begin(), bands.end(), 0);
    std::sort(bands.begin(), bands.end(),
              [&](std::size_t a, std::size_t b) { return ys[a + 1] - ys[a] > ys[b + 1] - ys[b]; });
    // At most 64 bands are tried, which bounds the work for outlines with many vertices.
    bands.resize(std::min<std::size_t>(bands.size(), 64));
    std::optional<Point2> best;
    double bestScore = -1;
    std::vector<std::pair<double, int>> cross;
    for (std::size_t k : bands) {
        double y = ys[k] / 2 + ys[k + 1] / 2, halfHeight = (ys[k + 1] - ys[k]) / 2;
        cross.clear();
        for (const Ring& r : rings)
            for (std::size_t i = 0; i < r.size(); ++i) {
                Point2 a = r[i], b = r[(i + 1) % r.size()];
                // Skips edges with both ends on one side of the line, which also keeps the
                // division below away from a zero height.
                if ((a.y < y) == (b.y < y)) continue;
                double x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
                cross.push_back({x, b.y > a.y ? 1 : -1});
            }
        // From left to right, so that the running sum w is the winding number of the span after
        // each crossing. Spans with 0 lie outside or in a hole.
        std::sort(cross.begin(), cross.end());
        int w = 0;
        for (std::size_t i = 0; i + 1 < cross.size(); ++i) {
            w += cross[i].second;
            if (w == 0) continue;
            double x0 = cross[i].first, x1 = cross[i + 1].first;
            double score = std::min((x1 - x0) / 2, halfHeight);
            // A tie keeps the span found first, which comes from the taller band or lies further
            // left.
            if (score > bestScore) bestScore = score, best = Point2{x0 / 2 + x1 / 2, y};
        }
    }
    return best;
}

// Compares the area where the two differ with a strip of width tolerance along both outlines. Two
// 10 by 10 squares with tolerance 0.01 allow 0.01 * 80 = 0.8; shifted sideways by 0.01 they differ
// by 0.2 and count as the same.
bool Region::SameArea(const Region& other, double tolerance) const {
    Region x = Xor(*this, other);
    if (x.IsEmpty()) return true;
    double slack = tolerance * (Perimeter(Rings()) + Perimeter(other.Rings()));
    return std::fabs(x.Area()) <= slack;
}

}  // namespace qn::os
