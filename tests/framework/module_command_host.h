// A test fixture that drives the module's commands the way the host does: a document of
// the kernel's server, the framework's host runner on it, commands created through the
// module's exported DllGetClassObject and IClassFactory::CreateInstance (or, by ProgID,
// through the registry after DllRegisterServer), and the UI answered by the scripted
// driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "module/class_ids.h"
#include "qn/cmdkernel/host.h"
#include "qn/comapi.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/registry.h"
#include "qn/testing/module.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace qn::testing {

// A command object made through the module's class factory, as the host makes it.
inline HRESULT CreateModuleCommand(REFCLSID clsid, IQnCommand** out) {
    const ModuleExports& m = OrvandelModule();
    if (!m.DllGetClassObject) return E_FAIL;
    ComPtr<IClassFactory> factory;
    HRESULT hr = m.DllGetClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
}

class ModuleCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qn::kernel::GetServer(&server), S_OK);
        ComPtr<IQnTemplate> fresh;
        ASSERT_EQ(qn::kernel::CreateTemplate(&fresh), S_OK);   // with the default configurations
        ASSERT_EQ(server->CreateDocument(fresh, &doc), S_OK);
        server->SetActiveDocument(doc);
        doc->GetSession(&session);
        doc->GetTemplate(&tmpl);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        db = QueryTo<IQnDbDraft>(base.Get());
        ASSERT_TRUE(db);
        host = std::make_unique<qn::cmd::Host>(doc);
        ui = qn::ui::Service::Get().UseScript();
        qn::cmd::ClearMessageLog();
        qn::kernel::ClearSessionMessages(session);
    }
    void TearDown() override {
        if (host) host->Finish();
        host.reset();
        EXPECT_TRUE(ui->Errors().empty()) << "script errors: " << ui->Errors().size();
        ui.reset();
        qn::ui::Service::Get().Reset();
        db.Reset();
        tmpl.Reset();
        session.Reset();
        doc.Reset();
        server.Reset();
        if (registered_) OrvandelModule().DllUnregisterServer();
        qn::Registry::ClassesRoot().Clear();
        CQnGlobalData::SetQnFrmAssembly(nullptr);
        qn::cmd::ClearMessageLog();
        qn::cmd::ClearPosted();
        qn::kernel::ResetServer();
    }

    // Registers the command under a key with a factory that goes through the module's
    // DllGetClassObject, and runs it.
    HRESULT RunCommand(const std::wstring& key, REFCLSID clsid, const qn::cmd::InitParams& params = {}) {
        if (!host->IsKnownKey(key))
            host->RegisterCommand(key, clsid, {}, {}, [clsid](IQnCommand** out) { return CreateModuleCommand(clsid, out); });
        return host->Run(key, params);
    }
    // Runs the command by ProgID: the module registers itself and the host creates the
    // command through the registry.
    HRESULT RunByProgID(const std::wstring& progid, const qn::cmd::InitParams& params = {}) {
        if (!registered_) {
            HRESULT hr = OrvandelModule().DllRegisterServer();
            if (FAILED(hr)) return hr;
            registered_ = true;
        }
        return host->Run(progid, params);
    }
    static qn::cmd::InitParams Text(const std::wstring& s) {
        qn::cmd::InitParams p;
        p.s = s;
        p.sNull = false;
        return p;
    }
    static qn::cmd::InitParams LParam(LPARAM l) {
        qn::cmd::InitParams p;
        p.l = l;
        return p;
    }
    // Steps on the session's undo stack.
    LONG UndoSteps() {
        ComPtr<IQnOperationStack> stack;
        session->GetOperationStack(&stack);
        LONG n = -1;
        if (stack) stack->GetOperationCount(QNOPTTYPE_UNDO, &n);
        return n;
    }
    // MSG_COMMAND_STATE messages the session received.
    std::vector<qn::kernel::ReceivedMessage> SessionStateMessages() {
        std::vector<qn::kernel::ReceivedMessage> out;
        for (auto& m : qn::kernel::SessionMessages(session))
            if (m.number == MSG_COMMAND_STATE) out.push_back(m);
        return out;
    }
    // Host-target messages with a number.
    std::vector<qn::cmd::Host::Received> HostMessages(LONG number) {
        std::vector<qn::cmd::Host::Received> out;
        for (auto& m : host->HostMessages())
            if (m.number == number) out.push_back(m);
        return out;
    }
    // UI calls of a kind with a string id.
    int UiCalls(qn::ui::CallKind kind, UINT id) {
        int n = 0;
        for (auto& e : qn::ui::Service::Get().Log())
            if (e.kind == kind && e.stringId == id) ++n;
        return n;
    }
    // A drafting object of a kind (null when the host makes none), a point, and one input
    // item fed to the running command (a failure names why).
    template <class Itf>
    static ComPtr<Itf> Make(LONG kind) {
        ComPtr<IQnClassFactoryList> cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        if (cfl) cfl->CreateDbObject(kind, nullptr, &u);
        return QueryTo<Itf>(u.Get());
    }
    static ComPtr<IXYZ> Point(double x, double y) {
        ComPtr<IQnClassFactoryList> cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        if (cfl) cfl->CreateSupportObject(SupportKindPoint, nullptr, &u);
        auto p = QueryTo<IXYZ>(u.Get());
        if (p) p->PutXYZ(x, y, 0);
        return p;
    }
    void Feed(const qn::cmd::Input& in) {
        std::wstring error;
        ASSERT_EQ(host->Feed(in, &error), S_OK) << qn::ToUtf8(error);
    }
    static std::wstring AppString(UINT id) {
        qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
        return qn::ui::LoadResString(id);
    }

    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnSession> session;
    ComPtr<IQnTemplate> tmpl;
    ComPtr<IQnDbDraft> db;
    std::unique_ptr<qn::cmd::Host> host;
    std::shared_ptr<qn::ui::ScriptedDriver> ui;

private:
    bool registered_ = false;
};

}  // namespace qn::testing
