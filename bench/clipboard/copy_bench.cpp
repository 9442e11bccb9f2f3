// Copy of N entities to the clipboard (the module's copy command on a preselection, in a
// document shown in the host's main window) beside the kernel's own save of the same
// objects to a memory storage, in the same run. Counters: the copy's time (from the
// command's start to its end, the clipboard written) and the save's, per run, and their
// ratio; beside them the kernel's share of a copy (the objects copied into a new
// database, and that saved to a memory storage). The clipboard is a folder of the run's own unless QN_CLIPBOARD_DIR names one.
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
#include "qn/os/clipboard.h"
#include "qn/os/storage.h"
#include "qn/ui/service.h"

namespace {

using qn::bench::ModuleEntry;

using qn::bench::Drawing;

void BM_CopyBesideKernelSave(benchmark::State& state) {
    if (!ModuleEntry()) {
        state.SkipWithError("module not loaded");
        return;
    }
    const long n = state.range(0);
    Drawing d(n, {{L"QN_DFT_copy", CLSID_QnEditCopy}});
    using Clock = std::chrono::steady_clock;
    double copy = 0, save = 0, kernel = 0;
    for (auto _ : state) {
        const auto before = qn::os::ClipboardSequenceNumber();
        auto t0 = Clock::now();
        // More than 300000 objects ask whether to stop: No goes on.
        if (n > 300000) d.ui->Push(qn::ui::ScriptedAnswer::Box(IDNO, 6882));
        d.host->Run(L"QN_DFT_copy");
        d.host->Finish();
        auto t1 = Clock::now();
        if (qn::os::ClipboardSequenceNumber() == before) {
            state.SkipWithError("the copy wrote nothing");
            return;
        }
        ComPtr<IStorage> stg;
        qn::os::CreateMemoryStorage(&stg);
        d.db->SaveToStorage(stg);
        stg.Reset();
        auto t2 = Clock::now();
        ComPtr<IQnDataBase> copied;
        d.db->Copy(d.selected, &copied);
        ComPtr<IStorage> stg2;
        qn::os::CreateMemoryStorage(&stg2);
        if (copied) copied->SaveToStorage(stg2);
        stg2.Reset();
        copied.Reset();
        auto t3 = Clock::now();
        copy += std::chrono::duration<double, std::milli>(t1 - t0).count();
        save += std::chrono::duration<double, std::milli>(t2 - t1).count();
        kernel += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["copy_ms"] = copy / runs;
    state.counters["save_ms"] = save / runs;
    state.counters["ratio"] = save > 0 ? copy / save : 0;
    state.counters["kernel_copy_save_ms"] = kernel / runs;
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_CopyBesideKernelSave)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
