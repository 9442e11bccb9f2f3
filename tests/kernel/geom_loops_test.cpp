// Loops of plane curves around a point, and point-in-loop: nested, touching and crossing
// shapes, arcs, bridges and tails, scales far below and far above 1, and the clip
// commands' use (a closed curve cut down to an image frame).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geom/loops.h"

using namespace qn::kernel::geom;
using qn::os::Region;

namespace {

LoopCurve Rect(double x0, double y0, double x1, double y1) {
    return LoopCurve::Polyline({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true);
}

// Every piece of the loop joins the next, and the loop runs counter-clockwise.
void ExpectChained(const Loop& loop) {
    ASSERT_FALSE(loop.pieces.empty());
    for (std::size_t i = 0; i < loop.pieces.size(); ++i) {
        const LoopPiece& a = loop.pieces[i];
        const LoopPiece& b = loop.pieces[(i + 1) % loop.pieces.size()];
        EXPECT_EQ(a.end, b.start) << "piece " << i;
    }
    EXPECT_GT(loop.area, 0);
}

}  // namespace

TEST(Loops, SmallestLoopAroundThePoint) {
    const double pi = std::acos(-1.0);
    struct Row {
        const char* name;
        std::vector<LoopCurve> curves;
        Point2 point;
        double area;
        std::size_t pieces;
        double areaTolerance;
    } rows[] = {
        {"inside the inner of two nested squares", {Rect(0, 0, 10, 10), Rect(3, 3, 7, 7)}, {5, 5}, 16, 4, 1e-9},
        {"between two nested squares", {Rect(0, 0, 10, 10), Rect(3, 3, 7, 7)}, {1, 1}, 100, 4, 1e-9},
        {"in one of two squares sharing an edge", {Rect(0, 0, 2, 2), Rect(2, 0, 4, 2)}, {3, 1}, 4, 4, 1e-9},
        {"in one of two squares touching at a corner", {Rect(0, 0, 2, 2), Rect(2, 2, 4, 4)}, {3, 3}, 4, 4, 1e-9},
        {"in the middle cell of crossing lines",
         {LoopCurve::Line({-1, 1}, {4, 1}), LoopCurve::Line({-1, 2}, {4, 2}), LoopCurve::Line({1, -1}, {1, 4}),
          LoopCurve::Line({2, 4}, {2, -1})},
         {1.5, 1.5}, 1, 4, 1e-9},
        {"in a square with a tail and a stray line",
         {Rect(0, 0, 2, 2), LoopCurve::Line({2, 2}, {5, 5}), LoopCurve::Line({0.5, 1}, {1.5, 1})}, {1, 0.5}, 4, 4, 1e-9},
        {"between squares joined by a bridge",
         {Rect(0, 0, 10, 10), Rect(3, 3, 7, 7), LoopCurve::Line({0, 5}, {3, 5})}, {8, 8}, 100, 4, 1e-9},
        {"in a quarter disc cut by a square", {LoopCurve::Circle({0, 0}, 1), Rect(0, 0, 2, 2)}, {0.3, 0.3}, pi / 4, 3, 1e-3},
        {"in a square less a quarter disc", {LoopCurve::Circle({0, 0}, 1), Rect(0, 0, 2, 2)}, {1.5, 1.5}, 4 - pi / 4, 5, 1e-3},
        {"in a half disc of an arc and its chord",
         {LoopCurve::Arc({0, 0}, 1, 0, pi), LoopCurve::Line({-1, 0}, {1, 0})}, {0, 0.5}, pi / 2, 2, 1e-3},
        {"in a polyline with a bulge", {LoopCurve::Polyline({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, true, {0, 0, 1, 0})},
         {1, 1}, 4 + pi / 2, 4, 1e-3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopResult r = FindLoopAround(row.curves, row.point);
        ASSERT_EQ(r.status, LoopStatus::Found);
        EXPECT_NEAR(r.loop.area, row.area, row.area * row.areaTolerance);
        EXPECT_EQ(r.loop.pieces.size(), row.pieces);
        ExpectChained(r.loop);
        EXPECT_EQ(qn::os::LocatePoint({r.loop.outline}, row.point, 0), qn::os::PointLocation::Inside);
    }
}

TEST(Loops, PiecesNameThePartOfTheCurveTheyCover) {
    // Crossing lines: each piece is the middle fifth of its line.
    std::vector<LoopCurve> grid = {LoopCurve::Line({-1, 1}, {4, 1}), LoopCurve::Line({-1, 2}, {4, 2}),
                                   LoopCurve::Line({1, -1}, {1, 4}), LoopCurve::Line({2, 4}, {2, -1})};
    LoopResult r = FindLoopAround(grid, {1.5, 1.5});
    ASSERT_EQ(r.status, LoopStatus::Found);
    for (const LoopPiece& p : r.loop.pieces) {
        SCOPED_TRACE(p.curve);
        EXPECT_NEAR(std::fabs(p.t1 - p.t0), 0.2, 1e-12);
        EXPECT_EQ(p.bulge, 0);
    }
    // The lower line runs left to right with the loop, the upper one against it.
    for (const LoopPiece& p : r.loop.pieces) {
        if (p.curve == 0) {
            EXPECT_LT(p.t0, p.t1);
        }
        if (p.curve == 1) {
            EXPECT_GT(p.t0, p.t1);
        }
    }
    // The arc piece of a quarter disc is a quarter circle: bulge tan(π/8), ends on the axes.
    LoopResult q = FindLoopAround({LoopCurve::Circle({0, 0}, 1), Rect(0, 0, 2, 2)}, {0.3, 0.3});
    ASSERT_EQ(q.status, LoopStatus::Found);
    int arcs = 0;
    for (const LoopPiece& p : q.loop.pieces) {
        if (p.curve != 0) continue;
        ++arcs;
        EXPECT_NEAR(p.bulge, std::tan(std::acos(-1.0) / 8), 1e-3);
        EXPECT_NEAR(p.start.x, 1, 1e-3);
        EXPECT_NEAR(p.start.y, 0, 1e-3);
        EXPECT_NEAR(p.end.x, 0, 1e-3);
        EXPECT_NEAR(p.end.y, 1, 1e-3);
    }
    EXPECT_EQ(arcs, 1);
}

TEST(Loops, NoLoopOnCurveAndBadInput) {
    struct Row {
        const char* name;
        std::vector<LoopCurve> curves;
        Point2 point;
        LoopStatus want;
    } rows[] = {
        {"outside every shape", {Rect(0, 0, 1, 1)}, {2, 2}, LoopStatus::NoLoop},
        {"inside an open outline", {LoopCurve::Polyline({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, false)}, {1, 1}, LoopStatus::NoLoop},
        {"no curves", {}, {0, 0}, LoopStatus::NoLoop},
        {"on an edge", {Rect(0, 0, 1, 1)}, {1, 0.5}, LoopStatus::OnCurve},
        {"on a corner", {Rect(0, 0, 1, 1)}, {0, 0}, LoopStatus::OnCurve},
        {"a coordinate not finite", {LoopCurve::Line({0, 0}, {NAN, 1})}, {0, 0}, LoopStatus::InvalidInput},
        {"a bulge not finite", {LoopCurve::Polyline({{0, 0}, {1, 0}}, false, {INFINITY})}, {0, 0}, LoopStatus::InvalidInput},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindLoopAround(row.curves, row.point).status, row.want);
    }
    LoopOptions few;
    few.maxChords = 10;
    EXPECT_EQ(FindLoopAround({LoopCurve::Circle({0, 0}, 1)}, {0, 0}, few).status, LoopStatus::TooComplex);
    LoopOptions coarse;
    coarse.maxArcSteps = 2;  // a circle of four chords: a square of area 2
    LoopResult r = FindLoopAround({LoopCurve::Circle({0, 0}, 1)}, {0, 0}, coarse);
    ASSERT_EQ(r.status, LoopStatus::Found);
    EXPECT_NEAR(r.loop.area, 2, 1e-12);
    EXPECT_EQ(r.loop.pieces.size(), 2u);  // still one piece per half circle
}

// The same drawing at scales from 1e-9 to 1e9 and far from the origin finds the same loops.
TEST(Loops, ScalesFarBelowAndFarAboveOne) {
    struct Scale {
        double unit, origin;
    } scales[] = {{1e-9, 0}, {1e-6, 0}, {1e-6, 2.5}, {1, 0}, {1e6, 0}, {1e9, -3e9}};
    for (const Scale& s : scales) {
        SCOPED_TRACE("unit " + std::to_string(s.unit) + " origin " + std::to_string(s.origin));
        auto P = [&](double x, double y) { return Point2{s.origin + x * s.unit, s.origin + y * s.unit}; };
        auto R = [&](double x0, double y0, double x1, double y1) {
            return LoopCurve::Polyline({P(x0, y0), P(x1, y0), P(x1, y1), P(x0, y1)}, true);
        };
        // Nested squares touching the outer one along part of an edge, and a triangle crossing.
        std::vector<LoopCurve> curves = {R(0, 0, 10, 10), R(0, 2, 3, 5),
                                         LoopCurve::Polyline({P(6, -1), P(9, 4), P(4, 4)}, true)};
        const double u2 = s.unit * s.unit, rel = 1e-6;
        struct Probe {
            Point2 p;
            double area;
        } probes[] = {{P(1, 3), 9}, {P(1, 8), 0}, {P(6.5, 3), 0}, {P(6.2, 0.2), 0}};
        // Areas: the small square 9; the outer square less the small square and the triangle's
        // part inside it; inside the triangle above y = 0; the triangle's tip below y = 0 is
        // outside the outer square and its own loop.
        Region tri = *Region::FromPolygon({{6, -1}, {9, 4}, {4, 4}}), outer = Region::Rectangle(0, 0, 10, 10);
        probes[1].area = 100 - 9 - qn::os::Intersection(tri, outer).Area();
        probes[2].area = qn::os::Intersection(tri, outer).Area();
        probes[3].area = probes[2].area;
        for (const Probe& pr : probes) {
            LoopResult r = FindLoopAround(curves, pr.p);
            ASSERT_EQ(r.status, LoopStatus::Found);
            EXPECT_NEAR(r.loop.area, pr.area * u2, pr.area * u2 * rel);
            ExpectChained(r.loop);
        }
        // The tip of the triangle below the outer square's edge.
        LoopResult tip = FindLoopAround(curves, P(6.1, -0.2));
        ASSERT_EQ(tip.status, LoopStatus::Found);
        EXPECT_NEAR(tip.loop.area, (tri.Area() - qn::os::Intersection(tri, outer).Area()) * u2, tri.Area() * u2 * rel);
        // On the shared edge stretch: on a curve, within the drawing's own tolerance.
        EXPECT_EQ(FindLoopAround(curves, P(0, 3)).status, LoopStatus::OnCurve);
    }
}

// The clip commands' use: a closed curve over an image frame, the seed point taken inside
// the regions' intersection, the loop found being that intersection.
TEST(Loops, ClosedCurveCutDownToAFrame) {
    struct Row {
        const char* name;
        double unit;
    } rows[] = {{"millimetres", 1}, {"a drawing far below 1", 1e-6}, {"a drawing far above 1", 1e7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double u = row.unit;
        std::vector<Point2> frame = {{0, 0}, {40 * u, 0}, {40 * u, 30 * u}, {0, 30 * u}};
        std::vector<Point2> curve = {{-5 * u, 10 * u}, {20 * u, -8 * u}, {50 * u, 12 * u}, {25 * u, 40 * u}};
        std::vector<LoopCurve> curves = {LoopCurve::Polyline(curve, true)};
        for (int i = 0; i < 4; ++i) curves.push_back(LoopCurve::Line(frame[i], frame[(i + 1) % 4]));
        Region both = qn::os::Intersection(*Region::FromPolygon(frame), *Region::FromPolygon(curve));
        auto seed = both.InteriorPoint();
        ASSERT_TRUE(seed.has_value());
        LoopResult r = FindLoopAround(curves, *seed);
        ASSERT_EQ(r.status, LoopStatus::Found);
        EXPECT_NEAR(r.loop.area, both.Area(), both.Area() * 1e-9);
        Region loop = *Region::FromPolygon(r.loop.outline);
        EXPECT_TRUE(loop.SameArea(both, 1e-9 * u));
        ExpectChained(r.loop);
    }
}

TEST(Loops, PointInLoop) {
    // An image frame given as four edges, one of them drawn backwards.
    std::vector<LoopCurve> frame = {LoopCurve::Line({0, 0}, {4, 0}), LoopCurve::Line({4, 0}, {4, 3}),
                                    LoopCurve::Line({0, 3}, {4, 3}), LoopCurve::Line({0, 3}, {0, 0})};
    // A half disc: an arc and its diameter.
    std::vector<LoopCurve> half = {LoopCurve::Arc({0, 0}, 1, 0, std::acos(-1.0)), LoopCurve::Line({-1, 0}, {1, 0})};
    using L = qn::os::PointLocation;
    struct Row {
        const char* name;
        const std::vector<LoopCurve>* loop;
        Point2 p;
        double tol;
        L want;
    } rows[] = {
        {"frame: inside", &frame, {2, 1.5}, 1e-9, L::Inside},
        {"frame: outside", &frame, {5, 1.5}, 1e-9, L::Outside},
        {"frame: on the reversed edge", &frame, {2, 3}, 1e-9, L::OnBoundary},
        {"frame: on a corner", &frame, {4, 0}, 1e-9, L::OnBoundary},
        {"frame: just outside, within tolerance", &frame, {4 + 1e-10, 1}, 1e-9, L::OnBoundary},
        {"frame: just outside, past tolerance", &frame, {4 + 1e-8, 1}, 1e-9, L::Outside},
        {"frame: just inside, past tolerance", &frame, {4 - 1e-8, 1}, 1e-9, L::Inside},
        {"frame: tiny tolerance at a tiny distance", &frame, {-1e-13, 1}, 1e-14, L::Outside},
        {"half disc: inside near the arc", &half, {0, 0.99}, 1e-3, L::Inside},
        {"half disc: on the arc", &half, {std::cos(1.0), std::sin(1.0)}, 1e-3, L::OnBoundary},
        {"half disc: below the diameter", &half, {0, -0.1}, 1e-3, L::Outside},
        {"half disc: outside the arc", &half, {0.8, 0.8}, 1e-3, L::Outside},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LocateInLoop(*row.loop, row.p, row.tol), row.want);
    }
    EXPECT_EQ(LocateInLoop({}, {0, 0}, 1), L::Outside);
}
