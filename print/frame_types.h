// The plain values of drawing-frame detection and ordering: the tolerance, segments and
// frame rectangles. Z is ignored throughout; the boxes handed to the host have z = 0.
#pragma once

namespace qn::print {

// Drawing units within which two points are the same point, a segment is degenerate and
// one frame lies inside another.
inline constexpr double kFrameTolerance = 0.001;

// A straight line piece oriented away from the point under which it is stored.
struct Segment {
  double fromX = 0, fromY = 0, toX = 0, toY = 0;
  Segment Reversed() const { return {toX, toY, fromX, fromY}; }
  bool operator==(const Segment&) const = default;
};

// An axis-parallel rectangle: a found frame, or the box of a cell while frames are ordered.
struct FrameRect {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool operator==(const FrameRect&) const = default;
};

// The union of two boxes (least minima, greatest maxima).
inline FrameRect UnionOf(const FrameRect& a, const FrameRect& b) {
  return {a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY,
          a.maxX > b.maxX ? a.maxX : b.maxX, a.maxY > b.maxY ? a.maxY : b.maxY};
}

// Closed boxes intersect when their ranges overlap or touch on both axes.
inline bool BoxesIntersect(const FrameRect& a, const FrameRect& b) {
  return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

}  // namespace qn::print
