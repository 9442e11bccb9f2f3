/*
 * Finds the boxes that meet a query rectangle without testing every box, by listing each box in
 * the cells of a uniform grid that it covers. Boxes that cover too many cells or have non-finite
 * corners go to a separate list, which each grid query reads in full. A query gathers candidates
 * from both, uses a stamp to take each entry once, and then tests the real boxes. Removal only
 * marks an entry as dead; Rebuild later picks new cell sizes from the live boxes and lists them
 * afresh. Entries keep their slot throughout, so the map from id to slot survives a rebuild.
 */
#include "box_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace qn::print {

namespace {

// Cell numbers far beyond any drawing share the outermost cells.
constexpr double kCellLimit = 4.0e18;

// Rounds down, so with size 10 the value 25 is in cell 2 and -5 in cell -1. The limits are tested
// before the cast, since converting a double beyond the 64-bit range is undefined. The distance
// between the two outermost cells, 8.0e18, still fits in 64 bits.
std::int64_t CellOf(double value, double size) {
  const double q = std::floor(value / size);
  if (!(q > -kCellLimit)) return static_cast<std::int64_t>(-kCellLimit);
  if (!(q < kCellLimit)) return static_cast<std::int64_t>(kCellLimit);
  return static_cast<std::int64_t>(q);
}

bool UsableSide(double side) { return side > 0 && std::isfinite(side); }

bool IsFinite(const FrameRect& b) {
  return std::isfinite(b.minX) && std::isfinite(b.minY) && std::isfinite(b.maxX) && std::isfinite(b.maxY);
}

}  // namespace

// An unusable side is stored as 0, meaning not chosen yet; the first insertion then picks it from
// the boxes.
BoxIndex::BoxIndex(double cellWidth, double cellHeight)
    : cellWidth_(UsableSide(cellWidth) ? cellWidth : 0), cellHeight_(UsableSide(cellHeight) ? cellHeight : 0) {}

// Takes a copy because nth_element reorders it. Zero and non-finite sides do not count, and 0
// means none was left. For an even number the upper middle is taken: 1, 2, 3, 4 gives 3.
double BoxIndex::MedianSide(std::vector<double> sides) {
  sides.erase(std::remove_if(sides.begin(), sides.end(), [](double s) { return !UsableSide(s); }), sides.end());
  if (sides.empty()) return 0;
  auto middle = sides.begin() + static_cast<std::ptrdiff_t>(sides.size() / 2);
  std::nth_element(sides.begin(), middle, sides.end());
  return *middle;
}

// False means the box has no place in the grid, and range is then not set. Both cell sizes must be
// non-zero here.
bool BoxIndex::RangeOf(const FrameRect& box, Range& range) const {
  if (!IsFinite(box)) return false;
  // An inverted box is listed over the span between its corners.
  range.x0 = CellOf(std::min(box.minX, box.maxX), cellWidth_);
  range.x1 = CellOf(std::max(box.minX, box.maxX), cellWidth_);
  range.y0 = CellOf(std::min(box.minY, box.maxY), cellHeight_);
  range.y1 = CellOf(std::max(box.minY, box.maxY), cellHeight_);
  return true;
}

// Lists a slot under its current box. old is the box it was listed under before, or null for a
// slot not yet in the grid; cells shared with old are skipped, so growing from 2 cells to 3 adds
// one entry. A grown box is expected to cover its old cells still.
void BoxIndex::Register(std::uint32_t slot, const FrameRect* old) {
  Entry& e = entries_[slot];
  // A big entry is found without cells, so a new box changes nothing in the lists. It stays big
  // until the next rebuild.
  if (e.big) return;
  Range oldRange;
  const bool hadCells = old && RangeOf(*old, oldRange);
  Range range;
  if (!RangeOf(e.box, range) || range.Count() > static_cast<std::uint64_t>(kMaxCells)) {
    e.big = true;
    big_.push_back(slot);
    ++liveBig_;
    if (hadCells) liveNodes_ -= static_cast<std::size_t>(oldRange.Count());  // those entries no longer count
    return;
  }
  for (std::int64_t x = range.x0; x <= range.x1; ++x)
    for (std::int64_t y = range.y0; y <= range.y1; ++y) {
      if (hadCells && oldRange.Holds(x, y)) continue;
      // Only a flag is set here, as a rebuild would clear the cells in the middle of this loop.
      // RebuildIfNeeded acts on it once the slot is fully listed.
      if (cells_.Add({x, y}, slot) > crowdLimit_) crowded_ = true;
      ++liveNodes_;
    }
}

void BoxIndex::Insert(std::size_t id, const FrameRect& box) {
  if (cellWidth_ == 0 || cellHeight_ == 0) {
    const double w = std::fabs(box.maxX - box.minX), h = std::fabs(box.maxY - box.minY);
    // A flat box borrows its other side: 40 by 0 gives cells of 40 by 40, and a point gives 1 by
    // 1.
    cellWidth_ = UsableSide(w) ? w : UsableSide(h) ? h : 1.0;
    cellHeight_ = UsableSide(h) ? h : cellWidth_;
  }
  // An id must not be inserted again while it is live: the map would point to the new entry only,
  // and the old one could no longer be removed.
  if (id >= slotOfId_.size()) slotOfId_.resize(id + 1, CellLists::kNone);
  const auto slot = static_cast<std::uint32_t>(entries_.size());
  slotOfId_[id] = slot;
  Entry e;
  e.box = box;
  e.id = static_cast<std::uint32_t>(id);
  e.live = true;
  entries_.push_back(e);
  ++live_;
  Register(slot, nullptr);
  RebuildIfNeeded();
}

// Box i gets the id i, whatever the index already holds. Median sides are used only where no cell
// size has been set yet.
void BoxIndex::InsertAll(const std::vector<FrameRect>& boxes) {
  std::vector<double> widths, heights;
  widths.reserve(boxes.size());
  heights.reserve(boxes.size());
  for (const FrameRect& b : boxes) {
    widths.push_back(std::fabs(b.maxX - b.minX));
    heights.push_back(std::fabs(b.maxY - b.minY));
  }
  if (const double w = MedianSide(std::move(widths)); w > 0 && cellWidth_ == 0) cellWidth_ = w;
  if (const double h = MedianSide(std::move(heights)); h > 0 && cellHeight_ == 0) cellHeight_ = h;
  if (cellWidth_ == 0) cellWidth_ = 1.0;
  if (cellHeight_ == 0) cellHeight_ = cellWidth_;
  // Grid order (rows of cells by their first corner), so that the entries and cell lists a
  // query reads lie close together.
  std::vector<std::uint32_t> order(boxes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::vector<std::pair<std::int64_t, std::int64_t>> corner(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    Range r;
    corner[i] = RangeOf(boxes[i], r) ? std::pair{r.y0, r.x0} : std::pair{std::int64_t{0}, std::int64_t{0}};
  }
  // Equal corners fall back to the index, so the same input gives the same order each time.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return corner[a] != corner[b] ? corner[a] < corner[b] : a < b;
  });
  entries_.reserve(entries_.size() + boxes.size());
  for (std::uint32_t i : order) Insert(i, boxes[i]);
}

void BoxIndex::Grow(std::size_t id, const FrameRect& box) {
  if (id >= slotOfId_.size() || slotOfId_[id] == CellLists::kNone) return;
  const std::uint32_t slot = slotOfId_[id];
  Entry& e = entries_[slot];
  if (!e.live) return;
  // Register needs the former box to know which cells already hold the slot, so it is copied
  // before being overwritten.
  const FrameRect old = e.box;
  e.box = box;
  Register(slot, &old);
  RebuildIfNeeded();
}

// Unknown and already removed ids are ignored. The grid is rebuilt when its entries exceed twice
// the live ones plus 1024: with 1000 live entries, above 3024.
void BoxIndex::Remove(std::size_t id) {
  if (id >= slotOfId_.size() || slotOfId_[id] == CellLists::kNone) return;
  Entry& e = entries_[slotOfId_[id]];
  if (!e.live) return;
  e.live = false;
  --live_;
  Range range;
  if (e.big)
    --liveBig_;
  else if (RangeOf(e.box, range))
    liveNodes_ -= static_cast<std::size_t>(range.Count());
  // Removed entries stay in their cells until the grid is rebuilt: once they are the
  // greater part, the lists are rebuilt from the live entries.
  if (cells_.NodeCount() > 2 * liveNodes_ + 1024) Rebuild();
}

// Runs after Register has returned, never inside it, because Rebuild calls Register itself.
void BoxIndex::RebuildIfNeeded() {
  if (liveBig_ > bigLimit_ || crowded_) Rebuild();
}

void BoxIndex::Rebuild() {
  std::vector<double> widths, heights;
  widths.reserve(live_);
  heights.reserve(live_);
  for (const Entry& e : entries_) {
    if (!e.live) continue;
    widths.push_back(std::fabs(e.box.maxX - e.box.minX));
    heights.push_back(std::fabs(e.box.maxY - e.box.minY));
  }
  if (const double w = MedianSide(std::move(widths)); w > 0) cellWidth_ = w;
  if (const double h = MedianSide(std::move(heights)); h > 0) cellHeight_ = h;
  cells_.Clear();
  big_.clear();
  liveBig_ = 0;
  liveNodes_ = 0;
  crowded_ = false;
  crowdLimit_ = std::numeric_limits<std::size_t>::max();  // measured below
  for (std::uint32_t slot = 0; slot < entries_.size(); ++slot) {
    Entry& e = entries_[slot];
    if (!e.live) continue;
    // A box that was too big for the old cells may fit the new ones, so each live entry is judged
    // afresh.
    e.big = false;
    Register(slot, nullptr);
  }
  // The next rebuild waits until the lists have doubled, so rebuilds stay rare when the
  // boxes are of very different sizes or stand on top of each other.
  bigLimit_ = std::max<std::size_t>(kMaxCells, 2 * liveBig_);
  // With a fullest cell of 50 entries the next limit is 100, unless kMaxCells is higher.
  crowdLimit_ = std::max<std::size_t>(kMaxCells, 2 * std::size_t{cells_.LargestCell()});
}

// A new stamp makes all entries unseen at once. When the counter wraps to 0, old stamps could
// match again, so they are all cleared and counting restarts at 1.
void BoxIndex::NextStamp() {
  if (++stamp_ != 0) return;
  for (Entry& e : entries_) e.stamp = 0;
  stamp_ = 1;
}

void BoxIndex::Take(std::uint32_t slot, const FrameRect& query, std::vector<std::size_t>& out) {
  Entry& e = entries_[slot];
  if (!e.live || e.stamp == stamp_) return;
  // Stamped before the test, so a box listed in many cells is compared with the query just once,
  // even if it does not meet it.
  e.stamp = stamp_;
  if (BoxesIntersect(e.box, query)) out.push_back(e.id);
}

// Ids are appended to out, which is not cleared, and come in no particular order. A query writes
// stamps into the entries, so two must not run on one index at the same time.
void BoxIndex::Meeting(const FrameRect& query, std::vector<std::size_t>& out) {
  NextStamp();
  Range range;
  // Without a cell size or with a non-finite query no cells can be worked out, so every entry is
  // tested.
  if (cellWidth_ == 0 || !RangeOf(query, range)) {
    for (std::uint32_t slot = 0; slot < entries_.size(); ++slot) Take(slot, query, out);
    return;
  }
  // Removed big entries are dropped only once they have piled up, which spreads the cost over many
  // queries.
  if (big_.size() > 2 * liveBig_ + static_cast<std::size_t>(kMaxCells))
    big_.erase(std::remove_if(big_.begin(), big_.end(), [&](std::uint32_t s) { return !entries_[s].live; }),
               big_.end());
  for (std::uint32_t slot : big_) Take(slot, query, out);
  // Walks whichever is fewer: a query over 1000 by 1000 cells on a grid with 200 occupied cells
  // reads those 200 rather than a million.
  if (range.Count() <= cells_.CellCount()) {
    for (std::int64_t x = range.x0; x <= range.x1; ++x)
      for (std::int64_t y = range.y0; y <= range.y1; ++y)
        cells_.ForEach({x, y}, [&](std::uint32_t slot) { Take(slot, query, out); });
  } else {
    // A query wider than the grid's occupied cells reads those cells instead.
    cells_.ForEachCell([&](CellLists::Cell cell, std::uint32_t slot) {
      if (range.Holds(cell.x, cell.y)) Take(slot, query, out);
    });
  }
}

}  // namespace qn::print
