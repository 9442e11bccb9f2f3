// The Poppler document behind a PDF document handle, for code that needs more of a page
// than its size and image (the PDF import engine walks the page's paths, text and
// images with its own Poppler output device). Including code links Poppler itself
// (pkg-config poppler).
#pragma once

#include <memory>
#include <mutex>

#include "qn/os/pdf.h"

class PDFDoc;

namespace qn::os {

struct PdfDocumentCore;

// Holds the document's data alive and its lock for as long as it lives; the shim's own
// calls on the same document (and other holders on other threads) wait meanwhile. The
// lock is recursive: FPDF_* calls on the document may be made while holding it.
// Empty (get() null) when the handle is null or closed.
class PopplerDocument {
public:
    explicit PopplerDocument(FPDF_DOCUMENT document);
    ~PopplerDocument();
    PopplerDocument(const PopplerDocument&) = delete;
    PopplerDocument& operator=(const PopplerDocument&) = delete;

    PDFDoc* get() const noexcept;
    explicit operator bool() const noexcept { return get() != nullptr; }

private:
    std::shared_ptr<PdfDocumentCore> core_;
    std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace qn::os
