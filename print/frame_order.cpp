/*
 * Puts frames into plotting order by rows or columns and builds numbered markers for them.
 * Ordering works on a tree of three levels: a leaf stands for one frame, a group gathers leaves
 * that overlap, and a line gathers groups that share a row or column. MergeIntersectingCells does
 * both gatherings, the second after the line boxes have been stretched to a common extent. Lines
 * and the groups in them are then sorted, and the leaves are read back as the original frames.
 */
#include "frame_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>

#include "box_index.h"

namespace qn::print {

// Each cell needs children: a merge hands over only these, so the frame of a childless cell would
// be lost. CellOver provides them. Survivors keep their list order.
void MergeIntersectingCells(std::vector<CellPtr>& cells) {
  const std::size_t n = cells.size();
  if (n < 2) return;
  std::vector<FrameRect> boxes;
  boxes.reserve(n);
  for (const CellPtr& c : cells) boxes.push_back(c->box);
  BoxIndex index;
  index.InsertAll(boxes);

  std::vector<bool> live(n, true);
  std::vector<std::uint64_t> queued(n, 0);
  std::uint64_t round = 0;  // one per cell A taken in turn
  std::vector<std::size_t> near;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> next;

  bool merged = true;
  while (merged) {
    merged = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!live[i]) continue;
      CCell& a = *cells[i];
      ++round;
      // The later cells meeting A's box as it stands, in list order. A cell passed over
      // is not looked at again in this pass, even when A's box grows to meet it: that is
      // for the next pass, as in the walk along the list.
      const auto collect = [&](std::size_t after) {
        near.clear();
        index.Meeting(a.box, near);
        for (std::size_t id : near)
          if (id > after && queued[id] != round) {
            queued[id] = round;
            next.push(id);
          }
      };
      collect(i);
      while (!next.empty()) {
        // The lowest number comes first even when a later collect adds more. A queued cell needs
        // no second test, since A's box only grows.
        const std::size_t b = next.top();
        next.pop();
        CCell& bc = *cells[b];
        a.children.insert(a.children.end(), bc.children.begin(), bc.children.end());
        const FrameRect grown = UnionOf(a.box, bc.box);
        live[b] = false;
        index.Remove(b);
        merged = true;
        if (grown != a.box) {
          a.box = grown;
          index.Grow(i, grown);
          // Take spans A 0-2, B 5-6 and C 1-5. A absorbs C and becomes 0-5, but only cells after C
          // are collected, so B waits; the next pass finds it touching A.
          collect(b);
        }
      }
    }
  }
  std::size_t kept = 0;
  // While kept equals i a pointer is moved onto itself, which shared_ptr leaves unchanged.
  for (std::size_t i = 0; i < n; ++i)
    if (live[i]) cells[kept++] = std::move(cells[i]);
  cells.resize(kept);
}

namespace {

bool IsFinite(const FrameRect& b) {
  return std::isfinite(b.minX) && std::isfinite(b.minY) && std::isfinite(b.maxX) && std::isfinite(b.maxY);
}

CellPtr CellOver(const CellPtr& child) {
  auto cell = std::make_shared<CCell>();
  cell->box = child->box;
  cell->children.push_back(child);
  return cell;
}

void AppendLeaves(const CCell& cell, const std::vector<FrameRect>& frames, std::vector<FrameRect>& out) {
  if (cell.children.empty()) {
    // Yields the frame as given, not the leaf's shrunk box.
    if (cell.frame < frames.size()) out.push_back(frames[cell.frame]);
    return;
  }
  for (const CellPtr& child : cell.children) AppendLeaves(*child, frames, out);
}

}  // namespace

void OrderFramesForPlot(std::vector<FrameRect>& frames, int order, const std::optional<FrameRect>& sheetBox) {
  if (frames.empty()) return;
  constexpr double kTol = kFrameTolerance;

  // Leaves, shrunk so that frames sharing an edge do not meet; a group over each.
  std::vector<CellPtr> groups;
  groups.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameRect& f = frames[i];
    auto leaf = std::make_shared<CCell>();
    // Frames spanning 0-10 and 10-20 end up two tolerances apart and stay in separate groups.
    leaf->box = {f.minX + kTol, f.minY + kTol, f.maxX - kTol, f.maxY - kTol};
    leaf->frame = i;
    groups.push_back(CellOver(leaf));
  }
  MergeIntersectingCells(groups);

  std::vector<CellPtr> lines;
  lines.reserve(groups.size());
  for (const CellPtr& g : groups) lines.push_back(CellOver(g));

  // Any other order value goes by columns.
  const bool byRows = order == kOrderRowsTopDown || order == kOrderRowsReversed;
  FrameRect extent;
  if (sheetBox && IsFinite(*sheetBox)) {
    extent = *sheetBox;
  } else {
    extent = lines.front()->box;
    for (const CellPtr& line : lines) extent = UnionOf(extent, line->box);
  }
  for (const CellPtr& line : lines) {
    if (byRows) {
      // With equal X limits, lines meet wherever their Y ranges do: 0-10, 5-15 and 12-20 become
      // one row. The group boxes stay unstretched, which the sort by minX relies on.
      line->box.minX = extent.minX;
      line->box.maxX = extent.maxX;
    } else {
      line->box.minY = extent.minY;
      line->box.maxY = extent.maxY;
    }
  }
  MergeIntersectingCells(lines);

  const auto topFirst = [](const CellPtr& a, const CellPtr& b) { return a->box.maxY > b->box.maxY; };
  const auto leftFirst = [](const CellPtr& a, const CellPtr& b) { return a->box.minX < b->box.minX; };
  if (byRows) {
    std::stable_sort(lines.begin(), lines.end(), topFirst);
    // Only groups are sorted here; leaves within a group keep the order in which they were merged.
    for (const CellPtr& line : lines) std::stable_sort(line->children.begin(), line->children.end(), leftFirst);
  } else {
    std::stable_sort(lines.begin(), lines.end(), leftFirst);
    for (const CellPtr& line : lines) std::stable_sort(line->children.begin(), line->children.end(), topFirst);
  }

  std::vector<FrameRect> ordered;
  ordered.reserve(frames.size());
  for (const CellPtr& line : lines) AppendLeaves(*line, frames, ordered);
  // With A, B above C, D, rows give A B C D and columns A C B D; reversed, these become D C B A
  // and D B C A.
  if (order == kOrderRowsReversed || order == kOrderColumnsReversed) std::reverse(ordered.begin(), ordered.end());
  frames = std::move(ordered);
}

FrameMarker MakeFrameMarker(const FrameRect& f, int number) {
  const double ax = f.minX, ay = f.minY, bx = f.maxX, by = f.minY;
  const double cx = f.maxX, cy = f.maxY, dx = f.minX, dy = f.maxY;
  FrameMarker m;
  m.lines = {MarkerLine{ax, ay, bx, by}, MarkerLine{bx, by, cx, cy}, MarkerLine{cx, cy, dx, dy},
             MarkerLine{dx, dy, ax, ay}, MarkerLine{ax, ay, cx, cy}, MarkerLine{bx, by, dx, dy}};
  m.labelX = (f.minX + f.maxX) * 0.5;
  m.labelY = (f.minY + f.maxY) * 0.5;
  // A frame of 100 by 50 gets a label height of 40.
  m.labelHeight = 0.8 * std::min(f.maxX - f.minX, f.maxY - f.minY);
  m.label = std::to_wstring(number);
  return m;
}

std::vector<FrameMarker> MakeFrameMarkers(const std::vector<FrameRect>& frames) {
  std::vector<FrameMarker> markers;
  markers.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) markers.push_back(MakeFrameMarker(frames[i], static_cast<int>(i) + 1));
  return markers;
}

}  // namespace qn::print
