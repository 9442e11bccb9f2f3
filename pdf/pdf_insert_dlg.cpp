/*
 * Runs the choice of PDF pages and their placement in a modal dialog. Its state turns on three
 * paths: the file shown, the file measured afterwards and the path a new definition stores;
 * browsing, the file combo and the relative box each change some of them. A change of file goes on
 * to FillPageList, which swaps the open document and rebuilds the list, while ThumbnailOf renders
 * images on demand and keeps their indexes. Placement values pass between members and controls
 * through DoDataExchange, and OnOK turns the selected items into m_pages.
 */
#include "pdf/pdf_insert_dlg.h"

#include <cwctype>

#include "qn/kernel/factory.h"
#include "qn/kernel/pdf.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace qn::pdf {

namespace {
// Compares one character at a time; the size test comes first so that b[i] stays in range.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}
constexpr DWORD kChooserFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
constexpr int kFirstShownThumbnails = 9;   // three rows of three: what the list shows first
}  // namespace

PDFInsertDlg::PDFInsertDlg() : qn::ui::Dialog(kDlgInsert) {
    AddStatic(kIdcCurrentPath);
    AddButton(kIdcBrowse);
    AddCheck(kIdcRelative);
    AddCheck(kIdcPointOnScreen);
    AddCheck(kIdcScaleOnScreen);
    AddCheck(kIdcAngleOnScreen);
    for (UINT id : {kIdcX, kIdcY, kIdcScale, kIdcAngle}) AddEdit(id);
    combo_ = &AddCombo(kIdcFileCombo);
    list_ = &AddListView(kIdcPageList);
    list_->SetImageList(&thumbs_);
    On(kIdcBrowse, BN_CLICKED, [this] { OnBrowse(); });
    On(kIdcRelative, BN_CLICKED, [this] { OnRelative(); });
    On(kIdcPointOnScreen, BN_CLICKED, [this] { OnPointOnScreen(); });
    On(kIdcScaleOnScreen, BN_CLICKED, [this] { OnScaleOnScreen(); });
    On(kIdcAngleOnScreen, BN_CLICKED, [this] { OnAngleOnScreen(); });
    On(kIdcFileCombo, CBN_SELCHANGE, [this] { OnFileComboChange(); });
    On(kIdcPageList, LVN_ITEMCHANGED, [this] { OnPageListChanged(); });
}

PDFInsertDlg::~PDFInsertDlg() {
    doc_.Close();
    m_pDefinitionManager = nullptr;
}

// The relative box is not exchanged: OnRelative reads the control itself and records the result in
// m_strStoredPath.
void PDFInsertDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Check(kIdcPointOnScreen, m_bPointOnScreen);
    dx.Check(kIdcScaleOnScreen, m_bScaleOnScreen);
    dx.Check(kIdcAngleOnScreen, m_bAngleOnScreen);
    dx.Text(kIdcX, m_dX);
    dx.Text(kIdcY, m_dY);
    dx.Text(kIdcScale, m_dScale);
    dx.Text(kIdcAngle, m_dAngle);
}

// The current file goes in first, so a definition of the same file finds its name already listed
// and is skipped.
void PDFInsertDlg::FillCombo() {
    combo_->ResetContent();
    m_strComboName = PdfFileName(m_strCurrentPath);
    combo_->AddString(m_strComboName);
    for (auto& d : LivePdfDefinitions(m_pDefinitionManager)) {
        const std::wstring name = PdfFileName(DefinitionPath(d));
        if (name.empty() || combo_->FindString(-1, name) >= 0) continue;
        combo_->AddString(name);
    }
    combo_->SelectString(-1, m_strComboName);
}

// The relative path is thrown away; only whether one can be formed counts. A drawing without a
// file has nothing to relate to.
bool PDFInsertDlg::CanRelate(const std::wstring& path) const {
    if (m_strDrawingPath.empty()) return false;
    std::wstring rel;
    return qn::os::PathRelativePathTo(&rel, m_strDrawingPath, FILE_ATTRIBUTE_DIRECTORY, path, FILE_ATTRIBUTE_NORMAL);
}

void PDFInsertDlg::EnableRelative(bool on) {
    if (auto* b = Button(kIdcRelative)) b->EnableWindow(on);
}

void PDFInsertDlg::ShowCurrentPath() { SetDlgItemText(kIdcCurrentPath, m_strCurrentPath); }

BOOL PDFInsertDlg::OnInitDialog() {
    // Has to run before the box handlers below: they read the controls and overwrite the members
    // with what they find.
    Dialog::OnInitDialog();
    EnableRelative(true);
    FillCombo();
    // The check boxes as their handlers apply them.
    OnPointOnScreen();
    OnScaleOnScreen();
    OnAngleOnScreen();
    m_strOpenPath = m_strCurrentPath;
    ShowCurrentPath();
    EnableRelative(CanRelate(m_strOpenPath));
    FillPageList();
    // Writes the members to the controls last, after the handlers have put the values of checked
    // boxes to their defaults.
    UpdateData(FALSE);
    return TRUE;
}

bool PDFInsertDlg::FillPageList() {
    // Closed before the checks, so after a failure no document is open and the count is 0, while
    // the list items and itemImage_ still belong to the previous file.
    doc_.Close();
    pageCount_ = 0;
    if (!IsExistingPdfFile(m_strCurrentPath)) return false;
    if (!OpenPdfDocument(m_strCurrentPath, true, &doc_)) return false;
    pageCount_ = doc_.PageCount();
    list_->DeleteAllItems();
    const double dpi = CQnGlobalData::GetDPIScale();
    // A scale of 0 or less counts as 1. At 1.5 the spacing is 4 * 1.5 = 6 pixels; fractions are
    // cut off, so 1.1 still gives 4.
    const int spacing = static_cast<int>(kThumbnailSpacing * (dpi > 0 ? dpi : 1.0));
    const ThumbnailLayout layout = LayoutThumbnails(kPageListWidth, kPageListHeight, pageCount_, spacing, kScrollBarWidth);
    // Assigned in place: the constructor gave the list the address of thumbs_, which must stay the
    // same object for the dialog's life.
    thumbs_ = ThumbnailList(layout.imageSide);
    list_->SetIconSpacing(layout.spacingX, layout.spacingY);
    // Sized before the items go in, so a change notification during insertion finds an entry for
    // its item.
    itemImage_.assign(static_cast<std::size_t>(pageCount_), -1);
    for (int i = 0; i < pageCount_; ++i) list_->InsertItem(i, PageText(i));
    // The list asks for the images of the items it shows.
    for (int i = 0; i < pageCount_ && i < kFirstShownThumbnails; ++i) ThumbnailOf(i);
    return true;
}

int PDFInsertDlg::ThumbnailOf(int item) {
    if (item < 0 || item >= static_cast<int>(itemImage_.size())) return -1;
    int& image = itemImage_[static_cast<std::size_t>(item)];
    // Renders once and keeps the index. A negative entry is tried again at the next call, but only
    // while a document is open, which matters for items left over from a failed FillPageList.
    if (image < 0 && doc_) image = RenderPdfPageThumbnail(doc_.Get(), item, thumbs_);
    return image;
}

void PDFInsertDlg::OnPageListChanged() {
    // Starting at -1 includes item 0. Pages rendered earlier cost only a lookup.
    for (int i = list_->GetNextSelected(-1); i >= 0; i = list_->GetNextSelected(i)) ThumbnailOf(i);
}

std::wstring PDFInsertDlg::TooltipText(UINT control) const {
    return control == kIdcCurrentPath ? m_strCurrentPath : std::wstring();
}

// A checked box gives its value on screen: the typed value goes to its default and its
// edits are disabled; unchecked enables them.
void PDFInsertDlg::OnPointOnScreen() {
    const bool on = IsDlgButtonChecked(kIdcPointOnScreen) != 0;
    m_bPointOnScreen = on ? 1 : 0;
    if (on) {
        // Member and edit text are set together, because UpdateData(TRUE) reads the text and
        // UpdateData(FALSE) writes the member; if they differed, the next exchange would bring the
        // other value back.
        m_dX = m_dY = 0;
        SetDlgItemText(kIdcX, L"0");
        SetDlgItemText(kIdcY, L"0");
    }
    for (UINT id : {kIdcX, kIdcY})
        if (auto* e = Edit(id)) e->EnableWindow(!on);
}

void PDFInsertDlg::OnScaleOnScreen() {
    const bool on = IsDlgButtonChecked(kIdcScaleOnScreen) != 0;
    m_bScaleOnScreen = on ? 1 : 0;
    if (on) {
        m_dScale = kTrueScale;
        // The text must match kTrueScale, since OnOK reads the scale back from this edit even when
        // it is disabled.
        SetDlgItemText(kIdcScale, L"25.4");
    }
    if (auto* e = Edit(kIdcScale)) e->EnableWindow(!on);
}

void PDFInsertDlg::OnAngleOnScreen() {
    const bool on = IsDlgButtonChecked(kIdcAngleOnScreen) != 0;
    m_bAngleOnScreen = on ? 1 : 0;
    if (on) {
        m_dAngle = 0;
        SetDlgItemText(kIdcAngle, L"0");
    }
    if (auto* e = Edit(kIdcAngle)) e->EnableWindow(!on);
}

std::wstring ChoosePdfFile() {
    qn::ui::FileRequest r;
    r.open = true;
    r.defaultExt = kPdfDefaultExt;
    r.flags = kChooserFlags;
    r.filter = kPdfFilter;
    r.title = qn::ui::LoadResString(kStrChooserTitle);
    qn::ui::FileResult chosen;
    // Cancelling and a result without paths both give an empty string, which callers take as no
    // choice.
    if (!qn::ui::ChooseFile(r, &chosen) || chosen.paths.empty()) return {};
    return chosen.paths.front();
}

void PDFInsertDlg::OnBrowse() {
    const std::wstring path = ChoosePdfFile();
    if (path.empty()) return;
    if (!IsExistingPdfFile(path)) {
        qn::ui::MessageBoxById(kStrNotPdf, MB_OK);
        return;
    }
    // A browsed file starts with its absolute path as the stored one; OnRelative can replace it
    // afterwards.
    m_strCurrentPath = m_strStoredPath = m_strOpenPath = path;
    ShowCurrentPath();
    if (!FillPageList()) return;
    combo_->ResetContent();
    for (auto& d : LivePdfDefinitions(m_pDefinitionManager)) combo_->AddString(PdfFileName(DefinitionPath(d)));
    const std::wstring name = PdfFileName(path);
    // The name is added at the top only when no definition has supplied it, so the exact search on
    // the next line finds an entry.
    if (combo_->FindStringExact(-1, name) < 0) combo_->InsertString(0, name);
    combo_->SetCurSel(combo_->FindStringExact(-1, name));
    EnableRelative(CanRelate(path));
    UpdateData(FALSE);
}

void PDFInsertDlg::OnRelative() {
    // Takes the typed values into the members first; otherwise the UpdateData(FALSE) at the end
    // would overwrite them with older ones.
    UpdateData(TRUE);
    if (IsDlgButtonChecked(kIdcRelative)) {
        std::wstring folder = m_strDrawingPath, rel;
        qn::os::PathRemoveFileSpec(&folder);
        // Only the stored path changes here, not the file shown. If no relative path can be
        // formed, the stored path keeps its former value.
        if (qn::os::PathRelativePathTo(&rel, folder, FILE_ATTRIBUTE_DIRECTORY, m_strCurrentPath, FILE_ATTRIBUTE_NORMAL))
            m_strStoredPath = rel;
    } else {
        m_strStoredPath = m_strCurrentPath;
    }
    UpdateData(FALSE);
}

// A file the drawing uses: its definition's stored path is what a new definition stores
// (so the insert reuses that definition for the same page); the file shown and measured
// is that path as the drawing resolves it.
void PDFInsertDlg::OnFileComboChange() {
    EnableRelative(true);
    const int sel = combo_->GetCurSel();
    if (sel < 0) return;
    const std::wstring text = combo_->GetLBText(sel);
    // Stands when no definition has the chosen file name. Otherwise the first match wins, and its
    // path is taken as stored, relative or not.
    std::wstring stored = m_strOpenPath;
    for (auto& d : LivePdfDefinitions(m_pDefinitionManager)) {
        const std::wstring p = DefinitionPath(d);
        if (EqualNoCase(PdfFileName(p), text)) {
            stored = p;
            break;
        }
    }
    m_strStoredPath = stored;
    // An unsaved drawing passes an empty base, so the stored path comes back unchanged. With a
    // drawing C:\work\a.dwg, the stored path pdf\b.pdf becomes C:\work\pdf\b.pdf.
    m_strCurrentPath = ResolvePdfPath(m_bDrawingSaved ? m_strDrawingPath : std::wstring(), stored);
    m_strOpenPath = m_strCurrentPath;
    ShowCurrentPath();
    if (FillPageList()) {
        UpdateData(FALSE);
        EnableRelative(m_bDrawingSaved && qn::os::PathIsSameRoot(m_strCurrentPath, m_strDrawingPath));
    }
}

void PDFInsertDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    // Written as a negation so that a NaN is refused along with zero and negative scales. The
    // dialog stays open.
    if (!(m_dScale > 0)) {
        qn::ui::MessageBoxById(kStrScaleNotPositive, MB_OK);
        return;
    }
    std::vector<int> selected;
    // Walks the items in list order, so m_pages ascends: items 2 and 5 give the page indexes 2 and
    // 5, whose page texts are "3" and "6".
    for (int i = 0; i < list_->GetItemCount(); ++i)
        if (list_->GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED) selected.push_back(i);
    m_pages = PagesFromSelection(selected);
    EndDialog(IDOK);
}

}  // namespace qn::pdf
