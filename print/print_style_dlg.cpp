/*
 * Lets the user edit the print manager's style settings. When the dialog opens or a style file is
 * loaded, ReadPrintManager fills the members, enables the controls that fit them and shows them
 * with UpdateData(FALSE). OK goes the other way: UpdateData(TRUE) collects the controls and
 * WritePrintManager puts the members, so typed values stay in the dialog until OK or a save. A
 * save borrows the print manager, holding its values in a StyleValues while the dialog's are
 * written to the file. The handlers for the use-style, range and scale clicks keep the enabled
 * states in step.
 */
#include "print/print_style_dlg.h"

#include <climits>
#include <cmath>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "framework/resource_guard.h"
#include "print/print_manager_access.h"
#include "print/print_text.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"

// FillScaleCombo adds the entries in this order. An entry must keep the form "a:b" with a decimal
// point, because WritePrintManager splits the chosen text at the colon and divides: "1:2.5"
// becomes 0.4.
const std::array<const wchar_t*, 34> CQnPrintStyleDlg::kScaleList{
    L"1:1",   L"1:1.5", L"1:2",   L"2:1",   L"1:2.5", L"2.5:1", L"1:4",  L"4:1",   L"1:5",   L"5:1",  L"1:6",  L"1:10",
    L"1:15",  L"1:20",  L"1:30",  L"1:40",  L"1:50",  L"1:60",  L"1:100", L"1:150", L"1:200", L"1:300", L"1:400", L"1:500",
    L"20:1",  L"25:1",  L"40:1",  L"50:1",  L"100:1", L"200:1", L"250:1", L"400:1", L"500:1", L"1000:1"};

namespace {

// The value of a stored switch as the dialog's check boxes take it.
int AsCheck(LONG v) { return v ? 1 : 0; }

// The print manager's values that the dialog reads and writes (read in the order the
// dialog reads them).
struct StyleValues {
    // The results of the gets are not checked, so these initial values stand wherever a get writes
    // nothing; a scale of 1 keeps the later division in ScaleLookupText meaningful.
    LONG blackWhite = 0, content = 0, range = 0, choice = 0, optionB = 0, optionE = 0, placement = 0, useStyle = 0,
         mode = 0;
    double offsetX = 0, offsetY = 0, scale = 1;
    void Read(IQnPrintManager* pm) {
        pm->GetBlackWhite(&blackWhite);
        pm->GetOffsetX(&offsetX);
        pm->GetOffsetY(&offsetY);
        pm->GetPrintContent(&content);
        pm->GetPageRange(&range);
        pm->GetStyleChoice(&choice);
        pm->GetOptionB(&optionB);
        pm->GetOptionE(&optionE);
        pm->GetPlacement(&placement);
        pm->GetUseStyle(&useStyle);
        pm->GetScaleMode(&mode);
        pm->GetCustomScale(&scale);
    }
    void Write(IQnPrintManager* pm) const {
        pm->PutBlackWhite(blackWhite);
        pm->PutOffsetX(offsetX);
        // GetOffsetY returns the opposite sign of what was put, so the value is turned round again
        // here. A manager that was given 5 reads as -5, and putting 5 restores it; without the
        // minus each save would flip the offset.
        pm->PutOffsetY(-offsetY);
        pm->PutPrintContent(content);
        pm->PutPageRange(range);
        pm->PutStyleChoice(choice);
        pm->PutOptionB(optionB);
        pm->PutOptionE(optionE);
        pm->PutPlacement(placement);
        pm->PutUseStyle(useStyle);
        pm->PutScaleMode(mode);
        pm->PutCustomScale(scale);
    }
};

// Casting a double outside the int range is undefined, so such values are clamped first: 1e12
// gives INT_MAX. The negated comparisons also catch NaN, which comes out as INT_MIN.
int Truncated(double v) {
    if (!(v > INT_MIN) || !(v < INT_MAX)) return v > 0 ? INT_MAX : INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

CQnPrintStyleDlg::CQnPrintStyleDlg(qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    AddCheck(IDC_OPTION_E);
    AddCheck(IDC_OPTION_B);
    AddCheck(IDC_BLACK_WHITE);
    // The radios added with true are the ones DoDataExchange names in its Radio calls, one for
    // each run of buttons. A button added to a run or moved within it shifts the numbers that the
    // members and the print manager exchange.
    AddRadio(IDC_CONTENT0, true);
    AddRadio(IDC_CONTENT1, false);
    AddRadio(IDC_CONTENT2, false);
    AddRadio(IDC_SCALE_FIT, true);
    AddRadio(IDC_SCALE_ONE, false);
    AddRadio(IDC_SCALE_CUSTOM, false);
    AddCombo(IDC_SCALE, true);
    AddEdit(IDC_OFFSET_X);
    AddEdit(IDC_OFFSET_Y);
    AddCheck(IDC_USE_STYLE);
    AddCheck(IDC_STYLE_CHOICE);
    AddRadio(IDC_STYLE_BUILTIN, true);
    AddRadio(IDC_STYLE_NAMED, false);
    AddRadio(IDC_RANGE0, true);
    AddRadio(IDC_RANGE1, false);
    AddRadio(IDC_RANGE2, false);
    AddRadio(IDC_RANGE3, false);
    AddRadio(IDC_PLACE_CENTRED, true);
    AddRadio(IDC_PLACE_OFFSET, false);
    AddEdit(IDC_STYLE_TEXT);
    AddCombo(IDC_EXTRA);
    AddButton(IDC_LINE_WIDTHS);
    AddButton(IDC_SAVE_STYLE);
    AddButton(IDC_LOAD_STYLE);
    On(IDC_USE_STYLE, BN_CLICKED, [this] { OnUseStyle(); });
    // The number given to OnScaleMode or OnPageRange is the button's place in its run, counted
    // from 0, the same number that m_nScaleMode or m_nPageRange holds.
    On(IDC_SCALE_FIT, BN_CLICKED, [this] { OnScaleMode(0); });
    On(IDC_SCALE_ONE, BN_CLICKED, [this] { OnScaleMode(1); });
    On(IDC_SCALE_CUSTOM, BN_CLICKED, [this] { OnScaleMode(2); });
    On(IDC_RANGE0, BN_CLICKED, [this] { OnPageRange(0); });
    On(IDC_RANGE1, BN_CLICKED, [this] { OnPageRange(1); });
    On(IDC_RANGE2, BN_CLICKED, [this] { OnPageRange(2); });
    On(IDC_RANGE3, BN_CLICKED, [this] { OnPageRange(3); });
    On(IDC_SAVE_STYLE, BN_CLICKED, [this] { OnSaveStyle(); });
    On(IDC_LOAD_STYLE, BN_CLICKED, [this] { OnLoadStyle(); });
}

CQnPrintStyleDlg::~CQnPrintStyleDlg() = default;

void CQnPrintStyleDlg::SetDataBase(IQnDataBase* database) { database_ = database; }

void CQnPrintStyleDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Check(IDC_OPTION_E, m_bOptionE);
    dx.Check(IDC_OPTION_B, m_bOptionB);
    dx.Check(IDC_BLACK_WHITE, m_bBlackWhite);
    dx.Radio(IDC_CONTENT0, m_nPrintContent);
    dx.Radio(IDC_SCALE_FIT, m_nScaleMode);
    // The scale's text is read back only: the combo's selection is set from the print
    // manager's scale (ReadPrintManager), which a prefix search of the text would undo.
    if (dx.Saving()) dx.Text(IDC_SCALE, m_strScale);
    dx.Text(IDC_OFFSET_X, m_dOffsetX);
    dx.Text(IDC_OFFSET_Y, m_dOffsetY);
    dx.Check(IDC_USE_STYLE, m_bUseStyle);
    dx.Check(IDC_STYLE_CHOICE, m_bStyleChoice);
    dx.Radio(IDC_STYLE_BUILTIN, m_nStyleOption);
    dx.Radio(IDC_RANGE0, m_nPageRange);
    dx.Radio(IDC_PLACE_CENTRED, m_nPlacement);
    dx.Text(IDC_STYLE_TEXT, m_strStyleText);
}

std::wstring CQnPrintStyleDlg::ScaleLookupText(double s) {
    // Written as a negation so that NaN, for which s > 0 is false, is turned away too.
    if (!(s > 0) || !std::isfinite(s)) return {};
    // A scale of 2.5 gives "2:1". One of exactly 1 falls to the next line and gives "1:1", and 0.4
    // gives "1:2" because its inverse 2.5 is cut to 2.
    if (s > 1) return fmt::format(L"{}:1", Truncated(s));
    return fmt::format(L"1:{}", Truncated(1 / s));
}

void CQnPrintStyleDlg::FillScaleCombo() {
    auto* combo = Combo(IDC_SCALE);
    combo->ResetContent();
    for (const wchar_t* entry : kScaleList) combo->AddString(entry);
}

void CQnPrintStyleDlg::EnablePlacement(bool on) {
    for (UINT id : {IDC_PLACE_CENTRED, IDC_PLACE_OFFSET, IDC_OFFSET_X, IDC_OFFSET_Y}) GetDlgItem(id)->EnableWindow(on);
}

void CQnPrintStyleDlg::EnableStyleControls(bool styleChoice) {
    const bool on = m_bUseStyle != 0;
    // The style choice needs both the caller's consent and the use-style switch; the other style
    // controls follow the switch alone. m_bUseStyle must therefore be current before the call.
    GetDlgItem(IDC_STYLE_CHOICE)->EnableWindow(styleChoice && on);
    for (UINT id : {IDC_STYLE_BUILTIN, IDC_STYLE_NAMED, IDC_STYLE_TEXT}) GetDlgItem(id)->EnableWindow(on);
}

void CQnPrintStyleDlg::ReadPrintManager() {
    auto pm = GetPrintManagerInterface();
    if (!pm) return;
    StyleValues v;
    v.Read(pm);
    const LONG mode = v.mode;
    const double scale = v.scale;
    m_bBlackWhite = AsCheck(v.blackWhite);
    m_dOffsetX = v.offsetX;
    // Negating a plain zero would give negative zero, which can be shown with a minus sign, so
    // values this close to zero are set to 0.0.
    m_dOffsetY = std::fabs(v.offsetY) < 1e-10 ? 0.0 : -v.offsetY;  // the get gives the negation of what was put
    m_nPrintContent = static_cast<int>(v.content);
    m_nPageRange = static_cast<int>(v.range);
    m_bStyleChoice = AsCheck(v.choice);
    m_bOptionB = AsCheck(v.optionB);
    m_bOptionE = AsCheck(v.optionE);
    m_nPlacement = static_cast<int>(v.placement);
    m_bUseStyle = AsCheck(v.useStyle);

    // Comes after m_bUseStyle is set above, since EnableStyleControls reads that member.
    EnableStyleControls(true);
    if (mode == 0) {
        m_nScaleMode = 0;
        GetDlgItem(IDC_SCALE)->EnableWindow(false);
        EnablePlacement(false);
        // Scale mode 0 has no placement of its own, so the placement read above is replaced by 0,
        // the centred button. OnScaleMode does the same when the user picks that mode.
        m_nPlacement = 0;
    } else {
        m_nScaleMode = mode == 1 ? 1 : 2;
        GetDlgItem(IDC_SCALE)->EnableWindow(m_nScaleMode == 2);
        EnablePlacement(true);
    }

    // The stored scale's entry: the one equal to its text, else the first that begins with
    // it (searched from the list's second entry); none when no entry fits.
    auto* combo = Combo(IDC_SCALE);
    const std::wstring text = ScaleLookupText(scale);
    int index = text.empty() ? -1 : combo->FindStringExact(-1, text);
    if (index < 0 && !text.empty()) index = combo->FindString(0, text);
    combo->SetCurSel(index);
    m_strScale = combo->GetWindowText();
    // Kept so that WritePrintManager can tell an untouched text from an edited one. A stored 0.4
    // is shown as "1:2"; without this copy, pressing OK would turn it into 0.5.
    shownScale_ = m_strScale;
    UpdateData(FALSE);
}

void CQnPrintStyleDlg::WritePrintManager() {
    auto pm = GetPrintManagerInterface();
    if (!pm) return;
    pm->PutBlackWhite(m_bBlackWhite ? 1 : 0);
    pm->PutOffsetX(m_dOffsetX);
    pm->PutOffsetY(m_dOffsetY);
    pm->PutPrintContent(m_nPrintContent >= 0 ? m_nPrintContent : 0);
    // Values outside 0 to 2 all go out as 3, so -1 and 3 both store 3. The scale mode below is
    // treated alike, with 2 as the value for whatever is neither 0 nor 1.
    pm->PutPageRange(m_nPageRange >= 0 && m_nPageRange <= 2 ? m_nPageRange : 3);
    pm->PutStyleChoice(m_bStyleChoice ? 1 : 0);
    pm->PutOptionB(m_bOptionB ? 1 : 0);
    pm->PutOptionE(m_bOptionE ? 1 : 0);
    pm->PutPlacement(m_nPlacement == 1 ? 1 : 0);
    pm->PutUseStyle(m_bUseStyle ? 1 : 0);
    const LONG mode = m_nScaleMode == 0 || m_nScaleMode == 1 ? m_nScaleMode : 2;
    pm->PutScaleMode(mode);
    // The custom scale is put for mode 2 only, so the stored one survives while another mode is in
    // use.
    if (mode != 2) return;
    // A scale text left as it was shown keeps the stored scale (the text only approximates
    // it); an edited "a:b" with a positive ratio becomes the custom scale.
    const std::wstring& text = m_strScale;
    if (text == shownScale_) return;
    const std::size_t colon = text.find(L':');
    // A text without a colon, or with nothing on one side of it, leaves the stored scale as it is.
    if (colon == std::wstring::npos || colon == 0 || colon + 1 >= text.size()) return;
    const double a = qn::print::ParseLeadingDouble(std::wstring_view(text).substr(0, colon));
    const double b = qn::print::ParseLeadingDouble(std::wstring_view(text).substr(colon + 1));
    // Text that is not a number parses as 0. "x:2" then gives 0 and "1:x" gives infinity, and the
    // check below drops both, as it does the NaN from "0:0".
    const double scale = a / b;
    if (std::isfinite(scale) && scale > 0) pm->PutCustomScale(scale);
}

BOOL CQnPrintStyleDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // The list must be filled before ReadPrintManager, which looks up and selects one of its
    // entries.
    FillScaleCombo();
    // ReadPrintManager sets these two again, but it returns early without a print manager, and
    // then they stay disabled.
    GetDlgItem(IDC_STYLE_CHOICE)->EnableWindow(false);
    GetDlgItem(IDC_STYLE_BUILTIN)->EnableWindow(false);
    ReadPrintManager();
    UpdateData(FALSE);
    return TRUE;
}

void CQnPrintStyleDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    WritePrintManager();
    EndDialog(IDOK);
}

void CQnPrintStyleDlg::OnLoadStyle() {
    qn::ui::FileRequest request;
    request.open = true;
    request.defaultExt = L"psf";
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.filter = qn::ui::LoadResString(kStrStyleFilter);
    request.title = qn::ui::LoadResString(kStrLoadStyleTitle);
    qn::ui::FileResult chosen;
    if (!qn::ui::ChooseFile(request, &chosen) || chosen.paths.empty()) return;
    // The file is loaded into the print manager itself, and the read that follows brings the
    // dialog in line with it, replacing edits of those settings that were not yet written.
    if (auto pm = GetPrintManagerInterface()) pm->LoadStyleFile(qn::Bstr(chosen.paths.front()).Get());
    ReadPrintManager();
}

void CQnPrintStyleDlg::OnSaveStyle() {
    if (!UpdateData(TRUE)) return;
    auto pm = GetPrintManagerInterface();
    if (!pm) return;
    qn::ui::FileRequest request;
    request.open = false;
    request.defaultExt = L"psf";
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.filter = qn::ui::LoadResString(kStrStyleFilter);
    request.title = qn::ui::LoadResString(kStrSaveStyleTitle);
    qn::ui::FileResult chosen;
    if (!qn::ui::ChooseFile(request, &chosen) || chosen.paths.empty()) return;
    // The style file gets the dialog's values through the print manager; the print manager
    // gets its own back afterwards, so that Cancel still leaves it as it was.
    StyleValues before;
    // Has to be read before WritePrintManager, which overwrites the values that are to be
    // restored.
    before.Read(pm);
    WritePrintManager();
    pm->SaveStyleFile(qn::Bstr(chosen.paths.front()).Get());
    before.Write(pm);
}

void CQnPrintStyleDlg::OnUseStyle() {
    // Collects the new state of the check box, and the scale mode with it, because OnScaleMode
    // does not store the mode in m_nScaleMode.
    UpdateData(TRUE);
    EnableStyleControls(m_nScaleMode != 0);
}

void CQnPrintStyleDlg::OnPageRange(int range) {
    UpdateData(TRUE);
    // Style controls are usable for range 0 only. The use-style check box is disabled for the
    // other ranges but keeps its state, so going back to range 0 brings the style controls back as
    // they were switched.
    const bool first = range == 0;
    for (UINT id : {IDC_STYLE_CHOICE, IDC_STYLE_BUILTIN, IDC_STYLE_NAMED, IDC_STYLE_TEXT})
        GetDlgItem(id)->EnableWindow(first && m_bUseStyle != 0);
    GetDlgItem(IDC_USE_STYLE)->EnableWindow(first);
    m_nPageRange = range;
    UpdateData(FALSE);
}

void CQnPrintStyleDlg::OnScaleMode(int mode) {
    GetDlgItem(IDC_SCALE)->EnableWindow(mode == 2);
    EnablePlacement(mode != 0);
    // Both members are current here without a transfer, because OnUseStyle and OnPageRange collect
    // them on each click.
    if (m_bUseStyle && m_nPageRange == 0) GetDlgItem(IDC_STYLE_CHOICE)->EnableWindow(mode != 0);
    if (mode == 0) {
        m_nPlacement = 0;
        CheckRadioButton(IDC_PLACE_CENTRED, IDC_PLACE_OFFSET, IDC_PLACE_CENTRED);
    }
}

INT_PTR RunPrintStyleDialog() {
    auto pm = GetPrintManagerInterface();
    if (!pm) return -1;
    // Declared before the dialog, so that it is released after the dialog has been destroyed.
    AppResourcesGuard guard;
    ComPtr<IQnDataBase> database;
    pm->GetDataBase(&database);
    CQnPrintStyleDlg dlg;
    dlg.SetDataBase(database);
    return dlg.DoModal();
}
