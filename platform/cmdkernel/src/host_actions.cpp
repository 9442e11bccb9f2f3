// The host's side of what the user does on the drawing while no command runs: double-
// and right-clicks routed to the edit object of the entity under the cursor, grip drags,
// the view redrawn with the drag previews, and the print and preview messages served.
#include <algorithm>
#include <memory>

#include "hit.h"
#include "qn/cmdkernel/host.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/grip.h"
#include "qn/kernel/render.h"

namespace qn::cmd {

namespace {

// Both kinds of click find their entity through EntityAt, which passes this one tolerance, so a
// double-click and a right-click at the same point pick alike.
constexpr double kPickTolerance = 0.5;

// Null comes back for a null document and for a session without the drafting interface; callers
// test for it and do without the session's part of their work.
ComPtr<IQnDftSession> DftSessionOf(IQnDocument* doc) {
    if (!doc) return nullptr;
    ComPtr<IQnSession> s;
    doc->GetSession(&s);
    return QueryTo<IQnDftSession>(s.Get());
}

// The point lies on the sheet plane, with z fixed at 0. On null, DragGrip gives up with
// E_OUTOFMEMORY, while ClickedEntity just leaves the edit position unset.
ComPtr<IXYZ> NewPoint(double x, double y) {
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    if (!list || FAILED(list->CreateSupportObject(SupportKindPoint, nullptr, &u)) || !u) return nullptr;
    auto p = QueryTo<IXYZ>(u.Get());
    if (p) p->PutXYZ(x, y, 0);
    return p;
}

// The grips of an entity (null when it has none or is no entity).
ComPtr<IQnGripColl> GripsOf(IQnDbObject* entity) {
    auto ent = QueryTo<IQnDbEntity>(entity);
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    if (!ent || !list || FAILED(list->CreateDbObject(DbKindGripColl, nullptr, &u)) || !u) return nullptr;
    auto grips = QueryTo<IQnGripColl>(u.Get());
    // The collection is created empty and the entity fills it, so each call reads the grips as
    // they stand now.
    if (!grips || FAILED(ent->GetGrips(nullptr, grips))) return nullptr;
    return grips;
}

// Every refusal is E_INVALIDARG, even "a command is running"; the text alone tells the cases
// apart, and it is dropped when the caller passes no string.
HRESULT Refuse(std::wstring* why, std::wstring text) {
    if (why) *why = std::move(text);
    return E_INVALIDARG;
}

}  // namespace

// Layers go from bottom to top: sheet, visual objects, drag objects, icon. With fit false the
// device keeps its present view, which RedrawDrag relies on during a drag.
HRESULT RenderView(IQnDocument* doc, IQnGiDevice* device, bool fit) {
    if (!doc || !device) return E_POINTER;
    ComPtr<IQnDataBase> db;
    doc->GetDataBase(&db);
    auto draft = QueryTo<IQnDbDraft>(db.Get());
    ComPtr<IQnDbPaper> paper;
    if (draft) draft->GetCurPaper(&paper);
    if (!paper) return E_UNEXPECTED;
    // Once this has succeeded no path returns before EndScene, so the scene is closed even when
    // drawing the sheet fails.
    HRESULT hr = device->BeginScene();
    if (FAILED(hr)) return hr;
    device->Clear();
    device->SetDefaultPen();
    if (fit) qn::gi::FitSheet(paper, device, 0.05);
    // A failure here is kept for the return value but does not stop the layers above; it takes
    // precedence over a failure of EndScene.
    hr = qn::gi::DrawSheet(paper, device);
    if (auto session = DftSessionOf(doc)) {
        ComPtr<IQnVisualManager> vis;
        session->GetVisualManager(&vis);
        if (vis) {
            // The pen is pushed and popped around each group, so whatever the visual objects set
            // does not carry over to the drag objects or the icon.
            device->PushPen();
            device->SetDefaultPen();
            vis->DrawVisualObjs(device);
            device->PopPen();
            ComPtr<IUnknown> u;
            vis->GetDragObjColl(&u);
            if (auto drags = QueryTo<IQnDragObjColl>(u.Get())) {
                // The present state is read first and put back whole after DrawAll, so the drag
                // bit is on for these objects alone and stays on if it was on before.
                DWORD state = 0;
                device->GetDeviceState(&state);
                device->SetDeviceState(state | QNGI_STATE_DRAG);
                device->PushPen();
                device->SetDefaultPen();
                drags->DrawAll(device);
                device->PopPen();
                device->SetDeviceState(state);
            }
        }
    }
    // The coordinate-system icon the device shows (IQnGiUcsIcon), over everything.
    if (auto icon = QueryTo<IQnGiUcsIcon>(device)) icon->DrawUcsIcon();
    HRESULT end = device->EndScene();
    return FAILED(hr) ? hr : FAILED(end) ? end : hr;  // S_FALSE: the sheet's nested content met its bound
}

// Does nothing without a drafting session or a device, and the result of the drawing is dropped.
void Host::RedrawDrag() {
    auto session = DftSessionOf(doc_);
    ComPtr<IQnGiDevice> device;
    if (session) session->GetGiDevice(&device);
    if (device) RenderView(doc_, device, false);
}

// --- edit objects ----------------------------------------------------------------------
HRESULT Host::RegisterEditObject(LONG kind, REFCLSID clsid, EditObjectFactory factory) {
    // A second registration for the same kind replaces the first. An empty factory is allowed:
    // EditObjectFor then creates the object from the class ID.
    return qn::ComGuard([&] { editObjects_[kind] = {clsid, std::move(factory)}; });
}

// Past the pointer check, out is null unless the result is S_OK. A kind with no registration gives
// S_FALSE, which passes SUCCEEDED, so callers must test the object as well as the result.
HRESULT Host::EditObjectFor(IQnDbObject* entity, IQnEditObject** out) {
    if (!entity || !out) return E_POINTER;
    *out = nullptr;
    LONG kind = 0;
    entity->GetKind(&kind);
    auto it = editObjects_.find(kind);
    if (it == editObjects_.end()) return S_FALSE;
    ComPtr<IQnEditObject> eo;
    HRESULT hr;
    if (it->second.factory) {
        hr = it->second.factory(&eo);
    } else {
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        hr = list ? list->CreateInstance(it->second.clsid, nullptr, QN_IID(IQnEditObject), eo.ReleaseAndGetVoid())
                  : E_UNEXPECTED;
    }
    if (FAILED(hr)) return hr;
    // A factory may report success and still hand back nothing; that counts as a failure here, not
    // as "no edit object".
    if (!eo) return E_UNEXPECTED;
    // The context is set before the object is handed out, so a caller never receives one that
    // refused its context.
    hr = eo->SetCmdContext(ctx_);
    if (FAILED(hr)) return hr;
    *out = eo.Detach();
    return S_OK;
}

ComPtr<IQnDbObject> Host::EntityAt(double x, double y, std::wstring* why) const {
    std::wstring dummy;
    ComPtr<IQnDataBase> db;
    if (doc_) doc_->GetDataBase(&db);
    // HitTestEntity is given a string in every case, so callers that want no reason may pass null.
    return HitTestEntity(db, x, y, kPickTolerance, why ? why : &dummy);
}

// A null entity empties the selection. The status flag on each object and the membership of the
// collection are two records of one fact and are changed together here.
HRESULT Host::SelectOnly(IQnDbObject* entity) {
    auto session = DftSessionOf(doc_);
    if (!session) return E_NOINTERFACE;
    ComPtr<IQnSelectionSet> set;
    session->GetSelectionSet(&set);
    ComPtr<IQnDbObjColl> coll;
    if (set) set->GetObjColl(&coll);
    if (!coll) return E_UNEXPECTED;
    // Flags are cleared while the collection still lists the objects; after RemoveAll there would
    // be no way to reach them and they would stay marked as selected.
    for (const ComPtr<IQnDbObject>& o : qn::Items(coll))
        if (o) o->ClearStatus(QNSTATUS_SELECTED);
    coll->RemoveAll();
    if (entity) {
        coll->AddTail(entity, nullptr);
        entity->SetStatus(QNSTATUS_SELECTED);
    }
    // Told last, when the collection and the flags agree again.
    set->SelectionChanged();
    return S_OK;
}

// The grips of an entity on show, on visual layer 2.
void Host::ShowGrips(IQnDbObject* entity) {
    auto session = DftSessionOf(doc_);
    if (!session) return;
    ComPtr<IQnVisualManager> vis;
    session->GetVisualManager(&vis);
    if (!vis) return;
    // Layer 2 is emptied first, so an entity without grips still takes the previous entity's grips
    // off the view.
    vis->ClearVisualObj(2);
    auto grips = GripsOf(entity);
    LONG n = 0;
    if (grips) grips->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IQnGrip> g;
        if (SUCCEEDED(grips->GetAt(i, &g)) && g) vis->AddVisualObj(2, g);
    }
}

HRESULT Host::RunMenuEntry(const qn::ui::MenuItem& entry, std::wstring* why) {
    // An entry without a key names no command: nothing runs, and S_FALSE lets callers treat it as
    // no failure.
    if (entry.key.empty()) return S_FALSE;
    InitParams params;
    // An entry without a parameter leaves the string at its InitParams default, rather than
    // passing an empty string marked as not null.
    if (!entry.param.empty()) {
        params.s = entry.param;
        params.sNull = false;
    }
    HRESULT hr = Run(entry.key, params);
    if (FAILED(hr)) return Refuse(why, L"the menu entry's command " + entry.key + L" cannot run");
    return S_OK;
}

// The start of a click on the drawing: no command may run; the entity at the point
// becomes the selection; its edit object, when its kind has one, is made and told where.
HRESULT Host::ClickedEntity(double x, double y, std::wstring* why, ComPtr<IQnEditObject>* eo) {
    if (Running()) return Refuse(why, L"a command is running");
    // The point is tested before anything changes, so a click on empty space leaves the selection
    // and a command still held as they were.
    auto entity = EntityAt(x, y, why);
    if (!entity) return E_INVALIDARG;
    // Running() was false, so a command still held here is over; it is finished before the edit
    // object starts work.
    if (cmd_) Finish();
    SelectOnly(entity);
    HRESULT hr = EditObjectFor(entity, &*eo);
    if (FAILED(hr)) return Refuse(why, L"the entity's edit object cannot be made");
    if (*eo)
        if (auto at = NewPoint(x, y)) (*eo)->SetEditPosition(at);
    return S_OK;
}

HRESULT Host::DoubleClick(double x, double y, std::wstring* why) {
    ComPtr<IQnEditObject> eo;
    // ComPtr's own & yields the address of the interface pointer inside it, so std::addressof is
    // needed to pass the ComPtr itself.
    HRESULT hr = ClickedEntity(x, y, why, std::addressof(eo));
    if (FAILED(hr)) return hr;
    if (eo) {
        // NORMAL stands when the edit object gives no answer, and the double-click then does no
        // more than select the entity.
        LONG action = QNDBLCLICKACTION_NORMAL;
        eo->GetDblClickAction(&action);
        if (action == QNDBLCLICKACTION_USER) {
            // The mode is set before EditObject, so the object can tell a double-click from a menu
            // choice when it starts.
            eo->SetEditMode(QNEDITMODE_DCLICK);
            eo->EditObject();
        }
    }
    AfterCall();
    return S_OK;
}

HRESULT Host::RightClick(double x, double y, std::wstring* why) {
    ComPtr<IQnEditObject> eo;
    HRESULT hr = ClickedEntity(x, y, why, std::addressof(eo));
    if (FAILED(hr)) return hr;
    std::wstring menuName = kEntityMenuName;
    if (eo) {
        qn::Bstr name;
        // The test is for S_OK exactly: S_FALSE or an empty name falls back to the entity menu.
        if (eo->GetRKeyEditMenu(name.Out()) == S_OK && !name.View().empty()) menuName = name.Str();
    }
    if (!qn::ui::FindNamedMenu(menuName)) return Refuse(why, L"the host has no menu " + menuName);
    auto chosen = qn::ui::TrackNamedMenu(menuName);
    if (chosen && eo) {
        eo->SetEditMode(QNEDITMODE_POPMENU);
        // The edit object gets the entry's key, or its number as text when it has no key: an entry
        // with id 12 and no key arrives as "12".
        const std::wstring id = chosen->key.empty() ? std::to_wstring(chosen->id) : chosen->key;
        eo->SetChoiceMenuID(qn::Bstr(id).Get());
    }
    AfterCall();
    // Tested after the edit object has heard of the choice: if that started a command, the entry's
    // own command is not run on top of it.
    if (chosen && !Running()) return FAILED(RunMenuEntry(*chosen, why)) ? E_INVALIDARG : S_OK;
    return S_OK;
}

HRESULT Host::DragGrip(IQnDbObject* entity, LONG index, double x, double y, std::wstring* why) {
    if (!entity) return E_POINTER;
    if (Running()) return Refuse(why, L"a command is running");
    if (cmd_) Finish();
    auto grips = GripsOf(entity);
    LONG n = 0;
    if (grips) grips->GetCount(&n);
    ComPtr<IQnGrip> grip;
    // The range is tested before GetAt: with 3 grips, 0 to 2 pass, while -1 and 3 are refused.
    if (index < 0 || index >= n || FAILED(grips->GetAt(index, &grip)) || !grip)
        return Refuse(why, L"the entity has " + std::to_wstring(n) + L" grips (0 to " + std::to_wstring(n - 1) + L")");
    auto session = DftSessionOf(doc_);
    SelectOnly(entity);
    ShowGrips(entity);
    grip->Magnet(VARIANT_TRUE);
    if (session) session->SetCurrentGrip(grip);
    auto to = NewPoint(x, y);
    if (!to) return E_OUTOFMEMORY;

    ComPtr<IQnEditObject> eo;
    HRESULT hr = EditObjectFor(entity, &eo);
    if (FAILED(hr)) return Refuse(why, L"the entity's edit object cannot be made");
    qn::Bstr floatMenu;
    if (eo) {
        LONG modes = 0;
        ComPtr<IXYZ> base;
        eo->GetGripEditBaseInfo(grip, &modes, &base);
        // An edit object that offers no float menu leaves the name empty, which sends the drag to
        // the host's own edit below.
        if (eo->GetGripFloatMenu(grip, floatMenu.Out()) != S_OK) floatMenu = qn::Bstr();
    }
    if (!floatMenu.View().empty()) {
        // The grip's float menu: the chosen entry's command takes the drop point.
        auto chosen = qn::ui::TrackNamedMenu(floatMenu.Str());
        // A float menu replaces the host's edit altogether: when it is dismissed the entity stays
        // unchanged and the call still succeeds.
        if (chosen) {
            hr = RunMenuEntry(*chosen, why);
            if (FAILED(hr)) return hr;
            // An entry without a key, or a command that ended at once, leaves nothing running to
            // take the point.
            if (Running()) {
                std::wstring err;
                Feed(Input::At(x, y), &err);
            }
        }
        AfterCall();
        return S_OK;
    }
    // The host's own grip edit: the entity as the drag changes it, one undo step.
    ComPtr<IQnDbObject> changed;
    // The move is worked out on a copy, so a grip that cannot go there leaves the entity
    // untouched; the transaction then writes the copy over it.
    hr = qn::kernel::GripEditCopy(grip, to, &changed);
    if (FAILED(hr) || !changed) return Refuse(why, L"the grip cannot move there");
    ComPtr<IQnTransaction> t;
    if (session_) session_->CreateTransaction(&t);
    if (!t) return E_UNEXPECTED;
    hr = t->Begin(0);
    if (SUCCEEDED(hr)) hr = t->ModifyDbObject(changed, entity, 0);
    if (SUCCEEDED(hr)) hr = t->Commit(0);
    else t->Abort();
    if (FAILED(hr)) return Refuse(why, L"the grip edit cannot be recorded");
    if (session) session->SetCurrentGrip(nullptr);
    // Read and shown again, since the grips on layer 2 were taken before the entity changed.
    ShowGrips(entity);
    AfterCall();
    return S_OK;
}

// --- print and preview -----------------------------------------------------------------
HRESULT Host::ServePrint(LONG number, IQnMessage* m) {
    return qn::ComGuard([&] {
        qn::Variant v;
        m->get_varParam(v.Out());
        ComPtr<IUnknown> carried;
        // Both variant types keep their pointer in the same place, and IDispatch is an IUnknown.
        // The ComPtr takes its own reference, so the object outlives the variant.
        if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) carried = v->punkVal;
        switch (number) {
            case 2061: {
                // Starting from a fresh state puts the sheet position back and drops the earlier
                // sheets; a carried object that is no collection leaves the count at its default.
                preview_ = PreviewState{};
                preview_.open = true;
                preview_.sheets = carried;
                if (auto coll = QueryTo<IQnDbObjColl>(carried.Get())) coll->GetCount(&preview_.sheetCount);
                break;
            }
            case 2074:
            case 3249:
            case 3252:
                // All three are recorded, but the carried object is kept for 2074 alone, and
                // onPrint hears of 2074 alone.
                printRequests_.push_back({number, number == 2074 ? carried : nullptr});
                if (number == 2074 && onPrint) onPrint(m);
                break;
            case 3250:
                // The sheet counts from 0 and stops at the last: with 3 sheets it goes 0, 1, 2 and
                // stays there. A count of 0 is taken as 1, so the sheet stays at 0.
                if (preview_.open && preview_.sheet + 1 < std::max<LONG>(1, preview_.sheetCount)) ++preview_.sheet;
                break;
            case 3251:
                if (preview_.open && preview_.sheet > 0) --preview_.sheet;
                break;
            case 3253:
                // The preview's sheet changed: the running command (the preview's default
                // command) hears of it.
                if (Running()) {
                    if (auto t = QueryTo<IQnTarget>(cmd_.Get())) {
                        LONG r = QNMSGRET_Ignore;
                        t->RespondMessage(m, target_, &r);
                    }
                }
                break;
        }
        return S_OK;
    });
}

// Lets go of the sheets held since message 2061.
void Host::ClosePreview() { preview_ = PreviewState{}; }

}  // namespace qn::cmd
