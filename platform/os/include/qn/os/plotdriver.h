// The plot drivers of the virtual printers: plug-ins ("DrvNqfToPDF" ...) that the print
// dialogs load from the "PlotDrivers" folder beside the module, and that the host hands
// the pages of a print job to.
//
// A plug-in exports, as plain C functions:
//   "GetDriverAbi"        the interface it was built for (QnPlotDriverAbi), checked when it
//                         loads: version, kind, and the sizes of the records below;
//   "GetDriverName"       its name, and
//   "GetPortName"         its port, each into a buffer of `capacity` characters (the
//                         terminator included), zeroed first and cut to fit;
//   "DocumentProperties"  the paper editor: the current papers (names and "w;h" sizes) in,
//                         the edited lists out; the PDF driver also takes its flag and two
//                         values, in and out;
//   "PlotPages"           writes the pages of a job (QnPlotJob) into files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/os/devmode.h"

extern "C" {

#define QN_PLOT_DRIVER_ABI_VERSION 1u

enum QnPlotDriverKind : std::uint32_t {
    QN_PLOT_DRIVER_PDF = 1,    // vector pages into one PDF (or one a page)
    QN_PLOT_DRIVER_IMAGE = 2,  // raster pages, one image file a page
};

struct QnPlotDriverAbi {
    std::uint32_t size;            // set by the caller: sizeof(QnPlotDriverAbi)
    std::uint32_t version;         // QN_PLOT_DRIVER_ABI_VERSION
    std::uint32_t kind;            // QnPlotDriverKind
    std::uint32_t charSize;        // sizeof(wchar_t)
    std::uint32_t devModeSize;     // sizeof(DEVMODEW)
    std::uint32_t jobSize;         // sizeof(QnPlotJob)
    std::uint32_t pageSourceSize;  // sizeof(QnPlotPageSource)
    std::uint32_t pageInfoSize;    // sizeof(QnPlotPageInfo)
};

struct QnPlotPageInfo {
    std::uint32_t size;
    double widthMm;         // the paper as it lies
    double heightMm;
    std::int32_t pixelWidth;   // the image printers' raster (0 for the PDF printer)
    std::int32_t pixelHeight;
    double dpi;             // the raster's resolution
};

// The pages of a job, drawn on request by the host.
struct QnPlotPageSource {
    std::uint32_t size;
    void* context;
    std::int32_t pageCount;
    // 1 when the page exists and *info was written.
    int (*GetPage)(void* context, std::int32_t index, QnPlotPageInfo* info);
    // Draws the page on a cairo context (cairo_t*) whose user space is the paper in points,
    // origin at its top left corner. 1 on success.
    int (*DrawVector)(void* context, std::int32_t index, void* cairoContext);
    // Renders the page into premultiplied BGRA pixels (cairo's ARGB32 in memory). 1 on success.
    int (*DrawRaster)(void* context, std::int32_t index, std::uint8_t* pixels, std::int32_t width,
                      std::int32_t height, std::int32_t stride);
};

struct QnPlotJob {
    std::uint32_t size;
    const char* outputPath;        // UTF-8; pages after the first of a one-file-a-page job
                                   // get "-2", "-3" ... before the extension
    std::int32_t filePerPage;      // 1: one file a page (the image drivers always)
    std::int32_t pdfFlag;          // the PDF driver's flag and values (see its paper editor)
    std::int32_t pdfValue1;
    std::int32_t pdfValue2;
    const QnPlotPageSource* pages;
    char* written;                 // out: the files written, one a line (UTF-8)
    std::uint32_t writtenCapacity;
    char* error;                   // out: why the job failed
    std::uint32_t errorCapacity;
};

typedef int (*QnGetDriverAbiFn)(QnPlotDriverAbi* abi);
typedef int (*QnGetDriverTextFn)(wchar_t* buffer, std::uint32_t capacity);
// The paper editor: (device mode, resource path, its capacity, names, sizes, extra (one
// text: the driver's own label), out names, out sizes). S_OK, S_FALSE (cancelled: the out
// arrays are copies of the in arrays), or a failure.
typedef HRESULT (*QnDocumentPropertiesFn)(DEVMODEW* devMode, wchar_t* resourcePath, std::uint32_t capacity,
                                          SAFEARRAY* names, SAFEARRAY* sizes, SAFEARRAY* extra,
                                          SAFEARRAY** outNames, SAFEARRAY** outSizes);
typedef HRESULT (*QnPdfDocumentPropertiesFn)(DEVMODEW* devMode, wchar_t* resourcePath, std::uint32_t capacity,
                                             SAFEARRAY* names, SAFEARRAY* sizes, SAFEARRAY* extra,
                                             SAFEARRAY** outNames, SAFEARRAY** outSizes, BOOL* flag,
                                             LONG* value1, LONG* value2);
typedef HRESULT (*QnPlotPagesFn)(const QnPlotJob* job);

}  // extern "C"

namespace qn::os {

// The plug-in folder beside a module file: "<folder of the module>/PlotDrivers".
std::wstring PlotDriverFolder(const std::wstring& moduleFolder);

// Loads a plot driver: the path must name a regular file directly inside `folder` (both
// resolved, links followed; "..", other folders and names without a folder are refused),
// the library must export the five functions and report this interface and the expected
// kind. Null otherwise (the library is let go again), with *error saying why.
HMODULE LoadPlotDriver(const std::wstring& path, const std::wstring& folder, QnPlotDriverKind kind,
                       std::wstring* error = nullptr);

// A driver's name or port through its export: empty when the call fails.
std::wstring PlotDriverText(HMODULE driver, const char* exportName);

}  // namespace qn::os
