// Drawing-frame detection on plain values: which selected objects are frame candidates,
// how each is offered to the finder, and the finder itself: segment intake into the
// horizontal and vertical endpoint indexes, the rectangle search over them and the
// acceptance that keeps only the outermost of nested rectangles. The smart-plot command
// walks the host's objects (frame objects, lines, point curves, block references) and
// feeds what it reads to a FrameFinder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "box_index.h"
#include "cell_lists.h"
#include "frame_types.h"

namespace qn::print {

// ---- candidates and classification ------------------------------------------------------

// The host interfaces the candidate filter, the classification and the selection tool's
// filter look at.
enum class FrameInterface : std::uint8_t {
  DbEntity,     // IQnDbEntity
  Polyline,     // IQnPolyline: a line, one straight segment
  PointCurve,   // the point-curve interface: a curve of vertices
  BlockRef,     // IQnDbBlockRef
  FrameObject,  // the host's drawing-frame object, taken by its box
  RefusedA,     // two host object types that are never frame candidates
  RefusedB,
};

// The interface id as the selection tool's filter entries take it (braced, upper case).
const wchar_t* FrameInterfaceIid(FrameInterface itf);

// The interfaces one object answers.
class FrameInterfaces {
 public:
  constexpr FrameInterfaces() = default;
  constexpr FrameInterfaces(std::initializer_list<FrameInterface> list) {
    for (FrameInterface i : list) bits_ |= Bit(i);
  }
  constexpr FrameInterfaces& Add(FrameInterface i) {
    bits_ |= Bit(i);
    return *this;
  }
  constexpr bool Has(FrameInterface i) const { return (bits_ & Bit(i)) != 0; }

 private:
  static constexpr unsigned Bit(FrameInterface i) { return 1u << static_cast<unsigned>(i); }
  unsigned bits_ = 0;
};

// The candidate filter of a preselected object, tested in this order: it is an entity;
// its layer is not locked (an object without attribute data or layer passes); it answers
// neither refused interface; it answers a point curve, a polyline or a block reference.
bool IsFrameCandidate(const FrameInterfaces& answers, bool onLockedLayer);

// How a candidate is scanned; the first that applies decides.
enum class FrameObjectClass {
  FrameObject,  // its bounding box is a found rectangle as it is (no nesting test)
  Line,         // its curve is one straight segment offered to the indexes
  PointCurve,   // each straight segment (curve type kStraightSegmentType) is offered
  BlockRef,     // its definition's drawing scanned in place, or the reference exploded
  Ignored,
};
FrameObjectClass ClassifyFrameObject(const FrameInterfaces& answers);

// The curve type of a straight segment of a point curve; arcs and others are ignored.
inline constexpr int kStraightSegmentType = 1011;

// The selection tool's configuration when the user picks objects for smart plot: filter
// entries in this order (kind, accepted or excluded interface, option D where set).
struct FrameSelectFilterEntry {
  int kind;
  std::optional<FrameInterface> accepted;
  std::optional<FrameInterface> excluded;
  std::optional<bool> optionD;
};
inline constexpr std::array<FrameSelectFilterEntry, 6> kFrameSelectFilter{{
    {2, std::nullopt, std::nullopt, false},
    {1, FrameInterface::Polyline, std::nullopt, std::nullopt},
    {1, FrameInterface::PointCurve, std::nullopt, std::nullopt},
    {1, FrameInterface::BlockRef, std::nullopt, std::nullopt},
    {1, std::nullopt, FrameInterface::RefusedA, std::nullopt},
    {1, std::nullopt, FrameInterface::RefusedB, std::nullopt},
}};

// The placement of a block reference's definition drawing: scaled about the origin by
// s (the same in X, Y and Z), rotated about Z, moved by the insertion point (z 0).
struct BlockTransform {
  double xx = 1, xy = 0, yx = 0, yy = 1, dx = 0, dy = 0;
  void Apply(double x, double y, double& outX, double& outY) const {
    outX = xx * x + xy * y + dx;
    outY = yx * x + yy * y + dy;
  }
  bool IsUnit() const { return xx == 1 && xy == 0 && yx == 0 && yy == 1 && dx == 0 && dy == 0; }
};
BlockTransform BlockInsertTransform(double scale, double rotation, double insertX, double insertY);

// ---- the finder ---------------------------------------------------------------------------

// A point and the segments that start there, in the order added.
struct EndpointGroup {
  double x = 0, y = 0;
  std::vector<Segment> segments;
};

// The groups of one direction in the order they were made. A point lookup finds the first
// live group whose point lies within the tolerance of the point in X and in Y, as a scan
// of the list would, through a hash of cells 32 tolerances wide.
class EndpointIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t Find(double x, double y) const;  // npos when there is none
  // Appends the segment to the group at its start point, or to a new group there.
  void Add(const Segment& segment);
  void Remove(std::size_t group);
  std::size_t First();  // the first live group; npos when there is none
  std::size_t LiveCount() const { return live_; }

  // A group's point, its number of segments, and its segments in the order added
  // (fn returns true to stop).
  double X(std::size_t group) const { return groups_[group].x; }
  double Y(std::size_t group) const { return groups_[group].y; }
  std::size_t SegmentCount(std::size_t group) const { return groups_[group].count; }
  template <typename Fn>
  bool ForEachSegment(std::size_t group, Fn&& fn) const {
    for (std::uint32_t n = groups_[group].first; n != CellLists::kNone; n = nodes_[n].next)
      if (fn(nodes_[n].segment)) return true;
    return false;
  }
  EndpointGroup Group(std::size_t group) const;
  std::vector<EndpointGroup> LiveGroups() const;

 private:
  // Segments are kept in one pool, chained per group, rather than a list per group.
  struct GroupRecord {
    double x, y;
    std::uint32_t first, last, count;
    bool removed;
  };
  struct SegmentNode {
    Segment segment;
    std::uint32_t next;
  };
  std::vector<GroupRecord> groups_;
  std::vector<SegmentNode> nodes_;
  CellLists cells_;
  std::size_t live_ = 0;
  std::size_t first_ = 0;
};

// What segment intake did with a segment.
enum class SegmentIntake { Horizontal, Vertical, Degenerate, Slanted, NotFinite };

// The working record of one detection run.
class FrameFinder {
 public:
  // Segment intake: a segment shorter than the tolerance on both axes is ignored; a
  // horizontal one (|dy| below the tolerance) goes to the horizontal index, a vertical one
  // to the vertical index, stored under both ends (reversed under the second); any other
  // is ignored. Coordinates that are not finite numbers are refused.
  SegmentIntake AddSegment(double x1, double y1, double x2, double y2);

  // A frame object's bounding box, appended to the found rectangles as it is. A box that
  // is not finite is skipped (it could not be printed).
  void AddFrameObject(const FrameRect& box);

  // The rectangle search over the two indexes; every closed loop of a horizontal, a
  // vertical, a horizontal and a vertical segment goes to AddFrameRectangle. Groups are
  // removed as the loops use them up; the search ends when either index holds fewer than
  // three groups.
  void FindRectanglesFromLines();

  // Rectangle acceptance: a candidate lying inside a found rectangle (shrunk by the
  // tolerance) is dropped, found rectangles lying inside the candidate are removed, in the
  // order they were found, and the candidate is appended. False when it was dropped.
  bool AddFrameRectangle(const FrameRect& candidate);

  // The found rectangles in the order found.
  std::vector<FrameRect> Rectangles() const;

  const EndpointIndex& HorizontalIndex() const { return horizontal_; }
  const EndpointIndex& VerticalIndex() const { return vertical_; }

 private:
  struct Found {
    FrameRect rect;
    bool live = true;
  };
  void Append(const FrameRect& rect);

  EndpointIndex horizontal_, vertical_;
  std::vector<Found> found_;
  BoxIndex foundIndex_;
  std::vector<std::size_t> scratch_;
};

// The bounding box of a loop's four segments.
FrameRect LoopBoundingBox(const std::array<Segment, 4>& loop);

// ---- the frames array ---------------------------------------------------------------------

// The frames as the print manager keeps them: minX, minY, maxX, maxY per frame.
std::vector<double> FramesToArray(const std::vector<FrameRect>& frames);
// The frames of such an array; nothing for an empty array, a length that is not a
// multiple of 4, or a value that is not a finite number.
std::optional<std::vector<FrameRect>> FramesFromArray(std::span<const double> values);

}  // namespace qn::print
