// Placing symbols as entities on the real kernel (encode, layout, filled entities, block
// definition and reference in one committed transaction), beside the raw library encode
// of the same input in the same run: one version-40 QR code and 1,000 Code 128 symbols.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "qn/kernel/kernel.h"
#include "symbol_block.h"
#include "symbol_encode.h"
#include "symbol_layout.h"
#include "symbol_bench_inputs.h"
#include "symbol_text.h"

using namespace qn::symbols;
using namespace qn::symbols::bench;

namespace {

struct Drawing {
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnSession> session;
    ComPtr<IQnDbDraft> draft;
    ComPtr<IQnClassFactoryList> cfl;
    Drawing() {
        qn::kernel::GetServer(&server);
        if (server) server->CreateDocument(nullptr, &doc);
        ComPtr<IQnDataBase> db;
        if (doc) {
            doc->GetDataBase(&db);
            doc->GetSession(&session);
        }
        draft = db.As<IQnDbDraft>();
        cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    }
    ~Drawing() {
        cfl = nullptr;
        draft = nullptr;
        session = nullptr;
        if (server && doc) server->CloseDocument(doc);
        doc = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
    }
    bool ok() const { return cfl && draft && session; }

    // One placement as the commands make it: the content in a new block at P, the block
    // definition added and the reference placed in one committed transaction.
    HRESULT Place(IQnDbObjColl* content, const Point3& p, double scale) {
        SymbolPlacement placed;
        HRESULT hr = PrepareSymbolBlock(cfl, draft, content, p, scale, 0.0, &placed);
        if (FAILED(hr)) return hr;
        ComPtr<IQnTransaction> t;
        if (FAILED(hr = session->CreateTransaction(&t))) return hr;
        t->Begin(0);
        t->AddOperation(placed.operation, 0);
        placed.reference->put_BlockDef(placed.definition);
        t->AddDbObject(placed.reference, 0, -1);
        return t->Commit(0);
    }
};

// The raw library encodes of the same inputs, measured in the same run.
BENCHMARK(BM_QrV40_LibraryEncode)->Unit(benchmark::kMillisecond);

// Encode, layout and the filled entities of the block's content only.
void BM_QrV40_Entities(benchmark::State& state) {
    Drawing d;
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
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

// Encode, layout, the filled entities, the block and its transaction: one placement of a
// version-40 QR code into a fresh drawing per iteration (the drawing's making is not timed).
void BM_QrV40_Place(benchmark::State& state) {
    const std::wstring text = QrText();
    LONG count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<Drawing>();
        if (!d->ok()) {
            state.SkipWithError("no kernel drawing");
            break;
        }
        state.ResumeTiming();
        const QrResult r = EncodeQrCode(text, 40, 0);
        SymbolEntityBuilder builder(d->cfl, d->draft);
        ComPtr<IQnDbObjColl> content;
        if (!r.ok() || FAILED(builder.BuildContent(LayoutQrCode(r.symbol, 0, 0), nullptr, &content)) ||
            FAILED(d->Place(content, {0, 0, 0}, 1.0))) {
            state.SkipWithError("placement failed");
            break;
        }
        state.PauseTiming();
        content->GetCount(&count);
        content = nullptr;
        d.reset();
        state.ResumeTiming();
    }
    state.counters["entities"] = static_cast<double>(count);
}
BENCHMARK(BM_QrV40_Place)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Code128x1000_LibraryEncode)->Unit(benchmark::kMillisecond);

// The content only (no label, no block).
void BM_Code128x1000_Entities(benchmark::State& state) {
    Drawing d;
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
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

// 1,000 Code 128 placements with their labels, each its own block and transaction, into
// a fresh drawing per iteration.
void BM_Code128x1000_Place(benchmark::State& state) {
    const std::vector<std::wstring> texts = BarTexts();
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<Drawing>();
        if (!d->ok()) {
            state.SkipWithError("no kernel drawing");
            break;
        }
        state.ResumeTiming();
        double x = 0;
        for (const std::wstring& t : texts) {
            const BarCodeResult r = EncodeBarCode(kCode128, t);
            ComPtr<IUnknown> u;
            d->cfl->CreateDbObject(DbKindText, nullptr, &u);
            auto label = u.As<IQnDbText>();
            double w = 0, h = 0;
            if (!r.ok() || !label || FAILED(FillBarCodeLabel(d->cfl, d->draft, label, t, 7.0, &w, &h))) {
                state.SkipWithError("label failed");
                return;
            }
            const BarCodeLayout layout = LayoutBarCode(r.raster, x, 0, 1, 60, true, w);
            ComPtr<IUnknown> pu;
            d->cfl->CreateSupportObject(SupportKindPoint, nullptr, &pu);
            auto at = pu.As<IXYZ>();
            at->PutXYZ(layout.labelPosition.x, layout.labelPosition.y, layout.labelPosition.z);
            label->put_Position(at);
            SymbolEntityBuilder builder(d->cfl, d->draft);
            ComPtr<IQnDbObjColl> content;
            if (FAILED(builder.BuildContent(layout.rects, label.As<IQnDbObject>(), &content)) ||
                FAILED(d->Place(content, {x, 0, 0}, 1.0))) {
                state.SkipWithError("placement failed");
                return;
            }
            x += 300;
        }
        state.PauseTiming();
        d.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Code128x1000_Place)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
