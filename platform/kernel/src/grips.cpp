// Grips of entities and the grip collection (drafting kind 107). A grip knows its entity
// through the entity's public interfaces only, so every entity kind gets grips without
// code of its own: curves by their ends, middles, centres and vertices, texts and block
// references by their position, the rest by the middle of their box.
#include "qn/kernel/grip.h"

#include <cmath>
#include <vector>

#include "geometry_objs.h"
#include "objects.h"
#include "qn/kernel/config.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/gi.h"

namespace qn::kernel::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

V3 PointOf(IXYZ* p) { return ReadPoint(p); }

ComPtr<IXYZ> NewPoint(const V3& v) {
    ComPtr<IXYZ> p;
    MakePoint(v, &p);
    return p;
}

// Angle of the direction from c to p (radians, in [0, 2 pi)).
double AngleOf(const V3& c, const V3& p) {
    double a = std::atan2(p.y - c.y, p.x - c.x);
    return a < 0 ? a + 2 * kPi : a;
}

}  // namespace

class CGrip : public KObjectRoot, public DbObjectImpl<IQnGrip> {
public:
    QN_BEGIN_INTERFACE_MAP(CGrip)
        QN_INTERFACE_ENTRY(IQnGrip)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnGrip)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    ComPtr<IQnDbObject> entity;
    V3 position;
    LONG index = 0;
    LONG type = QNGRIP_VERTEX;
    bool hot = false;
    LONG pixels = QNGRIP_DEFAULT_PIXELS;

    LONG Kind() const override { return DbKindGrip; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        *out = static_cast<IQnDbObject*>(NewObject<CGrip>());
        return S_OK;
    }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CGrip&>(s);
        entity = o.entity, position = o.position, index = o.index, type = o.type, hot = o.hot, pixels = o.pixels;
        Changed();
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CGrip&>(s);
        return entity.Get() == o.entity.Get() && position == o.position && index == o.index && type == o.type;
    }
    Box3 ComputeBox() override {
        Box3 b;
        b.add(position);
        return b;
    }
    // A square of the grip's size in pixels, outlined, filled when hot.
    void DrawOn(IQnGiDevice* d, int) override {
        double half = 0;
        if (FAILED(d->DPToWPX(pixels / 2.0, &half)) || !(half > 0)) return;
        const double xy[8] = {position.x - half, position.y - half, position.x + half, position.y - half,
                              position.x + half, position.y + half, position.x - half, position.y + half};
        d->PushPen();
        d->SetPenPixelWidth(1);
        d->SetPenColor(hot ? QnRGB(255, 0, 0) : QnRGB(0, 0, 255));
        if (hot) {
            const LONG four = 4;
            d->FillPolygon(1, &four, xy);
        }
        d->DrawPolyline(4, xy, TRUE);
        d->PopPen();
    }

    HRESULT get_Object(IQnDbObject** e) override { return give(entity, e); }
    HRESULT get_Position(IXYZ** p) override {
        if (!p) return E_POINTER;
        return MakePoint(position, p);
    }
    HRESULT put_Position(IXYZ* p) override {
        if (!p) return E_POINTER;
        position = PointOf(p);
        Changed();
        return S_OK;
    }
    HRESULT get_Index(LONG* i) override { return i ? (*i = index, S_OK) : E_POINTER; }
    HRESULT get_GripType(LONG* t) override { return t ? (*t = type, S_OK) : E_POINTER; }
    HRESULT Magnet(VARIANT_BOOL h) override {
        hot = h != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT IsMagnet(VARIANT_BOOL* h) override { return h ? (*h = vb(hot), S_OK) : E_POINTER; }
    HRESULT SetConfiguration(IUnknown* cfg) override {
        if (auto sel = QueryTo<IQnCfgSelect>(cfg)) {
            LONG n = 0;
            if (SUCCEEDED(sel->get_PickBoxSize(&n)) && n >= 2 && n <= 64) pixels = n;
        }
        return S_OK;
    }
    HRESULT MoveTo(IXYZ* to, IQnDbObject** changed) override {
        if (!to || !changed) return E_POINTER;
        *changed = nullptr;
        if (!entity) return E_UNEXPECTED;
        return qn::ComGuard([&] { return Move(PointOf(to), changed); });
    }

private:
    HRESULT Move(const V3& to, IQnDbObject** changed) {
        ComPtr<IQnDbObject> copy;
        HRESULT hr = entity->Clone(&copy);
        if (FAILED(hr)) return hr;
        hr = Apply(copy, to);
        if (FAILED(hr)) return hr;
        if (auto ent = QueryTo<IQnDbEntity>(copy.Get())) ent->Generate();
        copy->CalBox();
        *changed = copy.Detach();
        return S_OK;
    }

    // Moves the whole entity by the grip's way from its position to `to`.
    HRESULT Shift(IQnDbObject* e, const V3& to) {
        auto ent = QueryTo<IQnDbEntity>(e);
        if (!ent) return E_NOINTERFACE;
        ComPtr<IVector> v;
        HRESULT hr = MakeVector(to - position, &v);
        return FAILED(hr) ? hr : ent->Move(v);
    }

    HRESULT Apply(IQnDbObject* e, const V3& to) {
        if (type == QNGRIP_MIDDLE || type == QNGRIP_BOX) return Shift(e, to);
        if (auto text = QueryTo<IQnDbText>(e)) return type == QNGRIP_INSERT ? text->put_Position(NewPoint(to)) : Shift(e, to);
        if (auto ref = QueryTo<IQnDbBlockRef>(e)) return type == QNGRIP_INSERT ? ref->put_InsertPoint(NewPoint(to)) : Shift(e, to);
        if (auto arc = QueryTo<IQnGeArc>(e)) {
            if (type == QNGRIP_CENTER) return Shift(e, to);
            ComPtr<IXYZ> cp;
            arc->GetCenter(&cp);
            const V3 c = PointOf(cp);
            if ((to - c).len() <= CMT::GetTol()) return E_INVALIDARG;
            // An end turns the arc about its centre to the new direction, keeping the radius.
            return index == 0 ? arc->put_StartAngle(AngleOf(c, to)) : arc->put_EndAngle(AngleOf(c, to));
        }
        if (auto circle = QueryTo<IQnGeCircle>(e)) {
            if (type == QNGRIP_CENTER) return Shift(e, to);
            ComPtr<IXYZ> cp;
            circle->GetCenter(&cp);
            const double r = (to - PointOf(cp)).len();
            if (r <= CMT::GetTol()) return E_INVALIDARG;
            return circle->put_Radius(r);
        }
        if (auto line = QueryTo<IQnGeLine>(e)) return index == 0 ? line->SetStaPt(NewPoint(to)) : line->SetEndPt(NewPoint(to));
        if (auto poly = QueryTo<IQnPolyline>(e)) return poly->SetVertex(index, NewPoint(to));
        if (auto pc = QueryTo<IQnPointCurve>(e)) return pc->SetVertex(index, NewPoint(to));
        return Shift(e, to);
    }
};

class CGripColl : public KObjectRoot, public CollMethods<IQnGripColl> {
public:
    QN_BEGIN_INTERFACE_MAP(CGripColl)
        QN_INTERFACE_ENTRY(IQnGripColl)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnGripColl)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
};

HRESULT CreateGripColl(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] {
        ComPtr<IQnGripColl> c(NewObject<CGripColl>());
        *out = static_cast<IQnDbObjColl*>(c.Detach());
        return S_OK;
    });
}

namespace {

HRESULT AddGrip(IQnDbObject* entity, const V3& at, LONG index, LONG type, IQnDbObjColl* grips) {
    ComPtr<qn::ComObject<CGrip>> g(NewObject<CGrip>());
    g->entity = entity;
    g->position = at;
    g->index = index;
    g->type = type;
    return grips->AddTail(static_cast<IQnDbObject*>(g.Get()), nullptr);
}

V3 Pt(IXYZ* p) { return ReadPoint(p); }

HRESULT EntityGrips(IQnDbObject* e, IQnDbObjColl* grips) {
    std::vector<std::pair<V3, LONG>> points;
    if (auto text = QueryTo<IQnDbText>(e)) {
        ComPtr<IXYZ> p;
        text->get_Position(&p);
        points.push_back({Pt(p), QNGRIP_INSERT});
    } else if (auto ref = QueryTo<IQnDbBlockRef>(e)) {
        ComPtr<IXYZ> p;
        ref->get_InsertPoint(&p);
        points.push_back({Pt(p), QNGRIP_INSERT});
    } else if (auto arc = QueryTo<IQnGeArc>(e)) {
        ComPtr<IXYZ> s, m, t, c;
        arc->GetStaPt(&s);
        arc->GetMidPt(&m);
        arc->GetEndPt(&t);
        arc->GetCenter(&c);
        points = {{Pt(s), QNGRIP_VERTEX}, {Pt(m), QNGRIP_MIDDLE}, {Pt(t), QNGRIP_VERTEX}, {Pt(c), QNGRIP_CENTER}};
    } else if (auto circle = QueryTo<IQnGeCircle>(e)) {
        ComPtr<IXYZ> c;
        circle->GetCenter(&c);
        double r = 0;
        circle->get_Radius(&r);
        const V3 cc = Pt(c);
        points = {{cc, QNGRIP_CENTER},
                  {cc + V3{r, 0, 0}, QNGRIP_QUADRANT},
                  {cc + V3{0, r, 0}, QNGRIP_QUADRANT},
                  {cc + V3{-r, 0, 0}, QNGRIP_QUADRANT},
                  {cc + V3{0, -r, 0}, QNGRIP_QUADRANT}};
    } else if (auto line = QueryTo<IQnGeLine>(e)) {
        ComPtr<IXYZ> s, m, t;
        line->GetStaPt(&s);
        line->GetMidPt(&m);
        line->GetEndPt(&t);
        points = {{Pt(s), QNGRIP_VERTEX}, {Pt(m), QNGRIP_MIDDLE}, {Pt(t), QNGRIP_VERTEX}};
    } else if (auto poly = QueryTo<IQnPolyline>(e)) {
        LONG n = 0;
        poly->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> p;
            poly->GetVertex(i, &p);
            points.push_back({Pt(p), QNGRIP_VERTEX});
        }
    } else if (auto pc = QueryTo<IQnPointCurve>(e)) {
        LONG n = 0;
        pc->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> p;
            pc->GetVertex(i, &p);
            points.push_back({Pt(p), QNGRIP_VERTEX});
        }
    } else {
        ComPtr<IBox> box;
        e->CalBox();
        if (FAILED(e->GetBox(&box)) || !box) return S_FALSE;
        VARIANT_BOOL empty = VARIANT_TRUE;
        box->IsEmpty(&empty);
        if (empty) return S_FALSE;
        Box3 b = ReadBox(box);
        points.push_back({(b.lo + b.hi) * 0.5, QNGRIP_BOX});
    }
    if (points.empty()) return S_FALSE;
    // A curve's vertices count from 0; its middle and centre grips take the next numbers.
    LONG vertex = 0, other = 0;
    for (auto& [p, t] : points) {
        LONG index = t == QNGRIP_VERTEX ? vertex++ : other++;
        HRESULT hr = AddGrip(e, p, index, t, grips);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

}  // namespace qn::kernel::detail

namespace qn::kernel {

HRESULT GetGrips(IQnDbObject* entity, ICoord*, IQnDbObjColl* grips) {
    if (!entity || !grips) return E_POINTER;
    return qn::ComGuard([&] { return detail::EntityGrips(entity, grips); });
}

}  // namespace qn::kernel
