/*
 * Opens PDF documents through the host's password manager, measures and renders their pages with
 * PDFium, and looks up PDF definitions and their references in a drawing. Opening keeps a fixed
 * order: the file is opened and measured, the manager turns the path into a document handle, and
 * PdfOpener stores it in a PdfDocument, which then owns it. Measuring and thumbnails borrow that
 * handle and close the pages they load. The lookups start from the live definitions and compare
 * path and page text.
 */
#include "pdf/pdf_documents.h"

#include <cerrno>

#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace qn::pdf {

HRESULT QueryPdfPwdManager(IQnPdfPwdManager** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Adopt takes over the reference that comes with the manager, QueryTo adds one for the wanted
    // interface, and Detach hands that second one to the caller.
    ComPtr<IUnknown> u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPDFPwdManager());
    if (!u) return E_UNEXPECTED;
    auto mgr = QueryTo<IQnPdfPwdManager>(u.Get());
    if (!mgr) return E_NOINTERFACE;
    *out = mgr.Detach();
    return S_OK;
}

void PdfDocument::Close() {
    // The handles are cleared after closing because Close runs more than once on the same object:
    // at the start of an open, after an exception and in the destructor.
    if (doc_) FPDF_CloseDocument(doc_);
    doc_ = nullptr;
    if (guard_) std::fclose(guard_);
    guard_ = nullptr;
    size_ = 0;
    pages_ = 0;
}

class PdfOpener {
public:
    static bool Open(const std::wstring& path, bool keepGuard, PdfDocument* doc) {
        // A PdfDocument can be reused: its former document goes first, even if the new file then
        // fails to open.
        doc->Close();
        std::FILE* f = std::fopen(qn::os::NativePath(path).c_str(), "rb");
        if (!f) {
            // Saved at once, since loading the text below may change errno.
            const int error = errno;
            std::wstring text = qn::ui::LoadResString(kStrOpenFailed);
            if (auto at = text.find(L"%d"); at != std::wstring::npos) text.replace(at, 2, std::to_wstring(error));
            qn::ui::MessageBoxIdText(kStrOpenFailed, text, {}, MB_OK);
            return false;
        }
        // Both failures end as -1: a failed seek leaves the starting value, and ftell itself
        // returns -1.
        std::int64_t size = -1;
        if (std::fseek(f, 0, SEEK_END) == 0) size = static_cast<std::int64_t>(std::ftell(f));
        // A size that cannot be read is no size that can be trusted either.
        if (IsRefusedPdfSize(size)) {
            std::fclose(f);
            qn::ui::MessageBoxById(kStrTooLarge, MB_OK);
            return false;
        }
        std::rewind(f);
        ComPtr<IQnPdfPwdManager> mgr;
        // Stays null when there is no manager, no path string or no document, so one test below
        // covers these cases.
        void* handle = nullptr;
        if (SUCCEEDED(QueryPdfPwdManager(&mgr)) && mgr) {
            qn::Bstr b(path);
            if (b.Get()) mgr->OpenDocument(b.Get(), 0, &handle);
        }
        if (!handle) {
            std::fclose(f);
            return false;
        }
        doc->doc_ = static_cast<FPDF_DOCUMENT>(handle);
        doc->pages_ = FPDF_GetPageCount(doc->doc_);
        doc->size_ = size;
        if (keepGuard) doc->guard_ = f;
        else std::fclose(f);
        return true;
    }

};

bool OpenPdfDocument(const std::wstring& path, bool keepGuard, PdfDocument* doc) {
    if (!doc) return false;
    try {
        return PdfOpener::Open(path, keepGuard, doc);
    } catch (...) {
        // An exception may come after the handle was stored, so the document is emptied before
        // false is returned.
        doc->Close();
        return false;
    }
}

bool CheckPdfFileOpens(const std::wstring& path) {
    PdfDocument doc;
    return OpenPdfDocument(path, false, &doc);
}

bool MeasurePage(FPDF_DOCUMENT doc, PageItem* item) {
    if (!item) return false;
    FPDF_PAGE page = FPDF_LoadPage(doc, item->index);
    bool ok = false;
    if (page) {
        const double w = FPDF_GetPageWidth(page), h = FPDF_GetPageHeight(page);
        if (w > 0 && h > 0) {
            // A US Letter page of 612 by 792 points becomes 8.5 by 11 inches.
            item->width = w / kPagePointsPerInch;
            item->height = h / kPagePointsPerInch;
            ok = true;
        }
    }
    FPDF_ClosePage(page);
    item->measured = ok;
    return ok;
}

int ThumbnailList::Add(std::vector<std::uint8_t> pixels) {
    images_.push_back(std::move(pixels));
    return Count() - 1;
}

COLORREF ThumbnailList::Pixel(int image, int x, int y) const {
    const auto& px = Image(image);
    // Offset of the pixel's blue byte, with green and red after it. A negative coordinate wraps
    // here, but nothing is read before the range test below, which answers 0. A wrong image index
    // throws in Image instead.
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(Dib24Stride(side_)) +
                           static_cast<std::size_t>(x) * 3;
    if (x < 0 || y < 0 || x >= side_ || y >= side_ || at + 2 >= px.size()) return 0;
    return QnRGB(px[at + 2], px[at + 1], px[at]);
}

int RenderPdfPageThumbnail(FPDF_DOCUMENT doc, int pageIndex, ThumbnailList& list) {
    if (!doc) return -1;
    const int w = list.Side(), h = list.Side();
    const int stride = Dib24Stride(w);
    std::vector<std::uint8_t> pixels;
    try {
        // Allocated before the page is loaded, so a failure here leaves no page to close.
        pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0);
    } catch (...) {
        return -1;
    }
    FPDF_PAGE page = FPDF_LoadPage(doc, pageIndex);
    if (!page) return -1;
    // PDFium draws straight into pixels, so the vector must not be moved or resized until the
    // bitmap is destroyed.
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGR, pixels.data(), stride);
    if (bitmap) {
        FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFF);
        FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, FPDF_ANNOT);
        FPDFBitmap_Destroy(bitmap);
    }
    FPDF_ClosePage(page);
    if (!bitmap) return -1;
    try {
        return list.Add(std::move(pixels));
    } catch (...) {
        return -1;
    }
}

std::vector<ComPtr<IQnDbPdfDef>> LivePdfDefinitions(IQnDbObjMgr* manager) {
    std::vector<ComPtr<IQnDbPdfDef>> out;
    if (!manager) return out;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(manager, QNSTATUS_LIVE))
        if (auto d = QueryTo<IQnDbPdfDef>(o.Get())) out.push_back(d);
    return out;
}

std::wstring DefinitionPath(IQnDbPdfDef* def) {
    qn::Bstr b;
    if (def) def->get_Path(b.Out());
    return b.Str();
}

std::wstring DefinitionPage(IQnDbPdfDef* def) {
    qn::Bstr b;
    if (def) def->get_PageText(b.Out());
    return b.Str();
}

ComPtr<IQnDbPdfDef> FindSamePdfDefinition(IQnDbObjMgr* manager, const std::wstring& drawingFile,
                                           const std::wstring& path, const std::wstring& page) {
    // The first match in the manager's order wins.
    for (auto& d : LivePdfDefinitions(manager))
        if (SamePdfPage(drawingFile, path, page, DefinitionPath(d), DefinitionPage(d))) return d;
    return nullptr;
}

ComPtr<IQnDbObjColl> PdfReferencesOf(IQnDbDraft* draft, IQnDbPdfDef* def) {
    ComPtr<IQnDbObjColl> users;
    if (!draft || !def || FAILED(CreateDbObjColl(&users))) return nullptr;
    draft->FillDependents(QueryTo<IQnDbObject>(def), QNSTATUS_LIVE, users);
    return users;
}

}  // namespace qn::pdf
