// Symbol building against the raw library encode of the same input, in one run:
// one version-40 QR code (about 8,000 runs) and 1,000 Code 128 symbols.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <qrencode.h>
#include <zint.h>

#include "symbol_encode.h"
#include "symbol_layout.h"
#include "symbol_text.h"

using namespace qn::symbols;

namespace {

// 2,900 printable bytes of varied content: version 40 at level L.
std::wstring QrText() {
  std::wstring s;
  unsigned x = 12345;
  while (s.size() < 2900) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<wchar_t>(L'a' + (x >> 16) % 26));
  }
  return s;
}

std::vector<std::wstring> BarTexts() {
  std::vector<std::wstring> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(L"PART-" + std::to_wstring(100000 + i * 7) + L"/rev" + std::to_wstring(i % 10));
  return texts;
}

void BM_QrV40_LibraryEncode(benchmark::State& state) {
  const std::string bytes = ToUtf8(QrText());
  for (auto _ : state) {
    QRcode* q = QRcode_encodeString(bytes.c_str(), 40, QR_ECLEVEL_L, QR_MODE_8, 1);
    benchmark::DoNotOptimize(q);
    QRcode_free(q);
  }
}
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

void BM_Code128x1000_LibraryEncode(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const std::wstring& t : BarTexts()) texts.push_back(ToUtf8(t));
  for (auto _ : state) {
    for (const std::string& t : texts) {
      zint_symbol* s = ZBarcode_Create();
      s->symbology = BARCODE_CODE128;
      s->height = 100.0f;
      s->border_width = 1;
      s->input_mode = DATA_MODE;
      int rc = ZBarcode_Encode_and_Buffer(s, reinterpret_cast<const unsigned char*>(t.data()),
                                          static_cast<int>(t.size()), 0);
      benchmark::DoNotOptimize(rc);
      ZBarcode_Delete(s);
    }
  }
}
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
