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

// A clipboard folder of this run's own (removed by nobody: it is under the temporary folder).
void UseOwnClipboard() {
    if (std::getenv("QN_CLIPBOARD_DIR")) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qn-copy-bench-XXXXXX";
    if (mkdtemp(dir.data())) setenv("QN_CLIPBOARD_DIR", (dir + "/clipboard").c_str(), 1);
}

// A document in the main window whose current space holds n lines, all preselected.
struct Drawing {
    explicit Drawing(long n) {
        UseOwnClipboard();
        qn::kernel::GetServer(&server);
        server->CreateDocument(nullptr, &doc);
        main = std::make_unique<CQnMainFrame>();
        main->OpenFrame(doc);
        doc->GetSession(&session);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        db = QueryTo<IQnDbDraft>(base.Get());
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IQnSelectionSet> selection;
        QueryTo<IQnDftSession>(session.Get())->GetSelectionSet(&selection);
        selection->GetObjColl(&selected);
        ComPtr<IUnknown> pu;
        list->CreateSupportObject(SupportKindPoint, nullptr, &pu);
        auto p = QueryTo<IXYZ>(pu.Get());
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        for (long i = 0; i < n; ++i) {
            ComPtr<IUnknown> made;
            list->CreateDbObject(DbKindLine, nullptr, &made);
            auto line = QueryTo<IQnGeLine>(made.Get());
            const double x = static_cast<double>(i % 1000), y = static_cast<double>(i / 1000);
            p->PutXYZ(x, y, 0);
            line->SetStaPt(p);
            p->PutXYZ(x + 0.8, y + 0.5, 0);
            line->SetEndPt(p);
            auto obj = QueryTo<IQnDbObject>(made.Get());
            t->AddDbObject(obj, 0, -1);
            selected->AddTail(obj, nullptr);
            obj->SetStatus(QNSTATUS_SELECTED);
        }
        t->Commit(0);
        ComPtr<IQnOperationStack> stack;
        session->GetOperationStack(&stack);
        stack->Clear();
        host = std::make_unique<qn::cmd::Host>(doc);
        ui = qn::ui::Service::Get().UseScript();
        qn::bench::RegisterModuleCommand(*host, L"QN_DFT_copy", CLSID_QnEditCopy);
    }
    ~Drawing() {
        host.reset();
        ui.reset();
        qn::ui::Service::Get().Reset();
        main.reset();
        selected.Reset();
        db.Reset();
        session.Reset();
        doc.Reset();
        server.Reset();
        qn::kernel::ResetServer();
    }
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnSession> session;
    ComPtr<IQnDbDraft> db;
    ComPtr<IQnDbObjColl> selected;
    std::unique_ptr<CQnMainFrame> main;
    std::unique_ptr<qn::cmd::Host> host;
    std::shared_ptr<qn::ui::ScriptedDriver> ui;
};

void BM_CopyBesideKernelSave(benchmark::State& state) {
    if (!ModuleEntry()) {
        state.SkipWithError("module not loaded");
        return;
    }
    const long n = state.range(0);
    Drawing d(n);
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
