// Paste of N copied entities end to end (the module's fast paste: the clipboard storage
// read into a temporary drawing, prepared, placed and merged in one undo step) beside the
// kernel's own load of the same drawing from a memory storage and its merge in one
// transaction, in the same run. Counters: the paste's time and the kernel's, per run,
// and their ratio. The paste is undone between runs (outside the timing).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/clipboard/bench_drawing.h"
#include "bench/clipboard/module_entry.h"
#include "module/class_ids.h"
#include "qn/cmdkernel/host.h"
#include "qn/frame/frame.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/operation.h"
#include "qn/os/clipboard.h"
#include "qn/os/storage.h"
#include "qn/ui/service.h"

namespace {

using qn::bench::ModuleEntry;

using qn::bench::Drawing;

void BM_PasteBesideKernelLoadAndMerge(benchmark::State& state) {
    if (!ModuleEntry()) {
        state.SkipWithError("module not loaded");
        return;
    }
    const long n = state.range(0);
    Drawing d(n, {{L"QN_DFT_copy", CLSID_QnEditCopy}, {L"QN_DFT_paste", CLSID_QnEditPaste}, {L"QN_DFT_pastefast", CLSID_QnEditPastFast}});
    if (n > 300000) d.ui->Push(qn::ui::ScriptedAnswer::Box(IDNO, 6882));
    d.host->Run(L"QN_DFT_copy");
    d.host->Finish();
    // The kernel's side: the same objects as a drawing of their own in a memory storage.
    ComPtr<IQnDataBase> copied;
    d.db->Copy(d.selected, &copied);
    ComPtr<IStorage> stg;
    qn::os::CreateMemoryStorage(&stg);
    if (!copied || FAILED(copied->SaveToStorage(stg))) {
        state.SkipWithError("no storage");
        return;
    }
    copied.Reset();
    ComPtr<IQnOperationStack> stack;
    d.session->GetOperationStack(&stack);
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    using Clock = std::chrono::steady_clock;
    double paste = 0, kernel = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        d.host->Run(L"QN_DFT_pastefast");
        qn::cmd::Input at;
        at.kind = qn::cmd::Input::Point;
        at.x = 5000, at.y = 0;
        std::wstring error;
        d.host->Feed(at, &error);
        d.host->Finish();
        auto t1 = Clock::now();
        LONG steps = 0;
        stack->GetOperationCount(QNOPTTYPE_UNDO, &steps);
        if (steps != 1) {
            state.SkipWithError("the paste recorded no step");
            return;
        }
        auto t2 = Clock::now();
        ComPtr<IUnknown> made;
        list->CreateDbObject(DbKindDraftDatabase, nullptr, &made);
        auto loaded = QueryTo<IQnDataBase>(made.Get());
        ComPtr<IUnknown> op;
        list->CreateDbObject(DbKindOptMerge, nullptr, &op);
        auto merge = QueryTo<IQnDbOptMerge>(op.Get());
        if (!loaded || !merge || FAILED(loaded->LoadFromStorage(stg))) {
            state.SkipWithError("the kernel could not load the storage");
            return;
        }
        merge->put_DataBase(d.db);
        merge->SetSourceDataBase(loaded);
        ComPtr<IQnTransaction> t;
        d.session->CreateTransaction(&t);
        t->Begin(0);
        t->AddOperation(QueryTo<IQnOperationNode>(merge.Get()), 0);
        t->Commit(0);
        auto t3 = Clock::now();
        stack->Undo();
        stack->Undo();
        stack->Clear();
        paste += std::chrono::duration<double, std::milli>(t1 - t0).count();
        kernel += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["paste_ms"] = paste / runs;
    state.counters["kernel_load_merge_ms"] = kernel / runs;
    state.counters["ratio"] = kernel > 0 ? paste / kernel : 0;
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_PasteBesideKernelLoadAndMerge)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
