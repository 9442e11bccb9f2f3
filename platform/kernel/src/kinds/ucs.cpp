// The coordinate systems of a space: lookup, the current one, applying it to a device,
// and the set-current-UCS operation (drafting kind 88).
#include "kinds/ucs_space.h"

#include "operations.h"

namespace qn::kernel::detail {

// A current object that has no DbCore passes the live test. One that is not an ICoord ends as null
// through QueryTo.
ComPtr<ICoord> LiveCurrentUcs(IQnDbObjMgr* list) {
    if (!list) return nullptr;
    ComPtr<IQnDbObject> cur;
    if (FAILED(list->GetCurrentObj(&cur)) || !cur) return nullptr;
    DbCore* c = Core(cur.Get());
    if (c ? !c->live() : false) return nullptr;
    return QueryTo<ICoord>(cur.Get());
}

HRESULT UcsSpaceMethods::FindUcsByName(BSTR name, ICoord** coord) {
    if (!coord) return E_POINTER;
    *coord = nullptr;
    ComPtr<IQnDbObjMgr> list;
    if (FAILED(GetUcsMgr(&list)) || !list) return E_UNEXPECTED;
    ComPtr<IQnDbObject> found;
    HRESULT hr = list->FindByName(name, &found);   // live members, without regard to case
    if (FAILED(hr)) return hr;
    ComPtr<ICoord> c = QueryTo<ICoord>(found.Get());
    // A lookup that succeeds without yielding an ICoord gives S_FALSE with *coord null, so a
    // caller must test the pointer, not just SUCCEEDED.
    if (!c) return S_FALSE;
    *coord = c.Detach();
    return S_OK;
}

HRESULT UcsSpaceMethods::GetCurrentUcs(ICoord** coord) {
    if (!coord) return E_POINTER;
    *coord = nullptr;
    ComPtr<IQnDbObjMgr> list;
    if (FAILED(GetUcsMgr(&list)) || !list) return E_UNEXPECTED;
    ComPtr<ICoord> c = LiveCurrentUcs(list);
    // Having no current system is a normal state, not an error. ApplyUcs relies on that: it
    // ignores the result and tests only the pointer.
    if (!c) return S_FALSE;
    *coord = c.Detach();
    return S_OK;
}

HRESULT UcsSpaceMethods::ApplyUcs(IQnGiDevice* device) {
    if (!device) return E_POINTER;
    auto icon = QueryTo<IQnGiUcsIcon>(device);
    if (!icon) return E_NOINTERFACE;
    return qn::ComGuard([&] {
        // The world origin and X axis stand in when no system is current or a getter fails, so the
        // icon falls back to the world system.
        V3 origin{0, 0, 0}, axis{1, 0, 0};
        ComPtr<ICoord> cur;
        GetCurrentUcs(&cur);
        if (cur) {
            ComPtr<IXYZ> o;
            ComPtr<IVector> x;
            if (SUCCEEDED(cur->GetOrigin(&o)) && o) origin = ReadPoint(o);
            if (SUCCEEDED(cur->GetXAxis(&x)) && x) axis = ReadVector(x);
        }
        // The fallback values are mapped too. For a viewport with offset (10, 5) and scale 2, an
        // origin of (3, 4) lands at (16, 13), and the world origin lands at the offset itself.
        origin = PointOnSheet(origin);
        axis = DirectionOnSheet(axis);
        // An X axis standing straight out of the sheet shows as the sheet's own.
        if (!(std::hypot(axis.x, axis.y) > CMT::GetTol())) axis = {1, 0, 0};
        HRESULT hr = icon->SetIconCoord(origin.x, origin.y, axis.x, axis.y);
        if (FAILED(hr)) return hr;
        // Without a holding sheet both flags stay 1, so the icon is shown, at the origin.
        LONG show = 1, atOrigin = 1;
        if (IQnDbPaper* sheet = HoldingSheet()) {
            sheet->get_ShowIconFlag(&show);
            sheet->get_IconAtOriginFlag(&atOrigin);
        }
        icon->SetIconFlags(SheetFlagOn(show) ? TRUE : FALSE, SheetFlagOn(atOrigin) ? TRUE : FALSE);
        device->MakeDirty(TRUE);
        return S_OK;
    });
}

namespace {

class COptSetCurrentUcs : public KObjectRoot, public NodeBase<IQnDbOptSetCurrentUcs> {
public:
    ComPtr<IQnDbObjMgr> list;
    // A null coord is a valid request: it makes the world system current. A null before means that
    // no system was current.
    ComPtr<IQnDbObject> coord, before;
    QN_BEGIN_INTERFACE_MAP(COptSetCurrentUcs)
        QN_INTERFACE_ENTRY(IQnDbOptSetCurrentUcs)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptSetCurrentUcs)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetUcsMgr(IQnDbObjMgr* l) override { return list = l, S_OK; }
    HRESULT SetUcs(IQnDbObject* c) override { return coord = c, S_OK; }

    // The first Do checks what it is given; a refused one changes nothing and stays undone.
    HRESULT Do() override {
        if (first_ && type_ != QNOPTTYPE_UNDO) {
            if (!list) return E_UNEXPECTED;
            if (coord) {
                POSITION pos = nullptr;
                DbCore* c = Core(coord.Get());
                // The list must hold the object, and the object must be a live ICoord. Null has
                // skipped this test.
                if (list->Find(coord, &pos) != S_OK || !pos || !QueryTo<ICoord>(coord.Get()) || (c && !c->live()))
                    return E_INVALIDARG;
            }
        }
        return NodeBase<IQnDbOptSetCurrentUcs>::Do();
    }
    void FirstDo() override {
        // The old current object has to be read before Make replaces it, or undo would have
        // nothing to go back to.
        list->GetCurrentObj(&before);
        Make(coord);
    }
    void Redo() override { Make(coord); }
    void UndoIt() override { Make(before); }

private:
    // A member that left the list since is current no more: the world system is.
    void Make(IQnDbObject* c) {
        if (FAILED(list->SetCurrentObj(c))) list->SetCurrentObj(nullptr);
        // Without a device the list has still changed; only the icon update is left out.
        if (!device_) return;
        ComPtr<IQnDbObject> owner;
        // The space is reached through the list's owner, so the operation needs no pointer to it.
        // An owner without IQnUcsSpace gets no icon update.
        list->GetMgrOwner(&owner);
        if (auto space = QueryTo<IQnUcsSpace>(owner.Get())) space->ApplyUcs(device_);
    }
};

}  // namespace

HRESULT CreateSetCurrentUcsOperation(IUnknown** out) { return make<COptSetCurrentUcs>(out); }

}  // namespace qn::kernel::detail
