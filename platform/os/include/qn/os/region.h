// Plane polygons and polygon regions: the geometry behind the region calls of the clip
// commands (a polygon region, combining two regions, comparing them, a point inside one)
// and behind point-in-loop tests.
//
// What this implementation does:
//   - A Region is a set of polygons with holes, normalised: outer rings counter-clockwise,
//     holes clockwise (y up), no two rings crossing. The operations run on Clipper in
//     integer coordinates chosen for each call from the operands' extent: the centre of
//     their bounding box becomes 0 and a power-of-two scale spreads the extent over about
//     2^50 units, so a drawing whose coordinates are far below 1 (or far from the origin)
//     keeps the precision of a double, and a large one is not clipped to a fixed grid.
//     Results are converted back to doubles; a point coming back differs from the one put
//     in by at most half a unit of that grid (about 1e-15 of the extent).
//   - Rings with fewer than three distinct points, or of zero area, contribute nothing.
//     A coordinate that is not finite makes the input invalid (FromRings gives nothing).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace qn::os {

struct Point2 {
    double x = 0;
    double y = 0;
    Point2 operator+(Point2 o) const { return {x + o.x, y + o.y}; }
    Point2 operator-(Point2 o) const { return {x - o.x, y - o.y}; }
    Point2 operator*(double s) const { return {x * s, y * s}; }
    bool operator==(const Point2& o) const { return x == o.x && y == o.y; }
};

double Distance(Point2 a, Point2 b);
// Distance from p to the segment a-b (a point when a == b).
double DistanceToSegment(Point2 p, Point2 a, Point2 b);

// A closed polygon: the last point joins the first (which is not repeated at the end).
using Ring = std::vector<Point2>;

// Shoelace area: positive for a counter-clockwise ring (y up).
double SignedArea(const Ring& ring);

struct Bounds2 {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool empty = true;
    void Add(Point2 p);
    void Add(const Bounds2& b);
    double Width() const { return empty ? 0 : maxX - minX; }
    double Height() const { return empty ? 0 : maxY - minY; }
};
Bounds2 BoundsOf(const std::vector<Ring>& rings);

enum class FillRule { EvenOdd, NonZero };

enum class PointLocation { Outside = 0, Inside = 1, OnBoundary = 2 };

// Where p lies against the area the rings enclose under rule: on the boundary when it is
// within tolerance of an edge, else inside or outside.
PointLocation LocatePoint(const std::vector<Ring>& rings, Point2 p, double tolerance,
                          FillRule rule = FillRule::NonZero);

enum class RegionOp { Intersection, Union, Difference, Xor };

// Empty: no area. Simple: one polygon without holes. Complex: more than one, or holes.
enum class RegionKind { Empty, Simple, Complex };

class Region {
public:
    struct Polygon {
        Ring outer;               // counter-clockwise
        std::vector<Ring> holes;  // clockwise, inside outer
    };

    Region() = default;  // empty

    // The area the rings enclose under rule (self-crossing rings are resolved by it). Empty
    // for no rings; nothing when a coordinate is not finite.
    static std::optional<Region> FromRings(const std::vector<Ring>& rings, FillRule rule = FillRule::NonZero);
    static std::optional<Region> FromPolygon(const Ring& ring, FillRule rule = FillRule::NonZero);
    // The axis-aligned rectangle between two corners (empty when it has no area).
    static Region Rectangle(double x0, double y0, double x1, double y1);

    // a op b. Difference is a minus b.
    static Region Combine(const Region& a, const Region& b, RegionOp op);

    const std::vector<Polygon>& polygons() const { return polygons_; }
    // Every ring: each polygon's outer ring followed by its holes.
    std::vector<Ring> Rings() const;
    bool IsEmpty() const { return polygons_.empty(); }
    RegionKind Kind() const;
    double Area() const;
    Bounds2 Bounds() const;

    PointLocation Locate(Point2 p, double tolerance) const;

    // A point well inside the region (not near its boundary): the middle of the widest span
    // across the tallest band between vertex heights. Nothing for an empty region.
    std::optional<Point2> InteriorPoint() const;

    // True when the regions cover the same area: the area of their symmetric difference is at
    // most tolerance × (the sum of their perimeters), that is, they differ by no more than a
    // seam about tolerance wide. Tolerance 0 asks for the same area on the operation's grid.
    bool SameArea(const Region& other, double tolerance) const;

private:
    std::vector<Polygon> polygons_;
};

inline Region Intersection(const Region& a, const Region& b) { return Region::Combine(a, b, RegionOp::Intersection); }
inline Region Union(const Region& a, const Region& b) { return Region::Combine(a, b, RegionOp::Union); }
inline Region Difference(const Region& a, const Region& b) { return Region::Combine(a, b, RegionOp::Difference); }
inline Region Xor(const Region& a, const Region& b) { return Region::Combine(a, b, RegionOp::Xor); }

}  // namespace qn::os
