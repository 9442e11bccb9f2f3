// The undo-operation objects of the layout sheets: CQnDftOptAddPaper (a new sheet with
// its default viewport and tab), CQnDftOptChangePaper (a switch of the current sheet, or
// a move of a tab), CQnDftOptChangePaperName (a new name of a sheet and its tab) and
// CQnDftOptDeletePaper (the removal of a sheet and its space); and the tab of a sheet that
// a merge inserted.
#include "sheet_operations.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "framework/kernel_objects.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/frame/frame.h"
#include "qn/kernel/walk.h"
#include "sheet_objects.h"
#include "sheet_rules.h"

namespace qn::sheets {
namespace {

// The busy flag of the tab view around the nodes' own tab calls.
class TabBusy {
public:
    // Accepts null, so callers need no test of their own. The flag is set to 1 here and to 0 at
    // the end of the scope, with no memory of its earlier value. Guards must therefore not be
    // nested: the inner one would clear the flag while the outer still runs. This is why
    // GoToSheet, which makes its own guard, is called after a caller's guard has gone out of
    // scope.
    explicit TabBusy(CQnDraftTabView* tabs) : tabs_(tabs) {
        if (tabs_) tabs_->m_bBusy = 1;
    }
    ~TabBusy() {
        if (tabs_) tabs_->m_bBusy = 0;
    }
    // A copy would clear the flag a second time, at the end of its own life, so copying is ruled
    // out.
    TabBusy(const TabBusy&) = delete;
    TabBusy& operator=(const TabBusy&) = delete;

private:
    // Borrowed from the frame, not owned; null when there is no tab view to mark.
    CQnDraftTabView* tabs_;
};

// The tab view of the main window's active view, when it shows this drawing.
CQnDraftTabView* FindTabs(IQnDataBase* db) {
    // Without a document on the tab view, or without a database to compare, the view is returned
    // unchecked. Otherwise the database it shows must be the same COM object as db. A null result
    // is an ordinary case for callers: they then change the drawing alone and leave the tabs as
    // they are.
    CQnDraftTabView* tabs = qn::frame::FindDraftTabView();
    if (!tabs || !tabs->GetQnDocument() || !db) return tabs;
    IQnDocument* doc = tabs->GetQnDocument()->GetQnDocument();
    ComPtr<IQnDataBase> shown;
    if (doc) doc->GetDataBase(&shown);
    return SameObject(shown, db) ? tabs : nullptr;
}

// The operations hide the tab of a removed sheet instead of deleting it, so GetTabNums also counts
// tabs nobody can see. With three tabs of which two are hidden this gives 1, and the checks
// against hiding the last tab refuse. Null gives 0.
int ShownTabs(CQnDraftTabView* tabs) {
    int n = 0;
    for (int i = 0; tabs && i < tabs->GetTabNums(); ++i)
        if (tabs->IsTabShown(i)) ++n;
    return n;
}

// Every image definition drops its pixels (a sheet change shows other images).
void UnloadImageDefinitions(IQnDbDraft* draft) {
    // A drawing without an image definition manager is left as it is. Definitions that are not
    // live are passed over.
    ComPtr<IQnDbObjMgr> defs;
    if (!draft || FAILED(draft->GetImageDefMgr(&defs)) || !defs) return;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(defs, QNSTATUS_LIVE))
        if (auto image = QueryTo<IQnDbImage>(o.Get())) image->UnLoadImage();
}

// When the current sheet is not live (it was just removed and no tab view chose another),
// the first live sheet becomes current.
void KeepLiveCurrent(IQnDbDraft* draft) {
    // Has an effect only after the removal has taken the live status away, so callers run it after
    // KillOrRevive. A current sheet that is still live stays current, and when no live sheet is
    // left nothing is changed.
    ComPtr<IQnDbPaper> cur;
    if (!draft) return;
    draft->GetCurPaper(&cur);
    if (cur && IsLiveObject(QueryTo<IQnDbObject>(cur.Get()))) return;
    ComPtr<IQnDbObjMgr> sheets;
    if (FAILED(draft->GetPaperMgr(&sheets)) || !sheets) return;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE))
        if (auto sheet = QueryTo<IQnDbPaper>(o.Get())) {
            draft->SetCurPaper(sheet);
            return;
        }
}

// Makes a sheet current: through its tab when there is a tab view with a tab for it
// (the tab view makes it the drawing's current sheet), else in the drawing directly.
void GoToSheet(IQnDbDraft* draft, CQnDraftTabView* tabs, IQnDbPaper* sheet) {
    // The two steps complement each other. The tab is activated first, and then the drawing is
    // asked which sheet is current. SetCurPaper is called only if that is not yet the wanted one,
    // which covers a drawing with no tab view, a sheet with no tab, and a tab view that did not
    // switch.
    if (!sheet || !draft) return;
    if (tabs && tabs->FindTab(sheet) >= 0) {
        TabBusy busy(tabs);
        tabs->SetActView(sheet);
    }
    ComPtr<IQnDbPaper> cur;
    draft->GetCurPaper(&cur);
    if (!SameObject(cur, sheet)) draft->SetCurPaper(sheet);
}

// With kill set the objects are invalidated, otherwise they are retrieved. Objects stay in the
// caller's collection either way, so one collection can serve a removal, its undo and its redo.
HRESULT KillOrRevive(IQnDataBase* db, IQnDbObjColl* objs, bool kill) {
    if (!db || !objs) return E_UNEXPECTED;
    return kill ? db->Invalidate(objs, nullptr, VARIANT_FALSE) : db->Retrieve(objs);
}

// ---- the members the three IQnDbOptPaper classes share -------------------------------------
template <class Self>
class CSheetOperation : public qn::ComObjectRoot, public IQnDftOperationImpl<IQnDbOptPaper> {
public:
    // The base interfaces are answered through IQnDbOptPaper, the branch by which the class
    // inherits them.
    QN_BEGIN_INTERFACE_MAP(Self)
        QN_INTERFACE_ENTRY(IQnDbOptPaper)
        QN_INTERFACE_ENTRY2(IQnDbOperation, IQnDbOptPaper)
        QN_INTERFACE_ENTRY2(IQnOperationNode, IQnDbOptPaper)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptPaper)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    HRESULT SetOldObj(IQnDbObject* obj) override { return Hold(m_pOldObj, obj); }
    // What the two objects mean depends on the operation. The switch reads both, the removal reads
    // only the old one, and the addition overwrites both with the sheet that was current and the
    // sheet it makes.
    HRESULT SetNewObj(IQnDbObject* obj) override { return Hold(m_pNewObj, obj); }
    HRESULT SetMgr(IQnDbObjMgr* mgr) override { return Hold(m_pMgr, mgr); }
    HRESULT SetSever(IQnServer* server) override { return Hold(m_pServer, server); }
    HRESULT SetConfig(IQnCfgFileAttribute* config) override { return Hold(m_pConfig, config); }
    // Accepted without being kept; the switch overrides it, because only there can a tab be moved.
    HRESULT SetOldTabIndex(LONG) override { return S_OK; }

protected:
    // The sheet manager given, else the drafting database's.
    ComPtr<IQnDbObjMgr> Sheets() {
        // A manager passed in by SetMgr wins. The result is null when there is neither that nor a
        // drafting database, so callers test it.
        if (m_pMgr) return m_pMgr;
        ComPtr<IQnDbObjMgr> mgr;
        if (auto draft = Draft()) draft->GetPaperMgr(&mgr);
        return mgr;
    }

    ComPtr<IQnDbObject> m_pOldObj;
    ComPtr<IQnDbObject> m_pNewObj;
    ComPtr<IQnDbObjMgr> m_pMgr;
    ComPtr<IQnServer> m_pServer;
    // Optional. The addition looks here for the wish to have a default viewport; without a
    // configuration it makes none.
    ComPtr<IQnCfgFileAttribute> m_pConfig;
};

}  // namespace

// ---- add -----------------------------------------------------------------------------------
class CQnDftOptAddPaper : public CSheetOperation<CQnDftOptAddPaper> {
protected:
    // Builds the sheet in a fixed order: it is named, made live and put in the manager, then given
    // its space name, its viewport and its tab. The sheet that was current is noted on the way for
    // undo. A failure to create or add the sheet ends the operation, while a missing plot record,
    // viewport or tab view does not.
    HRESULT OnFirstDo() override {
        auto draft = Draft();
        if (!draft) return E_UNEXPECTED;
        ComPtr<IQnDbPaper> sheet;
        HRESULT hr = CreateKernelObject<IQnDbPaper>(QNKINDLIST_DRAFT, DbKindPaper, nullptr, &sheet);
        if (FAILED(hr)) return hr;
        sheet->Init();
        auto obj = QueryTo<IQnDbObject>(sheet.Get());
        ComPtr<IQnDbObjMgr> sheets = Sheets();
        if (!obj || !sheets) return E_UNEXPECTED;
        // The plot record's sub-record: the drawing's current default object, when it has one.
        ComPtr<IQnDbObjMgr> defaults;
        ComPtr<IQnDbObject> current;
        ComPtr<IQnPlotRecord> plot;
        if (SUCCEEDED(draft->GetDefaultMgr(&defaults)) && defaults && SUCCEEDED(defaults->GetCurrentObj(&current)) &&
            current && SUCCEEDED(sheet->GetPlotRecord(&plot)) && plot)
            plot->SetSubRecord(current);
        // A layout name of its own ("Layout" and the count of sheets, made different).
        LONG count = 0;
        // Counted before the new sheet joins, so three live sheets give "Layout3". Removed sheets
        // do not count, and so the name may already be in use: with live sheets "Model", "Layout1"
        // and "Layout3" the count is again 3. MakeDifferent, called after the sheet is added, is
        // there for that case.
        sheets->GetStatusCount(QNSTATUS_LIVE, &count);
        sheet->put_Name(qn::Bstr(fmt::format(L"Layout{}", count)).Get());
        // Set before the sheet enters the manager, so that a walk over the live sheets finds it
        // from the start.
        obj->SetStatus(QNSTATUS_LIVE);
        hr = sheets->AddTail(obj, nullptr);
        if (FAILED(hr)) return hr;
        sheets->MakeDifferent(obj);
        // The space block is named after the sheet's identifier.
        ComPtr<IQnDbBlockDef> space;
        // The identifier is read once the sheet is in the manager. A sheet with identifier 57 gets
        // the space name "*SpaceBlock-57".
        LONG pid = 0;
        obj->GetPID(&pid);
        if (SUCCEEDED(sheet->get_SpaceBlock(&space)) && space)
            space->put_Name(qn::Bstr(fmt::format(L"*SpaceBlock-{}", pid)).Get());
        ComPtr<IQnDbObject> before;
        // Must be read before SetCurrentObj below; afterwards the manager would answer with the
        // new sheet, and undo would have no earlier sheet to go back to.
        sheets->GetCurrentObj(&before);
        SetMgr(sheets);
        SetOldObj(before);
        SetNewObj(obj);
        m_pSheet = sheet;
        sheets->SetCurrentObj(obj);
        // Done before the sheet becomes current, so that its viewport is already there when it is
        // first shown.
        if (ViewportWanted()) CreateDefaultViewport(draft, sheet);
        draft->SetCurPaper(sheet);   // the operation path is [sheet]
        // Its tab, at the end, active.
        if (CQnDraftTabView* tabs = FindTabs(m_pDataBase)) {
            TabBusy busy(tabs);
            // The label is read back from the sheet instead of reusing the "Layout" text, because
            // MakeDifferent may have changed the name. A sheet that already has a tab gets no
            // second one.
            if (tabs->FindTab(sheet) < 0) tabs->AddDraftView(SheetNameOf(sheet), tabs->GetTabNums(), sheet, true);
            else tabs->SetActView(sheet);
            m_nTabIndex = tabs->FindTab(sheet);
        }
        MarkModified();
        UnloadImageDefinitions(draft);
        return S_OK;
    }

    // Reverses the addition by hiding the tab and invalidating the sheet. Both objects stay held
    // by this operation, so that redo can bring the same sheet back with its tab instead of making
    // a new one.
    HRESULT OnUndo() override {
        auto draft = Draft();
        if (!draft || !m_pNewObj) return E_UNEXPECTED;
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs) {
            // Looked up afresh by sheet, because tabs may have been moved or added since the first
            // run. The test for the last tab comes before any change, so a refused undo leaves the
            // sheet and its tab as they were.
            const int tab = tabs->FindTab(m_pSheet);
            // Hiding the only tab on show would leave the user on no sheet.
            if (tab >= 0 && tabs->IsTabShown(tab) && ShownTabs(tabs) <= 1) return QN_E_SHEET_LAST_TAB;
            if (tab >= 0) {
                m_nTabIndex = tab;
                TabBusy busy(tabs);
                tabs->ShowTab(tab, 0);
            }
        }
        ComPtr<IQnDbObjColl> coll;
        HRESULT hr = CreateDbObjColl(&coll);
        if (FAILED(hr)) return hr;
        coll->AddTail(m_pNewObj, nullptr);
        hr = KillOrRevive(m_pDataBase, coll, true);
        if (FAILED(hr)) return hr;
        // Back to the sheet that was current before (with its tab), when it is there.
        if (auto old = QueryTo<IQnDbPaper>(m_pOldObj.Get()); old && IsLiveObject(m_pOldObj)) GoToSheet(draft, tabs, old);
        // Covers the case in which the earlier sheet was never known or has been removed too, so
        // GoToSheet was not called and the drawing would still point at the sheet just
        // invalidated.
        KeepLiveCurrent(draft);
        MarkModified();
        UnloadImageDefinitions(draft);
        return S_OK;
    }

    // The sheet is retrieved first, because the steps after it show its tab and make it current,
    // and both need a live sheet.
    HRESULT OnRedo() override {
        auto draft = Draft();
        if (!draft || !m_pNewObj) return E_UNEXPECTED;
        ComPtr<IQnDbObjColl> coll;
        HRESULT hr = CreateDbObjColl(&coll);
        if (FAILED(hr)) return hr;
        coll->AddTail(m_pNewObj, nullptr);
        hr = KillOrRevive(m_pDataBase, coll, false);
        if (FAILED(hr)) return hr;
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs) {
            const int tab = tabs->FindTab(m_pSheet);
            if (tab >= 0) {
                m_nTabIndex = tab;
                TabBusy busy(tabs);
                tabs->ShowTab(tab, 1);
                tabs->SetActiveView(tab);
            }
        }
        // Does the whole switch when there is no tab view; after SetActiveView it mainly makes
        // sure that the drawing agrees with the tab.
        GoToSheet(draft, tabs, m_pSheet);
        MarkModified();
        UnloadImageDefinitions(draft);
        return S_OK;
    }

private:
    bool ViewportWanted() {
        if (!m_pConfig) return false;
        qn::Variant v;
        if (FAILED(m_pConfig->GetValue(qn::Bstr(L"CreateViewport").Get(), v.Out()))) return false;
        // The setting may arrive as a Boolean or as a number. VARIANT_TRUE is -1, so the long
        // value -1 counts as true as well, while a long value of 1 does not. A missing or
        // unreadable setting, or one of another type, means no viewport.
        const VARIANT& raw = *v.Get();
        return (raw.vt == VT_BOOL && raw.boolVal == VARIANT_TRUE) ||
               (raw.vt == VT_I4 && raw.lVal == -1);
    }

    // The extents of the model space (false without a model sheet).
    bool ModelSpaceExtents(IQnDbDraft* draft, Rect* out) {
        // Unites the boxes of the live objects in model space and passes the result, with the
        // model sheet's view window as a fallback, to ModelExtents, which makes the final choice.
        // An empty model space is not a failure: the function then still returns true.
        ComPtr<IQnDbPaper> model;
        if (FAILED(draft->GetModelPaper(&model)) || !model) return false;
        Rect fallback;
        double x = 0, y = 0, w = 0, h = 0;
        model->GetViewWindow(&x, &y, &w, &h);
        // The window comes as a corner and a size, while Rect holds two corners: x 10, y 20, width
        // 100, height 50 becomes (10, 20, 110, 70).
        fallback = {x, y, x + w, y + h};
        ComPtr<IQnDbBlockDef> def;
        model->get_SpaceBlock(&def);
        auto members = QueryTo<IQnDbObjMgr>(def.Get());
        std::optional<Rect> found;
        ComPtr<IBox> box;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(members, QNSTATUS_LIVE)) {
            VARIANT_BOOL can = VARIANT_FALSE;
            // Objects that say they cannot be united, or fail to answer, are left out of the
            // extents.
            if (FAILED(o->CanbeUnion(m_pDevice, &can)) || can != VARIANT_TRUE) continue;
            // A viewport shows model space itself: it does not widen it.
            if (QueryTo<IQnDbViewport>(o.Get())) continue;
            // The first usable object supplies the box and the later ones widen it. The box
            // therefore stays null when no object qualifies, and found stays without a value.
            if (!box) {
                o->GetBox(&box);
            } else {
                o->Union(box);
            }
        }
        if (box) {
            // Starts as true so that a failed IsEmpty call counts as an empty box, and the
            // fallback is used instead of meaningless corners.
            VARIANT_BOOL empty = VARIANT_TRUE;
            box->IsEmpty(&empty);
            if (empty != VARIANT_TRUE) {
                double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
                box->GetMinPosCoord(&x1, &y1, &z1);
                box->GetMaxPosCoord(&x2, &y2, &z2);
                found = Rect{x1, y1, x2, y2};
            }
        }
        *out = ModelExtents(found, fallback, CMT::GetInfinite(), CMT::GetTol());
        return true;
    }

    // Adds a square viewport onto model space and sets the sheet's view to the model extents. It
    // returns no result: if the model sheet or a needed object cannot be had, the new sheet simply
    // stays without a viewport and the addition goes on.
    void CreateDefaultViewport(IQnDbDraft* draft, IQnDbPaper* sheet) {
        Rect e;
        ComPtr<IQnDbPaper> model;
        if (FAILED(draft->GetModelPaper(&model)) || !model || !ModelSpaceExtents(draft, &e)) return;
        ComPtr<IQnDbBlockDef> modelSpace, space;
        model->get_SpaceBlock(&modelSpace);
        sheet->get_SpaceBlock(&space);
        auto members = QueryTo<IQnDbObjMgr>(space.Get());
        ComPtr<IQnDbViewport> vp;
        ComPtr<IXYZ> origin;
        if (!members || FAILED(CreateKernelObject<IQnDbViewport>(QNKINDLIST_DRAFT, DbKindViewport, nullptr, &vp)) ||
            FAILED(CreateXYZ(&origin)))
            return;
        origin->PutXYZ(0, 0, 0);
        // One size serves as both width and height below, whatever the proportions of the extents.
        const ViewportSquare sq = DefaultViewportSquare(e);
        vp->put_On(VARIANT_TRUE);
        vp->put_Mode(21);
        vp->put_ShownBlock(modelSpace);
        vp->put_Scale(1.0);
        vp->put_Flags(3);
        vp->SetCenterSize(sq.cx, sq.cy, sq.size, sq.size);
        vp->put_ViewOffset(origin);
        // The drawing's current attributes.
        ComPtr<IQnAttribData> att;
        // The attribute record is fetched, changed and written back with SetAttData at the end. A
        // layer, line type or color is replaced only if the drawing has a current one; otherwise
        // the viewport keeps its own.
        if (SUCCEEDED(vp->GetAttData(&att)) && att) {
            ComPtr<IQnLayer> layer;
            ComPtr<IQnLineType> lt;
            ComPtr<IQnColor> color;
            float ltScale = 0;
            draft->GetCurLayer(&layer);
            draft->GetCurLineType(&lt);
            draft->GetCurColor(&color);
            if (layer) att->put_Layer(layer);
            if (lt) att->put_LineType(lt);
            if (color) att->put_Color(color);
            att->put_LineWidthFlag(0);
            // A line type scale that cannot be read, or is zero or negative, is replaced by 1.0.
            att->put_LineTypeScale(SUCCEEDED(draft->get_CurLineTypeScale(&ltScale)) && ltScale > 0 ? ltScale : 1.0);
            vp->SetAttData(att);
        }
        auto obj = QueryTo<IQnDbObject>(vp.Get());
        // The viewport needs the live status to be found later, for instance when a switch of
        // sheets resets the drawing positions of the live viewports in a space.
        obj->SetStatus(QNSTATUS_LIVE);
        if (FAILED(members->AddTail(obj, nullptr))) return;
        // Turns the corners back into a corner and a size: (10, 20, 110, 70) becomes x 10, y 20,
        // width 100, height 50. The absolute values keep the size positive if the corners are in
        // reverse order. The camera is given the same window, so the screen matches what the sheet
        // stores.
        sheet->SetViewWindow(e.x1, e.y1, std::fabs(e.Width()), std::fabs(e.Height()));
        ComPtr<IQnGiCamera> camera;
        if (m_pDevice && SUCCEEDED(m_pDevice->GetActiveCamera(&camera)) && camera)
            camera->SetOrtho2D(e.x1, e.y1, std::fabs(e.Width()), std::fabs(e.Height()));
    }

    // The new sheet under its own interface, the same object as m_pNewObj. Undo and redo use it to
    // find the tab, whose number may have changed.
    ComPtr<IQnDbPaper> m_pSheet;
    LONG m_nTabIndex = 0;
};

// ---- switch, or a move of a tab ------------------------------------------------------------
class CQnDftOptChangePaper : public CSheetOperation<CQnDftOptChangePaper> {
public:
    // Together with equal old and new objects, an index other than -1 marks the operation as a
    // move of a tab; see Go.
    HRESULT SetOldTabIndex(LONG index) override {
        m_nOldTabIndex = index;
        return S_OK;
    }

protected:
    // Makes the new sheet current in the manager, then in the tab view, then on the operation
    // path. The work on the viewports lies in between, since it needs to know which sheet was left
    // and which view is now shown. Without a tab view only the manager and the path are changed.
    HRESULT OnFirstDo() override {
        auto draft = Draft();
        if (!draft) return E_UNEXPECTED;
        MarkModified();
        auto target = QueryTo<IQnDbPaper>(m_pNewObj.Get());
        if (auto sheets = Sheets(); sheets && m_pNewObj) sheets->SetCurrentObj(m_pNewObj);
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs) {
            TabBusy busy(tabs);
            tabs->SetActView(target);
        }
        // Leaving model space: every layout's viewports draw afresh when next shown.
        ComPtr<IQnDbPaper> model;
        // The old object tells whether model space was left; a missing model sheet together with a
        // missing old object counts as the same case. The loop starts at 1, so the first tab is
        // not marked.
        draft->GetModelPaper(&model);
        if (tabs && ((!model && !m_pOldObj) || (model && SameObject(model, m_pOldObj))))
            for (int i = 1; i < tabs->GetTabNums(); ++i)
                if (CQnDraftView* view = tabs->GetView(i)) view->SetResetVPDrawPos(1);
        // The mark is used up by the view that is now shown: its live viewports are reset and the
        // flag is cleared. The other marked views keep theirs until a later switch reaches them,
        // so the work is done once for each view and only when it is needed.
        if (CQnDraftView* view = tabs ? tabs->GetViewFromPaper(target) : nullptr; view && view->GetResetVPDrawPos()) {
            ComPtr<IQnDbBlockDef> space;
            if (target) target->get_SpaceBlock(&space);
            for (const ComPtr<IQnDbObject>& o : qn::StatusItems(QueryTo<IQnDbObjMgr>(space.Get()), QNSTATUS_LIVE))
                if (auto vp = QueryTo<IQnDbViewport>(o.Get())) vp->ResetDrawPos();
            view->SetResetVPDrawPos(0);
        }
        ReplaceTop(draft, m_pNewObj);
        UnloadImageDefinitions(draft);
        return S_OK;
    }
    // Both directions share Go, which picks the old or the new sheet as its target.
    HRESULT OnUndo() override { return Go(false); }
    HRESULT OnRedo() override { return Go(true); }

private:
    // The top of the operation path becomes the sheet (and the sheet the current one).
    void ReplaceTop(IQnDbDraft* draft, IQnDbObject* target) {
        // If the sheet is not yet current, SetCurPaper does the work. If it is, as after a switch
        // through the tab view, the path may still have another object on top, so that one is
        // taken off and the sheet put in its place. An object that is not a sheet changes nothing.
        auto sheet = QueryTo<IQnDbPaper>(target);
        if (!sheet) return;
        ComPtr<IQnDbPaper> cur;
        draft->GetCurPaper(&cur);
        if (!SameObject(cur, sheet)) {
            draft->SetCurPaper(sheet);
            return;
        }
        ComPtr<IQnOptPath> path;
        if (FAILED(m_pDataBase->GetOptPath(&path)) || !path) return;
        ComPtr<IQnDbObject> top;
        path->Top(&top);
        path->Pop();
        path->Push(target);
    }

    // Replays the switch in either direction. For a tab move the sheet is the same on both sides
    // and the position in the tab row changes; for a switch the target's tab is activated.
    HRESULT Go(bool redo) {
        auto draft = Draft();
        if (!draft) return E_UNEXPECTED;
        IQnDbObject* target = redo ? m_pNewObj.Get() : m_pOldObj.Get();
        auto sheets = Sheets();
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (!redo && sheets && m_pOldObj) sheets->SetCurrentObj(m_pOldObj);
        if (tabs) {
            TabBusy busy(tabs);
            // A drag still under way is ended first, since the tabs may be reordered or another
            // one activated below.
            if (CQnDraftTabWnd* wnd = tabs->GetTabControl()) wnd->CancelDragMode();
            // The stored index changes place with the present position at each successful move, so
            // the same code serves undo and redo. For a tab moved from 2 to 4, undo moves it from
            // 4 to 2 and stores 4; redo moves it from 2 to 4 and stores 2. When MoveTab refuses,
            // the index is kept.
            const bool tabMove = SameObject(m_pOldObj, m_pNewObj) && m_nOldTabIndex != -1;
            if (tabMove) {
                CQnDraftTabWnd* wnd = tabs->GetTabControl();
                const int from = wnd ? wnd->GetTabOrderPosition() : -1;
                if (wnd && wnd->MoveTab(from, m_nOldTabIndex)) {
                    wnd->SetTabOrderPosition(m_nOldTabIndex);
                    m_nOldTabIndex = from;
                }
            } else {
                tabs->SetActView(QueryTo<IQnDbPaper>(target).Get());
            }
        }
        if (redo && sheets && m_pNewObj) {
            sheets->SetCurrentObj(m_pNewObj);
            m_pNewObj->SetStatus(kSheetShownStatus);
            for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE)) o->DeduceStatus(kSheetShownStatus);
            ComPtr<IQnDbPaper> cur;
            draft->GetCurPaper(&cur);
            if (auto display = QueryTo<IQnDisplay>(cur.Get())) display->Union(nullptr);
        }
        // An undo with no old sheet has no target, and the operation path then stays as it is.
        if (target) ReplaceTop(draft, target);
        MarkModified();
        UnloadImageDefinitions(draft);
        return S_OK;
    }

    // -1 means that no tab was moved; otherwise the position the next undo or redo moves the tab
    // to.
    LONG m_nOldTabIndex = -1;
};

// ---- rename --------------------------------------------------------------------------------
class CQnDftOptChangePaperName : public qn::ComObjectRoot, public IQnDftOperationImpl<IQnDftOptChangePaperName> {
public:
    QN_BEGIN_INTERFACE_MAP(CQnDftOptChangePaperName)
        QN_INTERFACE_ENTRY(IQnDftOptChangePaperName)
        QN_INTERFACE_ENTRY2(IQnDbOperation, IQnDftOptChangePaperName)
        QN_INTERFACE_ENTRY2(IQnOperationNode, IQnDftOptChangePaperName)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDftOptChangePaperName)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    HRESULT SetOldPaperName(BSTR name) override { return qn::ComGuard([&] { m_strOld = Copy(name); }); }
    // The text is copied, because the string belongs to the caller. Null is kept apart from empty:
    // a null new name is refused at the first run, and a null old name means the current sheet.
    HRESULT SetNewPaperName(BSTR name) override { return qn::ComGuard([&] { m_strNew = Copy(name); }); }

protected:
    // Finds the sheet once and holds on to it. Undo and redo then work on that object and need no
    // search by name, which would be unreliable after the name has changed.
    HRESULT OnFirstDo() override {
        auto draft = Draft();
        if (!draft) return E_UNEXPECTED;
        if (!m_strNew) return E_INVALIDARG;
        // The sheet the old name names (exactly, else without regard to case); the current
        // sheet when no live sheet has that name.
        ComPtr<IQnDbObjMgr> sheets;
        draft->GetPaperMgr(&sheets);
        // Two passes, so that an exact match wins wherever it stands. With sheets "PLAN" and
        // "Plan" in that order and the old name "Plan", a single pass ignoring case would rename
        // "PLAN".
        if (m_strOld) {
            for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE))
                if (auto s = QueryTo<IQnDbPaper>(o.Get()); s && SheetNameOf(s) == *m_strOld) {
                    m_pSheet = s;
                    break;
                }
            if (!m_pSheet)
                for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE))
                    if (auto s = QueryTo<IQnDbPaper>(o.Get()); s && EqualNoCase(SheetNameOf(s), *m_strOld)) {
                        m_pSheet = s;
                        break;
                    }
        }
        if (!m_pSheet) draft->GetCurPaper(&m_pSheet);
        if (!m_pSheet) return E_UNEXPECTED;
        // When no old name was given it is taken from the sheet now, before Apply overwrites it;
        // undo would otherwise have nothing to restore.
        if (!m_strOld) m_strOld = SheetNameOf(m_pSheet);
        if (CQnDraftTabView* tabs = FindTabs(m_pDataBase)) {
            // A sheet without a tab of its own falls back to the active tab. Without a tab view
            // the index stays -1 and only the sheet is renamed.
            m_nTabIndex = tabs->FindTab(m_pSheet);
            if (m_nTabIndex < 0) m_nTabIndex = tabs->GetActTab();
        }
        return Apply(*m_strNew);
    }
    HRESULT OnRedo() override { return m_strNew ? Apply(*m_strNew) : E_UNEXPECTED; }
    HRESULT OnUndo() override { return m_strOld ? Apply(*m_strOld) : E_UNEXPECTED; }

private:
    static std::optional<std::wstring> Copy(BSTR s) {
        // The length comes from the string itself, so embedded null characters survive. No value
        // stands for a null pointer.
        if (!s) return std::nullopt;
        return std::wstring(s, SysStringLen(s));
    }
    // Shared by the first run, undo and redo, so that the tab label and the sheet's name change
    // together. The name is written exactly as given: a caller that needs names to be unique must
    // settle that beforehand.
    HRESULT Apply(const std::wstring& name) {
        if (!m_pSheet) return E_UNEXPECTED;
        if (CQnDraftTabView* tabs = FindTabs(m_pDataBase); tabs && m_nTabIndex >= 0) tabs->SetTabLabel(m_nTabIndex, name);
        HRESULT hr = m_pSheet->put_Name(qn::Bstr(name).Get());
        if (FAILED(hr)) return hr;
        MarkModified();
        return S_OK;
    }

    std::optional<std::wstring> m_strOld, m_strNew;
    LONG m_nTabIndex = -1;
    ComPtr<IQnDbPaper> m_pSheet;
};

// ---- delete --------------------------------------------------------------------------------
class CQnDftOptDeletePaper : public CSheetOperation<CQnDftOptDeletePaper> {
public:
    // The test of m_nType leaves out objects that an undo has brought back, since those belong to
    // the drawing again. All items are walked, without a filter on status, because the removed
    // ones are no longer live.
    ~CQnDftOptDeletePaper() override {
        // Released while done: what it removed is gone for good.
        if (m_pRemoved && m_nType == QNOPTTYPE_UNDO)
            for (const ComPtr<IQnDbObject>& o : qn::Items(m_pRemoved)) o->SetStatus(0x400);
    }

protected:
    // Gathers the sheet and its space, hides the tab, then invalidates both objects. The
    // collection is stored only after that has succeeded, so after a failed run undo and redo
    // refuse and the destructor marks nothing.
    HRESULT OnFirstDo() override {
        auto draft = Draft();
        if (!draft || !m_pOldObj) return E_UNEXPECTED;
        ComPtr<IQnDbObjColl> removed;
        HRESULT hr = CreateDbObjColl(&removed);
        if (FAILED(hr)) return hr;
        removed->AddTail(m_pOldObj, nullptr);
        auto sheet = QueryTo<IQnDbPaper>(m_pOldObj.Get());
        if (sheet) {
            ComPtr<IQnDbBlockDef> space;
            sheet->get_SpaceBlock(&space);
            // The space goes into the same collection as the sheet, so the two are removed,
            // restored and finally marked together.
            if (auto s = QueryTo<IQnDbObject>(space.Get())) removed->AddTail(s, nullptr);
        }
        // The tab of the sheet removed.
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs) {
            m_nTabIndex = tabs->FindTab(sheet);
            if (m_nTabIndex < 0) m_nTabIndex = tabs->GetActTab();
            // Refused before anything is changed. A tab that is already hidden passes, because
            // hiding it again takes no visible tab away.
            if (m_nTabIndex >= 0 && tabs->IsTabShown(m_nTabIndex) && ShownTabs(tabs) <= 1) return QN_E_SHEET_LAST_TAB;
            tabs->ShowTab(m_nTabIndex, 0);
        }
        hr = KillOrRevive(m_pDataBase, removed, true);
        if (FAILED(hr)) {
            // The sheet is still there, so its tab is put back on show.
            if (tabs) tabs->ShowTab(m_nTabIndex, 1);
            return hr;
        }
        m_pRemoved = removed;
        // Comes after the invalidation, when the removed sheet no longer counts as live. If it was
        // the current one, another live sheet takes its place.
        KeepLiveCurrent(draft);
        MarkModified();
        return S_OK;
    }
    // The objects are retrieved before the tab is shown, so the tab does not point at a removed
    // sheet. GoToSheet then makes the sheet current, also in a drawing with no tab view.
    HRESULT OnUndo() override {
        auto draft = Draft();
        if (!draft || !m_pRemoved) return E_UNEXPECTED;
        HRESULT hr = KillOrRevive(m_pDataBase, m_pRemoved, false);
        if (FAILED(hr)) return hr;
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs && m_nTabIndex >= 0) {
            TabBusy busy(tabs);
            tabs->ShowTab(m_nTabIndex, 1);
            tabs->SetActiveView(m_nTabIndex);
        }
        GoToSheet(draft, tabs, QueryTo<IQnDbPaper>(m_pOldObj.Get()));
        MarkModified();
        return S_OK;
    }
    HRESULT OnRedo() override {
        auto draft = Draft();
        if (!draft || !m_pRemoved) return E_UNEXPECTED;
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs && tabs->GetTabNums() <= 1) return QN_E_SHEET_LAST_TAB;
        if (tabs && m_nTabIndex >= 0) {
            TabBusy busy(tabs);
            tabs->ShowTab(m_nTabIndex, 0);
        }
        // The collection from the first run is used again, so the space block goes together with
        // the sheet.
        HRESULT hr = KillOrRevive(m_pDataBase, m_pRemoved, true);
        if (FAILED(hr)) return hr;
        KeepLiveCurrent(draft);
        MarkModified();
        return S_OK;
    }

private:
    // The sheet and its space block; null until a removal has succeeded.
    ComPtr<IQnDbObjColl> m_pRemoved;
    LONG m_nTabIndex = -1;
};

// ---- the tab of an inserted sheet ----------------------------------------------------------
namespace {
// Gives a tab to the sheet that a merge brought in and makes that sheet current. It has to run
// after the merge, whose identifier map leads from the source sheet to its copy. It neither
// invalidates nor retrieves the sheet; undo and redo here deal with the tab and the current sheet.
class CInsertedTabOperation : public qn::ComObjectRoot, public IQnDftOperationImpl<IQnDbOperation> {
public:
    QN_BEGIN_INTERFACE_MAP(CInsertedTabOperation)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY2(IQnOperationNode, IQnDbOperation)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOperation)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    ComPtr<IQnDbOptMerge> merge;
    // The sheet's identifier in the source database; the copy in the drawing has another, which
    // MapPID supplies.
    LONG sourcePid = 0;
    std::wstring label;
    LONG index = 0;

protected:
    HRESULT OnFirstDo() override {
        auto draft = Draft();
        if (!draft || !merge) return E_UNEXPECTED;
        LONG pid = 0;
        // Only S_OK counts, so other success codes are treated as "not mapped", as is an
        // identifier of 0. Without the copy there is nothing to give a tab to, and the operation
        // fails before touching the tab view.
        if (merge->MapPID(sourcePid, &pid) != S_OK || pid == 0) return E_FAIL;
        ComPtr<IQnDbObject> obj;
        if (m_pDataBase->Retrieve(pid, &obj) != S_OK || !obj) return E_FAIL;
        m_pSheet = QueryTo<IQnDbPaper>(obj.Get());
        if (!m_pSheet) return E_FAIL;
        // Read before the switch below, since undo returns to this sheet.
        draft->GetCurPaper(&m_pBefore);
        merge.Reset();   // the merge is the transaction's; the tab needs only the sheet
        if (CQnDraftTabView* tabs = FindTabs(m_pDataBase)) {
            TabBusy busy(tabs);
            // A sheet that has a tab already (the model sheet's content merged) keeps it.
            if (!tabs->GetViewFromPaper(m_pSheet)) tabs->AddDraftView(label, index, m_pSheet, true);
            tabs->SetActView(m_pSheet);
        }
        // Outside the block above, so that its busy guard has ended before GoToSheet makes
        // another. It also sets the current sheet when no tab view shows the drawing.
        GoToSheet(draft, FindTabs(m_pDataBase), m_pSheet);
        return S_OK;
    }
    HRESULT OnUndo() override {
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs && m_pSheet) {
            const int tab = tabs->FindTab(m_pSheet);
            TabBusy busy(tabs);
            if (tab >= 0) tabs->ShowTab(tab, 0);
        }
        // Back on the sheet the user was on.
        if (m_pBefore && IsLiveObject(QueryTo<IQnDbObject>(m_pBefore.Get()).Get())) GoToSheet(Draft(), tabs, m_pBefore);
        // Steps in when the earlier sheet is unknown or no longer live.
        KeepLiveCurrent(Draft());
        return S_OK;
    }
    // Uses the sheet found at the first run; the merge is no longer held, so the identifier could
    // not be mapped again.
    HRESULT OnRedo() override {
        CQnDraftTabView* tabs = FindTabs(m_pDataBase);
        if (tabs && m_pSheet) {
            const int tab = tabs->FindTab(m_pSheet);
            TabBusy busy(tabs);
            if (tab >= 0) {
                tabs->ShowTab(tab, 1);
                tabs->SetActiveView(tab);
            }
        }
        GoToSheet(Draft(), tabs, m_pSheet);
        return S_OK;
    }

private:
    ComPtr<IQnDbPaper> m_pSheet;
    ComPtr<IQnDbPaper> m_pBefore;
};
}  // namespace

// Only prepares the operation; the identifier is looked up and the tab made when it runs. On
// success the caller owns the reference in out, and on failure out is null.
HRESULT CreateInsertedTabOperation(IQnDbOptMerge* merge, LONG sourceSheetPid, const std::wstring& label, LONG index,
                                   IQnOperationNode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&]() -> HRESULT {
        ComPtr<IQnOperationNode> node;
        HRESULT hr = qn::CreateComInstance<CInsertedTabOperation>(nullptr, QN_IID(IQnOperationNode), node.ReleaseAndGetVoid());
        if (FAILED(hr)) return hr;
        // The cast is valid because the object was created as this class just above. It goes by
        // way of IQnDbOperation, the same branch by which the interface map hands out
        // IQnOperationNode.
        auto* impl = static_cast<CInsertedTabOperation*>(static_cast<IQnDbOperation*>(node.Get()));
        impl->merge = merge;
        impl->sourcePid = sourceSheetPid;
        impl->label = label;
        impl->index = index;
        *out = node.Detach();
        return S_OK;
    });
}

// ---- the values of a sheet -----------------------------------------------------------------
SheetValues ReadSheetValues(IQnDbPaper* sheet) {
    // A null sheet gives the default values. Without a plot record only the sheet's scale is read,
    // and the plot scale, width and height keep their defaults.
    SheetValues v;
    if (!sheet) return v;
    sheet->get_Scale(&v.scale);
    ComPtr<IQnPlotRecord> plot;
    if (SUCCEEDED(sheet->GetPlotRecord(&plot)) && plot) {
        plot->get_Scale(&v.plotScale);
        plot->get_Width(&v.width);
        plot->get_Height(&v.height);
    }
    return v;
}

namespace {
// The scale is written first, and a failure there leaves the plot record untouched. A sheet that
// reports success but has no plot record still counts as written.
HRESULT WriteSheetValues(IQnDbPaper* sheet, const SheetValues& v) {
    if (!sheet) return E_UNEXPECTED;
    HRESULT hr = sheet->put_Scale(v.scale);
    ComPtr<IQnPlotRecord> plot;
    if (SUCCEEDED(hr)) hr = sheet->GetPlotRecord(&plot);
    if (SUCCEEDED(hr) && plot) {
        plot->put_Scale(v.plotScale);
        plot->put_Width(v.width);
        plot->put_Height(v.height);
    }
    return hr;
}

// Holds two complete sets of values, so each direction is one plain write and does not depend on
// what the sheet holds at that moment.
class CSheetValuesOperation : public qn::ComObjectRoot, public IQnDftOperationImpl<IQnDbOperation> {
public:
    QN_BEGIN_INTERFACE_MAP(CSheetValuesOperation)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY2(IQnOperationNode, IQnDbOperation)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOperation)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    ComPtr<IQnDbPaper> sheet;
    SheetValues before, after;

protected:
    HRESULT OnFirstDo() override { return WriteSheetValues(sheet, after); }
    HRESULT OnRedo() override { return WriteSheetValues(sheet, after); }
    HRESULT OnUndo() override { return WriteSheetValues(sheet, before); }
};
}  // namespace

// The operation changes nothing until it is run. A null sheet is refused here, and on success the
// caller owns the reference in out.
HRESULT CreateSheetValuesOperation(IQnDbPaper* sheet, const SheetValues& values, IQnOperationNode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!sheet) return E_INVALIDARG;
    return qn::ComGuard([&]() -> HRESULT {
        ComPtr<IQnOperationNode> node;
        HRESULT hr = qn::CreateComInstance<CSheetValuesOperation>(nullptr, QN_IID(IQnOperationNode), node.ReleaseAndGetVoid());
        if (FAILED(hr)) return hr;
        auto* impl = static_cast<CSheetValuesOperation*>(static_cast<IQnDbOperation*>(node.Get()));
        impl->sheet = sheet;
        // The values for undo are taken now, not at the first run. The operation should therefore
        // be created just before it is added to a transaction, with no change to the sheet's
        // values in between.
        impl->before = ReadSheetValues(sheet);
        impl->after = values;
        *out = node.Detach();
        return S_OK;
    });
}

// Tries three sources in turn: the global factory list, the COM registration, and the creators of
// the four sheet operations. The results of the first two calls are not examined; whether an
// object was made decides if the next source is tried.
HRESULT CreateSheetOperation(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IUnknown> made;
    if (IQnClassFactoryList* factories = CQnGlobalData::GetQCFL()) {
        factories->CreateInstance(clsid, nullptr, IID_IUnknown, made.ReleaseAndGetVoid());
        // Gives back the reference that came with the factory list.
        factories->Release();
    }
    if (!made) CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IUnknown,
                                made.ReleaseAndGetVoid());
    if (!made) {
        // Stays null for a class other than the four below, which is then reported as not
        // registered.
        HRESULT (*creator)(IUnknown*, REFIID, void**) = nullptr;
        if (clsid == CLSID_QnDftOptAddPaper) creator = ::QnCreateObject_CQnDftOptAddPaper;
        else if (clsid == CLSID_QnDftOptChangePaper) creator = ::QnCreateObject_CQnDftOptChangePaper;
        else if (clsid == CLSID_QnDftOptChangePaperName) creator = ::QnCreateObject_CQnDftOptChangePaperName;
        else if (clsid == CLSID_QnDftOptDeletePaper) creator = ::QnCreateObject_CQnDftOptDeletePaper;
        if (!creator) return REGDB_E_CLASSNOTREG;
        HRESULT hr = creator(nullptr, IID_IUnknown, made.ReleaseAndGetVoid());
        if (FAILED(hr)) return hr;
    }
    // The object was made as a plain IUnknown, whichever source supplied it, and is asked for the
    // wanted interface only here. If it does not have that interface, the local reference is the
    // last one and the object is released.
    return made->QueryInterface(riid, out);
}

}  // namespace qn::sheets

using qn::sheets::CQnDftOptAddPaper;
using qn::sheets::CQnDftOptChangePaper;
using qn::sheets::CQnDftOptChangePaperName;
using qn::sheets::CQnDftOptDeletePaper;
// Placed at global scope, after the using declarations, because CreateSheetOperation refers to the
// creators by global names such as ::QnCreateObject_CQnDftOptAddPaper.
QN_OBJECT_CREATOR(CQnDftOptAddPaper)
QN_OBJECT_CREATOR(CQnDftOptChangePaper)
QN_OBJECT_CREATOR(CQnDftOptChangePaperName)
QN_OBJECT_CREATOR(CQnDftOptDeletePaper)
