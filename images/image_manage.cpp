// The image-manager command CQnImageManage: the manager dialog, then, after OK, the
// detached definitions removed and one image-definition operation for every definition
// whose embed or relative state changed, all in one undo step.
#include "framework/command_impl.h"
#include "image_helpers.h"
#include "image_manager_dlg.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace qn::images {

class CQnImageManage : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    // Without a draft or a definition manager the dialog never opens, yet the rows are still
    // released and FinishCommand still runs, so every path ends the command. The manager is held
    // here in a ComPtr for as long as the dialog works with it.
    Qarn::ERR OnExecute() override {
        ClearSelectionAndHighlights();
        AppResourcesGuard guard;
        CImageManagerDlg dlg;
        dlg.m_strDrawingPath = GetDrawingFilePath(GetQnDocument());
        IQnDbDraft* draft = GetDbDraft();
        ComPtr<IQnDbObjMgr> manager;
        if (draft) draft->GetImageDefMgr(&manager);
        dlg.m_pDefinitionManager = manager;
        dlg.m_pDraft = draft;
        if (draft && manager && dlg.DoModal() == IDOK) {
            ApplyImageManagerChanges(dlg);
            Redraw(1);
        }
        dlg.ReleaseRowDefinitions();
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    // The two results cannot overlap: removed takes live definitions that no longer have a row,
    // while changed is built from the remaining rows. A definition the user toggled and then
    // detached is therefore only removed.
    void ApplyImageManagerChanges(const CImageManagerDlg& dlg) {
        ComPtr<IQnDbObjColl> removed, changed, embedChanged, relativeChanged;
        if (FAILED(CreateDbObjColl(&removed)) || FAILED(CreateDbObjColl(&changed)) ||
            FAILED(CreateDbObjColl(&embedChanged)) || FAILED(CreateDbObjColl(&relativeChanged)))
            return;
        dlg.CollectDetachedDefinitions(removed);
        dlg.CollectChangedDefinitions(changed, embedChanged, relativeChanged);
        LONG nRemoved = 0, nChanged = 0;
        removed->GetCount(&nRemoved);
        changed->GetCount(&nChanged);
        // Leaving before the transaction starts means that an OK without any edit adds no empty
        // undo step.
        if (nRemoved == 0 && nChanged == 0) return;
        ScopedTransaction step(*this, 0);
        if (!step.Begun()) return;
        if (nRemoved > 0 && step.RemoveDbObjects(removed, 0) != Qarn::ERR_OK) return;
        if (!AddImageDefinitionOperations(step, changed, embedChanged, relativeChanged)) return;
        if (step.Commit(0) != Qarn::ERR_OK) return;
    }

    // A false return makes the caller leave before Commit, so one failed operation stops the whole
    // step.
    bool AddImageDefinitionOperations(ScopedTransaction& step, IQnDbObjColl* changed, IQnDbObjColl* embedChanged,
                                      IQnDbObjColl* relativeChanged) {
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(changed, QNSTATUS_LIVE)) {
            auto d = QueryTo<IQnDbImage>(o.Get());
            if (!d) continue;
            DefinitionChange change;
            // Membership in the two collections becomes the flags of a single operation. A
            // definition with only its relative check toggled gets changeEmbed false and
            // changeRelative true; with both toggled it still gets one operation, with both flags
            // set.
            change.changeEmbed = CollectionHoldsDefinition(d, embedChanged);
            change.changeRelative = CollectionHoldsDefinition(d, relativeChanged);
            ComPtr<IQnDbObjColl> shown = PlacementsOf(GetDbDraft(), d);
            change.references = shown;
            ComPtr<IQnDbOptImageDef> op;
            if (FAILED(MakeDefinitionChange(GetDbDraft(), d, change, &op)) || step.AddOperation(op, 0) != Qarn::ERR_OK)
                return false;
        }
        return true;
    }

    // Both sides are compared as IQnDbImage pointers, so each item is queried for that interface
    // first. A null collection holds nothing.
    static bool CollectionHoldsDefinition(IQnDbImage* d, IQnDbObjColl* coll) {
        if (!coll) return false;
        for (const ComPtr<IQnDbObject>& o : qn::Items(coll))
            if (QueryTo<IQnDbImage>(o.Get()).Get() == d) return true;
        return false;
    }
};

}  // namespace qn::images

using qn::images::CQnImageManage;
QN_OBJECT_CREATOR(CQnImageManage)
