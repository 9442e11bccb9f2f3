// Frame ordering: the four orders, rows and columns of frames of different sizes,
// frames that touch or overlap, stable ties, the cell merge against the described list
// walk, and the frame-number markers.
#include "frame_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "frame_drawings.h"
#include "frame_reference.h"

using namespace qn::print;
using namespace qn::print::drawings;

namespace {

// The numbers of `ordered` as positions (from 1) in `named`.
std::vector<int> Numbers(const std::vector<FrameRect>& ordered, const std::vector<FrameRect>& named) {
  std::vector<int> numbers;
  for (const FrameRect& f : ordered) {
    const auto it = std::find(named.begin(), named.end(), f);
    numbers.push_back(it == named.end() ? 0 : static_cast<int>(it - named.begin()) + 1);
  }
  return numbers;
}

std::vector<int> Order(std::vector<FrameRect> frames, const std::vector<FrameRect>& named, int order,
                       std::optional<FrameRect> sheet = std::nullopt) {
  OrderFramesForPlot(frames, order, sheet);
  return Numbers(frames, named);
}

}  // namespace

TEST(FrameOrder, GridOfSixInTheFourOrders) {
  // Frames named 1 2 3 on the top row and 4 5 6 below; handed over in a scrambled order.
  const std::vector<FrameRect> named{{0, 300, 420, 597},   {430, 300, 850, 597}, {860, 300, 1280, 597},
                                     {0, 0, 420, 297},     {430, 0, 850, 297},   {860, 0, 1280, 297}};
  const std::vector<FrameRect> given{named[4], named[0], named[5], named[2], named[3], named[1]};
  struct Case {
    int order;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      /* 1 */ {0, {1, 2, 3, 4, 5, 6}},
      /* 2 */ {1, {1, 4, 2, 5, 3, 6}},
      /* 3 */ {2, {6, 5, 4, 3, 2, 1}},
      /* 4 */ {3, {6, 3, 5, 2, 4, 1}},
      /* 5 */ {7, {1, 4, 2, 5, 3, 6}},   // any other value: columns, forward
      /* 6 */ {-1, {1, 4, 2, 5, 3, 6}},
  };
  const FrameRect sheet{-1000, -1000, 5000, 5000};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(Order(given, named, cases[i].order), cases[i].numbers);
    // Stretched to the sheet's box or to the frames' extent: the same order.
    EXPECT_EQ(Order(given, named, cases[i].order, sheet), cases[i].numbers);
  }
}

TEST(FrameOrder, RowsAndColumnsOfDifferentSizes) {
  // 1 short and 2 tall side by side: their Y ranges overlap, so one row whatever their
  // top edges; 3 lower down overlaps only 2 and still joins; 4 is a row of its own, in
  // the first column.
  const std::vector<FrameRect> named{
      {0, 100, 100, 200}, {110, 0, 210, 250}, {220, -50, 320, 40}, {0, -500, 100, -400}};
  const std::vector<FrameRect> given{named[2], named[3], named[1], named[0]};
  EXPECT_EQ(Order(given, named, 0), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Order(given, named, 1), (std::vector<int>{1, 4, 2, 3}));
  EXPECT_EQ(Order(given, named, 2), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(Order(given, named, 3), (std::vector<int>{3, 2, 4, 1}));
}

TEST(FrameOrder, TouchingFramesStaySeparateOverlappingOnesKeepTheirOrder) {
  // Sharing one edge: two groups, sorted left to right.
  const std::vector<FrameRect> adjacent{{0, 0, 100, 50}, {100, 0, 200, 50}};
  EXPECT_EQ(Order({adjacent[1], adjacent[0]}, adjacent, 0), (std::vector<int>{1, 2}));
  EXPECT_EQ(Order({adjacent[1], adjacent[0]}, adjacent, 1), (std::vector<int>{1, 2}));
  // Overlapping: one group, in the order they were found, wherever they lie.
  const std::vector<FrameRect> overlapping{{100, 0, 200, 100}, {50, 50, 150, 150}};
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    EXPECT_EQ(Order(overlapping, overlapping, order), (std::vector<int>{1, 2}));
    EXPECT_EQ(Order({overlapping[1], overlapping[0]}, overlapping, order), (std::vector<int>{2, 1}));
  }
  // A chain of overlaps gathered over several passes: 1 meets 3 only through 2's growth.
  const std::vector<FrameRect> chain{{0, 0, 10, 10}, {100, 0, 110, 10}, {5, 5, 105, 6}};
  EXPECT_EQ(Order(chain, chain, 0), (std::vector<int>{1, 3, 2}));
}

TEST(FrameOrder, EqualKeysKeepTheMergeOrder) {
  // 1 and 2 share their left edge and join 3's row (one above the other): the row's
  // groups tie on min X and stay in the order merging gathered them.
  const std::vector<FrameRect> named{{0, 0, 10, 50}, {0, 60, 10, 100}, {20, 0, 30, 100}};
  EXPECT_EQ(Order(named, named, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Order({named[1], named[0], named[2]}, named, 0), (std::vector<int>{2, 1, 3}));
}

TEST(FrameOrder, EmptyAndSingle) {
  std::vector<FrameRect> none;
  OrderFramesForPlot(none, 0, std::nullopt);
  EXPECT_TRUE(none.empty());
  std::vector<FrameRect> one{{1, 2, 3, 4}};
  OrderFramesForPlot(one, 3, FrameRect{0, 0, 10, 10});
  EXPECT_EQ(one, (std::vector<FrameRect>{{1, 2, 3, 4}}));
}

TEST(FrameOrder, LargeShuffledGridComesBackRowByRow) {
  const std::size_t rows = 40, cols = 50;
  std::vector<FrameRect> grid = GridRects(rows, cols, 420, 297, 10);  // bottom row first
  std::vector<FrameRect> shuffled = grid;
  Lcg rng(7);
  for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[rng.Next() % i]);
  std::vector<FrameRect> rowsTopDown;
  for (std::size_t r = rows; r-- > 0;)
    for (std::size_t c = 0; c < cols; ++c) rowsTopDown.push_back(grid[r * cols + c]);
  std::vector<FrameRect> ordered = shuffled;
  OrderFramesForPlot(ordered, 0, std::nullopt);
  EXPECT_EQ(ordered, rowsTopDown);

  std::vector<FrameRect> columns = shuffled;
  OrderFramesForPlot(columns, 1, std::nullopt);
  ASSERT_EQ(columns.size(), grid.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t c = i / rows, r = rows - 1 - i % rows;
    ASSERT_EQ(columns[i], grid[r * cols + c]) << i;
  }
}

TEST(MergeCells, AgreesWithTheListWalk) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Lcg rng(seed);
    const int n = 1 + rng.Below(80);
    const bool bands = rng.Below(3) == 0;  // full-width boxes, as rows are merged
    std::vector<CellPtr> a, b;
    for (int i = 0; i < n; ++i) {
      const double x = rng.Below(1000), y = rng.Below(1000);
      const double w = 1 + rng.Below(rng.Below(4) == 0 ? 400 : 60), h = 1 + rng.Below(60);
      const FrameRect box = bands ? FrameRect{0, y, 1000, y + h} : FrameRect{x, y, x + w, y + h};
      for (auto* list : {&a, &b}) {
        auto leaf = std::make_shared<CCell>();
        leaf->box = box;
        leaf->frame = static_cast<std::size_t>(i);
        auto cell = std::make_shared<CCell>();
        cell->box = box;
        cell->children.push_back(leaf);
        list->push_back(cell);
      }
    }
    MergeIntersectingCells(a);
    reference::MergeByListWalk(b);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i]->box, b[i]->box) << i;
      ASSERT_EQ(a[i]->children.size(), b[i]->children.size()) << i;
      for (std::size_t k = 0; k < a[i]->children.size(); ++k)
        EXPECT_EQ(a[i]->children[k]->frame, b[i]->children[k]->frame) << i << "." << k;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = i + 1; j < a.size(); ++j) EXPECT_FALSE(BoxesIntersect(a[i]->box, a[j]->box));
  }
}

TEST(FrameMarkers, OutlineDiagonalsAndCentredNumber) {
  const FrameMarker m = MakeFrameMarker({10, 20, 430, 317}, 7);
  EXPECT_EQ(m.lines[0], (MarkerLine{10, 20, 430, 20}));    // A-B
  EXPECT_EQ(m.lines[1], (MarkerLine{430, 20, 430, 317}));  // B-C
  EXPECT_EQ(m.lines[2], (MarkerLine{430, 317, 10, 317}));  // C-D
  EXPECT_EQ(m.lines[3], (MarkerLine{10, 317, 10, 20}));    // D-A
  EXPECT_EQ(m.lines[4], (MarkerLine{10, 20, 430, 317}));   // A-C
  EXPECT_EQ(m.lines[5], (MarkerLine{430, 20, 10, 317}));   // B-D
  EXPECT_DOUBLE_EQ(m.labelX, 220);
  EXPECT_DOUBLE_EQ(m.labelY, 168.5);
  EXPECT_DOUBLE_EQ(m.labelHeight, 237.6);  // 0.8 x 297
  EXPECT_EQ(m.label, L"7");

  const std::vector<FrameMarker> all = MakeFrameMarkers({{0, 0, 1, 1}, {5, 5, 6, 6}, {9, 9, 10, 10}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].label, L"1");
  EXPECT_EQ(all[2].label, L"3");
  EXPECT_DOUBLE_EQ(all[1].labelX, 5.5);
  EXPECT_TRUE(MakeFrameMarkers({}).empty());
}
