// The sheet chooser of CQnChangeTab: QnChangeTabDlg lists every sheet of the drawing and
// has an edit box, QnAutoCompleteEdit, that proposes the names containing what is typed.
// They run with DoModal while the resource library is current (the command holds a
// resource guard).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/command_impl.h"
#include "qn/ui/dialog.h"

namespace qn::sheets {

class QnChangeTabDlg;

// The edit box with its completion drop-down. The drop-down holds the proposals the
// dialog fills; one of them is current while it is shown.
class QnAutoCompleteEdit : public qn::ui::EditControl {
public:
    explicit QnAutoCompleteEdit(UINT id) : EditControl(id) {}

    // The reflected EN_CHANGE: the proposals for the text are asked for and shown; when
    // the text is a sheet's name, its row is selected.
    void OnChange();
    // A key pressed in the edit (VK_UP, VK_DOWN, VK_TAB matter); true when consumed.
    bool OnKeyDown(UINT key);
    // Enter or Tab with a current proposal takes it (true: consumed).
    bool PreTranslateMessage(UINT key);

    bool IsDroppedDown() const { return dropped_; }
    const std::vector<std::wstring>& Proposals() const { return proposals_; }
    int CurrentProposal() const { return current_; }
    // Whether the last key was a printable one.
    bool PrintableKey() const { return printable_; }
    bool ToolTips() const { return tooltips_; }
    void EnableToolTips(bool on) { tooltips_ = on; }

private:
    // Asks the dialog for the proposals of the text (empty: the drop-down closes).
    void RequestList(const std::wstring& text);
    QnChangeTabDlg* Chooser() const;

    std::vector<std::wstring> proposals_;
    int current_ = -1;
    bool dropped_ = false;
    bool printable_ = false;
    bool tooltips_ = false;
};

class QnChangeTabDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 33397,
        IDC_NAME = 33398,
        IDC_LIST = 33399,
    };

    QnChangeTabDlg();
    ~QnChangeTabDlg() override;

    void SetDraft(IQnDbDraft* draft) { m_pDraft = draft; }
    void SetCurrentSheet(IQnDbPaper* sheet) { m_pCurrent = sheet; }
    void SetLabelMap(std::map<std::wstring, int> labels) { m_labels = std::move(labels); }
    IQnDbPaper* GetSelectedSheet() const { return m_pSelected.Get(); }

    BOOL OnInitDialog() override;
    void OnOK() override;
    bool PreTranslateMessage(UINT keyDown) override;

    // The handlers (the notifications reach them through OnCommand).
    LRESULT OnItemChanged();
    LRESULT OnDoubleClick();
    // BCGM_EDIT_ON_FILL_AUTOCOMPLETE_LIST: fills the list with the proposals for the text.
    LRESULT OnFillAutoCompleteList(const std::wstring& text, std::vector<std::wstring>& list) const;

    // The name map's sheet of a display name (null when it is no key).
    IQnDbPaper* SheetNamed(const std::wstring& name) const;
    QnAutoCompleteEdit& NameEdit() { return *m_pEdit; }
    qn::ui::ListViewControl& List() { return *m_pList; }

private:
    QnAutoCompleteEdit* m_pEdit = nullptr;
    qn::ui::ListViewControl* m_pList = nullptr;
    ComPtr<IQnDbDraft> m_pDraft;
    ComPtr<IQnDbPaper> m_pCurrent;
    ComPtr<IQnDbPaper> m_pSelected;
    std::map<std::wstring, int> m_labels;
    std::map<std::wstring, ComPtr<IQnDbPaper>> m_names;
};

// The name the chooser shows for a sheet (string 666 for the model sheet).
std::wstring ChooserSheetName(IQnDbPaper* sheet);

}  // namespace qn::sheets
