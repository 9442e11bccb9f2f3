// The loop finder (support kind 29), CGA::IsInLoop and CGA's region calls, at the scale
// of ordinary drawings and of drawings whose coordinates are far below 1 (where regions on
// whole units would lose everything).
#include "kernel_fixture.h"

#include <cmath>

using namespace kt;

namespace {

ComPtr<IQnDbEntity> Arc(double cx, double cy, double r, double a0, double a1) {
    auto a = Db<IQnGeArc>(DbKindArc);
    a->SetCenter(Pt(cx, cy));
    a->put_Radius(r);
    a->put_StartAngle(a0);
    a->put_EndAngle(a1);
    return QueryTo<IQnDbEntity>(a.Get());
}

// The pieces' start points, in order.
std::vector<std::pair<double, double>> Starts(IQnGeCurveColl* loop) {
    std::vector<std::pair<double, double>> out;
    LONG n = 0;
    loop->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IGeCurve> c;
        loop->GetAt(i, &c);
        double x, y, z;
        c->GetStaXYZ(&x, &y, &z);
        out.push_back({x, y});
    }
    return out;
}

TEST_F(KernelTest, TheLoopFinderFindsTheLoopRoundAPointAtAnyScale) {
    for (double s : {1.0, 1e-7, 1e5}) {
        SCOPED_TRACE("scale " + std::to_string(s));
        // A square of four lines with a half circle on its right side, and a stray line.
        auto objs = Db<IQnDbObjColl>(DbKindObjColl);
        for (auto e : {Line(0, 0, 2 * s, 0), Line(0, 2 * s, 2 * s, 2 * s), Line(0, 0, 0, 2 * s),
                       Arc(2 * s, s, s, -M_PI / 2, M_PI / 2), Line(-s, -s, -3 * s, -3 * s)})
            objs->AddTail(e, nullptr);
        auto text = Db<IQnDbObject>(DbKindText);
        objs->AddTail(text, nullptr);   // passed over: not a curve
        ComPtr<IQnLoopFinder> finder = Support<IQnLoopFinder>(SupportKindLoopFinder);
        ASSERT_TRUE(finder);
        ASSERT_EQ(finder->SetObjColl(objs), S_OK);
        ComPtr<IQnGeCurveColl> loop;
        ASSERT_EQ(finder->FindLoop(Pt(s, s), 0, &loop), S_OK);
        LONG n = 0;
        loop->GetCount(&n);
        ASSERT_EQ(n, 4);
        double area = 0;
        finder->GetLoopArea(&area);
        // (the outline is flattened: the half circle by its chords)
        EXPECT_NEAR(area, (4 + M_PI / 2) * s * s, 1e-3 * (4 + M_PI / 2) * s * s);
        // The arc piece answers the arc interface, with its own centre and radius.
        int arcs = 0;
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IGeCurve> c;
            loop->GetAt(i, &c);
            if (auto a = QueryTo<IQnGeArc>(c.Get())) {
                ++arcs;
                ComPtr<IXYZ> ctr;
                a->GetCenter(&ctr);
                double x, y, z, r = 0;
                ctr->GetXYZ(&x, &y, &z);
                a->get_Radius(&r);
                EXPECT_NEAR(x, 2 * s, 1e-9 * s);
                EXPECT_NEAR(y, s, 1e-9 * s);
                EXPECT_NEAR(r, s, 1e-9 * s);
            }
            EXPECT_TRUE(QueryTo<IQnPolyline>(c.Get()));
        }
        EXPECT_EQ(arcs, 1);
        // Pieces chain: each starts where the one before it ends.
        auto starts = Starts(loop);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IGeCurve> c;
            loop->GetAt(i, &c);
            double x, y, z;
            c->GetEndXYZ(&x, &y, &z);
            EXPECT_NEAR(x, starts[(i + 1) % n].first, 1e-9 * s);
            EXPECT_NEAR(y, starts[(i + 1) % n].second, 1e-9 * s);
        }
        // The loop's outline as a region holds the point.
        ComPtr<IXYZArray> outline;
        ASSERT_EQ(finder->GetLoopOutline(&outline), S_OK);
        auto region = CGA::PointRegion(outline);
        ASSERT_TRUE(region);
        EXPECT_EQ(CGA::PointInRegion(*region, Pt(s, s)), QNLOOP_INSIDE);
        // No loop round a point outside, and a point on a curve has none either.
        EXPECT_EQ(finder->FindLoop(Pt(-2 * s, 0.5 * s), 0, &loop), E_FAIL);
        EXPECT_EQ(finder->FindLoop(Pt(s, 0), 0, &loop), E_FAIL);
        EXPECT_EQ(finder->GetLoopArea(&area), E_FAIL);
        finder->Clear();
        EXPECT_EQ(finder->FindLoop(Pt(s, s), 0, &loop), E_FAIL);
    }
    auto finder = Support<IQnLoopFinder>(SupportKindLoopFinder);
    ComPtr<IQnGeCurveColl> loop;
    EXPECT_EQ(finder->FindLoop(Pt(std::nan(""), 0), 0, &loop), E_INVALIDARG);
}

TEST_F(KernelTest, IsInLoopTellsInsideOutsideAndOnTheFrame) {
    // A frame of four edges given as two-vertex polylines (the clip commands' frame curves),
    // rotated, at a scale far below 1.
    const double s = 1e-6;
    auto edges = Support<IQnGeCurveColl>(SupportKindCurveColl);
    const double c[4][2] = {{0, 0}, {3 * s, 4 * s}, {-1 * s, 7 * s}, {-4 * s, 3 * s}};
    for (int i = 0; i < 4; ++i) {
        auto p = Support<IQnPolyline>(SupportKindPolyline);
        // The second edge is given backwards: the chain takes it reversed.
        const int a = i == 1 ? (i + 1) % 4 : i, b = i == 1 ? i : (i + 1) % 4;
        p->AddVertex(Pt(c[a][0], c[a][1]), 0);
        p->AddVertex(Pt(c[b][0], c[b][1]), 0);
        edges->AddCurve(QueryTo<IGeCurve>(p.Get()));
    }
    struct Row {
        double x, y;
        LONG want;
    } rows[] = {
        {-0.5 * s, 3.5 * s, QNLOOP_INSIDE},  {2 * s, 1 * s, QNLOOP_OUTSIDE},
        {1.5 * s, 2 * s, QNLOOP_ONBOUNDARY}, {-4 * s, 3 * s, QNLOOP_ONBOUNDARY},
        {-4.01 * s, 3 * s, QNLOOP_OUTSIDE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        EXPECT_EQ(CGA::IsInLoop(edges, Pt(r.x, r.y)), r.want);
    }
    std::vector<QnGeCurve> plain;
    LONG n = 0;
    edges->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IGeCurve> e;
        edges->GetAt(i, &e);
        plain.push_back(QnGeCurve::FromCurve(e));
    }
    EXPECT_EQ(CGA::IsInLoop(plain, -0.5 * s, 3.5 * s), QNLOOP_INSIDE);
    EXPECT_EQ(CGA::IsInLoop(plain, -0.5 * s, 8 * s), QNLOOP_OUTSIDE);
    // A circle is a loop of its own.
    auto circle = Db<IGeCurve>(DbKindCircle);
    QueryTo<IQnGeCircle>(circle.Get())->put_Radius(2 * s);
    EXPECT_EQ(CGA::IsInLoop({QnGeCurve::FromCurve(circle)}, 1.9 * s, 0), QNLOOP_INSIDE);
    EXPECT_EQ(CGA::IsInLoop({QnGeCurve::FromCurve(circle)}, 1.9 * s, 1.9 * s), QNLOOP_OUTSIDE);
}

TEST_F(KernelTest, RegionsCombineAtEveryScale) {
    for (double s : {1.0, 1e-9, 1e6}) {
        SCOPED_TRACE("scale " + std::to_string(s));
        const double o = s == 1e6 ? 3e7 : 0;   // far from the origin as well
        auto square = [&](double x0, double y0, double side) {
            return *CGA::PointRegion(std::vector<qn::os::Point2>{
                {o + x0 * s, o + y0 * s}, {o + (x0 + side) * s, o + y0 * s}, {o + (x0 + side) * s, o + (y0 + side) * s},
                {o + x0 * s, o + (y0 + side) * s}});
        };
        const auto a = square(0, 0, 2), b = square(1, 1, 2), far = square(10, 10, 1), inner = square(0.5, 0.5, 1);
        qn::os::Region r;
        EXPECT_EQ(CGA::CombineRegion(&r, a, b, qn::os::RegionOp::Intersection), QNREGION_SIMPLE);
        EXPECT_NEAR(r.Area(), 1 * s * s, 1e-9 * s * s);
        EXPECT_TRUE(CGA::EqualRegion(r, square(1, 1, 1)));
        ComPtr<IXYZ> seed;
        ASSERT_EQ(CGA::RegionSeedPoint(r, &seed), S_OK);
        EXPECT_EQ(CGA::PointInRegion(r, seed), QNLOOP_INSIDE);
        EXPECT_EQ(CGA::PointInRegion(a, seed), QNLOOP_INSIDE);

        EXPECT_EQ(CGA::CombineRegion(&r, a, b, qn::os::RegionOp::Union), QNREGION_SIMPLE);
        EXPECT_NEAR(r.Area(), 7 * s * s, 1e-9 * s * s);
        EXPECT_EQ(CGA::CombineRegion(&r, a, b, qn::os::RegionOp::Difference), QNREGION_SIMPLE);
        EXPECT_NEAR(r.Area(), 3 * s * s, 1e-9 * s * s);
        EXPECT_EQ(CGA::CombineRegion(&r, a, inner, qn::os::RegionOp::Difference), QNREGION_COMPLEX) << "a hole";
        EXPECT_NEAR(r.Area(), 3 * s * s, 1e-9 * s * s);
        EXPECT_EQ(CGA::CombineRegion(&r, a, far, qn::os::RegionOp::Union), QNREGION_COMPLEX) << "two parts";
        EXPECT_EQ(CGA::CombineRegion(&r, a, far, qn::os::RegionOp::Intersection), QNREGION_NULL);
        EXPECT_EQ(CGA::RegionSeedPoint(r, &seed), S_FALSE);
        EXPECT_FALSE(seed);
        // A curve that encloses the whole of a region leaves it as it was.
        EXPECT_EQ(CGA::CombineRegion(&r, inner, a, qn::os::RegionOp::Intersection), QNREGION_SIMPLE);
        EXPECT_TRUE(CGA::EqualRegion(r, inner));
        EXPECT_FALSE(CGA::EqualRegion(a, inner));
    }
    // Regions of kernel curves: a closed point curve, and a loop of edges.
    auto pc = Db<IQnPointCurve>(DbKindPointCurve);
    pc->put_VertexCount(3);
    pc->SetVertex(0, Pt(0, 0));
    pc->SetVertex(1, Pt(4e-8, 0));
    pc->SetVertex(2, Pt(0, 4e-8));
    pc->put_Closed(VARIANT_TRUE);
    auto tri = CGA::CurveRegion(QueryTo<IGeCurve>(pc.Get()));
    ASSERT_TRUE(tri);
    EXPECT_NEAR(tri->Area(), 8e-16, 1e-24);
    EXPECT_FALSE(CGA::PointRegion(std::vector<qn::os::Point2>{{0, 0}, {1, std::nan("")}, {0, 1}}));
    auto loop = Support<IQnGeCurveColl>(SupportKindCurveColl);
    loop->AddCurve(QueryTo<IGeCurve>(pc.Get()));
    auto fromLoop = CGA::LoopRegion(loop);
    ASSERT_TRUE(fromLoop);
    EXPECT_TRUE(CGA::EqualRegion(*fromLoop, *tri));
}

}  // namespace
