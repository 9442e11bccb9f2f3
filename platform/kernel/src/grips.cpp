// Grip edits (qn/kernel/grip.h): a grip knows its entity and its place among the
// entity's grips (the kinds' GripPoints order), and the edit works on a copy of the entity
// through its public interfaces.
#include "qn/kernel/grip.h"

#include <cmath>

#include "geometry_objs.h"
#include "objects.h"
#include "qn/kernel/entity.h"

namespace qn::kernel {

namespace {

using detail::V3;

constexpr double kPi = 3.14159265358979323846;

// The result is null when no point was made; Apply reports that as E_OUTOFMEMORY.
ComPtr<IXYZ> NewPoint(const V3& v) {
    ComPtr<IXYZ> p;
    detail::MakePoint(v, &p);
    return p;
}

// Angle of the direction from c to p (radians, in [0, 2 pi)).
double AngleOf(const V3& c, const V3& p) {
    double a = std::atan2(p.y - c.y, p.x - c.x);
    // atan2 answers from -pi to pi, so a point straight below the centre gives -pi/2 and becomes 3
    // pi/2.
    return a < 0 ? a + 2 * kPi : a;
}

// Moves the whole entity by the difference: a grip taken from (1, 2) to (4, 6) moves it by (3, 4).
HRESULT Shift(IQnDbObject* e, const V3& from, const V3& to) {
    auto ent = QueryTo<IQnDbEntity>(e);
    if (!ent) return E_NOINTERFACE;
    ComPtr<IVector> v;
    HRESULT hr = detail::MakeVector(to - from, &v);
    return FAILED(hr) ? hr : ent->Move(v);
}

// The first interface the object answers decides the edit, so the order of the tests matters.
// Where the entity is moved as a whole, `at` gives the start of the move; the other edits use only
// the target.
HRESULT Apply(IQnDbObject* e, LONG index, const V3& at, const V3& to) {
    auto point = NewPoint(to);
    if (!point) return E_OUTOFMEMORY;
    if (auto text = QueryTo<IQnDbText>(e)) return text->put_Position(point);
    if (auto ref = QueryTo<IQnDbBlockRef>(e)) return ref->put_InsertPoint(point);
    if (auto arc = QueryTo<IQnGeArc>(e)) {
        // Grip 0 moves the arc, grip 1 turns its start and any other index its end.
        if (index == 0) return Shift(e, at, to);
        ComPtr<IXYZ> cp;
        arc->GetCenter(&cp);
        const V3 c = detail::ReadPoint(cp);
        // A target on the centre has no direction, so no angle can be taken from it.
        if ((to - c).len() <= CMT::GetTol()) return E_INVALIDARG;
        return index == 1 ? arc->put_StartAngle(AngleOf(c, to)) : arc->put_EndAngle(AngleOf(c, to));
    }
    if (QueryTo<IQnGeCircle>(e) || QueryTo<IQnGeEllipse>(e)) return Shift(e, at, to);
    if (auto line = QueryTo<IQnGeLine>(e)) return index == 0 ? line->SetStaPt(point) : line->SetEndPt(point);
    if (auto poly = QueryTo<IQnPolyline>(e)) return poly->SetVertex(index, point);
    if (auto pc = QueryTo<IQnPointCurve>(e)) return pc->SetVertex(index, point);
    return Shift(e, at, to);
}

}  // namespace

HRESULT GripEditCopy(IQnGrip* grip, IXYZ* to, IQnDbObject** changed) {
    if (!grip || !to || !changed) return E_POINTER;
    *changed = nullptr;
    return qn::ComGuard([&]() -> HRESULT {
        ComPtr<IQnDbObject> entity;
        grip->get_Object(&entity);
        if (!entity) return E_UNEXPECTED;
        LONG index = 0;
        grip->get_Index(&index);
        ComPtr<IXYZ> at;
        HRESULT hr = grip->get_Position(&at);
        // A grip that reports success but hands out no point is also an error.
        if (FAILED(hr) || !at) return FAILED(hr) ? hr : E_UNEXPECTED;
        ComPtr<IQnDbObject> copy;
        hr = entity->Clone(&copy);
        if (FAILED(hr)) return hr;
        hr = Apply(copy, index, detail::ReadPoint(at), detail::ReadPoint(to));
        if (FAILED(hr)) return hr;
        if (auto ent = QueryTo<IQnDbEntity>(copy.Get())) ent->Generate();
        // Runs after the edit and Generate, so the box is worked out from the changed copy. The
        // copy is handed out only after this, and `changed` stays null on the earlier failures.
        copy->CalBox();
        *changed = copy.Detach();
        return S_OK;
    });
}

}  // namespace qn::kernel
