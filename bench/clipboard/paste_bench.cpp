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

// A clipboard folder of this run's own (removed by nobody: it is under the temporary folder).
void UseOwnClipboard() {
    if (std::getenv("QN_CLIPBOARD_DIR")) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qn-paste-bench-XXXXXX";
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
        qn::bench::RegisterModuleCommand(*host, L"QN_DFT_paste", CLSID_QnEditPaste);
        qn::bench::RegisterModuleCommand(*host, L"QN_DFT_pastefast", CLSID_QnEditPastFast);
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

void BM_PasteBesideKernelLoadAndMerge(benchmark::State& state) {
    if (!ModuleEntry()) {
        state.SkipWithError("module not loaded");
        return;
    }
    const long n = state.range(0);
    Drawing d(n);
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
