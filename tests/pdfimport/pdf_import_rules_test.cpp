// The PDF import rules as case tables: placement, segment keys, dash runs, curve joining
// and arcs folded into curves.
#include <gtest/gtest.h>

#include <cmath>

#include "pdfimport/pdf_import_rules.h"

namespace qn::pdfimport {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Compares z as well, so a flat result must stay at z 0.
void ExpectNear(Pt a, Pt b, double tol = 1e-6) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Where the page's corners land: page W x H (as the engine reports it, turned), engine
// coordinates of the unturned page.
TEST(PdfImportPlacement, CornersLandWhereThePageShows) {
    // One placement and one point traced through it. The x offset is added after scaling and is
    // not scaled itself: 10 * 2 + 30 = 50. A picked point replaces the offset, so the 99 in that
    // row has no effect, and it is also the centre of the rotation: (10, 0) turned by 90 degrees
    // is (0, 10), plus (5, 5) gives (5, 15).
    struct Row {
        const char* name;
        double scale;
        bool pick;
        Pt at;
        double xOffset;
        int m;
        double rotation;
        double ucs;
        Pt engine;     // a point of the page as the engine gives it
        Pt expected;   // where it lands
    };
    // Page 100 x 50 as shown. For m = 1 and 3 the unturned page is 50 wide and 100 high.
    const Row rows[] = {
        {"scale 2 about the origin", 2, false, {}, 0, 0, 0, 0, {10, 5, 0}, {20, 10, 0}},
        {"x offset shifts the page", 1, false, {}, 30, 0, 0, 0, {10, 5, 0}, {40, 5, 0}},
        {"x offset with scale", 2, false, {}, 30, 0, 0, 0, {10, 5, 0}, {50, 10, 0}},
        {"picked point", 1, true, {7, 8, 0}, 99, 0, 0, 0, {10, 5, 0}, {17, 13, 0}},
        {"picked point with scale", 3, true, {7, 8, 0}, 0, 0, 0, 0, {1, 1, 0}, {10, 11, 0}},
        {"rotation 90 about the origin", 1, false, {}, 0, 0, 90, 0, {10, 0, 0}, {0, 10, 0}},
        {"rotation 90 about the picked point", 1, true, {5, 5, 0}, 0, 0, 90, 0, {10, 0, 0}, {5, 15, 0}},
        // m = 1: the unturned top left (0, 100) shows at the top left... of the turned page:
        // a quarter turn clockwise puts the unturned top left at the shown top right.
        {"m 1 top left to top right", 1, false, {}, 0, 1, 0, 0, {0, 100, 0}, {100, 50, 0}},
        {"m 1 lower left to top left", 1, false, {}, 0, 1, 0, 0, {0, 0, 0}, {0, 50, 0}},
        {"m 2 lower left to top right", 1, false, {}, 0, 2, 0, 0, {0, 0, 0}, {100, 50, 0}},
        {"m 3 lower left to lower right", 1, false, {}, 0, 3, 0, 0, {0, 0, 0}, {100, 0, 0}},
        {"m 3 with scale 2 and a picked point", 2, true, {1, 2, 0}, 0, 3, 0, 0, {0, 0, 0}, {201, 2, 0}},
        {"m 1 with x offset", 1, false, {}, 40, 1, 0, 0, {0, 0, 0}, {40, 50, 0}},
        {"coordinate system turned 90", 1, false, {}, 0, 0, 0, kPi / 2, {10, 0, 0}, {0, 10, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PlacementInput in;
        in.scale = r.scale;
        in.pickPoint = r.pick;
        in.pick = r.at;
        in.xOffset = r.xOffset;
        in.pageRotation = r.m;
        in.rotationDegrees = r.rotation;
        in.ucsAngle = r.ucs;
        // The size of the page as shown, after its own turn. A page turned by m quarter turns
        // clockwise needs it to come back into the positive quadrant: for m 1 a point (x, y) goes
        // to (y, 50 - x), so (0, 100) lands at (100, 50); for m 3 it goes to (100 - y, x).
        in.pageWidth = 100;
        in.pageHeight = 50;
        ExpectNear(ApplyPlacement(PlacementSteps(in), r.engine), r.expected, 1e-4);
    }
}

TEST(PdfImportPlacement, AnglesFoldIntoOneTurnAndAFullTurnIsNoTurn) {
    // The rotation is in degrees, the coordinate system's angle in radians, and m counts clockwise
    // quarter turns that are subtracted. The last row is 180 - 270 + 90 = 0 degrees; a lone m of 1
    // is -90, which folds to 270.
    struct Row {
        double rotation;
        int m;
        double ucs;
        double expected;
    } rows[] = {{0, 0, 0, 0}, {90, 1, 0, 0}, {90, 0, 0, kPi / 2}, {0, 1, 0, 1.5 * kPi}, {-90, 0, 0, 1.5 * kPi},
                {720, 0, 0, 0}, {0, 0, 2 * kPi, 0}, {180, 3, kPi / 2, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rotation);
        const double a = PlacementAngle(r.rotation, r.m, r.ucs);
        // The result must lie in [0, 2 pi). The comparison below uses the remainder, so that a
        // value a rounding error below 2 pi still counts as equal to 0.
        EXPECT_GE(a, 0);
        EXPECT_LT(a, 2 * kPi);
        EXPECT_NEAR(std::remainder(a - r.expected, 2 * kPi), 0, 1e-9);
    }
    // A full turn gives no rotation step at all.
    PlacementInput in;
    in.scale = 2;
    for (const auto& s : PlacementSteps(in)) EXPECT_NE(s.kind, PlacementStep::Rotate);
}

TEST(PdfImportDashes, SegmentKeys) {
    // The key names the line on which a segment lies: its angle in radians with three decimals,
    // then its offset with one. The angle is folded into a half turn, so both directions give the
    // same key. A horizontal line at y 5 has the offset 5.0, a vertical one at x 7 the offset 7.0,
    // and a line through the origin 0.0.
    EXPECT_EQ(SegmentKey({10, 5, 0}, {20, 5, 0}), "0.000+5.0");
    EXPECT_EQ(SegmentKey({20, 5, 0}, {10, 5, 0}), "0.000+5.0");
    EXPECT_EQ(SegmentKey({7, 0, 0}, {7, 3, 0}), "1.571+7.0");
    EXPECT_EQ(SegmentKey({7, 3, 0}, {7, 0, 0}), "1.571+7.0");
    EXPECT_EQ(SegmentKey({0, 0, 0}, {1, 1, 0}), "0.785+0.0");
    EXPECT_EQ(SegmentKey({-3, 0, 0}, {3, 0, 0}), "0.000+0.0");
}

// Makes n dashes along x at height y. Dash i starts at i * (length + gap), so five dashes of 2
// with gaps of 1 start at 0, 3, 6, 9 and 12 and end at 14. A gap of 0 makes segments that touch.
std::vector<DashSegment> Dashes(int n, double length, double gap, double y = 0) {
    std::vector<DashSegment> out;
    for (int i = 0; i < n; ++i) {
        const double x = i * (length + gap);
        out.push_back({{x, y, 0}, {x + length, y, 0}, {}});
    }
    return out;
}

TEST(PdfImportDashes, FiveCollinearDashesBecomeOneLine) {
    const auto lines = MergeDashedSegments(Dashes(5, 2, 1), {}, 1e-10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].members.size(), 5u);
    EXPECT_NEAR(lines[0].lineTypeScale, 2.5, 1e-6);
    // The merged line may run either way, so its ends are put in order before they are compared.
    const double x0 = std::min(lines[0].from.x, lines[0].to.x), x1 = std::max(lines[0].from.x, lines[0].to.x);
    EXPECT_NEAR(x0, 0, 1e-9);
    EXPECT_NEAR(x1, 14, 1e-9);
}

TEST(PdfImportDashes, RunsThatStay) {
    // lines is the number of merged lines, not of the segments left over; 0 means that the
    // segments stay as they are. Three dashes are enough for a run and two are not.
    struct Row {
        const char* name;
        std::vector<DashSegment> segments;
        std::size_t lines;
    };
    auto mixed = Dashes(5, 2, 1);
    mixed[2].attr.rgb = 255;   // a red dash in the middle breaks the run into two of two
    // The three dashes end at 8, and the next one starts at 20: a gap of 12 where the run has gaps
    // of 1.
    auto uneven = Dashes(3, 2, 1);
    uneven.push_back({{20, 0, 0}, {22, 0, 0}, {}});   // far away: not part of the run
    // Four dashes at y 0 and three at y 10 have the same angle but other offsets, so they must
    // give two lines and not one.
    auto twoLines = Dashes(4, 2, 1);
    for (auto& d : Dashes(3, 1, 1, 10)) twoLines.push_back(d);
    const Row rows[] = {
        {"two dashes stay two", Dashes(2, 2, 1), 0},
        {"touching segments are no dashes", Dashes(5, 2, 0), 0},
        {"gaps far larger than dashes", Dashes(5, 1, 20), 0},
        {"other colour breaks the run", mixed, 0},
        {"the far dash is left out", uneven, 1},
        {"two parallel runs", twoLines, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MergeDashedSegments(r.segments, {}, 1e-10).size(), r.lines);
    }
    const auto lines = MergeDashedSegments(uneven, {}, 1e-10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].members.size(), 3u);
}

// An open curve of straight segments, since each vertex gets bulge 0. The id is the curve's place
// in the test's list.
JoinCurve Curve(std::vector<Pt> pts, std::size_t id, long rgb = 0) {
    JoinCurve c;
    for (Pt p : pts) c.v.push_back({p, 0});
    c.id = id;
    c.attr.rgb = rgb;
    return c;
}

TEST(PdfImportJoin, JoinTable) {
    // Two curves that join share one vertex at the meeting point: 2 + 2 - 1 = 3. Ends 0.001 apart
    // still join, ends 0.002 apart do not. When both ends meet, the last vertex repeats the first:
    // 2 + 3 - 1 = 4. In the chain of four, curve 1 touches curve 0 only through curve 2, which
    // comes later in the list, so one pass in list order is not enough.
    struct Row {
        const char* name;
        std::vector<JoinCurve> curves;
        std::size_t survivors;
        bool closed;        // of the first survivor
        std::size_t vertices;   // of the first survivor
    };
    const Row rows[] = {
        {"end to start within 0.0005", {Curve({{0, 0}, {1, 0}}, 0), Curve({{1.0005, 0}, {2, 0}}, 1)}, 1, false, 3},
        {"end to start at 0.001 exactly", {Curve({{0, 0}, {1, 0}}, 0), Curve({{1.001, 0}, {2, 0}}, 1)}, 1, false, 3},
        {"end to start within 0.002", {Curve({{0, 0}, {1, 0}}, 0), Curve({{1.002, 0}, {2, 0}}, 1)}, 2, false, 2},
        {"start to start", {Curve({{0, 0}, {1, 0}}, 0), Curve({{0, 0}, {0, 1}}, 1)}, 1, false, 3},
        {"end to end", {Curve({{0, 0}, {1, 0}}, 0), Curve({{1, 1}, {1, 0}}, 1)}, 1, false, 3},
        {"both ends meet: closed", {Curve({{0, 0}, {1, 0}}, 0), Curve({{1, 0}, {0.5, 1}, {0, 0}}, 1)}, 1, true, 4},
        {"other colours never join", {Curve({{0, 0}, {1, 0}}, 0), Curve({{1, 0}, {2, 0}}, 1, 255)}, 2, false, 2},
        {"a chain of four", {Curve({{0, 0}, {1, 0}}, 0), Curve({{2, 0}, {3, 0}}, 1), Curve({{1, 0}, {2, 0}}, 2),
                             Curve({{3, 0}, {4, 0}}, 3)}, 1, false, 5},
        {"a curve whose ends meet stays whole", {Curve({{0, 0}, {1, 0}, {0.0005, 0}}, 0)}, 1, false, 3},
        {"a curve whose ends meet joins another", {Curve({{0, 0}, {1, 0}, {0.0005, 0}}, 0), Curve({{0, 0}, {0, -1}}, 1)}, 1, false, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A copy, because the join changes the list in place and the table is const.
        std::vector<JoinCurve> curves = r.curves;
        JoinOpenCurves(curves, 1e-10);
        ASSERT_EQ(curves.size(), r.survivors);
        EXPECT_EQ(curves[0].closed, r.closed);
        EXPECT_EQ(curves[0].v.size(), r.vertices);
    }
}

TEST(PdfImportJoin, ReversalKeepsEachBulgeWithItsSegment) {
    const std::vector<Vtx> v{{{0, 0}, 0.5}, {{1, 0}, 0}, {{2, 0}, -0.25}, {{3, 0}, 0}};
    // A bulge sits on the vertex where its segment begins, and its sign gives the side. Turned
    // round, a segment begins at its other end and curves the other way: -0.25 from (2, 0) to (3,
    // 0) becomes 0.25 on the new first vertex (3, 0), and 0.5 becomes -0.5 on the third.
    const auto r = Reversed(v);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].p.x, 3);
    EXPECT_EQ(r[0].bulge, 0.25);
    EXPECT_EQ(r[1].bulge, 0);
    EXPECT_EQ(r[2].bulge, -0.5);
    EXPECT_EQ(r[3].bulge, 0);
    EXPECT_EQ(Reversed(r)[0].bulge, 0.5);
}

TEST(PdfImportArcs, ArcsFoldWithTheirBulges) {
    // A half circle of radius 1 about (2, 0), counter-clockwise from (3, 0) to (1, 0): its
    // bulge is 1 from S to E.
    const ArcPiece half{{3, 0, 0}, {1, 0, 0}, {2, 1, 0}, {}, 7};
    // The arc is added at the end of the curve. Where the curve meets it with its start, the curve
    // is reversed first: row C becomes (5, 0), (3, 0), (1, 0). The meeting bulge is 1 when the arc
    // is run from S to E and -1 from E to S. If the arc also reaches the curve's other end, the
    // curve is closed.
    struct Row {
        const char* name;
        JoinCurve curve;
        double meetingBulge;
        Pt appended;
        bool closed;
    };
    const Row rows[] = {
        {"E: curve end at S", Curve({{5, 0}, {3, 0}}, 0), 1, {1, 0, 0}, false},
        {"F: curve end at E", Curve({{-1, 0}, {1, 0}}, 0), -1, {3, 0, 0}, false},
        {"C: curve start at S", Curve({{3, 0}, {5, 0}}, 0), 1, {1, 0, 0}, false},
        {"D: curve start at E", Curve({{1, 0}, {-1, 0}}, 0), -1, {3, 0, 0}, false},
        {"B: curve end at S, start at E", Curve({{1, 0}, {2, -1}, {3, 0}}, 0), 1, {1, 0, 0}, true},
        {"A: curve start at S, end at E", Curve({{3, 0}, {2, -1}, {1, 0}}, 0), 1, {1, 0, 0}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<JoinCurve> curves{r.curve};
        std::vector<ArcPiece> arcs{half};
        // Returns the number of arcs taken in, and removes them from the list.
        EXPECT_EQ(AbsorbArcs(curves, arcs, 1e-10), 1u);
        EXPECT_TRUE(arcs.empty());
        const auto& v = curves[0].v;
        ASSERT_EQ(v.size(), r.curve.v.size() + 1);
        // The last vertex ends the arc, so the arc's bulge sits on the one before it.
        EXPECT_NEAR(v[v.size() - 2].bulge, r.meetingBulge, 1e-12);
        ExpectNear(v.back().p, r.appended);
        EXPECT_EQ(curves[0].closed, r.closed);
    }
    // An arc of another colour, or one that touches nothing, stays.
    std::vector<JoinCurve> curves{Curve({{5, 0}, {3, 0}}, 0, 255), Curve({{9, 9}, {8, 8}}, 1)};
    std::vector<ArcPiece> arcs{half};
    EXPECT_EQ(AbsorbArcs(curves, arcs, 1e-10), 0u);
    EXPECT_EQ(arcs.size(), 1u);
}

TEST(PdfImportArcs, AQuarterArcsBulgeIsTheTangentOfAQuarterOfItsAngle) {
    // The point at 45 degrees is the middle of the quarter arc from (1, 0) to (0, 1). The bulge is
    // the tangent of a quarter of the angle: tan(22.5 degrees), about 0.414.
    const double c = std::cos(kPi / 4), s = std::sin(kPi / 4);
    std::vector<JoinCurve> curves{Curve({{0, -1}, {1, 0}}, 0)};
    std::vector<ArcPiece> arcs{{{1, 0, 0}, {0, 1, 0}, {c, s, 0}, {}, 0}};
    ASSERT_EQ(AbsorbArcs(curves, arcs, 1e-10), 1u);
    EXPECT_NEAR(curves[0].v[1].bulge, std::tan(kPi / 8), 1e-12);
}

}  // namespace
}  // namespace qn::pdfimport
