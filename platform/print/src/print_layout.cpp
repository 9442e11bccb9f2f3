/*
 * Turns printer settings into page geometry with plain functions that share no state. The results
 * chain: the paper gives the printable area, that area and a drawing window give the fit scale,
 * and the placement then maps a drawing point to paper as origin + scale * point. Paper lengths
 * are millimetres with y pointing up. Size tests are written as "not greater than zero", so a NaN
 * side counts as empty.
 */
#include "print_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qn::print {

namespace {

struct StandardPaper {
    SHORT id;
    double width, height;  // mm, portrait
};
constexpr StandardPaper kStandardPapers[] = {
    {DMPAPER_LETTER, 215.9, 279.4}, {DMPAPER_LEGAL, 215.9, 355.6}, {DMPAPER_TABLOID, 279.4, 431.8},
    {DMPAPER_A2, 420, 594},         {DMPAPER_A3, 297, 420},        {DMPAPER_A4, 210, 297},
    {DMPAPER_A5, 148, 210},         {DMPAPER_B4, 250, 353},        {DMPAPER_B5, 176, 250},
};

bool Contains(const wchar_t* text, const wchar_t* part) { return std::wstring(text).find(part) != std::wstring::npos; }

}  // namespace

Rect Rect::Of(double ax, double ay, double bx, double by) {
    return Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

Paper PaperFromDevMode(const std::optional<DEVMODEW>& dm, bool virtualPrinter, bool forcePortrait) {
    Paper p;
    if (dm) {
        const bool sized = dm->dmPaperWidth > 0 && dm->dmPaperLength > 0;
        if (virtualPrinter && sized) {
            if (Contains(dm->dmDeviceName, L"PDF")) {
                p.width = dm->dmPaperWidth;
                p.height = dm->dmPaperLength;
            } else {
                p.pixelWidth = dm->dmPaperWidth;
                p.pixelHeight = dm->dmPaperLength;
                // 794 pixels become 794 * 25.4 / 96 = 210.08 mm. The pixel size is kept as well,
                // so that a raster can later be made at exactly that size.
                p.width = p.pixelWidth * 25.4 / kImagePrinterDpi;
                p.height = p.pixelHeight * 25.4 / kImagePrinterDpi;
            }
        } else if (!virtualPrinter && sized && (dm->dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH))) {
            p.width = dm->dmPaperWidth / 10.0;
            p.height = dm->dmPaperLength / 10.0;
        } else {
            // An id that is not in the table leaves the A4 default of Paper in place.
            for (const StandardPaper& s : kStandardPapers)
                if (s.id == dm->dmPaperSize) p.width = s.width, p.height = s.height;
        }
        // The stored size is upright; landscape turns it.
        if (dm->dmOrientation == DMORIENT_LANDSCAPE && !forcePortrait) {
            std::swap(p.width, p.height);
            std::swap(p.pixelWidth, p.pixelHeight);
        }
    }
    // Catches paper whose stored size is already wider than tall, such as 420 x 297, which the
    // landscape test above does not turn.
    if (forcePortrait && p.width > p.height) {
        std::swap(p.width, p.height);
        std::swap(p.pixelWidth, p.pixelHeight);
    }
    return p;
}

Rect PrintableArea(const Paper& paper, bool marginsOn, const double margins[4]) {
    Rect r{0, 0, paper.width, paper.height};
    if (marginsOn) {
        r.y1 -= margins[0];
        r.y0 += margins[1];
        r.x0 += margins[2];
        r.x1 -= margins[3];
    }
    // Margins that meet or cross collapse the area to a point, so its sides are zero and not
    // negative.
    if (r.Empty()) return Rect{r.x0, r.y0, r.x0, r.y0};
    return r;
}

double FitScale(const Rect& printable, const Rect& window) {
    if (printable.Empty()) return 0;
    const double w = window.Width(), h = window.Height();
    if (!(w > 0) && !(h > 0)) return 0;
    double s = 0;
    if (w > 0) s = printable.Width() / w;
    // A 380 x 100 window on a 190 x 277 area gives 0.5 across and 2.77 up; the smaller one, 0.5,
    // keeps both sides inside.
    if (h > 0) s = s > 0 ? std::min(s, printable.Height() / h) : printable.Height() / h;
    return std::isfinite(s) ? s : 0;
}

Placement PlaceWindow(const Rect& printable, const Rect& window, double scale, long placement, double offsetX,
                      double offsetY) {
    Placement p;
    p.scale = scale;
    if (placement == 1) {
        p.originX = printable.x0 + offsetX - scale * window.x0;
        p.originY = printable.y0 + offsetY - scale * window.y0;
    } else {
        // Solves origin + scale * centre = centre of the area. With an area from 10 to 200, a
        // window from 0 to 380 and scale 0.5, originX is 105 - 95 = 10.
        p.originX = (printable.x0 + printable.x1) / 2 - scale * (window.x0 + window.x1) / 2;
        p.originY = (printable.y0 + printable.y1) / 2 - scale * (window.y0 + window.y1) / 2;
    }
    return p;
}

}  // namespace qn::print
