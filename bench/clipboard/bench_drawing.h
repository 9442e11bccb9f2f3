// The drawing the clipboard benchmarks copy from: a document of n preselected lines in the
// host's main window, the framework's host runner on it with the module's commands, and a
// clipboard folder of the run's own unless QN_CLIPBOARD_DIR names one.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "bench/clipboard/module_entry.h"
#include "qn/cmdkernel/host.h"
#include "qn/frame/frame.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/service.h"

namespace qn::bench {

// A clipboard folder of this run's own (removed by nobody: it is under the temporary folder).
void UseOwnClipboard() {
    if (std::getenv("QN_CLIPBOARD_DIR")) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qn-clipboard-bench-XXXXXX";
    if (mkdtemp(dir.data())) setenv("QN_CLIPBOARD_DIR", (dir + "/clipboard").c_str(), 1);
}

// A document in the main window whose current space holds n lines, all preselected, and
// a host that runs the given module commands by their keys.
struct Drawing {
    Drawing(long n, std::initializer_list<std::pair<const wchar_t*, CLSID>> commands) {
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
        for (const auto& [key, clsid] : commands) RegisterModuleCommand(*host, key, clsid);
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

}  // namespace qn::bench
