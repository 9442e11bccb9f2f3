// Frame ordering and numbering on plain values: the plotting orders of smart plot (rows
// or columns, forward or backward), the merge of cells whose boxes intersect, and the
// markers that show each frame's number.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_types.h"

namespace qn::print {

// The plotting orders (`SmartPlotOrder`). Any other value orders by columns, forward.
enum SmartPlotOrderValue : int {
  kOrderRowsTopDown = 0,       // rows from top to bottom, each row left to right
  kOrderColumnsLeftRight = 1,  // columns from left to right, each column top to bottom
  kOrderRowsReversed = 2,      // the exact reverse of order 0
  kOrderColumnsReversed = 3,   // the exact reverse of order 1
};

// A box and the cells it groups; a cell without children stands for one frame (`frame`
// is its index in the list being ordered).
struct CCell {
  FrameRect box;
  std::vector<std::shared_ptr<CCell>> children;
  std::size_t frame = static_cast<std::size_t>(-1);
};
using CellPtr = std::shared_ptr<CCell>;

// Merges every pair of cells whose boxes intersect (closed boxes: touching counts),
// until none do. Passes over the list: each cell A from the front takes, in list order,
// every later cell B that meets A's box as it grows (B's children appended to A's, A's
// box the union, B removed), then the next pass, until a pass merges nothing. The result,
// the order of the list and of every cell's children are those of that procedure; the
// cells that may meet a box are found through a grid, not by comparing every pair.
void MergeIntersectingCells(std::vector<CellPtr>& cells);

// Puts the frames into plotting order. Each frame is shrunk by the tolerance (so frames
// that only share an edge stay apart); overlapping frames become one group, in the order
// merging collected them; groups whose bands overlap form one row (or column) once every
// group is stretched to the extent's width (height): the sheet's box, or the union of the
// groups when the sheet has none or an infinite one. Rows go top to bottom (by max Y),
// their groups left to right (by min X); columns left to right (by min X), their groups
// top to bottom (by max Y); the sorts are stable. Orders 2 and 3 reverse the result.
// The frames come back as they were given (not rebuilt from the shrunk boxes).
void OrderFramesForPlot(std::vector<FrameRect>& frames, int order, const std::optional<FrameRect>& sheetBox);

// ---- frame numbers ----------------------------------------------------------------------

struct MarkerLine {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const MarkerLine&) const = default;
};

// The temporary markers of one frame: the outline A–B, B–C, C–D, D–A and the diagonals
// A–C, B–D (A the min corner, counter-clockwise), and the number centred in the frame,
// 0.8 times the frame's smaller side high.
struct FrameMarker {
  std::array<MarkerLine, 6> lines;
  double labelX = 0, labelY = 0;
  double labelHeight = 0;
  std::wstring label;  // the number, "%d"
};
inline constexpr unsigned kMarkerLineColor = 255;      // colour of the lines
inline constexpr unsigned kMarkerLabelColor = 0xFFFF;  // colour of the number
inline constexpr int kMarkerLineWidthFlag = 4;
inline constexpr int kMarkerVisualType = 7;            // visual-object type of the marker collection

FrameMarker MakeFrameMarker(const FrameRect& frame, int number);

// The markers of a frame list in list order, numbered from 1.
std::vector<FrameMarker> MakeFrameMarkers(const std::vector<FrameRect>& frames);

}  // namespace qn::print
