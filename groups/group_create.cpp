// CQnGroupGen: the user picks objects and one new group of them is made, at once as an
// unnamed group or through the name dialog, as one undo step. When every picked object
// belongs to a selectable group already, the user is asked first.
#include "group_command.h"
#include "module/class_creators.h"

namespace qn::groups {

// OnExecute drives two steps: step 0 starts the select tool, step 1 waits for it to end. m_pPicked
// is filled by the tool and then becomes the member collection given to the new group.
class CQnGroupGen : public CQnGroupCommand {
public:
    HRESULT FinalConstruct() { return MakeCollections({m_pPicked}); }

    Qarn::ERR OnLoadState(IStream* stream) override {
        // The order must match OnSaveState. A new command whose stream is too short keeps the
        // defaults 0, 1 and 0 for the values not reached.
        ReadStateValues(stream, {&m_nDialogOption, &m_nSelectableChoice, &m_nUnnamedChoice});
        // The two choices are reduced to 0 or 1, so a stored 5 loads as 1.
        m_nSelectableChoice = m_nSelectableChoice ? 1 : 0;
        m_nUnnamedChoice = m_nUnnamedChoice ? 1 : 0;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        WriteStateValues(stream, {m_nDialogOption, m_nSelectableChoice, m_nUnnamedChoice});
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnInitialize() override {
        CQnCmdImplStd::OnInitialize();
        // Saving has to come before the switch is turned on, or OnTerminate would put back the
        // forced value.
        SaveSwitch();
        PutSwitch(true);
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnTerminate() override {
        RestoreSwitch();
        return CQnCmdImplStd::OnTerminate();
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        // Messages other than the end of the service are ignored in step 1, so Picked sees a
        // finished pick.
        if (m_nStep == 0) StartPick();
        else if (m_nStep == 1 && GetMsgState() == QNMSGSTATE_SERVICE_END) Picked();
        return Qarn::ERR_OK;
    }

private:
    void StartPick() {
        ModExclusiveChoice(kOptDialog, &m_nDialogOption);
        PromptComment(kStrCreatePrompt, 1, 1);
        m_pPicked->RemoveAll();
        if (!StartSelectTool(m_pPicked)) return EndRun(false);
        AddFilterEntry(2, nullptr, nullptr, false, false);
        AddFilterEntry(1, nullptr, kExcludedIidA, false, true);
        AddFilterEntry(1, nullptr, kExcludedIidB, false, true);
        m_pSelectTool->put_OptionA(VARIANT_TRUE);
        m_pSelectTool->put_OptionC(VARIANT_TRUE);
        m_nStep = 1;
    }

    void Picked() {
        // Escape and an empty pick end the run with no change to the drawing and no selection
        // notification.
        if (ServiceState() == QNEXESTATE_END_ESC || Empty(m_pPicked)) return EndRun(false);
        if (SplitPickedByGroups(QueryDbDraft(), m_pPicked).AllGrouped() &&
            ShowGroupMessage(kStrAllGrouped, MB_OKCANCEL) != IDOK)
            return EndRun(true);
        if (m_nDialogOption) {
            QnGroupGenDlg dlg;
            dlg.m_existingNames = CollectGroupNames(QueryDbDraft());
            dlg.m_nUnnamed = m_nUnnamedChoice;
            dlg.m_nSelectable = m_nSelectableChoice;
            dlg.m_nCreateMode = 1;
            if (dlg.DoModal() == IDOK) {
                CreateGroup({dlg.m_strName, dlg.m_strDescription, dlg.m_nUnnamed != 0, dlg.m_nSelectable != 0});
                // The choices are remembered after OK whether or not the group could be recorded;
                // Cancel leaves them as they were.
                m_nUnnamedChoice = dlg.m_nUnnamed ? 1 : 0;
                m_nSelectableChoice = dlg.m_nSelectable ? 1 : 0;
            }
        } else {
            // Without the dialog the group is unnamed and selectable, whatever choices are
            // remembered.
            CreateGroup({L"", L"", true, true});
        }
        EndRun(true);
    }

    // One undo step: a new group of the picked objects, named by the group manager.
    void CreateGroup(const GroupProps& props) {
        IQnDbDraft* db = QueryDbDraft();
        ComPtr<IQnDbGroup> group = NewGroup();
        // Members and properties are written before the add operation is built, so a failure here
        // returns before an undo step is opened.
        if (!group || FAILED(group->put_Members(m_pPicked)) || FAILED(WriteGroupProps(group, props))) return;
        ComPtr<IQnDbOptAdd> add = AddGroupOperation(db, group, true);
        RecordStep({add.Get()});
    }

    LONG m_nDialogOption = 0;
    ComPtr<IQnDbObjColl> m_pPicked;
    LONG m_nSelectableChoice = 1;
    LONG m_nUnnamedChoice = 0;
};

}  // namespace qn::groups

using qn::groups::CQnGroupGen;
QN_OBJECT_CREATOR(CQnGroupGen)
