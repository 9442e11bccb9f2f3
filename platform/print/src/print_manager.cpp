// The host's print manager: settings, the job's pages, preview paging, state and style
// files, and the output of pages into devices and files.
#include "qn/print/print_manager.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "print_layout.h"
#include "print_render.h"
#include "print_settings.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/os/devmode.h"
#include "qn/os/files.h"
#include "qn/os/image.h"
#include "qn/os/paths.h"
#include "qn/print/calibration.h"

namespace qn::print {

namespace {

// Caps the array at 4 * 2^20 = 4194304 values, or 1048576 frames. PutFrames turns down a longer
// array before it copies anything.
constexpr std::size_t kMaxFrameValues = std::size_t{4} << 20;  // four doubles a frame
// Past this many entries Call stops recording but still runs the method, so a long session cannot
// grow the log without end.
constexpr std::size_t kMaxLog = 100000;
// WritePng falls back to this when the caller's dpi is zero, negative or not finite.
constexpr double kDefaultDpi = 150;
// The sides are tested first and the product second. Two sides of 32768 alone would allow 2^30
// pixels; the second limit of 2^28 holds a raster of four bytes a pixel to 1 GiB.
constexpr LONG kMaxDeviceSide = 32768;
constexpr long long kMaxDevicePixels = 1LL << 28;
// PDF pages are drawn in half points: the paper's size needs no rounding to whole points,
// and the thinnest line (one device unit) is half a point wide.
constexpr double kPdfUnitsPerPoint = 2.0;

// One page of the job: what prints where.
struct Laid {
    // The page holds counted references to its drawing and sheet, because Describe passes on their
    // bare pointers and something has to keep the objects alive meanwhile.
    ComPtr<IQnDbDraft> db;
    ComPtr<IQnDbPaper> sheet;
    // The window is in drawing units, while paper and printable are in millimetres; place converts
    // from the first to the others.
    Rect window;
    Paper paper;
    Rect printable;
    Placement place;
    // Kept beside place.scale because the scale mode may pick another scale while GetFitScale
    // still reports this one. Zero means there is no fit, for example when the margins use up the
    // paper.
    double fit = 0;
};

bool Finite(double v) { return std::isfinite(v); }

// Reads a box as a flat rectangle and drops z. Empty, infinite, non-finite and unreadable boxes
// all come back as nullopt, so callers have a single case to handle.
std::optional<Rect> BoxRect(IBox* box) {
    // Starts as empty, so a box that reports success without writing its answer is still turned
    // down.
    VARIANT_BOOL empty = VARIANT_TRUE, infinite = VARIANT_FALSE;
    if (!box || FAILED(box->IsEmpty(&empty)) || empty || FAILED(box->IsInfinityBox(&infinite)) || infinite)
        return std::nullopt;
    double x0, y0, z0, x1, y1, z1;
    if (FAILED(box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1))) return std::nullopt;
    if (!Finite(x0) || !Finite(y0) || !Finite(x1) || !Finite(y1)) return std::nullopt;
    return Rect::Of(x0, y0, x1, y1);
}

std::optional<Rect> SheetExtents(IQnDbPaper* sheet) {
    ComPtr<IBox> box;
    if (FAILED(sheet->GetExtents(&box))) return std::nullopt;
    return BoxRect(box);
}

std::optional<Rect> SheetViewWindow(IQnDbPaper* sheet) {
    double x, y, w, h;
    // A view without a positive width and height is no window at all here, whereas PutWindow and
    // PutViewArea accept flat ones and leave them to Widened.
    if (FAILED(sheet->GetViewWindow(&x, &y, &w, &h)) || !(w > 0) || !(h > 0) || !Finite(x) || !Finite(y) ||
        !Finite(w) || !Finite(h))
        return std::nullopt;
    return Rect{x, y, x + w, y + h};
}

// A window that is a point becomes a unit square around it.
Rect Widened(Rect r) {
    // Only a point is widened. A line keeps its zero side, since FitScale can work from the other
    // one. The point (5, 5) becomes 4.5 to 5.5 both ways, which gives FitScale sides to divide by.
    if (!(r.Width() > 0) && !(r.Height() > 0)) {
        r.x0 -= 0.5, r.x1 += 0.5, r.y0 -= 0.5, r.y1 += 0.5;
    }
    return r;
}

std::wstring UserName() {
    // LOGNAME is tried only when USER is unset or empty. With neither, the author put on the page
    // is blank.
    for (const char* var : {"USER", "LOGNAME"})
        if (const char* v = std::getenv(var); v && *v) return qn::FromUtf8(v);
    return {};
}

HRESULT CopyText(const std::wstring& s, BSTR* out) { return qn::Bstr::CopyOut(s, out); }

// One object serves two interfaces: IQnPrintManager collects the settings, the drawing and the
// preview state, and IQnPrintJob turns them into pages. No page list is kept up to date between
// calls. Methods that need pages call Layout, which works them out again from the current fields,
// so a setter only has to store its value. The price is that a page index is good only as long as
// the settings, sheets and frames stay as they are.
class PrintManager : public detail::PrintRoot, public IQnPrintManager, public IQnPrintJob {
public:
    QN_BEGIN_INTERFACE_MAP(PrintManager)
        QN_INTERFACE_ENTRY(IQnPrintManager)
        QN_INTERFACE_ENTRY(IQnPrintJob)
    QN_END_INTERFACE_MAP()

    // --- 1 ---------------------------------------------------------------------------
    HRESULT LoadStyleFile(BSTR path) override {
        return Call(L"LoadStyleFile", [&]() -> HRESULT {
            if (!path || !SysStringLen(path)) return E_INVALIDARG;
            return ReadStyleFile(qn::ToWString(path), &s_);
        });
    }
    HRESULT SaveStyleFile(BSTR path) override {
        return Call(L"SaveStyleFile", [&]() -> HRESULT {
            if (!path || !SysStringLen(path)) return E_INVALIDARG;
            return WriteStyleFile(qn::ToWString(path), s_);
        });
    }
    HRESULT PutPrintInfo(const QnPrintInfo* info) override {
        return Call(L"PutPrintInfo", [&] {
            infoSet_ = info != nullptr;
            info_ = info ? *info : QnPrintInfo{};  // a copy: the caller may delete its record
            return S_OK;
        });
    }
    // Draws the current preview page through whatever camera the device already has; unlike
    // RenderOnto it sets no viewport, background or scene. The database passed must be the bound
    // one. A missing device gives E_UNEXPECTED, and a job without pages gives S_FALSE with nothing
    // drawn.
    HRESULT PreviewDraw(IQnDataBase* database) override {
        return Call(L"PreviewDraw", [&]() -> HRESULT {
            if (!database) return E_POINTER;
            if (!db_ || !SameObject(database, db_)) return E_INVALIDARG;
            if (!device_) return E_UNEXPECTED;
            auto pages = Layout();
            if (pages.empty()) return S_FALSE;
            // The page count may have shrunk since previewPage_ was set, so the index is clamped
            // for this drawing only and the stored page stays as it is. Page 4 of a job that now
            // has 2 pages draws index 1.
            const LONG index = std::clamp<LONG>(previewPage_, 0, static_cast<LONG>(pages.size()) - 1);
            QnPrintPage page = Describe(pages, index, true);
            return Draw(page, device_);
        });
    }

    // --- 2 ---------------------------------------------------------------------------
    HRESULT PutDevMode(HGLOBAL h) override { return Call(L"PutDevMode", [&] { return PutBlock(devMode_, h); }); }
    // Hands out the very handle held here and not a copy, so a caller should not count on it after
    // the next PutDevMode or LoadState.
    HRESULT GetDevMode(HGLOBAL* h) override { return Call(L"GetDevMode", [&] { return GetBlock(devMode_, h); }); }
    HRESULT PutDevNames(HGLOBAL h) override { return Call(L"PutDevNames", [&] { return PutBlock(devNames_, h); }); }
    HRESULT GetDevNames(HGLOBAL* h) override { return Call(L"GetDevNames", [&] { return GetBlock(devNames_, h); }); }
    // This device serves PreviewDraw alone; the page rendering methods take or create their own.
    HRESULT PutGiDevice(IQnGiDevice* device) override {
        return Call(L"PutGiDevice", [&] {
            device_ = device;
            return S_OK;
        });
    }

    // --- 3 ---------------------------------------------------------------------------
#define QN_PM_LONG_PAIR(Name, member, range)                                                      \
    HRESULT Put##Name(LONG v) override {                                                          \
        return Call(L"Put" #Name, [&] { return SetLong(member, v, range); });                     \
    }                                                                                             \
    HRESULT Get##Name(LONG* v) override {                                                         \
        return Call(L"Get" #Name, [&] { return GetLong(member, v); });                            \
    }
    // Each of these lines makes a Put and a Get for one field, both recorded by Call. A Put
    // outside the range returns E_INVALIDARG and leaves the field as it was. The range belongs to
    // the field, so a new value in a mode needs its range widened as well as its case handled in
    // Layout or WindowOf.
    QN_PM_LONG_PAIR(OptionA, s_.optionA, ranges::kSwitch)
    QN_PM_LONG_PAIR(Copies, s_.copies, ranges::kCopies)
    QN_PM_LONG_PAIR(ScaleMode, s_.scaleMode, ranges::kScaleMode)
    QN_PM_LONG_PAIR(PageRange, s_.pageRange, ranges::kPageRange)
    QN_PM_LONG_PAIR(OptionE, s_.optionE, ranges::kSwitch)
    QN_PM_LONG_PAIR(OptionB, s_.optionB, ranges::kSwitch)
    QN_PM_LONG_PAIR(BlackWhite, s_.blackWhite, ranges::kSwitch)
    QN_PM_LONG_PAIR(StyleChoice, s_.styleChoice, ranges::kSwitch)
    QN_PM_LONG_PAIR(PrintContent, s_.printContent, ranges::kPrintContent)
    QN_PM_LONG_PAIR(Placement, s_.placement, ranges::kSwitch)

    // --- 4 ---------------------------------------------------------------------------
    HRESULT PutPaperWidth(LONG v) override {
        return Call(L"PutPaperWidth", [&] { return SetLong(s_.paperWidth, v, ranges::kPaperWidth); });
    }
    HRESULT PutOffsetX(double v) override {
        return Call(L"PutOffsetX", [&] { return SetDouble(s_.offsetX, v, ranges::kOffset); });
    }
    HRESULT GetOffsetX(double* v) override { return Call(L"GetOffsetX", [&] { return GetDouble(s_.offsetX, v); }); }
    HRESULT PutOffsetY(double v) override {
        return Call(L"PutOffsetY", [&] { return SetDouble(s_.offsetY, v, ranges::kOffset); });
    }
    HRESULT GetOffsetY(double* v) override {
        return Call(L"GetOffsetY", [&]() -> HRESULT {
            if (!v) return E_POINTER;
            *v = -s_.offsetY;
            return S_OK;
        });
    }

    // --- 5 ---------------------------------------------------------------------------
    HRESULT PutDataBase(IQnDataBase* database) override {
        return Call(L"PutDataBase", [&] {
            // Putting the same database again keeps the preview page, so a host may repeat the
            // call freely. The comparison has to come before db_ is overwritten.
            if (!SameObject(database, db_)) {
                previewPage_ = 0;
                pagesKept_.clear();  // they hold the drawing let go of
            }
            db_ = database;
            return S_OK;
        });
    }
    HRESULT PutCustomScale(double v) override {
        return Call(L"PutCustomScale", [&] { return SetDouble(s_.customScale, v, ranges::kScale); });
    }
    HRESULT GetCustomScale(double* v) override {
        return Call(L"GetCustomScale", [&] { return GetDouble(s_.customScale, v); });
    }
    HRESULT InitNoState() override {
        return Call(L"InitNoState", [&] {
            // The reset comes first, so that a plot scale found on the sheet replaces whatever
            // custom scale the reset leaves.
            ResetJobSettings(s_);
            // A sheet that keeps a plot scale starts the custom scale from it.
            if (auto draft = QueryTo<IQnDbDraft>(db_.Get())) {
                ComPtr<IQnDbPaper> sheet;
                ComPtr<IQnPlotRecord> record;
                double scale = 0;
                // Each step runs only if the one before it succeeded. The scale must also pass the
                // range that PutCustomScale applies, so a sheet cannot bring in a value a caller
                // could not set. If any step fails, the reset value stands.
                if (SUCCEEDED(draft->GetCurPaper(&sheet)) && sheet && SUCCEEDED(sheet->GetPlotRecord(&record)) &&
                    record && SUCCEEDED(record->get_Scale(&scale)) && ranges::kScale.Holds(scale) && Finite(scale))
                    s_.customScale = scale;
            }
            return S_OK;
        });
    }
    HRESULT PutViewArea(double leftX, double bottomY, double width, double height) override {
        return Call(L"PutViewArea", [&]() -> HRESULT {
            // A zero width or height is accepted here; Layout later widens a view that is a single
            // point.
            if (!Finite(leftX) || !Finite(bottomY) || !Finite(width) || !Finite(height) || width < 0 || height < 0)
                return E_INVALIDARG;
            // Stored as corners like the other windows, so WindowOf can return it unchanged.
            // WindowOf uses it only while the page range is 1.
            view_ = Rect{leftX, bottomY, leftX + width, bottomY + height};
            viewSet_ = true;
            return S_OK;
        });
    }

    // --- 6 ---------------------------------------------------------------------------
    HRESULT PutStyleName(BSTR name) override {
        return Call(L"PutStyleName", [&] { return SetText(s_.styleName, name, ranges::kMaxName); });
    }
    HRESULT GetStyleName(BSTR* name) override {
        return Call(L"GetStyleName", [&] { return CopyText(s_.styleName, name); });
    }
    // Both directions go through Page, which answers S_FALSE at either end of the job and stays on
    // the current page.
    HRESULT NextSheet() override { return Call(L"NextSheet", [&] { return Page(+1); }); }
    HRESULT PrevSheet() override { return Call(L"PrevSheet", [&] { return Page(-1); }); }
    QN_PM_LONG_PAIR(UseStyle, s_.useStyle, ranges::kSwitch)
    HRESULT PutMode(LONG v) override { return Call(L"PutMode", [&] { return SetLong(mode_, v, ranges::kMode); }); }

    // --- 7 ---------------------------------------------------------------------------
    HRESULT PutWindow(double minX, double minY, double maxX, double maxY) override {
        return Call(L"PutWindow", [&]() -> HRESULT {
            if (!Finite(minX) || !Finite(minY) || !Finite(maxX) || !Finite(maxY)) return E_INVALIDARG;
            // The corners may come in any order: (10, 8) and (2, 3) are stored as 2, 3, 10, 8. The
            // page range has to be 3 for this window to be used.
            window_ = Rect::Of(minX, minY, maxX, maxY);
            windowSet_ = true;
            return S_OK;
        });
    }
    HRESULT GetDataBase(IQnDataBase** database) override {
        return Call(L"GetDataBase", [&]() -> HRESULT {
            if (!database) return E_POINTER;
            db_.CopyTo(database);
            // An unbound manager is not an error; S_FALSE tells the caller that there is no
            // database to use.
            return db_ ? S_OK : S_FALSE;
        });
    }

    // --- 8 ---------------------------------------------------------------------------
    HRESULT PutRenderer(IQnPrintRenderer* renderer) override {
        return Call(L"PutRenderer", [&] {
            renderer_ = renderer;
            return S_OK;
        });
    }
    // Ends the binding to a host but not the configuration: the settings in s_, the two device
    // blocks, the frames and the call log all stay for the next session.
    HRESULT EndSession() override {
        return Call(L"EndSession", [&] {
            mode_ = 0;
            db_ = nullptr;
            sheets_ = nullptr;
            renderer_ = nullptr;
            device_ = nullptr;
            // The rectangles keep their old numbers. These flags alone make WindowOf ignore them
            // until a new window or view is put.
            windowSet_ = viewSet_ = false;
            previewPage_ = 0;
            infoSet_ = false;
            info_ = QnPrintInfo{};
            return S_OK;
        });
    }
    HRESULT LoadState(IStream* stream) override {
        return Call(L"LoadState", [&]() -> HRESULT {
            if (!stream) return E_POINTER;
            // Everything is read into copies first and moved into the members only once no step
            // can fail any more. A damaged stream or a failed allocation therefore leaves the
            // settings and the device blocks as they were.
            PrintSettings next = s_;
            HRESULT hr = ReadSettingsState(stream, &next);
            if (FAILED(hr)) return hr;
            qn::os::GlobalBlock mode, names;
            // Empty bytes mean that no block was saved, which leaves mode empty and replaces the
            // current block with none. An empty result for bytes that do exist is a failed
            // allocation.
            if (!next.devMode.empty() && !(mode = BlockOf(next.devMode))) return E_OUTOFMEMORY;
            if (!next.devNames.empty() && !(names = BlockOf(next.devNames))) return E_OUTOFMEMORY;
            // The live copies are devMode_ and devNames_. Clearing the bytes here keeps s_ from
            // holding a second copy that would go stale at the next PutDevMode.
            next.devMode.clear();
            next.devNames.clear();
            s_ = std::move(next);
            devMode_ = std::move(mode);
            devNames_ = std::move(names);
            return S_OK;
        });
    }
    HRESULT SaveState(IStream* stream) override {
        return Call(L"SaveState", [&]() -> HRESULT {
            if (!stream) return E_POINTER;
            // The reverse of LoadState: the blocks are turned into bytes in a temporary copy, so
            // s_ itself never carries them.
            PrintSettings out = s_;
            out.devMode = BytesOf(devMode_);
            out.devNames = BytesOf(devNames_);
            return WriteSettingsState(stream, out);
        });
    }
    HRESULT GetPreviewPrompt(BSTR* prompt) override {
        return Call(L"GetPreviewPrompt", [&]() -> HRESULT {
            auto pages = Layout();
            // An empty job still gets a text and a success code, so the host has something to
            // show.
            if (pages.empty()) return CopyText(L"Nothing to print: the print area is empty.", prompt);
            const LONG index = std::clamp<LONG>(previewPage_, 0, static_cast<LONG>(pages.size()) - 1);
            qn::Bstr name;
            // Without a sheet, or if the sheet gives no name, the prompt shows an empty pair of
            // quotes.
            if (pages[index].sheet) pages[index].sheet->get_Name(name.Out());
            return CopyText(fmt::format(L"Print preview: page {} of {} (sheet \"{}\"). Page up and page down turn "
                                        L"the pages.",
                                        index + 1, pages.size(), name.View()),
                            prompt);
        });
    }
    // Fits the page numbers in info_ to the job as it is laid out now, for the host to read back
    // with GetPrintInfo. The numbers in the record start at 1, while previewPage_ starts at 0.
    HRESULT PreparePrint() override {
        return Call(L"PreparePrint", [&] {
            const auto pages = Layout();
            const UINT count = static_cast<UINT>(pages.size());
            previewPage_ = count ? std::clamp<LONG>(previewPage_, 0, static_cast<LONG>(count) - 1) : 0;
            info_.minPage = 1;
            info_.maxPage = count;
            // The order matters, since toPage is clamped against the new fromPage. With 3 pages, 0
            // to 0 becomes 1 to 1, and 5 to 2 becomes 3 to 3. The inner maximum keeps the upper
            // bound at 1 for an empty job, because std::clamp needs its low bound to be no greater
            // than its high one.
            info_.fromPage = std::clamp<UINT>(info_.fromPage, 1, std::max<UINT>(count, 1));
            info_.toPage = std::clamp<UINT>(info_.toPage, info_.fromPage, std::max<UINT>(count, 1));
            info_.currentPage = static_cast<UINT>(previewPage_) + 1;
            return S_OK;
        });
    }

    // --- 9 ---------------------------------------------------------------------------
    HRESULT GetView(double* leftX, double* bottomY, double* width, double* height) override {
        return Call(L"GetView", [&]() -> HRESULT {
            if (!leftX || !bottomY || !width || !height) return E_POINTER;
            auto pages = Layout();
            if (pages.empty()) return S_FALSE;
            const Laid& p = pages[CurrentIndex(pages)];
            // Safe as a divisor below: Layout replaces any scale that is not positive and finite
            // with 1.
            const double s = p.place.scale;
            // Leaves 5 % of the longer side free around the paper. Paper positions are turned back
            // into drawing units by (paper - origin) / scale. For A4 upright with originX 10 and
            // scale 0.5, the border is 14.85 mm, the left edge (-14.85 - 10) / 0.5 = -49.7 and the
            // width 239.7 / 0.5 = 479.4.
            const double border = 0.05 * std::max(p.paper.width, p.paper.height);
            *leftX = (-border - p.place.originX) / s;
            *bottomY = (-border - p.place.originY) / s;
            *width = (p.paper.width + 2 * border) / s;
            *height = (p.paper.height + 2 * border) / s;
            return S_OK;
        });
    }
    QN_PM_LONG_PAIR(ShowMark, s_.showMark, ranges::kSwitch)
    HRESULT GetFitScale(double* scale) override {
        return Call(L"GetFitScale", [&]() -> HRESULT {
            if (!scale) return E_POINTER;
            auto pages = Layout();
            // The test for an empty job has to come first, because CurrentIndex needs at least one
            // page. A fit of zero is reported as S_FALSE and never as a scale.
            if (pages.empty() || !(pages[CurrentIndex(pages)].fit > 0)) return S_FALSE;
            *scale = pages[CurrentIndex(pages)].fit;
            return S_OK;
        });
    }
    HRESULT PutSheetColl(IQnDbObjColl* sheets) override {
        return Call(L"PutSheetColl", [&] {
            sheets_ = sheets;
            // The old page number means nothing in a new set of sheets, so the preview starts
            // again at the first page.
            previewPage_ = 0;
            return S_OK;
        });
    }
    HRESULT GetPrintedExtent(double* x, double* y, double* first, double* second, LONG flag) override {
        return Call(L"GetPrintedExtent", [&]() -> HRESULT {
            if (!x || !y || !first || !second) return E_POINTER;
            auto pages = Layout();
            if (pages.empty()) return S_FALSE;
            const Laid& p = pages[CurrentIndex(pages)];
            // With a flag the two sizes are measured on the paper in millimetres, otherwise in
            // drawing units: 380 units at scale 0.5 give 190 mm. The centre point stays in drawing
            // units either way.
            const double k = flag ? p.place.scale : 1.0;
            *x = (p.window.x0 + p.window.x1) / 2;
            *y = (p.window.y0 + p.window.y1) / 2;
            *first = p.window.Height() * k;
            *second = p.window.Width() * k;
            return S_OK;
        });
    }

    // --- 10 --------------------------------------------------------------------------
    QN_PM_LONG_PAIR(VirtualPrinter, s_.virtualPrinter, ranges::kSwitch)
    HRESULT PutPlotDriverPath(BSTR path) override {
        return Call(L"PutPlotDriverPath", [&] { return SetText(s_.plotDriverPath, path, ranges::kMaxPath); });
    }
    HRESULT GetPlotDriverPath(BSTR* path) override {
        return Call(L"GetPlotDriverPath", [&] { return CopyText(s_.plotDriverPath, path); });
    }
    QN_PM_LONG_PAIR(ForcePortrait, s_.forcePortrait, ranges::kSwitch)
    QN_PM_LONG_PAIR(Watermark, s_.watermarkOn, ranges::kSwitch)
    QN_PM_LONG_PAIR(WatermarkKind, s_.watermark.kind, ranges::kWmKind)
    HRESULT PutWatermarkText(BSTR text, BSTR font, double height) override {
        return Call(L"PutWatermarkText", [&]() -> HRESULT {
            // All three values are tested before any is stored, so a refused call cannot leave a
            // new text with an old font or height. The other watermark setters keep the same rule.
            // A null string has length 0 for SysStringLen and passes the length test.
            if (SysStringLen(text) > ranges::kMaxWatermarkText || SysStringLen(font) > ranges::kMaxName ||
                !Finite(height) || !ranges::kWmHeight.Holds(height))
                return E_INVALIDARG;
            s_.watermark.text = qn::ToWString(text);
            s_.watermark.font = qn::ToWString(font);
            s_.watermark.height = height;
            return S_OK;
        });
    }
    HRESULT GetWatermarkText(BSTR* text, BSTR* font, double* height) override {
        return Call(L"GetWatermarkText", [&]() -> HRESULT {
            if (!text || !font || !height) return E_POINTER;
            // Both strings are built before an output is written, so an exception while building
            // the second leaves the caller's variables alone. Detach then passes ownership to the
            // caller, who has to free them.
            qn::Bstr t(s_.watermark.text), f(s_.watermark.font);
            *text = t.Detach();
            *font = f.Detach();
            *height = s_.watermark.height;
            return S_OK;
        });
    }
    HRESULT PutWatermarkImage(BSTR path, double scale) override {
        return Call(L"PutWatermarkImage", [&]() -> HRESULT {
            if (SysStringLen(path) > ranges::kMaxPath || !Finite(scale) || !ranges::kWmScale.Holds(scale))
                return E_INVALIDARG;
            s_.watermark.imagePath = qn::ToWString(path);
            s_.watermark.imageScale = scale;
            return S_OK;
        });
    }
    HRESULT GetWatermarkImage(BSTR* path, double* scale) override {
        return Call(L"GetWatermarkImage", [&]() -> HRESULT {
            if (!path || !scale) return E_POINTER;
            HRESULT hr = CopyText(s_.watermark.imagePath, path);
            // The scale is written only after the path was copied, so a failed call does not hand
            // over half an answer.
            if (SUCCEEDED(hr)) *scale = s_.watermark.imageScale;
            return hr;
        });
    }
    HRESULT PutWatermarkPosition(LONG preset, double x, double y) override {
        return Call(L"PutWatermarkPosition", [&]() -> HRESULT {
            if (!ranges::kWmPreset.Holds(preset) || !Finite(x) || !Finite(y) || !ranges::kWmShift.Holds(x) ||
                !ranges::kWmShift.Holds(y))
                return E_INVALIDARG;
            s_.watermark.preset = preset;
            s_.watermark.x = x;
            s_.watermark.y = y;
            return S_OK;
        });
    }
    HRESULT GetWatermarkPosition(LONG* preset, double* x, double* y) override {
        return Call(L"GetWatermarkPosition", [&]() -> HRESULT {
            if (!preset || !x || !y) return E_POINTER;
            *preset = s_.watermark.preset;
            *x = s_.watermark.x;
            *y = s_.watermark.y;
            return S_OK;
        });
    }
    HRESULT PutWatermarkStyle(LONG choiceB, double angle, double transparency) override {
        return Call(L"PutWatermarkStyle", [&]() -> HRESULT {
            if (!ranges::kSwitch.Holds(choiceB) || !Finite(angle) || !Finite(transparency) ||
                !ranges::kWmAngle.Holds(angle) || !ranges::kWmTransparency.Holds(transparency))
                return E_INVALIDARG;
            s_.watermark.choiceB = choiceB;
            s_.watermark.angle = angle;
            s_.watermark.transparency = transparency;
            return S_OK;
        });
    }
    HRESULT GetWatermarkStyle(LONG* choiceB, double* angle, double* transparency) override {
        return Call(L"GetWatermarkStyle", [&]() -> HRESULT {
            if (!choiceB || !angle || !transparency) return E_POINTER;
            *choiceB = s_.watermark.choiceB;
            *angle = s_.watermark.angle;
            *transparency = s_.watermark.transparency;
            return S_OK;
        });
    }
    // This switch lives outside s_, so SaveState does not store it and LoadState does not change
    // it. The same holds for SmartPreviewState and Mode.
    QN_PM_LONG_PAIR(WatermarkPreview, wmPreview_, ranges::kSwitch)
    QN_PM_LONG_PAIR(WatermarkChoiceA, s_.watermark.choiceA, ranges::kSwitch)

    // --- 11 --------------------------------------------------------------------------
    QN_PM_LONG_PAIR(OptionV, s_.optionV, ranges::kOptionV)
    QN_PM_LONG_PAIR(SmartPreviewState, smartState_, ranges::kSmartState)
    HRESULT PutFrames(VARIANT frames) override {
        return Call(L"PutFrames", [&]() -> HRESULT {
            // An empty or null variant, like an array variant without an array, clears the frames
            // and is not an error.
            if (frames.vt == VT_EMPTY || frames.vt == VT_NULL) {
                frames_.clear();
                return S_OK;
            }
            // Only a plain array of doubles held by value is taken; arrays by reference or of
            // variants are refused.
            if (frames.vt != (VT_ARRAY | VT_R8)) return E_INVALIDARG;
            if (!frames.parray) {
                frames_.clear();
                return S_OK;
            }
            SAFEARRAY* sa = frames.parray;
            VARTYPE vt = VT_EMPTY;
            LONG lo = 0, hi = -1;
            // The variant's tag is only a claim about the array, so the element type is asked of
            // the array itself before its data is read as doubles. A second dimension would make
            // the bounds below describe only a part of it.
            if (SafeArrayGetDim(sa) != 1 || FAILED(SafeArrayGetVartype(sa, &vt)) || vt != VT_R8 ||
                FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi)))
                return E_INVALIDARG;
            // Worked out in 64 bits, since the distance between two LONG bounds can exceed a LONG.
            // An empty array has its upper bound one below the lower one, which gives 0. Any lower
            // bound is fine: 1 to 8 gives 8 values, or two frames.
            const long long n = static_cast<long long>(hi) - lo + 1;
            if (n < 0 || static_cast<unsigned long long>(n) > kMaxFrameValues) return E_INVALIDARG;
            void* data = nullptr;
            if (FAILED(SafeArrayAccessData(sa, &data))) return E_INVALIDARG;
            const auto* d = static_cast<const double*>(data);
            // The values are copied because the array belongs to the caller. Non-finite numbers
            // are let in here and skipped by Layout.
            std::vector<double> copy(d, d + n);
            SafeArrayUnaccessData(sa);
            frames_ = std::move(copy);
            previewPage_ = 0;
            return S_OK;
        });
    }
    HRESULT GetFrames(VARIANT* frames) override {
        return Call(L"GetFrames", [&]() -> HRESULT {
            if (!frames) return E_POINTER;
            VariantInit(frames);
            // Without frames the caller gets an empty variant and S_OK, which PutFrames accepts
            // back as "no frames".
            if (frames_.empty()) return S_OK;
            SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(frames_.size()));
            if (!sa) return E_OUTOFMEMORY;
            void* data = nullptr;
            if (FAILED(SafeArrayAccessData(sa, &data))) {
                SafeArrayDestroy(sa);
                return E_OUTOFMEMORY;
            }
            std::copy(frames_.begin(), frames_.end(), static_cast<double*>(data));
            SafeArrayUnaccessData(sa);
            // The variant is filled in only once the array is complete, so a failure above leaves
            // it empty. From here on the caller owns the array and frees it with VariantClear.
            frames->vt = VT_ARRAY | VT_R8;
            frames->parray = sa;
            return S_OK;
        });
    }
    QN_PM_LONG_PAIR(SmartPlotOrder, s_.smartPlotOrder, ranges::kOrder)
    HRESULT PutOutputFolder(BSTR folder) override {
        return Call(L"PutOutputFolder", [&] { return SetText(s_.outputFolder, folder, ranges::kMaxPath); });
    }
    HRESULT GetOutputFolder(BSTR* folder) override {
        return Call(L"GetOutputFolder", [&] { return CopyText(s_.outputFolder, folder); });
    }
    HRESULT PutFileNamePart(BSTR part) override {
        return Call(L"PutFileNamePart", [&] { return SetText(s_.fileNamePart, part, ranges::kMaxName); });
    }
    HRESULT GetFileNamePart(BSTR* part) override {
        return Call(L"GetFileNamePart", [&] { return CopyText(s_.fileNamePart, part); });
    }
    QN_PM_LONG_PAIR(CombinedJob, s_.combinedJob, ranges::kSwitch)

    // --- 12 --------------------------------------------------------------------------
    HRESULT GetDevicePresent(LONG* present) override {
        return Call(L"GetDevicePresent", [&]() -> HRESULT {
            if (!present) return E_POINTER;
            // A virtual printer counts as present without any block; a system printer needs a
            // DEVMODE that carries a device name.
            auto dm = qn::os::ReadDevMode(devMode_.Get());
            *present = (s_.virtualPrinter || (dm && dm->dmDeviceName[0])) ? 1 : 0;
            return S_OK;
        });
    }

    // --- 13 --------------------------------------------------------------------------
    QN_PM_LONG_PAIR(PdfDriverFlag, s_.pdfFlag, ranges::kSwitch)
    QN_PM_LONG_PAIR(PdfDriverValue1, s_.pdfValue1, ranges::kDriverValue)
    QN_PM_LONG_PAIR(PdfDriverValue2, s_.pdfValue2, ranges::kDriverValue)
    QN_PM_LONG_PAIR(MarginsOn, s_.marginsOn, ranges::kSwitch)
#undef QN_PM_LONG_PAIR
    HRESULT PutMargins(double top, double bottom, double left, double right) override {
        return Call(L"PutMargins", [&]() -> HRESULT {
            // This order, top, bottom, left, right, is the one PrintableArea reads by index, so
            // the two must change together. The stored margins are replaced only after all four
            // have passed.
            const double m[4] = {top, bottom, left, right};
            for (double v : m)
                if (!Finite(v) || !ranges::kMargin.Holds(v)) return E_INVALIDARG;
            std::copy(m, m + 4, s_.margins);
            return S_OK;
        });
    }
    HRESULT GetMargins(double* top, double* bottom, double* left, double* right) override {
        return Call(L"GetMargins", [&]() -> HRESULT {
            if (!top || !bottom || !left || !right) return E_POINTER;
            *top = s_.margins[0];
            *bottom = s_.margins[1];
            *left = s_.margins[2];
            *right = s_.margins[3];
            return S_OK;
        });
    }
    HRESULT PutPrinterName(BSTR name) override {
        return Call(L"PutPrinterName", [&] { return SetText(s_.printerName, name, ranges::kMaxName); });
    }

    // --- IQnPrintJob -----------------------------------------------------------------
    HRESULT GetPageCount(LONG* count) override {
        if (!count) return E_POINTER;
        return qn::ComGuard([&] {
            *count = static_cast<LONG>(Layout().size());
            return S_OK;
        });
    }
    HRESULT GetPage(LONG index, QnPrintPage* page) override {
        if (!page) return E_POINTER;
        return qn::ComGuard([&]() -> HRESULT {
            // The layout is kept in a member because the page passed out is filled from bare
            // database and sheet pointers. The references in pagesKept_ outlive this call and last
            // until the next GetPage or until another database is put, so a caller should be done
            // with one page before asking for the next.
            pagesKept_ = Layout();
            if (index < 0 || index >= static_cast<LONG>(pagesKept_.size())) return E_INVALIDARG;
            *page = Describe(pagesKept_, index, false);
            return S_OK;
        });
    }
    // Draws into the caller's device at whatever size it has. The paper is stretched to fill that
    // surface, so the device needs the paper's proportions for a true picture.
    HRESULT RenderPage(LONG index, IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        return qn::ComGuard([&]() -> HRESULT {
            auto pages = Layout();
            if (index < 0 || index >= static_cast<LONG>(pages.size())) return E_INVALIDARG;
            return RenderOnto(pages, index, device);
        });
    }
    HRESULT WritePages(BSTR path, LONG format, LONG first, LONG count, double dpi) override {
        if (!path || !SysStringLen(path)) return E_INVALIDARG;
        return qn::ComGuard([&]() -> HRESULT {
            auto pages = Layout();
            const LONG total = static_cast<LONG>(pages.size());
            // A negative count means all pages from first on: with 5 pages and first 2 it becomes
            // 3. If first is already at or past the end, the result is not positive and the next
            // test refuses it.
            if (count < 0) count = total - first;
            if (first < 0 || count <= 0 || first + count > total) return E_INVALIDARG;
            const std::string native = qn::os::NativePath(qn::ToWString(path));
            if (format == QNGI_FORMAT_PDF) return WritePdf(pages, first, count, native);
            // A PNG holds a single page, so a longer range is refused and not cut short. The dpi
            // matters only here, since PDF pages are drawn as vectors.
            if (format == QNGI_FORMAT_PNG && count == 1) return WritePng(pages, first, native, dpi);
            return E_INVALIDARG;
        });
    }
    HRESULT GetPrintInfo(QnPrintInfo* info) override {
        if (!info) return E_POINTER;
        *info = info_;
        return S_OK;
    }
    HRESULT PaintPage(LONG index, void* cairoContext) override {
        if (!cairoContext) return E_POINTER;
        return qn::ComGuard([&]() -> HRESULT {
            auto pages = Layout();
            if (index < 0 || index >= static_cast<LONG>(pages.size())) return E_INVALIDARG;
            return PaintOnto(pages, index, static_cast<cairo_t*>(cairoContext));
        });
    }
    HRESULT RenderPageBits(LONG index, LONG width, LONG height, BYTE* pixels, LONG stride) override {
        if (!pixels) return E_POINTER;
        return qn::ComGuard([&]() -> HRESULT {
            auto pages = Layout();
            if (index < 0 || index >= static_cast<LONG>(pages.size())) return E_INVALIDARG;
            return RenderBits(pages, index, width, height, pixels, stride);
        });
    }
    // Reading or clearing the log is not itself recorded, so a caller can inspect it without
    // changing it.
    HRESULT GetCallCount(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(log_.size());
        return S_OK;
    }
    HRESULT GetCall(LONG index, BSTR* name) override {
        if (!name) return E_POINTER;
        if (index < 0 || index >= static_cast<LONG>(log_.size())) return E_INVALIDARG;
        return CopyText(log_[static_cast<std::size_t>(index)], name);
    }
    HRESULT ClearCalls() override {
        log_.clear();
        return S_OK;
    }

private:
    // Wraps the body of the manager's methods: it records the name, then runs the body inside
    // ComGuard, where the recording is covered too.
    template <class F>
    HRESULT Call(const wchar_t* name, F&& body) {
        return qn::ComGuard([&]() -> HRESULT {
            // The name is recorded before the body runs, so calls that are refused or fail appear
            // in the log as well.
            if (log_.size() < kMaxLog) log_.emplace_back(name);
            return body();
        });
    }
    static HRESULT SetLong(LONG& member, LONG v, Range r) {
        // A LONG has 32 bits and converts to double exactly, so one Range type can serve both
        // kinds of setting without rounding at its limits.
        if (!r.Holds(static_cast<double>(v))) return E_INVALIDARG;
        member = v;
        return S_OK;
    }
    static HRESULT GetLong(LONG member, LONG* v) {
        if (!v) return E_POINTER;
        *v = member;
        return S_OK;
    }
    static HRESULT SetDouble(double& member, double v, Range r) {
        // Finiteness is tested apart from the range, so that no NaN or infinity reaches the layout
        // arithmetic.
        if (!Finite(v) || !r.Holds(v)) return E_INVALIDARG;
        member = v;
        return S_OK;
    }
    static HRESULT GetDouble(double member, double* v) {
        if (!v) return E_POINTER;
        *v = member;
        return S_OK;
    }
    static HRESULT SetText(std::wstring& member, BSTR v, std::size_t max) {
        // The limit counts characters, not bytes, and a text that is too long is refused and never
        // cut. A null string counts as length 0.
        if (SysStringLen(v) > max) return E_INVALIDARG;
        member = qn::ToWString(v);
        return S_OK;
    }
    static HRESULT PutBlock(qn::os::GlobalBlock& block, HGLOBAL h) {
        // A null handle skips both tests and empties the block, which is how a caller takes a
        // printer setting back.
        if (h && GlobalSize(h) > ranges::kMaxDevBlock) return E_INVALIDARG;
        if (h && !IsLiveBlock(h)) return E_HANDLE;
        block.Reset(h);
        return S_OK;
    }
    // Tests a handle by locking it: one that cannot be locked yields no pointer. The guard is a
    // temporary, so the lock ends with the expression.
    static bool IsLiveBlock(HGLOBAL h) { return qn::os::GlobalLockGuard<unsigned char>(h).Get() != nullptr; }
    static HRESULT GetBlock(const qn::os::GlobalBlock& block, HGLOBAL* h) {
        if (!h) return E_POINTER;
        *h = block.Get();
        return S_OK;
    }
    static std::vector<std::uint8_t> BytesOf(const qn::os::GlobalBlock& block) {
        qn::os::GlobalLockGuard<std::uint8_t> p(block.Get());
        // No block gives no bytes, which is the form LoadState reads back as "no block".
        if (!p) return {};
        return std::vector<std::uint8_t>(p.Get(), p.Get() + p.Size());
    }
    // Copies bytes into a new movable block. An empty result means that the memory could not be
    // had or locked, so the caller has to rule out empty input beforehand, as LoadState does.
    static qn::os::GlobalBlock BlockOf(const std::vector<std::uint8_t>& bytes) {
        qn::os::GlobalBlock block(GlobalAlloc(GHND, bytes.size()));
        qn::os::GlobalLockGuard<std::uint8_t> p(block.Get());
        if (!p) return {};
        std::copy(bytes.begin(), bytes.end(), p.Get());
        return block;
    }
    // Two interface pointers to one COM object may differ in value, but asking either for IUnknown
    // must give the same pointer. Comparing those settles identity. A null equals only another
    // null.
    static bool SameObject(IUnknown* a, IUnknown* b) {
        if (!a || !b) return a == b;
        auto ua = QueryTo<IUnknown>(a), ub = QueryTo<IUnknown>(b);
        return ua.Get() == ub.Get();
    }

    // Moves the preview by one page and keeps the page number in info_ in step with it, where
    // numbering starts at 1. An empty job gives S_FALSE in both directions.
    HRESULT Page(int step) {
        auto pages = Layout();
        const LONG next = previewPage_ + step;
        if (next < 0 || next >= static_cast<LONG>(pages.size())) return S_FALSE;
        previewPage_ = next;
        info_.currentPage = static_cast<UINT>(next) + 1;
        return S_OK;
    }
    // Needs at least one page, because with none the upper bound would be -1, below the lower
    // bound, and std::clamp is undefined then. Callers therefore test for an empty job first.
    LONG CurrentIndex(const std::vector<Laid>& pages) const {
        return std::clamp<LONG>(previewPage_, 0, static_cast<LONG>(pages.size()) - 1);
    }

    // The sheets the job prints: the sheet collection put, or the bound database's
    // current sheet.
    std::vector<ComPtr<IQnDbPaper>> Sheets(IQnDbDraft* draft) const {
        std::vector<ComPtr<IQnDbPaper>> out;
        // Objects in the collection that are not sheets are passed over. If none is left, the
        // current sheet stands in, so a collection without sheets does not make the job empty.
        for (const ComPtr<IQnDbObject>& obj : qn::Items(sheets_.Get()))
            if (auto sheet = QueryTo<IQnDbPaper>(obj.Get())) out.push_back(sheet);
        if (out.empty()) {
            ComPtr<IQnDbPaper> current;
            if (SUCCEEDED(draft->GetCurPaper(&current)) && current) out.push_back(current);
        }
        return out;
    }

    std::optional<Rect> WindowOf(IQnDbPaper* sheet) const {
        // The page range picks the window: 1 the view put, 2 the sheet's own view, 3 the window
        // put. A choice that has no window to offer leaves the switch and falls back to the
        // sheet's extents, then to its view. Only a sheet with neither gives nothing, and Layout
        // makes no page for it. Range 4 does not come here, since Layout takes those windows from
        // the frames.
        switch (s_.pageRange) {
            case 1:
                if (viewSet_) return view_;
                break;
            case 2:
                if (auto w = SheetViewWindow(sheet)) return w;
                break;
            case 3:
                if (windowSet_) return window_;
                break;
            default: break;
        }
        if (auto e = SheetExtents(sheet)) return e;
        return SheetViewWindow(sheet);
    }

    // The pages of the job as the settings lay them out.
    std::vector<Laid> Layout() const {
        // Works in two stages: the page range decides which pairs of sheet and window there are,
        // then add computes the geometry of each. Nothing is cached, so the result always matches
        // the current settings. Without a bound draft or a sheet the list is empty, and callers
        // treat that as nothing to print.
        std::vector<Laid> pages;
        auto draft = QueryTo<IQnDbDraft>(db_.Get());
        if (!draft) return pages;
        const auto sheets = Sheets(draft);
        if (sheets.empty()) return pages;
        auto add = [&](IQnDbPaper* sheet, Rect window) {
            Laid p;
            p.db = draft;
            p.sheet = sheet;
            // The widening has to come before the fit, because FitScale returns 0 for a window
            // that is a point.
            p.window = Widened(window);
            p.paper = PaperFromDevMode(qn::os::ReadDevMode(devMode_.Get()), s_.virtualPrinter != 0,
                                       s_.forcePortrait != 0);
            p.printable = PrintableArea(p.paper, s_.marginsOn != 0, s_.margins);
            p.fit = FitScale(p.printable, p.window);
            // Mode 0 fits the window to the area, mode 1 prints one drawing unit as one
            // millimetre, and the remaining mode takes the custom scale.
            double scale = s_.scaleMode == 0 ? p.fit : s_.scaleMode == 1 ? 1.0 : s_.customScale;
            // A fit of 0, as when the margins leave no area, becomes 1. Later code divides by the
            // scale, in RenderOnto and GetView, and relies on this line to do so.
            if (!(scale > 0) || !Finite(scale)) scale = 1.0;
            p.place = PlaceWindow(p.printable, p.window, scale, s_.placement, s_.offsetX, s_.offsetY);
            pages.push_back(std::move(p));
        };
        if (s_.pageRange == 4) {
            // Four values make a frame and an incomplete rest is ignored: 10 values give the
            // frames at 0 and 4, and the last two numbers are dropped.
            for (std::size_t i = 0; i + 4 <= frames_.size(); i += 4) {
                const double* f = &frames_[i];
                // A frame with a non-finite corner yields no page. Its position still counts, so
                // the frames after it keep their sheets.
                if (!Finite(f[0]) || !Finite(f[1]) || !Finite(f[2]) || !Finite(f[3])) continue;
                // The first frame goes to the first sheet, the second to the second, and any
                // surplus to the last one: 5 frames on 2 sheets use sheets 0, 1, 1, 1, 1.
                add(sheets[std::min(i / 4, sheets.size() - 1)], Rect::Of(f[0], f[1], f[2], f[3]));
            }
        } else {
            for (const auto& sheet : sheets)
                if (auto window = WindowOf(sheet)) add(sheet, *window);
        }
        // Reversing comes last, after frames and sheets are paired, so it changes only the order.
        // Page numbers follow the reversed list.
        if (s_.optionB) std::reverse(pages.begin(), pages.end());
        return pages;
    }

    // Flattens one laid page and the current settings into the record a renderer gets. The
    // database and sheet in it come from bare pointers, so the page list passed in has to stay
    // alive while the record is in use.
    QnPrintPage Describe(const std::vector<Laid>& pages, LONG index, bool preview) const {
        const Laid& p = pages[static_cast<std::size_t>(index)];
        QnPrintPage page;
        page.index = index;
        page.count = static_cast<LONG>(pages.size());
        page.database = p.db.Get();
        page.sheet = p.sheet.Get();
        page.area[0] = p.window.x0;
        page.area[1] = p.window.y0;
        page.area[2] = p.window.x1;
        page.area[3] = p.window.y1;
        page.paperWidth = p.paper.width;
        page.paperHeight = p.paper.height;
        page.printable[0] = p.printable.x0;
        page.printable[1] = p.printable.y0;
        page.printable[2] = p.printable.x1;
        page.printable[3] = p.printable.y1;
        page.scale = p.place.scale;
        page.originX = p.place.originX;
        page.originY = p.place.originY;
        page.content = s_.printContent;
        page.frame = s_.optionA;
        // Grey needs three things at once: styles in use, no style named, and style choice 1.
        // Naming a style turns it off.
        page.grey = s_.useStyle && s_.styleName.empty() && s_.styleChoice == 1;
        page.preview = preview;
        page.watermarkOn = s_.watermarkOn != 0 || wmPreview_ != 0;
        page.watermark = s_.watermark;
        qn::Bstr file, sheetName;
        if (p.db) p.db->get_FilePath(file.Out());
        if (p.sheet) p.sheet->get_Name(sheetName.Out());
        page.fileName = qn::os::PathFindFileName(file.View());
        page.sheetName = sheetName.Str();
        page.author = UserName();
        page.time = std::time(nullptr);
        // These are zero unless the paper came from an image printer, and WritePng tells the two
        // cases apart by that.
        page.pixelWidth = p.paper.pixelWidth;
        page.pixelHeight = p.paper.pixelHeight;
        return page;
    }

    // A renderer put by the host takes precedence. The built-in one is created at first need and
    // kept, so it is there again when the host's is taken away. The result is null if it could not
    // be created, which Draw checks.
    IQnPrintRenderer* Renderer() {
        if (renderer_) return renderer_.Get();
        if (!builtin_) CreatePrintRenderer(&builtin_);
        return builtin_.Get();
    }

    HRESULT Draw(const QnPrintPage& page, IQnGiDevice* device) {
        IQnPrintRenderer* r = Renderer();
        if (!r) return E_OUTOFMEMORY;
        // The flags are set again before each page, because the renderer may have been exchanged
        // or the settings changed since the last one.
        r->SetShowMarkFlag(s_.showMark ? VARIANT_TRUE : VARIANT_FALSE);
        r->SetBlackPrint(s_.blackWhite);
        return r->DrawPage(&page, device);
    }

    // The device's surface becomes the paper: the camera shows the paper's rectangle in
    // drawing units, the background is white, then the page is drawn and presented.
    HRESULT RenderOnto(const std::vector<Laid>& pages, LONG index, IQnGiDevice* device) {
        const Laid& p = pages[static_cast<std::size_t>(index)];
        LONG w = 0, h = 0;
        HRESULT hr = device->GetSize(&w, &h);
        if (FAILED(hr)) return hr;
        const double s = p.place.scale;
        hr = device->SetViewport(0, 0, w, h);
        // The camera window is the paper turned back into drawing units, the inverse of origin +
        // scale * point. With origin 10, scale 0.5 and a paper 210 mm wide it runs from -10 / 0.5
        // = -20 to 200 / 0.5 = 400, and 400 maps back to 10 + 200 = 210.
        if (SUCCEEDED(hr))
            hr = device->SetOrtho2D(-p.place.originX / s, (p.paper.width - p.place.originX) / s,
                                    -p.place.originY / s, (p.paper.height - p.place.originY) / s);
        if (FAILED(hr)) return hr;
        // The device may belong to the caller, so its state is read here and put back after the
        // scene; the printing flag is added only in between.
        DWORD state = 0;
        device->GetDeviceState(&state);
        device->SetDeviceState(state | QNGI_STATE_PRINTING);
        device->SetBackgroundColor(QnRGB(255, 255, 255));
        device->BeginScene();
        device->Clear();
        QnPrintPage page = Describe(pages, index, false);
        // The result is held back and not returned at once, so that the scene is closed and the
        // state restored even when the drawing fails.
        hr = Draw(page, device);
        HRESULT end = device->EndScene();
        device->SetDeviceState(state);
        // A drawing error takes precedence over one from EndScene, since the second may only
        // follow from the first.
        return FAILED(hr) ? hr : FAILED(end) ? end : S_OK;
    }

    // Draws a page in vector form on a cairo context whose user space is the paper in
    // points: the page is recorded through a vector device of half points, then replayed.
    HRESULT PaintOnto(const std::vector<Laid>& pages, LONG index, cairo_t* cr) {
        constexpr double kPt = 72.0 / 25.4;
        const Laid& p = pages[static_cast<std::size_t>(index)];
        const double wpt = p.paper.width * kPt, hpt = p.paper.height * kPt;
        // Normally two units a point. Paper longer than about 16383 points, or 5.78 m, would pass
        // the side limit, so the factor shrinks to fit; the 1 taken off leaves room for rounding
        // up. A4 gives 595.28 * 2 = 1190.55, so 1191 units across, and 1683.78, so 1684 up.
        const double fine = std::min(kPdfUnitsPerPoint, (kMaxDeviceSide - 1) / std::max(wpt, hpt));
        ComPtr<IQnGiDevice> device;
        HRESULT hr = qn::gi::CreateVectorDevice(std::max<LONG>(1, static_cast<LONG>(std::ceil(wpt * fine))),
                                                std::max<LONG>(1, static_cast<LONG>(std::ceil(hpt * fine))), &device);
        if (SUCCEEDED(hr)) hr = RenderOnto(pages, index, device);
        void* native = nullptr;
        if (SUCCEEDED(hr)) hr = device->GetNativeContext(&native);
        if (FAILED(hr)) return hr;
        if (!native) return E_FAIL;
        LONG dw = 0, dh = 0;
        device->GetSize(&dw, &dh);
        cairo_save(cr);
        // Uses the device's real size and not the factor above, because its sides were rounded up:
        // 595.28 / 1191 is a little under one half. That makes the picture end exactly at the
        // paper's edge.
        cairo_scale(cr, wpt / dw, hpt / dh);
        // The picture is read from the surface behind the device's own context. The device is
        // released only when this method returns, after the paint.
        cairo_set_source_surface(cr, cairo_get_target(static_cast<cairo_t*>(native)), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        // A cairo context keeps its first error, so this one test covers the calls above.
        return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? S_OK : E_FAIL;
    }

    HRESULT WritePdf(const std::vector<Laid>& pages, LONG first, LONG count, const std::string& path) {
        qn::os::ReplacingFileWriter out;
        HRESULT hr = out.Open(path);
        if (FAILED(hr)) return hr;
        // Carries the writer and its first error through cairo's C callback, which can pass only
        // one pointer and return only a cairo status. It has to outlive the surface's last write.
        struct Sink {
            qn::os::ReplacingFileWriter* out;
            HRESULT hr = S_OK;
        } sink{&out};
        auto write = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
            auto* s = static_cast<Sink*>(closure);
            // After a failed write nothing more is written, so the first error is the one that
            // gets reported.
            if (SUCCEEDED(s->hr)) s->hr = s->out->Write(data, length);
            return SUCCEEDED(s->hr) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
        };
        constexpr double kPt = 72.0 / 25.4;
        const Laid& p0 = pages[static_cast<std::size_t>(first)];
        cairo_surface_t* pdf =
            cairo_pdf_surface_create_for_stream(write, &sink, p0.paper.width * kPt, p0.paper.height * kPt);
        for (LONG i = first; i < first + count && SUCCEEDED(hr); ++i) {
            const Laid& p = pages[static_cast<std::size_t>(i)];
            // The size has to be set before anything is drawn on the page. Doing it for each page
            // lets one file mix paper sizes.
            cairo_pdf_surface_set_size(pdf, p.paper.width * kPt, p.paper.height * kPt);
            cairo_t* cr = cairo_create(pdf);
            hr = PaintOnto(pages, i, cr);
            cairo_show_page(cr);
            cairo_destroy(cr);
        }
        // Finishing the surface writes the rest of the document through the callback, so the
        // surface status and sink.hr are final only after this call. The status has to be read
        // before the surface is destroyed.
        cairo_surface_finish(pdf);
        const cairo_status_t status = cairo_surface_status(pdf);
        cairo_surface_destroy(pdf);
        // Errors are tested from the most telling to the most general: the page drawing, the file
        // write, then cairo itself. Commit is reached only if none failed, so an incomplete PDF is
        // never committed.
        if (FAILED(hr)) return hr;
        if (FAILED(sink.hr)) return sink.hr;
        if (status != CAIRO_STATUS_SUCCESS) return STG_E_WRITEFAULT;
        return out.Commit();
    }

    // Renders a page into caller pixels through an image device of that size.
    HRESULT RenderBits(const std::vector<Laid>& pages, LONG index, LONG w, LONG h, BYTE* pixels, LONG stride) {
        // The sides are checked before the product and the stride, which keeps w * 4 at 131072 at
        // most, well inside a LONG. A stride below the row length, which includes negative ones,
        // is refused.
        if (w <= 0 || h <= 0 || w > kMaxDeviceSide || h > kMaxDeviceSide ||
            static_cast<long long>(w) * h > kMaxDevicePixels || stride < w * 4)
            return E_INVALIDARG;
        ComPtr<IQnGiDevice> device;
        HRESULT hr = qn::gi::CreateImageDevice(w, h, &device);
        if (SUCCEEDED(hr)) hr = RenderOnto(pages, index, device);
        ComPtr<IQnGiImage> image;
        if (SUCCEEDED(hr)) hr = device->GetFrontImage(&image);
        const BYTE* bits = nullptr;
        LONG from = 0;
        if (SUCCEEDED(hr)) hr = image->GetBits(&bits, &from);
        if (FAILED(hr)) return hr;
        // Rows are copied one at a time because the two strides may differ. Bytes between the end
        // of a row and the caller's stride are left untouched.
        for (LONG y = 0; y < h; ++y)
            std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride, bits + static_cast<std::ptrdiff_t>(y) * from,
                        static_cast<std::size_t>(w) * 4);
        return S_OK;
    }

    // Renders one page into an image device and encodes that as a file. The size comes from the
    // printer's pixels if it has them, otherwise from the paper and the dpi.
    HRESULT WritePng(const std::vector<Laid>& pages, LONG index, const std::string& path, double dpi) {
        const Laid& p = pages[static_cast<std::size_t>(index)];
        if (!(dpi > 0) || !Finite(dpi)) dpi = kDefaultDpi;
        long long w = p.paper.pixelWidth, h = p.paper.pixelHeight;
        if (w > 0 && h > 0) {
            // The caller's dpi is dropped here, so that the resolution stored in the file agrees
            // with the scale at which the paper's millimetres were derived from its pixels.
            dpi = kImagePrinterDpi;  // an image printer's raster is its own size
        } else {
            // A4 at 150 dpi gives 210 / 25.4 * 150 = 1240.16, so 1240 pixels across, and 1753.94,
            // so 1754 up.
            w = std::llround(p.paper.width / 25.4 * dpi);
            h = std::llround(p.paper.height / 25.4 * dpi);
        }
        // The limits bound the memory that a large paper or a high dpi can ask for. The product is
        // 64 bits wide and taken only once both sides have passed, so it cannot overflow.
        if (w <= 0 || h <= 0 || w > kMaxDeviceSide || h > kMaxDeviceSide || w * h > kMaxDevicePixels)
            return E_INVALIDARG;
        ComPtr<IQnGiDevice> device;
        HRESULT hr = qn::gi::CreateImageDevice(static_cast<LONG>(w), static_cast<LONG>(h), &device);
        if (SUCCEEDED(hr)) hr = RenderOnto(pages, index, device);
        ComPtr<IQnGiImage> image;
        if (SUCCEEDED(hr)) hr = device->GetFrontImage(&image);
        const BYTE* bits = nullptr;
        LONG stride = 0;
        if (SUCCEEDED(hr)) hr = image->GetBits(&bits, &stride);
        if (FAILED(hr)) return hr;
        qn::os::RasterImage raster;
        raster.width = static_cast<int>(w);
        raster.height = static_cast<int>(h);
        raster.layout = qn::os::PixelLayout::Bgra8Premultiplied;
        // The copy has no padding between rows, while the device's rows may have some, so the loop
        // steps through each side by its own stride.
        raster.stride = static_cast<std::size_t>(w) * 4;
        raster.pixels.resize(raster.stride * static_cast<std::size_t>(h));
        for (long long y = 0; y < h; ++y)
            std::memcpy(raster.pixels.data() + y * raster.stride, bits + y * stride, raster.stride);
        qn::os::EncodeRequest req;
        req.format = qn::os::ImageFormat::Png;
        // Stored in the file so that it opens at the paper's real size: 1240 pixels at 150 dpi
        // measure about 210 mm.
        req.resolution = qn::os::ImageResolution{dpi, dpi};
        return qn::os::EncodeImageFile(raster, req, path).ok() ? S_OK : STG_E_WRITEFAULT;
    }

    // Holds what is saved with the state, apart from the two device blocks, which live in devMode_
    // and devNames_ below.
    PrintSettings s_;
    LONG mode_ = 0;
    LONG smartState_ = 0;
    LONG wmPreview_ = 0;
    // Counts from 0 and may lie past the end after the job has shrunk; code that indexes with it
    // clamps it first.
    LONG previewPage_ = 0;
    bool windowSet_ = false, viewSet_ = false;
    Rect window_, view_;
    // A flat list, four doubles a frame: two opposite corners in any order, in drawing units.
    std::vector<double> frames_;
    qn::os::GlobalBlock devMode_, devNames_;
    ComPtr<IQnDataBase> db_;
    ComPtr<IQnDbObjColl> sheets_;
    // Two separate pointers, so that taking the host's renderer away does not lose the built-in
    // one.
    ComPtr<IQnPrintRenderer> renderer_, builtin_;
    ComPtr<IQnGiDevice> device_;
    QnPrintInfo info_;
    bool infoSet_ = false;
    // Holds the references behind the page that GetPage gave out last.
    std::vector<Laid> pagesKept_;
    std::vector<std::wstring> log_;
};

}  // namespace

// The output is null after any failure, so a caller may test either the pointer or the result.
HRESULT CreatePrintManager(IQnPrintManager** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    qn::ComObject<PrintManager>* m = nullptr;
    HRESULT hr = qn::CreateComObject(&m);
    if (FAILED(hr)) return hr;
    *out = m;
    return S_OK;
}

long LiveObjectCount() { return detail::g_live.load(); }

// Registers with the kernel how to make the three print objects: calibration data, the print
// manager and the renderer. Nothing is created here; each maker runs when the kernel asks for its
// object. They capture nothing, so they depend on no state of this call.
void InstallPrintServices() {
    qn::kernel::RegisterKindCreator(QNKINDLIST_FRAMEWORK, FrameworkKindCalibrationData,
                                    [](IUnknown* outer, IUnknown** out) -> HRESULT {
                                        if (!out) return E_POINTER;
                                        *out = nullptr;
                                        // These objects cannot be made part of an outer one, so an
                                        // outer object is refused before anything is created.
                                        if (outer) return CLASS_E_NOAGGREGATION;
                                        ComPtr<IQnPrinterCalibration> c;
                                        HRESULT hr = CreateCalibrationData(&c);
                                        if (FAILED(hr)) return hr;
                                        // The query gives the caller a reference of its own. The
                                        // local pointer drops its reference on return, so if the
                                        // query fails the new object goes away with it. The two
                                        // makers below work the same way.
                                        return c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
                                    });
    qn::kernel::SetPrintManagerMaker([](IUnknown** out) -> HRESULT {
        ComPtr<IQnPrintManager> m;
        HRESULT hr = CreatePrintManager(&m);
        if (FAILED(hr)) return hr;
        return m->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    });
    qn::kernel::RegisterClassCreator(CLSID_QnPrintRenderer, [](IUnknown* outer, REFIID riid, void** object) -> HRESULT {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ComPtr<IQnPrintRenderer> r;
        HRESULT hr = CreatePrintRenderer(&r);
        if (FAILED(hr)) return hr;
        return r->QueryInterface(riid, object);
    });
}

}  // namespace qn::print
