/*
 * Keeps dialogs and their controls in memory, with rows, text, selection and check state in plain
 * members. RunModal builds the controls, loads them through DoDataExchange and hands the dialog to
 * a driver. The User methods act on a control as a person would, then report it, mostly through
 * OnCommand, which looks up a handler by id and code and falls back to OnOK or OnCancel. EndDialog
 * only sets result_ and open_, so code that goes on after a handler has to test open_ where a
 * closed dialog matters.
 */
#include "qn/ui/dialog.h"
#include "qn/ui/grid.h"

#include "qn/utf16.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace qn::ui {

namespace {
// Folds each character with towlower, so case matching follows the C locale in force. An empty
// prefix matches every string, because the loop never runs.
bool PrefixNoCase(const std::wstring& s, const std::wstring& prefix) {
    if (prefix.size() > s.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
    return true;
}
bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return a.size() == b.size() && PrefixNoCase(a, b); }

// Shared search behind the Find methods. It starts at the row following `after`, wraps round at
// the end and tests each row once, so `after` itself comes last: with 4 rows and after = 2 the
// order is 3, 0, 1, 2. Returns -1 when nothing matches or there are no rows.
template <class Rows, class Pred>
int FindFrom(const Rows& rows, int after, Pred pred) {
    int n = static_cast<int>(rows.size());
    if (n == 0) return -1;
    // An index outside -1..n-1 starts at row 0, and -1 gets there through after + 1. The last row
    // gives start == n, which the modulo in the loop turns into 0.
    int start = (after < -1 || after >= n) ? 0 : after + 1;
    for (int k = 0; k < n; ++k) {
        int i = (start + k) % n;
        if (pred(rows[static_cast<std::size_t>(i)].text)) return i;
    }
    return -1;
}

// Refuses -1, so the "no selection" value can be passed to the row methods, which then answer with
// their error value.
bool ValidIndex(int i, std::size_t n) { return i >= 0 && static_cast<std::size_t>(i) < n; }

// C-locale number parsing of a whole field (blanks around it allowed).
bool ParseInt(const std::wstring& t, int* out) {
    std::size_t b = t.find_first_not_of(L" \t"), e = t.find_last_not_of(L" \t");
    // For an empty or blank field both searches give npos, so testing b covers e as well.
    if (b == std::wstring::npos) return false;
    std::wstring s = t.substr(b, e - b + 1);
    wchar_t* end = nullptr;
    // Cleared first because wcstol sets errno on overflow but leaves it alone on success. The
    // check below also wants the whole field used, so "12x" is refused, and the range test counts
    // where long is wider than 32 bits.
    errno = 0;
    long v = std::wcstol(s.c_str(), &end, 10);
    if (errno || !end || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}
// Follows the same steps as ParseInt. The output is written only on success, so a caller's value
// survives a field that does not parse.
bool ParseDouble(const std::wstring& t, double* out) {
    std::size_t b = t.find_first_not_of(L" \t"), e = t.find_last_not_of(L" \t");
    if (b == std::wstring::npos) return false;
    std::string s;
    for (wchar_t c : t.substr(b, e - b + 1)) {
        // A cast to char would turn a character beyond ASCII into a different one, so such text is
        // refused before strtod sees it.
        if (c > 127) return false;
        s += static_cast<char>(c);
    }
    // strtod follows the global locale; the C locale is the one in force here.
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno || !end || *end) return false;
    *out = v;
    return true;
}
// Plain {} gives the shortest text that reads back as the same double, with a decimal point
// whatever the locale, so 0.1 is shown as "0.1".
std::wstring FormatDouble(double v) { return fmt::format(L"{}", v); }
}  // namespace

// --- controls --------------------------------------------------------------------------
void EditControl::SetWindowText(const std::wstring& t) {
    // The limit counts UTF-16 units, as the edit control does (a character beyond U+FFFF
    // takes two); a longer text is cut before the character that would pass it.
    text_ = limit_ > 0 ? t.substr(0, qn::Utf16Fit(t, static_cast<std::size_t>(limit_))) : t;
}

// A new row starts with item data 0. The index returned is what SetItemData takes to attach a
// value.
int ComboBoxControl::AddString(const std::wstring& s) {
    rows_.push_back({s, 0});
    return static_cast<int>(rows_.size()) - 1;
}
int ComboBoxControl::InsertString(int index, const std::wstring& s) {
    // A negative index, or one at or past the end, appends; the return value is the position the
    // row really got.
    if (index < 0 || index >= GetCount()) return AddString(s);
    rows_.insert(rows_.begin() + index, {s, 0});
    // Keeps the selection on the same entry: with row 2 selected, an insert at 1 moves cur_ to 3.
    // Without a selection cur_ is -1, below any index that gets here, so it stays.
    if (cur_ >= index) ++cur_;
    return index;
}
int ComboBoxControl::DeleteString(int index) {
    if (!ValidIndex(index, rows_.size())) return CB_ERR;
    rows_.erase(rows_.begin() + index);
    // Removing the selected row leaves no selection. Removing an earlier one shifts the index with
    // its entry: with row 3 selected, deleting row 1 makes it 2.
    if (cur_ == index) cur_ = -1;
    else if (cur_ > index) --cur_;
    return GetCount();
}
void ComboBoxControl::ResetContent() {
    rows_.clear();
    cur_ = -1;
    text_.clear();
}
// Passing -1 clears selection and text and returns CB_ERR, as the Win32 message does, so the
// result does not tell clearing from a bad index. A bad index changes nothing.
int ComboBoxControl::SetCurSel(int i) {
    if (i == -1) {
        cur_ = -1;
        text_.clear();
        return CB_ERR;
    }
    if (!ValidIndex(i, rows_.size())) return CB_ERR;
    cur_ = i;
    // Copied because an editable combo answers GetWindowText from text_, not from the selected
    // row.
    text_ = rows_[static_cast<std::size_t>(i)].text;
    return i;
}
std::wstring ComboBoxControl::GetLBText(int i) const {
    return ValidIndex(i, rows_.size()) ? rows_[static_cast<std::size_t>(i)].text : std::wstring();
}
// For a bad index the result is CB_ERR cast to unsigned, that is all bits set; a row whose own
// data is -1 looks the same.
UINT_PTR ComboBoxControl::GetItemData(int i) const {
    return ValidIndex(i, rows_.size()) ? rows_[static_cast<std::size_t>(i)].data : static_cast<UINT_PTR>(CB_ERR);
}
int ComboBoxControl::SetItemData(int i, UINT_PTR d) {
    if (!ValidIndex(i, rows_.size())) return CB_ERR;
    rows_[static_cast<std::size_t>(i)].data = d;
    return 0;
}
int ComboBoxControl::FindString(int after, const std::wstring& prefix) const {
    return FindFrom(rows_, after, [&](const std::wstring& t) { return PrefixNoCase(t, prefix); });
}
int ComboBoxControl::FindStringExact(int after, const std::wstring& text) const {
    return FindFrom(rows_, after, [&](const std::wstring& t) { return EqualNoCase(t, text); });
}
// Selects only when a row was found, so a failed search leaves the current selection alone.
// DataExchange::CBString relies on the CB_ERR to fall back to plain text.
int ComboBoxControl::SelectString(int after, const std::wstring& prefix) {
    int i = FindString(after, prefix);
    return i < 0 ? CB_ERR : SetCurSel(i);
}
std::wstring ComboBoxControl::GetWindowText() const {
    // A combo that is not editable shows its selected row; an editable one shows text_, which may
    // match no row.
    if (!editable_ && cur_ >= 0) return rows_[static_cast<std::size_t>(cur_)].text;
    return text_;
}
void ComboBoxControl::SetWindowText(const std::wstring& t) {
    text_ = t;
    // A combo that is not editable selects the row equal to the text, ignoring case, or loses its
    // selection when there is none. In an editable one, text set this way counts as typed, so no
    // row stays selected.
    if (!editable_) {
        int i = FindStringExact(-1, t);
        cur_ = i;
    } else {
        cur_ = -1;
    }
}

int ListBoxControl::AddString(const std::wstring& s) {
    rows_.push_back({s, 0});
    // sel_ runs parallel to rows_ with one flag per row. Whatever adds, removes or clears rows has
    // to do the same here, or flags end up on the wrong rows.
    sel_.push_back(false);
    return static_cast<int>(rows_.size()) - 1;
}
int ListBoxControl::InsertString(int index, const std::wstring& s) {
    if (index < 0 || index >= GetCount()) return AddString(s);
    rows_.insert(rows_.begin() + index, {s, 0});
    sel_.insert(sel_.begin() + index, false);
    if (cur_ >= index) ++cur_;
    return index;
}
int ListBoxControl::DeleteString(int index) {
    if (!ValidIndex(index, rows_.size())) return LB_ERR;
    rows_.erase(rows_.begin() + index);
    sel_.erase(sel_.begin() + index);
    // The current row follows its entry as in the combo box; the selection flags moved along with
    // the erase above.
    if (cur_ == index) cur_ = -1;
    else if (cur_ > index) --cur_;
    return GetCount();
}
void ListBoxControl::ResetContent() {
    rows_.clear();
    sel_.clear();
    cur_ = -1;
}
int ListBoxControl::SetCurSel(int i) {
    if (i != -1 && !ValidIndex(i, rows_.size())) return LB_ERR;
    cur_ = i;
    // A single-selection list may have one flag set, so the old ones go first. With -1 this is the
    // whole job: nothing is set again afterwards. A multi-selection list keeps its other flags.
    if (!multi_) std::fill(sel_.begin(), sel_.end(), false);
    if (i >= 0) sel_[static_cast<std::size_t>(i)] = true;
    return i;
}
std::wstring ListBoxControl::GetText(int i) const {
    return ValidIndex(i, rows_.size()) ? rows_[static_cast<std::size_t>(i)].text : std::wstring();
}
UINT_PTR ListBoxControl::GetItemData(int i) const {
    return ValidIndex(i, rows_.size()) ? rows_[static_cast<std::size_t>(i)].data : static_cast<UINT_PTR>(LB_ERR);
}
int ListBoxControl::SetItemData(int i, UINT_PTR d) {
    if (!ValidIndex(i, rows_.size())) return LB_ERR;
    rows_[static_cast<std::size_t>(i)].data = d;
    return 0;
}
bool ListBoxControl::GetSel(int i) const { return ValidIndex(i, sel_.size()) && sel_[static_cast<std::size_t>(i)]; }
int ListBoxControl::SetSel(int i, bool sel) {
    // Index -1 addresses all rows at once and leaves cur_ where it is.
    if (i == -1) {
        std::fill(sel_.begin(), sel_.end(), sel);
        return 0;
    }
    if (!ValidIndex(i, sel_.size())) return LB_ERR;
    sel_[static_cast<std::size_t>(i)] = sel;
    // Selecting a row also makes it the current one; deselecting does not move cur_.
    if (sel) cur_ = i;
    return 0;
}
int ListBoxControl::GetSelCount() const { return static_cast<int>(std::count(sel_.begin(), sel_.end(), true)); }
std::vector<int> ListBoxControl::GetSelItems() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < sel_.size(); ++i)
        if (sel_[i]) out.push_back(static_cast<int>(i));
    return out;
}
int ListBoxControl::FindString(int after, const std::wstring& prefix) const {
    return FindFrom(rows_, after, [&](const std::wstring& t) { return PrefixNoCase(t, prefix); });
}

int ListViewControl::InsertColumn(int index, const std::wstring& title, int width) {
    // An index out of range appends, and the return value tells the real position.
    if (index < 0 || index > GetColumnCount()) index = GetColumnCount();
    columns_.insert(columns_.begin() + index, {title, width});
    return index;
}
bool ListViewControl::DeleteColumn(int index) {
    if (!ValidIndex(index, columns_.size())) return false;
    columns_.erase(columns_.begin() + index);
    return true;
}
int ListViewControl::InsertItem(int index, const std::wstring& text) {
    if (index < 0 || index > GetItemCount()) index = GetItemCount();
    Row r;
    r.texts.push_back(text);
    rows_.insert(rows_.begin() + index, std::move(r));
    // mark_ stays with its row when another is inserted at or before it; -1 stays -1.
    if (mark_ >= index) ++mark_;
    return index;
}
bool ListViewControl::SetItemText(int item, int sub, const std::wstring& text) {
    if (!ValidIndex(item, rows_.size()) || sub < 0 || sub > 255) return false;
    auto& t = rows_[static_cast<std::size_t>(item)].texts;
    // Texts grow on demand. InsertItem creates just the first one, so setting sub 3 on a new row
    // extends it to four, with 1 and 2 empty. The limit of 255 above bounds this growth.
    if (t.size() <= static_cast<std::size_t>(sub)) t.resize(static_cast<std::size_t>(sub) + 1);
    t[static_cast<std::size_t>(sub)] = text;
    return true;
}
std::wstring ListViewControl::GetItemText(int item, int sub) const {
    if (!ValidIndex(item, rows_.size()) || sub < 0) return {};
    auto& t = rows_[static_cast<std::size_t>(item)].texts;
    // A column that was never set reads as empty, since the row may hold fewer texts than there
    // are columns.
    return static_cast<std::size_t>(sub) < t.size() ? t[static_cast<std::size_t>(sub)] : std::wstring();
}
bool ListViewControl::SetItemData(int item, UINT_PTR d) {
    if (!ValidIndex(item, rows_.size())) return false;
    rows_[static_cast<std::size_t>(item)].data = d;
    return true;
}
UINT_PTR ListViewControl::GetItemData(int item) const {
    // A bad index gives 0 here, not the error value of the combo and list boxes, so it looks like
    // a row whose data was never set.
    return ValidIndex(item, rows_.size()) ? rows_[static_cast<std::size_t>(item)].data : 0;
}
// Changes only the bits in mask. A row with state 1, given state 2, becomes 3 with mask 2 and
// becomes 2 with mask 3. Item -1 applies the change to all rows and succeeds even on an empty
// list.
bool ListViewControl::SetItemState(int item, UINT state, UINT mask) {
    if (item == -1) {
        for (auto& r : rows_) r.state = (r.state & ~mask) | (state & mask);
        return true;
    }
    if (!ValidIndex(item, rows_.size())) return false;
    auto& r = rows_[static_cast<std::size_t>(item)];
    r.state = (r.state & ~mask) | (state & mask);
    return true;
}
UINT ListViewControl::GetItemState(int item, UINT mask) const {
    return ValidIndex(item, rows_.size()) ? rows_[static_cast<std::size_t>(item)].state & mask : 0;
}
bool ListViewControl::DeleteItem(int item) {
    if (!ValidIndex(item, rows_.size())) return false;
    rows_.erase(rows_.begin() + item);
    // Deleting the marked row drops the mark; deleting an earlier row moves it down by one with
    // its entry.
    if (mark_ == item) mark_ = -1;
    else if (mark_ > item) --mark_;
    return true;
}
bool ListViewControl::DeleteAllItems() {
    rows_.clear();
    mark_ = -1;
    return true;
}
// To walk the selection, pass -1 first and then each result until -1 comes back. Unlike FindFrom
// it does not wrap round, so the walk ends.
int ListViewControl::GetNextSelected(int after) const {
    for (int i = after < 0 ? 0 : after + 1; i < GetItemCount(); ++i)
        if (rows_[static_cast<std::size_t>(i)].state & LVIS_SELECTED) return i;
    return -1;
}
int ListViewControl::GetSelectedCount() const {
    int n = 0;
    for (auto& r : rows_) n += (r.state & LVIS_SELECTED) ? 1 : 0;
    return n;
}
bool ListViewControl::GetCheck(int item) const {
    return ValidIndex(item, rows_.size()) && rows_[static_cast<std::size_t>(item)].checked;
}
bool ListViewControl::SetCheck(int item, bool check) {
    if (!ValidIndex(item, rows_.size())) return false;
    rows_[static_cast<std::size_t>(item)].checked = check;
    return true;
}
// Clears selection and focus on all rows before marking the one asked for, so at most one row is
// left selected. Item -1 leaves none selected and no mark; a bad index changes nothing.
bool ListViewControl::SelectOnly(int item) {
    if (item != -1 && !ValidIndex(item, rows_.size())) return false;
    for (auto& r : rows_) r.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
    if (item >= 0) rows_[static_cast<std::size_t>(item)].state |= LVIS_SELECTED | LVIS_FOCUSED;
    mark_ = item;
    return true;
}
// Only stores the pending text; the row keeps its label until EndLabelEdit. editAccepted_ starts
// out true, and the text is dropped if it is false by then.
bool ListViewControl::BeginLabelEdit(int item, const std::wstring& text) {
    if (item < 0 || item >= GetItemCount()) return false;
    editItem_ = item;
    editText_ = text;
    editAccepted_ = true;
    return true;
}
bool ListViewControl::EndLabelEdit() {
    // Worked out before the fields are reset below, as it depends on them. It is false when no
    // edit is in progress or the edit was refused.
    const bool took = editItem_ >= 0 && editAccepted_;
    if (took) SetItemText(editItem_, 0, editText_);
    editItem_ = -1;
    editText_.clear();
    editAccepted_ = true;
    return took;
}

// Returns the first match when several rows share the same data.
int ListViewControl::FindItemByData(UINT_PTR d) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].data == d) return static_cast<int>(i);
    return -1;
}

// std::clamp needs its lower bound first, while a range may run backwards. With a range of 100 to
// 0, position 120 becomes 100.
void RangeControl::SetPos(int p) { pos_ = std::clamp(p, std::min(lo_, hi_), std::max(lo_, hi_)); }

// --- data exchange ---------------------------------------------------------------------
void DataExchange::Text(UINT id, std::wstring& v) {
    // save_ gives the direction, here and in the methods below: true copies control to variable,
    // false copies variable to control. A missing control fails the exchange instead of being
    // skipped.
    Control* c = dlg_.GetDlgItem(id);
    if (!c) return Fail(id);
    if (save_) v = c->GetWindowText();
    else c->SetWindowText(v);
}
void DataExchange::Text(UINT id, int& v) {
    Control* c = dlg_.GetDlgItem(id);
    if (!c) return Fail(id);
    if (!save_) return c->SetWindowText(std::to_wstring(v));
    // Parsed into a local so that v keeps its old value when the field holds no integer. The user
    // sees the message first, then Fail passes on the id that UpdateData uses for the focus.
    int parsed = 0;
    if (!ParseInt(c->GetWindowText(), &parsed)) {
        MessageBoxText(L"Please enter an integer.", L"", MB_OK | MB_ICONEXCLAMATION);
        return Fail(id);
    }
    v = parsed;
}
void DataExchange::Text(UINT id, double& v) {
    Control* c = dlg_.GetDlgItem(id);
    if (!c) return Fail(id);
    if (!save_) return c->SetWindowText(FormatDouble(v));
    // As with integers, v is touched only after the whole field has parsed.
    double parsed = 0;
    if (!ParseDouble(c->GetWindowText(), &parsed)) {
        MessageBoxText(L"Please enter a number.", L"", MB_OK | MB_ICONEXCLAMATION);
        return Fail(id);
    }
    v = parsed;
}
void DataExchange::Check(UINT id, int& v) {
    auto* b = dlg_.Button(id);
    if (!b) return Fail(id);
    if (save_) v = b->GetCheck();
    else b->SetCheck(v);
}
void DataExchange::Radio(UINT firstId, int& v) {
    // The group runs from its first button over the following radio buttons, in the
    // order they were added, up to the next group start.
    auto ids = dlg_.ControlIds();
    auto it = std::find(ids.begin(), ids.end(), firstId);
    if (it == ids.end()) return Fail(firstId);
    std::vector<ButtonControl*> group;
    for (auto j = it; j != ids.end(); ++j) {
        auto* b = dlg_.Button(*j);
        if (!b || b->Kind() != ControlKind::Radio) break;
        // The first button normally carries groupStart itself; without the j != it test the group
        // would end before it began.
        if (j != it && b->groupStart) break;
        group.push_back(b);
    }
    if (save_) {
        // Stays -1 when no button is checked. If several are, the last one wins, because the loop
        // runs on.
        v = -1;
        for (std::size_t i = 0; i < group.size(); ++i)
            if (group[i]->GetCheck()) v = static_cast<int>(i);
    } else {
        // Sets each button, so the old choice is cleared too. A v of -1, or one beyond the group,
        // leaves them all unchecked.
        for (std::size_t i = 0; i < group.size(); ++i) group[i]->SetCheck(static_cast<int>(i) == v ? 1 : 0);
    }
}
void DataExchange::CBIndex(UINT id, int& v) {
    auto* c = dlg_.Combo(id);
    if (!c) return Fail(id);
    if (save_) v = c->GetCurSel();
    else c->SetCurSel(v);
}
void DataExchange::CBString(UINT id, std::wstring& v) {
    auto* c = dlg_.Combo(id);
    if (!c) return Fail(id);
    // When loading, SelectString matches by prefix from the first row on, so "AB" may select a row
    // "ABC". Only when no row starts with v is the text set directly.
    if (save_) v = c->GetWindowText();
    else if (c->SelectString(-1, v) == CB_ERR) c->SetWindowText(v);
}
void DataExchange::LBIndex(UINT id, int& v) {
    auto* c = dlg_.List(id);
    if (!c) return Fail(id);
    if (save_) v = c->GetCurSel();
    else c->SetCurSel(v);
}
void DataExchange::Slider(UINT id, int& v) {
    auto* c = dlg_.Range(id);
    if (!c) return Fail(id);
    if (save_) v = c->GetPos();
    else c->SetPos(v);
}
void DataExchange::MinMax(UINT id, int v, int lo, int hi) {
    // Checks apply only when saving, and are skipped once the exchange has failed, so a field that
    // did not parse brings no second message. Call this after the Text call for the same control,
    // so that v is the value just read. Both bounds are allowed values.
    if (!save_ || failed_) return;
    if (v < lo || v > hi) {
        MessageBoxText(fmt::format(L"Enter an integer between {} and {}.", lo, hi), L"", MB_OK | MB_ICONEXCLAMATION);
        Fail(id);
    }
}
void DataExchange::MinMax(UINT id, double v, double lo, double hi) {
    if (!save_ || failed_) return;
    // Written as a negated "inside" test so that NaN is refused: comparisons with NaN are false,
    // so v < lo || v > hi would let it pass.
    if (!(v >= lo && v <= hi)) {
        MessageBoxText(fmt::format(L"Enter a number between {} and {}.", lo, hi), L"", MB_OK | MB_ICONEXCLAMATION);
        Fail(id);
    }
}
void DataExchange::MaxChars(UINT id, const std::wstring& v, int n) {
    if (!save_ || failed_) return;
    // Counts wchar_t units, and exactly n of them still pass.
    if (static_cast<int>(v.size()) > n) {
        MessageBoxText(fmt::format(L"Enter no more than {} characters.", n), L"", MB_OK | MB_ICONEXCLAMATION);
        Fail(id);
    }
}

// --- the dialog ------------------------------------------------------------------------
Dialog::Dialog(UINT templateId, Dialog* parent) : templateId_(templateId), parent_(parent) { SetParent(parent); }
Dialog::~Dialog() = default;

// Gives null when the handle belongs to a window that is not a Dialog, so callers have to test the
// result.
Dialog* DialogFromWindow(HWND window) { return dynamic_cast<Dialog*>(qn::os::Window::FromHandle(window)); }

// The default handles nothing, which WindowProc reports as 1.
bool Dialog::OnNotify(UINT, UINT) { return false; }

// Translates window messages into the dialog's own calls. WM_COMMAND carries the control id in the
// low word and the notification code in the high word. The result is 0 for handled and 1 for not
// handled; other messages give 0.
LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? 0 : 1;
    if (message == WM_NOTIFY && lParam) {
        // The structure belongs to the sender and need only last for the call, so nothing here
        // keeps the pointer.
        const auto* h = reinterpret_cast<const NMHDR*>(lParam);
        return OnNotify(static_cast<UINT>(h->idFrom), h->code) ? 0 : 1;
    }
    return 0;
}

// Like the other User methods it returns an empty string on success and a readable reason
// otherwise. The drop-down goes out as WM_NOTIFY, the message that WindowProc passes to OnNotify,
// and so does not use the handler table of OnCommand.
std::wstring Dialog::UserDropDown(UINT id) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    if (c->Kind() != ControlKind::Button) return L"control " + std::to_wstring(id) + L" is not a button";
    GotoDlgCtrl(id);
    // Can live on the stack because SendMessageW returns only after the message has been handled.
    NMHDR h{c, id, BCN_DROPDOWN};
    SendMessageW(GetSafeHwnd(), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&h));
    return {};
}

// Takes ownership. A control with an id already in use replaces the old one in the same place,
// which keeps the order that radio groups depend on; the old control is destroyed, so references
// to it end there. Id 0 is exempt, so any number of controls may share it.
void Dialog::Adopt(std::unique_ptr<Control> c) {
    c->owner_ = this;
    for (auto& old : controls_)
        if (old->Id() == c->Id() && c->Id() != 0) {
            old = std::move(c);
            return;
        }
    controls_.push_back(std::move(c));
}

// The reference returned stays good as more controls are added, because controls_ holds pointers
// and growing it does not move the controls themselves.
StaticControl& Dialog::AddStatic(UINT id, std::wstring text) {
    auto& c = Add<StaticControl>(id);
    c.SetWindowText(text);
    return c;
}
EditControl& Dialog::AddEdit(UINT id, std::wstring text) {
    auto& c = Add<EditControl>(id);
    c.SetWindowText(text);
    return c;
}
ButtonControl& Dialog::AddButton(UINT id, std::wstring text) {
    auto& c = Add<ButtonControl>(id, ControlKind::Button);
    c.SetWindowText(text);
    return c;
}
ButtonControl& Dialog::AddCheck(UINT id, std::wstring text) {
    auto& c = Add<ButtonControl>(id, ControlKind::Check);
    c.SetWindowText(text);
    return c;
}
ButtonControl& Dialog::AddRadio(UINT id, bool groupStart, std::wstring text) {
    auto& c = Add<ButtonControl>(id, ControlKind::Radio);
    // Marks where a radio group begins. DataExchange::Radio and UserCheck find a group from this
    // flag and the order of adding, so the buttons of one group have to be added one after
    // another.
    c.groupStart = groupStart;
    c.SetWindowText(text);
    return c;
}
ComboBoxControl& Dialog::AddCombo(UINT id, bool editable) { return Add<ComboBoxControl>(id, editable); }
ListBoxControl& Dialog::AddListBox(UINT id, bool multi) { return Add<ListBoxControl>(id, multi); }
ListViewControl& Dialog::AddListView(UINT id) { return Add<ListViewControl>(id); }
RangeControl& Dialog::AddSlider(UINT id) { return Add<RangeControl>(id, ControlKind::Slider); }
RangeControl& Dialog::AddSpin(UINT id, UINT buddy) {
    auto& c = Add<RangeControl>(id, ControlKind::Spin);
    // The id of the control whose text UserSetPos updates with the new position; 0 means there is
    // none.
    c.buddy = buddy;
    return c;
}
PictureControl& Dialog::AddPicture(UINT id) { return Add<PictureControl>(id); }

// Returns the first control with that id, or null. The dialog keeps ownership, so the pointer
// lasts only as long as the control stays in controls_.
Control* Dialog::GetDlgItem(UINT id) const {
    for (auto& c : controls_)
        if (c->Id() == id) return c.get();
    return nullptr;
}
// Ids come in the order of controls_, which Radio and UserCheck use to see which buttons are
// neighbours.
std::vector<UINT> Dialog::ControlIds() const {
    std::vector<UINT> ids;
    for (auto& c : controls_) ids.push_back(c->Id());
    return ids;
}
std::wstring Dialog::GetDlgItemText(UINT id) const {
    Control* c = GetDlgItem(id);
    return c ? c->GetWindowText() : std::wstring();
}
void Dialog::SetDlgItemText(UINT id, const std::wstring& t) {
    if (Control* c = GetDlgItem(id)) c->SetWindowText(t);
}
int Dialog::IsDlgButtonChecked(UINT id) const {
    auto* b = Button(id);
    // A missing button and an unchecked one both read as 0.
    return b ? b->GetCheck() : 0;
}
void Dialog::CheckDlgButton(UINT id, int state) {
    if (auto* b = Button(id)) b->SetCheck(state);
}
// Works on a range of id numbers, not on the order of adding or on groupStart. Each button control
// in the range is set, so a `checked` id outside it clears them all.
void Dialog::CheckRadioButton(UINT first, UINT last, UINT checked) {
    for (auto& c : controls_)
        if (c->Id() >= first && c->Id() <= last)
            if (auto* b = dynamic_cast<ButtonControl*>(c.get())) b->SetCheck(c->Id() == checked ? 1 : 0);
}
// When several are checked, the one added first is returned; 0 means none.
int Dialog::GetCheckedRadioButton(UINT first, UINT last) const {
    for (auto& c : controls_)
        if (c->Id() >= first && c->Id() <= last)
            if (auto* b = dynamic_cast<ButtonControl*>(c.get()); b && b->GetCheck()) return static_cast<int>(c->Id());
    return 0;
}

// Moves the focus and tells both controls about it, the one losing it first. Id 0 takes the focus
// away from all controls, and asking for the control that already has it sends nothing.
void Dialog::GotoDlgCtrl(UINT id) {
    if (id == focus_) return;
    UINT old = focus_;
    // Set before the handlers run, so that code called from them already sees the new focus.
    focus_ = id;
    auto codes = [](Control* c, bool gain) -> UINT {
        switch (c->Kind()) {
            case ControlKind::Edit: return gain ? EN_SETFOCUS : EN_KILLFOCUS;
            case ControlKind::Combo: return gain ? CBN_SETFOCUS : CBN_KILLFOCUS;
            case ControlKind::ListBox: return gain ? LBN_SETFOCUS : LBN_KILLFOCUS;
            case ControlKind::ListView: return gain ? NM_SETFOCUS : NM_KILLFOCUS;
            // Stands for "no focus notification"; the callers below test for it and send nothing
            // for such kinds.
            default: return 0xFFFFFFFFu;
        }
    };
    if (Control* c = old ? GetDlgItem(old) : nullptr; c && codes(c, false) != 0xFFFFFFFFu)
        OnCommand(old, codes(c, false));
    // The handler called just above may have closed the dialog, so open_ is tested before the new
    // control is told. The control is also looked up only now, after that handler has run.
    if (Control* c = id ? GetDlgItem(id) : nullptr; c && open_ && codes(c, true) != 0xFFFFFFFFu)
        OnCommand(id, codes(c, true));
}

// Finds a handler for the exact pair of id and code. A registered handler comes before the
// built-in behaviour, so one for IDOK with BN_CLICKED takes the place of OnOK and has to call it
// if the dialog should still save and close. Returns false when nobody took the command.
bool Dialog::OnCommand(UINT id, UINT code) {
    auto it = handlers_.find({id, code});
    if (it != handlers_.end()) {
        Handler h = it->second;  // the handler may replace itself
        h();
        return true;
    }
    if (code == BN_CLICKED && id == static_cast<UINT>(IDOK)) {
        OnOK();
        return true;
    }
    if (code == BN_CLICKED && id == static_cast<UINT>(IDCANCEL)) {
        OnCancel();
        return true;
    }
    return false;
}

// Returning true from an override swallows the key, and KeyDown then does nothing more.
bool Dialog::PreTranslateMessage(UINT) { return false; }

void Dialog::KeyDown(UINT key) {
    constexpr UINT kReturn = 0x0D, kEscape = 0x1B;
    if (PreTranslateMessage(key)) return;
    // Return presses the default button, if there is one. Escape sends IDCANCEL whether or not the
    // dialog has a control with that id.
    if (key == kReturn && GetDefID()) OnCommand(GetDefID(), BN_CLICKED);
    else if (key == kEscape) OnCommand(static_cast<UINT>(IDCANCEL), BN_CLICKED);
}

BOOL Dialog::OnInitDialog() {
    // Loads the variables into the controls. An override that leaves out the base call has to do
    // this itself, or the controls start without the values.
    UpdateData(FALSE);
    return TRUE;
}
void Dialog::OnOK() {
    // A failed exchange keeps the dialog open, so the user can correct the field.
    if (UpdateData(TRUE)) EndDialog(IDOK);
}
void Dialog::OnCancel() { EndDialog(IDCANCEL); }
void Dialog::DoDataExchange(DataExchange&) {}

// Runs DoDataExchange once in the direction asked for; save = TRUE reads the controls. Fields
// exchanged before a failure have already been stored, so after FALSE the variables may be a mix
// of new and old values.
BOOL Dialog::UpdateData(BOOL save) {
    DataExchange dx(*this, save != FALSE);
    DoDataExchange(dx);
    if (dx.Failed()) {
        // Set directly and not through GotoDlgCtrl, so no focus handlers run while a failed
        // exchange is being reported.
        if (dx.FailedControl()) focus_ = dx.FailedControl();
        return FALSE;
    }
    return TRUE;
}

// Only notes the outcome; the caller carries on afterwards, and RunModal ends the dialog properly
// once control is back there.
void Dialog::EndDialog(INT_PTR result) {
    result_ = result;
    open_ = false;
}

void Dialog::BeginModal() {
    // Controls of the template in the current resource module that the class did not add.
    if (ResourceModule* m = ModuleFromHandle(AfxGetResourceHandle())) {
        // Having no module or no template is not an error: the dialog then runs with just the
        // controls its class added.
        if (const DialogTemplate* t = m->FindDialog(templateId_)) {
            // A caption set earlier by the class wins over the one in the template.
            if (caption_.empty()) caption_ = t->caption;
            for (const TemplateControl& tc : t->controls) {
                // Controls the class added keep their own settings. Without this test Adopt would
                // replace them and end any reference the class holds.
                if (GetDlgItem(tc.id)) continue;
                switch (tc.kind) {
                    case ControlKind::Static: AddStatic(tc.id, tc.text); break;
                    case ControlKind::Group: Add<StaticControl>(tc.id).SetWindowText(tc.text); break;
                    case ControlKind::Edit: AddEdit(tc.id, tc.text); break;
                    case ControlKind::Button: AddButton(tc.id, tc.text); break;
                    case ControlKind::Check: AddCheck(tc.id, tc.text); break;
                    case ControlKind::Radio: AddRadio(tc.id, tc.groupStart, tc.text); break;
                    case ControlKind::Combo: AddCombo(tc.id, tc.editable); break;
                    case ControlKind::ListBox: AddListBox(tc.id); break;
                    case ControlKind::ListView: AddListView(tc.id); break;
                    case ControlKind::Slider: AddSlider(tc.id); break;
                    case ControlKind::Spin: AddSpin(tc.id); break;
                    case ControlKind::Picture: AddPicture(tc.id); break;
                    case ControlKind::Grid: Add<GridControl>(tc.id); break;
                }
            }
        }
    }
    // The state is reset here, before RunModal calls OnInitDialog, so an EndDialog made during
    // initialisation is not overwritten.
    open_ = true;
    result_ = 0;
    focus_ = 0;
}

INT_PTR Dialog::DoModal() { return RunModal(true); }

// Builds the dialog, lets the driver run it and logs the outcome. With initialise false
// OnInitDialog is not called, so the variables are not loaded into the controls by it.
INT_PTR Dialog::RunModal(bool initialise) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::Dialog;
    e.templateId = templateId_;
    // Asked before anything is built: a refusal returns -1 and leaves the dialog's state and the
    // log entry below untouched.
    if (!s.Check(e)) return -1;
    BeginModal();
    if (initialise) OnInitDialog();
    // Read after OnInitDialog, so the log has the caption that was set there.
    e.text = caption_;
    // When OnInitDialog has already ended the dialog the driver is not called, and the result
    // given to EndDialog is returned.
    INT_PTR r = open_ ? s.CurrentDriver().RunDialog(*this, e) : result_;
    // The driver may return without EndDialog having been called, so the dialog is marked closed
    // in either case.
    open_ = false;
    // What the dialog's previews showed, kept for the host to render after it closed.
    std::vector<Service::Preview> previews;
    for (auto& c : controls_)
        if (auto* pic = dynamic_cast<PictureControl*>(c.get()); pic && pic->bitmap)
            previews.push_back({pic->Id(), ComPtr<IUnknown>(static_cast<IUnknown*>(pic->bitmap))});
    // Called with an empty list as well, when no picture control holds a bitmap.
    s.KeepPreviews(templateId_, std::move(previews));
    e.result = static_cast<int>(r);
    e.answer = r == IDOK ? L"IDOK" : r == IDCANCEL ? L"IDCANCEL" : std::to_wstring(r);
    s.Record(e);
    return r;
}

// --- what the user does ----------------------------------------------------------------
std::wstring Dialog::Reach(UINT id, Control** out) {
    // The gate for the User methods: a person cannot act on a control that is absent, hidden or
    // disabled. The output pointer is written only when the returned reason is empty, so test that
    // first.
    Control* c = GetDlgItem(id);
    if (!c) return L"no control " + std::to_wstring(id);
    if (!c->IsVisible()) return L"control " + std::to_wstring(id) + L" is hidden";
    if (!c->IsEnabled()) return L"control " + std::to_wstring(id) + L" is disabled";
    *out = c;
    return {};
}

std::wstring Dialog::UserSetText(UINT id, const std::wstring& t) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    switch (c->Kind()) {
        case ControlKind::Edit: {
            auto* e = static_cast<EditControl*>(c);
            // Refused before GotoDlgCtrl, so a failed attempt does not move the focus.
            if (e->IsReadOnly()) return L"edit " + std::to_wstring(id) + L" is read-only";
            GotoDlgCtrl(id);
            e->SetWindowText(t);
            // Both codes follow the change, EN_UPDATE first as Windows sends them, so either
            // handler reads the new text.
            OnCommand(id, EN_UPDATE);
            OnCommand(id, EN_CHANGE);
            return {};
        }
        case ControlKind::Combo: {
            auto* cb = static_cast<ComboBoxControl*>(c);
            GotoDlgCtrl(id);
            if (cb->IsEditable()) {
                cb->SetWindowText(t);
                OnCommand(id, CBN_EDITCHANGE);
                return {};
            }
            // A combo that is not editable accepts only a text it has a row for, ignoring case; an
            // unknown one leaves the selection as it was.
            int row = cb->FindStringExact(-1, t);
            if (row < 0) return L"combo " + std::to_wstring(id) + L" has no row \"" + t + L"\"";
            cb->SetCurSel(row);
            OnCommand(id, CBN_SELCHANGE);
            return {};
        }
        default: return L"control " + std::to_wstring(id) + L" takes no text";
    }
}

std::wstring Dialog::UserCheck(UINT id, int state) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    if (c->Kind() != ControlKind::Check && c->Kind() != ControlKind::Radio)
        return L"control " + std::to_wstring(id) + L" is not a check box or radio button";
    auto* b = static_cast<ButtonControl*>(c);
    GotoDlgCtrl(id);
    if (c->Kind() == ControlKind::Radio) {
        if (!state) return L"a radio button is unchecked by checking another one";
        // Uncheck the rest of its group.
        auto ids = ControlIds();
        auto self = std::find(ids.begin(), ids.end(), id) - ids.begin();
        // Walks back to the first button of the group, stopping at one with groupStart or where
        // the control before is not a radio button. With three buttons at places 0, 1 and 2, the
        // first starting the group, checking the third steps 2, 1, 0.
        std::ptrdiff_t first = self;
        while (first > 0) {
            auto* p = Button(ids[static_cast<std::size_t>(first)]);
            if (p->groupStart) break;
            auto* prev = Button(ids[static_cast<std::size_t>(first - 1)]);
            if (!prev || prev->Kind() != ControlKind::Radio) break;
            --first;
        }
        for (auto j = static_cast<std::size_t>(first); j < ids.size(); ++j) {
            auto* r = Button(ids[j]);
            // Ends at the next group or at the first control that is not a radio button. The first
            // button is exempt from the groupStart test, since it usually has the flag.
            if (!r || r->Kind() != ControlKind::Radio || (j != static_cast<std::size_t>(first) && r->groupStart)) break;
            r->SetCheck(0);
        }
        // Comes after the whole group was cleared, this button included, so exactly one is left
        // checked.
        b->SetCheck(1);
    } else {
        if (state < 0 || state > 2) return L"check state must be 0, 1 or 2";
        b->SetCheck(state);
    }
    // Sent once the state is in place, so a click handler reads the new one.
    OnCommand(id, BN_CLICKED);
    return {};
}

// Chooses a row in any of the three kinds of list and sends that kind's own codes. Row -1 is
// accepted.
std::wstring Dialog::UserChooseRow(UINT id, int row) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    GotoDlgCtrl(id);
    switch (c->Kind()) {
        case ControlKind::Combo: {
            auto* cb = static_cast<ComboBoxControl*>(c);
            if (row < -1 || row >= cb->GetCount())
                return L"combo " + std::to_wstring(id) + L" has no row " + std::to_wstring(row);
            cb->SetCurSel(row);
            OnCommand(id, CBN_SELCHANGE);
            OnCommand(id, CBN_SELENDOK);
            return {};
        }
        case ControlKind::ListBox: {
            auto* lb = static_cast<ListBoxControl*>(c);
            if (row < -1 || row >= lb->GetCount())
                return L"list " + std::to_wstring(id) + L" has no row " + std::to_wstring(row);
            // In a multi-selection list a click toggles the row, so choosing the same one twice
            // leaves it unselected. A single-selection list moves its selection instead.
            if (lb->IsMulti() && row >= 0) lb->SetSel(row, !lb->GetSel(row));
            else lb->SetCurSel(row);
            OnCommand(id, LBN_SELCHANGE);
            return {};
        }
        case ControlKind::ListView: {
            auto* lv = static_cast<ListViewControl*>(c);
            if (row < -1 || row >= lv->GetItemCount())
                return L"list view " + std::to_wstring(id) + L" has no row " + std::to_wstring(row);
            lv->SelectOnly(row);
            OnCommand(id, LVN_ITEMCHANGED);
            OnCommand(id, NM_CLICK);
            return {};
        }
        default: return L"control " + std::to_wstring(id) + L" has no rows";
    }
}

std::wstring Dialog::UserSetPos(UINT id, int pos) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    if (c->Kind() != ControlKind::Slider && c->Kind() != ControlKind::Spin)
        return L"control " + std::to_wstring(id) + L" is not a slider or spin";
    auto* r = static_cast<RangeControl*>(c);
    // SetPos would silently clamp; here a position out of range is reported instead. The min and
    // max allow for a range that runs backwards.
    if (pos < std::min(r->GetRangeMin(), r->GetRangeMax()) || pos > std::max(r->GetRangeMin(), r->GetRangeMax()))
        return L"position " + std::to_wstring(pos) + L" is outside the range of control " + std::to_wstring(id);
    GotoDlgCtrl(id);
    r->SetPos(pos);
    if (c->Kind() == ControlKind::Spin) {
        // The partner's text is set before the notification, so a handler on the spin reads the
        // new number there. The partner's own change codes are not sent.
        if (r->buddy) SetDlgItemText(r->buddy, std::to_wstring(pos));
        OnCommand(id, UDN_DELTAPOS);
    } else {
        OnCommand(id, TB_THUMBPOSITION);
    }
    return {};
}

std::wstring Dialog::UserPress(UINT id) {
    Control* c = nullptr;
    bool standard = id == static_cast<UINT>(IDOK) || id == static_cast<UINT>(IDCANCEL);
    if (!GetDlgItem(id) && standard) {
        // OK and Cancel are there unless the dialog added its own.
        GotoDlgCtrl(0);
        // Dropping the focus first lets the kill-focus handler of the last field run before OnOK
        // reads the controls.
        OnCommand(id, BN_CLICKED);
        return {};
    }
    if (auto err = Reach(id, &c); !err.empty()) return err;
    if (c->Kind() != ControlKind::Button && c->Kind() != ControlKind::Check && c->Kind() != ControlKind::Radio)
        return L"control " + std::to_wstring(id) + L" is not a button";
    // As above, the previous control hears that it lost the focus before the click is handled.
    GotoDlgCtrl(id);
    OnCommand(id, BN_CLICKED);
    return {};
}

std::wstring Dialog::UserCheckCell(UINT id, int row, bool check) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    auto* lv = dynamic_cast<ListViewControl*>(c);
    if (!lv) return L"control " + std::to_wstring(id) + L" is not a list view";
    // SetCheck itself refuses a bad row, so no separate range test is needed. The selection stays
    // as it was.
    if (!lv->SetCheck(row, check)) return L"list view " + std::to_wstring(id) + L" has no row " + std::to_wstring(row);
    OnCommand(id, LVN_ITEMCHANGED);
    return {};
}

std::wstring Dialog::UserDoubleClick(UINT id, int row) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    UINT code = 0;
    switch (c->Kind()) {
        case ControlKind::ListView: code = NM_DBLCLK; break;
        case ControlKind::ListBox: code = LBN_DBLCLK; break;
        case ControlKind::Combo: code = CBN_DBLCLK; break;
        case ControlKind::Button:
        case ControlKind::Check:
        case ControlKind::Radio:
            GotoDlgCtrl(id);
            OnCommand(id, BN_DOUBLECLICKED);
            return {};
        default: return L"control " + std::to_wstring(id) + L" takes no double-click";
    }
    // The first click of the two chooses the row (when it is not chosen already).
    auto* lv = dynamic_cast<ListViewControl*>(c);
    auto* lb = dynamic_cast<ListBoxControl*>(c);
    auto* cb = dynamic_cast<ComboBoxControl*>(c);
    // Only the three kinds with rows get this far, so cb is set whenever lv and lb are both null.
    const int current = lv ? lv->GetNextSelected(-1) : lb ? lb->GetCurSel() : cb->GetCurSel();
    // A row already chosen gets no second change notification. A negative row always goes through
    // UserChooseRow, which clears the selection for -1 and refuses anything lower.
    if (row != current || row < 0)
        if (auto err = UserChooseRow(id, row); !err.empty()) return err;
    // Has to precede the notification, so that the row is on record while the double-click handler
    // runs.
    if (lv) lv->SetHitItem(row);
    OnCommand(id, code);
    return {};
}

std::wstring Dialog::UserRightClick(UINT id, int row) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    GotoDlgCtrl(id);
    if (auto* lv = dynamic_cast<ListViewControl*>(c)) {
        if (row < -1 || row >= lv->GetItemCount())
            return L"list view " + std::to_wstring(id) + L" has no row " + std::to_wstring(row);
        // Row -1 is a click beside the rows and leaves the selection alone. So does a click on the
        // first selected row, which keeps a selection of several rows together.
        if (row >= 0 && lv->GetNextSelected(-1) != row) {
            lv->SelectOnly(row);
            OnCommand(id, LVN_ITEMCHANGED);
        }
        lv->SetHitItem(row);
    } else if (auto* lb = dynamic_cast<ListBoxControl*>(c)) {
        if (row < -1 || row >= lb->GetCount())
            return L"list " + std::to_wstring(id) + L" has no row " + std::to_wstring(row);
        if (row >= 0 && lb->GetCurSel() != row) {
            lb->SetCurSel(row);
            OnCommand(id, LBN_SELCHANGE);
        }
    } else if (row != -1) {
        // Controls of other kinds can be right-clicked too, but only as a whole, with row -1.
        return L"control " + std::to_wstring(id) + L" has no rows";
    }
    OnCommand(id, NM_RCLICK);
    return {};
}

std::wstring Dialog::UserEditLabel(UINT id, int row, const std::wstring& text) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    auto* lv = dynamic_cast<ListViewControl*>(c);
    if (!lv) return L"control " + std::to_wstring(id) + L" is not a list view";
    GotoDlgCtrl(id);
    // Starts with the present label, so a handler for LVN_BEGINLABELEDIT finds the old text. A bad
    // row is refused here, before anything is sent.
    if (!lv->BeginLabelEdit(row, lv->GetItemText(row, 0)))
        return L"list view " + std::to_wstring(id) + L" has no row " + std::to_wstring(row);
    lv->SetHitItem(row);
    OnCommand(id, LVN_BEGINLABELEDIT);
    // The user types the new text and presses Enter.
    lv->BeginLabelEdit(row, text);
    // Sent while the new text is still pending. EndLabelEdit writes it only if editAccepted_ is
    // still true, so a refusal has to come before that call.
    OnCommand(id, LVN_ENDLABELEDIT);
    lv->EndLabelEdit();
    return {};
}

// A grid's cell: the focus moves there, then the cell acts on a click, then the dialog
// hears it. Header rows take no clicks.
std::wstring Dialog::FocusGridCell(UINT id, int row, int col, GridControl** out) {
    Control* c = nullptr;
    if (auto err = Reach(id, &c); !err.empty()) return err;
    auto* g = dynamic_cast<GridControl*>(c);
    if (!g) return L"control " + std::to_wstring(id) + L" is not a grid";
    // The fixed rows form the header: with one of them, the first row accepted is 1.
    if (row < g->GetFixedRowCount() || row >= g->GetRowCount() || col < 0 || col >= g->GetColumnCount())
        return L"grid " + std::to_wstring(id) + L" has no cell " + std::to_wstring(row) + L", " + std::to_wstring(col) +
               L" below its header";
    GotoDlgCtrl(id);
    // Focus cell and selected row are set before the callers notify anyone, so handlers find the
    // grid already on this cell.
    g->SetFocusCell(row, col);
    g->SetSelectedRow(row);
    *out = g;
    return {};
}

std::wstring Dialog::UserClickCell(UINT id, int row, int col) {
    GridControl* g = nullptr;
    if (auto err = FocusGridCell(id, row, col, &g); !err.empty()) return err;
    // A place without a cell object is still a valid click; only the cell's own reaction is left
    // out.
    if (GridCell* cell = g->GetCell(row, col)) cell->OnClick(*g, row, col);
    // What the cell did may have closed the dialog, and a closed one gets no NM_CLICK.
    if (open_) OnCommand(id, NM_CLICK);
    return {};
}

std::wstring Dialog::UserRightClickCell(UINT id, int row, int col) {
    GridControl* g = nullptr;
    if (auto err = FocusGridCell(id, row, col, &g); !err.empty()) return err;
    // The cell's OnClick is not called for the right button; only the dialog hears of it.
    OnCommand(id, NM_RCLICK);
    return {};
}

}  // namespace qn::ui

