// The PDF plot driver ("NQF To PDF.drv"): vector pages into one PDF file (or one a page),
// each page of its paper's size, through cairo's PDF surface.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>

#include "driver_common.h"
#include "qn/comtypes.h"

namespace qn::plot {
const DriverIdentity kIdentity{L"DrvNqfToPDF.dll", L"NQF To PDF", L"NQF-PDF:", QN_PLOT_DRIVER_PDF,
                               L"PDF paper sizes (millimetres)"};

namespace {

// A PDF point is 1/72 inch, so a page of 210 by 297 mm measures about 595.28 by 841.89 points.
constexpr double kPointsPerMm = 72.0 / 25.4;

// Releases the surface on every way out of PlotPdf. Code that destroys s itself must set it to
// null, or it would be released twice.
struct Surface {
    cairo_surface_t* s = nullptr;
    ~Surface() {
        if (s) cairo_surface_destroy(s);
    }
};

// Returns a surface even on failure, as cairo reports errors through the surface's status. The
// caller has to check that status and owns the surface either way.
cairo_surface_t* NewDocument(const QnPlotJob* job, const std::string& file, const QnPlotPageInfo& first) {
    cairo_surface_t* s =
        cairo_pdf_surface_create(file.c_str(), first.widthMm * kPointsPerMm, first.heightMm * kPointsPerMm);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    // The version has to be set before anything is drawn on the surface.
    cairo_pdf_surface_restrict_to_version(s, job->pdfFlag ? CAIRO_PDF_VERSION_1_4 : CAIRO_PDF_VERSION_1_5);
    // Zero or less selects 300; other values are kept within 72 to 2400, so 50 becomes 72.
    const double dpi = job->pdfValue1 > 0 ? std::clamp(job->pdfValue1, 72, 2400) : 300;
    cairo_surface_set_fallback_resolution(s, dpi, dpi);
#if CAIRO_VERSION >= CAIRO_VERSION_ENCODE(1, 16, 0)
    if (job->pdfValue2 > 0) {
        // A positive size below 16 is raised to 16, while 0 never gets here and leaves the
        // thumbnails out.
        const int t = std::clamp(job->pdfValue2, 16, 1024);
        cairo_pdf_surface_set_thumbnail_size(s, t, t);
    }
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, "NQF To PDF");
#endif
    return s;
}

// Finishing writes out what cairo still holds, so a write error may show only afterwards; the
// status is therefore read after the finish, and the file is noted only if it is good.
HRESULT Finish(const QnPlotJob* job, cairo_surface_t* s, const std::string& file) {
    cairo_surface_finish(s);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
        return JobError(job, "cannot write " + file + ": " + cairo_status_to_string(cairo_surface_status(s)),
                        STG_E_WRITEFAULT);
    NoteWritten(job, file);
    return S_OK;
}

}  // namespace

// One loop serves both modes: a single document that gathers all pages, or a new document for each
// page when filePerPage is set. The document open at the end is finished after the loop.
HRESULT PlotPdf(const QnPlotJob* job) {
    if (!JobValid(job) || !job->pages->DrawVector) return JobError(job, "the job is not valid", E_INVALIDARG);
    const QnPlotPageSource& src = *job->pages;
    // Besides giving a clear message, this guarantees that the loop opens a document; the last
    // Finish would otherwise get a null surface.
    if (src.pageCount == 0) return JobError(job, "the job has no pages", E_INVALIDARG);
    Surface doc;
    std::string file;
    for (std::int32_t i = 0; i < src.pageCount; ++i) {
        QnPlotPageInfo info{};
        info.size = sizeof info;
        // Written as !(x > 0) so that a NaN size is refused along with zero and negative ones.
        if (src.GetPage(src.context, i, &info) != 1 || !(info.widthMm > 0) || !(info.heightMm > 0))
            return JobError(job, "a page of the job cannot be read");
        if (!doc.s || job->filePerPage) {
            if (doc.s) {
                HRESULT hr = Finish(job, doc.s, file);
                // The surface is released and cleared before hr is looked at, so that an early
                // return leaves nothing for the destructor to free again.
                cairo_surface_destroy(doc.s);
                doc.s = nullptr;
                if (FAILED(hr)) return hr;
            }
            file = job->filePerPage ? PageFileName(job->outputPath, i) : job->outputPath;
            doc.s = NewDocument(job, file, info);
            if (cairo_surface_status(doc.s) != CAIRO_STATUS_SUCCESS)
                return JobError(job, "cannot create " + file, STG_E_WRITEFAULT);
        }
        // Pages of one document may differ in size, so the size is set for each page, before
        // anything is drawn on it.
        cairo_pdf_surface_set_size(doc.s, info.widthMm * kPointsPerMm, info.heightMm * kPointsPerMm);
        // A new context for each page keeps the transformation, clip and colours of one page from
        // reaching the next.
        cairo_t* cr = cairo_create(doc.s);
        // The result is looked at only after the context is destroyed, so a failed page does not
        // leak it. Such a job returns without Finish, and the current file is not noted.
        const int drawn = src.DrawVector(src.context, i, cr);
        cairo_show_page(cr);
        cairo_destroy(cr);
        if (drawn != 1) return JobError(job, "a page could not be drawn");
    }
    return Finish(job, doc.s, file);
}

}  // namespace qn::plot

extern "C" {
__attribute__((visibility("default"))) int GetDriverAbi(QnPlotDriverAbi* abi) { return qn::plot::FillAbi(abi); }
__attribute__((visibility("default"))) int GetDriverName(wchar_t* buffer, std::uint32_t capacity) {
    return qn::plot::CopyText(qn::plot::kIdentity.driverName, buffer, capacity);
}
__attribute__((visibility("default"))) int GetPortName(wchar_t* buffer, std::uint32_t capacity) {
    return qn::plot::CopyText(qn::plot::kIdentity.portName, buffer, capacity);
}
__attribute__((visibility("default"))) HRESULT DocumentProperties(DEVMODEW*, wchar_t* resourcePath,
                                                                  std::uint32_t capacity, SAFEARRAY* names,
                                                                  SAFEARRAY* sizes, SAFEARRAY* extra,
                                                                  SAFEARRAY** outNames, SAFEARRAY** outSizes,
                                                                  BOOL* flag, LONG* value1, LONG* value2) {
    // Each option pointer may be null; that option then starts from its default and is not handed
    // back.
    qn::plot::PdfOptions options;
    if (flag) options.flag = *flag;
    if (value1) options.value1 = *value1;
    if (value2) options.value2 = *value2;
    HRESULT hr = qn::plot::EditPapers(resourcePath, capacity, names, sizes, extra, outNames, outSizes, &options);
    // Only S_OK writes back: after Cancel the result is S_FALSE, which is no error, and the
    // caller's values must stay as they were.
    if (hr == S_OK) {
        if (flag) *flag = options.flag;
        if (value1) *value1 = options.value1;
        if (value2) *value2 = options.value2;
    }
    return hr;
}
__attribute__((visibility("default"))) HRESULT PlotPages(const QnPlotJob* job) {
    return qn::ComGuard([&] { return qn::plot::PlotPdf(job); });
}
}
