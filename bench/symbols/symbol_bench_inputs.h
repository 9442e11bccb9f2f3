// The inputs of the symbol benchmarks and the raw library encodes of the same inputs, so
// that every benchmark binary measures its own work beside the library's in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <qrencode.h>
#include <zint.h>

#include "symbol_text.h"

namespace qn::symbols::bench {

// 2,900 printable bytes of varied content: version 40 at level L.
inline std::wstring QrText() {
    std::wstring s;
    unsigned x = 12345;
    while (s.size() < 2900) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<wchar_t>(L'a' + (x >> 16) % 26));
    }
    return s;
}

// 1,000 Code 128 texts.
inline std::vector<std::wstring> BarTexts() {
    std::vector<std::wstring> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(L"PART-" + std::to_wstring(100000 + i * 7) + L"/rev" + std::to_wstring(i % 10));
    return texts;
}

inline void BM_QrV40_LibraryEncode(benchmark::State& state) {
    const std::string bytes = ToUtf8(QrText());
    for (auto _ : state) {
        QRcode* q = QRcode_encodeString(bytes.c_str(), 40, QR_ECLEVEL_L, QR_MODE_8, 1);
        benchmark::DoNotOptimize(q);
        QRcode_free(q);
    }
}

// Zint set up as the bar-code command sets it up.
inline void BM_Code128x1000_LibraryEncode(benchmark::State& state) {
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

}  // namespace qn::symbols::bench
