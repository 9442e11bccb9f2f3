// A drawing on the host kernel and the host's print services, for the print manager's and
// the print dialogs' tests: the print manager is the host's singleton
// (CQnGlobalData::GetPrintManger after InstallPrintServices), the path manager's root is the
// test's own folder, and everything is let go at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/print/print_manager.h"
#include "qn/ui/resources.h"
#include "qn/ui/dialog.h"
#include "qn/ui/service.h"

namespace qn::testing {

// A line on a drawing's current sheet, in an RGB colour (0xBBGGRR), added as the add
// operation adds it.
inline void AddSheetLine(IQnDbDraft* db, double x1, double y1, double x2, double y2, LONG rgb = 0) {
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> made, p1, p2, op;
    ASSERT_EQ(factories->CreateDbObject(DbKindLine, nullptr, &made), S_OK);
    factories->CreateSupportObject(SupportKindPoint, nullptr, &p1);
    factories->CreateSupportObject(SupportKindPoint, nullptr, &p2);
    QueryTo<IXYZ>(p1.Get())->PutXYZ(x1, y1, 0);
    QueryTo<IXYZ>(p2.Get())->PutXYZ(x2, y2, 0);
    auto line = QueryTo<IQnGeLine>(made.Get());
    line->SetStaPt(QueryTo<IXYZ>(p1.Get()));
    line->SetEndPt(QueryTo<IXYZ>(p2.Get()));
    auto entity = QueryTo<IQnDbEntity>(made.Get());
    ComPtr<IQnAttribData> att;
    db->GetCurAttData(&att);
    att->put_RGBColor(rgb);
    entity->SetAttData(att);
    entity->Generate();
    ComPtr<IQnDbPaper> sheet;
    db->GetCurPaper(&sheet);
    ComPtr<IQnDbBlockDef> space;
    sheet->get_SpaceBlock(&space);
    factories->CreateDbObject(DbKindOptAdd, nullptr, &op);
    auto add = QueryTo<IQnDbOptAdd>(op.Get());
    add->SetContainer(QueryTo<IQnDbObjMgr>(space.Get()));
    add->SetObject(QueryTo<IQnDbObject>(made.Get()));
    add->put_DataBase(db);
    ASSERT_EQ(add->Do(), S_OK);
}

// The path manager's root made the test's own folder "root" (created); returns it.
inline std::filesystem::path UseTestRoot(IQnServer* server) {
    const std::filesystem::path root = std::filesystem::current_path() / "root";
    std::filesystem::create_directories(root);
    ComPtr<IQnPathMng> paths;
    server->GetPathMng(&paths);
    paths->SetRootPath(qn::Bstr(qn::FromUtf8(root.string())).Get());
    return root;
}

class PrintHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        qn::print::InstallPrintServices();
        ASSERT_EQ(qn::kernel::GetServer(&server), S_OK);
        ASSERT_EQ(server->CreateDocument(nullptr, &doc), S_OK);
        server->SetActiveDocument(doc);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        db = QueryTo<IQnDbDraft>(base.Get());
        ASSERT_TRUE(db);
        root = UseTestRoot(server);
        auto u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
        pm = QueryTo<IQnPrintManager>(u.Get());
        job = QueryTo<IQnPrintJob>(u.Get());
        ASSERT_TRUE(pm && job);
        ui = qn::ui::Service::Get().UseScript();
    }
    void TearDown() override {
        if (ui) {
            for (const auto& e : ui->Errors()) ADD_FAILURE() << "script error: " << qn::ToUtf8(e.what);
        }
        ui.reset();
        qn::ui::Service::Get().Reset();
        pm.Reset();
        job.Reset();
        db.Reset();
        doc.Reset();
        server.Reset();
        qn::kernel::ResetServer();  // lets go of the print manager, the font library and the server
    }

    // A line on the current sheet, in an RGB colour (0xBBGGRR).
    void AddLine(double x1, double y1, double x2, double y2, LONG rgb = 0) { AddSheetLine(db, x1, y1, x2, y2, rgb); }
    // A frame of four lines.
    void AddRectangle(double x0, double y0, double x1, double y1, LONG rgb = 0) {
        AddLine(x0, y0, x1, y0, rgb);
        AddLine(x1, y0, x1, y1, rgb);
        AddLine(x1, y1, x0, y1, rgb);
        AddLine(x0, y1, x0, y0, rgb);
    }
    // Binds the print manager to the drawing, as the print command does.
    void Bind() { ASSERT_EQ(pm->PutDataBase(db), S_OK); }

    // The names of the calls made on the print manager since the last ClearCalls.
    std::vector<std::wstring> Calls() {
        std::vector<std::wstring> out;
        LONG n = 0;
        job->GetCallCount(&n);
        for (LONG i = 0; i < n; ++i) {
            qn::Bstr name;
            job->GetCall(i, name.Out());
            out.push_back(name.Str());
        }
        return out;
    }
    // The calls whose name starts with a prefix.
    std::vector<std::wstring> CallsStartingWith(const std::wstring& prefix) {
        std::vector<std::wstring> out;
        for (auto& c : Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

    static std::wstring AppString(UINT id) {
        qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
        return qn::ui::LoadResString(id);
    }

    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnDbDraft> db;
    ComPtr<IQnPrintManager> pm;
    ComPtr<IQnPrintJob> job;
    std::shared_ptr<qn::ui::ScriptedDriver> ui;
    std::filesystem::path root;
};

// Steps of the print dialogs' scripts.
namespace dialog_steps {
inline qn::ui::DialogAction Choose(UINT id, int row) { return {qn::ui::DialogAction::ChooseRow, id, {}, row}; }
inline qn::ui::DialogAction Check(UINT id, int on) { return {qn::ui::DialogAction::Check, id, {}, on}; }
inline qn::ui::DialogAction Press(UINT id) { return {qn::ui::DialogAction::Press, id, {}, 0}; }
inline qn::ui::DialogAction SetText(UINT id, std::wstring t) { return {qn::ui::DialogAction::SetText, id, std::move(t), 0}; }
// A step that looks at the open dialog: the row of a combo holding a text.
inline qn::ui::DialogAction ChooseText(UINT id, std::wstring text) {
    qn::ui::DialogAction a;
    a.kind = qn::ui::DialogAction::Custom;
    a.control = id;
    a.run = [id, text](qn::ui::Dialog& d) -> std::wstring {
        auto* combo = d.Combo(id);
        const int row = combo ? combo->FindStringExact(-1, text) : -1;
        if (row < 0) return L"no row " + text;
        return d.UserChooseRow(id, row);
    };
    return a;
}
}  // namespace dialog_steps

}  // namespace qn::testing
