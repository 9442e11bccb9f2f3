/*
 * Computes the filled rectangles, label position and drag outline of a symbol from its module
 * data. Background rectangles come first in each list, followed by the dark runs. The extent
 * functions repeat the margins and unit rounding of the layout functions, and their result feeds
 * the outline; a margin changed in one must be changed in the other, or the outline no longer fits
 * the symbol.
 */
#include "symbol_layout.h"

#include <cmath>

namespace qn::symbols {

std::uint32_t FillRoleRgb(FillRole role) {
  return role == FillRole::Background ? 0xFCFCFCu : 0x030303u;
}

std::uint32_t FillRoleFlag(FillRole role) {
  return role == FillRole::Background ? 0x80000000u : 0u;
}

std::array<Point3, 4> FillRectVertices(const FillRect& r) {
  return {Point3{r.left, r.top, 0}, Point3{r.left, r.bottom, 0}, Point3{r.right, r.bottom, 0},
          Point3{r.right, r.top, 0}};
}

double SymbolUnits(double value) {
  // NaN would fail the comparison below and be returned as it is.
  if (!std::isfinite(value)) return 1.0;
  const double t = std::trunc(value);
  return t < 1.0 ? 1.0 : t;
}

BarCodeLayout LayoutBarCode(const BarCodeRaster& raster, double px, double py, double moduleWidth,
                            double barHeight, bool showText, double labelWidth) {
  BarCodeLayout layout;
  const double o = SymbolUnits(moduleWidth);
  const double h = SymbolUnits(barHeight);
  const double n = raster.moduleCount;

  if (showText) {
    layout.hasLabel = true;
    // Half the sum of the background's left and right edges, less half the label. With 10 modules
    // of 2 units at px = 5 the edges are 5 and 37, so a label 8 wide starts at 17.
    layout.labelPosition = {(n * o + 2 * px + 2 * 3 * o) * 0.5 - labelWidth * 0.5, py - 2.0, 0};
  }
  layout.rects.reserve(raster.runs.size() + 1);
  layout.rects.push_back({px, px + n * o + 6 * o, py, py + h + 4 * o, FillRole::Background});
  for (const DarkRun& run : raster.runs) {
    // Converts raster columns to modules, two columns each. Run {2,5} gives first 1 and modules 1;
    // the + 1 below makes up for the inclusive end, so the bar covers modules 1 and 2.
    const int first = run.start / 2;
    const int modules = (run.end - run.start) / 2;
    layout.rects.push_back({px + 3 * o + first * o, px + 3 * o + (first + modules + 1) * o,
                            py + 2 * o, py + 2 * o + h, FillRole::Dark});
  }
  return layout;
}

std::vector<FillRect> LayoutQrCode(const QrSymbol& symbol, double px, double py) {
  std::vector<FillRect> rects;
  const int w = symbol.width;
  rects.push_back({px, px + (w + 2), py, py + (w + 2), FillRole::Background});
  for (int g = 0; g < w; ++g) {
    const double bottom = py + (g + 1);
    const double top = bottom + 1;
    int open = -1;
    // The extra step at x == w counts as light and closes a run that reaches the right edge;
    // dark() is not called for it.
    for (int x = 0; x <= w; ++x) {
      const bool dark = x < w && symbol.dark(x, g);
      if (dark && open < 0) {
        open = x;
      } else if (!dark && open >= 0) {
        const double left = px + 1 + open;
        rects.push_back({left, left + (x - open), bottom, top, FillRole::Dark});
        open = -1;
      }
    }
  }
  return rects;
}

SymbolExtent BarCodeExtent(int moduleCount, double moduleWidth, double barHeight) {
  const double o = SymbolUnits(moduleWidth);
  const double h = SymbolUnits(barHeight);
  return {o * moduleCount + 6 * o, h + 4 * o};
}

SymbolExtent QrCodeExtent(int width) {
  return {static_cast<double>(width) + 2, static_cast<double>(width) + 2};
}

OutlineCorners ComputeSymbolOutline(double x, double y, SymbolExtent extent, double scale,
                                    double angle) {
  const double w = extent.width * scale;
  const double h = extent.height * scale;
  OutlineCorners c{{x, y, 0}, {x, y + h, 0}, {x + w, y + h, 0}, {x + w, y, 0}};
  if (std::fabs(angle) > 0) {
    const double cs = std::cos(angle), sn = std::sin(angle);
    for (Point3* p : {&c.b, &c.c, &c.d}) {
      // Both offsets are taken before *p is overwritten, since each new coordinate needs both old
      // ones. A quarter turn about the origin takes (0, 2) to (-2, 0).
      const double dx = p->x - x, dy = p->y - y;
      *p = {x + dx * cs - dy * sn, y + dx * sn + dy * cs, 0};
    }
  }
  return c;
}

}  // namespace qn::symbols
