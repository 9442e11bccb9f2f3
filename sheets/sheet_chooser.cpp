// CQnChangeTab: the sheet chooser. The choice goes to the layout-tab view as the window
// message QNMESSAGE_CTAB; the command records nothing of its own.
#include "sheet_chooser.h"

#include <algorithm>
#include <cwctype>

#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/kernel/walk.h"
#include "sheet_objects.h"
#include "sheet_rules.h"

namespace qn::sheets {
namespace {

// Lets the user pick a sheet from a list or by typing its name, and hands the pick to the tab
// view. The command collects the tab labels and the current sheet and runs the dialog modally;
// OnInitDialog turns the live sheets into rows and into m_names, the map through which typed or
// listed text becomes a sheet again. List and edit box feed each other: selecting a row writes the
// edit text, and a text that names a sheet selects its row. The dialog's setters must run before
// DoModal, because OnInitDialog reads what they store.
constexpr UINT kKeyTab = 0x09, kKeyReturn = 0x0D, kKeyUp = 0x26, kKeyDown = 0x28;
// The list's client width: its one column takes 90 % of it.
constexpr int kListClientWidth = 300;

// The live sheets of the drawing, in the sheet manager's order.
std::vector<ComPtr<IQnDbPaper>> LiveSheets(IQnDbDraft* draft) {
    // Stays empty for a null draft or when the sheet manager cannot be had, so callers can loop
    // over the result without a check.
    std::vector<ComPtr<IQnDbPaper>> out;
    ComPtr<IQnDbObjMgr> sheets;
    if (!draft || FAILED(draft->GetPaperMgr(&sheets)) || !sheets) return out;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE))
        if (auto s = QueryTo<IQnDbPaper>(o.Get())) out.push_back(s);
    return out;
}

}  // namespace

std::wstring ChooserSheetName(IQnDbPaper* sheet) {
    return ChooserDisplayName(SheetNameOf(sheet), qn::ui::LoadResString(kStrModelName));
}

// ---- the edit box --------------------------------------------------------------------------
QnChangeTabDlg* QnAutoCompleteEdit::Chooser() const { return dynamic_cast<QnChangeTabDlg*>(Owner()); }

// The old proposals go first because OnFillAutoCompleteList leaves the list untouched for an empty
// text; that is how clearing the edit box closes the drop-down. With current_ at -1 nothing is
// picked yet, so Enter straight after typing is not taken as a proposal.
void QnAutoCompleteEdit::RequestList(const std::wstring& text) {
    proposals_.clear();
    if (QnChangeTabDlg* dlg = Chooser()) dlg->OnFillAutoCompleteList(text, proposals_);
    dropped_ = !proposals_.empty();
    current_ = -1;
}

void QnAutoCompleteEdit::OnChange() {
    const std::wstring text = GetWindowText();
    RequestList(text);
    QnChangeTabDlg* dlg = Chooser();
    // The lookup is exact, case included, so a partly typed name only refreshes the proposals and
    // leaves the list selection alone.
    if (!dlg || text.empty() || !dlg->SheetNamed(text)) return;
    qn::ui::ListViewControl& list = dlg->List();
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.GetItemText(i, 0) == text) {
            list.SelectOnly(i);
            list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            // OnOK falls back on the selection mark when the edit box is empty, so the mark has to
            // follow the selection.
            list.SetSelectionMark(i);
            const int end = static_cast<int>(text.size());
            SetSel(end, end);
            break;
        }
}

// With the drop-down closed, Down opens it but is not consumed and picks nothing; the next Down
// then steps from -1 to a first proposal.
bool QnAutoCompleteEdit::OnKeyDown(UINT key) {
    bool consumed = false;
    if (dropped_) {
        // Up and Down walk the proposals, wrapping around; the key goes no further.
        if (key == kKeyUp || key == kKeyDown) {
            current_ = NextProposal(current_, key == kKeyUp ? -1 : 1, static_cast<int>(proposals_.size()));
            consumed = true;
        }
    } else if (key == kKeyDown) {
        // Down asks for the proposals of the whole text.
        RequestList(GetWindowText());
    }
    printable_ = std::iswprint(static_cast<wint_t>(key)) != 0;   // false for Tab
    return consumed;
}

bool QnAutoCompleteEdit::PreTranslateMessage(UINT key) {
    if (!dropped_ || (key != kKeyReturn && key != kKeyTab)) return false;
    // Without a current proposal Enter and Tab are left to the dialog; the check also guards the
    // index used next.
    if (current_ < 0 || current_ >= static_cast<int>(proposals_.size())) return false;
    // The drop-down takes it as Enter: the proposal becomes the text.
    const std::wstring chosen = proposals_[static_cast<std::size_t>(current_)];
    // The state is reset before the text changes. The chosen name is a copy, since clear()
    // destroys the string it was read from.
    dropped_ = false;
    current_ = -1;
    proposals_.clear();
    SetWindowText(chosen);
    // Selects the row of the accepted name. It also asks for proposals again and leaves current_
    // at -1, so a second Enter is no longer consumed here.
    OnChange();
    return true;
}

// ---- the dialog ----------------------------------------------------------------------------
QnChangeTabDlg::QnChangeTabDlg() : Dialog(IDD) {
    // Both members are plain pointers to controls added to the base dialog; nothing in this class
    // deletes them.
    m_pEdit = &Add<QnAutoCompleteEdit>(IDC_NAME);
    m_pList = &AddListView(IDC_LIST);
    On(IDC_LIST, LVN_ITEMCHANGED, [this] { OnItemChanged(); });
    On(IDC_LIST, NM_DBLCLK, [this] { OnDoubleClick(); });
    On(IDC_NAME, EN_CHANGE, [this] { m_pEdit->OnChange(); });
}

QnChangeTabDlg::~QnChangeTabDlg() = default;

// Returns a borrowed pointer: m_names holds the reference, so it is good only as long as the
// dialog is.
IQnDbPaper* QnChangeTabDlg::SheetNamed(const std::wstring& name) const {
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : it->second.Get();
}

BOOL QnChangeTabDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    m_pEdit->EnableToolTips(true);
    // 300 * 0.9 gives a column 270 wide.
    const int width = static_cast<int>(kListClientWidth * 0.9);
    m_pList->InsertColumn(0, qn::ui::LoadResString(kStrChooserColumn), width);
    const auto sheets = LiveSheets(m_pDraft);
    std::vector<std::wstring> names;
    for (const auto& s : sheets) names.push_back(ChooserSheetName(s));
    // The rows as the insertions at the label map's indices leave them.
    int currentRow = -1;
    // ChooserRows yields positions in the walk, in row order, so names[w] and sheets[w] must keep
    // describing the same sheet.
    for (const int walked : ChooserRows(names, m_labels)) {
        const auto w = static_cast<std::size_t>(walked);
        const int row = m_pList->InsertItem(m_pList->GetItemCount(), names[w]);
        if (row >= 0 && currentRow < 0 && SameObject(sheets[w], m_pCurrent)) {
            m_pList->SelectOnly(row);
            m_pList->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            m_pList->SetSelectionMark(row);
            // Preset to the current sheet, which OnOK later reduces to null if the user changes
            // nothing.
            m_pSelected = sheets[w];
            currentRow = row;
        }
    }
    // emplace keeps an existing key: of two sheets with the same display name, the earlier in the
    // walk is the one found.
    for (std::size_t w = 0; w < sheets.size(); ++w) m_names.emplace(names[w], sheets[w]);
    const std::wstring current = m_pCurrent ? ChooserSheetName(m_pCurrent) : std::wstring();
    m_pEdit->SetWindowText(current);
    GotoDlgCtrl(IDC_NAME);
    m_pEdit->SetSel(0, -1);
    // FALSE tells the dialog manager that the focus was set here; TRUE would move it off the name
    // box and its selected text.
    return FALSE;
}

void QnChangeTabDlg::OnOK() {
    std::wstring text = m_pEdit->GetWindowText();
    if (!text.empty()) {
        // The map is keyed by display names, so the internal model name, typed in any case, is
        // first turned into the displayed one.
        if (EqualNoCase(text, kModelSheetName)) text = qn::ui::LoadResString(kStrModelName);
        IQnDbPaper* sheet = SheetNamed(text);
        if (!sheet) {
            m_pEdit->ShowBalloonTip(qn::ui::LoadResString(kStrUnknownTitle), qn::ui::LoadResString(kStrUnknownText));
            // The dialog stays open so that the name can be corrected.
            return;
        }
        m_pSelected = sheet;
    } else if (const int mark = m_pList->GetSelectionMark(); mark >= 0 && mark < m_pList->GetItemCount()) {
        m_pSelected = SheetNamed(m_pList->GetItemText(mark, 0));
    }
    // Choosing the current sheet counts as no choice: the command sees null and posts nothing.
    if (SameObject(m_pSelected, m_pCurrent)) m_pSelected = nullptr;
    EndDialog(IDOK);
}

bool QnChangeTabDlg::PreTranslateMessage(UINT keyDown) {
    if (GetFocusId() != IDC_NAME) return false;
    // Taking a proposal comes first; only keys it declines reach the handling of Up and Down.
    if (m_pEdit->PreTranslateMessage(keyDown)) return true;
    return m_pEdit->OnKeyDown(keyDown);
}

LRESULT QnChangeTabDlg::OnItemChanged() {
    const int row = m_pList->GetNextSelected(-1);
    // With no row selected, as when a change only deselects, the typed text is kept.
    if (row >= 0) m_pEdit->SetWindowText(m_pList->GetItemText(row, 0));
    return 0;
}

LRESULT QnChangeTabDlg::OnDoubleClick() {
    const int row = m_pList->HitItem();
    if (row >= 0) {
        m_pEdit->SetWindowText(m_pList->GetItemText(row, 0));
        // Going through OnOK gives a double-click the same lookup and the same current-sheet rule
        // as typed text.
        OnOK();
    }
    return 0;
}

LRESULT QnChangeTabDlg::OnFillAutoCompleteList(const std::wstring& text, std::vector<std::wstring>& list) const {
    if (text.empty()) return 0;
    std::vector<std::wstring> keys;
    for (const auto& [name, sheet] : m_names) keys.push_back(name);
    list = CompletionProposals(keys, text);
    return 0;
}

// ---- the command ---------------------------------------------------------------------------
class CQnChangeTab : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        // A tab being dragged: the tab window is busy.
        auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
        CFrameWnd* frame = main ? main->GetActiveFrame() : nullptr;
        CView* view = frame ? frame->GetActiveView() : nullptr;
        // A non-zero state ends the command before any dialog is shown.
        if (auto* wnd = dynamic_cast<CQnDraftTabWnd*>(view ? view->GetParent() : nullptr); wnd && wnd->m_nState != 0) {
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        IQnDbDraft* draft = GetDbDraft();
        ComPtr<IQnDbPaper> current;
        if (draft) draft->GetCurPaper(&current);
        FillTabLabelMap();
        QnChangeTabDlg dlg;
        dlg.SetDraft(draft);
        dlg.SetCurrentSheet(current);
        dlg.SetLabelMap(m_labels);
        // A null selection after OK means the current sheet was kept, so there is nothing to
        // switch.
        if (dlg.DoModal() != IDCANCEL && dlg.GetSelectedSheet()) {
            if (CQnDraftTabView* tabs = qn::frame::FindDraftTabView())
                tabs->PostMessage(QNMESSAGE_CTAB, reinterpret_cast<WPARAM>(dlg.GetSelectedSheet()), 0);
        }
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    void FillTabLabelMap() {
        m_labels.clear();
        CQnDraftTabView* tabs = qn::frame::FindDraftTabView();
        // Without a tab view the label map stays empty and the dialog still opens.
        if (!tabs) return;
        std::vector<std::wstring> labels, names;
        for (int i = 0; i < tabs->GetTabNums(); ++i) labels.push_back(tabs->GetTabLabel(i));
        for (const auto& s : LiveSheets(GetDbDraft())) names.push_back(ChooserSheetName(s));
        m_labels = BuildTabLabelMap(labels, names);
    }

    std::map<std::wstring, int> m_labels;
};

}  // namespace qn::sheets

using qn::sheets::CQnChangeTab;
QN_OBJECT_CREATOR(CQnChangeTab)
