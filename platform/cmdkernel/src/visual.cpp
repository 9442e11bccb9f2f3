// CQnCmdImplVisual: the graphics device, the visual manager's layers, highlights and
// drag previews of a command.
#include "qn/cmdkernel/cmdkernel.h"
#include "qn/kernel/kernel.h"

// --- CQnCmdImplVisual --------------------------------------------------------------
namespace {
// Every lookup of the graphics device, visual manager or highlight collection starts here. A null
// document, a document that yields no session and a session without IQnDftSession all come back as
// null, so callers need a single test.
ComPtr<IQnDftSession> DftSession(IQnDocument* doc) {
    if (!doc) return nullptr;
    ComPtr<IQnSession> s;
    doc->GetSession(&s);
    return QueryTo<IQnDftSession>(s.Get());
}
}  // namespace

// The manager is fetched on first use and kept in vis_. A failed fetch leaves it null, so the next
// call tries again. The pointer is returned without an added reference, so callers must not
// release it.
IQnVisualManager* CQnCmdImplVisual::GetVisManager() {
    if (!vis_)
        if (auto s = DftSession(GetQnDocument())) s->GetVisualManager(&vis_);
    return vis_;
}
IQnGiDevice* CQnCmdImplVisual::GetGiDevice() {
    if (!device_)
        if (auto s = DftSession(GetQnDocument())) s->GetGiDevice(&device_);
    return device_;
}
// A missing device still counts in redraws_ and still answers ERR_OK. Mode 0 only marks the device
// dirty; any other value also calls Update at once.
Qarn::ERR CQnCmdImplVisual::Redraw(LONG mode) {
    ++redraws_;
    if (IQnGiDevice* d = GetGiDevice()) {
        d->MakeDirty(TRUE);
        if (mode) d->Update();
    }
    return Qarn::ERR_OK;
}
// Keeps the session's highlight collection and the visual manager's group 1 in step. Either may be
// absent and is then skipped; only a missing session answers ERR_NOTREADY.
Qarn::ERR CQnCmdImplVisual::HighlightDbObject(IQnDbObject* obj, LONG on) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    auto s = DftSession(GetQnDocument());
    if (!s) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbObjColl> high;
    s->GetHighlightColl(&high);
    IQnVisualManager* vis = GetVisManager();
    if (on) {
        POSITION p = nullptr;
        // Find keeps the collection free of duplicates: highlighting the same object twice appends
        // it once.
        if (high && high->Find(obj, &p) != S_OK) high->AddTail(obj, nullptr);
        if (vis) vis->AddVisualObj(1, obj);
    } else {
        if (high) high->RemoveItem(obj);
        if (vis) vis->RemoveVisualObj(1, obj);
    }
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::HighlightDbObjects(IQnDbObjColl* objs, LONG on) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    // Null items are skipped and the result of each call is dropped, so the batch answers ERR_OK
    // even when no session exists.
    for (const ComPtr<IQnDbObject>& o : qn::Items(objs))
        if (o) HighlightDbObject(o, on);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::HandleObject(IQnDisplay* obj, LONG on) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    IQnVisualManager* vis = GetVisManager();
    if (!vis) return Qarn::ERR_NOTREADY;
    // Group 2 keeps these display objects apart from the highlights, which use 1.
    if (on) vis->AddVisualObj(2, obj);
    else vis->RemoveVisualObj(2, obj);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::HandleObjects(IQnDisplayColl* objs, LONG on) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    LONG n = 0;
    objs->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IQnDisplay> d;
        if (SUCCEEDED(objs->GetAt(i, &d)) && d) HandleObject(d, on);
    }
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::RegisterDragObject(IQnDragObj* obj) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    for (auto& d : drags_)
        if (d.Get() == obj) return Qarn::ERR_OK;
    // The command's own list is filled before the manager is asked for, so UnregisterDragObject
    // knows the object even if no manager was there.
    drags_.push_back(obj);
    if (IQnVisualManager* vis = GetVisManager()) {
        ComPtr<IUnknown> u;
        vis->GetDragObjColl(&u);
        auto coll = QueryTo<IQnDragObjColl>(u.Get());
        if (!coll) {
            // Adopt takes the reference GetQCFL hands over; the ComPtr(T*) constructor would add
            // another that nothing releases.
            ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
            ComPtr<IUnknown> made;
            if (list && SUCCEEDED(list->CreateCmdObject(CmdKindDragObjColl, nullptr, &made)) && made) {
                coll = QueryTo<IQnDragObjColl>(made.Get());
                if (coll) vis->SetDragObjColl(coll);
            }
        }
        if (coll) coll->Add(obj);
    }
    return Qarn::ERR_OK;
}
// A null obj unregisters every drag object of this command, and an unknown one changes nothing.
Qarn::ERR CQnCmdImplVisual::UnregisterDragObject(IQnDragObj* obj) {
    // Holds a reference to each erased object, so it stays alive until the shared collection has
    // removed it too.
    std::vector<ComPtr<IQnDragObj>> gone;
    for (auto i = drags_.begin(); i != drags_.end();) {
        if (!obj || i->Get() == obj) {
            gone.push_back(*i);
            i = drags_.erase(i);
        } else {
            ++i;
        }
    }
    if (gone.empty()) return Qarn::ERR_OK;
    if (vis_ || GetQnDocument()) {
        if (IQnVisualManager* vis = GetVisManager()) {
            ComPtr<IUnknown> u;
            vis->GetDragObjColl(&u);
            if (auto coll = QueryTo<IQnDragObjColl>(u.Get()))
                for (auto& g : gone) coll->Remove(g);
        }
    }
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::CursorOn() {
    cursorOn_ = true;
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::CursorOff() {
    cursorOn_ = false;
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::ClearVisualObject(LONG layer) {
    IQnVisualManager* vis = GetVisManager();
    if (!vis) return Qarn::ERR_NOTREADY;
    vis->ClearVisualObj(layer);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::DrawDbObject(IQnDbObject* obj) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    IQnGiDevice* d = GetGiDevice();
    if (!d) return Qarn::ERR_NOTREADY;
    // Success codes such as S_FALSE count as drawn, and the exact failure code is not passed on.
    return SUCCEEDED(obj->Draw(d)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplVisual::SetCursor(IUnknown* cursor) {
    // The context and the manager are told independently; either may be missing and the answer is
    // still ERR_OK.
    if (auto* c = GetCmdContext()) c->SetCursor(cursor);
    if (IQnVisualManager* vis = GetVisManager()) vis->SetCursor(cursor);
    return Qarn::ERR_OK;
}
