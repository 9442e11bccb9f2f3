// Entity building of the symbols on the real kernel, beside the raw library encode of
// the same input in the same run: one version-40 QR code and 1,000 Code 128 symbols.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <qrencode.h>
#include <zint.h>

#include "qn/kernel/kernel.h"
#include "symbol_block.h"
#include "symbol_encode.h"
#include "symbol_layout.h"
#include "symbol_text.h"

using namespace qn::symbols;

namespace {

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
    for (int i = 0; i < 1000; ++i)
        texts.push_back(L"PART-" + std::to_wstring(100000 + i * 7) + L"/rev" + std::to_wstring(i % 10));
    return texts;
}

struct Drawing {
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnDbDraft> draft;
    ComPtr<IQnClassFactoryList> cfl;
    Drawing() {
        qn::kernel::GetServer(&server);
        if (server) server->CreateDocument(nullptr, &doc);
        ComPtr<IQnDataBase> db;
        if (doc) doc->GetDataBase(&db);
        draft = db.As<IQnDbDraft>();
        cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    }
    ~Drawing() {
        cfl = nullptr;
        draft = nullptr;
        doc = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
    }
};

void BM_QrV40_LibraryEncode(benchmark::State& state) {
    const std::string bytes = ToUtf8(QrText());
    for (auto _ : state) {
        QRcode* q = QRcode_encodeString(bytes.c_str(), 40, QR_ECLEVEL_L, QR_MODE_8, 1);
        benchmark::DoNotOptimize(q);
        QRcode_free(q);
    }
}
BENCHMARK(BM_QrV40_LibraryEncode)->Unit(benchmark::kMillisecond);

void BM_QrV40_Entities(benchmark::State& state) {
    Drawing d;
    const std::wstring text = QrText();
    LONG count = 0;
    for (auto _ : state) {
        const QrResult r = EncodeQrCode(text, 40, 0);
        SymbolEntityBuilder builder(d.cfl, d.draft);
        ComPtr<IQnDbObjColl> content;
        if (FAILED(builder.BuildContent(LayoutQrCode(r.symbol, 0, 0), nullptr, &content))) {
            state.SkipWithError("entity building failed");
            break;
        }
        content->GetCount(&count);
    }
    state.counters["entities"] = static_cast<double>(count);
}
BENCHMARK(BM_QrV40_Entities)->Unit(benchmark::kMillisecond);

void BM_Code128x1000_LibraryEncode(benchmark::State& state) {
    std::vector<std::string> texts;
    for (const std::wstring& t : BarTexts()) texts.push_back(ToUtf8(t));
    for (auto _ : state) {
        for (const std::string& t : texts) {
            zint_symbol* s = ZBarcode_Create();
            s->symbology = BARCODE_CODE128;
            s->height = 100.0f;
            s->border_width = 1;
            int rc = ZBarcode_Encode_and_Buffer(s, reinterpret_cast<const unsigned char*>(t.data()),
                                                static_cast<int>(t.size()), 0);
            benchmark::DoNotOptimize(rc);
            ZBarcode_Delete(s);
        }
    }
}
BENCHMARK(BM_Code128x1000_LibraryEncode)->Unit(benchmark::kMillisecond);

void BM_Code128x1000_Entities(benchmark::State& state) {
    Drawing d;
    const std::vector<std::wstring> texts = BarTexts();
    for (auto _ : state) {
        for (const std::wstring& t : texts) {
            const BarCodeResult r = EncodeBarCode(kCode128, t);
            SymbolEntityBuilder builder(d.cfl, d.draft);
            ComPtr<IQnDbObjColl> content;
            if (FAILED(builder.BuildContent(LayoutBarCode(r.raster, 0, 0, 1, 60, false, 0).rects, nullptr, &content))) {
                state.SkipWithError("entity building failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_Code128x1000_Entities)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
