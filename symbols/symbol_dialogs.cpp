/*
 * Runs the two option dialogs and shows the symbol commands' messages. Change handlers copy text
 * and list choices into members as the user works, while typed numbers stay as text in the
 * controls until OK or the pick button has them parsed. Both buttons end in the base class's OnOK,
 * so the caller tells them apart by the pick flag. OK can be refused and then keeps the dialog
 * open; the pick button closes without such a check. In the QR dialog every change of text or of
 * level with text present also recomputes the smallest version, and the version list follows it.
 */
#include "symbol_dialogs.h"

#include <algorithm>

#include "qn/ui/resources.h"
#include "qn/ui/service.h"
#include "symbol_encode.h"
#include "symbol_rules.h"
#include "symbol_text.h"

namespace qn::symbols {

using qn::ui::ComboBoxControl;
using qn::ui::EditControl;

int ShowSymbolMessage(UINT stringId) {
    // The box is shown with the resource library current, whoever called.
    qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
    // A null first argument leaves the choice of module to the guard set just above.
    if (qn::ui::FindResString(nullptr, stringId)) return qn::ui::MessageBoxById(stringId, MB_OK);
    return qn::ui::MessageBoxText(DefaultSymbolMessageText(stringId), {}, MB_OK);
}

namespace {

// The resource library's text, or the commands' own wording where it has none.
std::wstring SymbolString(UINT id) {
    if (auto text = qn::ui::FindResString(nullptr, id)) return *text;
    return DefaultSymbolMessageText(id);
}

// The edit's response to the clear message: the selected characters are deleted.
bool ClearSelection(EditControl& edit) {
    // The ends are put in order and clamped to the text before cutting. With "ABCDE" and a
    // selection from 1 to 3, "A" and "DE" are joined to "ADE" and the caret goes to 1. An empty
    // selection changes nothing and returns false, so the caller sends no change notification.
    auto [start, end] = edit.GetSel();
    const std::wstring text = edit.GetWindowText();
    const int size = static_cast<int>(text.size());
    int from = std::clamp(std::min(start, end), 0, size);
    int to = std::clamp(std::max(start, end), 0, size);
    if (from == to) return false;
    edit.SetWindowText(text.substr(0, static_cast<std::size_t>(from)) + text.substr(static_cast<std::size_t>(to)));
    edit.SetSel(from, from);
    return true;
}

void FillNumbers(ComboBoxControl& combo, int last) {
    // Entries start at 1, so the entry for number n has index n - 1; the version list relies on
    // this.
    for (int i = 1; i <= last; ++i) combo.AddString(std::to_wstring(i));
}

}  // namespace

// ---- bar code ---------------------------------------------------------------------

BarCodeDlg::BarCodeDlg(qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    AddEdit(IDC_TEXT);
    AddEdit(IDC_MODULE_WIDTH);
    AddEdit(IDC_BAR_HEIGHT);
    AddEdit(IDC_TEXT_HEIGHT);
    AddCombo(IDC_SIZE, true);
    AddCombo(IDC_TYPE);
    AddButton(IDC_PICK);
    AddCheck(IDC_SHOW_TEXT);
    On(IDC_TEXT, EN_CHANGE, [this] { OnTextChange(); });
    On(IDC_TYPE, CBN_SELCHANGE, [this] { OnTypeChange(); });
    On(IDC_SIZE, CBN_SELCHANGE, [this] { OnSizeChange(); });
    On(IDC_PICK, BN_CLICKED, [this] { OnPick(); });
}

void BarCodeDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    // The check box is the only control exchanged this way; the others are read and written
    // directly.
    dx.Check(IDC_SHOW_TEXT, m_nShowText);
}

BOOL BarCodeDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    Edit(IDC_TEXT)->SetWindowText(m_strText);
    ComboBoxControl& type = *Combo(IDC_TYPE);
    // The order is a contract: the selected index is stored as the type number and passed to the
    // encoder.
    for (const wchar_t* name : {L"Code39", L"Code93", L"Code128", L"CodeEan13"}) type.AddString(name);
    type.SetCurSel(m_nType);
    ComboBoxControl& size = *Combo(IDC_SIZE);
    FillNumbers(size, 10);
    // Written as text rather than selected, so a size outside the list of 1 to 10, such as 2.5, is
    // shown too.
    size.SetWindowText(FormatDialogNumber(m_dSize));
    Edit(IDC_MODULE_WIDTH)->SetWindowText(FormatDialogNumber(m_dModuleWidth));
    Edit(IDC_BAR_HEIGHT)->SetWindowText(FormatDialogNumber(m_dBarHeight));
    Edit(IDC_TEXT_HEIGHT)->SetWindowText(FormatDialogNumber(m_dTextHeight));
    CheckDlgButton(IDC_SHOW_TEXT, m_nShowText ? BST_CHECKED : BST_UNCHECKED);
    UpdateData(FALSE);
    return TRUE;
}

void BarCodeDlg::OnTextChange() { m_strText = Edit(IDC_TEXT)->GetWindowText(); }

void BarCodeDlg::OnTypeChange() { m_nType = Combo(IDC_TYPE)->GetCurSel(); }

void BarCodeDlg::OnSizeChange() {
    ComboBoxControl& size = *Combo(IDC_SIZE);
    const int sel = size.GetCurSel();
    // Takes the list entry, not the window text: in Win32 the edit part still holds the old text
    // while CBN_SELCHANGE is handled. A typed size has no selection and is read on OK or pick.
    if (sel >= 0) m_dSize = ParseDialogNumber(size.GetLBText(sel));
}

void BarCodeDlg::OnOK() {
    BarCodeDialogFields fields;
    fields.text = m_strText;
    fields.type = m_nType;
    fields.sizeText = Combo(IDC_SIZE)->GetWindowText();
    fields.moduleWidthText = Edit(IDC_MODULE_WIDTH)->GetWindowText();
    fields.barHeightText = Edit(IDC_BAR_HEIGHT)->GetWindowText();
    fields.textHeightText = Edit(IDC_TEXT_HEIGHT)->GetWindowText();
    fields.showText = IsDlgButtonChecked(IDC_SHOW_TEXT) != 0;
    const BarCodeDialogAnswer answer = CheckBarCodeDialogOk(fields);
    // Empty text is refused before anything is stored. For other refusals the parsed numbers are
    // stored first, then the message is shown and the dialog stays open.
    if (answer.messageId == kStrEmptyText) {
        ShowSymbolMessage(answer.messageId);
        return;
    }
    m_dSize = answer.values.size;
    m_dModuleWidth = answer.values.moduleWidth;
    m_dBarHeight = answer.values.barHeight;
    m_dTextHeight = answer.values.textHeight;
    if (!answer.close) {
        ShowSymbolMessage(answer.messageId);
        return;
    }
    Dialog::OnOK();
}

void BarCodeDlg::OnPick() {
    // Selected text is removed before the pick. The change handler is then called by hand so that
    // m_strText matches the edit, since the members, not the controls, go back to the command.
    if (ClearSelection(*Edit(IDC_TEXT))) OnCommand(IDC_TEXT, EN_CHANGE);
    m_bPick = 1;
    BarCodeDialogFields fields;
    fields.text = m_strText;
    fields.type = Combo(IDC_TYPE)->GetCurSel();
    fields.sizeText = Combo(IDC_SIZE)->GetWindowText();
    fields.moduleWidthText = Edit(IDC_MODULE_WIDTH)->GetWindowText();
    fields.barHeightText = Edit(IDC_BAR_HEIGHT)->GetWindowText();
    fields.textHeightText = Edit(IDC_TEXT_HEIGHT)->GetWindowText();
    fields.showText = IsDlgButtonChecked(IDC_SHOW_TEXT) != 0;
    // The answer's close flag is not consulted: the pick may be what supplies the text, so an
    // empty edit must not hold the dialog open.
    const BarCodeDialogAnswer answer = BarCodeDialogPick(fields);
    m_nType = static_cast<int>(answer.values.type);
    m_dSize = answer.values.size;
    m_dModuleWidth = answer.values.moduleWidth;
    m_dBarHeight = answer.values.barHeight;
    m_dTextHeight = answer.values.textHeight;
    m_nShowText = answer.values.showText ? 1 : 0;
    Dialog::OnOK();
}

// ---- QR code ----------------------------------------------------------------------

QrenCodeDlg::QrenCodeDlg(qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    AddCombo(IDC_VERSION);
    AddCombo(IDC_LEVEL);
    AddCombo(IDC_SIZE, true);
    AddButton(IDC_PICK);
    AddEdit(IDC_TEXT);
    AddStatic(IDC_INFO);
    On(IDC_VERSION, CBN_SELCHANGE, [this] { OnVersionChange(); });
    On(IDC_LEVEL, CBN_SELCHANGE, [this] { OnLevelChange(); });
    On(IDC_SIZE, CBN_SELCHANGE, [this] { OnSizeChange(); });
    On(IDC_PICK, BN_CLICKED, [this] { OnPick(); });
    On(IDC_TEXT, EN_CHANGE, [this] { OnTextChange(); });
}

int QrenCodeDlg::MinimalQrVersion(const std::wstring& text) const {
    // The qualified name is required, because the member function hides the free function of the
    // same name.
    return qn::symbols::MinimalQrVersion(text, m_nLevel);
}

void QrenCodeDlg::ShowInformation(int minimalVersion) {
    // The length comes from m_strText, not from a parameter, so callers must update that member
    // first. A minimal version of 0 means the text cannot be encoded.
    const QrInformation info{Utf16Length(m_strText), minimalVersion};
    SetDlgItemText(IDC_INFO, FormatQrInformationLine(SymbolString(kStrQrInfoFormat),
                                                     SymbolString(kStrQrInfoNotEncodable), info));
}

void QrenCodeDlg::RaiseVersion(int minimalVersion) {
    const int raised = RaiseQrVersion(m_nVersion, minimalVersion);
    if (raised != m_nVersion) {
        // In Win32, setting the selection from code sends no CBN_SELCHANGE, so m_nVersion has to
        // be updated here as well. Version 7, for example, is index 6.
        Combo(IDC_VERSION)->SetCurSel(raised - 1);
        m_nVersion = raised;
    }
}

BOOL QrenCodeDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    Edit(IDC_TEXT)->SetWindowText(m_strText);
    GotoDlgCtrl(IDC_TEXT);
    ComboBoxControl& version = *Combo(IDC_VERSION);
    FillNumbers(version, 40);
    version.SetCurSel(m_nVersion - 1);
    ComboBoxControl& level = *Combo(IDC_LEVEL);
    // The index is the level number, so the order must stay L, M, Q, H.
    for (const wchar_t* name : {L"L 7%", L"M 15%", L"Q 25%", L"H 30%"}) level.AddString(name);
    level.SetCurSel(m_nLevel);
    ComboBoxControl& size = *Combo(IDC_SIZE);
    FillNumbers(size, 10);
    size.SetWindowText(FormatDialogNumber(m_dSize));
    Edit(IDC_TEXT)->SetLimitText(static_cast<int>(kQrTextLimit));
    // Brings the version into line with a text that came in from the command, for example after a
    // pick, before the user changes anything.
    const int v = MinimalQrVersion(m_strText);
    ShowInformation(v);
    RaiseVersion(v);
    UpdateData(FALSE);
    // FALSE tells the system to leave the focus alone, because GotoDlgCtrl has already put it on
    // the text; the bar-code dialog sets no focus and returns TRUE.
    return FALSE;
}

void QrenCodeDlg::OnTextChange() {
    m_strText = Edit(IDC_TEXT)->GetWindowText();
    const int v = MinimalQrVersion(m_strText);
    ShowInformation(v);
    RaiseVersion(v);
}

void QrenCodeDlg::OnLevelChange() {
    m_nLevel = Combo(IDC_LEVEL)->GetCurSel();
    // With no text, the information line and the version stay as they are.
    if (m_strText.empty()) return;
    const int v = MinimalQrVersion(m_strText);
    ShowInformation(v);
    RaiseVersion(v);
}

void QrenCodeDlg::OnVersionChange() {
    ComboBoxControl& version = *Combo(IDC_VERSION);
    const int sel = version.GetCurSel();
    // The result can differ from the entry chosen, since text and level are weighed too; the list
    // is therefore set back to the version actually stored. No selection is passed as an empty
    // string.
    m_nVersion = QrVersionFromSelection(sel >= 0 ? version.GetLBText(sel) : std::wstring(), m_strText, m_nLevel);
    version.SetCurSel(m_nVersion - 1);
}

void QrenCodeDlg::OnSizeChange() {
    ComboBoxControl& size = *Combo(IDC_SIZE);
    const int sel = size.GetCurSel();
    if (sel >= 0) m_dSize = ParseDialogNumber(size.GetLBText(sel));
}

void QrenCodeDlg::OnPick() {
    if (ClearSelection(*Edit(IDC_TEXT))) OnCommand(IDC_TEXT, EN_CHANGE);
    m_bPick = 1;
    // Only the size needs parsing here; version, level and text are already kept current by their
    // change handlers.
    m_dSize = QrDialogPick(Combo(IDC_SIZE)->GetWindowText()).size;
    Dialog::OnOK();
}

void QrenCodeDlg::OnOK() {
    const QrDialogAnswer answer = CheckQrDialogOk(m_strText, m_nLevel, Combo(IDC_SIZE)->GetWindowText());
    if (answer.messageId == kStrEmptyText) {
        ShowSymbolMessage(answer.messageId);
        return;
    }
    // Stored before the close test, so after a refusal other than empty text the member already
    // holds the parsed size.
    m_dSize = answer.size;
    if (!answer.close) {
        ShowSymbolMessage(answer.messageId);
        return;
    }
    Dialog::OnOK();
}

}  // namespace qn::symbols
