// Page layout: the paper a DEVMODE describes, the printable area inside the margins, the
// fit scale and the placement of a drawing window on the paper. Plain values only.
#pragma once

#include <optional>
#include <string>

#include "qn/os/devmode.h"

namespace qn::print {

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double Width() const { return x1 - x0; }
    double Height() const { return y1 - y0; }
    bool Empty() const { return !(x1 > x0) || !(y1 > y0); }
    static Rect Of(double ax, double ay, double bx, double by);  // corners in any order
};

struct Paper {
    double width = 210;   // mm, as the paper lies
    double height = 297;
    int pixelWidth = 0;   // the image printers: the raster's size in pixels (0 otherwise)
    int pixelHeight = 0;
};

// An image printer's raster is laid out at this many pixels per inch.
inline constexpr double kImagePrinterDpi = 96.0;

// The paper of a DEVMODE (none: A4 portrait). A virtual printer whose name holds "PDF"
// keeps millimetres in dmPaperWidth and dmPaperLength, the other virtual printers pixels;
// a system printer tenths of a millimetre there, or a standard paper in dmPaperSize.
// Landscape turns the paper, force portrait turns it back upright.
Paper PaperFromDevMode(const std::optional<DEVMODEW>& devMode, bool virtualPrinter, bool forcePortrait);

// The paper less the margins (top, bottom, left, right, mm) when they are on; an empty
// rectangle when the margins leave nothing.
Rect PrintableArea(const Paper& paper, bool marginsOn, const double margins[4]);

// The largest scale (paper mm per drawing unit) at which the window fits the printable
// area; 0 when either is empty. A window without width or height fits by its other side.
double FitScale(const Rect& printable, const Rect& window);

struct Placement {
    double scale = 1;
    double originX = 0;  // paper position (mm) of the drawing's point (0, 0)
    double originY = 0;
};
// Placement 0: the window's centre on the printable area's centre; 1: the window's lower
// left corner on the printable area's lower left corner moved by the offsets (mm).
Placement PlaceWindow(const Rect& printable, const Rect& window, double scale, long placement, double offsetX,
                      double offsetY);

}  // namespace qn::print
