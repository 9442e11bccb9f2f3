// Reaching a PDF file from the commands: the host's password manager opens every file
// (protected or not); the guarded open checks the file first and tells the user why it
// does not open; page sizes come from the engine in points and are kept in inches; a
// page is rendered into a 24-bit thumbnail for the insert dialog's page list.
//
// Results: HRESULT helpers write *out only on success. Nothing here throws: a failed
// allocation is a failure of the call. Callers that can show a message hold the switch
// to the resource library (the commands' steps and the dialogs' handlers do).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernel_objects.h"
#include "pdf/pdf_rules.h"
#include "qn/com.h"
#include "qn/kernel/pdf.h"
#include "qn/kernel/support.h"
#include "qn/os/pdf.h"

// The PDF underlay objects through the host's class-factory list (E_UNEXPECTED without it,
// the creators' contract of kernel_objects.h): a definition (drafting kind 221), a
// reference (222) and the definition-change operation (224).
QN_KERNEL_CREATOR(CreatePdfDefinition, QNKINDLIST_DRAFT, DbKindPdfDefinition, IQnDbPdfDef)
QN_KERNEL_CREATOR(CreatePdfReference, QNKINDLIST_DRAFT, DbKindPdfReference, IQnDbPdfRef)
QN_KERNEL_CREATOR(CreateDbOptPdfDef, QNKINDLIST_DRAFT, DbKindOptPdfDef, IQnDbOptPdfDef)

namespace qn::pdf {

// The host's password manager (CQnGlobalData::GetPDFPwdManager): E_UNEXPECTED and *out
// null when the host has none, else the result of asking it for IQnPdfPwdManager.
HRESULT QueryPdfPwdManager(IQnPdfPwdManager** out);

// A document handle and, where the opener keeps one, the guard file; both closed when it
// goes.
class PdfDocument {
public:
    PdfDocument() = default;
    ~PdfDocument() { Close(); }
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    FPDF_DOCUMENT Get() const { return doc_; }
    explicit operator bool() const { return doc_ != nullptr; }
    int PageCount() const { return pages_; }
    std::int64_t FileSize() const { return size_; }
    void Close();

private:
    friend class PdfOpener;
    FPDF_DOCUMENT doc_ = nullptr;
    std::FILE* guard_ = nullptr;
    std::int64_t size_ = 0;
    int pages_ = 0;
};

// The guarded open: the file opened for reading ("rb") and measured, message 33243 (with
// the error number) when it cannot be opened, 33244 when it is too large or its size
// cannot be read; then the password manager's open (no message of ours when it gives no
// document: the manager has told the user what it had to). keepGuard keeps the file open
// as long as the document. False when no document came back.
bool OpenPdfDocument(const std::wstring& path, bool keepGuard, PdfDocument* doc);

// True when the file opens as a PDF document (messages as above); the document is closed
// again at once.
bool CheckPdfFileOpens(const std::wstring& path);

// The page's size in inches; false when the page does not load (the item keeps its
// placeholder size and is marked unmeasured).
bool MeasurePage(FPDF_DOCUMENT doc, PageItem* item);

// A list of thumbnails: square images of a fixed side, 24-bit top-down, rows of
// Dib24Stride(side) bytes in blue-green-red order.
class ThumbnailList {
public:
    explicit ThumbnailList(int side = 1) : side_(side < 1 ? 1 : side) {}
    int Side() const { return side_; }
    int Count() const { return static_cast<int>(images_.size()); }
    int Add(std::vector<std::uint8_t> pixels);
    const std::vector<std::uint8_t>& Image(int i) const { return images_.at(static_cast<std::size_t>(i)); }
    // The colour (0xBBGGRR) at a pixel of an image.
    COLORREF Pixel(int image, int x, int y) const;

private:
    int side_;
    std::vector<std::vector<std::uint8_t>> images_;
};

// Renders the page (0-based) over the whole side × side box, white behind it, and adds the
// image to the list: its index, or -1 when there is no document or the page does not load
// (nothing is added then).
int RenderPdfPageThumbnail(FPDF_DOCUMENT doc, int pageIndex, ThumbnailList& list);

// --- the drawing's definitions ----------------------------------------------------------------
// The live definitions of the PDF definition manager, in its order.
std::vector<ComPtr<IQnDbPdfDef>> LivePdfDefinitions(IQnDbObjMgr* manager);
std::wstring DefinitionPath(IQnDbPdfDef* def);
std::wstring DefinitionPage(IQnDbPdfDef* def);
// The live definition of the same file and page (SamePdfPage against the drawing's file);
// null when there is none.
ComPtr<IQnDbPdfDef> FindSamePdfDefinition(IQnDbObjMgr* manager, const std::wstring& drawingFile,
                                           const std::wstring& path, const std::wstring& page);
// The live PDF references that show the definition.
ComPtr<IQnDbObjColl> PdfReferencesOf(IQnDbDraft* draft, IQnDbPdfDef* def);

}  // namespace qn::pdf
