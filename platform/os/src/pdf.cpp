// PDF documents over Poppler's core library: documents and pages are Poppler's PDFDoc
// and Page, page images come from Poppler's own rasteriser (Splash) and are drawn over
// the caller's pixels.
//
// Splash rather than Poppler's cairo output: the cairo output device is not part of the
// installed library (it lives in the glib binding), while Splash is, renders a slice of a
// page at independent horizontal and vertical resolutions (the engine's stretched
// thumbnails), and keeps coverage in an alpha plane, so the page can be laid over what
// the caller's bitmap already holds, as the engine's callers expect (they fill white
// first).
#include "qn/os/pdf.h"
#include "qn/os/pdf_poppler.h"

#include <ErrorCodes.h>
#include <Error.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

namespace qn::os {

// Shared by the document handle and its page handles, so a page keeps the document loaded after
// FPDF_CloseDocument. The mutex guards the work done with doc and out.
struct PdfDocumentCore {
    // Recursive, so that a thread holding a PopplerDocument can still load or render pages of the
    // same document without blocking itself.
    std::recursive_mutex mutex;
    std::vector<char> bytes;  // a memory document's data; outlives doc (declared first)
    std::unique_ptr<PDFDoc> doc;
    int pageCount = 0;
    // The output device pages are rendered with, made on the first render and kept for
    // the document's life (its font and image caches serve every page); goes before doc.
    std::unique_ptr<SplashOutputDev> out;
};

}  // namespace qn::os

struct QnPdfDocument {
    std::shared_ptr<qn::os::PdfDocumentCore> core;
};

// The figures are copied when the page is loaded, so size and rotation queries need neither
// Poppler nor the document's lock.
struct QnPdfPage {
    std::shared_ptr<qn::os::PdfDocumentCore> core;
    int number = 0;          // 1-based, as Poppler counts
    int rotateDegrees = 0;   // the page's own turn as Poppler reads it
    double cropWidth = 0;    // unturned crop box, points
    double cropHeight = 0;
};

struct QnPdfBitmap {
    int width = 0;
    int height = 0;
    int format = FPDFBitmap_Unknown;
    int stride = 0;
    // Points either into owned or at the caller's memory; in the second case owned stays empty and
    // destroying the bitmap frees no pixels.
    unsigned char* pixels = nullptr;
    std::unique_ptr<unsigned char[]> owned;
};

namespace {

using qn::os::PdfDocumentCore;

// One value per thread: a failure must be read on the thread that made the call.
thread_local unsigned long g_lastError = FPDF_ERR_SUCCESS;

// Live handles: a call on a handle that is not here does nothing.
std::mutex& RegistryMutex() {
    // A function's static is built on first use, so handles can be registered whatever the order
    // in which other files' globals are initialised.
    static std::mutex m;
    return m;
}
std::unordered_set<const void*>& Registry() {
    static std::unordered_set<const void*> r;
    return r;
}
void Register(const void* p) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(p);
}
// The result decides who may delete: of two closes of one registered handle, just the one that
// erases it gets true.
bool Unregister(const void* p) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return Registry().erase(p) != 0;
}
bool Alive(const void* p) {
    if (!p) return false;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return Registry().count(p) != 0;
}

void QuietErrors(ErrorCategory, Goffset, const char*) {}

// Has to run before a PDFDoc is built, since Poppler reads globalParams while parsing. Parameters
// already set up elsewhere in the process are kept, but their error output is silenced as well.
void EnsurePoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!globalParams) globalParams = std::make_unique<GlobalParams>();
        globalParams->setErrQuiet(true);
        setErrorCallback(&QuietErrors);
    });
}

unsigned long MapOpenError(int code) {
    switch (code) {
    case errOpenFile:
    case errFileIO:
        return FPDF_ERR_FILE;
    case errEncrypted:
        return FPDF_ERR_PASSWORD;
    case errDamaged:
    case errBadCatalog:
        return FPDF_ERR_FORMAT;
    case errPermission:
        return FPDF_ERR_SECURITY;
    default:
        return FPDF_ERR_UNKNOWN;
    }
}

// Takes a core whose doc is already built. On failure no handle is made and the last reference to
// the core goes with the parameter, which frees the document.
FPDF_DOCUMENT Adopt(std::shared_ptr<PdfDocumentCore> core) {
    PDFDoc* doc = core->doc.get();
    if (!doc->isOk()) {
        g_lastError = MapOpenError(doc->getErrorCode());
        return nullptr;
    }
    int count = doc->getNumPages();
    if (count < 0 || count > QN_PDF_MAX_PAGES) {
        g_lastError = FPDF_ERR_FORMAT;
        return nullptr;
    }
    // Fixed from here on, so FPDF_GetPageCount and the index check in FPDF_LoadPage read it
    // without the document's lock.
    core->pageCount = count;
    auto* handle = new QnPdfDocument{std::move(core)};
    Register(handle);
    g_lastError = FPDF_ERR_SUCCESS;
    return handle;
}

// A null pointer means that no password was given, which is kept apart from an empty password.
std::optional<GooString> Password(FPDF_BYTESTRING password) {
    if (!password) return std::nullopt;
    return GooString(password);
}

// Zero also marks a format that is not supported; FPDFBitmap_CreateEx refuses a bitmap on it.
int BytesPerPixel(int format) {
    switch (format) {
    case FPDFBitmap_Gray:
        return 1;
    case FPDFBitmap_BGR:
        return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA:
        return 4;
    default:
        return 0;
    }
}

unsigned char Blend(unsigned src, unsigned dst, unsigned a) {
    // Adding 127 rounds to nearest and keeps both ends exact: coverage 255 gives src and 0 gives
    // dst. With src 200, dst 100 and coverage 128 the sum is 38427, which gives 150.
    return static_cast<unsigned char>((src * a + dst * (255 - a) + 127) / 255);
}

unsigned char Luminance(unsigned r, unsigned g, unsigned b) {
    // The weights add up to 1000 and 500 rounds, so white stays 255; pure red gives 76745 / 1000,
    // that is 76.
    return static_cast<unsigned char>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// Lays a pixel of colour (r, g, b) and coverage a over the bitmap's pixel.
void Over(unsigned char* d, int format, unsigned r, unsigned g, unsigned b, unsigned a) {
    if (a == 0) return;
    switch (format) {
    case FPDFBitmap_Gray:
        d[0] = Blend(Luminance(r, g, b), d[0], a);
        break;
    case FPDFBitmap_BGR:
    case FPDFBitmap_BGRx:
        d[0] = Blend(b, d[0], a);
        d[1] = Blend(g, d[1], a);
        d[2] = Blend(r, d[2], a);
        // The fourth byte carries no alpha in this format and is kept at full, as
        // FPDFBitmap_FillRect writes it.
        if (format == FPDFBitmap_BGRx) d[3] = 0xFF;
        break;
    case FPDFBitmap_BGRA: {
        // Non-premultiplied "over": out alpha = a + da (1 - a).
        unsigned da = d[3];
        // Half coverage over half alpha: 128 + (128 * 127 + 127) / 255 = 128 + 64 = 192.
        unsigned outA = a + (da * (255 - a) + 127) / 255;
        if (outA == 0) return;
        auto mix = [&](unsigned s, unsigned dc) {
            // Source and old colour are weighted by their shares of the result's alpha, both
            // scaled by 255 to stay in whole numbers. White at coverage 128 over black at alpha
            // 128 gives 8323200 over 192 * 255, so 170. The largest sums are about 33 million and
            // fit 32 bits.
            unsigned num = s * a * 255 + dc * da * (255 - a);
            return static_cast<unsigned char>((num + outA * 255 / 2) / (outA * 255));
        };
        // The colours must be mixed before d[3] is replaced, though da already holds the old alpha
        // for the formula.
        d[0] = mix(b, d[0]);
        d[1] = mix(g, d[1]);
        d[2] = mix(r, d[2]);
        d[3] = static_cast<unsigned char>(outA);
        break;
    }
    default:
        break;
    }
}

// Given to Poppler as the test for each annotation; false leaves the annotation out of the
// picture.
bool NoAnnotations(Annot*, void*) { return false; }

// Pixels of one Splash band per call at most (RGB plus alpha).
constexpr std::size_t kBandBytes = std::size_t{32} << 20;

}  // namespace

extern "C" {

FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password) {
    try {
        if (!file_path || !*file_path) {
            g_lastError = FPDF_ERR_FILE;
            return nullptr;
        }
        EnsurePoppler();
        auto core = std::make_shared<PdfDocumentCore>();
        auto pw = Password(password);
        // The one password is offered both as owner and as user password, so either kind opens the
        // document.
        core->doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(file_path), pw, pw);
        return Adopt(std::move(core));
    } catch (...) {
        g_lastError = FPDF_ERR_UNKNOWN;
        return nullptr;
    }
}

FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data_buf, int size, FPDF_BYTESTRING password) {
    try {
        if (!data_buf || size <= 0) {
            g_lastError = FPDF_ERR_FORMAT;
            return nullptr;
        }
        EnsurePoppler();
        auto core = std::make_shared<PdfDocumentCore>();
        const char* p = static_cast<const char*>(data_buf);
        // The data is copied, so the caller may free its buffer after the call. MemStream reads
        // straight from this vector, which must therefore be filled first and not be resized while
        // doc lives.
        core->bytes.assign(p, p + size);
        auto pw = Password(password);
        auto* stream = new MemStream(core->bytes.data(), 0, size, Object(objNull));
        core->doc = std::make_unique<PDFDoc>(stream, pw, pw);  // owns the stream
        return Adopt(std::move(core));
    } catch (...) {
        g_lastError = FPDF_ERR_UNKNOWN;
        return nullptr;
    }
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
    // Leaving the registry comes before the handle's memory is touched, so closing a handle twice
    // ends here.
    if (!document || !Unregister(document)) return;
    // This reference is declared outside the locked block below, so the mutex still exists when
    // the lock is released. Loaded pages may hold further references, and the document then stays
    // until the last of them is closed.
    std::shared_ptr<PdfDocumentCore> core = std::move(document->core);
    delete document;
    if (core) {
        // Wait for a holder of the lock; the last reference frees the document.
        std::lock_guard<std::recursive_mutex> lock(core->mutex);
    }
}

unsigned long FPDF_GetLastError() { return g_lastError; }

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
    if (!Alive(document)) return 0;
    return document->core->pageCount;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
    try {
        if (!Alive(document)) {
            g_lastError = FPDF_ERR_UNKNOWN;
            return nullptr;
        }
        auto core = document->core;
        // The index counts from 0 here and from 1 in Poppler, hence the + 1 below and in the page
        // handle.
        if (page_index < 0 || page_index >= core->pageCount) {
            g_lastError = FPDF_ERR_PAGE;
            return nullptr;
        }
        std::lock_guard<std::recursive_mutex> lock(core->mutex);
        Page* page = core->doc->getPage(page_index + 1);
        if (!page || !page->isOk()) {
            g_lastError = FPDF_ERR_PAGE;
            return nullptr;
        }
        const PDFRectangle* box = page->getCropBox();
        double w = box->x2 - box->x1;
        double h = box->y2 - box->y1;
        // Rendering divides by these sizes, so zero, negative and non-finite boxes are refused
        // here.
        if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 || w > QN_PDF_MAX_PAGE_POINTS ||
            h > QN_PDF_MAX_PAGE_POINTS) {
            g_lastError = FPDF_ERR_PAGE;
            return nullptr;
        }
        auto* handle = new QnPdfPage{core, page_index + 1, page->getRotate(), w, h};
        Register(handle);
        g_lastError = FPDF_ERR_SUCCESS;
        return handle;
    } catch (...) {
        g_lastError = FPDF_ERR_UNKNOWN;
        return nullptr;
    }
}

void FPDF_ClosePage(FPDF_PAGE page) {
    if (!page || !Unregister(page)) return;
    // This may drop the last reference to the core and so free the whole document, if its own
    // handle was closed earlier.
    delete page;
}

// Poppler honours exact quarter turns only; any other turn draws the page upright.
static int QuarterTurns(int degrees) {
    // The remainder keeps its sign in C++, so negative turns are lifted afterwards: -90 becomes
    // 270 and gives 3, 450 becomes 90 and gives 1.
    degrees %= 360;
    if (degrees < 0) degrees += 360;
    switch (degrees) {
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
        return 3;
    default:
        return 0;
    }
}

double FPDF_GetPageWidth(FPDF_PAGE page) {
    if (!Alive(page)) return 0;
    // A page turned by 90 or 270 degrees lies on its side, so its shown width is the height of the
    // crop box.
    return QuarterTurns(page->rotateDegrees) % 2 ? page->cropHeight : page->cropWidth;
}

double FPDF_GetPageHeight(FPDF_PAGE page) {
    if (!Alive(page)) return 0;
    return QuarterTurns(page->rotateDegrees) % 2 ? page->cropWidth : page->cropHeight;
}

float FPDF_GetPageWidthF(FPDF_PAGE page) { return static_cast<float>(FPDF_GetPageWidth(page)); }

float FPDF_GetPageHeightF(FPDF_PAGE page) { return static_cast<float>(FPDF_GetPageHeight(page)); }

int FPDFPage_GetRotation(FPDF_PAGE page) {
    if (!Alive(page)) return -1;
    return QuarterTurns(page->rotateDegrees);
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
    try {
        int bpp = BytesPerPixel(format);
        if (bpp == 0 || width < 1 || height < 1 || width > QN_PDF_MAX_BITMAP_SIDE || height > QN_PDF_MAX_BITMAP_SIDE)
            return nullptr;
        auto bitmap = std::make_unique<QnPdfBitmap>();
        bitmap->width = width;
        bitmap->height = height;
        bitmap->format = format;
        std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);
        if (first_scan) {
            // A caller's rows may be longer than the pixels need but not shorter, and bottom-up
            // layouts with a negative stride are refused.
            if (stride <= 0 || static_cast<std::size_t>(stride) < row) return nullptr;
            bitmap->stride = stride;
            // The caller's memory is drawn on in place and must outlive the handle.
            bitmap->pixels = static_cast<unsigned char*>(first_scan);
        } else {
            // Rows are padded to a multiple of 4 bytes: 5 BGR pixels take 15 bytes and get a
            // stride of 16.
            std::size_t padded = (row + 3) / 4 * 4;
            std::size_t bytes = padded * static_cast<std::size_t>(height);
            if (bytes > QN_PDF_MAX_BITMAP_BYTES) return nullptr;
            // The trailing parentheses zero the memory, so a new bitmap starts black, and fully
            // transparent in BGRA.
            bitmap->owned.reset(new (std::nothrow) unsigned char[bytes]());
            if (!bitmap->owned) return nullptr;
            bitmap->stride = static_cast<int>(padded);
            bitmap->pixels = bitmap->owned.get();
        }
        QnPdfBitmap* handle = bitmap.release();
        Register(handle);
        return handle;
    } catch (...) {
        return nullptr;
    }
}

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
    if (!bitmap || !Unregister(bitmap)) return;
    delete bitmap;
}

// Overwrites the pixels and does not blend, so a half-transparent colour replaces a BGRA pixel
// together with its alpha; the other formats ignore the colour's alpha.
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color) {
    if (!Alive(bitmap) || width <= 0 || height <= 0) return 0;
    long long x0 = std::max<long long>(left, 0);
    long long y0 = std::max<long long>(top, 0);
    // The sum is formed in 64 bits, since left + width can exceed an int.
    long long x1 = std::min<long long>(static_cast<long long>(left) + width, bitmap->width);
    long long y1 = std::min<long long>(static_cast<long long>(top) + height, bitmap->height);
    // A rectangle wholly outside the bitmap is a success with nothing to do, unlike an empty one,
    // which returns 0.
    if (x0 >= x1 || y0 >= y1) return 1;
    const unsigned a = (color >> 24) & 0xFF, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    const int bpp = BytesPerPixel(bitmap->format);
    unsigned char px[4] = {0, 0, 0, 0};
    switch (bitmap->format) {
    case FPDFBitmap_Gray:
        px[0] = Luminance(r, g, b);
        break;
    case FPDFBitmap_BGR:
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA:
        px[0] = static_cast<unsigned char>(b);
        px[1] = static_cast<unsigned char>(g);
        px[2] = static_cast<unsigned char>(r);
        px[3] = bitmap->format == FPDFBitmap_BGRA ? static_cast<unsigned char>(a) : 0xFF;
        break;
    default:
        return 0;
    }
    for (long long y = y0; y < y1; ++y) {
        unsigned char* d = bitmap->pixels + y * bitmap->stride + x0 * bpp;
        for (long long x = x0; x < x1; ++x, d += bpp) std::memcpy(d, px, bpp);
    }
    return 1;
}

void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return Alive(bitmap) ? bitmap->pixels : nullptr; }
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return Alive(bitmap) ? bitmap->width : 0; }
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return Alive(bitmap) ? bitmap->height : 0; }
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return Alive(bitmap) ? bitmap->stride : 0; }
int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) { return Alive(bitmap) ? bitmap->format : FPDFBitmap_Unknown; }

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags) {
    try {
        if (!Alive(bitmap) || !Alive(page)) return;
        if (size_x <= 0 || size_y <= 0 || size_x > QN_PDF_MAX_RENDER_SIDE || size_y > QN_PDF_MAX_RENDER_SIDE) return;
        // Quarter turns wrap round: 5 acts as 1 and -1 as 3.
        rotate &= 3;
        // The part of the page's box that lies on the bitmap.
        long long bx0 = std::max<long long>(start_x, 0);
        long long by0 = std::max<long long>(start_y, 0);
        long long bx1 = std::min<long long>(static_cast<long long>(start_x) + size_x, bitmap->width);
        long long by1 = std::min<long long>(static_cast<long long>(start_y) + size_y, bitmap->height);
        if (bx0 >= bx1 || by0 >= by1) return;
        // The slice is measured from the page image's own corner. With start_x -30, size_x 100 and
        // a bitmap 50 wide, the visible part runs from 0 to 50, so the slice starts at 30 and is
        // 50 wide.
        const int sliceX = static_cast<int>(bx0 - start_x);
        const int sliceY = static_cast<int>(by0 - start_y);
        const int sliceW = static_cast<int>(bx1 - bx0);
        const int sliceH = static_cast<int>(by1 - by0);

        // Device x runs along the page's height when the page ends up on its side.
        const bool sideways = QuarterTurns(page->rotateDegrees + rotate * 90) % 2 == 1;
        // A point is 1/72 inch, so 1224 pixels across a page 612 points wide need 144 DPI. The two
        // directions are worked out apart, which allows stretched output.
        const double hDPI = size_x * 72.0 / (sideways ? page->cropHeight : page->cropWidth);
        const double vDPI = size_y * 72.0 / (sideways ? page->cropWidth : page->cropHeight);
        if (!std::isfinite(hDPI) || !std::isfinite(vDPI) || hDPI <= 0 || vDPI <= 0) return;

        // Declared before the lock, so the core and its mutex outlive the unlocking.
        auto core = page->core;
        std::lock_guard<std::recursive_mutex> lock(core->mutex);
        // No paper colour: Splash then keeps the page's coverage in its alpha plane.
        if (!core->out) {
            auto made = std::make_unique<SplashOutputDev>(splashModeRGB8, 4, false, nullptr, true);
            made->setFontAntialias(true);
            made->setVectorAntialias(true);
            made->startDoc(core->doc.get());
            // Stored once it is fully set up; if a step above throws, out stays empty and the next
            // render starts afresh.
            core->out = std::move(made);
        }
        SplashOutputDev& out = *core->out;

        const int bpp = BytesPerPixel(bitmap->format);
        const std::size_t rowBytes = static_cast<std::size_t>(sliceW) * 4;
        // A slice 4096 pixels wide takes 16384 bytes a row, so a band has 2048 rows. The lower
        // bound of 1 keeps the loop moving when a single row exceeds the budget.
        const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, sliceH));
        for (int band = 0; band < sliceH; band += bandRows) {
            const int rows = std::min(bandRows, sliceH - band);
            // Each band is a slice of the same full page image at the same resolution, so the
            // bands join without a seam. The angle passed is the caller's turn alone, because
            // Poppler adds the page's own.
            core->doc->displayPageSlice(&out, page->number, hDPI, vDPI, rotate * 90, false, true, false, sliceX,
                                        sliceY + band, sliceW, rows, nullptr, nullptr,
                                        (flags & FPDF_ANNOT) ? nullptr : &NoAnnotations, nullptr);
            SplashBitmap* img = out.getBitmap();
            if (!img || img->getMode() != splashModeRGB8) return;
            // The copy is held to the smaller of the two sizes, so neither Splash's image nor the
            // requested area is overrun.
            const int w = std::min(img->getWidth(), sliceW);
            const int h = std::min(img->getHeight(), rows);
            const unsigned char* data = img->getDataPtr();
            const unsigned char* alpha = img->getAlphaPtr();
            const int imgW = img->getWidth();
            for (int y = 0; y < h; ++y) {
                // Colour rows may be padded and are stepped by the row size; the alpha plane has
                // one byte a pixel and no padding, so it is stepped by the image's width.
                const unsigned char* s = data + static_cast<std::size_t>(y) * img->getRowSize();
                const unsigned char* sa = alpha ? alpha + static_cast<std::size_t>(y) * imgW : nullptr;
                unsigned char* d = bitmap->pixels + (by0 + band + y) * bitmap->stride + bx0 * bpp;
                for (int x = 0; x < w; ++x, s += 3, d += bpp) Over(d, bitmap->format, s[0], s[1], s[2], sa ? sa[x] : 255);
            }
        }
    } catch (...) {
        // Nothing more is drawn; the bitmap keeps what was drawn so far.
    }
}

}  // extern "C"

namespace qn::os {

// Counts documents, pages and bitmaps together. A document kept loaded by its pages after closing
// is no longer counted itself.
long LivePdfObjects() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return static_cast<long>(Registry().size());
}

PopplerDocument::PopplerDocument(FPDF_DOCUMENT document) {
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        // Checked and copied under one registry lock. FPDF_CloseDocument must take that lock
        // before it moves the core out, so it cannot delete the handle in between.
        if (document && Registry().count(document)) core_ = document->core;
    }
    // The registry lock is released before this wait. FPDF_LoadPage takes the registry lock while
    // holding the document's, so holding both here in the opposite order could deadlock.
    if (core_) lock_ = std::unique_lock<std::recursive_mutex>(core_->mutex);
}

PopplerDocument::~PopplerDocument() = default;

// Null for a handle that is not live. Use the pointer only while this object exists, since the
// object holds the document's lock.
PDFDoc* PopplerDocument::get() const noexcept { return core_ ? core_->doc.get() : nullptr; }

}  // namespace qn::os
