// CQnGroupMgr: every group of the drawing in one dialog. The changes are made on working
// copies and reach the drawing only when the manager is closed with OK, as one undo step;
// Cancel drops all of them. Between uses of the dialog the user picks objects for a new
// group, members to add or remove, an object whose groups are listed, or reorders a
// group's members in the order dialog.
#include "group_command.h"
#include "module/class_creators.h"

namespace qn::groups {

class CQnGroupMgr : public CQnGroupCommand {
public:
    enum Step : LONG { Dialog = 0, CreatePick = 1, RemovePick = 2, AddPick = 3, FindPick = 4, OrderLoop = 5 };

    HRESULT FinalConstruct() { return MakeCollections({m_pPicked, m_pRemoval, m_pGroups}); }

    Qarn::ERR OnLoadState(IStream* stream) override {
        ReadStateValues(stream, {&m_nShowUnnamed});
        m_nShowUnnamed = m_nShowUnnamed ? 1 : 0;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        WriteStateValues(stream, {m_nShowUnnamed});
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnInitialize() override {
        CQnCmdImplStd::OnInitialize();
        SaveSwitch();
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnTerminate() override {
        RestoreSwitch();
        return CQnCmdImplStd::OnTerminate();
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        if (m_nFirstRun) {
            m_working = LoadWorkingCopies(QueryDbDraft());
            m_nFirstRun = 0;
        }
        // Each step answers whether the dialog comes back at once.
        for (bool again = true; again;) {
            const bool ended = GetMsgState() == QNMSGSTATE_SERVICE_END;
            switch (m_nStep) {
                case Dialog: again = RunDialog(); break;
                case CreatePick: again = ended && Created(); break;
                case RemovePick: again = ended && Removed(); break;
                case AddPick: again = ended && Added(); break;
                case FindPick: again = ended && Found(); break;
                case OrderLoop: again = Ordered(); break;
                default: again = ended; break;
            }
            if (again && m_nStep != OrderLoop) m_nStep = Dialog;
        }
        return Qarn::ERR_OK;
    }

private:
    // The manager dialog; true when the next step runs at once (the order loop).
    bool RunDialog() {
        ClearSelectionAndHighlights();
        QnGroupMgrDlg dlg;
        SetDialogContext(dlg, this);
        dlg.m_map = m_working;
        dlg.m_nSelectedRow = m_nSelectedRow;
        dlg.m_nShowUnnamed = m_nShowUnnamed;
        if (dlg.DoModal() != IDOK) {
            m_nShowUnnamed = dlg.m_nShowUnnamed;
            EndRun(false);
            return false;
        }
        m_working = std::move(dlg.m_map);
        m_pTarget = dlg.m_pTarget;
        m_nSelectedRow = dlg.m_nSelectedRow;
        m_nShowUnnamed = dlg.m_nShowUnnamed;
        switch (dlg.m_nAction) {
            case QnGroupMgrDlg::Apply:
                ApplyManagerChanges();
                EndRun(false);
                return false;
            case QnGroupMgrDlg::Create:
                PutSwitch(true);
                Redraw(1);
                ClearVisualObject(1);
                m_nStep = CreatePick;
                if (StartManagerPick(true)) PromptComment(kStrCreatePrompt, 1, 1);
                return false;
            case QnGroupMgrDlg::Find:
                PutSwitch(false);
                Redraw(1);
                ClearVisualObject(1);
                m_nStep = FindPick;
                if (StartManagerPick(false)) PromptComment(kStrFindPrompt, 1, 1);
                return false;
            case QnGroupMgrDlg::RemoveMembers:
                PutSwitch(false);
                Redraw(1);
                m_pRemoval->RemoveAll();
                m_nStep = RemovePick;
                StartRemovePick();
                return false;
            case QnGroupMgrDlg::AddMembers:
                PutSwitch(true);
                Redraw(1);
                m_nStep = AddPick;
                if (StartManagerPick(true)) PromptComment(kStrAddPrompt, 1, 1);
                return false;
            case QnGroupMgrDlg::Order:
                m_staging = m_working;
                m_nStep = OrderLoop;
                return true;
            default: EndRun(false); return false;
        }
    }

    // Starts the pick tool (multi false) or the select tool; a host without the service
    // ends the run.
    bool StartManagerPick(bool multi) {
        m_pPicked->RemoveAll();
        if (!multi) {
            m_pPickTool = QueryTo<IQnPickTool>(RegService(L"QN_DFT_PickTool"));
            if (!m_pPickTool) EndRun(false);
            return m_pPickTool != nullptr;
        }
        if (!StartSelectTool(m_pPicked)) {
            EndRun(false);
            return false;
        }
        m_pSelectTool->put_OptionC(VARIANT_TRUE);
        GiveGroupCollection(m_pGroups);
        AddFilterEntry(1, nullptr, kExcludedIidA, false, true);
        AddFilterEntry(1, nullptr, kExcludedIidB, false, true);
        AddFilterEntry(2, nullptr, nullptr, false, false);
        return true;
    }
    void StartRemovePick() {
        if (!StartManagerPick(true)) return;
        PromptComment(kStrRemovePrompt, 1, 1);
        m_pSelectTool->put_OptionB(1);
        m_pSelectTool->put_OptionC(VARIANT_FALSE);
    }
    void BackToDialog() {
        ClearVisualObject(1);
        PromptComment(L"", 1, 1);
    }

    bool Created() {
        if (ServiceState() == QNEXESTATE_END_ESC || Empty(m_pPicked)) return true;
        QnGroupGenDlg dlg;
        dlg.m_existingNames = WorkingNames(m_working);
        dlg.m_nUnnamed = 0;
        dlg.m_nSelectable = 1;
        dlg.m_nCreateMode = 1;
        if (dlg.DoModal() == IDOK) {
            ComPtr<IQnDbGroup> group = NewGroup();
            if (group && SUCCEEDED(group->put_Members(m_pPicked)) &&
                SUCCEEDED(WriteGroupProps(group, {dlg.m_strName, dlg.m_strDescription, dlg.m_nUnnamed != 0,
                                                  dlg.m_nSelectable != 0})))
                m_working.Put({group, group, true});
        }
        BackToDialog();
        return true;
    }

    bool Removed() {
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC) return true;
        if (state == QNEXESTATE_END_NORMAL) {
            m_pRemoval->AddTailColl(m_pPicked);
            HighlightDbObjects(m_pPicked, 0);
            Redraw(1);
            StartRemovePick();
            return false;
        }
        RemoveMembersFromGroup(m_pTarget, m_pRemoval);
        HighlightDbObjects(m_pRemoval, 0);
        BackToDialog();
        return true;
    }

    bool Added() {
        if (ServiceState() != QNEXESTATE_END_ESC) {
            AddMembersToGroup(m_pTarget, m_pPicked);
            BackToDialog();
        }
        return true;
    }

    bool Found() {
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) return true;
        // A pick that gives no object is an empty pick.
        ComPtr<IQnDbObject> object;
        if (m_pPickTool) m_pPickTool->GetPickedObject(GetDbOptPath(), &object);
        if (object) m_pPicked->AddTail(object, nullptr);
        const std::vector<std::wstring> names = NamesOfGroupsHolding(m_working, m_pPicked);
        if (!names.empty()) {
            QnGroupFindNameDlg found;
            found.m_names = names;
            found.DoModal();
        } else if (!Empty(m_pPicked)) {
            ShowGroupMessage(kStrNoGroupFound, MB_OK);
        }
        BackToDialog();
        return true;
    }

    // The order dialog on copies of the staging entries; its highlight button shows the
    // step-through and opens the order dialog again with the changes made so far.
    bool Ordered() {
        QnGroupMgrSortDlg dlg(m_nSelectedRow);
        SetDialogContext(dlg, this);
        dlg.LoadOrderCopies(m_staging);
        const INT_PTR result = dlg.DoModal();
        if (result == IDOK && dlg.m_nHighlight) {
            {
                QnGroupMgrSortHilightDlg step(dlg.m_pStepGroup);
                SetDialogContext(step, this);
                step.DoModal();
            }
            m_staging = std::move(dlg.m_orderMap);
            return true;
        }
        if (result == IDOK) m_working = std::move(dlg.m_orderMap);
        m_nStep = Dialog;
        return true;
    }

    // One undo step: the groups dropped are removed, those made here added, those changed
    // given their copies (also when nothing changed, the step is opened and committed).
    void ApplyManagerChanges() {
        IQnDbDraft* db = QueryDbDraft();
        const std::vector<ApplyStep> steps = PlanManagerApply(db, m_working);
        ScopedTransaction step(*this, 0);
        if (!step.Begun()) return;
        for (const ApplyStep& s : steps) {
            Qarn::ERR done = Qarn::ERR_FAIL;
            if (s.kind == ApplyStep::Remove) {
                done = step.RemoveDbObject(QueryTo<IQnDbObject>(s.group.Get()), 0);
            } else if (s.kind == ApplyStep::Add) {
                if (ComPtr<IQnDbOptAdd> op = AddGroupOperation(db, s.group, false)) done = step.AddOperation(op, 0);
            } else if (ComPtr<IQnDbOptModify> op = ChangeGroupOperation(db, s.group, s.copy)) {
                done = step.AddOperation(op, 0);
            }
            if (done != Qarn::ERR_OK) return;   // nothing of the run reaches the drawing
        }
        (void)step.Commit(0);
    }

    WorkingMap m_working, m_staging;
    ComPtr<IQnPickTool> m_pPickTool;
    ComPtr<IQnDbObjColl> m_pPicked;
    int m_nFirstRun = 1;
    ComPtr<IQnDbGroup> m_pTarget;
    ComPtr<IQnDbObjColl> m_pRemoval;
    int m_nSelectedRow = -1;
    ComPtr<IQnDbObjColl> m_pGroups;
    LONG m_nShowUnnamed = 1;
};

}  // namespace qn::groups

using qn::groups::CQnGroupMgr;
QN_OBJECT_CREATOR(CQnGroupMgr)
