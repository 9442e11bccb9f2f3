// Lists of ids by grid cell, for the point and box lookups of frame detection and
// ordering. The cells are kept in the order they were made, each the head of a chain of
// nodes in one shared pool; an open-addressing table of 8-byte entries (a part of the
// cell's hash and its number) finds a cell. A lookup thus reads one small table slot and
// the cell's record rather than walking separately allocated buckets and vectors, and
// cells made one after another lie side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qn::print {

class CellLists {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // A cell of the grid: its column and row.
  struct Cell {
    std::int64_t x = 0, y = 0;
    bool operator==(const Cell&) const = default;
  };

  // Adds an id to a cell; returns how many ids the cell lists now.
  std::uint32_t Add(Cell cell, std::uint32_t id);

  // Calls fn(id) for each id of the cell, the latest added first.
  template <typename Fn>
  void ForEach(Cell cell, Fn&& fn) const {
    const std::uint32_t c = Lookup(cell);
    if (c == kNone) return;
    for (std::uint32_t n = cells_[c].head; n != kNone; n = nodes_[n].next) fn(nodes_[n].id);
  }

  // Calls fn(cell, id) for every id of every cell.
  template <typename Fn>
  void ForEachCell(Fn&& fn) const {
    for (const CellRecord& r : cells_)
      for (std::uint32_t n = r.head; n != kNone; n = nodes_[n].next) fn(r.cell, nodes_[n].id);
  }

  std::size_t CellCount() const { return cells_.size(); }
  std::size_t NodeCount() const { return nodes_.size(); }
  std::uint32_t LargestCell() const;
  void Clear();

 private:
  struct CellRecord {
    Cell cell;
    std::uint32_t head = kNone;
    std::uint32_t count = 0;
  };
  struct Node {
    std::uint32_t id;
    std::uint32_t next;
  };
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};

  static std::uint64_t Mix(std::uint64_t k) {
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ull;
    k ^= k >> 27;
    k *= 0x94d049bb133111ebull;
    return k ^ (k >> 31);
  }
  static std::uint64_t Hash(Cell c) {
    return Mix(static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull ^ Mix(static_cast<std::uint64_t>(c.y)));
  }
  // A table slot: the hash's high 32 bits, then the cell's number.
  static std::uint64_t SlotValue(std::uint64_t hash, std::uint32_t cell) { return (hash & 0xFFFFFFFF00000000ull) | cell; }

  std::uint32_t Lookup(Cell cell) const {
    if (table_.empty()) return kNone;
    const std::uint64_t hash = Hash(cell);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = table_[i];
      if (slot == kFree) return kNone;
      if ((slot >> 32) == (hash >> 32)) {
        const auto c = static_cast<std::uint32_t>(slot);
        if (cells_[c].cell == cell) return c;
      }
    }
  }
  void Grow();

  std::vector<std::uint64_t> table_;  // a power of two, at most half used
  std::vector<CellRecord> cells_;
  std::vector<Node> nodes_;
};

}  // namespace qn::print
