/*
 * Turns loose line segments into the outermost of the upright rectangles they enclose. AddSegment
 * sorts segments into a horizontal and a vertical index, each keyed by start point, and
 * FindRectanglesFromLines walks from one index to the other to close loops of four. Their boxes go
 * through AddFrameRectangle, which weighs them against what was found before, frame objects
 * included. The search uses up groups, so the lines have to be taken in before it runs. Found
 * rectangles are marked dead rather than erased, so that their positions can serve as ids in the
 * box index.
 */
#include "frame_finder.h"

#include <algorithm>
#include <cmath>

namespace qn::print {

const wchar_t* FrameInterfaceIid(FrameInterface itf) {
  switch (itf) {
    case FrameInterface::DbEntity: return L"{A92842C6-F59A-4A3A-98D2-65DE5718FBB0}";
    case FrameInterface::Polyline: return L"{26CBD671-5550-45F5-B476-94002B3E8560}";
    case FrameInterface::PointCurve: return L"{D86C5DFB-DDE8-4CD0-83AE-2C40FE5D674D}";
    case FrameInterface::BlockRef: return L"{7403580E-CB2F-4A11-B3F6-F649F277562E}";
    case FrameInterface::FrameObject: return L"{2B5251EE-3B9A-4FA3-BA67-D976D36A2875}";
    case FrameInterface::RefusedA: return L"{D4A619F2-5A69-497E-A17F-71901B971F2A}";
    case FrameInterface::RefusedB: return L"{57BBF2C8-8EB1-459D-9D41-6C1DEE84716F}";
  }
  return L"";
}

bool IsFrameCandidate(const FrameInterfaces& answers, bool onLockedLayer) {
  if (!answers.Has(FrameInterface::DbEntity) || onLockedLayer) return false;
  if (answers.Has(FrameInterface::RefusedA) || answers.Has(FrameInterface::RefusedB)) return false;
  return answers.Has(FrameInterface::PointCurve) || answers.Has(FrameInterface::Polyline) ||
         answers.Has(FrameInterface::BlockRef);
}

// The order decides when several interfaces are answered: an object with both Polyline and
// PointCurve is a Line.
FrameObjectClass ClassifyFrameObject(const FrameInterfaces& answers) {
  if (answers.Has(FrameInterface::FrameObject)) return FrameObjectClass::FrameObject;
  if (answers.Has(FrameInterface::Polyline)) return FrameObjectClass::Line;
  if (answers.Has(FrameInterface::PointCurve)) return FrameObjectClass::PointCurve;
  if (answers.Has(FrameInterface::BlockRef)) return FrameObjectClass::BlockRef;
  return FrameObjectClass::Ignored;
}

// For scale 2, a quarter turn and insertion at (10, 0) the result is close to {0, -2, 2, 0, 10,
// 0}, so Apply takes (1, 0) to (10, 2).
BlockTransform BlockInsertTransform(double scale, double rotation, double insertX, double insertY) {
  const double c = std::cos(rotation), s = std::sin(rotation);
  return {scale * c, -scale * s, scale * s, scale * c, insertX, insertY};
}

// ---- EndpointIndex ----------------------------------------------------------------------

namespace {

constexpr double kTol = kFrameTolerance;
// Point cells are 32 tolerances wide; a lookup reads the cells that the point's
// neighbourhood (widened a little against rounding) touches: one or two on each axis.
constexpr double kPointCell = 32 * kTol;
constexpr double kProbe = 1.5 * kTol;
// Below the int64 maximum of about 9.2e18, so the casts in PointCell are defined and a loop over
// cells can step past its last one.
constexpr double kCellLimit = 4.0e18;

std::int64_t PointCell(double v) {
  const double q = std::floor(v / kPointCell);
  // Negated so that NaN, too, takes this branch instead of reaching the cast.
  if (!(q > -kCellLimit)) return static_cast<std::int64_t>(-kCellLimit);
  if (!(q < kCellLimit)) return static_cast<std::int64_t>(kCellLimit);
  return static_cast<std::int64_t>(q);
}

bool Near(double ax, double ay, double bx, double by) {
  return std::fabs(ax - bx) < kTol && std::fabs(ay - by) < kTol;
}

}  // namespace

std::size_t EndpointIndex::Find(double x, double y) const {
  const std::int64_t x0 = PointCell(x - kProbe), x1 = PointCell(x + kProbe);
  const std::int64_t y0 = PointCell(y - kProbe), y1 = PointCell(y + kProbe);
  std::size_t best = npos;
  for (std::int64_t ix = x0; ix <= x1; ++ix)
    for (std::int64_t iy = y0; iy <= y1; ++iy)
      cells_.ForEach({ix, iy}, [&](std::uint32_t g) {
        const GroupRecord& r = groups_[g];
        // A cell lists its latest group first and the cells are read in grid order, so the lowest
        // number has to be picked out; npos, the largest value, loses to any group.
        if (g < best && !r.removed && Near(r.x, r.y, x, y)) best = g;
      });
  return best;
}

void EndpointIndex::Add(const Segment& segment) {
  const std::uint32_t node = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(SegmentNode{segment, CellLists::kNone});
  const std::size_t g = Find(segment.fromX, segment.fromY);
  // A group keeps the point of its first segment. With starts at 0, 0.8 and 1.6 tolerances along
  // X, the first two share a group and the third, too far from 0, opens its own.
  if (g != npos) {
    GroupRecord& r = groups_[g];
    nodes_[r.last].next = node;
    r.last = node;
    ++r.count;
    return;
  }
  groups_.push_back(GroupRecord{segment.fromX, segment.fromY, node, node, 1, false});
  cells_.Add({PointCell(segment.fromX), PointCell(segment.fromY)}, static_cast<std::uint32_t>(groups_.size() - 1));
  ++live_;
}

void EndpointIndex::Remove(std::size_t group) {
  if (group >= groups_.size() || groups_[group].removed) return;
  // Only marked, because group numbers are positions in groups_ and cells_ holds them too; erasing
  // would shift them. A later Add at this point makes a new group.
  groups_[group].removed = true;
  --live_;
}

// first_ only moves forward, which is enough because removed groups do not come back and new ones
// join at the end. Over a whole search the skipping stays linear.
std::size_t EndpointIndex::First() {
  while (first_ < groups_.size() && groups_[first_].removed) ++first_;
  return first_ < groups_.size() ? first_ : npos;
}

EndpointGroup EndpointIndex::Group(std::size_t group) const {
  EndpointGroup out{groups_[group].x, groups_[group].y, {}};
  ForEachSegment(group, [&](const Segment& s) {
    out.segments.push_back(s);
    return false;
  });
  return out;
}

std::vector<EndpointGroup> EndpointIndex::LiveGroups() const {
  std::vector<EndpointGroup> out;
  for (std::size_t g = 0; g < groups_.size(); ++g)
    if (!groups_[g].removed) out.push_back(Group(g));
  return out;
}

// ---- FrameFinder ------------------------------------------------------------------------

SegmentIntake FrameFinder::AddSegment(double x1, double y1, double x2, double y2) {
  // Tested first because two equal infinities differ by NaN, which fails each comparison below.
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
    return SegmentIntake::NotFinite;
  if (std::fabs(x1 - x2) < kTol && std::fabs(y1 - y2) < kTol) return SegmentIntake::Degenerate;
  EndpointIndex* index = nullptr;
  SegmentIntake kind = SegmentIntake::Slanted;
  if (std::fabs(y1 - y2) < kTol) {
    index = &horizontal_;
    kind = SegmentIntake::Horizontal;
  } else if (std::fabs(x1 - x2) < kTol) {
    index = &vertical_;
    kind = SegmentIntake::Vertical;
  }
  if (!index) return kind;
  const Segment s{x1, y1, x2, y2};
  index->Add(s);
  // Stored both ways round, so the search can enter a segment at either end and still walk from
  // start to end.
  index->Add(s.Reversed());
  return kind;
}

void FrameFinder::AddFrameObject(const FrameRect& box) {
  if (!std::isfinite(box.minX) || !std::isfinite(box.minY) || !std::isfinite(box.maxX) || !std::isfinite(box.maxY))
    return;
  Append(box);
}

void FrameFinder::Append(const FrameRect& rect) {
  // found_ does not shrink, so each position is a fresh id, as the index requires.
  found_.push_back(Found{rect});
  foundIndex_.Insert(found_.size() - 1, rect);
}

FrameRect LoopBoundingBox(const std::array<Segment, 4>& loop) {
  FrameRect box{1e30, 1e30, -1e30, -1e30};
  for (const Segment& s : loop) {
    for (double x : {s.fromX, s.toX}) {
      box.minX = std::min(box.minX, x);
      box.maxX = std::max(box.maxX, x);
    }
    for (double y : {s.fromY, s.toY}) {
      box.minY = std::min(box.minY, y);
      box.maxY = std::max(box.maxY, y);
    }
  }
  return box;
}

namespace {

// `inner` shrunk by the tolerance on every side lies inside `outer`.
bool LiesInside(const FrameRect& inner, const FrameRect& outer) {
  const auto within = [](double lo, double v, double hi) { return lo <= v && v <= hi; };
  return within(outer.minX, inner.maxX - kTol, outer.maxX) && within(outer.minY, inner.maxY - kTol, outer.maxY) &&
         within(outer.minX, inner.minX + kTol, outer.maxX) && within(outer.minY, inner.minY + kTol, outer.maxY);
}

}  // namespace

bool FrameFinder::AddFrameRectangle(const FrameRect& n) {
  // Only rectangles that meet the candidate grown by the tolerance can hold it or lie in
  // it; they are tested in the order they were found, as the list would be walked.
  const double pad = 2 * kTol;
  const FrameRect query{std::min(n.minX, n.maxX) - pad, std::min(n.minY, n.maxY) - pad,
                        std::max(n.minX, n.maxX) + pad, std::max(n.minY, n.maxY) + pad};
  scratch_.clear();
  foundIndex_.Meeting(query, scratch_);
  std::sort(scratch_.begin(), scratch_.end());
  for (std::size_t id : scratch_) {
    const FrameRect& e = found_[id].rect;
    // Tested first, so of two equal rectangles the earlier stays and the newcomer is dropped.
    // Removals already made in this loop stand.
    if (LiesInside(n, e)) return false;
    if (LiesInside(e, n)) {
      found_[id].live = false;
      foundIndex_.Remove(id);
    }
  }
  Append(n);
  return true;
}

void FrameFinder::FindRectanglesFromLines() {
  EndpointIndex& h = horizontal_;
  EndpointIndex& v = vertical_;
  // Group segment lists never change during the search (groups are only removed), so
  // they are walked in place rather than copied first.
  while (h.LiveCount() >= 3 && v.LiveCount() >= 3) {
    // Lines round a box from (0, 0) to (10, 5) give four groups in each index. From (0, 0), S1
    // runs to (10, 0), S2 to (10, 5), S3 to (0, 5) and S4 back. The loop takes (0, 5) and (10, 0)
    // out of v and (10, 5) out of h, then (0, 0) leaves h; two groups remain in each and the
    // search ends.
    const std::size_t g0 = h.First();
    const double p0x = h.X(g0), p0y = h.Y(g0);
    h.ForEachSegment(g0, [&](const Segment& s1) {
      const std::size_t vg1 = v.Find(s1.toX, s1.toY);
      if (vg1 == EndpointIndex::npos) return false;
      // The first loop S1, S2, S3, S4 back to P0 ends the search for this S1.
      v.ForEachSegment(vg1, [&](const Segment& s2) {
        const std::size_t hg2 = h.Find(s2.toX, s2.toY);
        if (hg2 == EndpointIndex::npos) return false;
        return h.ForEachSegment(hg2, [&](const Segment& s3) {
          const std::size_t vg3 = v.Find(s3.toX, s3.toY);
          if (vg3 == EndpointIndex::npos) return false;
          return v.ForEachSegment(vg3, [&](const Segment& s4) {
            if (!Near(s4.toX, s4.toY, p0x, p0y)) return false;
            // A group goes when the segment the loop took from it was its only one;
            // groups at junctions stay for further rectangles.
            if (v.SegmentCount(vg3) == 1) v.Remove(vg3);
            // SegmentCount is the number taken in and does not fall as loops use segments. A group
            // of two or more thus outlasts this loop; in h it goes when its turn as g0 comes.
            if (h.SegmentCount(hg2) == 1) h.Remove(hg2);
            if (v.SegmentCount(vg1) == 1) v.Remove(vg1);
            AddFrameRectangle(LoopBoundingBox({s1, s2, s3, s4}));
            return true;
          });
        });
      });
      return false;  // the next S1 of the first group
    });
    // Removed whether or not a loop was found, so h shrinks on each pass and the outer loop ends.
    h.Remove(g0);
  }
}

std::vector<FrameRect> FrameFinder::Rectangles() const {
  std::vector<FrameRect> out;
  for (const Found& f : found_)
    if (f.live) out.push_back(f.rect);
  return out;
}

std::vector<double> FramesToArray(const std::vector<FrameRect>& frames) {
  std::vector<double> values;
  values.reserve(frames.size() * 4);
  for (const FrameRect& f : frames) values.insert(values.end(), {f.minX, f.minY, f.maxX, f.maxY});
  return values;
}

std::optional<std::vector<FrameRect>> FramesFromArray(std::span<const double> values) {
  // The length test keeps the read at i + 3 in range. An empty list written by FramesToArray comes
  // back as nullopt, not as an empty list.
  if (values.empty() || values.size() % 4 != 0) return std::nullopt;
  for (double d : values)
    if (!std::isfinite(d)) return std::nullopt;
  std::vector<FrameRect> frames;
  frames.reserve(values.size() / 4);
  for (std::size_t i = 0; i < values.size(); i += 4)
    frames.push_back({values[i], values[i + 1], values[i + 2], values[i + 3]});
  return frames;
}

}  // namespace qn::print
