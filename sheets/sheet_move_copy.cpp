// CQnMoveOrCopyPaper: the current sheet is filled with a copy of another sheet of the
// drawing, named by the init string "A:B:F" (A the source sheet, B "N" for no copy): its
// scale and plot values, and its space with the block definitions its objects use, as
// one undo step (the values and the host's merge); the view is then fitted to the copied
// paper.
#include <set>

#include "clipboard/edit_copy.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "sheet_objects.h"
#include "sheet_operations.h"
#include "sheet_rules.h"

namespace qn::sheets {

// OnExecute's answer when the source sheet is not found.
constexpr Qarn::ERR kSourceNotFound = static_cast<Qarn::ERR>(2);

class CQnMoveOrCopyPaper : public IQnEditCopyImpl {
public:
    Qarn::ERR OnExecute() override {
        ClearSelectionAndHighlights();
        IQnDbDraft* draft = GetDbDraft();
        BSTR init = GetInitStringParam();
        const MoveCopyInit parts = SplitMoveCopyInit(init ? std::wstring(init, SysStringLen(init)) : std::wstring());
        if (!draft || parts.NoCopy()) return Done();
        ComPtr<IQnDbPaper> source = FindSheet(draft, parts.source);
        if (!source) {
            FinishCommand(0, -1);
            return kSourceNotFound;
        }
        ComPtr<IQnDbPaper> target;
        draft->GetCurPaper(&target);
        // A sheet copied onto itself would lose nothing and gain a second copy of its space.
        if (!target || SameObject(target, source)) return Done();
        const SheetValues values = ReadSheetValues(source);
        ComPtr<IQnDbBlockDef> space;
        source->get_SpaceBlock(&space);
        auto members = QueryTo<IQnDbObjMgr>(space.Get());
        LONG live = 0;
        if (members) members->GetStatusCount(QNSTATUS_LIVE, &live);

        ScopedTransaction step(*this);
        if (!step.Begun()) return Done();
        ComPtr<IQnOperationNode> valuesOp;
        if (FAILED(CreateSheetValuesOperation(target, values, &valuesOp)) || step.AddOperation(valuesOp) != Qarn::ERR_OK)
            return Done();
        if (live == 0) {
            // Nothing in the space: the values alone.
            (void)step.Commit();
            Redraw(0);
            return Done();
        }
        ComPtr<IQnDbObjColl> coll;
        ComPtr<IQnDataBase> copied;
        if (FAILED(CreateDbObjColl(&coll)) || !coll) return Done();
        coll->AddTail(QueryTo<IQnDbObject>(source.Get()), nullptr);
        coll->AddTail(QueryTo<IQnDbObject>(space.Get()), nullptr);
        std::set<IUnknown*> walked;
        CollectBlockContents(space, coll, walked);
        auto copiedDraft = CopyToDatabase(draft, coll, parts.source);
        if (!copiedDraft) return Done();
        ComPtr<IQnDbOptMerge> merge;
        if (FAILED(CreateKernelObject<IQnDbOptMerge>(QNKINDLIST_DRAFT, DbKindOptMerge, nullptr, &merge))) return Done();
        merge->put_DataBase(draft);
        merge->SetSourceDataBase(copiedDraft);
        // The merge settings held around the merge: a block of a name the drawing has is
        // the drawing's, whatever its content.
        ComPtr<IQnMergeSettings> settings;
        draft->GetMergeSettings(&settings);
        LONG a = 0, b = 0, c = 0;
        if (settings) {
            settings->get_ValueA(&a), settings->get_ValueB(&b), settings->get_ValueC(&c);
            settings->put_ValueA(0), settings->put_ValueB(0), settings->put_ValueC(-1);
        }
        if (step.AddOperation(merge) == Qarn::ERR_OK) (void)step.Commit();
        if (settings) settings->put_ValueA(a), settings->put_ValueB(b), settings->put_ValueC(c);
        if (step.Open()) return Done();   // not recorded: the step is aborted on the way out
        FitView(values);
        Redraw(0);
        return Done();
    }

    // Adds every live member of the container and, for a block reference, its block
    // definition with what it holds; a definition met again is not walked again. The
    // drawing's own objects keep their status (the copy takes what they refer to).
    void CollectBlockContents(IQnDbObject* container, IQnDbObjColl* coll, std::set<IUnknown*>& walked) {
        auto members = QueryTo<IQnDbObjMgr>(container);
        if (!members) return;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(members, QNSTATUS_LIVE)) {
            coll->AddTail(o, nullptr);
            auto ref = QueryTo<IQnDbBlockRef>(o.Get());
            ComPtr<IQnDbBlockDef> def;
            if (!ref || FAILED(ref->get_BlockDef(&def)) || !def) continue;
            auto defObj = QueryTo<IQnDbObject>(def.Get());
            ComPtr<IUnknown> id = QueryTo<IUnknown>(def.Get());
            if (!walked.insert(id.Get()).second) continue;
            coll->AddTail(defObj, nullptr);
            CollectBlockContents(defObj, coll, walked);
        }
    }

private:
    Qarn::ERR Done() {
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    static ComPtr<IQnDbPaper> FindSheet(IQnDbDraft* draft, const std::wstring& name) {
        ComPtr<IQnDbObjMgr> sheets;
        if (FAILED(draft->GetPaperMgr(&sheets)) || !sheets) return nullptr;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE))
            if (auto s = QueryTo<IQnDbPaper>(o.Get()); s && SheetNameOf(s) == name) return s;
        return nullptr;
    }

    // The copy of the collection in a new database whose current sheet is the copy of the
    // source (every other sheet of it left out of the merge).
    static ComPtr<IQnDbDraft> CopyToDatabase(IQnDbDraft* draft, IQnDbObjColl* coll, const std::wstring& name) {
        ComPtr<IQnDataBase> copied;
        if (FAILED(draft->Copy(coll, &copied)) || !copied) return nullptr;
        auto copy = QueryTo<IQnDbDraft>(copied.Get());
        ComPtr<IQnDbObjMgr> sheets;
        if (!copy || FAILED(copy->GetPaperMgr(&sheets)) || !sheets) return copy;
        LONG live = 0;
        sheets->GetStatusCount(QNSTATUS_LIVE, &live);
        if (live <= 1) return copy;
        for (const ComPtr<IQnDbObject>& o : qn::Items(sheets)) {
            auto sheet = QueryTo<IQnDbPaper>(o.Get());
            if (sheet && SheetNameOf(sheet) == name) {
                sheets->SetCurrentObj(o);
                copy->SetCurPaper(sheet);
                continue;
            }
            o->ClearStatus(QNSTATUS_LIVE);
            ComPtr<IQnDbBlockDef> space;
            if (sheet && SUCCEEDED(sheet->get_SpaceBlock(&space)) && space)
                QueryTo<IQnDbObject>(space.Get())->ClearStatus(QNSTATUS_LIVE);
        }
        return copy;
    }

    void FitView(const SheetValues& v) {
        IQnGiDevice* device = GetGiDevice();
        ComPtr<IQnGiCamera> camera;
        if (!device || FAILED(device->GetActiveCamera(&camera)) || !camera) return;
        const Window2D w = CopiedSheetView(v.width, v.height, v.plotScale);
        camera->SetOrtho2D(w.x, w.y, w.w, w.h);
        device->Update(IUPDATE_ALL);
    }
};

}  // namespace qn::sheets

using qn::sheets::CQnMoveOrCopyPaper;
QN_OBJECT_CREATOR(CQnMoveOrCopyPaper)
