// The frame search and the cell merge exactly as they are described, with plain lists
// and linear scans: the reference the indexed versions must agree with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <list>
#include <vector>

#include "frame_finder.h"
#include "frame_order.h"

namespace qn::print::reference {

// Finds axis-parallel rectangles by walking closed loops of four segments, and merges cells whose
// boxes meet. AddSegment files each line under its end points in a horizontal and a vertical
// index; Search then consumes both, so all segments and frame objects must be added before it
// runs. Accept keeps the outermost rectangles, which Rectangles returns. MergeByListWalk is
// independent of the finder and changes its cell list in place.
class ListFinder {
 public:
  void AddSegment(double x1, double y1, double x2, double y2) {
    if (std::fabs(x1 - x2) < kTol && std::fabs(y1 - y2) < kTol) return;
    std::list<EndpointGroup>* index = nullptr;
    if (std::fabs(y1 - y2) < kTol)
      index = &h_;
    else if (std::fabs(x1 - x2) < kTol)
      index = &v_;
    // A slanted line fits neither index and is dropped.
    if (!index) return;
    Add(*index, {x1, y1, x2, y2});
    // Stored from both ends, so a walk can leave any corner along the segment.
    Add(*index, {x2, y2, x1, y1});
  }
  // Stored without the containment test, but later loops are compared with it in Accept.
  void AddFrameObject(const FrameRect& r) { found_.push_back(r); }

  void Search() {
    while (h_.size() >= 3 && v_.size() >= 3) {
      auto g0 = h_.begin();
      const double p0x = g0->x, p0y = g0->y;
      std::list<Segment> l0(g0->segments.begin(), g0->segments.end());
      while (!l0.empty()) {
        const Segment s1 = l0.front();
        auto vg1 = Lookup(v_, s1.toX, s1.toY);
        if (vg1 != v_.end()) {
          bool found = false;
          // The walk erases from copies, so a group leaves its index only when the used segment
          // was its sole one. A lone 420 by 297 rectangle starts with four groups per index; its
          // one loop leaves two in each, which ends the search.
          std::vector<Segment> c1 = vg1->segments;
          for (auto s2 = c1.begin(); s2 != c1.end() && !found; ++s2) {
            auto hg2 = Lookup(h_, s2->toX, s2->toY);
            if (hg2 == h_.end()) continue;
            std::vector<Segment> c2 = hg2->segments;
            for (auto s3 = c2.begin(); s3 != c2.end() && !found; ++s3) {
              auto vg3 = Lookup(v_, s3->toX, s3->toY);
              if (vg3 == v_.end()) continue;
              std::vector<Segment> c3 = vg3->segments;
              for (auto s4 = c3.begin(); s4 != c3.end(); ++s4) {
                if (!(std::fabs(s4->toX - p0x) < kTol && std::fabs(s4->toY - p0y) < kTol)) continue;
                // Copied before the erases below invalidate s2, s3 and s4.
                const std::array<Segment, 4> loop{s1, *s2, *s3, *s4};
                // Removing a group that is already gone changes nothing.
                const bool sameGroup = &*vg1 == &*vg3;
                c3.erase(s4);
                if (c3.empty()) v_.erase(vg3);
                c2.erase(s3);
                if (c2.empty()) h_.erase(hg2);
                c1.erase(s2);
                if (c1.empty() && !(sameGroup && c3.empty())) v_.erase(vg1);
                found = true;
                Accept(LoopBoundingBox(loop));
                break;
              }
              // Leaves before the loop header can advance the erased s3.
              if (found) break;
            }
            if (found) break;
          }
        }
        l0.pop_front();
      }
      // Dropping the start corner, loop or not, makes every pass shrink h_.
      h_.erase(g0);
    }
  }

  void Accept(const FrameRect& n) {
    for (auto e = found_.begin(); e != found_.end();) {
      // An equal rectangle counts as inside, so the first of two duplicates stays.
      if (Inside(n, *e)) return;
      if (Inside(*e, n))
        e = found_.erase(e);
      else
        ++e;
    }
    found_.push_back(n);
  }

  std::vector<FrameRect> Rectangles() const { return {found_.begin(), found_.end()}; }

 private:
  static constexpr double kTol = kFrameTolerance;
  static bool Inside(const FrameRect& n, const FrameRect& e) {
    auto within = [](double lo, double v, double hi) { return lo <= v && v <= hi; };
    // Shrinking n by the tolerance on each side lets it stick out of e by that much.
    return within(e.minX, n.maxX - kTol, e.maxX) && within(e.minY, n.maxY - kTol, e.maxY) &&
           within(e.minX, n.minX + kTol, e.maxX) && within(e.minY, n.minY + kTol, e.maxY);
  }
  static std::list<EndpointGroup>::iterator Lookup(std::list<EndpointGroup>& index, double x, double y) {
    return std::find_if(index.begin(), index.end(), [&](const EndpointGroup& g) {
      return std::fabs(g.x - x) < kTol && std::fabs(g.y - y) < kTol;
    });
  }
  static void Add(std::list<EndpointGroup>& index, const Segment& s) {
    // A group keeps the coordinates of its first point; later points within the tolerance join it.
    auto g = Lookup(index, s.fromX, s.fromY);
    if (g != index.end())
      g->segments.push_back(s);
    else
      index.push_back({s.fromX, s.fromY, {s}});
  }
  std::list<EndpointGroup> h_, v_;
  std::list<FrameRect> found_;
};

// Passes along the list, each cell taking every later cell that meets its growing box.
inline void MergeByListWalk(std::vector<CellPtr>& cells) {
  bool merged = true;
  // Growth can reach a cell already passed over: with x ranges 0-1, 3-4 and 0.5-3.5, the first
  // takes the third, and only the next pass takes the second.
  while (merged) {
    merged = false;
    for (std::size_t i = 0; i < cells.size(); ++i)
      for (std::size_t j = i + 1; j < cells.size();) {
        if (BoxesIntersect(cells[i]->box, cells[j]->box)) {
          CCell& a = *cells[i];
          a.children.insert(a.children.end(), cells[j]->children.begin(), cells[j]->children.end());
          a.box = UnionOf(a.box, cells[j]->box);
          // The next cell slides into position j, so j stays.
          cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        } else {
          ++j;
        }
      }
  }
}

}  // namespace qn::print::reference
