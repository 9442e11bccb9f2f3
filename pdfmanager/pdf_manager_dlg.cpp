/*
 * Builds and runs the manager's dialog: it lists the drawing's live PDF definitions, renders the
 * selected one's page with PDFium and shows its properties. The handlers share m_definitions,
 * whose index is the list row, so both are filled together and a row is checked against its size
 * before use. A selection goes through OpenDefinitionPdf to a pixel buffer and on to Present.
 * Handlers that act on a definition find it through ActionRow, which prefers a right-clicked row.
 * m_pDraft and m_pCommand must be set before DoModal, because OnInitDialog reads both.
 */
#include "pdf_manager_dlg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/kernel_objects.h"
#include "framework/resource_guard.h"
#include "images/image_rules.h"
#include "pdf_manager.h"
#include "pdf_manager_rules.h"
#include "qn/comtypes.h"
#include "qn/kernel/support.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/os/shell.h"
#include "qn/os/window.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace qn::pdfmanager {

namespace {

int ScaleByDPI(int pixels) {
    // Scales below 1.0 count as 1.0, so a width is never reduced: 130 stays 130 at 0.75 and
    // becomes 195 at 1.5.
    return static_cast<int>(std::lround(pixels * std::max(1.0, CQnGlobalData::GetDPIScale())));
}

// The getter comes in as a member pointer, so the stored path and the page text share one null
// check.
std::wstring DefinitionText(IQnDbPdfDef* d, HRESULT (IQnDbPdfDef::*get)(BSTR*)) {
    qn::Bstr text;
    if (d) (d->*get)(text.Out());
    return text.Str();
}

void ShowMessage(UINT id) {
    AppResourcesGuard guard;
    qn::ui::MessageBoxById(id, MB_OK);
}

}  // namespace

std::wstring StoredPathOf(IQnDbPdfDef* d) { return DefinitionText(d, &IQnDbPdfDef::get_Path); }
std::wstring PageTextOf(IQnDbPdfDef* d) { return DefinitionText(d, &IQnDbPdfDef::get_PageText); }
bool IsLoaded(IQnDbPdfDef* d) {
    VARIANT_BOOL on = VARIANT_FALSE;
    if (d) d->get_LoadedFlag(&on);
    // Compared with VARIANT_TRUE itself (-1), so another nonzero value counts as not loaded.
    return on == VARIANT_TRUE;
}

ComPtr<IQnDbObjColl> ReferencesOf(IQnDbDraft* draft, IQnDbPdfDef* d) {
    ComPtr<IQnDbObjColl> coll;
    if (!draft || !d || FAILED(CreateDbObjColl(&coll))) return nullptr;
    draft->FillDependents(QueryTo<IQnDbObject>(d), QNSTATUS_LIVE, coll);
    return coll;
}

CPropListCtrl::~CPropListCtrl() {
    m_pDraft = nullptr;
    m_pShownDefinition = nullptr;
}

// --- opening a definition's file -----------------------------------------------------------
void OpenedPdf::Close() {
    // The document goes before the file held open beside it. Both members are set to null, so a
    // repeated Close, such as the destructor's after an explicit one, does nothing.
    if (document_) FPDF_CloseDocument(document_);
    document_ = nullptr;
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool OpenDefinitionPdf(const std::wstring& storedPath, const std::wstring& drawingFile, OpenedPdf* out) {
    // Closing first lets the caller reuse the object without leaking its old handles, and leaves
    // it empty on each false return below.
    out->Close();
    const std::wstring path = ResolveDefinitionPath(storedPath, drawingFile);
    if (qn::os::PathIsRelative(path) || !IsExistingPdfFile(path)) return false;
    std::FILE* file = std::fopen(qn::os::NativePath(path).c_str(), "rb");
    if (!file) {
        // Copied at once, because the guard and the resource calls that follow may overwrite
        // errno.
        const int error = errno;
        AppResourcesGuard guard;
        qn::ui::MessageBoxIdText(kStrOpenFailed,
                                 qn::images::FormatMessageText(qn::ui::LoadResString(kStrOpenFailed), {std::to_wstring(error)}));
        return false;
    }
    long long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = ftello(file);
    // The limit is 4294967295 bytes, one less than 4 GiB; a file of exactly that size is refused
    // too.
    if (size >= 0xFFFFFFFFll) {
        std::fclose(file);
        ShowMessage(kStrFileTooLarge);
        return false;
    }
    void* document = nullptr;
    // QueryTo takes its own reference before the raw one is released. The manager opens the file
    // by path; the FILE handle is not passed to it and is only held open beside the document.
    if (IUnknown* unknown = CQnGlobalData::GetPDFPwdManager()) {
        auto manager = QueryTo<IQnPdfPwdManager>(unknown);
        unknown->Release();
        if (manager) manager->OpenDocument(qn::Bstr(path).Get(), 0, &document);
    }
    if (!document) {
        std::fclose(file);
        return false;
    }
    // The handles pass to the caller's object only here, which is why the failing exits above
    // close the file themselves.
    out->document_ = static_cast<FPDF_DOCUMENT>(document);
    out->file_ = file;
    out->size_ = size;
    return true;
}

// --- the dialog -----------------------------------------------------------------------------
CPDFManagerDlg::CPDFManagerDlg() : Dialog(IDD) {
    AddListView(IDC_LIST);
    AddStatic(IDC_PLACEHOLDER);
    AddPicture(IDC_PREVIEW).SetSize(240, 180);
    AddButton(ID_INSERT_NEW);
    On(IDC_LIST, LVN_ITEMCHANGED, [this] { OnListItemChanged(); });
    On(IDC_LIST, NM_RCLICK, [this] { OnListRightClick(); });
    On(ID_INSERT_NEW, BN_CLICKED, [this] { OnInsertNew(); });
    // This command and those below are registered under BN_CLICKED because OnListRightClick passes
    // the chosen menu command to OnCommand with that code.
    On(ID_OPEN, BN_CLICKED, [this] { OnOpenFile(); });
    On(ID_DETACH, BN_CLICKED, [this] { OnDetachDefinition(); });
    On(ID_UNLOAD, BN_CLICKED, [this] { OnUnloadDefinition(); });
    On(ID_LOAD, BN_CLICKED, [this] { OnLoadDefinition(); });
    On(ID_MAKE_ABSOLUTE, BN_CLICKED, [this] { OnMakePathAbsolute(); });
    On(ID_MAKE_RELATIVE, BN_CLICKED, [this] { OnMakePathRelative(); });
    On(ID_REPLACE, BN_CLICKED, [this] { OnReplaceFile(); });
    On(ID_RELOCATE, BN_CLICKED, [this] { OnRelocateFile(); });
}

CPDFManagerDlg::~CPDFManagerDlg() {
    m_pPreviewDevice = nullptr;
    m_pSelected = nullptr;
    m_definitions.clear();
    m_pDraft = nullptr;
    // The base dialog owns the list control, which therefore outlives this body; its references to
    // the definition and the database are dropped here by hand.
    if (m_pPropList) {
        m_pPropList->m_pShownDefinition = nullptr;
        m_pPropList->m_pDraft = nullptr;
    }
}

std::wstring CPDFManagerDlg::DatabaseFilePath() const {
    qn::Bstr path;
    if (m_pDraft) m_pDraft->get_FilePath(path.Out());
    return path.Str();
}

BOOL CPDFManagerDlg::OnInitDialog() {
    AppResourcesGuard guard;
    Dialog::OnInitDialog();
    auto* list = List();
    list->InsertColumn(0, qn::ui::LoadResString(kStrColumnFile), ScaleByDPI(130));
    list->InsertColumn(1, qn::ui::LoadResString(kStrColumnStatus), ScaleByDPI(100));
    list->InsertColumn(2, qn::ui::LoadResString(kStrColumnPath), ScaleByDPI(200));
    // The property list, over the placeholder.
    m_pPropList = &Add<CPropListCtrl>(IDC_PROPLIST);
    m_pPropList->m_pCommand = m_pCommand;
    m_pPropList->m_pDraft = m_pDraft;
    m_pPropList->EnableHeaderCtrl(false, L"Property", L"Value");
    m_pPropList->MarkModifiedProperties(true, true);
    m_pPropList->SetLeftColumnWidth(ScaleByDPI(100));
    FillDefinitionList();
    ShowDefinitionProperties(nullptr);
    UpdateData(FALSE);
    return TRUE;
}

void CPDFManagerDlg::FillDefinitionList() {
    auto* list = List();
    list->DeleteAllItems();
    {
        AppResourcesGuard guard;
        m_definitions.clear();
    }
    // The list and m_definitions have both been emptied by now, so without a drafting database no
    // row is left pointing at an old definition.
    if (!m_pDraft) return;
    ComPtr<IQnDbObjMgr> manager;
    m_pDraft->GetPdfDefMgr(&manager);
    const std::wstring drawing = DatabaseFilePath();
    AppResourcesGuard guard;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(manager.Get(), QNSTATUS_LIVE)) {
        auto d = QueryTo<IQnDbPdfDef>(o.Get());
        if (!d) continue;
        // Taken before the push, so n is both the new vector index and the row number. Objects
        // that are not PDF definitions were skipped above and leave no gap.
        const int n = static_cast<int>(m_definitions.size());
        m_definitions.push_back(d);
        const std::wstring stored = StoredPathOf(d);
        list->InsertItem(n, FileNamePart(stored));
        list->SetItemData(n, static_cast<UINT_PTR>(-1));
        list->SetItemText(n, 2, stored);
        LONG references = 0;
        if (auto deps = ReferencesOf(m_pDraft, d)) deps->GetCount(&references);
        // The status looks at the resolved path, while the columns show the stored text; a
        // relative path is therefore checked against the drawing's folder and not the current one.
        const bool exists = StatFile(ResolveDefinitionPath(stored, drawing)).has_value();
        list->SetItemText(n, 1, qn::ui::LoadResString(DefinitionStatus(IsLoaded(d), references, exists)));
    }
}

void CPDFManagerDlg::ShowDefinitionProperties(IQnDbPdfDef* definition) {
    // Null until OnInitDialog has made the control.
    if (!m_pPropList) return;
    m_pPropList->RemoveAll();
    DefinitionFacts facts;
    if (definition) {
        facts.storedPath = StoredPathOf(definition);
        facts.pageText = PageTextOf(definition);
        facts.loaded = IsLoaded(definition);
        m_pPropList->m_pShownDefinition = definition;
        facts.resolvedPath = ResolveDefinitionPath(facts.storedPath, DatabaseFilePath());
        facts.file = StatFile(facts.resolvedPath);
    }
    {
        AppResourcesGuard guard;
        // Without a definition the rule function gets null instead of empty facts, so it can tell
        // no selection from a definition with an empty path.
        for (const PropertyRow& row : DefinitionProperties(definition ? &facts : nullptr)) {
            auto property = std::make_unique<qn::ui::Property>(
                qn::ui::LoadResString(row.nameId), row.valueId ? qn::ui::LoadResString(row.valueId) : row.value, L"");
            property->AllowEdit(false);
            m_pPropList->AddProperty(std::move(property));
        }
    }
    m_pPropList->AdjustLayout();
}

// --- the list's notifications -----------------------------------------------------------------
void CPDFManagerDlg::OnListItemChanged() {
    const int row = List()->GetNextSelected(-1);
    m_pSelected = row >= 0 && row < static_cast<int>(m_definitions.size()) ? m_definitions[static_cast<std::size_t>(row)]
                                                                           : nullptr;
    if (m_pSelected) {
        OpenedPdf pdf;
        if (!OpenDefinitionPdf(StoredPathOf(m_pSelected), DatabaseFilePath(), &pdf)) return;
        auto* preview = Picture(IDC_PREVIEW);
        const LONG w = preview ? preview->width : 0, h = preview ? preview->height : 0;
        if (w > 0 && h > 0) {
            // Rows are padded to a multiple of four bytes: at w = 241 the pixels take 723 bytes
            // and the stride is 5815 / 32 * 4 = 724.
            const int stride = (w * 24 + 31) / 32 * 4;
            std::vector<BYTE> bgr(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
            // The bitmap draws straight into bgr and does not own it, so the vector must outlive
            // the bitmap, and its pixels can still be read after FPDFBitmap_Destroy.
            if (FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGR, bgr.data(), stride)) {
                // Rendering leaves pixels alone where the page has no content, so the white is
                // laid first. It is also all that shows when the page cannot be loaded.
                FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFF);
                const long page = PageNumber(PageTextOf(m_pSelected));
                // The page text counts from 1 and PDFium from 0, so page 3 loads index 2; a number
                // below 1 loads nothing.
                if (FPDF_PAGE p = page >= 1 ? FPDF_LoadPage(pdf.Document(), static_cast<int>(page - 1)) : nullptr) {
                    // The page is stretched to the full w by h of the control, so its proportions
                    // are not kept. FPDF_ANNOT draws the annotations as well.
                    FPDF_RenderPageBitmap(bitmap, p, 0, 0, w, h, 0, FPDF_ANNOT);
                    FPDF_ClosePage(p);
                }
                FPDFBitmap_Destroy(bitmap);
                // The device takes premultiplied 0xAARRGGBB words; the page is opaque.
                std::vector<BYTE> argb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
                for (LONG y = 0; y < h; ++y)
                    for (LONG x = 0; x < w; ++x) {
                        const BYTE* s = &bgr[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3];
                        // PDFium's bytes are in the order blue, green, red: 0x10, 0x20, 0x30
                        // become the word 0xFF302010.
                        const std::uint32_t word = 0xFF000000u | (std::uint32_t{s[2]} << 16) | (std::uint32_t{s[1]} << 8) | s[0];
                        // The target rows have no padding, unlike the source rows, which matches
                        // the w * 4 bytes per row that Present gives to DrawImage.
                        std::memcpy(&argb[(static_cast<std::size_t>(y) * w + x) * 4], &word, 4);
                    }
                Present(argb, w, h);
            }
        }
    } else {
        ClearPreview();
    }
    ShowDefinitionProperties(m_pSelected);
    UpdateData(FALSE);
}

// An empty buffer only clears the preview to the button-face colour, which is how ClearPreview
// uses it; otherwise the buffer must hold w * h * 4 bytes.
void CPDFManagerDlg::Present(const std::vector<BYTE>& argb, LONG w, LONG h) {
    auto* preview = Picture(IDC_PREVIEW);
    if (!preview) return;
    if (!m_pPreviewDevice) {
        // The device reaches m_pPreviewDevice only after creation and initialisation have both
        // succeeded, so a failed attempt is made again on the next call.
        ComPtr<IQnGiDevice> device;
        if (FAILED(CreateKernelObject(QNKINDLIST_SUPPORT, SupportKindGiDevice, nullptr, &device)) ||
            FAILED(device->DefaultInitialize(GetDC(preview->GetSafeHwnd()), preview->GetSafeHwnd())))
            return;
        m_pPreviewDevice = device;
    }
    IQnGiDevice* device = m_pPreviewDevice.Get();
    ComPtr<IQnGiCamera> camera;
    device->GetActiveCamera(&camera);
    if (camera) {
        // Viewport and projection get the same size, so one drawing unit is one pixel of the
        // control.
        camera->SetViewport(0, 0, preview->width, preview->height);
        camera->SetOrtho2D(0, 0, preview->width, preview->height);
    }
    device->SetBkColor(argb.empty() ? kButtonFace : QnRGB(255, 255, 255));
    // The scene is built in the back buffer and appears with SwapBuffer; the front buffer is then
    // selected again.
    device->SetBuffer(IBUFFER_BACK);
    device->BeginScene();
    device->Clear(IBUFFER_COLOR);
    if (!argb.empty()) device->DrawImage(w, h, w * 4, argb.data(), 0, 0, 0, h, w, h);
    device->EndScene();
    device->SwapBuffer();
    device->SetBuffer(IBUFFER_FRONT);
}

void CPDFManagerDlg::ClearPreview() { Present({}, 0, 0); }

void CPDFManagerDlg::OnListRightClick() {
    auto* list = List();
    const int item = list->HitItem();
    if (item < 0 || item >= static_cast<int>(m_definitions.size())) return;
    std::shared_ptr<qn::ui::Menu> popup;
    AppResourcesGuard guard;
    if (auto menu = qn::ui::Menu::Load(IDM_CONTEXT))
        for (const auto& entry : menu->Items())
            if (entry.popup) {
                // The popup is copied because the loaded menu it belongs to goes out of scope with
                // this if, while the copy is needed until TrackPopupMenu returns.
                popup = std::make_shared<qn::ui::Menu>(*entry.popup);
                break;
            }
    if (!popup) return;
    m_pSelected = m_definitions[static_cast<std::size_t>(item)];
    const std::wstring stored = StoredPathOf(m_pSelected);
    const bool relative = IsRelativeStoredPath(stored);
    // Exactly one of the two path commands is enabled, depending on the form of the stored path.
    popup->Enable(ID_MAKE_ABSOLUTE, relative);
    popup->Enable(ID_MAKE_RELATIVE, !relative);
    popup->Enable(ID_OPEN, OpenTargetOf(stored, DatabaseFilePath()).has_value());
    const UINT chosen = qn::ui::TrackPopupMenu(*popup, TPM_RETURNCMD, IDM_CONTEXT);
    if (!chosen) return;
    // The chosen command acts on the row that was right-clicked.
    m_nContextRow = item;
    OnCommand(chosen, BN_CLICKED);
    // Without this reset every later action would keep using this row instead of the list's
    // selection mark.
    m_nContextRow = -1;
}

int CPDFManagerDlg::ActionRow() const {
    const int row = m_nContextRow >= 0 ? m_nContextRow : List()->GetSelectionMark();
    // The upper bound turns a mark beyond the current definitions into -1, so callers can index
    // with any result that is not negative.
    return row >= 0 && row < static_cast<int>(m_definitions.size()) ? row : -1;
}

IQnDbPdfDef* CPDFManagerDlg::TakeActionDefinition() {
    const int row = ActionRow();
    if (row < 0) return nullptr;
    m_pSelected = m_definitions[static_cast<std::size_t>(row)];
    // The pointer is borrowed from m_pSelected and holds no reference of its own, so it must not
    // be kept once the selection may have changed.
    return m_pSelected.Get();
}

void CPDFManagerDlg::OnOpenFile() {
    IQnDbPdfDef* d = TakeActionDefinition();
    if (!d) return;
    // Only what the menu offered: the canonical path of an existing ".pdf" file, handed to
    // the desktop as one argument.
    if (auto target = OpenTargetOf(StoredPathOf(d), DatabaseFilePath())) qn::os::OpenWithDesktop(*target);
}

void CPDFManagerDlg::OnInsertNew() {
    // The flag tells this way of closing from a plain OK: the command starts the insert service
    // only for IDOK with the flag at 1.
    m_nInsertRequested = 1;
    EndDialog(IDOK);
}

}  // namespace qn::pdfmanager
