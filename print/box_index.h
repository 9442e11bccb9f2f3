// A uniform hash grid over boxes, for the lookups of frame detection and ordering that a
// plain scan would make quadratic: which entries meet a box. Each entry is listed in
// every cell its box covers; a box that would cover more than kMaxCells cells, or is not
// finite, is kept in a short list that every query reads. When that list or one cell
// grows large, or removed entries make up most of the lists, the grid is rebuilt (with
// cells of the entries' median size), so the cost stays near linear for frames of any
// scale. Entries are stored in the order they were inserted; InsertAll inserts in grid
// order, so that a query reads neighbouring memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cell_lists.h"
#include "frame_types.h"

namespace qn::print {

class BoxIndex {
 public:
  static constexpr std::int64_t kMaxCells = 64;

  // Cells of the given size; a size that is not a positive finite number is taken from
  // the first box inserted.
  explicit BoxIndex(double cellWidth = 0, double cellHeight = 0);

  // Ids are the caller's (below 2^32 - 1); an id is inserted once.
  void Insert(std::size_t id, const FrameRect& box);
  // Inserts boxes[i] as id i for every i, with cells of the boxes' median size.
  void InsertAll(const std::vector<FrameRect>& boxes);
  // The entry's box grew to `box` (which holds the old one).
  void Grow(std::size_t id, const FrameRect& box);
  void Remove(std::size_t id);

  // Appends, each once and in no particular order, every live id whose box meets `query`
  // (closed boxes, as BoxesIntersect).
  void Meeting(const FrameRect& query, std::vector<std::size_t>& out);

  // The median of the positive finite values (0 when there is none).
  static double MedianSide(std::vector<double> sides);

 private:
  struct Range {
    std::int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    // Cells covered; anything beyond 2^20 on an axis counts as "very many".
    std::uint64_t Count() const {
      const std::uint64_t w = static_cast<std::uint64_t>(x1 - x0) + 1, h = static_cast<std::uint64_t>(y1 - y0) + 1;
      if (w > 1u << 20 || h > 1u << 20) return std::uint64_t{1} << 40;
      return w * h;
    }
    bool Holds(std::int64_t x, std::int64_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  };
  struct Entry {
    FrameRect box;
    std::uint32_t id = 0;
    std::uint32_t stamp = 0;
    bool live = false;
    bool big = false;
  };

  bool RangeOf(const FrameRect& box, Range& range) const;  // false: not finite
  // Lists the entry in the cells of its box, those of `old` excepted.
  void Register(std::uint32_t slot, const FrameRect* old);
  void RebuildIfNeeded();
  void Rebuild();
  void Take(std::uint32_t slot, const FrameRect& query, std::vector<std::size_t>& out);
  void NextStamp();

  std::vector<Entry> entries_;             // by slot: the order of insertion
  std::vector<std::uint32_t> slotOfId_;    // CellLists::kNone for an id not inserted
  CellLists cells_;                        // slots by cell
  std::vector<std::uint32_t> big_;         // slots
  double cellWidth_ = 0, cellHeight_ = 0;
  std::size_t live_ = 0, liveBig_ = 0;
  std::size_t liveNodes_ = 0;  // cell entries of the live entries
  std::size_t bigLimit_ = kMaxCells, crowdLimit_ = kMaxCells;
  bool crowded_ = false;
  std::uint32_t stamp_ = 0;
};

}  // namespace qn::print
