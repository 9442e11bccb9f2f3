/*
 * Runs the dialogs in which groups are named, chosen, managed and reordered. Constructors register
 * controls and handlers, OnInitDialog fills them, and UpdateData moves values between controls and
 * members: TRUE reads the controls, FALSE writes them. The manager and order dialogs change
 * working copies and update their lists themselves; the command reads the outcome from their
 * public members after DoModal. In both, rows_ ties a list row to its entry and has to be rebuilt
 * with the list. Highlighting goes through view_, which is null until SetDialogContext is called.
 */
#include "group_dialogs.h"

#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace qn::groups {

using qn::ui::ListViewControl;

int ShowGroupMessage(unsigned stringId, unsigned type) {
    // The guard lives until the box has closed, so the text lookup and the display both run under
    // the application's resources.
    qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
    return qn::ui::MessageBoxById(stringId, type);
}

std::wstring GroupString(unsigned stringId) {
    qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
    return qn::ui::LoadResString(stringId);
}

namespace {

// The focus on an edit with all of its text selected.
void FocusAll(qn::ui::Dialog& d, UINT id) {
    d.GotoDlgCtrl(id);
    if (auto* e = d.Edit(id)) e->SetSel(0, -1);
}

// A group that yields no member collection counts as 0.
LONG MemberCount(IQnDbGroup* group) {
    LONG n = 0;
    if (ComPtr<IQnDbObjColl> members = MembersOf(group)) members->GetCount(&n);
    return n;
}

// The list view's width the columns share (the list has no window size of its own).
constexpr double kListWidth = 400.0;

}  // namespace

// ---- name dialog ------------------------------------------------------------------------
QnGroupGenDlg::QnGroupGenDlg() : Dialog(IDD) {
    AddEdit(IDC_NAME);
    AddEdit(IDC_DESCRIPTION);
    AddCheck(IDC_SELECTABLE);
    AddCheck(IDC_UNNAMED);
    On(IDC_UNNAMED, BN_CLICKED, [this] { OnUnnamedClick(); });
}

// UpdateData passes through here in both directions, so a field left out would neither be shown
// nor read back.
void QnGroupGenDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Text(IDC_NAME, m_strName);
    dx.Text(IDC_DESCRIPTION, m_strDescription);
    dx.Check(IDC_SELECTABLE, m_nSelectable);
    dx.Check(IDC_UNNAMED, m_nUnnamed);
}

BOOL QnGroupGenDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // When creating, the unnamed check decides which edit is open: with m_nUnnamed 1 the name is
    // disabled and the description gets the focus. When editing, the check is locked and cleared,
    // so OnOK judges the group as a named one.
    if (m_nCreateMode) {
        if (m_nUnnamed) {
            Edit(IDC_NAME)->EnableWindow(false);
            FocusAll(*this, IDC_DESCRIPTION);
        } else {
            FocusAll(*this, IDC_NAME);
        }
    } else {
        Button(IDC_UNNAMED)->EnableWindow(false);
        FocusAll(*this, IDC_NAME);
        m_nUnnamed = 0;
    }
    UpdateData(FALSE);
    // FALSE follows the Win32 convention for a dialog that has set the focus itself; TRUE would
    // let the default control take it.
    return FALSE;
}

void QnGroupGenDlg::OnUnnamedClick() {
    // The check is read first because m_nUnnamed still holds the state from before the click.
    UpdateData(TRUE);
    Edit(IDC_NAME)->EnableWindow(m_nUnnamed == 0);
}

void QnGroupGenDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    const NameDialogAnswer answer = NameDialogOk(m_strName, m_strDescription, m_nUnnamed != 0, m_existingNames, m_strOldName);
    // A nonzero messageId refuses the answer: the dialog stays open with the name selected for
    // retyping, and the members hold the typed text.
    if (answer.messageId) {
        ShowGroupMessage(answer.messageId, MB_OK);
        FocusAll(*this, IDC_NAME);
        return;
    }
    // The caller gets the name and description that NameDialogOk returned, not the raw text of the
    // edits.
    m_strName = answer.name;
    m_strDescription = answer.description;
    UpdateData(FALSE);
    Dialog::OnOK();
}

// ---- chooser ----------------------------------------------------------------------------
QnGroupChooseDlg::QnGroupChooseDlg() : GroupDialog(IDD) {
    AddButton(IDC_NEXT_GROUP);
    On(IDC_NEXT_GROUP, BN_CLICKED, [this] { OnNextGroup(); });
}

// Each click steps one group backwards through the live candidates. pos_ keeps the place between
// clicks, and once it has run out the next click starts at the tail again: candidates A, B, C are
// shown as C, B, A, C.
void QnGroupChooseDlg::OnNextGroup() {
    current_ = nullptr;
    if (!candidates_) return;
    if (!pos_) candidates_->GetTailStatusPosition(kLiveStatus, &pos_);
    while (pos_ && !current_) {
        ComPtr<IQnDbObject> o;
        // A failed step drops the position, so the next click begins at the tail instead of trying
        // the same place again.
        if (FAILED(candidates_->GetStatusPrev(&pos_, kLiveStatus, &o))) {
            pos_ = nullptr;
            break;
        }
        current_ = QueryTo<IQnDbGroup>(o.Get());
    }
    if (!current_ || !view_) return;
    // The other groups are switched off before the current one is switched on. If A and C share a
    // member, clearing A after lighting C would darken that member in C.
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(candidates_, kLiveStatus)) {
        auto g = QueryTo<IQnDbGroup>(o.Get());
        if (!g || g.Get() == current_.Get()) continue;
        view_->HighlightAll(MembersOf(g), false);
        view_->Highlight(o, false);
    }
    view_->HighlightAll(MembersOf(current_), true);
    view_->Highlight(QueryTo<IQnDbObject>(current_.Get()), true);
    view_->RedrawAll();
}

ComPtr<IQnDbGroup> QnGroupChooseDlg::GetChosenGroup() const {
    if (current_) return current_;
    if (!candidates_) return nullptr;
    // A local position is used, so asking for the group does not disturb the stepping. The search
    // starts at the tail like the first click of the next button, so both find the same group.
    POSITION pos = nullptr;
    candidates_->GetTailStatusPosition(kLiveStatus, &pos);
    while (pos) {
        ComPtr<IQnDbObject> o;
        if (FAILED(candidates_->GetStatusPrev(&pos, kLiveStatus, &o))) break;
        if (auto g = QueryTo<IQnDbGroup>(o.Get())) return g;
    }
    return nullptr;
}

// ---- group manager ------------------------------------------------------------------------
namespace {
// These buttons act on the selected row and are enabled and disabled together. Find and create are
// left out because they also work with no row selected.
constexpr UINT kRowButtons[] = {QnGroupMgrDlg::IDC_HIGHLIGHT,     QnGroupMgrDlg::IDC_RENAME,
                                QnGroupMgrDlg::IDC_SET_DESCRIPTION, QnGroupMgrDlg::IDC_REMOVE_MEMBERS,
                                QnGroupMgrDlg::IDC_ADD_MEMBERS,   QnGroupMgrDlg::IDC_ORDER,
                                QnGroupMgrDlg::IDC_DROP,          QnGroupMgrDlg::IDC_TOGGLE_SELECTABLE};
}  // namespace

QnGroupMgrDlg::QnGroupMgrDlg() : GroupDialog(IDD) {
    AddListView(IDC_LIST);
    AddEdit(IDC_NAME);
    AddEdit(IDC_DESCRIPTION);
    AddCheck(IDC_SHOW_UNNAMED);
    for (UINT id : kRowButtons) AddButton(id);
    AddButton(IDC_FIND);
    AddButton(IDC_CREATE);
    On(IDC_LIST, LVN_ITEMCHANGED, [this] { OnRowChanged(); });
    On(IDC_RENAME, BN_CLICKED, [this] { OnRename(); });
    On(IDC_SET_DESCRIPTION, BN_CLICKED, [this] { OnSetDescription(); });
    On(IDC_TOGGLE_SELECTABLE, BN_CLICKED, [this] { OnToggleSelectable(); });
    On(IDC_DROP, BN_CLICKED, [this] { OnDrop(); });
    On(IDC_SHOW_UNNAMED, BN_CLICKED, [this] { OnShowUnnamed(); });
    On(IDC_HIGHLIGHT, BN_CLICKED, [this] { OnHighlight(); });
    On(IDC_CREATE, BN_CLICKED, [this] {
        if (view_) view_->ClearTemporary();
        Close(Create);
    });
    On(IDC_ORDER, BN_CLICKED, [this] {
        if (view_) view_->ClearTemporary();
        Close(Order);
    });
    // Find closes with or without a selected row; with one, its group is highlighted first and
    // left so for the command.
    On(IDC_FIND, BN_CLICKED, [this] {
        if (ValidRow(m_nSelectedRow)) HighlightGroupRow(m_nSelectedRow, true);
        Close(Find);
    });
    On(IDC_REMOVE_MEMBERS, BN_CLICKED, [this] { OnPickMembers(RemoveMembers); });
    On(IDC_ADD_MEMBERS, BN_CLICKED, [this] { OnPickMembers(AddMembers); });
}

void QnGroupMgrDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Text(IDC_NAME, m_strName);
    dx.Text(IDC_DESCRIPTION, m_strDescription);
    dx.Check(IDC_SHOW_UNNAMED, m_nShowUnnamed);
}

BOOL QnGroupMgrDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    FillGroupList();
    EnableGroupButtons(false);
    // The caller may preset m_nSelectedRow. It is checked only after the list is filled, since
    // ValidRow tests against rows_: with 4 rows, 3 is kept and 4 becomes -1.
    if (ValidRow(m_nSelectedRow)) {
        ShowRow(m_nSelectedRow);
        EnableGroupButtons(true);
        GotoDlgCtrl(IDC_LIST);
        // Selecting the row raises a change notification, which OnRowChanged drops because
        // m_nSelectedRow already has this value.
        ListView(IDC_LIST)->SetItemState(m_nSelectedRow, LVIS_SELECTED, LVIS_SELECTED);
    } else {
        m_nSelectedRow = -1;
    }
    return FALSE;
}

void QnGroupMgrDlg::OnOK() {
    m_nAction = Apply;
    Dialog::OnOK();
}

// The dialog is ended directly because OnOK would set the action back to Apply. Both ways return
// IDOK, so the caller has to look at m_nAction to tell them apart.
void QnGroupMgrDlg::Close(int action) {
    m_nAction = action;
    EndDialog(IDOK);
}

// Rebuilds columns, rows and rows_ from m_map. Row numbers taken before the call no longer count
// afterwards.
void QnGroupMgrDlg::FillGroupList() {
    ListViewControl& list = *ListView(IDC_LIST);
    list.DeleteAllItems();
    while (list.GetColumnCount() > 0) list.DeleteColumn(0);
    rows_.clear();
    // The shares of 400 give widths of 160, 160 and 80.
    list.InsertColumn(0, GroupString(kStrColumnName), static_cast<int>(0.4 * kListWidth));
    list.InsertColumn(1, GroupString(kStrColumnDescription), static_cast<int>(0.4 * kListWidth));
    list.InsertColumn(2, GroupString(kStrColumnSelectable), static_cast<int>(0.2 * kListWidth));
    const auto& entries = m_map.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GroupProps p = ReadGroupProps(entries[i].copy);
        if (!m_nShowUnnamed && p.unnamed) continue;
        const int row = list.InsertItem(list.GetItemCount(), p.name);
        list.SetItemText(row, 1, p.description);
        list.SetItemText(row, 2, GroupString(SelectableTextId(p.selectable)));
        // The entry index is stored because hidden groups make rows and entries differ: if entry 1
        // is hidden, entry 2 stands in row 1 and carries the value 2.
        list.SetItemData(row, i);
    }
    // Rows are read back in the order the list shows them and matched to their entries by
    // the entry each row was made for (names may be empty or the same).
    for (int row = 0; row < list.GetItemCount(); ++row) rows_.push_back(entries[list.GetItemData(row)]);
}

// The row must be valid; callers check it. The write also sets the show-unnamed check, so
// m_nShowUnnamed has to be current.
void QnGroupMgrDlg::ShowRow(int row) {
    const GroupProps p = ReadGroupProps(rows_[static_cast<std::size_t>(row)].copy);
    m_strName = p.name;
    m_strDescription = p.description;
    UpdateData(FALSE);
}

void QnGroupMgrDlg::EnableGroupButtons(bool on) {
    for (UINT id : kRowButtons) Button(id)->EnableWindow(on);
}

// Clears the temporary visuals, then switches the row's group and members on or off if the group
// is in the current space. Switching off redraws at once; after switching on, the redraw is left
// to the caller, as OnHighlight does.
void QnGroupMgrDlg::HighlightGroupRow(int row, bool on) {
    if (!view_) return;
    view_->ClearTemporary();
    if (ValidRow(row)) {
        IQnDbGroup* copy = rows_[static_cast<std::size_t>(row)].copy;
        if (IsGroupInCurrentSpace(view_->Drawing(), copy)) {
            view_->HighlightAll(MembersOf(copy), on);
            view_->Highlight(QueryTo<IQnDbObject>(copy), on);
        }
    }
    if (!on) view_->RedrawAll();
}

void QnGroupMgrDlg::OnRowChanged() {
    const int row = ListView(IDC_LIST)->GetNextSelected(-1);
    // Losing the selection gives -1 and is ignored, so the last group stays the target of the
    // buttons. A repeated notice for the same row is ignored too, or it would overwrite text being
    // typed.
    if (!ValidRow(row) || row == m_nSelectedRow) return;
    ShowRow(row);
    m_nSelectedRow = row;
    EnableGroupButtons(true);
}

void QnGroupMgrDlg::OnRename() {
    if (!ValidRow(m_nSelectedRow)) return;
    UpdateData(TRUE);
    // The name is checked against the names in the working map, which include renames made earlier
    // in this dialog.
    const NameCheck check = CheckGroupName(m_strName, NameCheckMode::Rename, WorkingNames(m_map));
    if (check.messageId) {
        ShowGroupMessage(check.messageId, MB_OK);
        FocusAll(*this, IDC_NAME);
        return;
    }
    IQnDbGroup* copy = rows_[static_cast<std::size_t>(m_nSelectedRow)].copy;
    copy->put_Name(qn::Bstr(check.name).Get());
    // Giving a name also ends the unnamed state, so the group stays listed when unnamed groups are
    // hidden. The cell is changed in place, which keeps rows_ valid.
    copy->put_Unnamed(VARIANT_FALSE);
    ListView(IDC_LIST)->SetItemText(m_nSelectedRow, 0, check.name);
    m_strName = check.name;
    UpdateData(FALSE);
}

void QnGroupMgrDlg::OnSetDescription() {
    if (!ValidRow(m_nSelectedRow)) return;
    UpdateData(TRUE);
    // The description is stored as typed, with no check, and may be empty.
    rows_[static_cast<std::size_t>(m_nSelectedRow)].copy->put_Description(qn::Bstr(m_strDescription).Get());
    ListView(IDC_LIST)->SetItemText(m_nSelectedRow, 1, m_strDescription);
}

void QnGroupMgrDlg::OnToggleSelectable() {
    if (!ValidRow(m_nSelectedRow)) return;
    IQnDbGroup* copy = rows_[static_cast<std::size_t>(m_nSelectedRow)].copy;
    // The new state comes from the working copy, not from the text in the list, which is only its
    // display.
    const bool now = !IsSelectable(copy);
    copy->put_Selectable(now ? VARIANT_TRUE : VARIANT_FALSE);
    ListView(IDC_LIST)->SetItemText(m_nSelectedRow, 2, GroupString(SelectableTextId(now)));
}

// The order matters. The selection is dropped before the refill changes the row numbers, and the
// show-unnamed check is read before FillGroupList filters by it. The texts are cleared after that
// read, which would otherwise bring the old ones back.
void QnGroupMgrDlg::ClearChoice() {
    m_nSelectedRow = -1;
    UpdateData(TRUE);
    FillGroupList();
    m_strName.clear();
    m_strDescription.clear();
    UpdateData(FALSE);
    EnableGroupButtons(false);
}

void QnGroupMgrDlg::OnDrop() {
    if (!ValidRow(m_nSelectedRow)) return;
    const int row = m_nSelectedRow;
    // Only the map loses the entry here; rows_ still has its own. That lets the next call find the
    // dropped group and switch off its highlight, so ClearChoice, which refills rows_, must come
    // last.
    m_map.Erase(rows_[static_cast<std::size_t>(row)].stored);
    HighlightGroupRow(row, false);
    ClearChoice();
}

// The filter changes which group a row number means, so the selection cannot be carried over.
void QnGroupMgrDlg::OnShowUnnamed() { ClearChoice(); }

void QnGroupMgrDlg::OnHighlight() {
    if (!ValidRow(m_nSelectedRow)) return;
    HighlightGroupRow(m_nSelectedRow, true);
    if (view_) view_->RedrawAll();
}

void QnGroupMgrDlg::OnPickMembers(int action) {
    if (!ValidRow(m_nSelectedRow)) return;
    HighlightGroupRow(m_nSelectedRow, true);
    // The working copy itself is handed over, so the command can find the group without a row
    // number.
    m_pTarget = rows_[static_cast<std::size_t>(m_nSelectedRow)].copy;
    Close(action);
}

// ---- member order -------------------------------------------------------------------------
namespace {
// These controls only make sense for a group with at least two members. Highlighting is not among
// them.
constexpr UINT kSwapControls[] = {QnGroupMgrSortDlg::IDC_SWAP,      QnGroupMgrSortDlg::IDC_REVERSE,
                                  QnGroupMgrSortDlg::IDC_FROM_HINT, QnGroupMgrSortDlg::IDC_TO_HINT,
                                  QnGroupMgrSortDlg::IDC_NUMBER_HINT, QnGroupMgrSortDlg::IDC_FROM,
                                  QnGroupMgrSortDlg::IDC_TO,        QnGroupMgrSortDlg::IDC_NUMBER};
}  // namespace

QnGroupMgrSortDlg::QnGroupMgrSortDlg(int selectedRow) : GroupDialog(IDD), m_nCurrentRow(selectedRow) {
    AddListView(IDC_LIST);
    AddStatic(IDC_DESCRIPTION);
    AddStatic(IDC_STATUS);
    AddStatic(IDC_FROM_HINT);
    AddStatic(IDC_TO_HINT);
    AddStatic(IDC_NUMBER_HINT);
    AddEdit(IDC_FROM);
    AddEdit(IDC_TO);
    AddEdit(IDC_NUMBER);
    AddButton(IDC_SWAP);
    AddButton(IDC_HIGHLIGHT);
    AddButton(IDC_REVERSE);
    AddButton(IDC_OK);
    AddButton(IDC_CANCEL);
    On(IDC_LIST, LVN_ITEMCHANGED, [this] { OnRowChanged(); });
    On(IDC_REVERSE, BN_CLICKED, [this] { OnReverse(); });
    On(IDC_SWAP, BN_CLICKED, [this] { OnSwap(); });
    On(IDC_HIGHLIGHT, BN_CLICKED, [this] { OnHighlight(); });
    // These two buttons have ids of their own instead of IDOK and IDCANCEL, so each needs a
    // handler to end the dialog.
    On(IDC_OK, BN_CLICKED, [this] { EndDialog(IDOK); });
    On(IDC_CANCEL, BN_CLICKED, [this] { EndDialog(IDCANCEL); });
}

void QnGroupMgrSortDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Text(IDC_FROM, m_strFrom);
    dx.Text(IDC_TO, m_strTo);
    dx.Text(IDC_NUMBER, m_strNumber);
}

BOOL QnGroupMgrSortDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    FillOrderList();
    // The controls start disabled, and ShowRowState enables them if the preset row's group has
    // enough members. Without a valid row they stay off.
    EnableSwapControls(false);
    SetDlgItemText(IDC_STATUS, {});
    if (ValidRow(m_nCurrentRow)) {
        ShowRowState(m_nCurrentRow);
        GotoDlgCtrl(IDC_LIST);
        ListView(IDC_LIST)->SetItemState(m_nCurrentRow, LVIS_SELECTED, LVIS_SELECTED);
    } else {
        m_nCurrentRow = -1;
    }
    UpdateData(FALSE);
    return FALSE;
}

// Every entry of m_orderMap gets a row here, unnamed groups included.
void QnGroupMgrSortDlg::FillOrderList() {
    ListViewControl& list = *ListView(IDC_LIST);
    list.DeleteAllItems();
    while (list.GetColumnCount() > 0) list.DeleteColumn(0);
    rows_.clear();
    list.InsertColumn(0, GroupString(kStrColumnName), static_cast<int>(kListWidth));
    const auto& entries = m_orderMap.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int row = list.InsertItem(list.GetItemCount(), GroupName(entries[i].copy));
        list.SetItemData(row, i);
    }
    for (int row = 0; row < list.GetItemCount(); ++row) rows_.push_back(entries[list.GetItemData(row)]);
}

// For a group of 5 members the from and to hints show 4 and the number hint shows 5.
void QnGroupMgrSortDlg::ShowOrderHints(long long n) {
    SetDlgItemText(IDC_FROM_HINT, FormatWithNumber(GroupString(kStrFromHint), n - 1));
    SetDlgItemText(IDC_TO_HINT, FormatWithNumber(GroupString(kStrToHint), n - 1));
    SetDlgItemText(IDC_NUMBER_HINT, FormatWithNumber(GroupString(kStrNumberHint), n));
}

void QnGroupMgrSortDlg::EnableSwapControls(bool on) {
    // GetDlgItem is used because the list mixes buttons, edits and static texts.
    for (UINT id : kSwapControls) GetDlgItem(id)->EnableWindow(on);
}

// The description, member count, swap controls and hints of a row's group.
void QnGroupMgrSortDlg::ShowRowState(int row) {
    IQnDbGroup* copy = rows_[static_cast<std::size_t>(row)].copy;
    SetDlgItemText(IDC_DESCRIPTION, ReadGroupProps(copy).description);
    const LONG n = MemberCount(copy);
    // With 0 or 1 members there is no order to change.
    EnableSwapControls(n > 1);
    ShowOrderHints(n);
}

void QnGroupMgrSortDlg::OnRowChanged() {
    const int row = ListView(IDC_LIST)->GetNextSelected(-1);
    if (!ValidRow(row) || row == m_nCurrentRow) return;
    ShowRowState(row);
    // The status belongs to the last action on the previous group, so it is emptied when the row
    // changes.
    SetDlgItemText(IDC_STATUS, {});
    UpdateData(FALSE);
    m_nCurrentRow = row;
}

void QnGroupMgrSortDlg::OnReverse() {
    if (!ValidRow(m_nCurrentRow)) return;
    // The reversal is done on this dialog's copy. If it fails, the status keeps its former text.
    if (SUCCEEDED(ReverseGroupMembers(rows_[static_cast<std::size_t>(m_nCurrentRow)].copy)))
        SetDlgItemText(IDC_STATUS, GroupString(kStrReversed));
}

void QnGroupMgrSortDlg::OnSwap() {
    if (!ValidRow(m_nCurrentRow)) return;
    UpdateData(TRUE);
    IQnDbGroup* copy = rows_[static_cast<std::size_t>(m_nCurrentRow)].copy;
    // The plan is made from the member count and the three texts before anything moves. Its status
    // is shown in either case, but members are swapped only when no field is wrong.
    const SwapPlan plan = PlanMemberSwaps(static_cast<std::size_t>(MemberCount(copy)), {m_strFrom, m_strTo, m_strNumber});
    SetDlgItemText(IDC_STATUS, GroupString(plan.statusId));
    // Only the first wrong field is reported: it is emptied and gets the focus.
    struct Wrong {
        std::wstring* text;
        UINT id;
    };
    Wrong wrong{nullptr, 0};
    if (plan.wrong == SwapField::From) wrong = {&m_strFrom, IDC_FROM};
    else if (plan.wrong == SwapField::To) wrong = {&m_strTo, IDC_TO};
    else if (plan.wrong == SwapField::Number) wrong = {&m_strNumber, IDC_NUMBER};
    if (wrong.text) {
        wrong.text->clear();
        GotoDlgCtrl(wrong.id);
    } else {
        SwapGroupMembers(copy, plan);
    }
    // This write empties the wrong edit on screen; the other two keep what was typed.
    UpdateData(FALSE);
}

void QnGroupMgrSortDlg::OnHighlight() {
    if (!ValidRow(m_nCurrentRow)) return;
    // Highlight ends with IDOK just like the OK button, so the caller needs this flag to know that
    // m_pStepGroup is to be stepped through.
    m_nHighlight = 1;
    m_pStepGroup = rows_[static_cast<std::size_t>(m_nCurrentRow)].copy;
    EndDialog(IDOK);
}

// ---- member step-through ------------------------------------------------------------------
QnGroupMgrSortHilightDlg::QnGroupMgrSortHilightDlg(IQnDbGroup* group) : GroupDialog(IDD), members_(LiveMembers(group)) {
    AddButton(IDC_PREVIOUS);
    AddButton(IDC_NEXT);
    AddButton(IDC_CLOSE);
    AddStatic(IDC_TEXT);
    On(IDC_PREVIOUS, BN_CLICKED, [this] { Step(false); });
    On(IDC_NEXT, BN_CLICKED, [this] { Step(true); });
    On(IDC_CLOSE, BN_CLICKED, [this] { EndDialog(IDOK); });
}

QnGroupMgrSortHilightDlg::~QnGroupMgrSortHilightDlg() {
    // Clearing here covers every way the dialog can end. The view must therefore outlive the
    // dialog.
    if (view_) view_->ClearTemporary();
}

BOOL QnGroupMgrSortHilightDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // The number shown is index_ itself, so the text starts with 0.
    SetDlgItemText(IDC_TEXT, FormatWithNumber(GroupString(kStrMemberCount), static_cast<long long>(index_)));
    UpdateData(FALSE);
    if (index_ < members_.size()) ShowMember(index_);
    return FALSE;
}

void QnGroupMgrSortHilightDlg::ShowMember(std::size_t i) {
    if (index_ >= members_.size() || i >= members_.size() || !view_) return;
    view_->ClearTemporary();
    if (!IsInCurrentSpace(view_->Drawing(), members_[i])) return;
    view_->Highlight(members_[i], true);
    view_->RedrawAll();
    // With 3 members, position 0 disables the previous button, 1 enables both and 2 disables the
    // next button. A single member disables both.
    const bool several = members_.size() >= 2;
    Button(IDC_PREVIOUS)->EnableWindow(several && index_ != 0);
    Button(IDC_NEXT)->EnableWindow(several && index_ + 1 != members_.size());
}

void QnGroupMgrSortHilightDlg::Step(bool forward) {
    // Steps past either end are ignored. Comparing index_ + 1 also works for an empty list, where
    // size() - 1 would wrap around to a huge value.
    if (forward ? index_ + 1 >= members_.size() : index_ == 0) return;
    index_ = forward ? index_ + 1 : index_ - 1;
    ShowMember(index_);
    SetDlgItemText(IDC_TEXT, FormatWithNumber(GroupString(kStrMemberCount), static_cast<long long>(index_)));
    UpdateData(FALSE);
}

// ---- groups found -------------------------------------------------------------------------
QnGroupFindNameDlg::QnGroupFindNameDlg() : Dialog(IDD) { AddListBox(IDC_NAMES); }

BOOL QnGroupFindNameDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // m_names is read once, here, so it must be filled before DoModal.
    for (const auto& name : m_names) List(IDC_NAMES)->AddString(name);
    // No focus is set here, so TRUE leaves it to the default control.
    return TRUE;
}

}  // namespace qn::groups
