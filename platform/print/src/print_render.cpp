// The print renderer on cairo.
#include "print_render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/os/image.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"

namespace qn::print {

namespace detail {
std::atomic<long> g_live{0};
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr COLORREF kWhite = QnRGB(255, 255, 255);
constexpr double kMarkLength = 5.0;     // mm, each arm of a corner mark
constexpr double kHairline = 0.18;      // mm
constexpr COLORREF kWatermarkGrey = QnRGB(128, 128, 128);
constexpr COLORREF kWatermarkLightGrey = QnRGB(192, 192, 192);
constexpr int kMaxWatermarkPixels = 4096;  // a watermark image is decoded at most this large a side

// Entity kinds each print content leaves out.
bool LeftOut(LONG content, LONG kind) {
    // The levels add up: 0 keeps everything, 1 drops OLE entities, and 2 or more drops image and
    // PDF references as well.
    if (content >= 1 && kind == DbKindOleEntity) return true;
    return content >= 2 && (kind == DbKindImageReference || kind == DbKindPdfReference);
}

struct FieldName {
    UINT id;
    const wchar_t* fallback;
};
// The position in this table, not the id, selects the value: FieldValue switches on the same
// index. A new field needs an entry here and a case there, in the same place.
constexpr FieldName kFields[] = {{33906, L"Date"},   {33907, L"Time"}, {33908, L"File name"}, {33909, L"Sheet name"},
                                 {33910, L"Author"}, {33911, L"Page"}, {33912, L"Page count"}};

std::wstring FieldValue(std::size_t field, const QnPrintPage& page) {
    std::tm tm{};
    std::time_t t = page.time;
    // The page's time is shown in the local time zone. The tm fields count years from 1900 and
    // months from 0, so tm_year 124, tm_mon 0 and tm_mday 5 give 2024-01-05.
    localtime_r(&t, &tm);
    switch (field) {
        case 0: return fmt::format(L"{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        case 1: return fmt::format(L"{:02}:{:02}", tm.tm_hour, tm.tm_min);
        case 2: return page.fileName;
        case 3: return page.sheetName;
        case 4: return page.author;
        // The index counts from 0, so the first page prints as 1.
        case 5: return std::to_wstring(page.index + 1);
        default: return std::to_wstring(page.count);
    }
}

// The cairo matrix from paper millimetres (Y up, origin at the paper's lower left corner)
// to the device, under the device's current camera.
bool PaperToDevice(IQnGiDevice* device, const QnPrintPage& page, cairo_matrix_t* m) {
    double u0, v0, u1, v1;
    // Mapping two points one drawing unit apart along X gives both the device position of the
    // drawing's origin and the size of a unit. The same size is then used for Y, so the camera is
    // taken to be unrotated and uniform.
    if (FAILED(device->WPToUP(0, 0, &u0, &v0)) || FAILED(device->WPToUP(1, 0, &u1, &v1))) return false;
    const double k = u1 - u0;  // device units per drawing unit
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // The divisions by page.scale later on rely on this check.
    if (!(k > 0) || !(page.scale > 0)) return false;
    // page.scale is paper millimetres per drawing unit, so a is device units per millimetre: k = 2
    // and a scale of 0.5 give 4.
    const double a = k / page.scale;
    // The drawing's origin lies at (originX, originY) on the paper and must land on (u0, v0). With
    // a = 4, originX = 10 and u0 = 100, x0 is 60, and paper x 10 maps to 4 × 10 + 60 = 100. The
    // minus sign turns Y over, because device Y runs downwards.
    cairo_matrix_init(m, a, 0, 0, -a, u0 - a * page.originX, v0 + a * page.originY);
    return std::isfinite(m->x0) && std::isfinite(m->y0);
}

void RectPath(cairo_t* cr, double x0, double y0, double x1, double y1) { cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0); }

// A decoded watermark image, kept while the path stays the same.
struct CachedImage {
    std::wstring path;
    // Owned by this object, so a copy would destroy it twice. Null marks a path that could not be
    // read.
    cairo_surface_t* surface = nullptr;
    double widthMm = 0, heightMm = 0;  // its own size
    ~CachedImage() {
        if (surface) cairo_surface_destroy(surface);
    }
};

// Draws one page per DrawPage call, mixing two routes: entities, the frame and watermark text go
// through the device in drawing units, while paper, clip, marks and watermark images go straight
// to its cairo context in millimetres. The two setters stay in force for later pages.
class Renderer : public detail::PrintRoot, public IQnPrintRenderer {
public:
    QN_BEGIN_INTERFACE_MAP(Renderer)
        QN_INTERFACE_ENTRY(IQnPrintRenderer)
    QN_END_INTERFACE_MAP()

    HRESULT SetShowMarkFlag(VARIANT_BOOL show) override {
        marks_ = show != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT SetBlackPrint(LONG blackAndWhite) override {
        black_ = blackAndWhite != 0;
        return S_OK;
    }
    HRESULT DrawPage(const QnPrintPage* page, IQnGiDevice* device) override {
        if (!page || !device) return E_POINTER;
        return qn::ComGuard([&] { return Draw(*page, device); });
    }

private:
    HRESULT Draw(const QnPrintPage& page, IQnGiDevice* device) {
        void* native = nullptr;
        if (FAILED(device->GetNativeContext(&native)) || !native) return E_UNEXPECTED;
        cairo_t* cr = static_cast<cairo_t*>(native);
        cairo_matrix_t paper;
        // This return comes before the device's state is touched, so there is nothing to restore.
        // From here on the pushes, the background and cairo_save must be undone in step at the
        // end.
        if (!PaperToDevice(device, page, &paper)) return S_FALSE;  // nothing can be seen

        // The entities take their default pen from the background: black on the paper.
        COLORREF background = kWhite;
        device->GetBackgroundColor(&background);
        device->SetBackgroundColor(kWhite);
        device->PushTransMatrix();
        device->PushPen();
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        device->SetTransMatrix(identity);

        cairo_save(cr);
        // Only a preview paints the sheet of paper. The fill stays outside the group below: inside
        // it, the black mask would turn the whole paper black.
        if (page.preview) {
            cairo_set_matrix(cr, &paper);
            RectPath(cr, 0, 0, page.paperWidth, page.paperHeight);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill(cr);
        }
        cairo_set_matrix(cr, &paper);
        RectPath(cr, page.printable[0], page.printable[1], page.printable[2], page.printable[3]);
        // Cairo stores a path in device coordinates as it is built, so the rectangle keeps its
        // place when the matrix is reset. The device's drawing then starts from the identity
        // matrix instead of the paper's.
        cairo_identity_matrix(cr);
        cairo_clip(cr);

        const bool group = black_ || page.grey;
        // The content is collected apart from the paper so that it can be recoloured as a whole
        // before it lands on the page.
        if (group) cairo_push_group(cr);
        // choiceA places the watermark: 0 draws it under the content, other values over the
        // content and frame.
        if (page.watermarkOn && page.watermark.choiceA == 0) DrawWatermark(cr, paper, page, device);
        DrawContent(page, device);
        if (page.frame) DrawFrame(page, device);
        if (page.watermarkOn && page.watermark.choiceA != 0) DrawWatermark(cr, paper, page, device);
        if (group) {
            cairo_pattern_t* content = cairo_pop_group(cr);
            cairo_identity_matrix(cr);
            // Black wins when both modes are set. The mask uses only the opacity of what was
            // drawn: a half-transparent red pixel becomes half-transparent black, and an opaque
            // white one becomes solid black.
            if (black_) {
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_mask(cr, content);
            } else {
                cairo_set_source(cr, content);
                cairo_paint(cr);
                Desaturate(cr);
            }
            cairo_pattern_destroy(content);
        }
        cairo_restore(cr);  // the clip

        // Drawn after the clip is gone, because the marks lie on the edge of the printable area
        // and the clip would cut off the outer half of their line width.
        if (marks_) DrawMarks(cr, paper, page);

        device->PopPen();
        device->PopTransMatrix();
        device->SetBackgroundColor(background);
        device->MakeDirty(TRUE);
        return S_OK;
    }

    static void Desaturate(cairo_t* cr) {
        cairo_save(cr);
        // This operator takes the saturation from the source and keeps the luminosity of what is
        // already drawn. The source grey has no saturation, so colours turn to greys of the same
        // lightness. It acts on the whole current clip.
        cairo_set_operator(cr, CAIRO_OPERATOR_HSL_SATURATION);
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    static void DrawContent(const QnPrintPage& page, IQnGiDevice* device) {
        if (!page.sheet) return;
        ComPtr<IQnDbBlockDef> block;
        if (FAILED(page.sheet->get_SpaceBlock(&block)) || !block) return;
        auto content = QueryTo<IQnDbObjColl>(block.Get());
        for (const ComPtr<IQnDbObject>& obj : qn::StatusItems(content, QNSTATUS_LIVE)) {
            if (!obj) continue;
            LONG kind = 0;
            obj->GetKind(&kind);
            if (LeftOut(page.content, kind)) continue;
            // Each entity gets its own transform and pen level, so what one leaves behind cannot
            // affect the next.
            device->PushTransMatrix();
            device->PushPen();
            device->SetDefaultPen();
            obj->Draw(device);  // one entity that cannot draw does not stop the others
            device->PopPen();
            device->PopTransMatrix();
        }
    }

    static void DrawFrame(const QnPrintPage& page, IQnGiDevice* device) {
        device->SetDefaultPen();
        // area is in drawing units, unlike printable, which is in paper millimetres; it therefore
        // goes through the device and not through the paper matrix.
        const double xy[8] = {page.area[0], page.area[1], page.area[2], page.area[1],
                              page.area[2], page.area[3], page.area[0], page.area[3]};
        device->DrawPolyline(4, xy, TRUE);
    }

    static void DrawMarks(cairo_t* cr, const cairo_matrix_t& paper, const QnPrintPage& page) {
        const double x0 = page.printable[0], y0 = page.printable[1], x1 = page.printable[2], y1 = page.printable[3];
        if (!(x1 > x0) || !(y1 > y0)) return;
        // An arm is at most a quarter of the shorter side, so that marks on a small area do not
        // meet: on 12 by 200 mm the arms shrink from 5 to 3 mm.
        const double m = std::min({kMarkLength, (x1 - x0) / 4, (y1 - y0) / 4});
        cairo_save(cr);
        cairo_set_matrix(cr, &paper);
        // Each entry is a corner followed by the directions that lead inwards from it, so both
        // arms stay along the edges of the printable area.
        for (auto [cx, cy, dx, dy] : {std::array<double, 4>{x0, y0, 1, 1}, {x1, y0, -1, 1}, {x1, y1, -1, -1},
                                      {x0, y1, 1, -1}}) {
            cairo_move_to(cr, cx + dx * m, cy);
            cairo_line_to(cr, cx, cy);
            cairo_line_to(cr, cx, cy + dy * m);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        // The paper matrix is still set when the stroke is made, so the width counts in
        // millimetres.
        cairo_set_line_width(cr, kHairline);
        cairo_stroke(cr);
        cairo_restore(cr);
    }

    void DrawWatermark(cairo_t* cr, const cairo_matrix_t& paper, const QnPrintPage& page, IQnGiDevice* device) {
        const QnWatermark& w = page.watermark;
        // The value works as an opacity: 100 paints fully, 30 paints at 0.3, and 0 or less draws
        // nothing.
        const double alpha = std::clamp(w.transparency / 100.0, 0.0, 1.0);
        if (alpha <= 0) return;
        const Anchor a = WatermarkAnchor(w.preset);
        // The anchor is a fraction of the printable area, and x and y then shift it in
        // millimetres: a centred preset on a range of 10 to 200 with x = 5 gives 105 + 5 = 110.
        const double px = page.printable[0] + a.fx * (page.printable[2] - page.printable[0]) + w.x;
        const double py = page.printable[1] + a.fy * (page.printable[3] - page.printable[1]) + w.y;
        if (w.kind == 0) {
            DrawWatermarkText(cr, page, a, px, py, alpha, device);
            return;
        }
        cairo_save(cr);
        cairo_set_matrix(cr, &paper);
        cairo_translate(cr, px, py);
        // The rotation is about the anchor point, which the translation has just made the origin.
        // Y points up on the paper, so positive angles turn counterclockwise.
        cairo_rotate(cr, w.angle * kPi / 180.0);
        DrawWatermarkImage(cr, w, a, alpha);
        cairo_restore(cr);
    }

    // The text is drawn by the device (in drawing units, anchored as the preset says), into
    // a group that gives it its transparency.
    static void DrawWatermarkText(cairo_t* cr, const QnPrintPage& page, Anchor a, double px, double py, double alpha,
                                  IQnGiDevice* device) {
        const QnWatermark& w = page.watermark;
        const std::wstring text = ExpandWatermarkFields(w.text, page);
        if (text.empty() || !(w.height > 0)) return;
        // The anchor fractions also choose the alignment, so text at the right edge ends there
        // instead of running past it. The exact comparisons hold because WatermarkAnchor returns
        // only 0, 0.5 and 1.
        const LONG align = (a.fx == 0 ? QNGI_TEXT_LEFT : a.fx == 1 ? QNGI_TEXT_RIGHT : QNGI_TEXT_CENTER) |
                           (a.fy == 0 ? QNGI_TEXT_BOTTOM : a.fy == 1 ? QNGI_TEXT_TOP : QNGI_TEXT_MIDDLE);
        cairo_push_group(cr);
        device->PushPen();
        device->SetDefaultPen();
        device->SetPenColor(w.choiceB != 0 ? kWatermarkGrey : kWatermarkLightGrey);
        // Millimetres become drawing units by reversing the page mapping: px = 110 with originX 10
        // and scale 0.5 gives 200, and a height of 10 mm gives 20 units.
        device->DrawText(text.c_str(), (px - page.originX) / page.scale, (py - page.originY) / page.scale,
                         w.height / page.scale, w.angle * kPi / 180.0, w.font.empty() ? nullptr : w.font.c_str(), align);
        device->PopPen();
        cairo_pop_group_to_source(cr);
        // Applying the opacity once to the finished group keeps overlapping strokes from showing
        // darker.
        cairo_paint_with_alpha(cr, alpha);
    }

    void DrawWatermarkImage(cairo_t* cr, const QnWatermark& w, Anchor a, double alpha) {
        const CachedImage* img = Image(w.imagePath);
        if (!img || !(w.imageScale > 0)) return;
        const double wmm = img->widthMm * w.imageScale / 100.0, hmm = img->heightMm * w.imageScale / 100.0;
        const int pw = cairo_image_surface_get_width(img->surface), ph = cairo_image_surface_get_height(img->surface);
        // Moves from the anchor to the image's top left corner: a centred image of 40 by 20 mm
        // shifts by -20 and +10. The negative Y scale that follows makes pixel rows run down the
        // page, with one unit per pixel.
        cairo_translate(cr, -a.fx * wmm, -a.fy * hmm + hmm);
        cairo_scale(cr, wmm / pw, -hmm / ph);
        cairo_rectangle(cr, 0, 0, pw, ph);
        // Keeps the group and the desaturation within the image's rectangle. The caller's
        // cairo_restore removes this clip along with the matrix changes.
        cairo_clip(cr);
        cairo_push_group(cr);
        cairo_set_source_surface(cr, img->surface, 0, 0);
        cairo_paint(cr);
        if (w.choiceB == 0) Desaturate(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }

    // The image of a path, decoded once (bounded); null when it cannot be read.
    const CachedImage* Image(const std::wstring& path) {
        if (path.empty()) return nullptr;
        // A failure is remembered too: the same path returns null without another attempt until a
        // different path has been asked for. The returned pointer is valid only until the path
        // changes.
        if (image_ && image_->path == path) return image_->surface ? image_.get() : nullptr;
        image_ = std::make_unique<CachedImage>();
        image_->path = path;
        const std::string native = qn::os::NativePath(path);
        qn::os::ImageInfo info;
        if (!qn::os::ReadImageInfo(native, &info).ok() || info.width <= 0 || info.height <= 0) return nullptr;
        qn::os::DecodeRequest req;
        req.layout = qn::os::PixelLayout::Bgra8Premultiplied;
        if (info.width > kMaxWatermarkPixels || info.height > kMaxWatermarkPixels) {
            // Only the longer side is limited: 8192 by 2048 asks for a width of 4096 and sets no
            // height.
            if (info.width >= info.height) req.width = kMaxWatermarkPixels;
            else req.height = kMaxWatermarkPixels;
        }
        qn::os::RasterImage raster;
        if (!qn::os::DecodeImage(native, req, &raster).ok() || raster.width <= 0 || raster.height <= 0) return nullptr;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, raster.width, raster.height);
        // Cairo reports failure through an error surface, not a null pointer, so the status has to
        // be checked before its pixels are used.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        cairo_surface_flush(s);
        unsigned char* dst = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        // Copied row by row because the decoder and cairo may pad their rows differently. The
        // flush before and mark_dirty after are what cairo requires around direct access to
        // pixels.
        for (int y = 0; y < raster.height; ++y)
            std::copy_n(raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride,
                        static_cast<std::size_t>(raster.width) * 4, dst + static_cast<std::size_t>(y) * stride);
        cairo_surface_mark_dirty(s);
        const double dpiX = info.resolution && info.resolution->xDpi > 0 ? info.resolution->xDpi : 96.0;
        const double dpiY = info.resolution && info.resolution->yDpi > 0 ? info.resolution->yDpi : dpiX;
        image_->surface = s;
        // The size comes from the file's own pixel count, not the decoded one, so a reduced image
        // prints as large as the original: 600 pixels at 300 dpi are 50.8 mm. Without a resolution
        // 96 dpi is assumed.
        image_->widthMm = info.width * 25.4 / dpiX;
        image_->heightMm = info.height * 25.4 / dpiY;
        return image_.get();
    }

    bool marks_ = false;
    bool black_ = false;
    // Holds a single image, so pages that alternate between two paths decode on every change.
    std::unique_ptr<CachedImage> image_;
};

}  // namespace

// Replaces each <name> it knows with the page's value in one pass, so on the first of three pages
// "<Page>/<Page count>" becomes "1/3" under the fallback names. Inserted values are not scanned
// again: a file name containing "<Date>" stays as it is.
std::wstring ExpandWatermarkFields(std::wstring_view text, const QnPrintPage& page) {
    std::vector<std::wstring> names;
    for (const FieldName& f : kFields) {
        auto s = qn::ui::FindResString(qn::ui::AppResourcesHandle(), f.id);
        // A missing or empty resource string falls back to the built-in name, so a field never has
        // an empty name that would match "<>".
        names.push_back(s && !s->empty() ? *s : std::wstring(f.fallback));
    }
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == L'<') {
            for (std::size_t f = 0; f < names.size() && !replaced; ++f) {
                const std::wstring& n = names[f];
                // The name must match exactly, case included, and be followed at once by ">",
                // which keeps "Page" from matching the start of "<Page count>". The length check
                // comes before that character is read.
                if (text.compare(i + 1, n.size(), n) == 0 && i + 1 + n.size() < text.size() &&
                    text[i + 1 + n.size()] == L'>') {
                    out += FieldValue(f, page);
                    i += n.size() + 2;
                    replaced = true;
                }
            }
        }
        // Other characters, including a "<" that starts no known field, are copied unchanged.
        if (!replaced) out += text[i++];
    }
    return out;
}

// Gives fractions of the printable area, fx from the left and fy from the bottom: preset 1 is the
// lower left corner and 7 the upper left. A preset outside 0 to 8 falls back to the centre.
Anchor WatermarkAnchor(long preset) {
    static constexpr Anchor kAnchors[9] = {{0.5, 0.5}, {0, 0}, {0.5, 1}, {1, 0}, {0, 0.5},
                                           {1, 1},     {1, 0.5}, {0, 1}, {0.5, 0}};
    return preset >= 0 && preset <= 8 ? kAnchors[preset] : kAnchors[0];
}

// The output pointer is cleared before the object is created, so a caller finds null there if
// creation fails.
HRESULT CreatePrintRenderer(IQnPrintRenderer** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    qn::ComObject<Renderer>* r = nullptr;
    HRESULT hr = qn::CreateComObject(&r);
    if (FAILED(hr)) return hr;
    *out = r;
    return S_OK;
}

}  // namespace qn::print
