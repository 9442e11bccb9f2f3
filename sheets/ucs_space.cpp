/*
 * Finds the space a command works on, looks up its coordinate systems and records a named one as
 * operations of an open step. RecordUcs ties the pieces together: it looks the name up, adds a
 * modify or an add operation, and then, where needed, a set-current operation from
 * MakeSetCurrentUcs. The small lookups accept a null space and return null for it, so their
 * results can be chained.
 */
#include "ucs_space.h"

#include "ucs_rules.h"

namespace qn::sheets {

ComPtr<IQnUcsSpace> FindUcsSpace(IQnDbDraft* database) {
    if (!database) return nullptr;
    ComPtr<IQnOptPath> path;
    ComPtr<IQnDbObject> tail;
    if (SUCCEEDED(database->GetOptPath(&path)) && path) path->GetTail(&tail);
    // The path's tail only decides which kind of space applies; the viewport itself comes from the
    // database. If no active viewport is returned, the current sheet is used instead.
    if (QueryTo<IQnDbViewport>(tail.Get())) {
        ComPtr<IQnDbViewport> viewport;
        if (SUCCEEDED(database->GetActiveViewport(&viewport)) && viewport) return QueryTo<IQnUcsSpace>(viewport.Get());
    }
    ComPtr<IQnDbPaper> sheet;
    if (FAILED(database->GetCurPaper(&sheet)) || !sheet) return nullptr;
    return QueryTo<IQnUcsSpace>(sheet.Get());
}

ComPtr<IQnDbObjMgr> UcsList(IQnUcsSpace* space) {
    ComPtr<IQnDbObjMgr> list;
    if (space) space->GetUcsMgr(&list);
    return list;
}

std::wstring LoadUcsString(unsigned id) {
    // The guard has to stay in scope until the string has been loaded.
    AppResourcesGuard guard;
    return qn::ui::LoadResString(id);
}
std::wstring ReservedUcsName() { return LoadUcsString(kStrReservedUcsName); }

ComPtr<ICoord> FindNamedUcs(IQnUcsSpace* space, const std::wstring& name) {
    ComPtr<ICoord> found;
    if (space) space->FindUcsByName(qn::Bstr(name).Get(), &found);
    return found;
}

bool UcsNameTaken(IQnUcsSpace* space, const std::wstring& name) {
    return FindNamedUcs(space, name) || SameNameNoCase(name, ReservedUcsName());
}

ComPtr<ICoord> CurrentUcs(IQnUcsSpace* space) {
    ComPtr<ICoord> current;
    if (space) space->GetCurrentUcs(&current);
    return current;
}

std::wstring UcsName(ICoord* coord) {
    qn::Bstr name;
    if (coord) coord->get_Name(name.Out());
    return name.Str();
}

bool SameObject(IUnknown* a, IUnknown* b) {
    // COM guarantees a stable pointer per object only for IUnknown, so other interface pointers
    // must not be compared directly.
    ComPtr<IUnknown> ua = QueryTo<IUnknown>(a), ub = QueryTo<IUnknown>(b);
    return ua.Get() == ub.Get();
}

HRESULT MakeSetCurrentUcs(IQnDbObjMgr* list, ICoord* coord, IQnDataBase* database, IQnGiDevice* device,
                          IQnDbOptSetCurrentUcs** out) {
    ComPtr<IQnDbOptSetCurrentUcs> op;
    // The caller's pointer is set only after creation succeeds, and Detach hands it the reference
    // to release.
    HRESULT hr = CreateSetCurrentUcsOperation(&op);
    if (FAILED(hr)) return hr;
    op->SetUcsMgr(list);
    op->SetUcs(QueryTo<IQnDbObject>(coord).Get());
    op->put_DataBase(database);
    if (device) op->SetGiDevice(device);
    *out = op.Detach();
    return S_OK;
}

HRESULT RecordUcs(ScopedTransaction& step, IQnDbDraft* draft, IQnDataBase* database, IQnUcsSpace* space,
                  const std::wstring& name, IXYZ* origin, double angle, bool alwaysCurrent) {
    if (!space || !origin) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        ComPtr<IQnDbObjMgr> list = UcsList(space);
        if (!list) return E_UNEXPECTED;
        // The lookup must precede the recording, since it decides between modifying a member and
        // adding one.
        ComPtr<ICoord> existing = FindNamedUcs(space, name);
        ComPtr<ICoord> made;
        HRESULT hr = CreateCoord(&made);
        if (FAILED(hr)) return hr;
        // The new system is built in full on both paths. For an existing name it only supplies the
        // content of the modify.
        made->RotRndZ(angle);
        made->SetOrigin(origin);
        made->put_Name(qn::Bstr(name).Get());
        ComPtr<ICoord> recorded;
        if (existing) {
            ComPtr<IQnDbOptModify> modify;
            if (FAILED(hr = CreateModifyOperation(&modify))) return hr;
            modify->put_Flag(0);
            modify->SetOldObj(QueryTo<IQnDbObject>(existing.Get()));
            modify->SetNewObj(QueryTo<IQnDbObject>(made.Get()));
            modify->put_DataBase(draft);
            if (step.AddOperation(modify, 0) != Qarn::ERR_OK) return E_FAIL;
            // The modify keeps the old member's identity, so the current-system test and the
            // set-current operation must refer to existing, not to made.
            recorded = existing;
        } else {
            ComPtr<IQnDbOptAdd> add;
            ComPtr<IQnDbObjColl> coll;
            if (FAILED(hr = CreateAddOperation(&add))) return hr;
            if (FAILED(hr = CreateDbObjColl(&coll))) return hr;
            // The add operation takes a collection, so the single new system is wrapped in one.
            if (FAILED(hr = coll->AddTail(QueryTo<IQnDbObject>(made.Get()), nullptr))) return hr;
            add->put_DataBase(database);
            add->SetContainer(list);
            add->SetObjColl(coll);
            if (step.AddOperation(add, 0) != Qarn::ERR_OK) return E_FAIL;
            recorded = made;
        }
        // Skips a redundant set-current when the recorded member is already current, unless the
        // caller asked for one regardless.
        if (!alwaysCurrent && SameObject(CurrentUcs(space).Get(), recorded.Get())) return S_OK;
        ComPtr<IQnDbOptSetCurrentUcs> current;
        // This operation goes in after the modify or add, so that the step records the member
        // before making it current. No device is passed, so none is set on it.
        if (FAILED(hr = MakeSetCurrentUcs(list, recorded, draft, nullptr, &current))) return hr;
        return step.AddOperation(current, 0) == Qarn::ERR_OK ? S_OK : E_FAIL;
    });
}

}  // namespace qn::sheets
