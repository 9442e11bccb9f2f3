// Grip edits: what dragging each kind of grip does to a copy of its entity.
#include "kernel_fixture.h"

#include "qn/kernel/grip.h"

using namespace kt;

namespace {

// Fills an empty grip collection from the entity and takes the grip at index n. A failed call is
// recorded by EXPECT and does not stop the test, so the result can be null when n is out of range.
ComPtr<IQnGrip> Grip(IQnDbObject* e, LONG n) {
    auto grips = Db<IQnGripColl>(DbKindGripColl);
    EXPECT_EQ(QueryTo<IQnDbEntity>(e)->GetGrips(nullptr, grips), S_OK);
    ComPtr<IQnGrip> g;
    EXPECT_EQ(grips->GetAt(n, &g), S_OK);
    return g;
}

// The target (x, y) is an absolute position, not an offset. A refused drag is tested by passing
// the expected code as want; the returned copy is then expected to be null.
ComPtr<IQnDbObject> Dragged(IQnDbObject* e, LONG n, double x, double y, HRESULT want = S_OK) {
    auto g = Grip(e, n);
    ComPtr<IQnDbObject> changed;
    EXPECT_EQ(qn::kernel::GripEditCopy(g, Pt(x, y), &changed), want);
    return changed;
}

// Drops z so that a point can be compared with a plain pair.
std::pair<double, double> XY(IXYZ* p) {
    double x = 0, y = 0, z = 0;
    p->GetXYZ(&x, &y, &z);
    return {x, y};
}

class GripEditTest : public KernelTest {
protected:
    ComPtr<IQnDbObject> LineEntity(double x0, double y0, double x1, double y1) {
        auto e = Db<IQnDbObject>(DbKindLine);
        auto l = QueryTo<IQnGeLine>(e.Get());
        l->SetStaPt(Pt(x0, y0));
        l->SetEndPt(Pt(x1, y1));
        return e;
    }
};

// Grip 0 of a line is its start and grip 1 its end. Both drags begin from the same untouched line,
// so the second does not build on the first.
TEST_F(GripEditTest, VerticesMoveAndTheEntityItselfStays) {
    auto line = LineEntity(0, 0, 10, 0);
    auto moved = Dragged(line, 1, 10, 5);   // the end
    ASSERT_TRUE(moved);
    double x, y, z;
    QueryTo<IGeCurve>(moved.Get())->GetEndXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 5.0));
    // Reading the source line again shows that only the copy took the new end.
    QueryTo<IGeCurve>(line.Get())->GetEndXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 0.0));
    moved = Dragged(line, 0, -1, -1);   // the start
    QueryTo<IGeCurve>(moved.Get())->GetStaXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(-1.0, -1.0));

    auto poly = Line(0, 0, 3, 4);
    // The added vertex is the third one, so grip 2 and vertex 2 are the same point.
    QueryTo<IQnPolyline>(poly.Get())->AddVertex(Pt(6, 0), 0);
    moved = Dragged(poly, 2, 7, 7);
    ComPtr<IXYZ> v;
    QueryTo<IQnPolyline>(moved.Get())->GetVertex(2, &v);
    EXPECT_EQ(XY(v), std::make_pair(7.0, 7.0));
}

TEST_F(GripEditTest, CentresMoveTheWholeEntityAndArcEndsTurn) {
    auto circle = Db<IQnDbObject>(DbKindCircle);
    QueryTo<IQnGeCircle>(circle.Get())->SetCenter(Pt(0, 0));
    QueryTo<IQnGeCircle>(circle.Get())->put_Radius(2);
    auto moved = Dragged(circle, 0, 4, 4);
    ComPtr<IXYZ> c;
    QueryTo<IQnGeCircle>(moved.Get())->GetCenter(&c);
    EXPECT_EQ(XY(c), std::make_pair(4.0, 4.0));
    double r = 0;
    QueryTo<IQnGeCircle>(moved.Get())->get_Radius(&r);
    EXPECT_DOUBLE_EQ(r, 2.0);

    auto arc = Db<IQnDbObject>(DbKindArc);
    auto a = QueryTo<IQnGeArc>(arc.Get());
    a->SetCenter(Pt(0, 0));
    a->put_Radius(5);
    a->put_StartAngle(0);
    a->put_EndAngle(3.14159265358979323846 / 2);
    moved = Dragged(arc, 1, 0, -3);   // the start turns to -90 degrees, the radius kept
    double start = 0;
    QueryTo<IQnGeArc>(moved.Get())->get_StartAngle(&start);
    // The direction from the centre to (0, -3) is -90 degrees, expected here as 270 degrees (1.5
    // pi) and not as a negative angle. The target lies 3 from the centre, but the radius must stay
    // 5.
    EXPECT_NEAR(start, 1.5 * 3.14159265358979323846, 1e-9);
    QueryTo<IQnGeArc>(moved.Get())->get_Radius(&r);
    EXPECT_DOUBLE_EQ(r, 5.0);
    EXPECT_FALSE(Dragged(arc, 2, 0, 0, E_INVALIDARG));   // an end on the centre is refused
}

TEST_F(GripEditTest, PositionsOfTextsAndReferencesMove) {
    auto text = Db<IQnDbText>(DbKindText);
    text->put_Position(Pt(1, 2));
    auto moved = Dragged(text, 0, 5, 6);
    ComPtr<IXYZ> p;
    QueryTo<IQnDbText>(moved.Get())->get_Position(&p);
    EXPECT_EQ(XY(p), std::make_pair(5.0, 6.0));
    ComPtr<IQnDbObject> none;
    // A null grip is reported by its own code, before any copy is expected.
    EXPECT_EQ(qn::kernel::GripEditCopy(nullptr, Pt(0, 0), &none), E_POINTER);
}

}  // namespace
