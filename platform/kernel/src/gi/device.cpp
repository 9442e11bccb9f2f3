// The graphics device on cairo: an image surface for raster devices, a recording surface
// for vector devices (replayed into SVG, PDF or PNG when saved).
#include "qn/comtypes.h"
#include "qn/kernel/gi.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "gi/gi_text.h"
#include "gi/svg_stream.h"
#include "qn/comobj.h"
#include "qn/os/window.h"

namespace {

// Live devices and images (tests check that none is left); references counted atomically.
std::atomic<LONG> g_live{0};
using GiRoot = qn::ComObjectRootEx<qn::LiveCountPolicy<g_live, std::atomic<LONG>>>;

// A new object of class C with one reference, null when it cannot be made.
template <class C, class... A>
qn::ComObject<C>* MakeObject(A&&... a) noexcept {
    qn::ComObject<C>* p = nullptr;
    return SUCCEEDED(qn::CreateComObject(&p, std::forward<A>(a)...)) ? p : nullptr;
}

constexpr LONG kMaxSide = 32768;
constexpr long long kMaxPixels = 1LL << 28;
constexpr LONG kMaxPoints = 1 << 26;
constexpr LONG kMaxDash = 64;
constexpr double kPi = 3.14159265358979323846;

// What one drawing call may cost is bounded by what it shows on the device, not by the
// size of its numbers:
//   - what lies wholly outside the surface (widened by the pen) is not drawn at all;
//   - points further than kGuardPx beyond the surface are clipped away before cairo sees
//     them (its fixed-point coordinates end near 8e6 pixels);
//   - an arc is handed to cairo whole only up to a device radius of kCairoArcPx (cairo's
//     own step search grows without bound with the radius); beyond that only the part
//     near the surface is drawn, in straight steps chosen from its radius on the device
//     (kArcTolerancePx from the true curve), at most kMaxArcSteps of them;
//   - a pen is at most kMaxStrokePx wide, and a dash pattern shorter than kMinDashPx on
//     the device is drawn solid.
constexpr double kGuardPx = 16384;
constexpr double kCairoArcPx = 1 << 20;
constexpr double kArcTolerancePx = 0.25;
constexpr LONG kMaxArcSteps = 4096;
constexpr double kMaxStrokePx = 65536;
constexpr double kMinDashPx = 1.0;

struct Pt {
    double x, y;
};

// An axis-aligned rectangle of the device.
struct Area {
    double x0, y0, x1, y1;
    bool Overlaps(const Area& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    bool Holds(Pt p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

Area Bounds(const std::vector<Pt>& pts) {
    Area a{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Pt& p : pts) {
        a.x0 = std::min(a.x0, p.x), a.y0 = std::min(a.y0, p.y);
        a.x1 = std::max(a.x1, p.x), a.y1 = std::max(a.y1, p.y);
    }
    return a;
}

// The part of segment a-b inside the area (Liang-Barsky); false when none. Where a side
// of the area cuts the segment, the point is found on that side from the segment's
// slope (so that a level or upright segment of any length keeps its exact height or
// place); the ends are clamped into the area too, since far ends lose their precision.
bool ClipSegment(Pt a, Pt b, const Area& r, Pt* from, Pt* to) {
    double t0 = 0, t1 = 1;
    int side0 = -1, side1 = -1;  // the side that cut each end, if any
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t0) t0 = t, side0 = i;
        } else if (t < t1) {
            t1 = t, side1 = i;
        }
        if (t0 > t1) return false;
    }
    auto at = [&](int side, Pt end) {
        Pt c = end;
        switch (side) {
            case 0: c = {r.x0, a.y + (r.x0 - a.x) * (dy / dx)}; break;
            case 1: c = {r.x1, a.y + (r.x1 - a.x) * (dy / dx)}; break;
            case 2: c = {a.x + (r.y0 - a.y) * (dx / dy), r.y0}; break;
            case 3: c = {a.x + (r.y1 - a.y) * (dx / dy), r.y1}; break;
            default: break;
        }
        return Pt{std::clamp(c.x, r.x0, r.x1), std::clamp(c.y, r.y0, r.y1)};
    };
    *from = at(side0, a);
    *to = at(side1, b);
    return true;
}

// A polygon ring clipped to the area (Sutherland-Hodgman): what of its inside lies in the
// area, so even-odd fills of several rings keep their meaning there.
std::vector<Pt> ClipRing(const std::vector<Pt>& ring, const Area& r) {
    std::vector<Pt> cur = ring, next;
    for (int edge = 0; edge < 4 && !cur.empty(); ++edge) {
        auto inside = [&](Pt p) {
            switch (edge) {
                case 0: return p.x >= r.x0;
                case 1: return p.x <= r.x1;
                case 2: return p.y >= r.y0;
                default: return p.y <= r.y1;
            }
        };
        auto cross = [&](Pt a, Pt b) {
            double t;
            switch (edge) {
                case 0: t = (r.x0 - a.x) / (b.x - a.x); break;
                case 1: t = (r.x1 - a.x) / (b.x - a.x); break;
                case 2: t = (r.y0 - a.y) / (b.y - a.y); break;
                default: t = (r.y1 - a.y) / (b.y - a.y); break;
            }
            return Pt{std::clamp(a.x + t * (b.x - a.x), r.x0, r.x1), std::clamp(a.y + t * (b.y - a.y), r.y0, r.y1)};
        };
        next.clear();
        for (std::size_t i = 0; i < cur.size(); ++i) {
            const Pt a = cur[i], b = cur[(i + 1) % cur.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia) next.push_back(a);
            if (ia != ib) next.push_back(cross(a, b));
        }
        cur.swap(next);
    }
    return cur;
}

using Mat4 = std::array<double, 16>;

constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Mat4 Mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    return r;
}

bool Finite(double v) { return std::isfinite(v); }

void SetSource(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, QnGetR(c) / 255.0, QnGetG(c) / 255.0, QnGetB(c) / 255.0);
}

std::string FontFamily(const wchar_t* font) {
    std::string f = qn::gi::detail::ToUtf8(font);
    return f.empty() ? qn::gi::detail::ToUtf8(QNGI_DEFAULT_FONT) : f;
}

// A layout of the text at em height `size` (user units), hinting off so that metrics
// scale with the size.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& text, const std::string& family, double size) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
    cairo_font_options_destroy(fo);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), -1);
    pango_cairo_update_layout(cr, layout);
    return layout;
}

// Text metrics at `height`, measured once at a fixed size and scaled.
void MeasureText(const std::string& text, const std::string& family, double height, double* width,
                 double* ascent, double* descent) {
    constexpr double kRef = 100.0;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = MakeLayout(cr, text, family, kRef);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double k = height / kRef;
    double base = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
    if (width) *width = logical.width / double(PANGO_SCALE) * k;
    if (ascent) *ascent = base * k;
    if (descent) *descent = (logical.height / double(PANGO_SCALE) - base) * k;
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

HRESULT WritePngStream(cairo_surface_t* s, IStream* stream) {
    auto write = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        ULONG w = 0;
        HRESULT hr = static_cast<IStream*>(closure)->Write(data, length, &w);
        return SUCCEEDED(hr) && w == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    };
    return cairo_surface_write_to_png_stream(s, write, stream) == CAIRO_STATUS_SUCCESS ? S_OK : STG_E_WRITEFAULT;
}

class ImageImpl : public GiRoot, public IQnGiImage {
public:
    explicit ImageImpl(cairo_surface_t* s) : surface_(s) {}

    QN_BEGIN_INTERFACE_MAP(ImageImpl)
        QN_INTERFACE_ENTRY(IQnGiImage)
    QN_END_INTERFACE_MAP()
    HRESULT GetSize(LONG* width, LONG* height) override {
        if (!width || !height) return E_POINTER;
        *width = cairo_image_surface_get_width(surface_);
        *height = cairo_image_surface_get_height(surface_);
        return S_OK;
    }
    HRESULT GetBits(const BYTE** bits, LONG* stride) override {
        if (!bits || !stride) return E_POINTER;
        cairo_surface_flush(surface_);
        *bits = cairo_image_surface_get_data(surface_);
        *stride = cairo_image_surface_get_stride(surface_);
        return S_OK;
    }
    HRESULT GetPixel(LONG x, LONG y, COLORREF* color) override {
        if (!color) return E_POINTER;
        if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface_) ||
            y >= cairo_image_surface_get_height(surface_))
            return E_INVALIDARG;
        cairo_surface_flush(surface_);
        const BYTE* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        std::uint32_t px;
        std::memcpy(&px, row + 4 * x, 4);
        std::uint32_t a = px >> 24;
        auto un = [a](std::uint32_t v) -> BYTE { return a ? static_cast<BYTE>(std::min<std::uint32_t>(255, v * 255 / a)) : 0; };
        *color = QnRGB(un((px >> 16) & 0xFF), un((px >> 8) & 0xFF), un(px & 0xFF));
        return S_OK;
    }
    HRESULT SaveToFile(const wchar_t* path) override {
        if (!path || !*path) return E_INVALIDARG;
        return qn::ComGuard([&] {
            return cairo_surface_write_to_png(surface_, qn::gi::detail::ToUtf8(path).c_str()) == CAIRO_STATUS_SUCCESS
                       ? S_OK
                       : STG_E_WRITEFAULT;
        });
    }
    HRESULT SaveToStream(IStream* stream) override {
        if (!stream) return E_POINTER;
        return WritePngStream(surface_, stream);
    }

protected:
    ~ImageImpl() { cairo_surface_destroy(surface_); }

private:
    cairo_surface_t* surface_;
};

struct Pen {
    COLORREF color = QnRGB(0, 0, 0);
    double width = 0;
    bool pixels = false;
    bool enabled = true;
    std::vector<double> dash;
};

// The camera of a device: the device's viewport and world rectangle in the
// (left, bottom, width, height) form. It holds the device.
class CameraImpl : public GiRoot, public IQnGiCamera {
public:
    explicit CameraImpl(IQnGiDevice* d) : device_(d) {}
    QN_BEGIN_INTERFACE_MAP(CameraImpl)
        QN_INTERFACE_ENTRY(IQnGiCamera)
        QN_INTERFACE_ENTRY2(IDispatch, IQnGiCamera)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetViewport(LONG x, LONG y, LONG w, LONG h) override { return device_->SetViewport(x, y, w, h); }
    HRESULT GetViewport(LONG* x, LONG* y, LONG* w, LONG* h) override { return device_->GetViewport(x, y, w, h); }
    HRESULT SetOrtho2D(double left, double bottom, double width, double height) override {
        if (!Finite(left) || !Finite(bottom) || !Finite(width) || !Finite(height) || width < 0 || height < 0)
            return E_INVALIDARG;
        return device_->SetOrtho2D(left, left + width, bottom, bottom + height);
    }
    HRESULT GetOrtho2D(double* left, double* bottom, double* width, double* height) override {
        if (!left || !bottom || !width || !height) return E_POINTER;
        double l, r, b, t;
        HRESULT hr = device_->GetOrtho2D(&l, &r, &b, &t);
        if (FAILED(hr)) return hr;
        *left = l;
        *bottom = b;
        *width = r - l;
        *height = t - b;
        return S_OK;
    }

private:
    ComPtr<IQnGiDevice> device_;
};

class DeviceImpl : public GiRoot, public IQnGiDevice, public IQnGiUcsIcon {
public:
    explicit DeviceImpl(bool vector) : vector_(vector) {}
    using IQnGiDevice::Clear;
    using IQnGiDevice::Update;

    HRESULT Init(LONG w, LONG h) { return SetSize(w, h); }
    // A device drawing straight into an SVG file: each call is written as it is drawn.
    HRESULT InitStream(const std::string& path, LONG w, LONG h) {
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return E_INVALIDARG;
        svg_ = std::make_unique<qn::gi::detail::SvgStream>();
        HRESULT hr = svg_->Open(path, w, h);
        if (FAILED(hr)) return hr;
        return SetSizeNow(w, h);
    }

    QN_BEGIN_INTERFACE_MAP(DeviceImpl)
        QN_INTERFACE_ENTRY(IQnGiDevice)
        QN_INTERFACE_ENTRY(IQnGiUcsIcon)
        QN_INTERFACE_ENTRY2(IDispatch, IQnGiDevice)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // --- Surface and camera
    HRESULT GetSize(LONG* width, LONG* height) override {
        if (!width || !height) return E_POINTER;
        *width = w_;
        *height = h_;
        return S_OK;
    }
    HRESULT SetSize(LONG width, LONG height) override {
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
            static_cast<long long>(width) * height > kMaxPixels)
            return E_INVALIDARG;
        if (svg_) return E_NOTIMPL;  // a stream's size is in the file already
        return SetSizeNow(width, height);
    }
    HRESULT SetSizeNow(LONG width, LONG height) {
        cairo_surface_t* s;
        if (svg_) {
            s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);  // paths are built here, then written
        } else if (vector_) {
            cairo_rectangle_t ext{0, 0, double(width), double(height)};
            s = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &ext);
        } else {
            s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        }
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return E_OUTOFMEMORY;
        }
        cairo_t* cr = cairo_create(s);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(cr);
            cairo_surface_destroy(s);
            return E_OUTOFMEMORY;
        }
        DropSurface();
        surface_ = s;
        cr_ = cr;
        w_ = width;
        h_ = height;
        vx_ = vy_ = 0;
        vw_ = width;
        vh_ = height;
        SetOrtho2D(0, width, 0, height);
        clipDepth_ = 0;
        cairo_rectangle(cr_, 0, 0, width, height);
        FillPath(bg_, false);
        HRESULT hr = Snapshot(&front_);
        dirty_ = false;
        return hr;
    }
    HRESULT SetViewport(LONG x, LONG y, LONG width, LONG height) override {
        if (width <= 0 || height <= 0) return E_INVALIDARG;
        vx_ = x;
        vy_ = y;
        vw_ = width;
        vh_ = height;
        UpdateView();
        return S_OK;
    }
    HRESULT GetViewport(LONG* x, LONG* y, LONG* width, LONG* height) override {
        if (!x || !y || !width || !height) return E_POINTER;
        *x = vx_;
        *y = vy_;
        *width = vw_;
        *height = vh_;
        return S_OK;
    }
    HRESULT SetOrtho2D(double left, double right, double bottom, double top) override {
        if (!Finite(left) || !Finite(right) || !Finite(bottom) || !Finite(top)) return E_INVALIDARG;
        if (right < left || top < bottom) return E_INVALIDARG;
        ol_ = left;
        or_ = right;
        ob_ = bottom;
        ot_ = top;
        UpdateView();
        return S_OK;
    }
    HRESULT GetOrtho2D(double* left, double* right, double* bottom, double* top) override {
        if (!left || !right || !bottom || !top) return E_POINTER;
        *left = ol_;
        *right = or_;
        *bottom = ob_;
        *top = ot_;
        return S_OK;
    }

    // --- Transform stack
    HRESULT PushTransMatrix() override {
        if (stack_.size() >= 4096) return E_OUTOFMEMORY;
        return qn::ComGuard([&] { stack_.push_back(m_); });
    }
    HRESULT PopTransMatrix() override {
        if (stack_.empty()) return E_UNEXPECTED;
        m_ = stack_.back();
        stack_.pop_back();
        return S_OK;
    }
    HRESULT GetTransMatrix(double m[16]) override {
        if (!m) return E_POINTER;
        std::copy(m_.begin(), m_.end(), m);
        return S_OK;
    }
    HRESULT SetTransMatrix(const double m[16]) override {
        if (!m) return E_POINTER;
        for (int i = 0; i < 16; ++i)
            if (!Finite(m[i])) return E_INVALIDARG;
        std::copy(m, m + 16, m_.begin());
        return S_OK;
    }
    HRESULT GetTransMatrix3(double m[9]) override {
        if (!m) return E_POINTER;
        const double v[9] = {m_[0], m_[1], m_[3], m_[4], m_[5], m_[7], 0, 0, 1};
        std::copy(v, v + 9, m);
        return S_OK;
    }
    HRESULT SetTransMatrix3(const double m[9]) override {
        if (!m) return E_POINTER;
        for (int i = 0; i < 9; ++i)
            if (!Finite(m[i])) return E_INVALIDARG;
        m_ = {m[0], m[1], 0, m[2], m[3], m[4], 0, m[5], 0, 0, 1, 0, 0, 0, 0, 1};
        return S_OK;
    }
    HRESULT AddTranslate(double dx, double dy, double dz) override {
        return Post({1, 0, 0, dx, 0, 1, 0, dy, 0, 0, 1, dz, 0, 0, 0, 1});
    }
    HRESULT AddRotate(double a) override {
        double c = std::cos(a), s = std::sin(a);
        return Post({c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }
    HRESULT AddScale(double sx, double sy, double sz) override {
        return Post({sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1});
    }
    HRESULT AddScaleAt(double sx, double sy, double cx, double cy) override {
        return Post({sx, 0, 0, cx - sx * cx, 0, sy, 0, cy - sy * cy, 0, 0, 1, 0, 0, 0, 0, 1});
    }
    HRESULT AddRotateAt(double a, double cx, double cy) override {
        double c = std::cos(a), s = std::sin(a);
        return Post({c, -s, 0, cx - c * cx + s * cy, s, c, 0, cy - s * cx - c * cy, 0, 0, 1, 0, 0, 0, 0, 1});
    }

    // --- Pens
    HRESULT PushPen() override {
        if (pens_.size() >= 4096) return E_OUTOFMEMORY;
        return qn::ComGuard([&] { pens_.push_back(pen_); });
    }
    HRESULT PopPen() override {
        if (pens_.empty()) return E_UNEXPECTED;
        pen_ = std::move(pens_.back());
        pens_.pop_back();
        return S_OK;
    }
    HRESULT EnablePen(BOOL enable) override {
        pen_.enabled = enable != FALSE;
        return S_OK;
    }
    HRESULT IsPenEnabled(BOOL* enabled) override {
        if (!enabled) return E_POINTER;
        *enabled = pen_.enabled ? TRUE : FALSE;
        return S_OK;
    }
    // The colour a pen or fill colour is drawn in: itself, or with QNGI_STATE_BKMODEPEN the
    // background-mode pen colour (black on a light background, white on a dark one).
    COLORREF Ink(COLORREF c) const {
        if (!(state_ & QNGI_STATE_BKMODEPEN)) return c;
        int lum = (QnGetR(bg_) * 299 + QnGetG(bg_) * 587 + QnGetB(bg_) * 114) / 1000;
        return lum < 128 ? QnRGB(255, 255, 255) : QnRGB(0, 0, 0);
    }
    HRESULT SetDefaultPen() override {
        pen_ = Pen{};
        int lum = (QnGetR(bg_) * 299 + QnGetG(bg_) * 587 + QnGetB(bg_) * 114) / 1000;
        pen_.color = lum < 128 ? QnRGB(255, 255, 255) : QnRGB(0, 0, 0);
        return S_OK;
    }
    HRESULT SetPenColor(COLORREF color) override {
        pen_.color = color & 0x00FFFFFF;
        return S_OK;
    }
    HRESULT GetPenColor(COLORREF* color) override {
        if (!color) return E_POINTER;
        *color = pen_.color;
        return S_OK;
    }
    HRESULT SetPenWidth(double w) override {
        if (!Finite(w) || w < 0) return E_INVALIDARG;
        pen_.width = w;
        pen_.pixels = false;
        return S_OK;
    }
    HRESULT SetPenPixelWidth(double px) override {
        if (!Finite(px) || px < 0) return E_INVALIDARG;
        pen_.width = px;
        pen_.pixels = true;
        return S_OK;
    }
    HRESULT GetPenWidth(double* width, BOOL* inPixels) override {
        if (!width || !inPixels) return E_POINTER;
        *width = pen_.width;
        *inPixels = pen_.pixels ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT SetPenDash(LONG count, const double* pattern) override {
        if (count < 0 || count > kMaxDash || (count && !pattern)) return E_INVALIDARG;
        double sum = 0;
        for (LONG i = 0; i < count; ++i) {
            if (!Finite(pattern[i]) || pattern[i] < 0) return E_INVALIDARG;
            sum += pattern[i];
        }
        if (count && sum <= 0) return E_INVALIDARG;
        return qn::ComGuard([&] { pen_.dash.assign(pattern, pattern + count); });
    }

    // --- Background and frame
    HRESULT SetBackgroundColor(COLORREF color) override {
        bg_ = color & 0x00FFFFFF;
        return S_OK;
    }
    HRESULT GetBackgroundColor(COLORREF* color) override {
        if (!color) return E_POINTER;
        *color = bg_;
        return S_OK;
    }
    HRESULT Clear() override {
        FlushFills();
        cairo_identity_matrix(cr_);
        cairo_rectangle(cr_, vx_, vy_, vw_, vh_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        FillPath(bg_, false);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        dirty_ = true;
        return S_OK;
    }
    HRESULT BeginScene() override {
        ++scene_;
        return S_OK;
    }
    HRESULT EndScene() override {
        if (scene_ <= 0) return E_UNEXPECTED;
        if (--scene_ == 0) return SwapBuffers();
        return S_OK;
    }
    HRESULT SwapBuffers() override {
        HRESULT hr = Snapshot(&front_);
        if (FAILED(hr)) return hr;
        ++frames_;
        dirty_ = false;
        PresentToWindow();
        return S_OK;
    }
    HRESULT Update() override { return dirty_ ? SwapBuffers() : S_OK; }
    HRESULT MakeDirty(BOOL dirty) override {
        dirty_ = dirty != FALSE;
        return S_OK;
    }
    HRESULT IsDirty(BOOL* dirty) override {
        if (!dirty) return E_POINTER;
        *dirty = dirty_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT GetSceneCount(LONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = frames_;
        return S_OK;
    }

    // --- Drawing
    HRESULT DrawPoint(double x, double y) override {
        if (!Finite(x) || !Finite(y)) return E_INVALIDARG;
        if (!pen_.enabled) return S_OK;
        FlushFills();
        double dx, dy;
        ToDevice(x, y, &dx, &dy);
        double half = std::max(0.5, StrokeWidth() / 2);
        if (!Surface(half).Holds({dx, dy})) return S_OK;  // off the device
        cairo_identity_matrix(cr_);
        cairo_rectangle(cr_, dx - half, dy - half, 2 * half, 2 * half);
        FillPath(Ink(pen_.color), false);
        dirty_ = true;
        return S_OK;
    }
    HRESULT DrawLine(double x1, double y1, double x2, double y2) override {
        const double xy[4] = {x1, y1, x2, y2};
        return DrawPolyline(2, xy, FALSE);
    }
    HRESULT DrawPolyline(LONG count, const double* xy, BOOL closed) override {
        if (count < 0 || count > kMaxPoints || (count && !xy)) return E_INVALIDARG;
        for (LONG i = 0; i < 2 * count; ++i)
            if (!Finite(xy[i])) return E_INVALIDARG;
        if (!pen_.enabled || count == 0) return S_OK;
        if (count == 1) return DrawPoint(xy[0], xy[1]);
        FlushFills();
        return qn::ComGuard([&] {
            std::vector<Pt> pts(static_cast<std::size_t>(count));
            for (LONG i = 0; i < count; ++i) ToDevice(xy[2 * i], xy[2 * i + 1], &pts[i].x, &pts[i].y);
            StrokeDevice(pts, closed != FALSE);
        });
    }
    HRESULT DrawArc(double cx, double cy, double r, double start, double end) override {
        if (!Finite(cx) || !Finite(cy) || !Finite(r) || !Finite(start) || !Finite(end) || r < 0)
            return E_INVALIDARG;
        if (!pen_.enabled) return S_OK;
        FlushFills();
        return qn::ComGuard([&] { StrokeEllipse(cx, cy, r, 0, 0, r, start, end); });
    }
    HRESULT DrawCircle(double cx, double cy, double r) override { return DrawArc(cx, cy, r, 0, 2 * kPi); }
    HRESULT DrawEllipseArc(double cx, double cy, double majorX, double majorY, double ratio, double start,
                           double end) override {
        if (!Finite(cx) || !Finite(cy) || !Finite(majorX) || !Finite(majorY) || !Finite(ratio) ||
            !Finite(start) || !Finite(end) || ratio <= 0)
            return E_INVALIDARG;
        double a = std::hypot(majorX, majorY);
        if (a <= 0) return E_INVALIDARG;
        if (!pen_.enabled) return S_OK;
        FlushFills();
        return qn::ComGuard(
            [&] { StrokeEllipse(cx, cy, majorX, majorY, -majorY * ratio, majorX * ratio, start, end); });
    }
    // On a raster device, fills of one colour in a row are kept and drawn together (see
    // FlushFills), so that fills sharing an edge leave no seam along it.
    HRESULT FillPolygon(LONG rings, const LONG* counts, const double* xy) override {
        HRESULT hr = CheckRings(rings, counts, xy);
        if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
        if (!pen_.enabled) return S_OK;
        if (vector_) {
            FillNow(rings, counts, xy);
            return S_OK;
        }
        // Another colour, or more kept than a mask is worth: what is kept goes first.
        if (!fills_.polygons.empty() && (fills_.color != pen_.color || fills_.xy.size() > kMaxKeptFillPoints))
            FlushFills();
        if (fills_.polygons.empty()) fills_.color = pen_.color;
        if (!KeepFill(rings, counts, xy)) {
            FlushFills();  // not kept (far reaching, or no memory): what was kept first, then this one
            FillNow(rings, counts, xy);
        }
        dirty_ = true;
        return S_OK;
    }
    HRESULT DrawText(const wchar_t* text, double x, double y, double height, double rotation, const wchar_t* font,
                     LONG align) override {
        if (!text) return E_POINTER;
        if (!Finite(x) || !Finite(y) || !Finite(height) || !Finite(rotation) || height < 0) return E_INVALIDARG;
        if (!pen_.enabled || !*text || height == 0) return S_OK;
        FlushFills();
        return qn::ComGuard([&] { return DrawTextNow(text, x, y, height, rotation, font, align); });
    }
    HRESULT DrawTextNow(const wchar_t* text, double x, double y, double height, double rotation, const wchar_t* font,
                        LONG align) {
        // Far off the device: not even measured. No glyph reaches further from the
        // position than one and a half em per character (lines included).
        {
            double px, py;
            ToDevice(x, y, &px, &py);
            const double reach = height * 1.5 * (static_cast<double>(std::wcslen(text)) + 2) * MaxStretch();
            if (!Surface(reach).Holds({px, py})) return S_OK;
        }
        const std::string utf8 = qn::gi::detail::ToUtf8(text), family = FontFamily(font);
        double width, ascent, descent;
        MeasureText(utf8, family, height, &width, &ascent, &descent);
        double ox = 0;  // the layout's left edge relative to the position
        if ((align & 0x0F) == QNGI_TEXT_CENTER) ox = -width / 2;
        if ((align & 0x0F) == QNGI_TEXT_RIGHT) ox = -width;
        double base = 0;  // the baseline's height above the position
        switch (align & 0xF0) {
            case QNGI_TEXT_BOTTOM: base = descent; break;
            case QNGI_TEXT_MIDDLE: base = -height / 2; break;
            case QNGI_TEXT_TOP: base = -height; break;
            default: break;
        }
        if (!UseModelMatrix()) return S_OK;
        cairo_translate(cr_, x, y);
        cairo_rotate(cr_, std::remainder(rotation, 2 * M_PI));
        // The text's device height: how far one world unit of "up" reaches on the device.
        double ux = 0, uy = height;
        cairo_user_to_device_distance(cr_, &ux, &uy);
        const double devicePx = std::hypot(ux, uy);
        // The box on the device: nothing to draw when it is off the surface.
        std::vector<Pt> box = {{ox, base - descent}, {ox + width, base - descent}, {ox + width, base + ascent},
                               {ox, base + ascent}};
        for (Pt& p : box) cairo_user_to_device(cr_, &p.x, &p.y);
        if (!Bounds(box).Overlaps(Surface(StrokeMargin()))) {
            cairo_identity_matrix(cr_);
            return S_OK;
        }
        // Too small to read, or far larger than any device: its box.
        if (devicePx < minTextPx_ || devicePx > kMaxTextPx) {
            cairo_identity_matrix(cr_);
            StrokeDevice(box, true);
            return S_OK;
        }
        // Laid out at a fixed size and scaled to the height, so that font sizes stay in
        // the range the layout engine takes whatever the drawing's units.
        constexpr double kRef = 100.0;
        const double k = height / kRef;
        cairo_scale(cr_, k, -k);  // text is laid out with Y down
        PangoLayout* layout = MakeLayout(cr_, utf8, family, kRef);
        double layoutBase = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
        cairo_move_to(cr_, ox / k, -base / k - layoutBase);
        if (svg_) {
            // The glyph outlines, as cairo's own SVG output draws text.
            pango_cairo_layout_path(cr_, layout);
            cairo_identity_matrix(cr_);
            FillPath(Ink(pen_.color), false);
        } else {
            SetSource(cr_, Ink(pen_.color));
            pango_cairo_show_layout(cr_, layout);
        }
        g_object_unref(layout);
        cairo_new_path(cr_);
        dirty_ = true;
        return S_OK;
    }
    HRESULT GetTextExtent(const wchar_t* text, double height, const wchar_t* font, double* width, double* ascent,
                          double* descent) override {
        if (!text) return E_POINTER;
        if (!Finite(height) || height < 0) return E_INVALIDARG;
        return qn::ComGuard([&] {
            double w = 0, a = 0, d = 0;
            if (*text && height > 0) MeasureText(qn::gi::detail::ToUtf8(text), FontFamily(font), height, &w, &a, &d);
            if (width) *width = w;
            if (ascent) *ascent = a;
            if (descent) *descent = d;
        });
    }
    HRESULT SetMinTextHeight(double px) override {
        if (!Finite(px) || px < 0) return E_INVALIDARG;
        minTextPx_ = px;
        return S_OK;
    }
    HRESULT GetMinTextHeight(double* px) override {
        if (!px) return E_POINTER;
        *px = minTextPx_;
        return S_OK;
    }

    HRESULT DrawImage(LONG width, LONG height, LONG stride, const BYTE* bits, double x0, double y0, double x1,
                      double y1, double x2, double y2) override {
        if (!bits) return E_POINTER;
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
            static_cast<long long>(width) * height > kMaxPixels || stride < 4 * width)
            return E_INVALIDARG;
        for (double v : {x0, y0, x1, y1, x2, y2})
            if (!Finite(v)) return E_INVALIDARG;
        FlushFills();
        // The pixels are copied into a surface of cairo's own: a vector device keeps what
        // it records after the call.
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(img);
            return E_OUTOFMEMORY;
        }
        cairo_surface_flush(img);
        unsigned char* dst = cairo_image_surface_get_data(img);
        const int dstStride = cairo_image_surface_get_stride(img);
        for (LONG r = 0; r < height; ++r)
            std::memcpy(dst + static_cast<std::size_t>(r) * dstStride, bits + static_cast<std::size_t>(r) * stride,
                        static_cast<std::size_t>(width) * 4);
        cairo_surface_mark_dirty(img);
        HRESULT hr = S_OK;
        cairo_save(cr_);
        // Pixel (u, v) lands at C1 + u / width (C2 - C1) + v / height (C0 - C1).
        cairo_matrix_t place;
        cairo_matrix_init(&place, (x2 - x1) / width, (y2 - y1) / width, (x0 - x1) / height, (y0 - y1) / height, x1, y1);
        if (UseModelMatrix()) {
            cairo_transform(cr_, &place);
            cairo_matrix_t check;
            cairo_get_matrix(cr_, &check);
            if (cairo_matrix_invert(&check) == CAIRO_STATUS_SUCCESS) {
                cairo_set_source_surface(cr_, img, 0, 0);
                cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
                cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
                cairo_new_path(cr_);
                cairo_rectangle(cr_, 0, 0, width, height);
                cairo_fill(cr_);
                dirty_ = true;
            }
        }
        cairo_restore(cr_);
        cairo_surface_destroy(img);
        return hr;
    }

    // --- Clipping
    HRESULT PushClip(LONG rings, const LONG* counts, const double* xy) override {
        if (clipDepth_ >= 256) return E_OUTOFMEMORY;
        FlushFills();
        HRESULT hr = RingsPath(rings, counts, xy);
        if (FAILED(hr)) return hr;
        cairo_save(cr_);
        if (svg_) {
            svg_->PushClip(cr_, hr != S_OK);
            cairo_new_path(cr_);
        } else if (hr == S_OK) {
            cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_clip(cr_);
        } else {
            cairo_reset_clip(cr_);
            cairo_rectangle(cr_, 0, 0, 0, 0);  // nothing drawable: an empty clip
            cairo_clip(cr_);
        }
        ++clipDepth_;
        return S_OK;
    }
    HRESULT PopClip() override {
        if (clipDepth_ <= 0) return E_UNEXPECTED;
        FlushFills();
        if (svg_) svg_->PopClip();
        cairo_restore(cr_);
        --clipDepth_;
        return S_OK;
    }

    // --- Conversions
    HRESULT UPToWP(double ux, double uy, double* wx, double* wy) override {
        if (!wx || !wy) return E_POINTER;
        *wx = cx_ + (ux - (vx_ + vw_ / 2.0)) / scale_;
        *wy = cy_ - (uy - (vy_ + vh_ / 2.0)) / scale_;
        return S_OK;
    }
    HRESULT WPToUP(double wx, double wy, double* ux, double* uy) override {
        if (!ux || !uy) return E_POINTER;
        *ux = vx_ + vw_ / 2.0 + (wx - cx_) * scale_;
        *uy = vy_ + vh_ / 2.0 - (wy - cy_) * scale_;
        return S_OK;
    }
    HRESULT DPToWPX(double pixels, double* world) override {
        if (!world) return E_POINTER;
        *world = pixels / scale_;
        return S_OK;
    }

    // --- State and output
    HRESULT SetDeviceState(DWORD flags) override {
        state_ = flags;
        return S_OK;
    }
    HRESULT GetDeviceState(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = state_;
        return S_OK;
    }
    HRESULT MakeBitmap2(LONG width, LONG height, IQnGiImage** image) override {
        if (!image) return E_POINTER;
        *image = nullptr;
        if (svg_) return E_NOTIMPL;  // what a stream drew is in its file only
        if (width <= 0) width = w_;
        if (height <= 0) height = h_;
        if (width > kMaxSide || height > kMaxSide || static_cast<long long>(width) * height > kMaxPixels)
            return E_INVALIDARG;
        cairo_surface_t* s = Rasterise(width, height);
        if (!s) return E_OUTOFMEMORY;
        auto* img = MakeObject<ImageImpl>(s);
        if (!img) {
            cairo_surface_destroy(s);
            return E_OUTOFMEMORY;
        }
        *image = img;
        return S_OK;
    }
    HRESULT GetFrontImage(IQnGiImage** image) override {
        if (!image) return E_POINTER;
        *image = nullptr;
        if (!front_) return E_UNEXPECTED;
        cairo_surface_reference(front_);
        auto* img = MakeObject<ImageImpl>(front_);
        if (!img) {
            cairo_surface_destroy(front_);
            return E_OUTOFMEMORY;
        }
        *image = img;
        return S_OK;
    }
    HRESULT SaveToFile(const wchar_t* path, QNGI_FORMAT format) override {
        if (!path || !*path) return E_INVALIDARG;
        FlushFills();
        return qn::ComGuard([&] { return SaveAs(qn::gi::detail::ToUtf8(path), format); });
    }
    HRESULT SaveAs(const std::string& p, QNGI_FORMAT format) {
        if (svg_) {
            // A stream writes its own file and nothing else; saving it ends the file.
            if (format != QNGI_FORMAT_SVG) return E_NOTIMPL;
            if (p != svg_->Path()) return E_INVALIDARG;
            return svg_->Finish();
        }
        cairo_surface_flush(surface_);
        if (format == QNGI_FORMAT_PNG) {
            cairo_surface_t* s = vector_ ? Rasterise(w_, h_) : cairo_surface_reference(surface_);
            if (!s) return E_OUTOFMEMORY;
            cairo_status_t st = cairo_surface_write_to_png(s, p.c_str());
            cairo_surface_destroy(s);
            return st == CAIRO_STATUS_SUCCESS ? S_OK : STG_E_WRITEFAULT;
        }
        if (format != QNGI_FORMAT_SVG && format != QNGI_FORMAT_PDF) return E_INVALIDARG;
        if (!vector_) return E_NOTIMPL;
        cairo_surface_t* out = format == QNGI_FORMAT_SVG ? cairo_svg_surface_create(p.c_str(), w_, h_)
                                                         : cairo_pdf_surface_create(p.c_str(), w_, h_);
        if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(out);
            return STG_E_WRITEFAULT;
        }
        cairo_t* cr = cairo_create(out);
        cairo_set_source_surface(cr, surface_, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_finish(out);
        cairo_status_t st = cairo_surface_status(out);
        cairo_surface_destroy(out);
        return st == CAIRO_STATUS_SUCCESS ? S_OK : STG_E_WRITEFAULT;
    }
    HRESULT GetNativeContext(void** ctx) override {
        if (!ctx) return E_POINTER;
        FlushFills();  // the caller draws on from what is drawn
        *ctx = cr_;
        return S_OK;
    }

    // --- Windows and the camera
    HRESULT DefaultInitialize(void* dc, HWND window) override {
        if (!window) window = WindowFromDC(dc);
        qn::os::Window* w = qn::os::Window::FromHandle(window);
        if (!w) return E_INVALIDARG;
        HRESULT hr = SetSize(std::max<LONG>(1, w->ClientWidth()), std::max<LONG>(1, w->ClientHeight()));
        if (FAILED(hr)) return hr;
        window_ = window;
        return S_OK;
    }
    HRESULT GetActiveCamera(IQnGiCamera** camera) override {
        if (!camera) return E_POINTER;
        *camera = MakeObject<CameraImpl>(static_cast<IQnGiDevice*>(this));
        return *camera ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT SetBuffer(LONG buffer) override {
        if (buffer != IBUFFER_FRONT && buffer != IBUFFER_BACK) return E_INVALIDARG;
        buffer_ = buffer;
        if (buffer == IBUFFER_FRONT && dirty_) return SwapBuffers();
        return S_OK;
    }
    HRESULT GetBuffer(LONG* buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = buffer_;
        return S_OK;
    }

protected:
    ~DeviceImpl() { DropSurface(); }

public:
    // --- The coordinate-system icon
    HRESULT SetIconCoord(double ox, double oy, double ax, double ay) override {
        if (!Finite(ox) || !Finite(oy) || !Finite(ax) || !Finite(ay) || std::hypot(ax, ay) <= 0) return E_INVALIDARG;
        icon_.ox = ox, icon_.oy = oy, icon_.ax = ax, icon_.ay = ay;
        return S_OK;
    }
    HRESULT GetIconCoord(double* ox, double* oy, double* ax, double* ay) override {
        if (!ox || !oy || !ax || !ay) return E_POINTER;
        *ox = icon_.ox, *oy = icon_.oy, *ax = icon_.ax, *ay = icon_.ay;
        return S_OK;
    }
    HRESULT SetIconFlags(BOOL show, BOOL atOrigin) override {
        icon_.show = show != FALSE;
        icon_.atOrigin = atOrigin != FALSE;
        return S_OK;
    }
    HRESULT GetIconFlags(BOOL* show, BOOL* atOrigin) override {
        if (!show || !atOrigin) return E_POINTER;
        *show = icon_.show ? TRUE : FALSE;
        *atOrigin = icon_.atOrigin ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT SetIconLook(LONG style, LONG size, COLORREF first, COLORREF second, LONG lineWidth) override {
        if (style < 0 || style > 1 || size < 5 || size > 95 || lineWidth < 1 || lineWidth > 3) return E_INVALIDARG;
        icon_.style = style, icon_.size = size, icon_.first = first, icon_.second = second;
        icon_.lineWidth = lineWidth;
        return S_OK;
    }
    HRESULT GetIconLook(LONG* style, LONG* size, COLORREF* first, COLORREF* second, LONG* lineWidth) override {
        if (!style || !size || !first || !second || !lineWidth) return E_POINTER;
        *style = icon_.style, *size = icon_.size, *first = icon_.first, *second = icon_.second;
        *lineWidth = icon_.lineWidth;
        return S_OK;
    }
    HRESULT GetIconPlace(double* x, double* y) override {
        if (!x || !y) return E_POINTER;
        if (!icon_.show) return S_FALSE;
        IconPlace(x, y);
        return S_OK;
    }
    HRESULT DrawUcsIcon() override {
        if (!icon_.show) return S_FALSE;
        double x = 0, y = 0;
        IconPlace(&x, &y);
        const COLORREF colours[2] = {icon_.first, icon_.second};
        Mat4 saved = m_;
        m_ = kIdentity;
        HRESULT hr = qn::gi::DrawUcsIconShape(this, x, y, icon_.ax, icon_.ay, IconArmPixels() / scale_, icon_.style,
                                              colours, icon_.style == 1 ? icon_.lineWidth : 1);
        m_ = saved;
        return hr;
    }

private:
    struct UcsIcon {
        bool show = false, atOrigin = true;
        double ox = 0, oy = 0, ax = 1, ay = 0;
        LONG style = 1, size = 5, lineWidth = 1;
        COLORREF first = QnRGB(0, 0, 160), second = QnRGB(0, 128, 0);
    } icon_;
    double IconArmPixels() const { return qn::gi::kUcsIconPixelsPerSize * icon_.size; }
    // At the origin when asked and the icon fits in the viewport there (its arms may point
    // any way: an arm and a margin on every side), else in the lower-left corner.
    void IconPlace(double* x, double* y) const {
        const double m = IconArmPixels() * 1.25 + 6;
        if (icon_.atOrigin) {
            const double ux = vx_ + vw_ / 2.0 + (icon_.ox - cx_) * scale_;
            const double uy = vy_ + vh_ / 2.0 - (icon_.oy - cy_) * scale_;
            if (ux >= vx_ + m && ux <= vx_ + vw_ - m && uy >= vy_ + m && uy <= vy_ + vh_ - m) {
                *x = icon_.ox, *y = icon_.oy;
                return;
            }
        }
        const double ux = vx_ + m, uy = vy_ + vh_ - m;
        *x = cx_ + (ux - (vx_ + vw_ / 2.0)) / scale_;
        *y = cy_ - (uy - (vy_ + vh_ / 2.0)) / scale_;
    }


    // Shows the presented frame in the window the device is attached to (while it lives).
    void PresentToWindow() {
        qn::os::Window* w = window_ ? qn::os::Window::FromHandle(window_) : nullptr;
        if (!w || !front_) return;
        cairo_surface_reference(front_);
        auto* img = MakeObject<ImageImpl>(front_);
        if (!img) {
            cairo_surface_destroy(front_);
            return;
        }
        w->Present(static_cast<IQnGiImage*>(img));
        img->Release();
    }

    void DropSurface() {
        fills_.Clear();  // they belong to the surface that goes
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
        if (front_) cairo_surface_destroy(front_);
        cr_ = nullptr;
        surface_ = nullptr;
        front_ = nullptr;
    }

    // The camera: a uniform scale that fits the ortho rectangle into the viewport.
    void UpdateView() {
        double ww = or_ - ol_, wh = ot_ - ob_;
        double sx = ww > 0 ? vw_ / ww : 0, sy = wh > 0 ? vh_ / wh : 0;
        scale_ = (sx > 0 && sy > 0) ? std::min(sx, sy) : std::max(sx, sy);
        if (!(scale_ > 0) || !Finite(scale_)) scale_ = 1;
        cx_ = (ol_ + or_) / 2;
        cy_ = (ob_ + ot_) / 2;
    }

    HRESULT Post(const Mat4& t) {
        Mat4 r = Mul(m_, t);
        for (double v : r)
            if (!Finite(v)) return E_INVALIDARG;
        m_ = r;
        return S_OK;
    }

    void ToDevice(double x, double y, double* dx, double* dy) const {
        double wx = m_[0] * x + m_[1] * y + m_[3];
        double wy = m_[4] * x + m_[5] * y + m_[7];
        *dx = vx_ + vw_ / 2.0 + (wx - cx_) * scale_;
        *dy = vy_ + vh_ / 2.0 - (wy - cy_) * scale_;
    }
    // A model-space vector on the device.
    void DeviceVector(double x, double y, double* dx, double* dy) const {
        *dx = (m_[0] * x + m_[1] * y) * scale_;
        *dy = -(m_[4] * x + m_[5] * y) * scale_;
    }

    // Sets cairo's matrix to view x model; false (nothing set) when it is degenerate.
    bool UseModelMatrix() {
        cairo_matrix_t cm;
        double ox = vx_ + vw_ / 2.0 - scale_ * cx_, oy = vy_ + vh_ / 2.0 + scale_ * cy_;
        cairo_matrix_init(&cm, scale_ * m_[0], -scale_ * m_[4], scale_ * m_[1], -scale_ * m_[5],
                          scale_ * m_[3] + ox, -scale_ * m_[7] + oy);
        cairo_matrix_t inv = cm;
        if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return false;
        double det = cm.xx * cm.yy - cm.xy * cm.yx;
        if (std::fabs(det) < 1e-18) return false;
        cairo_set_matrix(cr_, &cm);
        return true;
    }

    // Device width of the pen: world widths scale with the view and the model transform;
    // nothing thinner than one device pixel (cairo draws nothing for a width of 0).
    double StrokeWidth() const {
        double w = pen_.width;
        if (!pen_.pixels) w *= scale_ * std::sqrt(std::fabs(m_[0] * m_[5] - m_[1] * m_[4]));
        return std::clamp(w, 1.0, kMaxStrokePx);
    }
    // How far a stroke may reach beyond its path (miter joins included).
    double StrokeMargin() const { return StrokeWidth() * 5 + 2; }
    // The most the model transform and the camera stretch a length.
    double MaxStretch() const {
        return scale_ * std::max(std::hypot(m_[0], m_[4]), std::hypot(m_[1], m_[5]));
    }
    // The surface, widened by `margin` pixels on every side.
    Area Surface(double margin) const { return {-margin, -margin, w_ + margin, h_ + margin}; }

    void Stroke() {
        cairo_identity_matrix(cr_);
        const double width = StrokeWidth();
        cairo_set_line_width(cr_, width);
        std::vector<double> dash;
        if (!pen_.dash.empty()) {
            double k = scale_ * std::sqrt(std::fabs(m_[0] * m_[5] - m_[1] * m_[4]));
            const std::size_t n = std::min<std::size_t>(pen_.dash.size(), kMaxDash);
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += dash.emplace_back(pen_.dash[i] * k);
            if (!(sum >= kMinDashPx) || !Finite(sum)) dash.clear();  // too fine to see: solid
        } else if (state_ & QNGI_STATE_DRAG) {
            dash = {6.0, 4.0};  // what is dragged is drawn dashed
        }
        cairo_set_dash(cr_, dash.empty() ? nullptr : dash.data(), static_cast<int>(dash.size()), 0);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
        if (svg_) {
            svg_->Stroke(cr_, Ink(pen_.color), width, dash);
            cairo_new_path(cr_);
        } else {
            SetSource(cr_, Ink(pen_.color));
            cairo_stroke(cr_);
        }
        dirty_ = true;
    }

    // Fills the current path (device space) with a flat colour.
    void FillPath(COLORREF color, bool evenOdd) {
        if (svg_) {
            svg_->Fill(cr_, color, evenOdd);
            cairo_new_path(cr_);
            return;
        }
        SetSource(cr_, color);
        cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr_);
    }

    // Strokes a path of device points: nothing when it lies off the surface; clipped to
    // the guard band when it reaches far beyond it.
    void StrokeDevice(const std::vector<Pt>& pts, bool closed) {
        if (pts.empty()) return;
        const double margin = StrokeMargin();
        if (!Bounds(pts).Overlaps(Surface(margin))) return;
        const Area guard = Surface(margin + kGuardPx);
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        if (std::all_of(pts.begin(), pts.end(), [&](const Pt& p) { return guard.Holds(p); })) {
            cairo_move_to(cr_, pts[0].x, pts[0].y);
            for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
            if (closed) cairo_close_path(cr_);
        } else {
            // Piece by piece: what of each segment lies in the guard band.
            const std::size_t n = pts.size(), segments = closed ? n : n - 1;
            bool joined = false;  // the last piece ended where the next one starts
            for (std::size_t i = 0; i < segments; ++i) {
                Pt a, b;
                if (!ClipSegment(pts[i], pts[(i + 1) % n], guard, &a, &b)) {
                    joined = false;
                    continue;
                }
                if (!joined || a.x != pts[i].x || a.y != pts[i].y) cairo_move_to(cr_, a.x, a.y);
                cairo_line_to(cr_, b.x, b.y);
                const Pt& end = pts[(i + 1) % n];
                joined = b.x == end.x && b.y == end.y;
            }
        }
        Stroke();
    }

    // Strokes the ellipse arc centre + u cos t + v sin t (model space), t from start to
    // end counter-clockwise, within what the device shows (see kCairoArcPx).
    void StrokeEllipse(double cx, double cy, double ux, double uy, double vx, double vy, double start, double end) {
        if (!UseModelMatrix()) return;  // degenerate transform: nothing to see
        cairo_identity_matrix(cr_);
        Pt c, u, v;
        ToDevice(cx, cy, &c.x, &c.y);
        DeviceVector(ux, uy, &u.x, &u.y);
        DeviceVector(vx, vy, &v.x, &v.y);
        const double radius = std::max(std::hypot(u.x, u.y), std::hypot(v.x, v.y));
        const double det = u.x * v.y - u.y * v.x;
        if (!(radius > 0) || !Finite(radius) || det == 0 || !Finite(det)) return;
        const double margin = StrokeMargin();
        const double ex = std::hypot(u.x, v.x), ey = std::hypot(u.y, v.y);
        if (!Area{c.x - ex, c.y - ey, c.x + ex, c.y + ey}.Overlaps(Surface(margin))) return;
        if (end < start) end += 2 * kPi * std::ceil((start - end) / (2 * kPi));
        if (end - start > 2 * kPi) end = start + 2 * kPi;
        if (radius <= kCairoArcPx) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, u.x, u.y, v.x, v.y, c.x, c.y);
            cairo_set_matrix(cr_, &m);
            cairo_new_path(cr_);
            cairo_arc(cr_, 0, 0, 1, start, end);
            Stroke();
            return;
        }
        // A huge arc: the angles at which it may pass the surface, found where the
        // ellipse is the unit circle and the surface a parallelogram.
        const Area s = Surface(margin);
        const Pt corners[4] = {{s.x0, s.y0}, {s.x1, s.y0}, {s.x1, s.y1}, {s.x0, s.y1}};
        Pt q[4];
        double far = 0;
        for (int i = 0; i < 4; ++i) {
            const double dx = corners[i].x - c.x, dy = corners[i].y - c.y;
            q[i] = {(v.y * dx - v.x * dy) / det, (u.x * dy - u.y * dx) / det};
            far = std::max(far, std::hypot(q[i].x, q[i].y));
        }
        if (far < 1) return;  // the surface lies inside the ellipse
        double nearest = HUGE_VAL;
        bool around = true;  // the centre lies inside the parallelogram
        double turn = 0;
        for (int i = 0; i < 4; ++i) {
            const Pt a = q[i], b = q[(i + 1) % 4];
            const double ex2 = b.x - a.x, ey2 = b.y - a.y, len2 = ex2 * ex2 + ey2 * ey2;
            const double t = len2 > 0 ? std::clamp(-(a.x * ex2 + a.y * ey2) / len2, 0.0, 1.0) : 0.0;
            nearest = std::min(nearest, std::hypot(a.x + t * ex2, a.y + t * ey2));
            const double side = a.x * b.y - a.y * b.x;
            if (i == 0) turn = side;
            else if ((side > 0) != (turn > 0)) around = false;
        }
        if (!around && nearest > 1) return;  // the surface lies outside the ellipse
        // Angles from here on within a turn of 0: a far angle is known to a few
        // millionths of a radian at best, and an arc this large shows only a sliver.
        const double sweep = end - start;
        start = std::fmod(start, 2 * kPi);
        end = start + sweep;
        // The pieces of [start, end] within that sector (two at most: the arc spans no
        // more than a turn, the sector less than half of one).
        std::vector<std::pair<double, double>> pieces;
        if (around) {
            pieces.emplace_back(start, end);
        } else {
            const Pt mid{(q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2};
            const double base = std::atan2(mid.y, mid.x);
            double a0 = HUGE_VAL, a1 = -HUGE_VAL;
            for (const Pt& p : q) {
                const double a = std::atan2(mid.x * p.y - mid.y * p.x, mid.x * p.x + mid.y * p.y);
                a0 = std::min(a0, a), a1 = std::max(a1, a);
            }
            double lo = base + a0, hi = base + a1;
            const double shift = 2 * kPi * std::floor((start - lo) / (2 * kPi));  // lo <= start < lo + 2 pi
            lo += shift, hi += shift;
            for (int turn = 0; turn < 2; ++turn, lo += 2 * kPi, hi += 2 * kPi) {
                const double a = std::max(start, lo), b = std::min(end, hi);
                if (a < b) pieces.emplace_back(a, b);
            }
        }
        const double step = 2 * std::acos(std::max(-1.0, 1 - kArcTolerancePx / radius));
        std::vector<Pt> pts;
        for (const auto& [a, b] : pieces) {
            const double steps = std::clamp(std::ceil((b - a) / std::max(step, 1e-300)), 1.0, double(kMaxArcSteps));
            const LONG n = static_cast<LONG>(steps);
            pts.clear();
            for (LONG i = 0; i <= n; ++i) {
                const double t = a + (b - a) * i / n;
                pts.push_back({c.x + u.x * std::cos(t) + v.x * std::sin(t), c.y + u.y * std::cos(t) + v.y * std::sin(t)});
            }
            StrokeDevice(pts, false);
        }
    }

    // Checks polygon rings: S_OK, S_FALSE when no ring has an area (fewer than three
    // points each), E_INVALIDARG for bad counts or coordinates.
    static HRESULT CheckRings(LONG rings, const LONG* counts, const double* xy) {
        if (rings < 0 || rings > kMaxPoints || (rings && (!counts || !xy))) return E_INVALIDARG;
        long long total = 0;
        bool any = false;
        for (LONG r = 0; r < rings; ++r) {
            if (counts[r] < 0) return E_INVALIDARG;
            total += counts[r];
            if (total > kMaxPoints) return E_INVALIDARG;
            any = any || counts[r] >= 3;
        }
        for (long long i = 0; i < 2 * total; ++i)
            if (!Finite(xy[i])) return E_INVALIDARG;
        return any ? S_OK : S_FALSE;
    }

    // Appends rings of device points to cairo's path (identity matrix).
    void AppendRings(LONG rings, const LONG* counts, const double* deviceXy) {
        const double* p = deviceXy;
        for (LONG r = 0; r < rings; ++r) {
            for (LONG i = 0; i < counts[r]; ++i, p += 2) {
                if (i == 0)
                    cairo_move_to(cr_, p[0], p[1]);
                else
                    cairo_line_to(cr_, p[0], p[1]);
            }
            if (counts[r] >= 3) cairo_close_path(cr_);
        }
    }

    // Builds the path of polygon rings in device space: S_OK, S_FALSE when empty.
    HRESULT RingsPath(LONG rings, const LONG* counts, const double* xy) {
        HRESULT hr = CheckRings(rings, counts, xy);
        if (FAILED(hr)) return hr;
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        return qn::ComGuard([&] {
            // Rings of fewer than three points enclose nothing.
            std::vector<std::vector<Pt>> device;
            const double* p = xy;
            Area all{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            for (LONG r = 0; r < rings; p += 2 * counts[r], ++r) {
                if (counts[r] < 3) continue;
                auto& ring = device.emplace_back(static_cast<std::size_t>(counts[r]));
                for (LONG i = 0; i < counts[r]; ++i) ToDevice(p[2 * i], p[2 * i + 1], &ring[i].x, &ring[i].y);
                const Area b = Bounds(ring);
                all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
            }
            if (device.empty() || !all.Overlaps(Surface(1))) return S_FALSE;  // nothing on the device
            const Area guard = Surface(1 + kGuardPx);
            const bool far = !guard.Holds({all.x0, all.y0}) || !guard.Holds({all.x1, all.y1});
            bool any = false;
            for (auto& ring : device) {
                if (far) ring = ClipRing(ring, guard);
                if (ring.size() < 3) continue;
                cairo_move_to(cr_, ring[0].x, ring[0].y);
                for (std::size_t i = 1; i < ring.size(); ++i) cairo_line_to(cr_, ring[i].x, ring[i].y);
                cairo_close_path(cr_);
                any = true;
            }
            return any ? S_OK : S_FALSE;
        });
    }

    // One polygon filled at once in the pen's colour (checked rings).
    void FillNow(LONG rings, const LONG* counts, const double* xy) {
        if (RingsPath(rings, counts, xy) != S_OK) {  // nothing of it on the device
            cairo_new_path(cr_);
            return;
        }
        FillPath(Ink(pen_.color), true);
    }

    // Keeps a polygon (checked rings) with the fills waiting to be drawn, or drops it when
    // it lies off the device; false, keeping nothing of it, when it reaches beyond the
    // guard band (it is to be clipped first) or there is no memory for it.
    bool KeepFill(LONG rings, const LONG* counts, const double* xy) {
        const std::size_t polygons = fills_.polygons.size(), ringCount = fills_.rings.size(),
                          points = fills_.xy.size();
        try {
            fills_.rings.insert(fills_.rings.end(), counts, counts + rings);
            for (LONG r = 0; r < rings; ++r)
                for (LONG i = 0; i < counts[r]; ++i, xy += 2) {
                    double dx, dy;
                    ToDevice(xy[0], xy[1], &dx, &dy);
                    fills_.xy.push_back(dx);
                    fills_.xy.push_back(dy);
                }
            fills_.polygons.push_back(rings);
        } catch (const std::bad_alloc&) {
            fills_.polygons.resize(polygons);
            fills_.rings.resize(ringCount);
            fills_.xy.resize(points);
            return false;
        }
        Area mine{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (std::size_t i = points; i < fills_.xy.size(); i += 2) {
            mine.x0 = std::min(mine.x0, fills_.xy[i]);
            mine.x1 = std::max(mine.x1, fills_.xy[i]);
            mine.y0 = std::min(mine.y0, fills_.xy[i + 1]);
            mine.y1 = std::max(mine.y1, fills_.xy[i + 1]);
        }
        const Area guard = Surface(1 + kGuardPx);
        const bool off = !mine.Overlaps(Surface(1));
        if (off || !guard.Holds({mine.x0, mine.y0}) || !guard.Holds({mine.x1, mine.y1})) {
            fills_.polygons.resize(polygons);
            fills_.rings.resize(ringCount);
            fills_.xy.resize(points);
            return off;
        }
        fills_.x0 = std::min(fills_.x0, mine.x0), fills_.x1 = std::max(fills_.x1, mine.x1);
        fills_.y0 = std::min(fills_.y0, mine.y0), fills_.y1 = std::max(fills_.y1, mine.y1);
        return true;
    }

    // Draws the fills kept on a raster device. One alone is filled as it is. Several are
    // drawn through one coverage mask: each adds what it covers of a pixel (even-odd
    // within itself), the sum stopping at the whole pixel, and the colour is painted
    // through the mask. Two fills that share an edge cover a pixel on it by parts that
    // add up to the whole pixel; drawn one over the other, they leave part of it
    // uncovered: a light seam inside a dark area, enough to keep a QR code from scanning.
    void FlushFills() {
        if (fills_.polygons.empty()) return;
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        const bool several = fills_.polygons.size() > 1;
        if (several) {
            cairo_save(cr_);
            // The mask spans the fills' box, not the whole surface.
            const double x0 = std::floor(fills_.x0) - 1, y0 = std::floor(fills_.y0) - 1;
            cairo_rectangle(cr_, x0, y0, std::ceil(fills_.x1) + 1 - x0, std::ceil(fills_.y1) + 1 - y0);
            cairo_clip(cr_);
            cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
            cairo_set_operator(cr_, CAIRO_OPERATOR_ADD);
            cairo_set_source_rgba(cr_, 0, 0, 0, 1);
        }
        const LONG* counts = fills_.rings.data();
        const double* xy = fills_.xy.data();
        for (LONG rings : fills_.polygons) {
            AppendRings(rings, counts, xy);
            for (LONG r = 0; r < rings; ++r) xy += 2 * counts[r];
            counts += rings;
            if (several) cairo_fill(cr_);
        }
        if (several) {
            cairo_pattern_t* mask = cairo_pop_group(cr_);
            SetSource(cr_, Ink(fills_.color));
            cairo_mask(cr_, mask);
            cairo_pattern_destroy(mask);
            cairo_restore(cr_);
        } else {
            SetSource(cr_, Ink(fills_.color));
            cairo_fill(cr_);
        }
        fills_.Clear();
    }

    // An image surface holding what was drawn, at width x height.
    cairo_surface_t* Rasterise(LONG width, LONG height) {
        FlushFills();
        cairo_surface_flush(surface_);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, double(width) / w_, double(height) / h_);
        cairo_set_source_surface(cr, surface_, 0, 0);
        if (width != w_ || height != h_) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        return s;
    }

    HRESULT Snapshot(cairo_surface_t** to) {
        if (svg_) return S_OK;  // a stream keeps no image
        cairo_surface_t* s = Rasterise(w_, h_);
        if (!s) return E_OUTOFMEMORY;
        if (*to) cairo_surface_destroy(*to);
        *to = s;
        return S_OK;
    }

    const bool vector_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    cairo_surface_t* front_ = nullptr;
    LONG w_ = 0, h_ = 0;
    LONG vx_ = 0, vy_ = 0, vw_ = 1, vh_ = 1;
    double ol_ = 0, or_ = 1, ob_ = 0, ot_ = 1;
    double scale_ = 1, cx_ = 0.5, cy_ = 0.5;
    Mat4 m_ = kIdentity;
    std::vector<Mat4> stack_;
    Pen pen_;
    std::vector<Pen> pens_;
    COLORREF bg_ = QnRGB(255, 255, 255);
    bool dirty_ = false;
    int scene_ = 0;
    LONG frames_ = 0;
    DWORD state_ = 0;
    double minTextPx_ = 1.0;
    std::unique_ptr<qn::gi::detail::SvgStream> svg_;  // a stream device's file
    static constexpr double kMaxTextPx = 1e6;  // a text this tall on the device is drawn as its box
    int clipDepth_ = 0;
    HWND window_ = nullptr;    // the window frames are presented in (not held: a handle)
    LONG buffer_ = IBUFFER_BACK;
    // Fills of one colour waiting to be drawn together (raster devices), in device
    // coordinates: the number of rings of each polygon, the points of each ring, the
    // points, and their box.
    struct PendingFills {
        COLORREF color = 0;
        std::vector<LONG> polygons, rings;
        std::vector<double> xy;
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        void Clear() {
            polygons.clear();
            rings.clear();
            xy.clear();
            x0 = y0 = HUGE_VAL;
            x1 = y1 = -HUGE_VAL;
        }
    } fills_;
    static constexpr std::size_t kMaxKeptFillPoints = std::size_t{1} << 22;  // coordinates, 32 MB
};

HRESULT Create(bool vector, LONG w, LONG h, IQnGiDevice** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* d = MakeObject<DeviceImpl>(vector);
    if (!d) return E_OUTOFMEMORY;
    HRESULT hr = d->Init(w, h);
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    *out = d;
    return S_OK;
}

}  // namespace

namespace qn::gi {

HRESULT CreateImageDevice(LONG width, LONG height, IQnGiDevice** out) { return Create(false, width, height, out); }
HRESULT CreateVectorDevice(LONG width, LONG height, IQnGiDevice** out) { return Create(true, width, height, out); }
HRESULT CreateDefaultDevice(IQnGiDevice** out) { return Create(false, 1024, 768, out); }
HRESULT CreateSvgStreamDevice(const wchar_t* path, LONG width, LONG height, IQnGiDevice** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!path || !*path) return E_INVALIDARG;
    auto* d = MakeObject<DeviceImpl>(true);
    if (!d) return E_OUTOFMEMORY;
    HRESULT hr = qn::ComGuard([&] { return d->InitStream(qn::gi::detail::ToUtf8(path), width, height); });
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    *out = d;
    return S_OK;
}
LONG LiveObjectCount() { return g_live.load(); }

}  // namespace qn::gi
