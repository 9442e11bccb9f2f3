/*
 * Edits the print manager's watermark with a live preview. A handler stores its change in
 * m_values, passes the group it belongs to on through a Put method and calls Repaint, which leads
 * to OnPaintPreview drawing the page into device_ and handing the image to the picture control. A
 * typed image path is the exception: it is only stored at first. Since the print manager changes
 * while the dialog is open, OnInitDialog keeps its first values in saved_ and OnCancel puts them
 * back. The Put methods read m_values, so it must be up to date before they are called.
 */
#include "print/print_watermark_dlg.h"

#include <array>

#include "framework/kernel_objects.h"
#include "framework/resource_guard.h"
#include "print/print_manager_access.h"
#include "qn/comtypes.h"
#include "qn/kernel/fontlib.h"
#include "qn/ui/resources.h"

namespace {

// Position menu items 32966 .. 32974 and their presets.
constexpr std::array<LONG, 9> kItemPreset{0, 7, 2, 5, 4, 6, 1, 8, 3};

constexpr COLORREF kPreviewBackground = 0x010101;

// Checks one item of a run of items and unchecks the others.
void RadioCheck(qn::ui::Menu& menu, UINT first, UINT count, UINT item) {
    for (UINT id = first; id < first + count; ++id) menu.Check(id, id == item);
}

// The first popup of a resource menu (a copy the dialog may check and uncheck).
std::shared_ptr<qn::ui::Menu> FirstPopup(UINT menuId) {
    // The result is null when the menu cannot be loaded or has no popup, so users of the popup
    // test for that before they show it.
    auto menu = qn::ui::Menu::Load(menuId);
    if (!menu) return nullptr;
    for (const auto& item : menu->Items())
        if (item.popup) return item.popup;
    return nullptr;
}

ComPtr<IQnFontLib> FontLibrary() {
    auto lib = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetFontlib());
    return QueryTo<IQnFontLib>(lib.Get());
}

std::wstring DisplayNameOf(IQnFontLib* lib, const std::wstring& key) {
    // The name stays empty without a library, and FillFonts takes an empty name to mean that the
    // key is not known.
    qn::Bstr name;
    if (lib) lib->GetDisplayName(qn::Bstr(key).Get(), name.Out());
    return name.Str();
}

}  // namespace

// Clears the check marks left by the previous choice, so that the field menu opens unmarked, then
// returns the id of the chosen command, or 0 without a menu. OnField goes on only with an id
// inside its own range.
UINT CQnWaterMarkMenuButton::ShowMenu() {
    if (!menu_) return 0;
    for (const auto& item : menu_->Items())
        if (!(item.flags & (MF_SEPARATOR | MF_POPUP))) menu_->Check(item.id, false);
    return qn::ui::TrackPopupMenu(*menu_, TPM_RETURNCMD, menuId_);
}

// Turns a menu id into the preset stored by the print manager, by its place in kItemPreset: 32967
// is at index 1 and gives 7. Ids outside the run return keep, so an unrelated id cannot change the
// preset.
LONG CQnPrintWaterMark::PresetOfItem(UINT item, LONG keep) {
    if (item < kFirstPositionItem || item >= kFirstPositionItem + kItemPreset.size()) return keep;
    return kItemPreset[item - kFirstPositionItem];
}

// The inverse of PresetOfItem, found by searching the table: preset 3 is at index 8 and gives item
// 32974. Preset 0 and values outside 1 to 8 give the first item, which is also where the table has
// 0.
UINT CQnPrintWaterMark::ItemOfPreset(LONG preset) {
    if (preset >= 1 && preset <= 8)
        for (std::size_t i = 0; i < kItemPreset.size(); ++i)
            if (kItemPreset[i] == preset) return kFirstPositionItem + static_cast<UINT>(i);
    return kFirstPositionItem;
}

std::wstring CQnPrintWaterMark::AppendField(const std::wstring& text, const std::wstring& field) {
    std::wstring out = text;
    // Keeps two fields in a row apart: "<A>" and field B give "<A> <B>", while "No. " and B give
    // "No. <B>".
    if (out.size() > 2 && out.back() == L'>') out += L' ';
    return out + L"<" + field + L">";
}

CQnPrintWaterMark::CQnPrintWaterMark(qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    AddRadio(IDC_KIND_TEXT, true);
    AddRadio(IDC_KIND_IMAGE, false);
    AddEdit(IDC_TEXT).SetLimitText(kMaxText);
    AddCombo(IDC_FONT);
    AddEdit(IDC_HEIGHT);
    AddEdit(IDC_IMAGE).SetLimitText(kMaxText);
    AddButton(IDC_BROWSE);
    AddEdit(IDC_IMAGE_SCALE);
    AddRadio(IDC_CHOICE_A0, true);
    AddRadio(IDC_CHOICE_A1, false);
    AddRadio(IDC_CHOICE_B0, true);
    AddRadio(IDC_CHOICE_B1, false);
    AddButton(IDC_POSITION);
    AddEdit(IDC_SHIFT_X);
    AddEdit(IDC_SHIFT_Y);
    AddEdit(IDC_ANGLE);
    AddEdit(IDC_TRANSPARENCY);
    AddButton(IDC_FIELDS);
    auto& picture = AddPicture(IDC_PREVIEW);
    picture.width = 320;
    picture.height = 240;
    // The callback holds this, so the destructor has to take it off the control again.
    picture.onPaint = [this](qn::ui::PictureControl&) { OnPaintPreview(); };
    {
        // The guard lasts for this one string, so the constructor does not rely on its caller
        // having switched the resources.
        AppResourcesGuard guard;
        m_values.font = qn::ui::LoadResString(kStrDefaultFont);
    }
    On(IDC_KIND_TEXT, BN_CLICKED, [this] { OnKind(0); });
    On(IDC_KIND_IMAGE, BN_CLICKED, [this] { OnKind(1); });
    On(IDC_BROWSE, BN_CLICKED, [this] { OnBrowse(); });
    On(IDC_POSITION, BN_CLICKED, [this] { OnPosition(); });
    On(IDC_CHOICE_A0, BN_CLICKED, [this] { OnChoiceA(0); });
    On(IDC_CHOICE_A1, BN_CLICKED, [this] { OnChoiceA(1); });
    On(IDC_CHOICE_B0, BN_CLICKED, [this] { OnChoiceB(0); });
    On(IDC_CHOICE_B1, BN_CLICKED, [this] { OnChoiceB(1); });
    On(IDC_FIELDS, BN_CLICKED, [this] { OnField(); });
    On(IDC_TEXT, EN_CHANGE, [this] { OnTextChange(); });
    // Only stores the path. It reaches the print manager with the next PutImage, when the image
    // scale loses the focus or on OK, so half-typed paths are not put.
    On(IDC_IMAGE, EN_CHANGE, [this] { UpdateData(TRUE); });
    On(IDC_FONT, CBN_SELCHANGE, [this] { OnFontChange(); });
    // One handler serves the number fields. It captures id by value, because the loop variable is
    // gone by the time the handler runs.
    for (UINT id : {IDC_HEIGHT, IDC_IMAGE_SCALE, IDC_SHIFT_X, IDC_SHIFT_Y, IDC_ANGLE, IDC_TRANSPARENCY})
        On(id, EN_KILLFOCUS, [this, id] { OnNumberKillFocus(id); });
}

// The picture control belongs to the Dialog base, which is destroyed after this class's own
// members. Without this it would still hold a callback into a dialog that is partly gone.
CQnPrintWaterMark::~CQnPrintWaterMark() {
    if (auto* picture = Picture(IDC_PREVIEW)) {
        picture->onPaint = nullptr;
        picture->bitmap = nullptr;
    }
}

// Covers the edits only. The kind, font, position and two choices are stored in m_values by their
// handlers, and EnableKind, FillFonts, SetPositionItem and CheckChoices show them. The limits of
// the number fields are repeated in OnNumberKillFocus, and the two places must agree.
void CQnPrintWaterMark::DoDataExchange(qn::ui::DataExchange& dx) {
    Values& v = m_values;
    dx.Text(IDC_TEXT, v.text);
    dx.MaxChars(IDC_TEXT, v.text, kMaxText);
    dx.Text(IDC_HEIGHT, v.height);
    dx.MinMax(IDC_HEIGHT, v.height, 0.0, 1000.0);
    dx.Text(IDC_IMAGE, v.imagePath);
    dx.MaxChars(IDC_IMAGE, v.imagePath, kMaxText);
    dx.Text(IDC_IMAGE_SCALE, v.imageScale);
    dx.MinMax(IDC_IMAGE_SCALE, v.imageScale, 0.0, 1000.0);
    dx.Text(IDC_SHIFT_X, v.x);
    dx.MinMax(IDC_SHIFT_X, v.x, -1000.0, 1000.0);
    dx.Text(IDC_SHIFT_Y, v.y);
    dx.MinMax(IDC_SHIFT_Y, v.y, -1000.0, 1000.0);
    dx.Text(IDC_ANGLE, v.angle);
    dx.MinMax(IDC_ANGLE, v.angle, 0.0, 360.0);
    dx.Text(IDC_TRANSPARENCY, v.transparency);
    dx.MinMax(IDC_TRANSPARENCY, v.transparency, 0.0, 100.0);
}

// --- the print manager ----------------------------------------------------------------
void CQnPrintWaterMark::ReadPrintManager(Values* v) const {
    if (!pm_) return;
    qn::Bstr text, font, image;
    pm_->GetWatermarkKind(&v->kind);
    pm_->GetWatermarkText(text.Out(), font.Out(), &v->height);
    pm_->GetWatermarkImage(image.Out(), &v->imageScale);
    pm_->GetWatermarkPosition(&v->preset, &v->x, &v->y);
    pm_->GetWatermarkStyle(&v->choiceB, &v->angle, &v->transparency);
    pm_->GetWatermarkChoiceA(&v->choiceA);
    v->text = text.Str();
    // An empty font from the print manager replaces the default that the constructor loaded;
    // FillFonts puts the default back.
    v->font = font.Str();
    v->imagePath = image.Str();
}

void CQnPrintWaterMark::PutKind() {
    if (pm_) pm_->PutWatermarkKind(m_values.kind);
}
// The text, font and height travel in one call, so a change to one of them sends the other two
// again from m_values.
void CQnPrintWaterMark::PutText() {
    if (pm_)
        pm_->PutWatermarkText(qn::Bstr(m_values.text).Get(), qn::Bstr(m_values.font).Get(), m_values.height);
}
void CQnPrintWaterMark::PutImage() {
    if (pm_) pm_->PutWatermarkImage(qn::Bstr(m_values.imagePath).Get(), m_values.imageScale);
}
void CQnPrintWaterMark::PutPosition() {
    if (pm_) pm_->PutWatermarkPosition(m_values.preset, m_values.x, m_values.y);
}
void CQnPrintWaterMark::PutStyle() {
    if (pm_) pm_->PutWatermarkStyle(m_values.choiceB, m_values.angle, m_values.transparency);
}
void CQnPrintWaterMark::PutChoiceA() {
    if (pm_) pm_->PutWatermarkChoiceA(m_values.choiceA);
}

// --- set-up -----------------------------------------------------------------------------
void CQnPrintWaterMark::EnableKind() {
    const bool text = m_values.kind == 0;
    CheckDlgButton(IDC_KIND_TEXT, text ? 1 : 0);
    CheckDlgButton(IDC_KIND_IMAGE, text ? 0 : 1);
    for (UINT id : {IDC_TEXT, IDC_FIELDS, IDC_FONT, IDC_HEIGHT}) GetDlgItem(id)->EnableWindow(text);
    for (UINT id : {IDC_IMAGE, IDC_BROWSE, IDC_IMAGE_SCALE}) GetDlgItem(id)->EnableWindow(!text);
}

void CQnPrintWaterMark::CheckChoices() {
    // A value other than 1 selects the first button of the pair, so one of the two is checked
    // whatever the print manager returned.
    CheckDlgButton(IDC_CHOICE_A1, m_values.choiceA == 1 ? 1 : 0);
    CheckDlgButton(IDC_CHOICE_A0, m_values.choiceA == 1 ? 0 : 1);
    CheckDlgButton(IDC_CHOICE_B1, m_values.choiceB == 1 ? 1 : 0);
    CheckDlgButton(IDC_CHOICE_B0, m_values.choiceB == 1 ? 0 : 1);
}

// The combo lists display names, while m_values.font holds the library's key; OnFontChange
// translates a chosen name back. Fonts whose key or name cannot be had are left out. Without a
// library the count stays 0, so the loop never touches the null pointer.
void CQnPrintWaterMark::FillFonts() {
    auto* combo = Combo(IDC_FONT);
    combo->ResetContent();
    auto lib = FontLibrary();
    LONG count = 0;
    if (lib) lib->GetFontCount(QNFONTCLASS_OUTLINE, &count);
    for (LONG i = 0; i < count; ++i) {
        qn::Bstr key;
        if (FAILED(lib->GetFontKey(QNFONTCLASS_OUTLINE, i, key.Out()))) continue;
        const std::wstring name = DisplayNameOf(lib, key.Str());
        if (!name.empty()) combo->AddString(name);
    }
    if (m_values.font.empty()) m_values.font = qn::ui::LoadResString(kStrDefaultFont);
    std::wstring name = DisplayNameOf(lib, m_values.font);
    if (name.empty() && lib) {
        // A key the library does not know: its default font.
        qn::Bstr fallback;
        lib->GetDefaultFont(fallback.Out());
        m_values.font = fallback.Str();
        name = DisplayNameOf(lib, m_values.font);
    }
    if (!name.empty()) combo->SelectString(-1, name);
}

void CQnPrintWaterMark::SetPositionItem(UINT item) {
    if (!positionMenu_) return;
    RadioCheck(*positionMenu_, kFirstPositionItem, static_cast<UINT>(kItemPreset.size()), item);
    const qn::ui::MenuItem* it = positionMenu_->Find(item);
    // The button's caption shows the current position. An item that is missing or has no text gets
    // a fallback string in its place.
    SetDlgItemText(IDC_POSITION, it && !it->text.empty() ? it->text : qn::ui::LoadResString(kStrNoItemText));
}

// Needs both m_pPrintDlg and pm_, which OnInitDialog checks before the call. A copy that the print
// manager refuses is still owned here and is freed.
void CQnPrintWaterMark::InitPreview() {
    // Copies of the print dialog's handles: the print manager owns what it is handed.
    if (HGLOBAL copy = qn::os::CopyGlobalHandle(m_pPrintDlg->hDevMode); copy && FAILED(pm_->PutDevMode(copy)))
        GlobalFree(copy);
    if (HGLOBAL copy = qn::os::CopyGlobalHandle(m_pPrintDlg->hDevNames); copy && FAILED(pm_->PutDevNames(copy)))
        GlobalFree(copy);
    {
        const QnPrintInfo info;  // the print manager keeps a copy
        pm_->PutPrintInfo(&info);
    }
    pm_->PreparePrint();
    auto* picture = Picture(IDC_PREVIEW);
    if (!device_ && FAILED(CreateKernelObject(QNKINDLIST_SUPPORT, SupportKindPreviewGiDevice, nullptr, &device_)))
        return;
    if (FAILED(device_->SetSize(picture->width, picture->height))) {
        // A null device_ is the sign that there is no preview, and OnPaintPreview returns at once
        // on it. A device that could not be sized is dropped for that reason.
        device_ = nullptr;
        return;
    }
    device_->SetDeviceState(QNGI_STATE_PRINTPREVIEW);
    device_->SetViewport(0, 0, picture->width, picture->height);
    double left = 0, bottom = 0, w = 0, h = 0, x = 0, y = 0, first = 0, second = 0;
    // Centres the view on the point from GetPrintedExtent: with w = 200, h = 100, x = 150 and y =
    // 80 the window runs from 50 to 250 across and from 30 to 130 upwards. An empty view or a
    // failed call leaves the device's projection unset here.
    if (pm_->GetView(&left, &bottom, &w, &h) == S_OK && pm_->GetPrintedExtent(&x, &y, &first, &second, 0) == S_OK &&
        w > 0 && h > 0)
        device_->SetOrtho2D(x - w / 2, x + w / 2, y - h / 2, y + h / 2);
}

BOOL CQnPrintWaterMark::OnInitDialog() {
    Dialog::OnInitDialog();
    pm_ = GetPrintManagerInterface();
    ReadPrintManager(&m_values);
    // Copied before FillFonts, which may replace an unknown font key with the library's default.
    // OnCancel has to compare with what the print manager really held.
    saved_ = m_values;
    FillFonts();
    EnableKind();
    CheckChoices();
    positionMenu_ = FirstPopup(kPositionMenu);
    SetPositionItem(ItemOfPreset(m_values.preset));
    // The fields and the values are there with or without a preview.
    fieldButton_.SetMenu(FirstPopup(kFieldMenu), kFieldMenu);
    UpdateData(FALSE);
    // InitPreview uses both pointers without testing them, so the dialog goes on without a preview
    // when either is missing.
    if (!m_pPrintDlg || !pm_) return FALSE;
    InitPreview();
    Repaint();
    return TRUE;
}

// --- the preview ----------------------------------------------------------------------
void CQnPrintWaterMark::Repaint() {
    if (auto* picture = Picture(IDC_PREVIEW)) picture->Invalidate();
}

void CQnPrintWaterMark::OnPaintPreview() {
    if (!device_ || !pm_) return;
    device_->SetBackgroundColor(kPreviewBackground);
    device_->SetPenColor(kPreviewBackground);
    device_->BeginScene();
    device_->Clear();
    ComPtr<IQnPrintRenderer> renderer;
    CreatePrintRenderer(&renderer);
    pm_->PutRenderer(renderer);
    pm_->PutGiDevice(device_);
    pm_->PutMode(1);
    LONG previewFlag = 0;
    // The flag is remembered, set for this drawing and put back after it, so that the print
    // manager's own setting outlasts the preview.
    pm_->GetWatermarkPreview(&previewFlag);
    pm_->PutWatermarkPreview(1);
    database_ = nullptr;
    // Fetched again for each paint, so the drawing follows the database the print manager holds at
    // that moment. Without one, the scene stays cleared.
    pm_->GetDataBase(&database_);
    LONG blackWhite = 0, showMark = 0;
    pm_->GetBlackWhite(&blackWhite);
    pm_->GetShowMark(&showMark);
    if (renderer) {
        renderer->SetShowMarkFlag(showMark ? VARIANT_TRUE : VARIANT_FALSE);
        renderer->SetBlackPrint(blackWhite);
    }
    if (database_) pm_->PreviewDraw(database_);
    pm_->PutWatermarkPreview(previewFlag);
    device_->EndScene();
    // The print manager keeps neither the preview's renderer nor its device: both end with
    // the dialog.
    pm_->PutRenderer(nullptr);
    pm_->PutGiDevice(nullptr);
    preview_ = nullptr;
    // Taken after EndScene, so the image shows the finished scene. It is kept in preview_ while
    // the picture control displays it.
    device_->GetFrontImage(&preview_);
    if (auto* picture = Picture(IDC_PREVIEW)) picture->bitmap = static_cast<IUnknown*>(preview_.Get());
}

// --- changes ----------------------------------------------------------------------------
void CQnPrintWaterMark::OnKind(LONG kind) {
    m_values.kind = kind;
    EnableKind();
    PutKind();
    Repaint();
}

void CQnPrintWaterMark::OnTextChange() {
    // Must come before PutText, which sends what m_values holds and not what the edit shows.
    UpdateData(TRUE);
    PutText();
    Repaint();
}

void CQnPrintWaterMark::OnFontChange() {
    auto* combo = Combo(IDC_FONT);
    const int row = combo->GetCurSel();
    if (row < 0) return;
    qn::Bstr key;
    // If the library cannot turn the name into a key, the previous font key is kept.
    if (auto lib = FontLibrary(); lib && lib->GetFontKeyByName(qn::Bstr(combo->GetLBText(row)).Get(), key.Out()) == S_OK)
        m_values.font = key.Str();
    PutText();
    Repaint();
}

void CQnPrintWaterMark::OnNumberKillFocus(UINT id) {
    Values& v = m_values;
    // Points into m_values, so the transfer below changes the value behind it. An id that matches
    // none of the tests is taken as the transparency.
    double* field = id == IDC_HEIGHT        ? &v.height
                    : id == IDC_IMAGE_SCALE ? &v.imageScale
                    : id == IDC_SHIFT_X     ? &v.x
                    : id == IDC_SHIFT_Y     ? &v.y
                    : id == IDC_ANGLE       ? &v.angle
                                            : &v.transparency;
    const double lo = id == IDC_SHIFT_X || id == IDC_SHIFT_Y ? -1000 : 0;
    const double hi = id == IDC_ANGLE ? 360 : id == IDC_TRANSPARENCY ? 100 : 1000;
    const double before = *field;
    UpdateData(TRUE);
    // An entry out of range goes back to the value before the edit: an angle of 400 is over 360
    // and is undone. The negated test rejects NaN as well. The later UpdateData(FALSE) shows the
    // restored value.
    if (!(*field >= lo && *field <= hi)) *field = before;
    if (id == IDC_HEIGHT) PutText();
    else if (id == IDC_IMAGE_SCALE) PutImage();
    else if (id == IDC_SHIFT_X || id == IDC_SHIFT_Y) PutPosition();
    else PutStyle();
    UpdateData(FALSE);
    Repaint();
}

void CQnPrintWaterMark::OnBrowse() {
    qn::ui::FileRequest request;
    request.open = true;
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    // The filter is a run of label and pattern pairs divided by bars. The resource string begins
    // the first label, so it must not contain a bar itself.
    request.filter = qn::ui::LoadResString(kStrImageFilter) +
                     L"(*.*)|*.bmp;*.dib;*.jpg;*.jpeg;*.gif;*.png;*.tiff;*.tif|BMP(*.bmp;*.dib)|*.bmp;*.dib|"
                     L"JPEG(*.JPG;*.JPEG)|*.jpg;*.jpeg|GIF(*.gif)|*.gif|PNG(*.png)|*.png|"
                     L"TIFF(*.tiff;*.tif)|*.tiff;*.tif|";
    request.title = qn::ui::LoadResString(kStrImageTitle);
    qn::ui::FileResult chosen;
    if (!qn::ui::ChooseFile(request, &chosen) || chosen.paths.empty()) return;
    m_values.imagePath = chosen.paths.front();
    UpdateData(FALSE);
    PutImage();
    Repaint();
}

void CQnPrintWaterMark::OnPosition() {
    if (!positionMenu_) return;
    const UINT item = qn::ui::TrackPopupMenu(*positionMenu_, TPM_RETURNCMD, kPositionMenu);
    // An id outside the nine position items, such as 0 when nothing was chosen, leaves the preset
    // and the caption as they are.
    if (item < kFirstPositionItem || item >= kFirstPositionItem + kItemPreset.size()) return;
    m_values.preset = PresetOfItem(item, m_values.preset);
    PutPosition();
    SetPositionItem(item);
    Repaint();
}

void CQnPrintWaterMark::OnChoiceA(LONG v) {
    m_values.choiceA = v;
    PutChoiceA();
    Repaint();
}

void CQnPrintWaterMark::OnChoiceB(LONG v) {
    m_values.choiceB = v;
    // Choice B has no put of its own: it goes out together with the angle and transparency,
    // whereas choice A is put alone.
    PutStyle();
    Repaint();
}

void CQnPrintWaterMark::OnField() {
    const UINT item = fieldButton_.ShowMenu();
    if (item < kFirstFieldItem || item >= kFirstFieldItem + kFieldCount) return;
    // Collects the text as it stands in the edit, so that the field is added to what the user has
    // typed.
    UpdateData(TRUE);
    RadioCheck(*fieldButton_.Menu(), kFirstFieldItem, kFieldCount, item);
    const std::wstring text =
        AppendField(m_values.text, qn::ui::LoadResString(kFirstFieldString + (item - kFirstFieldItem)));
    // A field that would make the text longer than the edit takes is not inserted.
    if (text.size() > static_cast<std::size_t>(kMaxText)) return;
    m_values.text = text;
    PutText();
    UpdateData(FALSE);
    Repaint();
}

void CQnPrintWaterMark::OnOK() {
    // Values that fail the exchange keep the dialog open, and nothing is put.
    if (!UpdateData(TRUE)) return;
    // The groups are put again although the handlers have sent their changes, because a typed
    // image path, for one, may not have been passed on yet.
    PutKind();
    PutText();
    PutImage();
    PutPosition();
    PutStyle();
    EndDialog(IDOK);
}

void CQnPrintWaterMark::OnCancel() {
    // What the print manager had when the dialog opened comes back; a group the dialog
    // did not change is not put at all.
    Values now;
    ReadPrintManager(&now);
    const Values keep = m_values;
    // The Put methods take their values from m_values, so the saved ones stand in for it while the
    // groups are restored. If only the angle went from 0 to 45, PutStyle alone runs and sends the
    // saved choice B, angle and transparency.
    m_values = saved_;
    if (now.kind != saved_.kind) PutKind();
    if (now.text != saved_.text || now.font != saved_.font || now.height != saved_.height) PutText();
    if (now.imagePath != saved_.imagePath || now.imageScale != saved_.imageScale) PutImage();
    if (now.preset != saved_.preset || now.x != saved_.x || now.y != saved_.y) PutPosition();
    if (now.choiceB != saved_.choiceB || now.angle != saved_.angle || now.transparency != saved_.transparency)
        PutStyle();
    if (now.choiceA != saved_.choiceA) PutChoiceA();
    m_values = keep;
    EndDialog(IDCANCEL);
}

// The guard is declared first and so outlives the dialog. A null printDialog is allowed: the
// values can still be edited, but there is no preview.
INT_PTR RunWatermarkDialog(const QnPrintDialogData* printDialog) {
    AppResourcesGuard guard;
    CQnPrintWaterMark dlg;
    dlg.SetPrintDialog(printDialog);
    return dlg.DoModal();
}
