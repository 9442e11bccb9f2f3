/*
 * Lets the user pick pages of a PDF and set the import options, then leaves the answers in public
 * members for the caller. The constructor registers the controls and ties their notifications to
 * handlers, and DoDataExchange moves most options between controls and members. FillImportPageList
 * is the centre: at start-up and after browsing it reopens the document named by m_strPath,
 * rebuilds the list and measures the pages. Selection changes then read those sizes and keep
 * m_nCurrentPage up to date. OnOK validates the input and collects the chosen pages before closing
 * the dialog.
 */
#include "pdf_import_dlg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwctype>

#include "framework/resource_guard.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/support.h"
#include "qn/os/paths.h"
#include "qn/ui/service.h"
#include "qn/ui/winconst.h"

namespace qn::pdfimport {

PDFImportDlg::PDFImportDlg() : Dialog(IDD_PDF_IMPORT) {
    AddEdit(IDC_PDFIMP_FILENAME);
    AddStatic(IDC_PDFIMP_PATH);
    AddButton(IDC_PDFIMP_BROWSE);
    AddListView(IDC_PDFIMP_PAGES);
    for (UINT id : {IDC_PDFIMP_PICKPOINT, IDC_PDFIMP_OPTION_A, IDC_PDFIMP_OPTION_B, IDC_PDFIMP_OPTION_C, IDC_PDFIMP_OPTION_D,
                    IDC_PDFIMP_ASBLOCK, IDC_PDFIMP_JOIN, IDC_PDFIMP_OPTION_G, IDC_PDFIMP_OPTION_E, IDC_PDFIMP_MERGE,
                    IDC_PDFIMP_SMALL})
        AddCheck(id);
    AddCombo(IDC_PDFIMP_ROTATION, true);
    AddRadio(IDC_PDFIMP_OUTPUT, true);
    AddRadio(IDC_PDFIMP_OUTPUT_BLACK, false);
    AddStatic(IDC_PDFIMP_PAGESIZE);
    AddEdit(IDC_PDFIMP_SCALE);
    On(IDC_PDFIMP_BROWSE, BN_CLICKED, [this] { OnBrowse(); });
    On(IDC_PDFIMP_OPTION_A, BN_CLICKED, [this] { OnOptionA(); });
    On(IDC_PDFIMP_SMALL, BN_CLICKED, [this] { OnThumbnailSize(); });
    On(IDC_PDFIMP_PAGES, LVN_ITEMCHANGED, [this] { OnPageSelectionChanged(); });
}

PDFImportDlg::~PDFImportDlg() { CloseDocument(); }

// Each handle is tested and then nulled, so a second call does nothing. The page count and sizes
// stay as they were; code that needs an open document tests m_hDocument instead.
void PDFImportDlg::CloseDocument() {
    if (m_hDocument) FPDF_CloseDocument(m_hDocument);
    m_hDocument = nullptr;
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
    m_nFileSize = 0;
}

void PDFImportDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Check(IDC_PDFIMP_OPTION_A, m_nOptionA);
    dx.Check(IDC_PDFIMP_OPTION_B, m_nOptionB);
    dx.Check(IDC_PDFIMP_OPTION_C, m_nOptionC);
    dx.Check(IDC_PDFIMP_OPTION_D, m_nOptionD);
    dx.Check(IDC_PDFIMP_OPTION_E, m_nOptionE);
    dx.Check(IDC_PDFIMP_PICKPOINT, m_nPickPoint);
    dx.Check(IDC_PDFIMP_ASBLOCK, m_nAsBlock);
    dx.Check(IDC_PDFIMP_JOIN, m_nJoinCurves);
    dx.Check(IDC_PDFIMP_OPTION_G, m_nOptionG);
    dx.Check(IDC_PDFIMP_MERGE, m_nMergeDashes);
    dx.Check(IDC_PDFIMP_SMALL, m_nSmallThumbnails);
    dx.Text(IDC_PDFIMP_SCALE, m_fScale);
    dx.Radio(IDC_PDFIMP_OUTPUT, m_nOutputChoice);
}

BOOL PDFImportDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    if (!m_strPath.empty()) SetDlgItemText(IDC_PDFIMP_FILENAME, qn::os::PathFindFileNameW(m_strPath));
    // The rotation is not part of DoDataExchange: it is put into the combo as text here and parsed
    // back in OnOK, so a typed angle outside the four entries also works.
    if (auto* combo = Combo(IDC_PDFIMP_ROTATION)) {
        combo->SetWindowText(L"");
        for (const wchar_t* entry : {L"0", L"90", L"180", L"270"}) combo->AddString(entry);
        combo->SetWindowText(FormatRotation(m_fRotation));
    }
    SetDlgItemText(IDC_PDFIMP_PATH, m_strPath);
    // Without a document there is nothing to choose from, so the dialog cancels itself during
    // initialisation.
    if (!FillImportPageList()) {
        OnCancel();
        return FALSE;
    }
    if (auto* b = Button(IDC_PDFIMP_OPTION_B)) b->EnableWindow(m_nOptionA == 1);
    UpdateData(FALSE);
    return TRUE;
}

void PDFImportDlg::OpenImportPdf() {
    if (!IsExistingPdfFile(m_strPath)) return;
    m_pFile = std::fopen(qn::ToUtf8(m_strPath).c_str(), "rb");
    if (!m_pFile) {
        // Copied at once, because the guard and the string loading below may change errno.
        const int error = errno;
        AppResourcesGuard guard;
        std::wstring text = qn::ui::LoadResString(kStrPdfOpenFailed);
        if (auto at = text.find(L"%d"); at != std::wstring::npos) text.replace(at, 2, std::to_wstring(error));
        qn::ui::MessageBoxIdText(kStrPdfOpenFailed, text, {}, MB_OK);
        return;
    }
    std::fseek(m_pFile, 0, SEEK_END);
    m_nFileSize = static_cast<long long>(std::ftell(m_pFile));
    if (m_nFileSize >= 0xFFFFFFFFLL) {
        AppResourcesGuard guard;
        qn::ui::MessageBoxById(kStrPdfTooLarge, MB_OK);
        // The document is not open yet at this point; this closes the stream and resets the size,
        // and m_hDocument stays null for FillImportPageList to see.
        CloseDocument();
        return;
    }
    auto unk = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPDFPwdManager());
    auto manager = QueryTo<IQnPdfPwdManager>(unk.Get());
    void* handle = nullptr;
    // The outcome is read from the handle alone: if it is still null after the call, no document
    // was opened.
    if (manager) manager->OpenDocument(qn::Bstr(m_strPath).Get(), 0, &handle);
    m_hDocument = static_cast<FPDF_DOCUMENT>(handle);
    if (m_hDocument) {
        m_nPageCount = FPDF_GetPageCount(m_hDocument);
        // A negative count is raised to 0 before the cast, which would otherwise turn it into a
        // huge size. New entries start at 0 x 0, which OnPageSelectionChanged takes as not
        // measured.
        m_aPageSizes.resize(static_cast<std::size_t>(std::max(m_nPageCount, 0)), {0.f, 0.f});
    }
}

bool PDFImportDlg::FillImportPageList() {
    // OpenImportPdf overwrites the stream and the document handle without releasing them, so the
    // old ones must be closed first.
    CloseDocument();
    OpenImportPdf();
    if (!m_hDocument) return false;
    auto* list = ListView(IDC_PDFIMP_PAGES);
    if (!list) return false;
    list->DeleteAllItems();
    for (int i = 0; i < m_nPageCount; ++i) list->InsertItem(i, std::to_wstring(i + 1));
    // The sizes of the pages, as the thumbnails would measure them; the current page's is
    // shown and the current page selected.
    for (int i = 0; i < m_nPageCount; ++i) {
        FPDF_PAGE page = FPDF_LoadPage(m_hDocument, i);
        if (page) m_aPageSizes[static_cast<std::size_t>(i)] = {FPDF_GetPageWidthF(page), FPDF_GetPageHeightF(page)};
        FPDF_ClosePage(page);
    }
    if (m_nCurrentPage >= 0 && m_nCurrentPage < m_nPageCount) {
        list->SetItemState(m_nCurrentPage, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        const auto [w, h] = m_aPageSizes[static_cast<std::size_t>(m_nCurrentPage)];
        // A page is measured in points, 72 to the inch: a width of 595 becomes 595 / 72 * 25.4 =
        // 209.9 mm.
        m_fPageWidth = w / 72.f * 25.4f;
        m_fPageHeight = h / 72.f * 25.4f;
    }
    ShowPageSize();
    return true;
}

void PDFImportDlg::ShowPageSize() {
    // The casts cut off the fraction, so a page of 595 by 842 points reads "209 X 297 mm".
    SetDlgItemText(IDC_PDFIMP_PAGESIZE, std::to_wstring(static_cast<int>(m_fPageWidth)) + L" X " +
                                            std::to_wstring(static_cast<int>(m_fPageHeight)) + L" mm");
}

void PDFImportDlg::OnPageSelectionChanged() {
    auto* list = ListView(IDC_PDFIMP_PAGES);
    // With several pages selected, or none, the size shown and m_nCurrentPage remain those of the
    // last single selection.
    if (!list || list->GetSelectedCount() != 1) return;
    const int i = list->GetNextSelected(-1);
    if (i < 0) return;
    m_nCurrentPage = i;
    if (!m_hDocument) return;
    float w = 0, h = 0;
    if (i < static_cast<int>(m_aPageSizes.size())) std::tie(w, h) = m_aPageSizes[static_cast<std::size_t>(i)];
    // A side of practically zero marks a page whose size was not obtained when the list was
    // filled, so it is measured now.
    if (w < 1e-5f || h < 1e-5f) {
        FPDF_PAGE page = FPDF_LoadPage(m_hDocument, i);
        w = FPDF_GetPageWidthF(page);
        h = FPDF_GetPageHeightF(page);
        FPDF_ClosePage(page);
    }
    m_fPageWidth = w / 72.f * 25.4f;
    m_fPageHeight = h / 72.f * 25.4f;
    ShowPageSize();
}

void PDFImportDlg::OnBrowse() {
    qn::ui::FileRequest request;
    request.open = true;
    request.defaultExt = L"pdf(*.pdf)|*.pdf";
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.filter = L"PDF File(*.pdf)|*.pdf||";
    {
        AppResourcesGuard guard;
        request.title = qn::ui::LoadResString(kStrPdfImportTitle);
    }
    qn::ui::FileResult result;
    if (!qn::ui::ChooseFile(request, &result) || result.paths.empty()) return;
    const std::wstring chosen = result.paths.front();
    if (!IsExistingPdfFile(chosen)) {
        AppResourcesGuard guard;
        qn::ui::MessageBoxById(kStrNotPdfFile, MB_OK);
        return;
    }
    m_strPath = chosen;
    SetDlgItemText(IDC_PDFIMP_PATH, m_strPath);
    // Must come before FillImportPageList, which selects and measures the page m_nCurrentPage
    // names; the old index belongs to the previous file.
    m_nCurrentPage = 0;
    if (FillImportPageList()) {
        m_nSmallThumbnails = 1;
        SetDlgItemText(IDC_PDFIMP_FILENAME, qn::os::PathFindFileNameW(m_strPath));
        UpdateData(FALSE);
    }
}

void PDFImportDlg::OnOptionA() {
    // Fetches the new check state first, since m_nOptionA still holds the value from before the
    // click.
    UpdateData(TRUE);
    if (auto* b = Button(IDC_PDFIMP_OPTION_B)) b->EnableWindow(m_nOptionA == 1);
}

void PDFImportDlg::OnThumbnailSize() {
    UpdateData(TRUE);
    auto* list = ListView(IDC_PDFIMP_PAGES);
    if (!list) return;
    // Both branches below delete the list items and the selection with them, so the selected rows
    // are noted first and selected again at the end.
    std::vector<int> selected;
    for (int i = list->GetNextSelected(-1); i >= 0; i = list->GetNextSelected(i)) selected.push_back(i);
    if (selected.empty()) selected.push_back(0);
    if (m_nSmallThumbnails) {
        FillImportPageList();
    } else if (m_hDocument) {
        list->DeleteAllItems();
        for (int i = 0; i < m_nPageCount; ++i) list->InsertItem(i, std::to_wstring(i + 1));
    }
    for (int i : selected)
        if (i < list->GetItemCount()) list->SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void PDFImportDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    auto* list = ListView(IDC_PDFIMP_PAGES);
    if (!list || list->GetSelectedCount() == 0) {
        AppResourcesGuard guard;
        qn::ui::MessageBoxById(kStrNoPageSelected, MB_OK);
        return;
    }
    // Written as !(x > 0) so that NaN is refused along with zero and negative scales; isfinite
    // then refuses infinity.
    if (!(m_fScale > 0) || !std::isfinite(m_fScale)) {
        AppResourcesGuard guard;
        qn::ui::MessageBoxById(kStrScaleNotPositive, MB_OK);
        return;
    }
    if (auto* combo = Combo(IDC_PDFIMP_ROTATION)) {
        // Text that does not start with a number parses as 0, and infinity or NaN is replaced by
        // 0.
        const double r = std::wcstod(combo->GetWindowText().c_str(), nullptr);
        m_fRotation = std::isfinite(r) ? static_cast<float>(r) : 0.f;
    }
    m_aChosenPages.clear();
    // Page indices are zero-based, and m_nCurrentPage ends as the last one visited: rows 0, 2 and
    // 5 give the pages 0, 2, 5 and current page 5.
    for (int i = list->GetNextSelected(-1); i >= 0; i = list->GetNextSelected(i)) {
        m_aChosenPages.push_back(i);
        m_nCurrentPage = i;
    }
    if (m_aChosenPages.empty()) m_aChosenPages.push_back(0);
    EndDialog(IDOK);
}

}  // namespace qn::pdfimport
