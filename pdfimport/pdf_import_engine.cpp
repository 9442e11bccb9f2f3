// The PDF import engine over the PDF library's interpreter: an output device that keeps
// what the page draws as plain values (paths, fills, text runs, pictures), then the
// engine makes the drawing objects from them.
#include "pdf_import_engine.h"

#include <GfxFont.h>
#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <goo/GooString.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernel_objects.h"
#include "images/image_helpers.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/support.h"
#include "qn/os/image.h"
#include "qn/os/paths.h"
#include "qn/os/pdf.h"
#include "qn/os/pdf_poppler.h"

namespace qn::pdfimport {
namespace {

// Convert renders the page at 72 dpi, so one device unit is one point, or about 0.353 mm.
// Coordinates, widths and font sizes from the interpreter all rely on this factor.
constexpr double kMmPerPoint = 25.4 / 72.0;
constexpr double kPi = 3.14159265358979323846;

struct P2 {
    double x = 0, y = 0;
};

// For a closed path the first point is not repeated at the end; the flag stands for the last side.
// A width of 0 means that none was taken over, and Attr then leaves the entity's line width alone.
struct PathOut {
    std::vector<P2> pts;
    bool closed = false;
    long rgb = 0;
    double width = 0;
};
// Angles are in radians and run counter-clockwise from start to end. FitArc keeps end from being
// below start, so end may be greater than pi.
struct ArcOut {
    P2 center;
    double radius = 0, start = 0, end = 0;
    long rgb = 0;
    double width = 0;
};
// The loops come from the subpaths of one fill operator and stay together, so that a hole remains
// with its outline. A loop has at least three points and is closed without repeating the first.
struct FillOut {
    std::vector<std::vector<P2>> loops;
    long rgb = 0;
};
struct TextOut {
    std::wstring text;
    P2 at;
    double height = 0, angle = 0;
    long rgb = 0;
    std::wstring font;
    // where the next character of the run would start, and the run's direction
    P2 next;
    double size = 0;
};
// Three corners are enough, because the page matrix maps a picture to a parallelogram and the
// fourth corner follows from them.
struct ImageOut {
    qn::os::RasterImage raster;
    P2 c0, c1, c2;   // lower left, upper left, upper right
};

struct Switches {
    bool vectors = true, arcs = true, fills = true, text = true, images = false;
    bool join = false, widths = false, dashes = false;
    long colourMode = 0;
    bool whiteBackground = false;
};

// Red goes into the lowest byte and blue into the third, so red 255, green 128, blue 0 gives
// 0x0080FF, or 33023.
long ToCode(const GfxRGB& c) {
    const long r = colToByte(c.r), g = colToByte(c.g), b = colToByte(c.b);
    return r | (g << 8) | (b << 16);
}

// Evaluates the cubic by its four weights, which add up to 1: t = 0 gives a, t = 1 gives d, and t
// = 0.5 weighs the points 1/8, 3/8, 3/8 and 1/8.
P2 Bezier(P2 a, P2 b, P2 c, P2 d, double t) {
    const double u = 1 - t;
    return {u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
            u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y};
}
double Dist(P2 a, P2 b) { return std::hypot(a.x - b.x, a.y - b.y); }
bool Finite(const std::vector<P2>& pts) {
    for (const P2& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

// The circle through three points; false when they are (nearly) on a line.
bool Circle(P2 a, P2 b, P2 c, P2* center, double* radius) {
    // d is four times the signed area of the triangle, so it goes to zero as the points line up,
    // and the divisions below need it to be non-zero. For (1,0), (0,1) and (-1,0) it is 4, and the
    // centre comes out as (0,0) with radius 1.
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    if (std::fabs(d) < 1e-12) return false;
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    center->x = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
    center->y = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
    *radius = Dist(*center, a);
    return std::isfinite(*radius);
}

// A Bézier segment as a circular arc, when it is one within a hundredth of a millimetre.
bool FitArc(P2 a, P2 b, P2 c, P2 d, ArcOut* arc) {
    // Takes the circle through both ends and the middle of the curve as the candidate, then tests
    // the curve against it at further points.
    const P2 mid = Bezier(a, b, c, d, 0.5);
    P2 center;
    double r = 0;
    // A curve that returns to its start leaves just two distinct points and so no definite circle,
    // and a radius above 1e6 mm is as good as a straight line. Both are left to be flattened.
    if (Dist(a, d) < 1e-6 || !Circle(a, mid, d, &center, &r) || r > 1e6) return false;
    // The parameters 0, 0.5 and 1 are missing because those points lie on the circle by
    // construction.
    for (double t : {0.125, 0.25, 0.375, 0.625, 0.75, 0.875})
        if (std::fabs(Dist(Bezier(a, b, c, d, t), center) - r) > 0.01) return false;
    // The sign tells which way the curve turns at its middle point: positive is counter-clockwise.
    // A clockwise curve gets its ends swapped, so a quarter circle from (0,1) to (1,0) is stored
    // with start 0 and end pi/2, the same as one drawn the other way.
    const double cross = (mid.x - a.x) * (d.y - mid.y) - (mid.y - a.y) * (d.x - mid.x);
    const double angA = std::atan2(a.y - center.y, a.x - center.x), angD = std::atan2(d.y - center.y, d.x - center.x);
    arc->center = center;
    arc->radius = r;
    arc->start = cross > 0 ? angA : angD;   // counter-clockwise from start to end
    arc->end = cross > 0 ? angD : angA;
    // atan2 returns values from -pi to pi, so an arc across the negative x axis seems to end
    // before it starts. From 170 to -170 degrees it becomes 170 to 190.
    if (arc->end < arc->start) arc->end += 2 * kPi;
    return true;
}

// The output device: what the page draws, in millimetres.
class ImportDevice : public OutputDev {
public:
    explicit ImportDevice(const Switches& s) : s_(s) {}
    // Asks the interpreter for a y axis that grows upwards, as the arc directions and the text
    // angles computed here assume.
    bool upsideDown() override { return false; }
    // Makes text arrive one character at a time in drawChar, where the runs are put together
    // again.
    bool useDrawChar() override { return true; }
    // Characters of Type 3 fonts also go to drawChar as text, instead of having their glyph
    // procedures run as drawing operators.
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return s_.vectors || s_.fills || s_.images; }

    std::vector<PathOut> paths;
    std::vector<ArcOut> arcs;
    std::vector<FillOut> fills;
    std::vector<TextOut> texts;
    std::vector<ImageOut> images;
    bool overflow = false;

    // Turns each subpath into polylines and arcs. Points gather in run; a curve that FitArc
    // accepts ends the run, becomes an arc of its own, and the next run starts at its far end.
    // Other curves are flattened into the run.
    void stroke(GfxState* state) override {
        if (!s_.vectors || Full()) return;
        GfxRGB rgb;
        state->getStrokeRGB(&rgb);
        const long code = Colour(ToCode(rgb));
        const double width = s_.widths ? state->getTransformedLineWidth() * kMmPerPoint : 0;
        double phase = 0;
        const std::vector<double>& dash = state->getLineDash(&phase);
        const GfxPath* path = state->getPath();
        for (int i = 0; i < path->getNumSubpaths(); ++i) {
            const GfxSubpath* sub = path->getSubpath(i);
            std::vector<P2> run;
            // Hands the gathered points to Emit and empties the run in any case. A run of one
            // point, as is left when an arc opens the subpath or two arcs meet, is dropped here.
            auto flush = [&](bool closed) {
                if (run.size() >= 2 && Finite(run)) Emit(state, run, closed, code, width, dash, phase);
                run.clear();
            };
            const int n = sub->getNumPoints();
            if (n < 1) continue;
            run.push_back(Dev(state, sub->getX(0), sub->getY(0)));
            bool whole = true;
            for (int j = 1; j < n;) {
                // A curve takes three entries, two control points and the end point, hence the
                // bound of j + 2 and the step of 3. A curve flag without enough points after it is
                // treated as a line point.
                if (sub->getCurve(j) && j + 2 < n) {
                    const P2 a = run.back(), b = Dev(state, sub->getX(j), sub->getY(j)),
                             c = Dev(state, sub->getX(j + 1), sub->getY(j + 1)), d = Dev(state, sub->getX(j + 2), sub->getY(j + 2));
                    ArcOut arc;
                    // Dashed strokes do not become arcs, because Emit cuts the dashes out of a
                    // polyline.
                    if (s_.arcs && dash.empty() && FitArc(a, b, c, d, &arc) && std::isfinite(arc.start) &&
                        std::isfinite(arc.end)) {
                        arc.rgb = code;
                        arc.width = width;
                        flush(false);
                        whole = false;
                        arcs.push_back(arc);
                        run.push_back(d);
                    } else {
                        Flatten(a, b, c, d, run);
                    }
                    j += 3;
                } else {
                    run.push_back(Dev(state, sub->getX(j), sub->getY(j)));
                    ++j;
                }
            }
            // Once an arc has been split off, the last run is just a piece of the outline, and
            // closing it would draw a chord back to the arc's end.
            const bool closed = whole && sub->isClosed() && run.size() > 2;
            // A closed subpath comes with its first point repeated at the end: a rectangle arrives
            // as five points and is kept as four with the closed flag.
            if (closed && Dist(run.front(), run.back()) < 1e-9) run.pop_back();
            flush(closed);
        }
    }

    void fill(GfxState* state) override { Fill(state); }
    void eoFill(GfxState* state) override { Fill(state); }

    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY, CharCode,
                  int, const Unicode* u, int uLen) override {
        if (!s_.text || Full() || state->getRender() == 3) return;   // 3: invisible text
        const double* tm = state->getTextMat();
        const double* ctm = state->getCTM();
        // The text matrix's x direction taken through the page matrix gives the baseline direction
        // on the page. With a text matrix of 0 1 -1 0 and no page transform it is (0,1), an angle
        // of pi/2.
        const double vx = tm[0] * ctm[0] + tm[1] * ctm[2], vy = tm[0] * ctm[1] + tm[1] * ctm[3];
        const double angle = std::atan2(vy, vx);
        const double size = state->getTransformedFontSize() * kMmPerPoint;
        // The negated test also refuses NaN. Continues and the gap test below measure distances in
        // parts of the size, so it has to be positive.
        if (!(size > 1e-6) || !std::isfinite(size)) return;
        const P2 at = Dev(state, x - originX, y - originY);
        if (!Finite({at})) return;
        double ex = 0, ey = 0;
        // The advance is a vector, so it is transformed without the matrix's translation; added to
        // the start it gives the place where a following character is expected.
        state->transformDelta(dx, dy, &ex, &ey);
        const P2 next{at.x + ex * kMmPerPoint, at.y + ey * kMmPerPoint};
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        const long code = Colour(ToCode(rgb));
        std::wstring font;
        if (const auto& f = state->getFont()) {
            if (f->getFamily()) font = qn::FromUtf8(f->getFamily()->toStr());
            else if (f->getName()) font = qn::FromUtf8(*f->getName());
            // A subset prefix ("ABCDEF+Name") is no part of the font's name.
            const auto plus = font.find(L'+');
            // A name without a plus sign gives npos, which is not 6, and is left whole. Six
            // letters and the plus are the seven characters erased.
            if (plus == 6) font.erase(0, 7);
        }
        std::wstring chars;
        // One glyph may stand for several characters, such as a ligature. Control characters,
        // surrogates and values past the Unicode range are left out, and a glyph with nothing left
        // is ignored.
        for (int i = 0; i < uLen; ++i)
            if (u[i] >= 32 && u[i] < 0x110000 && !(u[i] >= 0xD800 && u[i] < 0xE000)) chars += static_cast<wchar_t>(u[i]);
        if (chars.empty()) return;
        if (!texts.empty() && Continues(texts.back(), at, size, angle, code, font)) {
            TextOut& run = texts.back();
            // The gap is measured along the baseline, from where the run expected its next
            // character. Many files place words without a space character, so a gap over a quarter
            // of the size puts one in: at size 4 mm, a gap of 1.2 mm does. Nothing is added where
            // a space already stands on either side.
            const double gap = (at.x - run.next.x) * std::cos(angle) + (at.y - run.next.y) * std::sin(angle);
            if (gap > 0.25 * size && run.text.back() != L' ' && chars != L" ") run.text += L' ';
            run.text += chars;
            run.next = next;
            return;
        }
        // A lone space that continues no run is dropped, so that it does not start a text of its
        // own.
        if (chars == L" ") return;
        TextOut t;
        t.text = chars;
        t.at = at;
        t.height = size;   // the text's height is its em size, as the font size
        t.size = size;
        t.angle = angle;
        t.rgb = code;
        t.font = font;
        t.next = next;
        texts.push_back(std::move(t));
    }

    void drawImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool,
                   const int*, bool) override {
        Image(state, str, width, height, colorMap);
    }
    // The mask arguments are not used here or in the soft-mask variant: the base picture is taken
    // whole, and Image leaves its alpha at 255.
    void drawMaskedImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool,
                         Stream*, int, int, bool, bool) override {
        Image(state, str, width, height, colorMap);
    }
    void drawSoftMaskedImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                             bool, Stream*, int, int, GfxImageColorMap*, bool) override {
        Image(state, str, width, height, colorMap);
    }

private:
    // Also records that the limit was reached, and from then on the device takes nothing more. The
    // test runs once per drawing operator, not per object, so a stroke that has begun is finished
    // with all its subpaths and dashes.
    bool Full() {
        const std::size_t n = paths.size() + arcs.size() + fills.size() + texts.size() + images.size();
        if (n >= static_cast<std::size_t>(kMaxPageObjects)) overflow = true;
        return overflow;
    }
    // The colour of a stroke or a text: black in black mode, and white made black on a
    // white background (it would not show).
    long Colour(long code) const {
        if (s_.colourMode == 1) return 0;
        if (s_.whiteBackground && code == 0xFFFFFF) return 0;
        return code;
    }
    // The colour of a fill: a white fill stays white, in every mode (it is paper: it
    // covers what lies under it, as on the page); the others as strokes.
    long FillColour(long code) const { return code == 0xFFFFFF ? code : Colour(code); }
    // Goes from user space through the current matrix to device points, and from there to
    // millimetres.
    static P2 Dev(GfxState* state, double x, double y) {
        double dx = 0, dy = 0;
        state->transform(x, y, &dx, &dy);
        return {dx * kMmPerPoint, dy * kMmPerPoint};
    }
    // The length of the control polygon is at least that of the curve and sets the number of
    // pieces, which grows with its square root: 10 mm gives sqrt(200) = 14.1, so 15 pieces. The
    // count stays between 2 and 64. Point a is not added, because the callers already have it as
    // the last point of the run.
    static void Flatten(P2 a, P2 b, P2 c, P2 d, std::vector<P2>& run) {
        const double hull = Dist(a, b) + Dist(b, c) + Dist(c, d);
        const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(hull / 0.05))), 2, 64);
        for (int i = 1; i <= n; ++i) run.push_back(Bezier(a, b, c, d, static_cast<double>(i) / n));
    }
    // Decides whether a character belongs to the last run: same colour and font, size within one
    // per cent, nearly the same angle, and a start close to the expected place.
    bool Continues(const TextOut& run, P2 at, double size, double angle, long code, const std::wstring& font) const {
        if (run.rgb != code || run.font != font || std::fabs(run.size - size) > 0.01 * size) return false;
        if (std::fabs(run.angle - angle) > 0.01) return false;
        const double c = std::cos(angle), s = std::sin(angle);
        // The offset from the expected place is turned into the text's own axes, so the limits
        // hold for rotated text too. At size 10 mm a character may lie up to 2 mm off the
        // baseline, 3 mm back for kerning or overlap, and 15 mm ahead; beyond that it starts a new
        // run.
        const double along = (at.x - run.next.x) * c + (at.y - run.next.y) * s;
        const double across = -(at.x - run.next.x) * s + (at.y - run.next.y) * c;
        return std::fabs(across) < 0.2 * size && along > -0.3 * size && along < 1.5 * size;
    }
    // Stores a run as one path, or as one open path per dash when the stroke has a usable pattern.
    void Emit(GfxState* state, const std::vector<P2>& run, bool closed, long code, double width,
              const std::vector<double>& dash, double phase) {
        bool dashed = false;
        std::vector<double> pattern;
        double total = 0;
        for (double d : dash) {
            const double l = state->transformWidth(d) * kMmPerPoint;
            pattern.push_back(std::max(l, 0.0));
            total += pattern.back();
        }
        // A pattern whose lengths add up to practically nothing would keep the walk below from
        // getting ahead, so such a stroke is drawn solid.
        if (!pattern.empty() && total > 1e-6) {
            // Even entries are dashes and odd ones gaps. Repeating a list of odd length keeps that
            // true when the index wraps round: 3 becomes 3, 3.
            if (pattern.size() % 2) {
                const std::vector<double> once = pattern;
                pattern.insert(pattern.end(), once.begin(), once.end());
            }
            double length = 0;
            for (std::size_t i = 1; i < run.size(); ++i) length += Dist(run[i - 1], run[i]);
            if (closed) length += Dist(run.back(), run.front());
            // Estimates the number of dashes before any are made: a 100 mm path with the pattern
            // 3, 2 gives 100 / 5 * 2 / 2 = 20. A path that would reach the limit is kept as one
            // solid path.
            dashed = length / total * static_cast<double>(pattern.size()) / 2 < kMaxDashesPerPath;
        }
        if (!dashed) {
            paths.push_back({run, closed, code, width});
            return;
        }
        std::vector<P2> pts = run;
        // The closing side has to be dashed as well, so the start point is added again; the dashes
        // themselves are stored as open paths.
        if (closed) pts.push_back(run.front());
        // Walk the pattern along the path; "on" stretches become curves.
        double offset = std::fmod(state->transformWidth(phase) * kMmPerPoint, total);
        if (offset < 0) offset += total;
        // Steps over the entries that the phase has already used up. With the pattern 3, 2 and a
        // phase of 4 it stops in the gap with 1 mm of it left, so the path starts without a dash.
        std::size_t k = 0;
        while (offset > 0 && offset >= pattern[k]) offset -= pattern[k], k = (k + 1) % pattern.size();
        double left = pattern[k] - offset;
        bool on = k % 2 == 0;
        std::vector<P2> cur;
        if (on) cur.push_back(pts[0]);
        for (std::size_t i = 1; i < pts.size(); ++i) {
            P2 a = pts[i - 1];
            const P2 b = pts[i];
            double seg = Dist(a, b);
            // Cuts the segment wherever the current entry runs out. A 12 mm line with the pattern
            // 3, 2 gives dashes at 0 to 3 and 5 to 8 here, and the last one, 10 to 12, after the
            // loop.
            while (seg > left) {
                const double t = left / seg;
                const P2 cut{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                if (on) {
                    cur.push_back(cut);
                    if (cur.size() >= 2) paths.push_back({cur, false, code, width});
                    cur.clear();
                } else {
                    cur = {cut};
                }
                on = !on;
                seg -= left;
                a = cut;
                k = (k + 1) % pattern.size();
                left = pattern[k];
            }
            // What is left of the entry carries over to the next segment, and a dash in progress
            // takes the corner point, so it bends round the corner instead of starting afresh.
            left -= seg;
            if (on) cur.push_back(b);
        }
        if (on && cur.size() >= 2) paths.push_back({cur, false, code, width});
    }
    // Both fill operators end here, and the subpaths of the path become loops of a single FillOut.
    // Curves are flattened; no arcs are looked for in fills.
    void Fill(GfxState* state) {
        if (!s_.fills || Full()) return;
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        FillOut f;
        f.rgb = FillColour(ToCode(rgb));
        const GfxPath* path = state->getPath();
        for (int i = 0; i < path->getNumSubpaths(); ++i) {
            const GfxSubpath* sub = path->getSubpath(i);
            std::vector<P2> loop;
            const int n = sub->getNumPoints();
            if (n < 1) continue;
            loop.push_back(Dev(state, sub->getX(0), sub->getY(0)));
            for (int j = 1; j < n;) {
                if (sub->getCurve(j) && j + 2 < n) {
                    Flatten(loop.back(), Dev(state, sub->getX(j), sub->getY(j)), Dev(state, sub->getX(j + 1), sub->getY(j + 1)),
                            Dev(state, sub->getX(j + 2), sub->getY(j + 2)), loop);
                    j += 3;
                } else {
                    loop.push_back(Dev(state, sub->getX(j), sub->getY(j)));
                    ++j;
                }
            }
            // The repeated end point goes first, so that the count after it is of distinct
            // corners; fewer than three enclose no area.
            if (loop.size() >= 2 && Dist(loop.front(), loop.back()) < 1e-9) loop.pop_back();
            if (loop.size() >= 3 && Finite(loop)) f.loops.push_back(std::move(loop));
        }
        if (!f.loops.empty()) fills.push_back(std::move(f));
    }
    void Image(GfxState* state, Stream* str, int width, int height, GfxImageColorMap* colorMap) {
        if (!s_.images || Full() || !colorMap || width <= 0 || height <= 0) return;
        // The product is formed in 64 bits, since two int sizes can overflow. The limit is
        // 67108864 pixels, which 8192 by 8192 just meets and which takes 256 MB at four bytes
        // each.
        if (static_cast<long long>(width) * height > 64LL * 1024 * 1024) return;   // beyond what a definition takes
        ImageOut out;
        out.raster.width = width;
        out.raster.height = height;
        out.raster.layout = qn::os::PixelLayout::Bgra8;
        out.raster.stride = static_cast<std::size_t>(width) * 4;
        // Filling with 255 makes the alpha opaque, as the loop below writes just the three colour
        // bytes. Rows missing from a stream that ends early stay white.
        out.raster.pixels.assign(out.raster.stride * static_cast<std::size_t>(height), 255);
        ImageStream img(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
        img.reset();
        std::vector<unsigned int> line(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            unsigned char* p = img.getLine();
            if (!p) break;
            colorMap->getRGBLine(p, line.data(), width);
            unsigned char* row = out.raster.pixels.data() + out.raster.stride * static_cast<std::size_t>(y);
            for (int x = 0; x < width; ++x) {
                const unsigned int c = line[static_cast<std::size_t>(x)];
                // The colour map packs a pixel as 0xRRGGBB and the raster wants blue first:
                // 0xFF8000 is written as 00, 80, FF.
                row[4 * x] = c & 0xFF;
                row[4 * x + 1] = (c >> 8) & 0xFF;
                row[4 * x + 2] = (c >> 16) & 0xFF;
            }
        }
        img.close();
        const double* m = state->getCTM();
        // A PDF picture fills the unit square of its user space, so the page matrix applied to the
        // square's corners gives its place, turn and size on the page.
        auto at = [&](double u, double v) { return P2{(m[0] * u + m[2] * v + m[4]) * kMmPerPoint, (m[1] * u + m[3] * v + m[5]) * kMmPerPoint}; };
        out.c0 = at(0, 0);
        out.c1 = at(0, 1);
        out.c2 = at(1, 1);
        if (!Finite({out.c0, out.c1, out.c2})) return;
        images.push_back(std::move(out));
    }

    Switches s_;
};

// VARIANT_TRUE is -1, so a plain cast of a bool, which gives 1, would not equal it.
VARIANT_BOOL Vb(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Used in three steps: the put_ methods store the settings, Convert reads the page and builds the
// entities, and the get_ methods hand out the results. The settings take effect at the next
// Convert, which starts with a new set of collections.
class CQnPdfImportEngine : public qn::ComObjectRoot, public IQnPdfImportEngine {
public:
    QN_BEGIN_INTERFACE_MAP(CQnPdfImportEngine)
        QN_INTERFACE_ENTRY(IQnPdfImportEngine)
    QN_END_INTERFACE_MAP()

    HRESULT put_Vectors(VARIANT_BOOL on) override { return Set(s_.vectors, on); }
    // The index is zero-based and is checked against the page count in Convert, not here.
    HRESULT put_Page(LONG index) override {
        page_ = index;
        return S_OK;
    }
    HRESULT get_PageRotation(LONG* m) override { return m ? (*m = rotation_, S_OK) : E_POINTER; }
    HRESULT put_ModeSwitch(LONG) override { return S_OK; }
    HRESULT put_FilePath(BSTR path) override {
        return qn::ComGuard([&] { path_ = path ? std::wstring(qn::BstrView(path)) : std::wstring(); });
    }
    HRESULT put_TargetDatabase(IQnDataBase* db) override {
        db_ = db;
        return S_OK;
    }
    HRESULT put_ArcFitting(VARIANT_BOOL on) override { return Set(s_.arcs, on); }
    HRESULT put_Fills(VARIANT_BOOL on) override { return Set(s_.fills, on); }
    HRESULT put_Text(VARIANT_BOOL on) override { return Set(s_.text, on); }
    HRESULT put_Images(VARIANT_BOOL on) override { return Set(s_.images, on); }
    HRESULT put_JoinCurves(VARIANT_BOOL on) override { return Set(s_.join, on); }
    HRESULT put_LineWidths(VARIANT_BOOL on) override { return Set(s_.widths, on); }
    HRESULT put_MergeDashes(VARIANT_BOOL on) override { return Set(s_.dashes, on); }
    HRESULT put_ColourMode(LONG choice) override {
        s_.colourMode = choice;
        return S_OK;
    }
    // Just the low 24 bits are compared, so whatever the top byte holds does not matter.
    HRESULT put_WhiteBackground(ULONG colour) override {
        s_.whiteBackground = (colour & 0xFFFFFF) == 0xFFFFFF;
        return S_OK;
    }
    HRESULT get_Entities(IQnDbObjColl** r) override { return Hand(results_[0], r); }
    HRESULT get_Fills(IQnDbObjColl** r) override { return Hand(results_[1], r); }
    HRESULT get_ImageDefinitions(IQnDbObjColl** r) override { return Hand(results_[2], r); }
    HRESULT get_Curves(IQnDbObjColl** r) override { return Hand(results_[3], r); }
    HRESULT get_Arcs(IQnDbObjColl** r) override { return Hand(results_[4], r); }
    HRESULT get_TextStyles(IQnDbObjColl** r) override { return Hand(results_[5], r); }
    HRESULT get_Layers(IQnDbObjColl** r) override { return Hand(results_[6], r); }
    HRESULT get_PageWidth(float* w) override { return w ? (*w = width_, S_OK) : E_POINTER; }
    HRESULT get_PageHeight(float* h) override { return h ? (*h = height_, S_OK) : E_POINTER; }

    // Success is told by ready, not by the return value: an empty path, a missing database, a
    // document that does not open or a page index out of range give S_OK with ready 0. If Make
    // stops halfway, the collections keep what it had added until then.
    HRESULT Convert(LONG* ready) override {
        if (!ready) return E_POINTER;
        *ready = 0;
        return qn::ComGuard([&]() -> HRESULT {
            for (auto& r : results_) {
                r = nullptr;
                HRESULT hr = CreateDbObjColl(&r);
                if (FAILED(hr)) return hr;
            }
            if (path_.empty() || !db_) return S_OK;
            FPDF_DOCUMENT doc = Open();
            if (!doc) return S_OK;
            bool done = false;
            {
                // The inner block makes sure that pd is gone before the handle it was built on is
                // closed below.
                qn::os::PopplerDocument pd(doc);
                PDFDoc* pdf = pd.get();
                if (pdf && page_ >= 0 && page_ < pdf->getNumPages()) {
                    // The engine counts pages from 0, Poppler from 1.
                    Page* page = pdf->getPage(page_ + 1);
                    if (page) {
                        // The remainder of a negative number is negative in C++, so 360 is added
                        // before the second one: -90 becomes 270, which is three quarter turns.
                        const int rotate = ((page->getRotate() % 360) + 360) % 360;
                        rotation_ = rotate / 90;
                        const double w = page->getCropWidth(), h = page->getCropHeight();
                        // The crop box is given unturned, so a quarter turn swaps the sides: 595
                        // by 842 points turned by 90 degrees is reported as about 297 by 210 mm.
                        const bool turned = rotation_ % 2 == 1;
                        width_ = static_cast<float>((turned ? h : w) * kMmPerPoint);
                        height_ = static_cast<float>((turned ? w : h) * kMmPerPoint);
                        ImportDevice device(s_);
                        // The page's own turn is taken back: the command turns the entities.
                        pdf->displayPage(&device, page_ + 1, 72, 72, (360 - rotate) % 360, false, true, false);
                        done = Make(device, pdf);
                    }
                }
            }
            FPDF_CloseDocument(doc);
            *ready = done ? 1 : 0;
            return S_OK;
        });
    }

private:
    static HRESULT Set(bool& flag, VARIANT_BOOL on) {
        flag = on != VARIANT_FALSE;
        return S_OK;
    }
    // The caller receives its own reference and must release it. Before the first Convert the
    // collections do not exist, and the result is a null pointer with S_OK.
    static HRESULT Hand(const ComPtr<IQnDbObjColl>& c, IQnDbObjColl** out) {
        if (!out) return E_POINTER;
        *out = c.Get();
        if (*out) (*out)->AddRef();
        return S_OK;
    }
    FPDF_DOCUMENT Open() {
        auto unk = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPDFPwdManager());
        auto manager = QueryTo<IQnPdfPwdManager>(unk.Get());
        if (!manager) return nullptr;
        void* handle = nullptr;
        if (FAILED(manager->OpenDocument(qn::Bstr(path_).Get(), 0, &handle))) return nullptr;
        return static_cast<FPDF_DOCUMENT>(handle);
    }

    // Reads the entity's attributes, changes colour and width, and writes them back, so the other
    // attributes keep their values. A width of 0 leaves the line width as it is.
    HRESULT Attr(IQnDbEntity* e, long rgb, double width) {
        ComPtr<IQnAttribData> a;
        HRESULT hr = e->GetAttData(&a);
        if (FAILED(hr) || !a) return FAILED(hr) ? hr : E_FAIL;
        a->put_RGBColor(rgb);
        if (width > 0) a->put_LineWidth(width);
        return e->SetAttData(a);
    }

    // Builds entities from the device's plain values, kind by kind, and sorts them into the result
    // collections. An object that cannot be created or given its attributes ends the whole
    // conversion with false. The coordinate array is shared by paths and fill loops and resized
    // for each.
    bool Make(const ImportDevice& d, PDFDoc*) {
        ComPtr<IXYZArray> array;
        if (FAILED(CreateXYZArray(&array))) return false;
        for (const PathOut& p : d.paths) {
            ComPtr<IQnDbPointCurve> curve;
            if (FAILED(CreateDbPointCurve(&curve))) return false;
            array->SetXYZArraySize(static_cast<LONG>(p.pts.size()));
            for (std::size_t i = 0; i < p.pts.size(); ++i) array->SetCoord(static_cast<LONG>(i), p.pts[i].x, p.pts[i].y, 0);
            curve->SetFromArray(array);
            curve->put_Closed(Vb(p.closed));
            auto e = QueryTo<IQnDbEntity>(curve.Get());
            if (!e || FAILED(Attr(e, p.rgb, p.width))) return false;
            results_[3]->AddTail(e, nullptr);
        }
        for (const ArcOut& a : d.arcs) {
            ComPtr<IQnGeArc> arc;
            if (FAILED(CreateKernelObject<IQnGeArc>(QNKINDLIST_DRAFT, DbKindArc, nullptr, &arc))) return false;
            ComPtr<IXYZ> c;
            if (FAILED(CreateXYZ(&c))) return false;
            c->PutXYZ(a.center.x, a.center.y, 0);
            arc->SetCenter(c);
            arc->put_Radius(a.radius);
            arc->put_StartAngle(a.start);
            arc->put_EndAngle(a.end);
            auto e = QueryTo<IQnDbEntity>(arc.Get());
            if (!e || FAILED(Attr(e, a.rgb, a.width))) return false;
            results_[4]->AddTail(e, nullptr);
        }
        for (const FillOut& f : d.fills) {
            ComPtr<IQnGeCurveColl> boundary;
            ComPtr<IQnFillEntity> fill;
            if (FAILED(CreateCurveColl(&boundary)) || FAILED(CreateFillEntity(&fill))) return false;
            // The loops of one fill go into a single boundary, closed here because FillOut does
            // not repeat their first points.
            for (const auto& loop : f.loops) {
                ComPtr<IQnPointCurve> curve;
                if (FAILED(CreatePointCurve(&curve))) return false;
                array->SetXYZArraySize(static_cast<LONG>(loop.size()));
                for (std::size_t i = 0; i < loop.size(); ++i) array->SetCoord(static_cast<LONG>(i), loop[i].x, loop[i].y, 0);
                curve->SetFromArray(array);
                curve->put_Closed(VARIANT_TRUE);
                boundary->AddCurve(curve);
            }
            fill->put_Boundary(boundary);
            if (FAILED(Attr(fill, f.rgb, 0))) return false;
            results_[1]->AddTail(fill, nullptr);
        }
        for (const TextOut& t : d.texts) {
            ComPtr<IQnDbText> text;
            ComPtr<IXYZ> at;
            if (FAILED(CreateTextEntity(&text)) || FAILED(CreateXYZ(&at))) return false;
            // Runs can end in spaces, because drawChar appends them as they come; they are cut
            // before the text is set and measured.
            std::wstring s = t.text;
            while (!s.empty() && s.back() == L' ') s.pop_back();
            if (s.empty()) continue;
            text->SetString(qn::Bstr(s).Get(), 1);
            text->put_Height(t.height);
            at->PutXYZ(t.at.x, t.at.y, 0);
            text->put_Position(at);
            text->put_Mode(6);
            if (ComPtr<IQnTextStyle> style = StyleFor(t.font)) text->put_Style(style);
            // The drawing's font need not be the page's: the width factor makes the text as
            // long as the run is on the page.
            const double run = Dist(t.at, t.next);
            ComPtr<IBox> box;
            if (run > 0 && SUCCEEDED(text->CalBox()) && SUCCEEDED(text->GetBox(&box)) && box) {
                double x0, y0, z0, x1, y1, z1;
                box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
                if (x1 - x0 > 1e-9) text->put_WidthFactor(std::clamp(run / (x1 - x0), 0.1, 10.0));
            }
            // Set after the measuring above on purpose: the box's x extent is the text's length
            // just while the text lies flat. A run of 50 mm with a box of 40 mm gets the factor
            // 1.25. Negative angles are moved into the range up to 2 pi.
            text->put_Rotation(t.angle < 0 ? t.angle + 2 * kPi : t.angle);
            if (FAILED(Attr(text, t.rgb, 0))) return false;
            results_[0]->AddTail(text, nullptr);
        }
        int picture = 0;
        for (const ImageOut& im : d.images) {
            // The number goes up even when a picture cannot be saved, so file names follow the
            // picture's position on the page. Such a picture is skipped and the rest still go in.
            const std::wstring file = ImageFile(im.raster, ++picture);
            if (file.empty()) continue;
            ComPtr<IQnDbImage> def;
            ComPtr<IQnDbImageRef> ref;
            if (FAILED(CreateImageDefinition(&def)) || FAILED(CreateImageRefEntity(&ref))) return false;
            const qn::Bstr path(file);
            def->put_Path(path.Get());
            def->put_RelativePath(path.Get());
            def->SetName(qn::Bstr(std::filesystem::path(file).stem().wstring()).Get());
            def->LoadImage();
            ref->SetImageDefinition(def);
            ref->SetFrameCorners(im.c0.x, im.c0.y, im.c1.x, im.c1.y, im.c2.x, im.c2.y);
            // Width is the length of the upper edge and height that of the left edge, so both are
            // right for a turned picture as well.
            ref->put_ImageWidth(Dist(im.c1, im.c2));
            ref->put_ImageHeight(Dist(im.c0, im.c1));
            results_[2]->AddTail(def, nullptr);
            results_[0]->AddTail(ref, nullptr);
        }
        return true;
    }

    // The drawing's text style of the font's name, else a new one (kept in the first
    // table); null for no font.
    ComPtr<IQnTextStyle> StyleFor(const std::wstring& font) {
        if (font.empty()) return nullptr;
        // A font name met before gives back the same style, so texts in one font share it and a
        // new style is listed once.
        for (auto& [name, style] : styles_)
            if (name == font) return style;
        ComPtr<IQnTextStyle> style;
        if (auto draft = QueryTo<IQnDbDraft>(db_.Get())) {
            ComPtr<IQnDbObjMgr> mgr;
            ComPtr<IQnDbObject> found;
            // Compared with S_OK exactly, because a lookup may report "not found" with another
            // success code such as S_FALSE.
            if (SUCCEEDED(draft->GetTextStyleMgr(&mgr)) && mgr && mgr->FindByName(qn::Bstr(font).Get(), &found) == S_OK)
                style = QueryTo<IQnTextStyle>(found.Get());
        }
        if (!style) {
            if (FAILED(CreateKernelObject<IQnTextStyle>(QNKINDLIST_DRAFT, DbKindTextStyle, nullptr, &style))) return nullptr;
            style->put_Name(qn::Bstr(font).Get());
            style->put_FontName(qn::Bstr(font).Get());
            // Styles the drawing already has are not listed; this collection holds those created
            // here.
            results_[5]->AddTail(style, nullptr);
        }
        styles_.emplace_back(font, style);
        return style;
    }

    // Where a picture of this page goes: beside the drawing's file, else in the standard
    // work folder; "<file>_p<page>_<n>.png". An existing file of the same bytes is used as
    // it is, one of other bytes is never written over (a number is added to the name).
    std::wstring ImageFile(const qn::os::RasterImage& raster, int n) {
        std::vector<std::uint8_t> bytes;
        // The picture is encoded in memory first, so that the bytes can be compared with an
        // existing file before anything is written.
        if (!qn::os::EncodeImage(raster, {}, &bytes).ok()) return {};
        std::filesystem::path folder;
        qn::Bstr drawing;
        if (db_ && SUCCEEDED(db_->get_FilePath(drawing.Out())) && drawing.Length())
            folder = std::filesystem::path(qn::ToUtf8(drawing.Str())).parent_path();
        if (folder.empty()) {
            wchar_t work[4096] = {};
            if (GetStdWorkPathW(work, 4096)) folder = qn::ToUtf8(work);
        }
        if (folder.empty()) return {};
        // For plan.pdf, page index 2 and the first picture this gives "plan_p3_1".
        const std::string stem = std::filesystem::path(qn::ToUtf8(path_)).stem().string() + "_p" +
                                 std::to_string(page_ + 1) + "_" + std::to_string(n);
        // The first try has no suffix, the next ones are "_2", "_3" and so on up to "_999"; if
        // these are all taken by other content, the result is empty.
        for (int copy = 1; copy < 1000; ++copy) {
            const std::filesystem::path file = folder / (copy == 1 ? stem + ".png" : stem + "_" + std::to_string(copy) + ".png");
            std::error_code ec;
            if (std::filesystem::exists(file, ec)) {
                std::ifstream in(file, std::ios::binary);
                const std::vector<std::uint8_t> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // Importing the same page again thus finds its own earlier file instead of adding
                // another copy.
                if (old == bytes) return qn::FromUtf8(file.string());
                continue;
            }
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Covers a file that could not be opened as well as a failed write, since either
            // leaves the stream in a failed state.
            if (!out) return {};
            return qn::FromUtf8(file.string());
        }
        return {};
    }

    Switches s_;
    LONG page_ = 0;
    LONG rotation_ = 0;
    float width_ = 0, height_ = 0;
    std::wstring path_;
    ComPtr<IQnDataBase> db_;
    // By index: 0 texts and picture references, 1 fills, 2 picture definitions, 3 curves, 4 arcs,
    // 5 new text styles, 6 layers. Make adds nothing to the last, so after Convert it is an empty
    // collection.
    ComPtr<IQnDbObjColl> results_[7];
    std::vector<std::pair<std::wstring, ComPtr<IQnTextStyle>>> styles_;
};

}  // namespace

// The result pointer is cleared before the class id is checked, so a caller that asks for another
// class gets null along with the error.
HRESULT CreatePdfImportEngine(REFCLSID clsid, IUnknown** engine) {
    if (!engine) return E_POINTER;
    *engine = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_QnPdfImportEngine)) return REGDB_E_CLASSNOTREG;
    return qn::CreateComInstance<CQnPdfImportEngine>(nullptr, IID_IUnknown, reinterpret_cast<void**>(engine));
}

}  // namespace qn::pdfimport
