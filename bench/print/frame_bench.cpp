// Frame detection and ordering on 10^3 to 10^5 frames (four lines each), each beside a
// plain pass over the same data in the same run: separate frames, frames sharing their
// edges, a grid inside one border drawn last, two frames among 10^5 hatch lines; ordering
// of shuffled grids in rows and in columns beside one stable sort of the same frames.
// The search with plain list scans runs on the smaller drawings for contrast.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame_drawings.h"
#include "frame_reference.h"
#include "frame_order.h"

using namespace qn::print;
using namespace qn::print::drawings;

namespace {

// A grid of about n frames, as square as it comes.
Lines Grid(std::size_t n, double gap) {
  const std::size_t cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  return GridOfFrames((n + cols - 1) / cols, cols, 420, 297, gap);
}

// Time per item (segment or frame) of one iteration.
benchmark::Counter PerItem(std::size_t items) {
  return benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// The plain pass: every segment read and tested as intake tests it, into a bounding box.
void PlainPass(const Lines& lines, benchmark::State& state) {
  for (auto _ : state) {
    FrameRect box{1e30, 1e30, -1e30, -1e30};
    std::size_t axisParallel = 0;
    for (const Segment& s : lines) {
      axisParallel += std::fabs(s.fromY - s.toY) < kFrameTolerance || std::fabs(s.fromX - s.toX) < kFrameTolerance;
      box.minX = std::min({box.minX, s.fromX, s.toX});
      box.maxX = std::max({box.maxX, s.fromX, s.toX});
      box.minY = std::min({box.minY, s.fromY, s.toY});
      box.maxY = std::max({box.maxY, s.fromY, s.toY});
    }
    benchmark::DoNotOptimize(box);
    benchmark::DoNotOptimize(axisParallel);
  }
  state.counters["segments"] = static_cast<double>(lines.size());
  state.counters["per_item"] = PerItem(lines.size());
  state.SetComplexityN(static_cast<benchmark::IterationCount>(lines.size()));
}

void Detection(const Lines& lines, benchmark::State& state) {
  std::size_t frames = 0;
  for (auto _ : state) {
    frames = Detect(lines).size();
    benchmark::DoNotOptimize(frames);
  }
  state.counters["segments"] = static_cast<double>(lines.size());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["per_item"] = PerItem(lines.size());
  state.SetComplexityN(static_cast<benchmark::IterationCount>(lines.size()));
}

void BM_PlainPass_SeparateFrames(benchmark::State& state) {
  PlainPass(Grid(static_cast<std::size_t>(state.range(0)), 10), state);
}
void BM_Detect_SeparateFrames(benchmark::State& state) {
  Detection(Grid(static_cast<std::size_t>(state.range(0)), 10), state);
}
// The search as described, with lists scanned for every point lookup, for contrast:
// quadratic, so only on the smaller drawings.
void BM_ListSearch_SeparateFrames(benchmark::State& state) {
  const Lines lines = Grid(static_cast<std::size_t>(state.range(0)), 10);
  std::size_t frames = 0;
  for (auto _ : state) {
    reference::ListFinder finder;
    for (const Segment& s : lines) finder.AddSegment(s.fromX, s.fromY, s.toX, s.toY);
    finder.Search();
    frames = finder.Rectangles().size();
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["per_item"] = PerItem(lines.size());
}

void BM_PlainPass_SharedEdges(benchmark::State& state) {
  PlainPass(Grid(static_cast<std::size_t>(state.range(0)), 0), state);
}
void BM_Detect_SharedEdges(benchmark::State& state) {
  Detection(Grid(static_cast<std::size_t>(state.range(0)), 0), state);
}

// The grid and a border around all of it drawn last: every sheet is found, then removed
// by the border.
Lines GridInBorder(std::size_t n) {
  Lines lines = Grid(n, 10);
  FrameRect box{1e30, 1e30, -1e30, -1e30};
  for (const Segment& s : lines)
    box = UnionOf(box, {std::min(s.fromX, s.toX), std::min(s.fromY, s.toY), std::max(s.fromX, s.toX),
                        std::max(s.fromY, s.toY)});
  AddRectangle(lines, box.minX - 10, box.minY - 10, box.maxX + 10, box.maxY + 10);
  return lines;
}
void BM_PlainPass_GridInBorder(benchmark::State& state) {
  PlainPass(GridInBorder(static_cast<std::size_t>(state.range(0))), state);
}
void BM_Detect_GridInBorder(benchmark::State& state) {
  Detection(GridInBorder(static_cast<std::size_t>(state.range(0))), state);
}

// Two frames among 10^5 hatch lines.
Lines FramesAmongHatch() {
  Lines lines;
  AddHatch(lines, 50000, 0, 0.5, 420, 0.005);
  AddRectangle(lines, 0, 0, 420, 297);
  AddHatch(lines, 50000, 500, 0.5, 420, 0.005);
  AddRectangle(lines, 500, 0, 920, 297);
  return lines;
}
void BM_PlainPass_FramesAmongHatch(benchmark::State& state) { PlainPass(FramesAmongHatch(), state); }
void BM_Detect_FramesAmongHatch(benchmark::State& state) { Detection(FramesAmongHatch(), state); }

// 10^2 to 10^5 frames; the fit is against N, and "per_item" (time per segment or frame)
// shows how flat the cost stays as the drawing grows.
#define QN_FRAME_SIZES \
  Arg(100)->Arg(1000)->Arg(3000)->Arg(5000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)

BENCHMARK(BM_PlainPass_SeparateFrames)->QN_FRAME_SIZES;
BENCHMARK(BM_Detect_SeparateFrames)->QN_FRAME_SIZES;
BENCHMARK(BM_ListSearch_SeparateFrames)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPass_SharedEdges)->QN_FRAME_SIZES;
BENCHMARK(BM_Detect_SharedEdges)->QN_FRAME_SIZES;
BENCHMARK(BM_PlainPass_GridInBorder)->QN_FRAME_SIZES;
BENCHMARK(BM_Detect_GridInBorder)->QN_FRAME_SIZES;
BENCHMARK(BM_PlainPass_FramesAmongHatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detect_FramesAmongHatch)->Unit(benchmark::kMillisecond);

// ---- ordering -------------------------------------------------------------------------

std::vector<FrameRect> ShuffledGrid(std::size_t n) {
  const std::size_t cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::vector<FrameRect> frames = GridRects((n + cols - 1) / cols, cols, 420, 297, 10);
  Lcg rng(11);
  for (std::size_t i = frames.size(); i > 1; --i) std::swap(frames[i - 1], frames[rng.Next() % i]);
  return frames;
}

// The plain pass over the frames: a copy and one stable sort by the row key.
void BM_PlainSort_Frames(benchmark::State& state) {
  const std::vector<FrameRect> frames = ShuffledGrid(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<FrameRect> copy = frames;
    std::stable_sort(copy.begin(), copy.end(), [](const FrameRect& a, const FrameRect& b) { return a.maxY > b.maxY; });
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["per_item"] = PerItem(frames.size());
  state.SetComplexityN(state.range(0));
}

void Ordering(benchmark::State& state, int order) {
  const std::vector<FrameRect> frames = ShuffledGrid(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<FrameRect> copy = frames;
    OrderFramesForPlot(copy, order, std::nullopt);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["per_item"] = PerItem(frames.size());
  state.SetComplexityN(state.range(0));
}
void BM_Order_Rows(benchmark::State& state) { Ordering(state, kOrderRowsTopDown); }
void BM_Order_Columns(benchmark::State& state) { Ordering(state, kOrderColumnsLeftRight); }

BENCHMARK(BM_PlainSort_Frames)->QN_FRAME_SIZES;
BENCHMARK(BM_Order_Rows)->QN_FRAME_SIZES;
BENCHMARK(BM_Order_Columns)->QN_FRAME_SIZES;

}  // namespace

BENCHMARK_MAIN();
