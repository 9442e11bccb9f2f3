// The coordinate system laid along a picked object, for every kind the pick admits, on
// the kernel's own entities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "ucs_object.h"

using namespace qn::sheets;

namespace {

constexpr double kPi = std::numbers::pi;

// Creates an entity through the kernel's class factory list, which hands out a plain IUnknown, and
// asks it for the interface wanted. ASSERT macros need a function returning void, so a failed
// creation is only recorded here, with its kind number, and the code goes on.
template <class I>
ComPtr<I> Make(LONG kind) {
    ComPtr<IUnknown> u;
    ComPtr<IQnClassFactoryList> f = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    EXPECT_EQ(f->CreateDbObject(kind, nullptr, &u), S_OK) << kind;
    return QueryTo<I>(u.Get());
}
ComPtr<IXYZ> Pt(double x, double y) {
    ComPtr<IXYZ> p;
    EXPECT_EQ(CreateXYZ(&p), S_OK);
    p->PutXYZ(x, y, 0);
    return p;
}

ComPtr<IUnknown> Line(double x0, double y0, double x1, double y1) {
    auto l = Make<IQnGeLine>(DbKindLine);
    l->SetStaPt(Pt(x0, y0));
    l->SetEndPt(Pt(x1, y1));
    return QueryTo<IUnknown>(l.Get());
}
// Bulges pair with vertices by index, and a vertex beyond the end of the list gets 0. Three points
// with {1, 0} therefore get 1, 0 and 0: the first segment is bulged, the second straight.
ComPtr<IUnknown> Polyline(std::initializer_list<std::pair<double, double>> pts, std::vector<double> bulges = {}) {
    auto p = Make<IQnPolyline>(DbKindPolyline);
    std::size_t i = 0;
    // The comma keeps the increment inside the single loop statement, after the vertex has read
    // its own bulge.
    for (auto [x, y] : pts) p->AddVertex(Pt(x, y), i < bulges.size() ? bulges[i] : 0.0), ++i;
    return QueryTo<IUnknown>(p.Get());
}
ComPtr<IUnknown> Arc(double cx, double cy, double r, double a0, double a1) {
    auto a = Make<IQnGeArc>(DbKindArc);
    a->SetCenter(Pt(cx, cy));
    a->put_Radius(r);
    a->put_StartAngle(a0);
    a->put_EndAngle(a1);
    return QueryTo<IUnknown>(a.Get());
}
ComPtr<IUnknown> Circle(double cx, double cy, double r) {
    auto c = Make<IQnGeCircle>(DbKindCircle);
    c->SetCenter(Pt(cx, cy));
    c->put_Radius(r);
    return QueryTo<IUnknown>(c.Get());
}
// The major axis is a vector along x, so the ellipse itself is not turned.
ComPtr<IUnknown> Ellipse(double cx, double cy, double major, double ratio) {
    auto e = Make<IQnGeEllipse>(DbKindEllipse);
    e->SetCenter(Pt(cx, cy));
    ComPtr<IVector> v;
    CreateVector(&v);
    v->PutVec(major, 0, 0);
    e->SetMajorAxis(v);
    e->put_Ratio(ratio);
    return QueryTo<IUnknown>(e.Get());
}
ComPtr<IUnknown> Text(double x, double y, double rot) {
    auto t = Make<IQnDbText>(DbKindText);
    t->put_Position(Pt(x, y));
    t->put_Rotation(rot);
    return QueryTo<IUnknown>(t.Get());
}
ComPtr<IUnknown> BlockRef(double x, double y, double rot) {
    auto r = Make<IQnDbBlockRef>(DbKindBlockRef);
    r->put_InsertPoint(Pt(x, y));
    r->put_Rotation(rot);
    return QueryTo<IUnknown>(r.Get());
}
ComPtr<IUnknown> PointCurve(std::initializer_list<std::pair<double, double>> pts) {
    auto c = Make<IQnPointCurve>(DbKindPointCurve);
    // The count comes first, so that the indices 0 to count - 1 exist when SetVertex fills them.
    c->put_VertexCount(static_cast<LONG>(pts.size()));
    LONG i = 0;
    for (auto [x, y] : pts) c->SetVertex(i++, Pt(x, y));
    return QueryTo<IUnknown>(c.Get());
}

// The angle from the centre of a circle or ellipse to its point at the parameter.
double TowardsParam(IUnknown* curve, double cx, double cy, double t) {
    ComPtr<IXYZ> p;
    QueryTo<IGeCurve>(curve)->GetPtAtParam(t, &p);
    double x = 0, y = 0, z = 0;
    p->GetXYZ(&x, &y, &z);
    double a = std::atan2(y - cy, x - cx);
    // atan2 answers between -pi and pi; negative angles are lifted by a full turn to match the 0
    // to 2 pi range of the results. A point straight below the centre gives -pi/2, returned as 3
    // pi/2.
    return a < 0 ? a + 2 * kPi : a;
}

// The shorter way round between two angles, never more than pi. For 0.1 and 2 pi - 0.1 the plain
// difference is 2 pi - 0.2, and the result is 0.2.
double AngleDiff(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 2 * kPi);
    return std::min(d, 2 * kPi - d);
}

TEST(ObjectUcs, EveryKindThePickAdmitsGivesItsOriginAndAngle) {
    // Just enough to step over the half: 0.5 still belongs to the start of a line, 0.5 + eps to
    // its end.
    const double eps = 1e-9;
    // These two are named because their expected angles are read from the same entities.
    auto circle = Circle(1, 1, 3);
    auto ellipse = Ellipse(0, 0, 4, 0.5);
    struct Case {
        const char* what;
        ComPtr<IUnknown> geometry;
        double param;
        double x, y, angle;
    };
    // Past the half of a segment the origin moves to its end and the angle turns by pi. Both
    // polyline segments are 10 long, so 0.75 is the half of the second and keeps its start, while
    // 0.8 takes its end. A bulge of 1 is a half circle, here centred on (5, 0), and is treated as
    // an arc. The point curve is 15 long: 0.6 lies 9 along, past the half of the first segment,
    // whose end is (0, 10).
    const Case cases[] = {
        {"line at half: its start", Line(0, 0, 10, 0), 0.5, 0, 0, 0},
        {"line just above half: its end, turned", Line(0, 0, 10, 0), 0.5 + eps, 10, 0, kPi},
        {"upright line near its start", Line(0, 0, 0, 10), 0.2, 0, 0, kPi / 2},
        {"upright line near its end", Line(0, 0, 0, 10), 0.9, 0, 10, 3 * kPi / 2},
        {"two-point polyline", Polyline({{2, 2}, {4, 4}}), 0.7, 4, 4, 5 * kPi / 4},
        {"arc towards its start", Arc(5, 5, 2, 0, kPi / 2), 0.3, 5, 5, 0},
        {"arc towards its end", Arc(5, 5, 2, 0, kPi / 2), 0.8, 5, 5, kPi / 2},
        {"circle towards the pick", circle, 0.25, 1, 1, TowardsParam(circle, 1, 1, 0.25)},
        {"ellipse towards the pick", ellipse, 0.6, 0, 0, TowardsParam(ellipse, 0, 0, 0.6)},
        {"text", Text(3, 4, 0.7), 0.0, 3, 4, 0.7},
        {"block reference", BlockRef(6, 7, 1.2), 0.0, 6, 7, 1.2},
        {"polyline, first segment", Polyline({{0, 0}, {10, 0}, {10, 10}}), 0.25, 0, 0, 0},
        {"polyline, second segment at its half", Polyline({{0, 0}, {10, 0}, {10, 10}}), 0.75, 10, 0, kPi / 2},
        {"polyline, second segment past its half", Polyline({{0, 0}, {10, 0}, {10, 10}}), 0.8, 10, 10, 3 * kPi / 2},
        {"polyline, bulged segment", Polyline({{0, 0}, {10, 0}, {20, 0}}, {1, 0}), 0.1, 5, 0, kPi},
        {"polyline, straight after a bulge", Polyline({{0, 0}, {10, 0}, {20, 0}}, {1, 0}), 0.95, 20, 0, kPi},
        {"point curve", PointCurve({{0, 0}, {0, 10}, {5, 10}}), 0.6, 0, 10, 3 * kPi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops the test if the entity could not be made, before the derivation is blamed for it.
        ASSERT_TRUE(c.geometry);
        ObjectUcs out;
        ASSERT_EQ(DeriveObjectUcs(c.geometry, c.param, kPi, &out), 0);
        ASSERT_TRUE(out.origin);
        double x = 0, y = 0, z = 0;
        out.origin->GetXYZ(&x, &y, &z);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
        // Compared round the circle, so that a result a hair below 2 pi still matches an expected
        // 0. That comparison would also accept an angle a whole turn off, which is why the range
        // is checked separately below.
        EXPECT_LT(AngleDiff(out.angle, c.angle), 1e-9) << out.angle << " for " << c.angle;
        EXPECT_GE(out.angle, 0.0);
        EXPECT_LT(out.angle, 2 * kPi);
    }
    // The circle's direction is that of the parameter's place: a quarter of the way round.
    ObjectUcs quarter;
    // The table takes the circle's angle from the curve itself; this states it independently, with
    // a tolerance of about one degree.
    ASSERT_EQ(DeriveObjectUcs(circle, 0.25, kPi, &quarter), 0);
    EXPECT_NEAR(quarter.angle, kPi / 2, 0.02);
}

// Geometry no rule applies to, or a parameter no segment holds, records nothing: the
// result is non-zero and the output stays as it was.
TEST(ObjectUcs, WhatNoRuleAppliesToSetsNothing) {
    struct Case {
        const char* what;
        ComPtr<IUnknown> geometry;
        double param;
    };
    // Three equal points leave no segment with a length, 1.5 lies beyond the last segment, and a
    // NaN compares false with every bound.
    const Case cases[] = {
        {"a block definition", QueryTo<IUnknown>(Make<IQnDbBlockDef>(DbKindBlockDef).Get()), 0.5},
        {"nothing", nullptr, 0.5},
        {"a polyline of one point", Polyline({{1, 1}, {1, 1}, {1, 1}}), 0.5},
        {"a parameter past the end", Polyline({{0, 0}, {1, 0}, {1, 1}}), 1.5},
        {"a parameter that is no number", Line(0, 0, 1, 0), std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectUcs out;
        // A marker outside 0 to 2 pi, so no derived angle could be mistaken for the untouched
        // value.
        out.angle = 42;
        EXPECT_NE(DeriveObjectUcs(c.geometry, c.param, kPi, &out), 0);
        EXPECT_FALSE(out.origin);
        EXPECT_EQ(out.angle, 42);
    }
}

}  // namespace
