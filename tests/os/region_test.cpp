// Polygon regions: operations at every scale, holes, fill rules, point location, the
// interior point and area comparison the clip commands use.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qn/os/region.h"

using namespace qn::os;

namespace {

Ring Square(double x, double y, double side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

Region Make(const std::vector<Ring>& rings, FillRule rule = FillRule::NonZero) {
    auto r = Region::FromRings(rings, rule);
    EXPECT_TRUE(r.has_value());
    return r ? *r : Region{};
}

}  // namespace

// The same picture drawn at scales from 1e-9 to 1e9, and far from the origin: every result
// keeps its relative precision (the grid follows the operands' extent).
TEST(Region, OperationsKeepPrecisionAtEveryScale) {
    struct Scale {
        double unit, origin;
    } scales[] = {{1e-9, 0}, {1e-6, 0}, {1e-6, 3.0}, {1.0, 0}, {1.0, -1e6}, {1e3, 0}, {1e9, 0}, {1e-3, 1e5}};
    for (const Scale& s : scales) {
        SCOPED_TRACE("unit " + std::to_string(s.unit) + " origin " + std::to_string(s.origin));
        auto sq = [&](double x, double y, double side) { return Square(s.origin + x * s.unit, s.origin + y * s.unit, side * s.unit); };
        const double u2 = s.unit * s.unit;
        // Two 2 × 2 squares overlapping in a 1 × 1 square; a third far off to the right.
        Region a = Make({sq(0, 0, 2)}), b = Make({sq(1, 1, 2)}), far = Make({sq(10, 0, 1)});
        // Areas near the origin carry its rounding: the relative error allowed follows it.
        const double rel = 1e-9 + std::fabs(s.origin) / s.unit * 1e-15;
        struct Row {
            const char* name;
            Region got;
            double area;
            RegionKind kind;
        } rows[] = {
            {"intersection", Intersection(a, b), 1, RegionKind::Simple},
            {"union", Union(a, b), 7, RegionKind::Simple},
            {"difference", Difference(a, b), 3, RegionKind::Simple},
            {"xor", Xor(a, b), 6, RegionKind::Complex},
            {"disjoint union", Union(a, far), 5, RegionKind::Complex},
            {"disjoint intersection", Intersection(a, far), 0, RegionKind::Empty},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.got.Kind(), row.kind);
            EXPECT_NEAR(row.got.Area(), row.area * u2, row.area * u2 * rel + 1e-300);
        }
        // The intersection's corners come back where they were drawn.
        Region in = Intersection(a, b);
        ASSERT_EQ(in.polygons().size(), 1u);
        Bounds2 box = in.Bounds();
        EXPECT_NEAR(box.minX, s.origin + 1 * s.unit, s.unit * rel);
        EXPECT_NEAR(box.maxY, s.origin + 2 * s.unit, s.unit * rel);
        // A detail a millionth of the drawing's size survives (where doubles can hold it).
        if (s.origin != 0) continue;
        Region tiny = Make({sq(0.5, 0.5, 1e-6)});
        EXPECT_NEAR(Intersection(a, tiny).Area(), 1e-12 * u2, 1e-12 * u2 * 1e-3);
        EXPECT_EQ(Difference(a, tiny).Kind(), RegionKind::Complex);  // a hole
    }
}

TEST(Region, HolesOrientationAndFillRules) {
    // A square with a hole, given as two rings the same way round: non-zero fills both,
    // even-odd makes the inner one a hole.
    Ring outer = Square(0, 0, 10), inner = Square(3, 3, 4);
    Region nonzero = Make({outer, inner}, FillRule::NonZero), evenodd = Make({outer, inner}, FillRule::EvenOdd);
    EXPECT_NEAR(nonzero.Area(), 100, 1e-9);
    EXPECT_NEAR(evenodd.Area(), 84, 1e-9);
    ASSERT_EQ(evenodd.polygons().size(), 1u);
    ASSERT_EQ(evenodd.polygons()[0].holes.size(), 1u);
    EXPECT_GT(SignedArea(evenodd.polygons()[0].outer), 0);     // counter-clockwise
    EXPECT_LT(SignedArea(evenodd.polygons()[0].holes[0]), 0);  // clockwise
    // An island inside the hole is a polygon of its own.
    Region island = Union(evenodd, Make({Square(4, 4, 2)}));
    EXPECT_EQ(island.polygons().size(), 2u);
    EXPECT_NEAR(island.Area(), 88, 1e-9);
    // A clockwise ring gives the same region as its counter-clockwise twin.
    Ring cw(outer.rbegin(), outer.rend());
    EXPECT_TRUE(Make({cw}).SameArea(Make({outer}), 0));
    // A self-crossing bow tie: two triangles of area 1 each.
    EXPECT_NEAR(Make({{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}).Area(), 2, 1e-9);
    // Degenerate and invalid input.
    EXPECT_TRUE(Make({{{0, 0}, {1, 1}}}).IsEmpty());
    EXPECT_TRUE(Make({{{0, 0}, {1, 1}, {2, 2}}}).IsEmpty());
    EXPECT_FALSE(Region::FromRings({{{0, 0}, {NAN, 1}, {1, 0}}}).has_value());
    EXPECT_FALSE(Region::FromRings({{{0, 0}, {INFINITY, 1}, {1, 0}}}).has_value());
    EXPECT_TRUE(Region::Rectangle(0, 0, 0, 5).IsEmpty());
    EXPECT_NEAR(Region::Rectangle(3, 4, 1, 1).Area(), 6, 1e-12);  // corners in any order
}

TEST(Region, PointLocationAndInteriorPoint) {
    Region ring = Make({Square(0, 0, 10), Square(3, 3, 4)}, FillRule::EvenOdd);
    struct Row {
        const char* name;
        Point2 p;
        PointLocation want;
    } rows[] = {
        {"in the band", {1, 5}, PointLocation::Inside},    {"in the hole", {5, 5}, PointLocation::Outside},
        {"outside", {11, 5}, PointLocation::Outside},      {"on the outer edge", {10, 5}, PointLocation::OnBoundary},
        {"on the hole's edge", {3, 5}, PointLocation::OnBoundary},
        {"near the edge, within tolerance", {10 + 5e-7, 5}, PointLocation::OnBoundary},
        {"near the edge, past tolerance", {10 + 2e-6, 5}, PointLocation::Outside},
        {"on a corner", {0, 0}, PointLocation::OnBoundary},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ring.Locate(row.p, 1e-6), row.want);
    }
    // The interior point lies inside, clear of the boundary, also for shapes whose first
    // band or first rectangle would be a sliver, and at a tiny scale.
    std::vector<Region> shapes = {
        ring,
        Make({{{0, 0}, {100, 0}, {100, 1e-3}, {50, 40}, {0, 1e-3}}}),                  // a sliver under a peak
        Make({{{0, 0}, {10, 0}, {10, 10}, {9, 10}, {9, 1}, {1, 1}, {1, 10}, {0, 10}}}),  // a U
        Make({Square(1e-7, 1e-7, 3e-7)}),
        Intersection(Make({Square(0, 0, 4)}), Make({{{2, -1}, {5, 2}, {2, 5}, {-1, 2}}})),
    };
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(i);
        auto p = shapes[i].InteriorPoint();
        ASSERT_TRUE(p.has_value());
        Bounds2 b = shapes[i].Bounds();
        double clearance = std::min(b.Width(), b.Height()) * 1e-3;
        EXPECT_EQ(shapes[i].Locate(*p, clearance), PointLocation::Inside) << p->x << ", " << p->y;
    }
    EXPECT_FALSE(Region{}.InteriorPoint().has_value());
}

TEST(Region, SameAreaAllowsASeamOfTheTolerance) {
    Region a = Make({Square(0, 0, 10)});
    Region nudged = Make({{{0, 0}, {10 + 1e-7, 0}, {10 + 1e-7, 10}, {0, 10}}});
    EXPECT_TRUE(a.SameArea(a, 0));
    EXPECT_FALSE(a.SameArea(nudged, 0));
    EXPECT_TRUE(a.SameArea(nudged, 1e-6));
    EXPECT_FALSE(a.SameArea(Make({Square(0, 0, 9)}), 1e-6));
    // The clip command's test: a curve enclosing the whole frame leaves the frame unchanged.
    Region frame = Make({Square(0, 0, 4)}), curve = Make({Square(-1, -1, 6)});
    EXPECT_TRUE(Intersection(frame, curve).SameArea(frame, 1e-9));
    EXPECT_FALSE(Intersection(frame, Make({Square(2, 2, 6)})).SameArea(frame, 1e-9));
}
