// Generated drawings for frame detection and ordering (tests and benchmarks): lines as
// segments, rectangles drawn as four separate lines, grids of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_finder.h"

namespace qn::print::drawings {

using Lines = std::vector<Segment>;

// A rectangle as four lines: bottom, right, top, left (counter-clockwise from the min corner).
inline void AddRectangle(Lines& lines, double x0, double y0, double x1, double y1) {
  lines.push_back({x0, y0, x1, y0});
  lines.push_back({x1, y0, x1, y1});
  lines.push_back({x1, y1, x0, y1});
  lines.push_back({x0, y1, x0, y0});
}

// rows x cols frames of w x h, `gap` apart (0: neighbours share their edges), row by row
// from the bottom left.
inline Lines GridOfFrames(std::size_t rows, std::size_t cols, double w, double h, double gap) {
  Lines lines;
  lines.reserve(rows * cols * 4);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      const double x = static_cast<double>(c) * (w + gap), y = static_cast<double>(r) * (h + gap);
      AddRectangle(lines, x, y, x + w, y + h);
    }
  return lines;
}

inline std::vector<FrameRect> GridRects(std::size_t rows, std::size_t cols, double w, double h, double gap) {
  std::vector<FrameRect> rects;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      const double x = static_cast<double>(c) * (w + gap), y = static_cast<double>(r) * (h + gap);
      rects.push_back({x, y, x + w, y + h});
    }
  return rects;
}

// Small deterministic generator for the randomised drawings.
struct Lcg {
  std::uint64_t state;
  explicit Lcg(std::uint64_t seed) : state(seed) {}
  std::uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// n horizontal hatch lines of the given length, one above the other, at x0.
inline void AddHatch(Lines& lines, std::size_t n, double x0, double y0, double length, double pitch) {
  for (std::size_t i = 0; i < n; ++i) {
    const double y = y0 + static_cast<double>(i) * pitch;
    lines.push_back({x0, y, x0 + length, y});
  }
}

inline void Feed(FrameFinder& finder, const Lines& lines) {
  for (const Segment& s : lines) finder.AddSegment(s.fromX, s.fromY, s.toX, s.toY);
}

inline std::vector<FrameRect> Detect(const Lines& lines) {
  FrameFinder finder;
  Feed(finder, lines);
  finder.FindRectanglesFromLines();
  return finder.Rectangles();
}

}  // namespace qn::print::drawings
