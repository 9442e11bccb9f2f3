// CQnGroupEdit: one group, picked through one of its members (the chooser when the pick
// touches several), gets members added or removed by picking, or new properties in the
// name dialog; every change is one undo step that gives the group a changed copy's
// content. Every group is selectable while the command runs.
#include "group_command.h"
#include "module/class_creators.h"

namespace qn::groups {

// The run moves through m_nStep: 0 sets up the first pick, 1 waits for the group, 2 waits for its
// members. OnExecute is entered again as the pick tool reports, so whatever must outlive one call
// is kept in fields. PropertiesMode finishes within step 1; RemoveMode can stay in step 2 for
// several picks. The stored group is not edited for a change: a copy is edited and
// ChangeGroupOperation pairs the two.
class CQnGroupEdit : public CQnGroupCommand {
public:
    enum Mode : LONG { AddMode = 0, RemoveMode = 1, PropertiesMode = 2 };

    HRESULT FinalConstruct() { return MakeCollections({m_pPicked, m_pRemoval, m_pGroups}); }

    Qarn::ERR OnLoadState(IStream* stream) override {
        ReadStateValues(stream, {&m_nMode});
        if (m_nMode < AddMode || m_nMode > PropertiesMode) m_nMode = AddMode;   // a damaged stream
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        WriteStateValues(stream, {m_nMode});
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnInitialize() override {
        CQnCmdImplStd::OnInitialize();
        // The switch is saved before it is first changed here, since OnTerminate puts back what
        // SaveSwitch found.
        SaveSwitch();
        PutSwitch(true);
        m_flags.MakeAllSelectable(QueryDbDraft());
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnTerminate() override {
        RestoreSwitch();
        // Only groups still listed in m_flags are turned back. The group being edited was
        // withdrawn earlier, so a new selectable setting from the dialog survives this call.
        m_flags.Restore();
        return CQnCmdImplStd::OnTerminate();
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        switch (m_nStep) {
            case 0: StartRun(); break;
            // GroupPicked tests the message state itself, because it has to pass selection
            // messages on before the pick has ended; step 2 needs only the end.
            case 1: GroupPicked(); break;
            case 2:
                if (GetMsgState() == QNMSGSTATE_SERVICE_END) MembersPicked();
                break;
            default: break;
        }
        return Qarn::ERR_OK;
    }

private:
    void StartRun() {
        if (m_nMode == PropertiesMode) ClearSelectionAndHighlights();
        ModExclusiveChoice(kOptEditMode, &m_nMode);
        // A null m_pGroup is what makes StartEditPick ask for a group instead of members.
        m_pGroup = nullptr;
        StartEditPick();
        m_nStep = 1;
    }

    // The pick of the current state: the group first, then its members to add or remove.
    void StartEditPick() {
        // Each pick starts from an empty collection. In RemoveMode the earlier picks are already
        // in m_pRemoval by now.
        m_pPicked->RemoveAll();
        if (!StartSelectTool(m_pPicked)) return EndRun(false);
        if (!m_pGroup) {
            PromptComment(kStrPickGroupPrompt, 1, 1);
            AddFilterEntry(1, IidText(QN_IID(IQnDbGroup)).c_str(), nullptr, false, false);
            m_pSelectTool->put_OptionC(VARIANT_TRUE);
            // The groups touched by the pick are read from m_pGroups in GroupPicked; m_pPicked
            // only tells whether anything was picked.
            GiveGroupCollection(m_pGroups);
        } else if (m_nMode == AddMode) {
            m_pSelectTool->put_OptionC(VARIANT_TRUE);
            GiveGroupCollection(m_pGroups);
            PromptComment(kStrAddPrompt, 1, 1);
            PutSwitch(true);
        } else if (m_nMode == RemoveMode) {
            PromptComment(kStrRemovePrompt, 1, 1);
            m_pSelectTool->put_OptionB(1);
            PutSwitch(false);
        }
    }

    void GroupPicked() {
        NotifySelection();
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return;
        if (ServiceState() == QNEXESTATE_END_ESC || Empty(m_pPicked)) return EndRun(false);
        LONG groups = 0;
        m_pGroups->GetCount(&groups);
        // The pick touched no group, so it is started again. m_pGroup is still null and m_nStep
        // still 1, so the user is asked for a group once more.
        if (groups == 0) {
            ClearSelectionAndHighlights();
            return StartEditPick();
        }
        if (groups == 1) {
            ComPtr<IQnDbObject> only;
            m_pGroups->GetHead(&only);
            m_pGroup = QueryTo<IQnDbGroup>(only.Get());
        } else {
            QnGroupChooseDlg chooser;
            SetDialogContext(chooser, this);
            chooser.SetCandidates(m_pGroups);
            if (chooser.DoModal() != IDOK) return EndRun(false);
            m_pGroup = chooser.GetChosenGroup();
        }
        // Covers both routes: an object that is not a group, and a chooser closed without a chosen
        // group.
        if (!m_pGroup) return EndRun(false);
        // A group this run made selectable is put back at once: its own flag is false.
        const bool storedSelectable = !m_flags.Withdraw(m_pGroup);
        if (m_nMode == PropertiesMode) {
            EditProperties(storedSelectable);
            return EndRun(false);
        }
        // Starts the gathering afresh. With m_pGroup now set, the next StartEditPick takes the
        // branch of the current mode.
        m_pRemoval->RemoveAll();
        StartEditPick();
        m_nStep = 2;
    }

    void EditProperties(bool storedSelectable) {
        GroupProps before = ReadGroupProps(m_pGroup);
        // For a group stored as not selectable, Withdraw returned true, storedSelectable is false
        // and the dialog opens with m_nSelectable 0.
        before.selectable = storedSelectable;
        QnGroupGenDlg dlg;
        // The list takes in the edited group's own name too; m_strOldName hands that name over
        // separately.
        dlg.m_existingNames = CollectGroupNames(QueryDbDraft());
        dlg.m_strName = dlg.m_strOldName = before.name;
        dlg.m_strDescription = before.description;
        dlg.m_nUnnamed = before.unnamed ? 1 : 0;
        dlg.m_nSelectable = before.selectable ? 1 : 0;
        dlg.m_nCreateMode = 0;
        if (dlg.DoModal() != IDOK) return;
        const GroupProps after{dlg.m_strName, dlg.m_strDescription, dlg.m_nUnnamed != 0, dlg.m_nSelectable != 0};
        // OK without a change records no undo step.
        if (after == before) return;
        ComPtr<IQnDbGroup> copy = CopyOfGroup(m_pGroup);
        // A failed write spoils only the copy; the stored group keeps its properties.
        if (!copy || FAILED(WriteGroupProps(copy, after))) return;
        ComPtr<IQnDbOptModify> change = ChangeGroupOperation(QueryDbDraft(), m_pGroup, copy);
        RecordStep({change.Get()});
    }

    // ESC drops the whole run, including removals gathered so far. In RemoveMode a normal end adds
    // a batch and picks again, and another end applies the batches: picks of 3 and 2 different
    // objects, then finishing, take out 5. In AddMode the first end other than ESC applies the
    // pick.
    void MembersPicked() {
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC) return EndRun(false);
        if (m_nMode == RemoveMode) {
            if (state == QNEXESTATE_END_NORMAL) {
                // Gathered over several picks; removed when the picking ends.
                m_pRemoval->AddTailColl(m_pPicked);
                HighlightDbObjects(m_pPicked, 0);
                Redraw(1);
                return StartEditPick();
            }
            // ChangeMembers reads m_pPicked in both modes, so the gathered removals take its
            // place.
            m_pPicked->RemoveAll();
            m_pPicked->AddTailColl(m_pRemoval);
        }
        if (!Empty(m_pPicked)) ChangeMembers();
        EndRun(false);
    }

    // One undo step: a copy of the group with the picked objects added or taken out.
    void ChangeMembers() {
        ComPtr<IQnDbGroup> copy = CopyOfGroup(m_pGroup);
        ComPtr<IQnDbObjColl> members = MembersOf(copy);
        if (!copy || !members) return;
        // Membership is looked up anew for each object, so one picked twice does no harm: the
        // second time it is already in when adding and already gone when removing.
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(m_pPicked, kLiveStatus)) {
            POSITION at = nullptr;
            const bool found = members->Find(o, &at) == S_OK;
            if (m_nMode == RemoveMode && found) members->RemoveAt(at);
            else if (m_nMode == AddMode && !found) members->AddTail(o, nullptr);
        }
        // The edited collection must be set on the copy before the copy is paired with the stored
        // group.
        if (FAILED(copy->put_Members(members))) return;
        ComPtr<IQnDbOptModify> change = ChangeGroupOperation(QueryDbDraft(), m_pGroup, copy);
        RecordStep({change.Get()});
    }

    LONG m_nMode = AddMode;
    ComPtr<IQnDbGroup> m_pGroup;
    // m_pPicked holds the current pick, m_pRemoval the batches gathered in RemoveMode, m_pGroups
    // the groups the select tool reports.
    ComPtr<IQnDbObjColl> m_pPicked, m_pRemoval, m_pGroups;
    SelectableFlags m_flags;
};

}  // namespace qn::groups

using qn::groups::CQnGroupEdit;
QN_OBJECT_CREATOR(CQnGroupEdit)
