// The OLE object commands: insert, convert, links, open and properties. Each does its
// work in one OnExecute and ends itself; none asks for input on the command line.
//
// The client items of a drawing's OLE objects live in the OLE document of the host's
// active frame; the dialogs are the class library's (qn/frame/ole.h). Where this differs
// from the class library's own behaviour, it is to keep the drawing sound: a refused
// insert leaves no item behind in the document, the Links dialog counts an object on any
// sheet or in any block as live and puts back every item it set aside whatever happens,
// the insert's exclusion list counts only the class ids it holds, files of the
// application's own formats are told by their content as well as their name, and a
// scale set in the properties dialog is one undo step.
#include <exception>
#include <unordered_set>
#include <vector>

#include "framework/command_impl.h"
#include "images/ole_properties_dlg.h"
#include "images/ole_shared.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/frame/ole.h"
#include "qn/kernel/ole.h"
#include "qn/kernel/walk.h"
#include "qn/ui/service.h"

namespace {

constexpr UINT kIdsInsertFailed = 6082;
constexpr wchar_t kClientItemClass[] = L"CQnDftOleClientItem";

// The class library's document and view of a frame window.
struct OleFrame {
    COleDocument* document = nullptr;
    CView* view = nullptr;
};

OleFrame FrameOf(CWnd* mainWindow) {
    OleFrame f;
    auto* main = dynamic_cast<CFrameWnd*>(mainWindow);
    CFrameWnd* active = main ? main->GetActiveFrame() : nullptr;
    if (!active) return f;
    f.document = dynamic_cast<COleDocument*>(active->GetActiveDocument());
    f.view = active->GetActiveView();
    return f;
}

// The main window of the thread (convert, links, open).
OleFrame ThreadFrame() { return FrameOf(AfxGetMainWnd()); }

// The main window the host names for the document (insert): its server's external
// application.
OleFrame HostFrame(IQnDocument* doc) {
    ComPtr<IQnServer> server;
    if (doc) doc->GetServer(&server);
    ComPtr<IUnknown> app;
    if (server) server->GetExternalApp(&app);
    HWND main = nullptr;
    if (auto ext = QueryTo<IQnExternalApp>(app.Get())) ext->GetMainWnd(&main);
    return FrameOf(qn::os::Window::FromHandle(main));
}

ComPtr<IQnOleClientItem> ItemOf(IQnDbOleEntity* entity) {
    ComPtr<IQnOleClientItem> item;
    if (entity) entity->GetClientItem(&item);
    return item;
}

// An entity still without a rectangle gets the item's extent (millimetres as drawing
// units) centred in the view the device shows, else at the origin.
void PlaceAtViewCentre(IQnDbOleEntity* entity, IQnOleClientItem* item, IQnGiDevice* device) {
    double l = 0, t = 0, r = 0, b = 0;
    entity->GetItemRect(&l, &t, &r, &b);
    if (r != l && t != b) return;
    LONG cx = 0, cy = 0;
    if (FAILED(item->GetCachedExtent(&cx, &cy)) || cx <= 0 || cy <= 0) cx = cy = 2540;
    double x = 0, y = 0;
    double vl = 0, vr = 0, vb = 0, vt = 0;
    if (device && SUCCEEDED(device->GetOrtho2D(&vl, &vr, &vb, &vt)) && vr > vl && vt > vb)
        x = (vl + vr) / 2, y = (vb + vt) / 2;
    const double w = cx / 100.0, h = cy / 100.0;
    entity->SetItemRect(x - w / 2, y + h / 2, x + w / 2, y - h / 2);
}

// Puts the items the Links command set aside back into the document, in order, on every
// way out.
class SetAside {
public:
    explicit SetAside(COleDocument* doc) : doc_(doc) {}
    ~SetAside() {
        for (auto& item : items_) doc_->AddItem(item);
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    void Take(IQnOleClientItem* item) {
        items_.emplace_back(item);
        doc_->RemoveItem(item);
    }

private:
    COleDocument* doc_;
    std::vector<ComPtr<IQnOleClientItem>> items_;
};

// The client items of every live OLE entity of the drawing: on any sheet, in any block.
std::unordered_set<IUnknown*> LiveItems(IQnDbDraft* draft) {
    std::unordered_set<IUnknown*> live;
    auto visit = [&](IQnDbObjMgr* space) {
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) {
            auto item = ItemOf(QueryTo<IQnDbOleEntity>(o.Get()).Get());
            if (!item) continue;
            live.insert(QueryTo<IUnknown>(item.Get()).Get());  // the entity holds it
        }
    };
    ComPtr<IQnDbObjMgr> sheets, blocks;
    if (draft) {
        draft->GetPaperMgr(&sheets);
        draft->GetBlockDefMgr(&blocks);
    }
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE)) {
        ComPtr<IQnDbBlockDef> space;
        if (auto sheet = QueryTo<IQnDbPaper>(o.Get())) sheet->get_SpaceBlock(&space);
        visit(QueryTo<IQnDbObjMgr>(space.Get()).Get());
    }
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(blocks, QNSTATUS_LIVE))
        visit(QueryTo<IQnDbObjMgr>(o.Get()).Get());
    return live;
}

}  // namespace

// --- Insert ------------------------------------------------------------------------------
class CQnOleInsert : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        ClearSelectionAndHighlights();
        const OleFrame frame = HostFrame(GetQnDocument());
        COleInsertDialog dlg(IOF_SELECTCREATENEW);
        const std::vector<CLSID> excluded = ExclusionList();
        dlg.m_io.lpClsidExclude = excluded.data();
        dlg.m_io.cClsidExclude = static_cast<UINT>(excluded.size());
        INT_PTR answer;
        {
            AppResourcesGuard guard;
            answer = dlg.DoModal();
        }
        if (answer != IDOK) return FinishCommand(0, -1);

        ComPtr<IQnDbOleEntity> entity;
        if (FAILED(CreateKernelObject(QNKINDLIST_DRAFT, DbKindOleEntity, nullptr, &entity)) || !entity) {
            Refuse(nullptr);
            return FinishCommand(0, -1);
        }
        if (!MakeItem(dlg, entity, frame)) {
            Refuse(entity);
            entity = nullptr;
        }
        if (entity) {
            ScopedTransaction step(*this, 0);
            auto obj = QueryTo<IQnDbObject>(entity.Get());
            if (!step.Begun() || step.AddDbObject(obj, 0, -1) != Qarn::ERR_OK || step.Commit(0) != Qarn::ERR_OK)
                entity->AttachDocument(nullptr);  // not in the drawing: its item leaves the document
            Redraw(0);
        }
        return FinishCommand(0, -1);
    }

private:
    // The object factories of the application's document templates (in template order,
    // those without one skipped), then the application's own three servers. Only the
    // ids found are listed, and the count says so.
    static std::vector<CLSID> ExclusionList() {
        std::vector<CLSID> ids;
        for (const CDocTemplate& t : AfxGetApp()->docTemplates)
            if (t.objectFactory != GUID_NULL) ids.push_back(t.objectFactory);
        for (const wchar_t* id : OwnDocumentServerClassIds()) {
            CLSID c{};
            if (SUCCEEDED(CLSIDFromString(id, &c))) ids.push_back(c);
        }
        return ids;
    }

    // Steps 1 to 5 of the insertion, under the application's wait cursor. False for a
    // refusal (a file of the application's own, an item that could not be made, anything
    // thrown on the way).
    bool MakeItem(COleInsertDialog& dlg, IQnDbOleEntity* entity, const OleFrame& frame) {
        CWinApp* app = AfxGetApp();
        app->BeginWaitCursor();
        struct EndWait {
            CWinApp* app;
            ~EndWait() { app->EndWaitCursor(); }
        } endWait{app};
        try {
            entity->SetClientItemClass(qn::Bstr(kClientItemClass).Get());
            if (frame.document) entity->AttachDocument(frame.document->GetOleContainer());
            auto item = ItemOf(entity);
            if (!item) return false;
            const UINT type = dlg.GetSelectionType();
            if ((type == COleInsertDialog::insertFromFile || type == COleInsertDialog::linkToFile) &&
                IsOwnDocumentFile(dlg.GetPathName()))
                return false;
            if (!dlg.CreateItem(item)) return false;
            if (type == COleInsertDialog::createNewItem) entity->DoVerb(OLEIVERB_OPEN, nullptr);
            PlaceAtViewCentre(entity, item, GetGiDevice());
            if (frame.document) frame.document->UpdateAllViews(nullptr, 0, nullptr);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The entity goes, and its item with it: nothing is left in the document.
    void Refuse(IQnDbOleEntity* entity) {
        if (entity) {
            entity->AttachDocument(nullptr);
            if (auto item = ItemOf(entity)) item->Delete();
        }
        AppResourcesGuard guard;
        qn::ui::MessageBoxById(kIdsInsertFailed, MB_OK, static_cast<UINT>(-1));
    }
};
QN_OBJECT_CREATOR(CQnOleInsert)

// --- Convert -----------------------------------------------------------------------------
class CQnOleConvert : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (auto entity = SingleSelectedOleEntity(GetPreselection())) Convert(entity);
        return FinishCommand(0, -1);
    }

private:
    void Convert(IQnDbOleEntity* entity) {
        ComPtr<IQnDbOleEntity> copyEntity;
        if (FAILED(CreateKernelObject(QNKINDLIST_DRAFT, DbKindOleEntity, nullptr, &copyEntity))) return;
        auto copy = QueryTo<IQnDbObject>(copyEntity.Get());
        if (!copy || FAILED(copy->CopyFrom(QueryTo<IQnDbObject>(entity).Get()))) return;
        auto item = ItemOf(copyEntity);
        VARIANT_BOOL has = VARIANT_FALSE;
        if (!item || FAILED(item->HasOleObject(&has)) || !has) return;
        COleConvertDialog dlg(item, CF_SELECTCONVERTTO, nullptr);
        {
            AppResourcesGuard guard;
            if (dlg.DoModal() != IDOK) return;
        }
        if (!dlg.DoConvert(item)) return;
        ComPtr<IQnDbOptModify> op;
        if (FAILED(CreateModifyOperation(&op)) || !op) return;
        op->put_DataBase(GetDbDraft());
        op->put_Flag(0);
        op->SetOldObj(QueryTo<IQnDbObject>(entity).Get());
        op->SetNewObj(copy);
        ScopedTransaction step(*this, 0);
        if (!step.Begun() || step.AddOperation(op, 0) != Qarn::ERR_OK || step.Commit(0) != Qarn::ERR_OK) return;
        ClearSelectionAndHighlights();
        Redraw(0);
    }
};
QN_OBJECT_CREATOR(CQnOleConvert)

// --- Links -------------------------------------------------------------------------------
class CQnOleLinks : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        const OleFrame frame = ThreadFrame();
        if (frame.document) {
            // Items of no live entity (erased ones) are set aside while the dialog shows
            // the document's links, and come back afterwards in their order.
            const auto live = LiveItems(GetDbDraft());
            SetAside aside(frame.document);
            for (auto& item : frame.document->GetClientItems())
                if (!live.count(QueryTo<IUnknown>(item.Get()).Get())) aside.Take(item);
            COleLinksDialog dlg(frame.document, frame.view, 0);
            AppResourcesGuard guard;
            dlg.DoModal();
        }
        Redraw(0);
        return FinishCommand(0, -1);
    }
};
QN_OBJECT_CREATOR(CQnOleLinks)

// --- Open --------------------------------------------------------------------------------
class CQnOleOpen : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (auto entity = SingleSelectedOleEntity(GetPreselection())) {
            const OleFrame frame = ThreadFrame();
            if (frame.view) {
                try {
                    // What the verb does (and says) is the host's: a linked or embedded
                    // file opened after the user agreed, never a program the drawing names.
                    entity->Activate(OLEIVERB_PRIMARY, nullptr);
                } catch (...) {
                }
            }
            ClearSelectionAndHighlights();
            Redraw(0);
        }
        return FinishCommand(0, -1);
    }
};
QN_OBJECT_CREATOR(CQnOleOpen)

// --- Properties --------------------------------------------------------------------------
class CQnOleProperties : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (auto entity = SingleSelectedOleEntity(GetPreselection())) {
            ShowProperties(entity);
            ClearSelectionAndHighlights();
            Redraw(0);
        }
        return FinishCommand(0, -1);
    }

private:
    void ShowProperties(IQnDbOleEntity* entity) {
        auto item = ItemOf(entity);
        CQnOlePropertiesDialog dlg(item, 10, 500);
        if (FAILED(dlg.SetEntity(entity))) return;
        {
            AppResourcesGuard guard;
            dlg.DoModal();
        }
        // The scale the dialog set is one undo step: the entity as it is now becomes the
        // modify's new content, and the rectangle it had when the dialog opened its old.
        double l, t, r, b;
        dlg.GetOriginalRect(&l, &t, &r, &b);
        double nl = l, nt = t, nr = r, nb = b;
        entity->GetItemRect(&nl, &nt, &nr, &nb);
        if (nl == l && nt == t && nr == r && nb == b) return;
        auto stored = QueryTo<IQnDbObject>(entity);
        ComPtr<IQnDbObject> changed;
        if (!stored || FAILED(stored->Clone(&changed)) || !changed) {
            entity->SetItemRect(l, t, r, b);
            return;
        }
        entity->SetItemRect(l, t, r, b);
        ScopedTransaction step(*this, 0);
        if (step.Begun() && step.ModifyDbObject(changed, stored, 0) == Qarn::ERR_OK) (void)step.Commit(0);
    }
};
QN_OBJECT_CREATOR(CQnOleProperties)
