// The image plot drivers ("NQF To PNG.drv", "NQF To TIF.drv", "NQF To JPG.drv"): each page
// rendered at its raster size and written as one image file through libvips, with the
// raster's resolution stored in the file. The format is the build's (QN_PLOT_FORMAT).
#include <vips/vips8>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver_common.h"
#include "qn/comtypes.h"

#ifndef QN_PLOT_FORMAT
#error "QN_PLOT_FORMAT names the image format: 1 PNG, 2 TIFF, 3 JPEG"
#endif

namespace qn::plot {

#if QN_PLOT_FORMAT == 1
const DriverIdentity kIdentity{L"DrvNqfToPNG.dll", L"NQF To PNG", L"NQF-PNG:", QN_PLOT_DRIVER_IMAGE,
                               L"Image sizes (pixels)"};
#elif QN_PLOT_FORMAT == 2
const DriverIdentity kIdentity{L"DrvNqfToTIF.dll", L"NQF To TIF", L"NQF-TIF:", QN_PLOT_DRIVER_IMAGE,
                               L"Image sizes (pixels)"};
#else
const DriverIdentity kIdentity{L"DrvNqfToJPG.dll", L"NQF To JPG", L"NQF-JPG:", QN_PLOT_DRIVER_IMAGE,
                               L"Image sizes (pixels)"};
#endif

namespace {

constexpr std::int32_t kMaxSide = 32768;
// 268435456 pixels, such as 16384 by 16384. At that size the BGRA buffer takes 1 GiB and the RGB
// copy another 768 MiB.
constexpr long long kMaxPixels = 1LL << 28;

// The library is started on the first call only, and the outcome is kept: after a failure later
// jobs fail as well, without a new attempt.
bool VipsReady() {
    static const bool ok = VIPS_INIT("plotdriver") == 0;
    return ok;
}

// Takes one page from its size check to the finished file. The file is noted on the job only after
// the save has succeeded.
HRESULT WritePage(const QnPlotJob* job, std::int32_t index, const QnPlotPageInfo& info) {
    const std::int32_t w = info.pixelWidth, h = info.pixelHeight;
    // Both limits are needed: 30000 by 9000 passes the side check but has 270000000 pixels and is
    // refused. The side limit also keeps w * 4 at 131072 or less, well inside 32 bits.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || static_cast<long long>(w) * h > kMaxPixels)
        return JobError(job, "a page's raster size is not valid", E_INVALIDARG);
    const std::int32_t stride = w * 4;
    // The page starts as opaque white, so whatever the callback leaves untouched comes out white.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0xFF);
    if (!job->pages->DrawRaster ||
        job->pages->DrawRaster(job->pages->context, index, bgra.data(), w, h, stride) != 1)
        return JobError(job, "a page could not be drawn");
    // Premultiplied BGRA on white to RGB.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    // Colours are already multiplied by alpha, so white shows through by adding 255 - a.
    // Half-transparent red (B 0, G 0, R 128, A 128) becomes R 255, G 127, B 127. The index 2 - c
    // turns BGR order into RGB, and the minimum stops a colour larger than its alpha from wrapping
    // round.
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h); i < n; ++i) {
        const std::uint8_t* p = &bgra[i * 4];
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c) rgb[i * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::min(255u, p[2 - c] + (255u - a)));
    }
    const std::string file = PageFileName(job->outputPath, index);
    try {
        // libvips uses this memory without copying it, so rgb must stay alive and unchanged until
        // the save below is done.
        vips::VImage image = vips::VImage::new_from_memory(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
        // libvips keeps resolution in pixels per millimetre: 300 dpi becomes about 11.81. A page
        // that gives no positive dpi is stored as 96 dpi.
        const double ppmm = (info.dpi > 0 ? info.dpi : 96.0) / 25.4;
        image = image.copy(vips::VImage::option()->set("xres", ppmm)->set("yres", ppmm)->set(
            "interpretation", VIPS_INTERPRETATION_sRGB));
#if QN_PLOT_FORMAT == 1
        image.pngsave(file.c_str());
#elif QN_PLOT_FORMAT == 2
        image.tiffsave(file.c_str(), vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
#else
        image.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 90));
#endif
    } catch (const vips::VError& e) {
        // libvips collects its messages in one shared buffer; emptying it keeps this failure out
        // of the text of the next one.
        vips_error_clear();
        return JobError(job, "cannot write " + file + ": " + e.what(), STG_E_WRITEFAULT);
    }
    NoteWritten(job, file);
    return S_OK;
}

}  // namespace

// Pages are drawn and saved one at a time in order, so only one page's buffers are held at once.
// The first failure ends the job; files finished before it stay on disk, and those that fitted
// stay in the job's list.
HRESULT PlotImages(const QnPlotJob* job) {
    if (!JobValid(job)) return JobError(job, "the job is not valid", E_INVALIDARG);
    if (job->pages->pageCount == 0) return JobError(job, "the job has no pages", E_INVALIDARG);
    if (!VipsReady()) return JobError(job, "the image library cannot start");
    for (std::int32_t i = 0; i < job->pages->pageCount; ++i) {
        QnPlotPageInfo info{};
        // GetPage receives a zeroed record with its size filled in, so a field the callback does
        // not set reads as 0, which WritePage refuses for the pixel sizes and replaces for the
        // dpi.
        info.size = sizeof info;
        if (job->pages->GetPage(job->pages->context, i, &info) != 1)
            return JobError(job, "a page of the job cannot be read");
        HRESULT hr = WritePage(job, i, info);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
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
                                                                  SAFEARRAY** outNames, SAFEARRAY** outSizes) {
    // The null options pointer keeps the PDF controls out of the dialog.
    return qn::plot::EditPapers(resourcePath, capacity, names, sizes, extra, outNames, outSizes, nullptr);
}
__attribute__((visibility("default"))) HRESULT PlotPages(const QnPlotJob* job) {
    return qn::ComGuard([&] { return qn::plot::PlotImages(job); });
}
}
