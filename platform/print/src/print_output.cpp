// What the host does with a print request: the pages to the virtual printer's plot driver
// (files), or to the printer's queue (a PDF job for the spooler, corrected by the
// printer's calibration).
#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cwctype>
#include <cstdio>
#include <filesystem>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/os/devmode.h"
#include "qn/os/library.h"
#include "qn/os/paths.h"
#include "qn/os/plotdriver.h"
#include "qn/os/spooler.h"
#include "qn/print/calibration.h"
#include "qn/print/print_manager.h"

namespace qn::print {

namespace {

// Points per millimetre, since cairo's PDF surface measures in 1/72 inch: an A4 width of 210 mm
// becomes about 595.28 points.
constexpr double kPt = 72.0 / 25.4;

// The context handed to the plot driver and passed back to the three callbacks below. It lives on
// the stack of ToPlotDriver, so the driver can use it only while the PlotPages call runs.
struct Source {
    IQnPrintJob* job = nullptr;
    std::vector<QnPrintPage> pages;
};

// Callback answering with 1 for success and 0 for refusal. The caller fills in info->size
// beforehand; a structure of another size is refused before anything is written to it.
int GetPage(void* context, std::int32_t index, QnPlotPageInfo* info) {
    auto* s = static_cast<Source*>(context);
    if (!info || info->size != sizeof(QnPlotPageInfo) || index < 0 || index >= static_cast<int>(s->pages.size()))
        return 0;
    const QnPrintPage& p = s->pages[static_cast<std::size_t>(index)];
    info->widthMm = p.paperWidth;
    info->heightMm = p.paperHeight;
    info->pixelWidth = p.pixelWidth;
    info->pixelHeight = p.pixelHeight;
    // Millimetres go to inches first: 2480 pixels over 210 mm give 2480 / 8.268, about 300 dpi. A
    // page without a pixel width or paper width reports 0, which also avoids dividing by zero.
    info->dpi = p.pixelWidth > 0 && p.paperWidth > 0 ? p.pixelWidth / (p.paperWidth / 25.4) : 0;
    return 1;
}

int DrawVector(void* context, std::int32_t index, void* cr) {
    return SUCCEEDED(static_cast<Source*>(context)->job->PaintPage(index, cr)) ? 1 : 0;
}

int DrawRaster(void* context, std::int32_t index, std::uint8_t* pixels, std::int32_t w, std::int32_t h,
               std::int32_t stride) {
    return SUCCEEDED(static_cast<Source*>(context)->job->RenderPageBits(index, w, h, pixels, stride)) ? 1 : 0;
}

// Records the reason and hands back the code, so that a caller can fail in one return statement.
HRESULT Fail(PrintResult* r, std::wstring why, HRESULT hr = E_FAIL) {
    r->error = std::move(why);
    return hr;
}

// The old extension is cut off with its dot, since a new dot is added: "plan.dwg" with "png"
// becomes "plan.png". A path without an extension just gets one appended.
std::wstring WithExtension(const std::wstring& path, const std::wstring& ext) {
    std::wstring out = path;
    const std::wstring old = qn::os::PathFindExtension(out);
    out.resize(out.size() - old.size());
    return out + L"." + ext;
}

HRESULT ToPlotDriver(IQnPrintManager* pm, IQnPrintJob* job, const DEVMODEW* dm, const PrintOutput& o,
                     PrintResult* r) {
    qn::Bstr path;
    pm->GetPlotDriverPath(path.Out());
    const bool pdf = dm && std::wstring(dm->dmDeviceName).find(L"PDF") != std::wstring::npos;
    std::wstring why;
    HMODULE lib = qn::os::LoadPlotDriver(path.Str(), o.plotDriverFolder, pdf ? QN_PLOT_DRIVER_PDF : QN_PLOT_DRIVER_IMAGE,
                                         &why);
    if (!lib) return Fail(r, why.empty() ? L"no plot driver" : why);
    // Unloads the library on every way out of the function. The library has to stay loaded that
    // long because plot points into it.
    struct Unload {
        HMODULE h;
        ~Unload() { FreeLibrary(h); }
    } unload{lib};
    auto plot = reinterpret_cast<QnPlotPagesFn>(GetProcAddress(lib, "PlotPages"));
    Source src{job, {}};
    // Every page is laid out before the driver starts, so a page that fails here ends the job
    // before any output is written.
    for (LONG i = 0; i < r->pages; ++i) {
        QnPrintPage page;
        HRESULT hr = job->GetPage(i, &page);
        if (FAILED(hr)) return Fail(r, L"a page cannot be laid out", hr);
        // The callbacks need only the sizes from the stored pages. Drawing goes back to the job by
        // page index, so the database and sheet are dropped from the copies.
        page.database = nullptr;
        page.sheet = nullptr;
        src.pages.push_back(std::move(page));
    }
    // The output's type is the printer's: "NQF To PNG.drv" writes ".png" files ...
    std::wstring ext = L"pdf";
    if (!pdf && dm) {
        const std::wstring device = dm->dmDeviceName;
        for (const wchar_t* kind : {L"PNG", L"TIF", L"JPG"})
            if (device.find(kind) != std::wstring::npos) ext = kind;
        for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    const std::wstring out = WithExtension(o.outputPath, ext);
    std::error_code ec;
    // With the error_code overload a failure does not throw, and the driver is called either way.
    std::filesystem::create_directories(std::filesystem::path(qn::os::NativePath(out)).parent_path(), ec);
    LONG optionV = 0, flag = 0, v1 = 0, v2 = 0;
    pm->GetOptionV(&optionV);
    pm->GetPdfDriverFlag(&flag);
    pm->GetPdfDriverValue1(&v1);
    pm->GetPdfDriverValue2(&v2);
    QnPlotPageSource pages{sizeof(QnPlotPageSource), &src, static_cast<std::int32_t>(src.pages.size()), GetPage,
                           DrawVector, DrawRaster};
    const std::string native = qn::os::NativePath(out);
    std::string written(64 * 1024, '\0');
    char error[512] = {};
    // Only -1 turns this option on; 1 or another nonzero value passes 0 to the driver. The path,
    // list and error buffers belong to this function and must outlive the call.
    QnPlotJob plotJob{sizeof(QnPlotJob), native.c_str(), optionV == -1 ? 1 : 0, flag, v1, v2, &pages,
                      written.data(), static_cast<std::uint32_t>(written.size()), error, sizeof error};
    HRESULT hr = plot(&plotJob);
    // The driver reports the files as UTF-8 names, each ended by a newline; text after the last
    // newline is ignored. The list is read before the result is checked, so the caller also learns
    // of files named by a job that then failed.
    for (std::size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1)
        r->files.push_back(qn::FromUtf8(written.substr(start, end - start)));
    if (FAILED(hr)) return Fail(r, error[0] ? qn::FromUtf8(error) : L"the plot driver failed", hr);
    return S_OK;
}

HRESULT ToQueue(IQnPrintManager* pm, IQnPrintJob* job, const DEVMODEW& dm, const PrintOutput& o, PrintResult* r) {
    auto caps = qn::os::spool::Capabilities(r->printer);
    if (!caps) return Fail(r, L"the printer " + r->printer + L" is not available");
    std::optional<PrinterCorrection> corr;
    // Without a calibration file corr stays empty and the pages go out at their nominal size.
    if (!o.calibrationFile.empty()) corr = ReadPrinterCorrection(o.calibrationFile, r->printer);
    std::string tmpl = (std::filesystem::temp_directory_path() / "qnprintjob-XXXXXX").string();
    // mkstemp creates the file and puts its real name into tmpl. Only the name is needed, because
    // cairo opens the file itself.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return Fail(r, L"no temporary file for the job");
    close(fd);
    // Deletes the temporary file on every return from here on, including the one after Submit, so
    // the file exists only as long as this function runs.
    struct Remove {
        std::string f;
        ~Remove() { std::remove(f.c_str()); }
    } remove{tmpl};
    cairo_surface_t* pdf = cairo_pdf_surface_create(tmpl.c_str(), 595, 842);
    HRESULT hr = S_OK;
    for (LONG i = 0; i < r->pages && SUCCEEDED(hr); ++i) {
        QnPrintPage page;
        hr = job->GetPage(i, &page);
        if (FAILED(hr)) break;
        const double wpt = page.paperWidth * kPt, hpt = page.paperHeight * kPt;
        // Replaces the initial 595 by 842 points with this page's own size. It has to come before
        // anything is drawn on the page, and so pages of different sizes can share one job.
        cairo_pdf_surface_set_size(pdf, wpt, hpt);
        cairo_t* cr = cairo_create(pdf);
        if (corr) {
            // A length L prints as scale × L + offset: the page is scaled about its top left
            // corner and moved by the offsets (paper mm).
            cairo_translate(cr, corr->width.offset * kPt, corr->height.offset * kPt);
            // Cairo applies the later call first, so the offset itself is not scaled: with scale
            // 1.01 and offset 0.5 mm, a point 100 mm from the corner lands at 101.5 mm.
            cairo_scale(cr, corr->width.scale, corr->height.scale);
        }
        hr = job->PaintPage(i, cr);
        cairo_show_page(cr);
        cairo_destroy(cr);
    }
    // Finishing writes out the rest of the PDF, so a write error may show in the status only after
    // this call. It also runs when a page failed, and that failure is then reported first.
    cairo_surface_finish(pdf);
    const bool written = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    if (FAILED(hr)) return Fail(r, L"a page could not be drawn", hr);
    if (!written) return Fail(r, L"the job could not be written", STG_E_WRITEFAULT);
    LONG copies = 1, collate = 0, black = 0;
    pm->GetCopies(&copies);
    pm->GetOptionE(&collate);
    pm->GetBlackWhite(&black);
    qn::os::spool::JobRequest req;
    req.printer = r->printer;
    req.title = o.title.empty() ? L"Drawing" : o.title;
    req.file = tmpl;
    req.copies = copies;
    req.collate = collate != 0;
    // Either the print manager's setting or the printer's own DEVMODE is enough to make the job
    // monochrome.
    req.monochrome = black != 0 || dm.dmColor == DMCOLOR_MONOCHROME;
    req.media = qn::os::spool::PaperOf(*caps, dm).key;
    req.source = qn::os::spool::BinOf(*caps, dm).key;
    req.landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
    std::wstring why;
    hr = qn::os::spool::Submit(req, &r->jobId, &why);
    if (FAILED(hr)) return Fail(r, why.empty() ? L"the spooler refused the job" : why, hr);
    return S_OK;
}

}  // namespace

// Checks the request, fills in the printer name and page count, then hands the job to ToPlotDriver
// for a virtual printer or to ToQueue for a real one. The result is reset first, so nothing from
// an earlier print remains in it. On failure its error text gives the reason.
HRESULT CarryOutPrint(IQnPrintManager* pm, const PrintOutput& o, PrintResult* result) {
    if (!pm || !result) return E_POINTER;
    *result = PrintResult{};
    return qn::ComGuard([&]() -> HRESULT {
        auto job = QueryTo<IQnPrintJob>(pm);
        if (!job) return Fail(result, L"the print manager gives no pages", E_NOINTERFACE);
        LONG present = 0, isVirtual = 0, count = 0;
        pm->GetDevicePresent(&present);
        if (!present) return Fail(result, L"there is no printer");
        pm->GetVirtualPrinter(&isVirtual);
        HGLOBAL h = nullptr;
        pm->GetDevMode(&h);
        const auto dm = qn::os::ReadDevMode(h);
        if (dm) result->printer = qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME);
        HRESULT hr = job->GetPageCount(&count);
        if (FAILED(hr)) return Fail(result, L"the pages cannot be laid out", hr);
        result->pages = count;
        // No pages is not an error: S_FALSE is returned, with no error text, before any driver or
        // queue is touched.
        if (count == 0) return S_FALSE;
        if (isVirtual) return ToPlotDriver(pm, job, dm ? &*dm : nullptr, o, result);
        // Only the queue insists on a DEVMODE, as ToQueue takes paper, bin, orientation and colour
        // from it; ToPlotDriver accepts a null one.
        if (!dm) return Fail(result, L"there is no printer");
        return ToQueue(pm, job, *dm, o, result);
    });
}

}  // namespace qn::print
