// The grid behind frame detection and ordering answers exactly what a scan of all boxes
// answers, through inserts, growth, removals and the rebuilds they set off, for boxes of
// very different sizes, inverted boxes and boxes that are not finite.
#include "box_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "frame_drawings.h"

using namespace qn::print;
using qn::print::drawings::Lcg;

namespace {

// Five of the ten cases fall to the default, a small box with sides from 1 to 50. The draws inside
// braces run left to right, so a seed gives the same boxes on every run.
FrameRect RandomBox(Lcg& rng) {
  const double x = rng.Below(10000) - 5000.0, y = rng.Below(10000) - 5000.0;
  switch (rng.Below(10)) {
    case 0: return {x, y, x + rng.Below(8000), y + rng.Below(8000)};  // very large
    case 1: return {x, y, x, y};                                       // a point
    case 2: return {x + 5, y + 5, x, y};                               // inverted
    case 3: return {x, y, std::numeric_limits<double>::infinity(), y + 1};
    case 4: return {0, y, 10000, y + rng.Below(40)};                   // a full-width band
    default: return {x, y, x + 1 + rng.Below(50), y + 1 + rng.Below(50)};
  }
}

}  // namespace

// The vectors boxes and live are the plain model the index is checked against. A box's position in
// boxes is its id, and a removed box keeps its slot, so ids never shift.
TEST(BoxIndex, AnswersAsAScanOfAllBoxes) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Lcg rng(seed);
    BoxIndex index(seed % 2 ? 0.0 : 25.0, seed % 2 ? 0.0 : 25.0);
    std::vector<FrameRect> boxes;
    std::vector<bool> live;
    std::vector<std::size_t> got;
    for (int step = 0; step < 6000; ++step) {
      const int action = rng.Below(10);
      // An empty model forces an insert, which also keeps the modulo below from dividing by zero.
      if (action < 5 || boxes.empty()) {
        boxes.push_back(RandomBox(rng));
        live.push_back(true);
        index.Insert(boxes.size() - 1, boxes.back());
      } else if (action < 7) {
        const std::size_t id = rng.Next() % boxes.size();
        if (!live[id]) continue;
        const FrameRect grown = UnionOf(boxes[id], RandomBox(rng));
        boxes[id] = grown;
        index.Grow(id, grown);
      } else if (action < 9) {
        // There is no check of live here, so Remove is also called for ids already removed.
        const std::size_t id = rng.Next() % boxes.size();
        live[id] = false;
        index.Remove(id);
      } else {
        const FrameRect query = RandomBox(rng);
        got.clear();
        index.Meeting(query, got);
        // Sorting makes the order of the answer irrelevant, but an id reported twice still fails
        // the comparison.
        std::sort(got.begin(), got.end());
        std::vector<std::size_t> want;
        for (std::size_t id = 0; id < boxes.size(); ++id)
          if (live[id] && BoxesIntersect(boxes[id], query)) want.push_back(id);
        ASSERT_EQ(got, want) << "step " << step;
      }
    }
  }
}

TEST(BoxIndex, BulkInsertAndMedian) {
  std::vector<FrameRect> boxes;
  for (int i = 0; i < 500; ++i) boxes.push_back({i * 10.0, 0, i * 10.0 + 9, 9});
  boxes.push_back({-1, -1, 6000, 10});  // across all of them
  BoxIndex index;
  index.InsertAll(boxes);
  std::vector<std::size_t> got;
  // The query spans x from 95 to 105: box 9 covers 90 to 99, box 10 covers 100 to 109, and box 500
  // covers both.
  index.Meeting({95, 5, 105, 6}, got);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::size_t>{9, 10, 500}));
  index.Remove(500);
  got.clear();
  index.Meeting({-100, -100, 100000, 100000}, got);
  EXPECT_EQ(got.size(), 500u);

  EXPECT_EQ(BoxIndex::MedianSide({3, 1, 2}), 2);
  // None of these sides is a positive number, and the expected median is then 0.
  EXPECT_EQ(BoxIndex::MedianSide({0, -1, std::numeric_limits<double>::quiet_NaN()}), 0);
}
