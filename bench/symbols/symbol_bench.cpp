// Symbol building against the raw library encode of the same input, in one run:
// one version-40 QR code (about 8,000 runs) and 1,000 Code 128 symbols.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "symbol_encode.h"
#include "symbol_layout.h"
#include "symbol_bench_inputs.h"
#include "symbol_text.h"

using namespace qn::symbols;
using namespace qn::symbols::bench;

namespace {

// The raw library encodes of the same inputs, measured in the same run.
BENCHMARK(BM_QrV40_LibraryEncode)->Unit(benchmark::kMillisecond);

void BM_QrV40_EncodeAndRects(benchmark::State& state) {
  const std::wstring text = QrText();
  std::size_t runs = 0;
  for (auto _ : state) {
    const QrResult r = EncodeQrCode(text, 40, 0);
    const std::vector<FillRect> rects = LayoutQrCode(r.symbol, 0, 0);
    runs = rects.size() - 1;
    benchmark::DoNotOptimize(rects.data());
  }
  state.counters["runs"] = static_cast<double>(runs);
}
BENCHMARK(BM_QrV40_EncodeAndRects)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Code128x1000_LibraryEncode)->Unit(benchmark::kMillisecond);

void BM_Code128x1000_EncodeAndRects(benchmark::State& state) {
  const std::vector<std::wstring> texts = BarTexts();
  std::size_t rects = 0;
  for (auto _ : state) {
    rects = 0;
    for (const std::wstring& t : texts) {
      const BarCodeResult r = EncodeBarCode(kCode128, t);
      const BarCodeLayout l = LayoutBarCode(r.raster, 0, 0, 1, 60, true, 40);
      rects += l.rects.size();
      benchmark::DoNotOptimize(l.rects.data());
    }
  }
  state.counters["rects"] = static_cast<double>(rects);
}
BENCHMARK(BM_Code128x1000_EncodeAndRects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
