// Geometry of the placed symbols: the filled rectangles of background and dark runs
// in drawing coordinates (insertion point plus symbol units), the bar-code label's
// position and the drag outline.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "symbol_encode.h"

namespace qn::symbols {

enum class FillRole { Background, Dark };

// Axis-aligned filled rectangle.
struct FillRect {
  double left = 0, right = 0, bottom = 0, top = 0;
  FillRole role = FillRole::Dark;
  bool operator==(const FillRect&) const = default;
};

struct Point3 {
  double x = 0, y = 0, z = 0;
  bool operator==(const Point3&) const = default;
};

// The RGB value a role's fill gets (near-white background, near-black runs) and its
// fill flag (0x80000000 for the background only, 0 for dark runs).
std::uint32_t FillRoleRgb(FillRole role);
std::uint32_t FillRoleFlag(FillRole role);

// The boundary of a rectangle as the fill entity takes it, z = 0:
// top left, bottom left, bottom right, top right.
std::array<Point3, 4> FillRectVertices(const FillRect& rect);

// One symbol unit of a module width or bar height: the value truncated toward zero,
// but never less than 1, so that every symbol draws (a width below 1 would otherwise
// give a background and bars of zero width). Values that are not finite count as 1.
double SymbolUnits(double value);

struct BarCodeLayout {
  std::vector<FillRect> rects;  // the background first, then one dark rectangle per run
  bool hasLabel = false;
  Point3 labelPosition;         // where the label goes when shown
};

// The bar code's rectangles at the insertion point (px, py). With N modules, o module
// units and h bar units the background spans N·o + 6·o by h + 4·o; the bars stand
// 3·o in from the left and 2·o up from the bottom. With showText the label is
// centred under the background, 2 units below it; labelWidth is its measured width.
BarCodeLayout LayoutBarCode(const BarCodeRaster& raster, double px, double py, double moduleWidth,
                            double barHeight, bool showText, double labelWidth);

// The QR code's rectangles at (px, py): a light square of width + 2 modules, then for
// each grid row from the bottom the runs of dark modules, one module in from the edge.
std::vector<FillRect> LayoutQrCode(const QrSymbol& symbol, double px, double py);

// Extent of a symbol in symbol units, before the block's scale.
struct SymbolExtent {
  double width = 0, height = 0;
};
SymbolExtent BarCodeExtent(int moduleCount, double moduleWidth, double barHeight);
SymbolExtent QrCodeExtent(int width);

// The four corners of the drag outline with corner A at (x, y):
// A = (x, y), B = (x, y + H·s), C = (x + W·s, y + H·s), D = (x + W·s, y), z = 0; with
// a non-zero angle B, C and D turn about A by that angle (radians, counter-clockwise).
struct OutlineCorners {
  Point3 a, b, c, d;
};
OutlineCorners ComputeSymbolOutline(double x, double y, SymbolExtent extent, double scale,
                                    double angle);

}  // namespace qn::symbols
