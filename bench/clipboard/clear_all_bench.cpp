// Clear all and its undo on a space of N entities, beside the kernel's own removal and
// restoration of the same objects (one transaction removing the collection, one undo)
// in the same run. The command is created through the module's DllGetClassObject and
// run by the framework's host runner; its question is answered by the scripted driver.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/clipboard/module_entry.h"
#include "module/class_ids.h"
#include "qn/cmdkernel/host.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/service.h"

namespace {

using qn::bench::ModuleEntry;

// A document whose current space holds n lines on the default layer.
struct Drawing {
    explicit Drawing(long n) {
        qn::kernel::GetServer(&server);
        server->CreateDocument(nullptr, &doc);
        server->SetActiveDocument(doc);
        doc->GetSession(&session);
        session->GetOperationStack(&stack);
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> coll;
        list->CreateDbObject(DbKindObjColl, nullptr, &coll);
        all = QueryTo<IQnDbObjColl>(coll.Get());
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        for (long i = 0; i < n; ++i) {
            ComPtr<IUnknown> made;
            list->CreateDbObject(DbKindLine, nullptr, &made);
            auto obj = QueryTo<IQnDbObject>(made.Get());
            t->AddDbObject(obj, 0, -1);
            all->AddTail(obj, nullptr);
        }
        t->Commit(0);
        stack->Clear();
        host = std::make_unique<qn::cmd::Host>(doc);
        ui = qn::ui::Service::Get().UseScript();
        qn::bench::RegisterModuleCommand(*host, L"QN_DFT_ClearAll", CLSID_QnClearAll);
    }
    ~Drawing() {
        host.reset();
        ui.reset();
        qn::ui::Service::Get().Reset();
        all.Reset();
        stack.Reset();
        session.Reset();
        doc.Reset();
        server.Reset();
        qn::kernel::ResetServer();
    }
    // Whether no object of the space is live (the first and the last are looked at).
    bool AllRemoved() {
        ComPtr<IQnDbObject> first, last;
        all->GetHead(&first);
        all->GetTail(&last);
        for (auto* o : {first.Get(), last.Get()}) {
            VARIANT_BOOL live = VARIANT_TRUE;
            if (!o || FAILED(o->JudgeStatus(QNSTATUS_LIVE, &live)) || live) return false;
        }
        return true;
    }
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnSession> session;
    ComPtr<IQnOperationStack> stack;
    ComPtr<IQnDbObjColl> all;
    std::unique_ptr<qn::cmd::Host> host;
    std::shared_ptr<qn::ui::ScriptedDriver> ui;
};

void BM_ClearAllCommandAndUndo(benchmark::State& state) {
    if (!ModuleEntry()) {
        state.SkipWithError("module not loaded");
        return;
    }
    Drawing d(state.range(0));
    // One untimed run first: the command must really clear the space (the template's
    // default lists name the entity interface), or the figures would time nothing.
    d.ui->Push(qn::ui::ScriptedAnswer::Box(IDOK, 433));
    d.host->Run(L"QN_DFT_ClearAll");
    d.host->Finish();
    if (!d.AllRemoved()) {
        state.SkipWithError("clear all removed nothing");
        return;
    }
    d.stack->Undo();
    for (auto _ : state) {
        d.ui->Push(qn::ui::ScriptedAnswer::Box(IDOK, 433));
        d.host->Run(L"QN_DFT_ClearAll");
        d.host->Finish();
        d.stack->Undo();
    }
    d.ui->ClearPending();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KernelRemoveAndRestore(benchmark::State& state) {
    Drawing d(state.range(0));
    for (auto _ : state) {
        ComPtr<IQnTransaction> t;
        d.session->CreateTransaction(&t);
        t->Begin(0);
        t->UnLoadImage(d.all, 0);
        t->RemoveDbObjects(d.all, 0);
        t->Commit(0);
        d.stack->Undo();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_KernelRemoveAndRestore)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearAllCommandAndUndo)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
