// The clip-boundary geometry as case tables: points kept in the frame, the rectangle on
// the frame (also turned), curves cut down to the frame, the draft-mode switch.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "images/clip_boundary.h"
#include "framework/kernel_objects.h"
#include "qn/kernel/database.h"

namespace {

using namespace qn::images::clip;

// The frame of an image w × h placed with its upper left corner at (x, y), turned by deg
// about that corner.
ClipFrame Frame(double x, double y, double w, double h, double deg = 0) {
    const double a = deg * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    auto at = [&](double dx, double dy) { return Point2{x + dx * c - dy * s, y + dx * s + dy * c}; };
    const Point2 c0 = at(0, -h), c1 = at(0, 0), c2 = at(w, 0);
    return ClipFrame::FromCorners(c0.x, c0.y, c1.x, c1.y, c2.x, c2.y);
}

void ExpectNear(Point2 a, Point2 b, double tol = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

TEST(ClipBoundary, PointsAreKeptInsideTheFrame) {
    const ClipFrame f = Frame(0, 10, 20, 10);   // x 0..20, y 0..10
    struct Row {
        const char* name;
        Point2 in, out;
        bool inside;
    } rows[] = {
        {"inside", {5, 5}, {5, 5}, true},
        {"on an edge", {0, 5}, {0, 5}, true},
        {"left", {-3, 4}, {0, 4}, false},
        {"above", {7, 14}, {7, 10}, false},
        {"beyond a corner", {25, -5}, {20, 0}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const FramePoint p = IsPointInBoundary(f, r.in);
        ExpectNear(p.point, r.out);
        EXPECT_EQ(p.inside, r.inside);
    }
}

// The rectangle's sides follow the frame's edges, for a turned frame too, and a cursor
// outside the frame lands on it.
TEST(ClipBoundary, RectanglesFollowTheFrame) {
    for (double deg : {0.0, 30.0, -120.0}) {
        SCOPED_TRACE(deg);
        const ClipFrame f = Frame(100, 50, 40, 20, deg);
        const Point2 u = (f.c[2] - f.c[1]) * (1.0 / 40), v = (f.c[1] - f.c[0]) * (1.0 / 20);
        auto at = [&](double a, double b) { return f.c[0] + u * a + v * b; };   // frame coordinates
        struct Row {
            const char* name;
            Point2 first, cursor;
            Point2 p1, p2, p3;
        } rows[] = {
            {"inside", at(5, 5), at(30, 15), at(30, 15), at(30, 5), at(5, 15)},
            {"cursor beyond the right edge", at(5, 5), at(60, 15), at(40, 15), at(40, 5), at(5, 15)},
            // Beyond the top the guide is the top edge: the middle corner lies on it.
            {"cursor above the top", at(5, 5), at(30, 28), at(30, 20), at(5, 20), at(30, 5)},
            {"first corner outside", at(-5, 5), at(30, 15), at(30, 15), at(30, 5), at(0, 15)},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            const auto rect = RectangleOnFrame(f, r.first, r.cursor);
            ASSERT_TRUE(rect);
            ExpectNear(rect->p1, r.p1);
            ExpectNear(rect->p2, r.p2);
            ExpectNear(rect->p3, r.p3);
            // The sides are parallel to the frame's.
            const Point2 side = rect->p2 - rect->p0;
            EXPECT_NEAR((side.x * v.x + side.y * v.y) * (side.x * u.x + side.y * u.y), 0, 1e-9);
        }
    }
}

TEST(ClipBoundary, DegenerateRectanglesAreRefused) {
    const ClipFrame f = Frame(0, 10, 20, 10);
    EXPECT_FALSE(RectangleOnFrame(f, {5, 5}, {5, 8}));    // no width
    EXPECT_FALSE(RectangleOnFrame(f, {5, 5}, {9, 5}));    // no height
    EXPECT_FALSE(RectangleOnFrame(f, {5, 5}, {5, 5}));
    EXPECT_FALSE(RectangleOnFrame(f, {5, 5}, {NAN, 5}));
    EXPECT_TRUE(RectangleOnFrame(f, {5, 5}, {6, 6}));
    EXPECT_FALSE(PolygonVertexCount(2));
    EXPECT_TRUE(PolygonVertexCount(3));
}

// A closed curve cut to the frame: the part inside, no collinear vertices; nothing for a
// curve that holds the whole frame or misses it. A frame far below one unit clips as well
// as a large one.
TEST(ClipBoundary, CurvesAreCutToTheFrame) {
    for (double scale : {1.0, 1e-4, 1e5}) {
        SCOPED_TRACE(scale);
        const ClipFrame f = Frame(0, 10 * scale, 20 * scale, 10 * scale);
        auto ring = [&](std::initializer_list<Point2> pts) {
            Ring r;
            for (Point2 p : pts) r.push_back(p * scale);
            return r;
        };
        struct Row {
            const char* name;
            Ring curve;
            std::optional<double> area;   // of the cut, in units of scale²
        } rows[] = {
            {"half over the right edge", ring({{10, 2}, {30, 2}, {30, 8}, {10, 8}}), 60.0},
            {"triangle inside", ring({{2, 2}, {8, 2}, {5, 8}}), 18.0},
            {"holds the whole frame", ring({{-5, -5}, {30, -5}, {30, 20}, {-5, 20}}), std::nullopt},
            {"misses the frame", ring({{40, 2}, {50, 2}, {50, 8}}), std::nullopt},
            {"too few points", ring({{1, 1}, {5, 5}}), std::nullopt},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            const auto cut = ClipCurveToFrame(f, r.curve);
            ASSERT_EQ(cut.has_value(), r.area.has_value());
            if (!cut) continue;
            EXPECT_NEAR(std::fabs(qn::os::SignedArea(*cut)), *r.area * scale * scale, 1e-6 * *r.area * scale * scale);
            for (Point2 p : *cut) EXPECT_TRUE(f.Contains(p));
        }
        // The half-over rectangle keeps its four corners (the frame edge adds none).
        EXPECT_EQ(ClipCurveToFrame(f, ring({{10, 2}, {30, 2}, {30, 8}, {10, 8}}))->size(), 4u);
    }
}

TEST(ClipBoundary, CollinearVerticesAreDropped) {
    const Ring r = DropCollinear({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}});
    EXPECT_EQ(r.size(), 4u);
}

// The draft-mode flag: off for the run, back on at its end only when the run switched
// it off; the notification comes with each change.
TEST(ClipBoundary, DraftModeSwitchRestoresOnlyWhatItChanged) {
    ComPtr<IQnDbDraft> db;
    ASSERT_EQ(CreateDbDraft(&db), S_OK);
    struct Row {
        const char* name;
        VARIANT_BOOL before;
        int notices;
    } rows[] = {{"on before", VARIANT_TRUE, 2}, {"off before", VARIANT_FALSE, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        db->SetDraftModeFlag(r.before);
        int notices = 0;
        DraftModeSwitch s;
        s.Begin(db, [&] { ++notices; });
        VARIANT_BOOL during = VARIANT_TRUE;
        db->GetDraftModeFlag(&during);
        EXPECT_EQ(during, VARIANT_FALSE);
        s.End(db, [&] { ++notices; });
        VARIANT_BOOL after = VARIANT_FALSE;
        db->GetDraftModeFlag(&after);
        EXPECT_EQ(after, r.before);
        EXPECT_EQ(notices, r.notices);
    }
    DraftModeSwitch never;
    never.End(db, [] { ADD_FAILURE() << "no change to tell"; });
}

}  // namespace
