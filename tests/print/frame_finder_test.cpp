// Frame detection: segment intake, the endpoint indexes, the rectangle search and the
// nesting rule on generated drawings, checked against the described list search; the
// candidate filter, the classification and the frames array.
#include "frame_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "frame_drawings.h"
#include "frame_reference.h"

using namespace qn::print;
using namespace qn::print::drawings;

namespace {

// A rectangle drawn as a closed curve from (x0, y0) clockwise: the same four sides as
// AddRectangle, in the other direction and order.
void AddClockwise(Lines& lines, double x0, double y0, double x1, double y1) {
  lines.push_back({x0, y0, x0, y1});
  lines.push_back({x0, y1, x1, y1});
  lines.push_back({x1, y1, x1, y0});
  lines.push_back({x1, y0, x0, y0});
}

// The four sides turned by `angle` about (cx, cy).
void AddTurned(Lines& lines, double x0, double y0, double x1, double y1, double angle, double cx, double cy) {
  Lines sides;
  AddRectangle(sides, x0, y0, x1, y1);
  // Scale 1 and insertion point (0, 0) leave a pure turn about the origin, so the centre is
  // subtracted before Apply and added after it. An angle of 1e-4 already puts the ends of a side
  // 100 long 0.01 apart across the axis, which is enough to count as slanted.
  const BlockTransform t = BlockInsertTransform(1, angle, 0, 0);
  for (Segment s : sides) {
    double ax, ay, bx, by;
    t.Apply(s.fromX - cx, s.fromY - cy, ax, ay);
    t.Apply(s.toX - cx, s.toY - cy, bx, by);
    lines.push_back({ax + cx, ay + cy, bx + cx, by + cy});
  }
}

// One drawing with its expected frames. draw fills both lists, and their order matters because the
// finder works through them in that order.
struct Fixture {
  const char* name;
  std::function<void(Lines&, std::vector<FrameRect>&)> draw;  // lines and frame objects
  std::vector<FrameRect> frames;                               // expected, in order
};

// Frame objects go in before the search, so the rectangles found from lines are nested against
// them. RunReference feeds its finder in the same order; otherwise the two results could not be
// compared.
std::vector<FrameRect> DetectWith(const Lines& lines, const std::vector<FrameRect>& objects) {
  FrameFinder finder;
  for (const FrameRect& r : objects) finder.AddFrameObject(r);
  Feed(finder, lines);
  finder.FindRectanglesFromLines();
  return finder.Rectangles();
}

std::vector<FrameRect> RunReference(const Lines& lines, const std::vector<FrameRect>& objects) {
  reference::ListFinder finder;
  for (const FrameRect& r : objects) finder.AddFrameObject(r);
  for (const Segment& s : lines) finder.AddSegment(s.fromX, s.fromY, s.toX, s.toY);
  finder.Search();
  return finder.Rectangles();
}

// The size check leaves this helper on a mismatch, so the loop does not read past the shorter
// list; the calling test goes on. The 1e-9 margin absorbs rounding in turned rectangles.
void ExpectFrames(const std::vector<FrameRect>& got, const std::vector<FrameRect>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    EXPECT_NEAR(got[i].minX, want[i].minX, 1e-9);
    EXPECT_NEAR(got[i].minY, want[i].minY, 1e-9);
    EXPECT_NEAR(got[i].maxX, want[i].maxX, 1e-9);
    EXPECT_NEAR(got[i].maxY, want[i].maxY, 1e-9);
  }
}

}  // namespace

// Each drawing is checked twice: against frames written by hand, with a small margin, and against
// the list search with the rectangles' own equality. The second check also covers the order in
// which frames are found.
TEST(FrameDetection, Fixtures) {
  const Fixture fixtures[] = {
      {"four lines", [](Lines& l, auto&) { AddRectangle(l, 0, 0, 100, 50); }, {{0, 0, 100, 50}}},
      {"closed curve, other direction", [](Lines& l, auto&) { AddClockwise(l, 0, 0, 100, 50); }, {{0, 0, 100, 50}}},
      {"drawn twice",
       [](Lines& l, auto&) {
         AddClockwise(l, 0, 0, 100, 50);
         AddClockwise(l, 0, 0, 100, 50);
       },
       {{0, 0, 100, 50}}},
      {"border and title block",
       [](Lines& l, auto&) {
         // Both rectangles have a corner at (420, 0), where two horizontal and two vertical sides
         // end. The search has to cope with several sides at one point and still report only the
         // border.
         AddRectangle(l, 0, 0, 420, 297);
         AddRectangle(l, 240, 0, 420, 60);  // in the corner, its sides on the border's
       },
       {{0, 0, 420, 297}}},
      {"small found first, larger later",
       [](Lines& l, auto&) {
         // The small frame lies inside the one drawn after it, so it must give way when the larger
         // one is added.
         AddRectangle(l, 10, 10, 20, 20);
         AddRectangle(l, 0, 0, 100, 100);
       },
       {{0, 0, 100, 100}}},
      {"concentric, outermost first",
       [](Lines& l, auto&) {
         for (int i = 0; i < 5; ++i) AddRectangle(l, i * 10, i * 10, 200 - i * 10, 200 - i * 10);
       },
       {{0, 0, 200, 200}}},
      {"two sheets sharing an edge",
       [](Lines& l, auto&) {
         // Both sheets have corners at (100, 0) and (100, 50), and the edge between them is drawn
         // twice. Touching is not lying inside, so both stay.
         AddRectangle(l, 0, 0, 100, 50);
         AddRectangle(l, 100, 0, 200, 50);
       },
       {{0, 0, 100, 50}, {100, 0, 200, 50}}},
      {"two sheets drawn with long common lines: the outline",
       [](Lines& l, auto&) {
         l.push_back({0, 0, 200, 0});    // bottom and top across both: no corner in the middle
         l.push_back({0, 50, 200, 50});
         l.push_back({0, 0, 0, 50});
         l.push_back({100, 0, 100, 50});
         l.push_back({200, 0, 200, 50});
       },
       {{0, 0, 200, 50}}},
      {"ends 0.0005 apart close",
       [](Lines& l, auto&) {
         // Each gap is at most 0.0005 along an axis and still closes. The expected box spans the
         // outermost ends: 100.0005 comes from the start of the right side, 50.0005 from the end
         // of the top.
         l.push_back({0, 0, 100, 0});
         l.push_back({100.0005, 0.0005, 100, 50});
         l.push_back({100, 50, 0, 50.0005});
         l.push_back({0, 50, 0.0004, 0});
       },
       {{0, 0, 100.0005, 50.0005}}},
      {"ends 0.002 apart stay open",
       [](Lines& l, auto&) {
         // The right side stands at x = 100.002 while the bottom and top end at 100. That is
         // beyond the tolerance, so it meets neither and no rectangle closes.
         l.push_back({0, 0, 100, 0});
         l.push_back({100.002, 0, 100.002, 50});
         l.push_back({100, 50, 0, 50});
         l.push_back({0, 50, 0, 0});
       },
       {}},
      {"slanted rectangle", [](Lines& l, auto&) { AddTurned(l, 0, 0, 100, 50, std::numbers::pi / 6, 0, 0); }, {}},
      {"slightly slanted", [](Lines& l, auto&) { AddTurned(l, 0, 0, 100, 50, 1e-4, 50, 25); }, {}},
      {"turned a quarter", [](Lines& l, auto&) { AddTurned(l, 0, 0, 100, 50, std::numbers::pi / 2, 0, 0); },
       {{-50, 0, 0, 100}}},
      {"filleted corner",
       [](Lines& l, auto&) {  // the arc at (100, 0) is not offered
         // The bottom ends at (95, 0) and the right side starts at (100, 5), so no two sides meet
         // in that corner.
         l.push_back({0, 0, 95, 0});
         l.push_back({100, 5, 100, 50});
         l.push_back({100, 50, 0, 50});
         l.push_back({0, 50, 0, 0});
       },
       {}},
      {"side split into pieces",
       [](Lines& l, auto&) {
         // The ten pieces cover the whole bottom, but segments are not joined into longer ones,
         // and no single piece runs from (0, 0) to (100, 0).
         for (int i = 0; i < 10; ++i) l.push_back({i * 10.0, 0, i * 10.0 + 10, 0});
         l.push_back({100, 0, 100, 50});
         l.push_back({100, 50, 0, 50});
         l.push_back({0, 50, 0, 0});
       },
       {}},
      {"table of long lines: its border",
       [](Lines& l, auto&) {
         // The lines cross without ending at the crossings. Only the four outer corners have both
         // a horizontal and a vertical end: at (0, 25), for example, the middle line ends but no
         // vertical one does.
         for (double y : {0.0, 25.0, 50.0}) l.push_back({0, y, 100, y});
         for (double x : {0.0, 50.0, 100.0}) l.push_back({x, 0, x, 50});
       },
       {{0, 0, 100, 50}}},
      {"frame among hatch lines",
       [](Lines& l, auto&) {
         // The first hatch runs from y = 0.025 to 49.975, so its nearest line stays 0.025 away
         // from the frame's corners, far more than the tolerance, and cannot pass for the bottom
         // or top side.
         AddHatch(l, 1000, 0, 0.025, 100, 0.05);  // ends on the frame's sides
         AddRectangle(l, 0, 0, 100, 50);
         AddHatch(l, 1000, 200, 0, 30, 0.05);
       },
       {{0, 0, 100, 50}}},
      {"three open sides", [](Lines& l, auto&) {
         l.push_back({0, 0, 100, 0});
         l.push_back({100, 0, 100, 50});
         l.push_back({100, 50, 0, 50});
       },
       {}},
      {"frame object kept as it is, then a border around it",
       [](Lines& l, auto& objects) {
         // The object is already in the list when the search finds the border, which holds it and
         // takes its place.
         objects.push_back({10, 10, 50, 50});
         AddRectangle(l, 0, 0, 420, 297);
       },
       {{0, 0, 420, 297}}},
      {"frame object inside a frame object",
       [](Lines&, auto& objects) {
         // Frame objects are entered without the nesting test, so the inner one and even the
         // repeated one stay, in the order given.
         objects.push_back({0, 0, 420, 297});
         objects.push_back({10, 10, 50, 50});
         objects.push_back({0, 0, 420, 297});
       },
       {{0, 0, 420, 297}, {10, 10, 50, 50}, {0, 0, 420, 297}}},
      {"rectangle inside a frame object",
       [](Lines& l, auto& objects) {
         // The nesting test does apply to rectangles found from lines: this one lies inside the
         // object and is dropped.
         objects.push_back({0, 0, 420, 297});
         AddRectangle(l, 10, 10, 50, 50);
       },
       {{0, 0, 420, 297}}},
      {"overlapping, neither inside",
       [](Lines& l, auto&) {
         AddRectangle(l, 0, 0, 100, 100);
         AddRectangle(l, 50, 50, 150, 150);
       },
       {{0, 0, 100, 100}, {50, 50, 150, 150}}},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    Lines lines;
    std::vector<FrameRect> objects;
    f.draw(lines, objects);
    const std::vector<FrameRect> got = DetectWith(lines, objects);
    ExpectFrames(got, f.frames);
    EXPECT_EQ(got, RunReference(lines, objects));
  }
}

TEST(FrameDetection, GridsOfFrames) {
  struct Case {
    std::size_t rows, cols;
    double gap;
  };
  // With gap 0, neighbouring frames share corners, and an inner corner of the 7 x 13 grid belongs
  // to four frames at once. The other gaps keep the frames apart.
  const Case cases[] = {{3, 2, 20}, {2, 3, 0}, {10, 10, 5}, {7, 13, 0}, {1, 40, 0}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const Case& c = cases[i];
    const Lines lines = GridOfFrames(c.rows, c.cols, 420, 297, c.gap);
    std::vector<FrameRect> got = Detect(lines);
    // Compared before sorting, so that the order in which the frames are found is checked too.
    EXPECT_EQ(got, RunReference(lines, {}));
    std::vector<FrameRect> want = GridRects(c.rows, c.cols, 420, 297, c.gap);
    // The search need not find the frames in grid order. Sorting by bottom edge and then by left
    // edge gives the row-by-row order of GridRects.
    const auto byCorner = [](const FrameRect& a, const FrameRect& b) {
      return std::tie(a.minY, a.minX) < std::tie(b.minY, b.minX);
    };
    std::sort(got.begin(), got.end(), byCorner);
    EXPECT_EQ(got, want);
  }
}

TEST(FrameDetection, NestedGridInsideABorder) {
  // 5 x 5 sheets, each with a title block, inside one border drawn last: only the border.
  Lines lines = GridOfFrames(5, 5, 420, 297, 10);
  // The steps are sheet size plus gap: 420 + 10 and 297 + 10. Each title block fills the lower
  // right corner of its sheet; in the second column it spans x from 730 to 850.
  for (std::size_t r = 0; r < 5; ++r)
    for (std::size_t c = 0; c < 5; ++c) AddRectangle(lines, c * 430.0 + 300, r * 307.0, c * 430.0 + 420, r * 307.0 + 40);
  Lines outer;
  // The last sheet ends at (2140, 1525) and the border at (2150, 1535), which leaves a margin of
  // 10 on every side, so that no corners are shared.
  AddRectangle(outer, -10, -10, 5 * 430, 5 * 307);
  Lines withBorderLast = lines;
  withBorderLast.insert(withBorderLast.end(), outer.begin(), outer.end());
  EXPECT_EQ(Detect(withBorderLast), (std::vector<FrameRect>{{-10, -10, 5 * 430, 5 * 307}}));
  EXPECT_EQ(Detect(withBorderLast), RunReference(withBorderLast, {}));
  // Without the border: the 25 sheets, their title blocks dropped.
  EXPECT_EQ(Detect(lines).size(), 25u);
}

TEST(FrameDetection, BlockReferenceTurnedAndScaled) {
  // A frame inside a block inserted at (1000, 0), turned by 90 degrees, scaled by 2.
  Lines block;
  AddRectangle(block, 0, 0, 100, 50);
  // Traced for the corner (100, 50): scaled to (200, 100), turned to (-100, 200), moved to (900,
  // 200). The frame's width and height change places, which gives the box expected below.
  const BlockTransform t = BlockInsertTransform(2, std::numbers::pi / 2, 1000, 0);
  EXPECT_FALSE(t.IsUnit());
  EXPECT_TRUE(BlockInsertTransform(1, 0, 0, 0).IsUnit());
  FrameFinder finder;
  for (const Segment& s : block) {
    double ax, ay, bx, by;
    t.Apply(s.fromX, s.fromY, ax, ay);
    t.Apply(s.toX, s.toY, bx, by);
    // pi / 2 is a rounded number, so a turned side may lie a hair off its axis. The intake must
    // still not take it for slanted.
    EXPECT_NE(finder.AddSegment(ax, ay, bx, by), SegmentIntake::Slanted);
  }
  finder.FindRectanglesFromLines();
  ExpectFrames(finder.Rectangles(), {{900, 0, 1000, 200}});
}

TEST(FrameDetection, AgreesWithTheListSearchOnRandomDrawings) {
  // Axis-parallel segments on a coarse lattice (many junctions and shared corners),
  // rectangles of many sizes, ends jittered within the tolerance, some frame objects.
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Lcg rng(seed);
    Lines lines;
    std::vector<FrameRect> objects;
    const int items = 5 + rng.Below(60);
    // Gives -0.0004 to 0.0004 in steps of 0.0001. Two jittered ends of one lattice point differ by
    // at most 0.0008 along an axis, which still counts as the same point.
    const auto jitter = [&] { return (rng.Below(9) - 4) * 0.0001; };
    for (int i = 0; i < items; ++i) {
      const double x0 = rng.Below(12) * 10, y0 = rng.Below(12) * 10;
      const double w = (1 + rng.Below(6)) * 10, h = (1 + rng.Below(6)) * 10;
      switch (rng.Below(5)) {
        case 0: lines.push_back({x0 + jitter(), y0, x0 + w, y0 + jitter()}); break;
        case 1: lines.push_back({x0, y0 + jitter(), x0 + jitter(), y0 + h}); break;
        case 2: AddRectangle(lines, x0, y0, x0 + w, y0 + h); break;
        case 3: AddClockwise(lines, x0 + jitter(), y0, x0 + w, y0 + h + jitter()); break;
        default:
          // Width and height are at least 10, so the diagonal drawn in the other branch is slanted
          // every time, and both finders have to leave it out.
          if (rng.Below(4) == 0) objects.push_back({x0, y0, x0 + w, y0 + h});
          else lines.push_back({x0, y0, x0 + w, y0 + h});  // slanted
      }
    }
    EXPECT_EQ(DetectWith(lines, objects), RunReference(lines, objects));
  }
}

TEST(FrameDetection, NestingKeepsTheOutermostInFoundOrder) {
  FrameFinder finder;
  EXPECT_TRUE(finder.AddFrameRectangle({10, 10, 20, 20}));
  EXPECT_TRUE(finder.AddFrameRectangle({100, 100, 120, 120}));
  EXPECT_TRUE(finder.AddFrameRectangle({30, 30, 40, 40}));
  // Here the left edge is 0.0005 further in and the bottom edge 0.0005 further out. Holding is
  // judged with the tolerance, so the first rectangle still holds this one.
  EXPECT_FALSE(finder.AddFrameRectangle({10.0005, 9.9995, 20, 20}));  // the same within the tolerance
  EXPECT_TRUE(finder.AddFrameRectangle({0, 0, 50, 50}));  // holds the first and the third
  // The new outer frame goes to the end of the list and does not take over the place of a frame it
  // removed.
  EXPECT_EQ(finder.Rectangles(), (std::vector<FrameRect>{{100, 100, 120, 120}, {0, 0, 50, 50}}));
  EXPECT_FALSE(finder.AddFrameRectangle({5, 5, 45, 45}));
  EXPECT_TRUE(finder.AddFrameRectangle({40, 40, 110, 110}));  // overlaps both, holds neither
  EXPECT_EQ(finder.Rectangles().size(), 3u);
}

TEST(SegmentIntake, ByDirection) {
  struct Case {
    double x1, y1, x2, y2;
    SegmentIntake intake;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows 2 and 4 are 0.0009 off the axis and pass, while row 5 is 0.002 off and does not. Row 6 is
  // that short in both directions, so it has no direction at all.
  const Case cases[] = {
      /* 1 */ {0, 0, 100, 0, SegmentIntake::Horizontal},
      /* 2 */ {0, 0, 100, 0.0009, SegmentIntake::Horizontal},
      /* 3 */ {0, 0, 0, -50, SegmentIntake::Vertical},
      /* 4 */ {0, 0, 0.0009, 50, SegmentIntake::Vertical},
      /* 5 */ {0, 0, 100, 0.002, SegmentIntake::Slanted},
      /* 6 */ {5, 5, 5.0009, 5.0009, SegmentIntake::Degenerate},
      /* 7 */ {5, 5, 5, 5, SegmentIntake::Degenerate},
      /* 8 */ {nan, 0, 100, 0, SegmentIntake::NotFinite},
      /* 9 */ {0, 0, std::numeric_limits<double>::infinity(), 0, SegmentIntake::NotFinite},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const Case& c = cases[i];
    FrameFinder finder;
    EXPECT_EQ(finder.AddSegment(c.x1, c.y1, c.x2, c.y2), c.intake);
    const bool h = c.intake == SegmentIntake::Horizontal, v = c.intake == SegmentIntake::Vertical;
    // An accepted segment is filed under both ends, hence two groups in the index of its
    // direction. A refused one leaves both indexes empty.
    EXPECT_EQ(finder.HorizontalIndex().LiveCount(), h ? 2u : 0u);
    EXPECT_EQ(finder.VerticalIndex().LiveCount(), v ? 2u : 0u);
  }
}

TEST(SegmentIntake, GroupsUnderBothEndsWithinTheTolerance) {
  FrameFinder finder;
  finder.AddSegment(0, 0, 100, 0);
  finder.AddSegment(100.0008, 0, 200, 0);      // joins the group at (100, 0)
  finder.AddSegment(0.0015, 10, 50, 10);
  finder.AddSegment(200, 0.0012, 300, 0.0012);  // 0.0012 off: a group of its own
  const std::vector<EndpointGroup> groups = finder.HorizontalIndex().LiveGroups();
  // Four segments have eight ends, and only (100.0008, 0) joins an existing group. Groups are
  // numbered as they are made, so group 2 is (200, 0) and group 5 is (200, 0.0012).
  ASSERT_EQ(groups.size(), 7u);
  EXPECT_EQ(groups[0].x, 0);
  ASSERT_EQ(groups[1].segments.size(), 2u);
  EXPECT_EQ(groups[1].x, 100);  // the group keeps the point it was made at
  EXPECT_EQ(groups[1].segments[0], (Segment{100, 0, 0, 0}));  // stored reversed under its second end
  EXPECT_EQ(groups[1].segments[1], (Segment{100.0008, 0, 200, 0}));
  EXPECT_EQ(groups[2].x, 200);
  EXPECT_EQ(groups[5].y, 0.0012);
}

TEST(EndpointIndex, FirstGroupWithinTheToleranceWins) {
  EndpointIndex index;
  // Unlike FrameFinder::AddSegment, Add files a segment under its first end only, so three calls
  // make three groups.
  index.Add({0, 0, 10, 0});
  index.Add({0.0015, 0, 10, 0});  // a second group: 0.0015 from the first
  index.Add({5, 5, 6, 5});
  EXPECT_EQ(index.LiveCount(), 3u);
  // The point is 0.0008 from the first group and 0.0007 from the second. The earlier group wins,
  // not the nearer one.
  EXPECT_EQ(index.Find(0.0008, 0), 0u);  // within the tolerance of both: the first
  EXPECT_EQ(index.Find(0.0016, 0.0009), 1u);
  EXPECT_EQ(index.Find(0.003, 0), EndpointIndex::npos);
  // Removing a group does not renumber the others: the second keeps position 1 and now answers for
  // the point it lost before.
  index.Remove(0);
  EXPECT_EQ(index.Find(0.0008, 0), 1u);
  EXPECT_EQ(index.First(), 1u);
  index.Remove(1);
  // Removing the same group again must change nothing; otherwise the count below would come out as
  // 0.
  index.Remove(1);
  EXPECT_EQ(index.LiveCount(), 1u);
  EXPECT_EQ(index.First(), 2u);
  // Far coordinates share the outermost cells and still match exactly.
  index.Add({1e300, 1e300, 1e300, 0});
  index.Add({-1e300, 5, 0, 5});
  // The two new groups get positions 3 and 4, so the positions of removed groups are not handed
  // out again.
  EXPECT_EQ(index.Find(1e300, 1e300), 3u);
  EXPECT_EQ(index.Find(-1e300, 5), 4u);
  // Takes x from one far group and y from the other, so a shared cell alone must not count as a
  // match.
  EXPECT_EQ(index.Find(1e300, 5), EndpointIndex::npos);
}

TEST(FrameCandidates, FilterAndClassification) {
  using I = FrameInterface;
  struct Case {
    FrameInterfaces answers;
    bool locked;
    bool candidate;
    FrameObjectClass scanned;
  };
  // A candidate is an unlocked entity that also answers as polyline, point curve or block
  // reference and as neither refused interface. The class ignores the lock (row 4) and has an
  // order of precedence: FrameObject goes before BlockRef (row 10), Line before PointCurve (row
  // 11).
  const Case cases[] = {
      /* 1 */ {{I::DbEntity, I::Polyline}, false, true, FrameObjectClass::Line},
      /* 2 */ {{I::DbEntity, I::PointCurve}, false, true, FrameObjectClass::PointCurve},
      /* 3 */ {{I::DbEntity, I::BlockRef}, false, true, FrameObjectClass::BlockRef},
      /* 4 */ {{I::DbEntity, I::Polyline}, true, false, FrameObjectClass::Line},  // locked layer
      /* 5 */ {{I::Polyline}, false, false, FrameObjectClass::Line},              // not an entity
      /* 6 */ {{I::DbEntity, I::BlockRef, I::RefusedA}, false, false, FrameObjectClass::BlockRef},
      /* 7 */ {{I::DbEntity, I::PointCurve, I::RefusedB}, false, false, FrameObjectClass::PointCurve},
      /* 8 */ {{I::DbEntity}, false, false, FrameObjectClass::Ignored},
      /* 9 */ {{I::DbEntity, I::FrameObject}, false, false, FrameObjectClass::FrameObject},
      /* 10 */ {{I::DbEntity, I::FrameObject, I::BlockRef}, false, true, FrameObjectClass::FrameObject},
      /* 11 */ {{I::DbEntity, I::Polyline, I::PointCurve}, false, true, FrameObjectClass::Line},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(IsFrameCandidate(cases[i].answers, cases[i].locked), cases[i].candidate);
    EXPECT_EQ(ClassifyFrameObject(cases[i].answers), cases[i].scanned);
  }

  // The selection tool's filter: kind 2 with option D off, three accepted, two excluded.
  ASSERT_EQ(kFrameSelectFilter.size(), 6u);
  EXPECT_EQ(kFrameSelectFilter[0].kind, 2);
  EXPECT_EQ(kFrameSelectFilter[0].optionD, false);
  EXPECT_EQ(kFrameSelectFilter[1].accepted, I::Polyline);
  EXPECT_EQ(kFrameSelectFilter[2].accepted, I::PointCurve);
  EXPECT_EQ(kFrameSelectFilter[3].accepted, I::BlockRef);
  EXPECT_EQ(kFrameSelectFilter[4].excluded, I::RefusedA);
  EXPECT_EQ(kFrameSelectFilter[5].excluded, I::RefusedB);
  EXPECT_EQ(std::wstring(FrameInterfaceIid(I::RefusedA)), L"{D4A619F2-5A69-497E-A17F-71901B971F2A}");
  EXPECT_EQ(std::wstring(FrameInterfaceIid(I::FrameObject)), L"{2B5251EE-3B9A-4FA3-BA67-D976D36A2875}");
}

TEST(FramesArray, RoundTripAndRefusals) {
  const std::vector<FrameRect> frames{{0, 0, 420, 297}, {430, 0, 850, 297}};
  // Each frame takes four numbers in the order minX, minY, maxX, maxY, frame after frame.
  const std::vector<double> values = FramesToArray(frames);
  EXPECT_EQ(values, (std::vector<double>{0, 0, 420, 297, 430, 0, 850, 297}));
  EXPECT_EQ(FramesFromArray(values), frames);
  EXPECT_TRUE(FramesToArray({}).empty());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
  };
  // Refused are an empty array, lengths that are not a multiple of four, and values that are not
  // finite. FramesToArray does give an empty array for no frames, so that one case does not
  // survive the round trip.
  const Case refused[] = {{{}}, {{1, 2, 3}}, {{1, 2, 3, 4, 5}}, {{0, 0, nan, 1}},
                          {{0, 0, std::numeric_limits<double>::infinity(), 1}}};
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(FramesFromArray(refused[i].values), std::nullopt);
  }
}
