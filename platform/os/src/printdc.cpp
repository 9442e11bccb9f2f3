// Printer device contexts on cairo: the pages of a job recorded into a PDF of the paper's
// size, handed to the spooler when the job ends.
#include "qn/os/printdc.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "nothrow.h"

namespace {

using qn::os::detail::NoThrow;

using qn::os::spool::PaperInfo;
using qn::os::spool::PrinterCaps;

enum class Kind { Pen, Font };
// One record serves both kinds: a pen uses width and color, a font uses tenths and face. The
// colour of text is kept in the Dc, not in the font.
struct GdiObject {
    Kind kind = Kind::Pen;
    double width = 1;     // pen: dots
    COLORREF color = 0;
    int tenths = 100;     // font: tenths of a point
    std::string face = "Sans";
};

// State of one printer DC. Pen and font are held as copies beside the handles they came from, so
// drawing doesn't look up the object table. The geometry is worked out once by Measure when the DC
// is created, and a job's page size, scale and offsets all come from it.
struct Dc {
    std::wstring printer;
    DEVMODEW dm{};
    PrinterCaps caps;
    PaperInfo paper;
    int dpi = 600;
    int physW = 0, physH = 0;   // dots
    int offX = 0, offY = 0;     // printable area's corner on the paper, dots
    int resW = 0, resH = 0;     // printable area, dots
    // These two defaults are repeated in SelectObject, which builds the same objects when it hands
    // out a handle for them. Change both places together.
    GdiObject pen{Kind::Pen, 1, 0, 0, {}};
    GdiObject font{Kind::Font, 0, 0, 100, "Sans"};
    HGDIOBJ penHandle = nullptr, fontHandle = nullptr;
    COLORREF textColor = 0;
    double curX = 0, curY = 0;
    // Path of the temporary PDF while a job is open, empty otherwise. EndJob takes a non-empty
    // path as a file to delete.
    std::string file;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // inPage implies inDoc, and cr is non-null exactly while inPage is set. LineTo and TextOutW
    // test cr alone to decide whether there is a page to draw on.
    bool inDoc = false, inPage = false;
    std::wstring title;
    qn::os::PrinterDcStats stats;
};

// The one mutex guards both maps and the contents of the Dc objects in them. A Dc is reached
// without it only before it enters the map or after DeleteDC has taken it out.
struct Table {
    std::mutex mutex;
    std::unordered_map<void*, std::unique_ptr<Dc>> dcs;
    std::unordered_map<void*, GdiObject> objects;
};
// The table is allocated once and not destroyed, so DC calls made from static destructors at exit
// still find it.
Table& T() {
    static Table* t = new Table;
    return *t;
}

// The caller must hold the table's mutex, and the pointer may be used only while it stays held,
// because DeleteDC on another thread can free the Dc.
Dc* Find(HDC h) {
    auto it = T().dcs.find(h);
    return it == T().dcs.end() ? nullptr : it->second.get();
}

// A handle is the address of a one-byte allocation, which no other live allocation shares. It is
// used as a map key and released as a char by DeleteDC or DeleteDcObject. Returns null when memory
// runs out.
void* NewToken() { return new (std::nothrow) char; }

double Mm(int tenths) { return tenths / 10.0; }

void Measure(Dc& d) {
    d.paper = qn::os::spool::PaperOf(d.caps, d.dm);
    d.dpi = d.caps.dpi;
    // A print quality counts as a resolution only within this range. The negative DMRES_ values,
    // such as DMRES_HIGH, fall outside it and leave the printer's own dpi in force.
    if ((d.dm.dmFields & DM_PRINTQUALITY) && d.dm.dmPrintQuality >= 72 && d.dm.dmPrintQuality <= 4800)
        d.dpi = d.dm.dmPrintQuality;
    double w = Mm(d.paper.width), h = Mm(d.paper.height);
    double left = d.paper.margins[0], bottom = d.paper.margins[1], right = d.paper.margins[2], top = d.paper.margins[3];
    // Landscape swaps the sides and moves the margins round with the sheet. Margins left 1, bottom
    // 2, right 3, top 4 become left 2, bottom 3, right 4, top 1. The old left is saved first
    // because the chain overwrites it.
    if (d.dm.dmOrientation == DMORIENT_LANDSCAPE) {
        std::swap(w, h);
        const double l = left;
        left = bottom, bottom = right, right = top, top = l;
    }
    auto dots = [&](double mm) { return static_cast<int>(std::lround(mm / 25.4 * d.dpi)); };
    d.physW = dots(w);
    d.physH = dots(h);
    d.offX = dots(left);
    d.offY = dots(top);
    // Margins wider than the paper would give a zero or negative area; it is held at one dot at
    // least.
    d.resW = std::max(1, d.physW - d.offX - dots(right));
    d.resH = std::max(1, d.physH - d.offY - dots(bottom));
}

// Sets the pen on the page's cairo context before each line, since TextOutW changes the source
// colour of the same context. A COLORREF has red in its low byte: 0x0000FF gives (1, 0, 0).
void ApplyPen(Dc& d) {
    if (!d.cr) return;
    cairo_set_line_width(d.cr, std::max(1.0, d.pen.width));
    cairo_set_line_cap(d.cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_source_rgb(d.cr, (d.pen.color & 0xFF) / 255.0, ((d.pen.color >> 8) & 0xFF) / 255.0,
                         ((d.pen.color >> 16) & 0xFF) / 255.0);
}

// Drops the job without submitting it: context first, then surface, then the temporary file. Each
// step tests its own field, so it also works on a half-started job or on a DC with none, as
// StartDocW and DeleteDC need. The caller holds the mutex or owns the Dc alone.
void EndJob(Dc& d) {
    if (d.cr) cairo_destroy(d.cr);
    d.cr = nullptr;
    if (d.surface) {
        cairo_surface_finish(d.surface);
        cairo_surface_destroy(d.surface);
    }
    d.surface = nullptr;
    if (!d.file.empty()) std::remove(d.file.c_str());
    d.file.clear();
    d.inDoc = d.inPage = false;
}

}  // namespace

// Builds a DC from the printer's defaults overlaid with the caller's DEVMODE. The driver and port
// arguments are ignored. Returns null for a missing or empty device name, for a printer without
// capabilities or defaults, and when no handle can be allocated.
HDC CreateDCW(const wchar_t*, const wchar_t* device, const wchar_t*, const DEVMODEW* devMode) {
    if (!device || !*device) return nullptr;
    return NoThrow<HDC>(nullptr, [&]() -> HDC {
        auto caps = qn::os::spool::Capabilities(device);
        if (!caps) return nullptr;
        auto d = std::make_unique<Dc>();
        d->printer = device;
        d->caps = std::move(*caps);
        if (!qn::os::spool::DefaultDevMode(device, &d->dm)) return nullptr;
        if (devMode) {
            // Orientation, copies, colour, quality and source are taken over only when their bit
            // is set in dmFields, so values the caller didn't flag don't displace the defaults.
            const DEVMODEW& in = *devMode;
            DEVMODEW merged = d->dm;
            if (in.dmFields & DM_ORIENTATION) merged.dmOrientation = in.dmOrientation;
            // A copy count of 0 or less becomes 1.
            if (in.dmFields & DM_COPIES) merged.dmCopies = std::clamp<SHORT>(in.dmCopies, 1, 9999);
            if (in.dmFields & DM_COLOR) merged.dmColor = in.dmColor;
            if (in.dmFields & DM_PRINTQUALITY) merged.dmPrintQuality = in.dmPrintQuality;
            if (in.dmFields & DM_DEFAULTSOURCE) merged.dmDefaultSource = in.dmDefaultSource;
            merged.dmFields = d->dm.dmFields | (in.dmFields & (DM_PAPERSIZE | DM_FORMNAME | DM_PAPERWIDTH | DM_PAPERLENGTH));
            merged.dmPaperSize = in.dmPaperSize;
            std::copy(std::begin(in.dmFormName), std::end(in.dmFormName), merged.dmFormName);
            merged.dmPaperWidth = in.dmPaperWidth;
            merged.dmPaperLength = in.dmPaperLength;
            if (!(in.dmFields & (DM_PAPERSIZE | DM_FORMNAME | DM_PAPERWIDTH | DM_PAPERLENGTH))) {
                merged.dmPaperSize = d->dm.dmPaperSize;
                std::copy(std::begin(d->dm.dmFormName), std::end(d->dm.dmFormName), merged.dmFormName);
            }
            d->dm = merged;
        }
        // Has to follow the merge, since orientation, paper and print quality all change the
        // geometry.
        Measure(*d);
        d->stats.printer = d->printer;
        void* token = NewToken();
        if (!token) return nullptr;
        // The lock is taken just for the insertion; the spooler queries above run without it and
        // don't hold up other DCs.
        std::lock_guard<std::mutex> lock(T().mutex);
        T().dcs.emplace(token, std::move(d));
        return token;
    });
}

// Takes the printer's name from the DEVNAMES block and falls back on the device name inside the
// DEVMODE. With neither there is no DC. A missing DEVMODE is allowed and leaves the printer's
// defaults.
HDC CreatePrinterDCFromHandles(HGLOBAL devNames, HGLOBAL devMode) {
    auto names = qn::os::ReadDevNames(devNames);
    auto dm = qn::os::ReadDevMode(devMode);
    std::wstring device = names ? names->device : std::wstring();
    if (device.empty() && dm) device = qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME);
    if (device.empty()) return nullptr;
    return CreateDCW(L"WINSPOOL", device.c_str(), nullptr, dm ? &*dm : nullptr);
}

// Removes the DC under the lock and tears it down after releasing it, since no other call can find
// it any more. A job still open is discarded, not printed. An unknown handle returns FALSE and
// isn't freed.
BOOL DeleteDC(HDC h) {
    std::unique_ptr<Dc> d;
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        auto it = T().dcs.find(h);
        if (it == T().dcs.end()) return FALSE;
        d = std::move(it->second);
        T().dcs.erase(it);
    }
    EndJob(*d);
    // Freed after the map entry is gone, so a new token that gets this address can't collide with
    // the old key.
    delete static_cast<char*>(h);
    return TRUE;
}

// HORZSIZE and VERTSIZE are the printable area in whole millimetres, worked back from dots: 4800
// dots at 600 dpi are 203.2 mm, reported as 203. One dpi serves both axes. Unknown handles and
// indexes give 0.
int GetDeviceCaps(HDC h, int index) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d) return 0;
    switch (index) {
        case HORZSIZE: return static_cast<int>(std::lround(d->resW * 25.4 / d->dpi));
        case VERTSIZE: return static_cast<int>(std::lround(d->resH * 25.4 / d->dpi));
        case HORZRES: return d->resW;
        case VERTRES: return d->resH;
        case LOGPIXELSX:
        case LOGPIXELSY: return d->dpi;
        case PHYSICALWIDTH: return d->physW;
        case PHYSICALHEIGHT: return d->physH;
        case PHYSICALOFFSETX: return d->offX;
        case PHYSICALOFFSETY: return d->offY;
        default: return 0;
    }
}

// Opens a job: creates the temporary PDF and its surface and resets the counters. Returns 1, or -1
// when a job is already open, the printer is missing or not accepting, or the file or surface
// can't be made.
int StartDocW(HDC h, const DOCINFOW* info) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d || d->inDoc) return -1;
    auto printer = qn::os::spool::FindPrinter(d->printer);
    if (!printer || !printer->accepting) return -1;
    std::string tmpl = (std::filesystem::temp_directory_path() / "qnprintdc-XXXXXX").string();
    // mkstemp picks an unused name and creates the file in one step. The descriptor is closed
    // because cairo opens the file again by name.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return -1;
    close(fd);
    d->file = tmpl;
    // Cairo measures PDF pages in points, 1/72 inch, so 4961 dots at 600 dpi make a page about
    // 595.3 points wide.
    const double pt = 72.0 / d->dpi;
    d->surface = cairo_pdf_surface_create(d->file.c_str(), d->physW * pt, d->physH * pt);
    // Cairo reports failure through the status of a non-null surface, hence no null test. EndJob
    // then releases the surface and deletes the file.
    if (cairo_surface_status(d->surface) != CAIRO_STATUS_SUCCESS) {
        EndJob(*d);
        return -1;
    }
    d->title = info && info->lpszDocName ? info->lpszDocName : L"Document";
    d->inDoc = true;
    d->stats.pages = d->stats.lines = d->stats.texts = 0;
    return 1;
}

// Gives the page a fresh context, so clip, path and transform don't carry over from the page
// before. Needs an open job and no open page.
int StartPage(HDC h) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d || !d->inDoc || d->inPage) return -1;
    d->cr = cairo_create(d->surface);
    // After this scale one user unit is one dot. The translate comes second so that its offsets
    // are in dots too; it puts (0, 0) at the corner of the printable area, not of the paper.
    cairo_scale(d->cr, 72.0 / d->dpi, 72.0 / d->dpi);
    cairo_translate(d->cr, d->offX, d->offY);
    d->inPage = true;
    ++d->stats.pages;
    return 1;
}

// Emits the page and drops its context, while the surface stays for the next StartPage. Until then
// LineTo only moves the position and TextOutW draws nothing, though both report success.
int EndPage(HDC h) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d || !d->inPage) return -1;
    cairo_show_page(d->cr);
    cairo_destroy(d->cr);
    d->cr = nullptr;
    d->inPage = false;
    return 1;
}

// Closes the PDF, submits it and returns the job's id, or 1 if the spooler gave no positive id. A
// page left open is ended first. A job without pages, or one whose PDF failed, isn't submitted and
// returns -1.
int EndDoc(HDC h) {
    std::unique_lock<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d || !d->inDoc) return -1;
    if (d->inPage) {
        cairo_show_page(d->cr);
        cairo_destroy(d->cr);
        d->cr = nullptr;
        d->inPage = false;
    }
    // Finishing writes out the rest of the PDF, so the status is read afterwards to catch write
    // errors as well.
    cairo_surface_finish(d->surface);
    const bool ok = cairo_surface_status(d->surface) == CAIRO_STATUS_SUCCESS && d->stats.pages > 0;
    cairo_surface_destroy(d->surface);
    d->surface = nullptr;
    qn::os::spool::JobRequest job;
    job.printer = d->printer;
    job.title = d->title;
    job.file = d->file;
    job.copies = d->dm.dmCopies > 0 ? d->dm.dmCopies : 1;
    job.media = d->paper.key;
    job.source = qn::os::spool::BinOf(d->caps, d->dm).key;
    job.landscape = d->dm.dmOrientation == DMORIENT_LANDSCAPE;
    job.monochrome = d->dm.dmColor == DMCOLOR_MONOCHROME;
    const std::string file = d->file;
    // The lock is released while the spooler works, so other DCs stay usable. What is needed
    // meanwhile was copied to job and file; inDoc is still set, so StartDocW refuses this DC.
    lock.unlock();
    int id = 0;
    const HRESULT hr = ok ? qn::os::spool::Submit(job, &id) : E_FAIL;
    // The temporary file goes as soon as Submit returns, whether it succeeded or not.
    std::remove(file.c_str());
    lock.lock();
    // The Dc is looked up again because DeleteDC may have destroyed it while the lock was free.
    d = Find(h);
    if (!d) return -1;
    d->file.clear();
    d->inDoc = false;
    if (FAILED(hr)) return -1;
    d->stats.lastJob = id;
    return id > 0 ? id : 1;
}

int AbortDoc(HDC h) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d || !d->inDoc) return -1;
    EndJob(*d);
    return 1;
}

// The style argument is ignored and lines are drawn solid. A width of 0 or less becomes 1 dot.
HPEN CreatePen(int, int width, COLORREF color) {
    void* token = NewToken();
    if (!token) return nullptr;
    std::lock_guard<std::mutex> lock(T().mutex);
    T().objects.emplace(token, GdiObject{Kind::Pen, static_cast<double>(std::max(width, 1)), color, 0, {}});
    return token;
}

// The size stays in tenths of a point, since the DC argument isn't used; TextOutW converts it with
// the dpi of the DC it draws on. A null or empty face means Sans.
HFONT CreatePointFontW(int tenthsOfPoints, const wchar_t* face, HDC) {
    void* token = NewToken();
    if (!token) return nullptr;
    std::string f = face && *face ? qn::ToUtf8(face) : "Sans";
    if (f == "System") f = "Sans";  // the system's dialog font
    std::lock_guard<std::mutex> lock(T().mutex);
    T().objects.emplace(token, GdiObject{Kind::Font, 0, 0, std::clamp(tenthsOfPoints, 1, 100000), f});
    return token;
}

// Copies the object into the DC's pen or font slot, chosen by its kind, and returns the handle
// that was there. Nothing changes when the DC or the object is unknown.
HGDIOBJ SelectObject(HDC h, HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    auto it = T().objects.find(object);
    if (!d || it == T().objects.end()) return nullptr;
    HGDIOBJ old = nullptr;
    if (it->second.kind == Kind::Pen) {
        old = d->penHandle;
        d->pen = it->second;
        d->penHandle = object;
    } else {
        old = d->fontHandle;
        d->font = it->second;
        d->fontHandle = object;
    }
    // The DC's first objects have no handle: hand out a handle that selects them back.
    if (!old) {
        // Registered like a created object, so the usual pattern of selecting the old handle back
        // works. The same path runs when the selected object was deleted, and the handle then
        // stands for the default.
        old = NewToken();
        if (old) T().objects.emplace(old, it->second.kind == Kind::Pen ? GdiObject{Kind::Pen, 1, 0, 0, {}}
                                                                       : GdiObject{Kind::Font, 0, 0, 100, "Sans"});
    }
    return old;
}

// Deleting a selected object is allowed: the DCs go on drawing with their copies. Their stored
// handles are cleared, because a later token may get the same address and would be mistaken for
// the old one.
BOOL qn::os::DeleteDcObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(T().mutex);
    auto it = T().objects.find(object);
    if (it == T().objects.end()) return FALSE;
    T().objects.erase(it);
    for (auto& [h, d] : T().dcs) {
        if (d->penHandle == object) d->penHandle = nullptr;
        if (d->fontHandle == object) d->fontHandle = nullptr;
    }
    delete static_cast<char*>(object);
    return TRUE;
}

// The position lives in the Dc and not in cairo's path, so it can be set with no page open and
// carries over from page to page. The old position is written only if asked for.
BOOL MoveToEx(HDC h, int x, int y, POINT* old) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d) return FALSE;
    if (old) *old = POINT{static_cast<LONG>(d->curX), static_cast<LONG>(d->curY)};
    d->curX = x;
    d->curY = y;
    return TRUE;
}

// Strokes from the stored position to (x, y) if a page is open, and moves the position there in
// either case, so chains of calls join up.
BOOL LineTo(HDC h, int x, int y) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d) return FALSE;
    if (d->cr) {
        ApplyPen(*d);
        cairo_move_to(d->cr, d->curX, d->curY);
        cairo_line_to(d->cr, x, y);
        cairo_stroke(d->cr);
        ++d->stats.lines;
    }
    d->curX = x;
    d->curY = y;
    return TRUE;
}

// Takes exactly count characters, so the text needs no terminator. The point (x, y) is the top
// left corner of the laid-out text, not its baseline.
BOOL TextOutW(HDC h, int x, int y, const wchar_t* text, int count) {
    if (!text || count < 0) return FALSE;
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d) return FALSE;
    if (!d->cr) return TRUE;
    const std::string utf8 = qn::ToUtf8(std::wstring(text, static_cast<std::size_t>(count)));
    PangoLayout* layout = pango_cairo_create_layout(d->cr);
    PangoFontDescription* font = pango_font_description_from_string(d->font.face.c_str());
    // An absolute size is in the context's units, here dots, and keeps Pango's own resolution out
    // of it. A 12 point font is 120 tenths: 12 / 72 * 600 = 100 dots, times PANGO_SCALE.
    pango_font_description_set_absolute_size(font, d->font.tenths / 10.0 / 72.0 * d->dpi * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    cairo_set_source_rgb(d->cr, (d->textColor & 0xFF) / 255.0, ((d->textColor >> 8) & 0xFF) / 255.0,
                         ((d->textColor >> 16) & 0xFF) / 255.0);
    cairo_move_to(d->cr, x, y);
    pango_cairo_show_layout(d->cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    ++d->stats.texts;
    return TRUE;
}

// The colour takes effect at the next TextOutW. An unknown DC returns 0xFFFFFFFF, the CLR_INVALID
// of Windows.
COLORREF SetTextColor(HDC h, COLORREF color) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d) return 0xFFFFFFFFu;
    const COLORREF old = d->textColor;
    d->textColor = color;
    return old;
}

namespace qn::os {

// Copies the counters under the lock. Pages, lines and texts restart with each StartDocW, while
// lastJob keeps the id of the last job submitted.
bool GetPrinterDcStats(HDC h, PrinterDcStats* stats) {
    std::lock_guard<std::mutex> lock(T().mutex);
    Dc* d = Find(h);
    if (!d || !stats) return false;
    *stats = d->stats;
    return true;
}

long LivePrinterDcs() {
    std::lock_guard<std::mutex> lock(T().mutex);
    return static_cast<long>(T().dcs.size());
}

}  // namespace qn::os
