// The dialogs of the group commands: the name dialog (create, edit properties, the
// manager's create), the chooser of one group among several, the group manager, the
// member order dialog, the member step-through and the list of groups found. The command
// fills a dialog, runs it with DoModal while the resource library is current and reads it
// back; what a dialog highlights goes through the command (GroupView).
#pragma once

#include <string>
#include <vector>

#include "group_model.h"
#include "qn/ui/dialog.h"

namespace qn::groups {

// What the dialogs ask of the command that shows them.
class GroupView {
public:
    virtual ~GroupView() = default;
    virtual IQnDbDraft* Drawing() = 0;
    virtual void Highlight(IQnDbObject* object, bool on) = 0;      // HighlightDbObject
    virtual void HighlightAll(IQnDbObjColl* objects, bool on) = 0; // HighlightDbObjects
    virtual void ClearTemporary() = 0;                              // ClearVisualObject(1)
    virtual void RedrawAll() = 0;                                   // Redraw(1)
};

// Shows a message of the group commands (the resource library current for the box).
int ShowGroupMessage(unsigned stringId, unsigned type);
// A text of the resource library.
std::wstring GroupString(unsigned stringId);

// A dialog that highlights through its command.
class GroupDialog : public qn::ui::Dialog {
public:
    using Dialog::Dialog;
    void SetView(GroupView* view) { view_ = view; }

protected:
    GroupView* view_ = nullptr;
};
// Gives a dialog its command.
inline void SetDialogContext(GroupDialog& dialog, GroupView* view) { dialog.SetView(view); }

// ---- name dialog ------------------------------------------------------------------------
class QnGroupGenDlg : public qn::ui::Dialog {
public:
    enum : UINT { IDD = 33452, IDC_SELECTABLE = 33453, IDC_UNNAMED = 33454, IDC_NAME = 33455, IDC_DESCRIPTION = 33456 };
    QnGroupGenDlg();

    std::wstring m_strName;         // edit 33455
    std::wstring m_strOldName;      // the name before editing (empty when creating)
    std::wstring m_strDescription;  // edit 33456
    int m_nSelectable = 1;          // check 33453
    int m_nUnnamed = 0;             // check 33454
    std::vector<std::wstring> m_existingNames;
    int m_nCreateMode = 1;          // 0: the dialog edits an existing group

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

private:
    void OnUnnamedClick();
};

// ---- chooser ----------------------------------------------------------------------------
class QnGroupChooseDlg : public GroupDialog {
public:
    enum : UINT { IDD = 33450, IDC_NEXT_GROUP = 33451 };
    QnGroupChooseDlg();
    // The candidate groups (replacing an earlier collection).
    void SetCandidates(IQnDbObjColl* groups) { candidates_ = groups; }
    // The group the user stepped to, else the last group of the candidates.
    ComPtr<IQnDbGroup> GetChosenGroup() const;

private:
    void OnNextGroup();
    ComPtr<IQnDbObjColl> candidates_;
    ComPtr<IQnDbGroup> current_;
    POSITION pos_ = nullptr;
};

// ---- group manager ------------------------------------------------------------------------
class QnGroupMgrDlg : public GroupDialog {
public:
    enum : UINT {
        IDD = 33462,
        IDC_LIST = 33463,
        IDC_NAME = 33464,
        IDC_DESCRIPTION = 33465,
        IDC_RENAME = 33466,
        IDC_SET_DESCRIPTION = 33467,
        IDC_REMOVE_MEMBERS = 33468,
        IDC_ADD_MEMBERS = 33469,
        IDC_ORDER = 33470,
        IDC_DROP = 33471,
        IDC_TOGGLE_SELECTABLE = 33472,
        IDC_FIND = 33473,
        IDC_SHOW_UNNAMED = 33474,
        IDC_CREATE = 33475,
        IDC_HIGHLIGHT = 33476,
    };
    // What the manager does when the dialog closed with IDOK.
    enum Action { Apply = 0, Create = 1, Find = 2, RemoveMembers = 3, AddMembers = 4, Order = 5 };
    QnGroupMgrDlg();

    std::wstring m_strName;         // edit 33464
    std::wstring m_strDescription;  // edit 33465
    int m_nShowUnnamed = 1;         // check 33474
    WorkingMap m_map;               // the dialog's own entries (the groups are the command's)
    int m_nAction = Apply;
    ComPtr<IQnDbGroup> m_pTarget;   // the working copy whose members are picked
    int m_nSelectedRow = -1;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;
    // The entry each row shows, in row order.
    const std::vector<WorkingEntry>& Rows() const { return rows_; }

private:
    void FillGroupList();
    void HighlightGroupRow(int row, bool on);
    void EnableGroupButtons(bool on);
    bool ValidRow(int row) const { return row >= 0 && static_cast<std::size_t>(row) < rows_.size(); }
    void ShowRow(int row);
    void ClearChoice();
    void Close(int action);
    void OnRowChanged();
    void OnRename();
    void OnSetDescription();
    void OnToggleSelectable();
    void OnDrop();
    void OnHighlight();
    void OnShowUnnamed();
    void OnPickMembers(int action);
    std::vector<WorkingEntry> rows_;
};

// ---- member order -------------------------------------------------------------------------
class QnGroupMgrSortDlg : public GroupDialog {
public:
    enum : UINT {
        IDD = 33486,
        IDC_STATUS = 33490,
        IDC_TO = 33494,
        IDC_NUMBER = 33496,
        IDC_FROM = 33498,
        IDC_SWAP = 33500,
        IDC_HIGHLIGHT = 33501,
        IDC_REVERSE = 33502,
        IDC_LIST = 33503,
        IDC_FROM_HINT = 33506,
        IDC_TO_HINT = 33507,
        IDC_NUMBER_HINT = 33508,
        IDC_CANCEL = 33509,
        IDC_OK = 33510,
        IDC_DESCRIPTION = 33511,
    };
    explicit QnGroupMgrSortDlg(int selectedRow);
    // The dialog's own copies of the staging entries.
    void LoadOrderCopies(const WorkingMap& staging) { m_orderMap = CopyWorkingCopies(staging); }

    WorkingMap m_orderMap;
    int m_nCurrentRow;
    int m_nHighlight = 0;
    ComPtr<IQnDbGroup> m_pStepGroup;
    std::wstring m_strFrom, m_strTo, m_strNumber;

    BOOL OnInitDialog() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;
    const std::vector<WorkingEntry>& Rows() const { return rows_; }

private:
    void FillOrderList();
    void ShowOrderHints(long long n);
    void ShowRowState(int row);
    void EnableSwapControls(bool on);
    bool ValidRow(int row) const { return row >= 0 && static_cast<std::size_t>(row) < rows_.size(); }
    void OnRowChanged();
    void OnReverse();
    void OnSwap();
    void OnHighlight();
    std::vector<WorkingEntry> rows_;
};

// ---- member step-through ------------------------------------------------------------------
class QnGroupMgrSortHilightDlg : public GroupDialog {
public:
    enum : UINT { IDD = 33487, IDC_PREVIOUS = 33488, IDC_NEXT = 33489, IDC_CLOSE = 33491, IDC_TEXT = 33492 };
    explicit QnGroupMgrSortHilightDlg(IQnDbGroup* group);
    ~QnGroupMgrSortHilightDlg() override;
    BOOL OnInitDialog() override;
    std::size_t Current() const { return index_; }

private:
    void ShowMember(std::size_t i);
    void Step(bool forward);
    std::vector<ComPtr<IQnDbObject>> members_;
    std::size_t index_ = 0;
};

// ---- groups found -------------------------------------------------------------------------
class QnGroupFindNameDlg : public qn::ui::Dialog {
public:
    enum : UINT { IDD = 33477, IDC_NAMES = 33478 };
    QnGroupFindNameDlg();
    std::vector<std::wstring> m_names;
    BOOL OnInitDialog() override;
};

}  // namespace qn::groups
