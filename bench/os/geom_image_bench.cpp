// Image resampling (the display quality of placed images), region operations and loop
// finding, each beside the raw library call on the same data in the same run:
//   - a PNG decoded and resampled to a quarter of its size by DecodeImage, beside libvips'
//     own load, resize and copy out (counter vips_ms);
//   - the union of n scattered squares (some overlapping) as a Region, beside one Clipper call on the same
//     integer paths (counter clipper_ms);
//   - the loop around a point in a grid of k × k crossing lines (2k curves, k² crossings),
//     beside a plain loop computing every crossing of the same lines (counter crossings_ms).
#include <benchmark/benchmark.h>

#include <clipper.hpp>
#include <vips/vips8>

#include <chrono>
#include <random>

#include "geom/loops.h"
#include "qn/os/image.h"
#include "qn/os/region.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The generator has a fixed seed, so every run decodes the same bytes. Red and green are ramps
// over x and y, while blue is noise that the PNG filters cannot predict, which keeps the
// compressed stream large enough for decoding to cost something.
std::vector<std::uint8_t> MakePng(int w, int h) {
    qn::os::RasterImage r;
    // Four bytes per pixel with no row padding: a width of 1000 gives a stride of 4000, and 750
    // rows take 3,000,000 bytes.
    r.width = w, r.height = h, r.stride = static_cast<std::size_t>(w) * 4;
    r.pixels.resize(r.stride * h);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &r.pixels[r.stride * y + x * 4];
            // The casts keep the low eight bits, so the ramps repeat every 256 pixels: column 300
            // stores 44. Alpha is 255, fully opaque.
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>(rng()), p[3] = 255;
        }
    std::vector<std::uint8_t> png;
    qn::os::EncodeRequest rq;
    qn::os::EncodeImage(r, rq, &png);
    return png;
}

// Both sides run in each iteration, so the time the framework reports is their sum; the split
// comes from the three clock readings and is published through the counters.
void BM_ImageResample(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    std::vector<std::uint8_t> png = MakePng(w, h);
    qn::os::DecodeRequest rq;
    // Integer division drops fractions: width 1000 gives a height of 750 and a request of 250 x
    // 187, while width 4000 asks for exactly 1000 x 750.
    rq.width = w / 4, rq.height = h / 4;
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        qn::os::RasterImage out;
        benchmark::DoNotOptimize(qn::os::DecodeImage(png.data(), png.size(), rq, &out).ok());
        auto t1 = Clock::now();
        // The blob has no free function, so the vector keeps ownership of the bytes and must
        // outlive the image, which reads them lazily. Sequential access suits a single
        // top-to-bottom pass.
        vips::VImage im = vips::VImage::pngload_buffer(vips_blob_new(nullptr, png.data(), png.size()),
                                                      vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        im = im.resize(0.25);
        std::size_t n = 0;
        // libvips only builds a pipeline up to here; this call runs the load and the resize, so it
        // must stay inside the timed span. The buffer it returns belongs to the caller and is
        // released with g_free.
        void* p = im.write_to_memory(&n);
        benchmark::DoNotOptimize(p);
        g_free(p);
        auto t2 = Clock::now();
        ours += Ms(t0, t1), raw += Ms(t1, t2);
    }
    // The sums cover all iterations, so dividing by their number gives the mean milliseconds for
    // one.
    state.counters["ours_ms"] = ours / state.iterations();
    state.counters["vips_ms"] = raw / state.iterations();
}
BENCHMARK(BM_ImageResample)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_RegionUnion(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<qn::os::Ring> rings;
    std::mt19937 rng(3);
    // The mean area of a square is about 1.4 on a field of 1,000,000, so 1000 squares cover little
    // and rarely touch, while 100000 add up to about 140,000 and overlap often.
    std::uniform_real_distribution<double> pos(0, 1000), side(0.1, 2);
    for (int i = 0; i < n; ++i) {
        double x = pos(rng), y = pos(rng), s = side(rng);
        // Corners run in the same direction for every square, and the ring is left open, without
        // repeating its first point.
        rings.push_back({{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}});
    }
    ClipperLib::Paths paths;
    for (auto& r : rings) {
        ClipperLib::Path p;
        // Coordinates reach about 1002, so the scaled values stay near 1e15, well inside a 64-bit
        // integer. This conversion happens before the loop and is not part of clipper_ms.
        for (auto q : r) p.push_back({static_cast<ClipperLib::cInt>(q.x * 1e12), static_cast<ClipperLib::cInt>(q.y * 1e12)});
        paths.push_back(p);
    }
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto region = qn::os::Region::FromRings(rings);
        benchmark::DoNotOptimize(region->Area());
        auto t1 = Clock::now();
        // A new Clipper for each iteration, because added paths accumulate in the object. The
        // nonzero rule fits squares that all wind the same way: an overlap has winding 2 and stays
        // filled, where an even-odd rule would cut it out.
        ClipperLib::Clipper c;
        c.AddPaths(paths, ClipperLib::ptSubject, true);
        ClipperLib::PolyTree tree;
        c.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        benchmark::DoNotOptimize(tree.Total());
        auto t2 = Clock::now();
        ours += Ms(t0, t1), raw += Ms(t1, t2);
    }
    state.counters["ours_ms"] = ours / state.iterations();
    state.counters["clipper_ms"] = raw / state.iterations();
}
BENCHMARK(BM_RegionUnion)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoopInGrid(benchmark::State& state) {
    using qn::kernel::geom::LoopCurve;
    const int k = static_cast<int>(state.range(0));
    std::vector<LoopCurve> curves;
    // Lines sit at 0.5, 1.5 up to k - 0.5 and run from -1 to k, so each one passes its outermost
    // crossings and leaves loose ends outside the grid.
    for (int i = 0; i < k; ++i) {
        curves.push_back(LoopCurve::Line({-1, i + 0.5}, {double(k), i + 0.5}));
        curves.push_back(LoopCurve::Line({i + 0.5, -1}, {i + 0.5, double(k)}));
    }
    // For even k the centre falls inside a cell: k = 10 gives (5, 5), between the lines at 4.5 and
    // 5.5, so the loop is a unit square. An odd k would put it on a crossing.
    qn::os::Point2 centre{k / 2.0, k / 2.0};
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = qn::kernel::geom::FindLoopAround(curves, centre);
        benchmark::DoNotOptimize(r.loop.area);
        auto t1 = Clock::now();
        std::size_t crossings = 0;
        // Starting j after i visits each pair once: k = 10 has 20 curves and 190 pairs, of which
        // 90 are parallel and 100 cross.
        for (std::size_t i = 0; i < curves.size(); ++i)
            for (std::size_t j = i + 1; j < curves.size(); ++j) {
                auto a = curves[i].points[0], b = curves[i].points[1], c = curves[j].points[0], d = curves[j].points[1];
                // Cross product of the two directions. It is exactly zero for parallel lines here
                // because they share an axis, and the division below needs that case gone.
                double den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
                if (den == 0) continue;
                // t and u are the positions of the crossing along the two segments, and both must
                // lie in 0 to 1. For k = 10, the lines y = 0.5 and x = 0.5 give den = 121 and t =
                // u = 16.5 / 121, about 0.14.
                double t = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
                double u = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
                crossings += t >= 0 && t <= 1 && u >= 0 && u <= 1;
            }
        benchmark::DoNotOptimize(crossings);
        auto t2 = Clock::now();
        ours += Ms(t0, t1), raw += Ms(t1, t2);
    }
    state.counters["ours_ms"] = ours / state.iterations();
    state.counters["crossings_ms"] = raw / state.iterations();
}
BENCHMARK(BM_LoopInGrid)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
