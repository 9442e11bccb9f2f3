/*
 * Adds ids to grid cells through an open-addressing table that Grow doubles and refills from the
 * cell records, which stay the one full account of the cells.
 */
#include "cell_lists.h"

#include <algorithm>

namespace qn::print {

void CellLists::Grow() {
  table_.assign(table_.empty() ? 64 : table_.size() * 2, kFree);
  const std::size_t mask = table_.size() - 1;
  for (std::uint32_t c = 0; c < cells_.size(); ++c) {
    const std::uint64_t hash = Hash(cells_[c].cell);
    std::size_t i = hash & mask;
    while (table_[i] != kFree) i = (i + 1) & mask;
    table_[i] = SlotValue(hash, c);
  }
}

std::uint32_t CellLists::Add(Cell cell, std::uint32_t id) {
  std::uint32_t c = Lookup(cell);
  if (c == kNone) {
    // Growing comes before the push, since Grow enters each record of cells_ and would otherwise
    // enter the new cell twice. The 33rd cell asks for 66 slots, so 64 become 128; the half left
    // free ends each probe.
    if ((cells_.size() + 1) * 2 > table_.size()) Grow();
    c = static_cast<std::uint32_t>(cells_.size());
    cells_.push_back(CellRecord{cell, kNone, 0});
    const std::uint64_t hash = Hash(cell);
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    while (table_[i] != kFree) i = (i + 1) & mask;
    table_[i] = SlotValue(hash, c);
  }
  CellRecord& r = cells_[c];
  nodes_.push_back(Node{id, r.head});
  r.head = static_cast<std::uint32_t>(nodes_.size() - 1);
  return ++r.count;
}

std::uint32_t CellLists::LargestCell() const {
  std::uint32_t largest = 0;
  for (const CellRecord& r : cells_) largest = std::max(largest, r.count);
  return largest;
}

void CellLists::Clear() {
  table_.clear();
  cells_.clear();
  nodes_.clear();
}

}  // namespace qn::print
