// Grips: where each kind of entity has them, what dragging one does to a copy of the
// entity, the grip collection, and how a grip draws.
#include "kernel_fixture.h"
#include "qn/kernel/gi.h"

#include <vector>

using namespace kt;

namespace {

struct GripSeen {
    double x, y;
    LONG type;
    LONG index;
};

std::vector<GripSeen> GripsOf(IQnDbObject* e) {
    auto grips = Db<IQnDbObjColl>(DbKindGripColl);
    EXPECT_EQ(qn::kernel::GetGrips(e, nullptr, grips), S_OK);
    std::vector<GripSeen> out;
    for (const ComPtr<IQnDbObject>& o : qn::Items(grips)) {
        auto g = QueryTo<IQnGrip>(o.Get());
        ComPtr<IXYZ> p;
        g->get_Position(&p);
        GripSeen s{};
        double z;
        p->GetXYZ(&s.x, &s.y, &z);
        g->get_GripType(&s.type);
        g->get_Index(&s.index);
        out.push_back(s);
    }
    return out;
}

ComPtr<IQnDbObject> Grip(IQnDbObject* e, LONG n) {
    auto grips = Db<IQnDbObjColl>(DbKindGripColl);
    qn::kernel::GetGrips(e, nullptr, grips);
    POSITION pos = nullptr;
    grips->FindIndex(n, &pos);
    ComPtr<IQnDbObject> g;
    grips->GetAt(pos, &g);
    return g;
}

ComPtr<IQnDbObject> Dragged(IQnDbObject* e, LONG n, double x, double y, HRESULT want = S_OK) {
    auto g = QueryTo<IQnGrip>(Grip(e, n).Get());
    ComPtr<IQnDbObject> changed;
    EXPECT_EQ(g->MoveTo(Pt(x, y), &changed), want);
    return changed;
}

class GripTest : public KernelTest {
protected:
    ComPtr<IQnDbObject> LineEntity(double x0, double y0, double x1, double y1) {
        auto e = Db<IQnDbObject>(DbKindLine);
        auto l = QueryTo<IQnGeLine>(e.Get());
        l->SetStaPt(Pt(x0, y0));
        l->SetEndPt(Pt(x1, y1));
        return e;
    }
    ComPtr<IQnDbObject> CircleEntity(double cx, double cy, double r) {
        auto e = Db<IQnDbObject>(DbKindCircle);
        auto c = QueryTo<IQnGeCircle>(e.Get());
        c->SetCenter(Pt(cx, cy));
        c->put_Radius(r);
        return e;
    }
};

TEST_F(GripTest, EachKindHasItsGripsInOrder) {
    auto line = LineEntity(0, 0, 10, 0);
    auto g = GripsOf(line);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].type, QNGRIP_VERTEX);
    EXPECT_EQ(g[1].type, QNGRIP_MIDDLE);
    EXPECT_EQ(g[1].x, 5);
    EXPECT_EQ(g[2].x, 10);
    EXPECT_EQ(g[2].index, 1);

    g = GripsOf(CircleEntity(5, 5, 2));
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0].type, QNGRIP_CENTER);
    EXPECT_EQ(std::make_pair(g[2].x, g[2].y), std::make_pair(5.0, 7.0));   // the quadrant at 90 degrees
    EXPECT_EQ(g[4].type, QNGRIP_QUADRANT);

    auto poly = Line(0, 0, 3, 4);
    QueryTo<IQnPolyline>(poly.Get())->AddVertex(Pt(6, 0), 0);
    g = GripsOf(poly);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[2].index, 2);

    auto text = Db<IQnDbText>(DbKindText);
    text->put_Position(Pt(1, 2));
    g = GripsOf(text);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].type, QNGRIP_INSERT);
    EXPECT_EQ(std::make_pair(g[0].x, g[0].y), std::make_pair(1.0, 2.0));
}

TEST_F(GripTest, DraggingChangesACopyOnly) {
    auto line = LineEntity(0, 0, 10, 0);
    auto moved = Dragged(line, 2, 10, 5);   // the end
    double x, y, z;
    QueryTo<IGeCurve>(moved.Get())->GetEndXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 5.0));
    QueryTo<IGeCurve>(line.Get())->GetEndXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 0.0));   // the entity itself stays
    moved = Dragged(line, 1, 5, 3);   // the middle moves the whole line
    QueryTo<IGeCurve>(moved.Get())->GetStaXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0.0, 3.0));

    auto circle = CircleEntity(0, 0, 2);
    moved = Dragged(circle, 1, 0, 5);   // a quadrant sets the radius
    double r = 0;
    QueryTo<IQnGeCircle>(moved.Get())->get_Radius(&r);
    EXPECT_DOUBLE_EQ(r, 5.0);
    EXPECT_FALSE(Dragged(circle, 3, 0, 0, E_INVALIDARG));   // a radius of 0 is refused
    moved = Dragged(circle, 0, 4, 4);   // the centre moves it
    ComPtr<IXYZ> c;
    QueryTo<IQnGeCircle>(moved.Get())->GetCenter(&c);
    c->GetXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(4.0, 4.0));

    auto poly = Line(0, 0, 3, 4);
    moved = Dragged(poly, 1, 7, 7);
    ComPtr<IXYZ> v;
    QueryTo<IQnPolyline>(moved.Get())->GetVertex(1, &v);
    v->GetXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(7.0, 7.0));
}

TEST_F(GripTest, AGripDrawsASquareAndIsFilledWhenHot) {
    auto line = LineEntity(0, 0, 10, 0);
    auto g = Grip(line, 0);
    auto grip = QueryTo<IQnGrip>(g.Get());
    ComPtr<IQnDbObject> owner;
    grip->get_Object(&owner);
    EXPECT_EQ(owner.Get(), line.Get());
    ComPtr<IQnGiDevice> d;
    ASSERT_EQ(qn::gi::CreateImageDevice(100, 100, &d), S_OK);
    d->SetOrtho2D(-50, 50, -50, 50);
    auto centre = [&] {
        ComPtr<IQnGiImage> img;
        d->MakeBitmap2(0, 0, &img);
        COLORREF c = 0;
        img->GetPixel(50, 50, &c);
        return c;
    };
    ASSERT_EQ(g->Draw(d), S_OK);
    EXPECT_EQ(centre(), QnRGB(255, 255, 255));   // an outline only
    grip->Magnet(VARIANT_TRUE);
    ASSERT_EQ(g->Draw(d), S_OK);
    EXPECT_EQ(centre(), QnRGB(255, 0, 0));
    EXPECT_TRUE(QueryTo<IQnGripColl>(Db<IUnknown>(DbKindGripColl).Get()));
}

}  // namespace
