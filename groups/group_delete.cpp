// CQnGroupDelete: the groups of the picked objects are the candidates; one of them (the
// chooser's, when there are several) is deleted as one undo step. Its members stay.
// Every group is selectable while the command runs.
#include "group_command.h"
#include "module/class_creators.h"

namespace qn::groups {

// The select tool works with two collections: m_pPicked takes the objects and m_pGroups the
// groups. Picked decides by the number in m_pGroups, not by the number of objects.
class CQnGroupDelete : public CQnGroupCommand {
public:
    HRESULT FinalConstruct() { return MakeCollections({m_pPicked, m_pGroups}); }
    Qarn::ERR OnInitialize() override {
        CQnCmdImplStd::OnInitialize();
        m_flags.MakeAllSelectable(QueryDbDraft());
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnTerminate() override {
        m_flags.Restore();
        return CQnCmdImplStd::OnTerminate();
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        if (m_nStep == 0) {
            StartPick();
            m_nStep = 1;
        } else if (m_nStep == 1 && GetMsgState() == QNMSGSTATE_SERVICE_END) {
            Picked();
        }
        return Qarn::ERR_OK;
    }

private:
    void StartPick() {
        PromptComment(kStrDeletePrompt, 1, 1);
        m_pPicked->RemoveAll();
        if (!StartSelectTool(m_pPicked)) return EndRun(false);
        // The temporary string from IidText lives until the end of this statement, so its pointer
        // is valid for the whole call.
        AddFilterEntry(1, IidText(QN_IID(IQnDbGroup)).c_str(), nullptr, false, false);
        m_pSelectTool->put_OptionA(VARIANT_TRUE);
        m_pSelectTool->put_OptionC(VARIANT_TRUE);
        // This needs the tool started above. The collection is emptied on the way, so a repeated
        // pick starts with no groups from the one before.
        GiveGroupCollection(m_pGroups);
    }

    void Picked() {
        if (ServiceState() == QNEXESTATE_END_ESC || Empty(m_pPicked)) return EndRun(false);
        LONG groups = 0;
        m_pGroups->GetCount(&groups);
        IQnDbDraft* db = QueryDbDraft();
        if (groups == 0) {
            // OK picks again: the return skips EndRun and m_nStep is still 1, so the next service
            // end leads back here. Any other answer falls through to EndRun.
            if (ShowGroupMessage(kStrNoGroupPicked, MB_OKCANCEL) == IDOK) return StartPick();
        } else if (groups == 1) {
            ComPtr<IQnDbOptRemove> remove = RemoveGroupsOperation(db, m_pGroups);
            RecordStep({remove.Get()});
        } else {
            QnGroupChooseDlg chooser;
            // The chooser highlights through this command, so the view is set before DoModal.
            SetDialogContext(chooser, this);
            chooser.SetCandidates(m_pGroups);
            if (chooser.DoModal() == IDOK)
                if (ComPtr<IQnDbGroup> chosen = chooser.GetChosenGroup()) {
                    ComPtr<IQnDbOptRemove> remove = RemoveGroupOperation(db, chosen);
                    RecordStep({remove.Get()});
                }
        }
        EndRun(true);
    }

    ComPtr<IQnDbObjColl> m_pPicked, m_pGroups;
    SelectableFlags m_flags;
};

}  // namespace qn::groups

using qn::groups::CQnGroupDelete;
QN_OBJECT_CREATOR(CQnGroupDelete)
