// The print-preview commands through the module's exports: close back to the print or
// smart-plot dialog, next and previous sheet, the preview's default command (menu,
// prompt, Esc), print from the preview with and without a virtual printer, and the tool
// bar switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/kernel_objects.h"
#include "../framework/module_command_host.h"
#include "qn/os/devmode.h"
#include "qn/os/paths.h"
#include "qn/print/print_manager.h"

namespace {

using qn::testing::ModuleCommandTest;

class PreviewCommandTest : public ModuleCommandTest {
protected:
    void SetUp() override {
        qn::print::InstallPrintServices();
        ModuleCommandTest::SetUp();
        auto u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
        pm = QueryTo<IQnPrintManager>(u.Get());
        ASSERT_TRUE(pm);
        RegisterKeys();  // the keys the preview hands back to the host
    }
    void TearDown() override {
        pm.Reset();
        ModuleCommandTest::TearDown();
    }
    // A fresh host runner (its logs empty) with the preview's keys.
    void NewHost() {
        host->Finish();
        host = std::make_unique<qn::cmd::Host>(doc);
        qn::cmd::ClearMessageLog();
        RegisterKeys();
    }
    void RegisterKeys() {
        for (const wchar_t* key : {L"QN_print", L"QN_smartprint", L"QN_smartpreviewtoprint", L"QN_DFT_Print_CloseView"})
            host->RegisterCommand(key, CLSID_QnPrintDefaultShowUI, {}, {},
                                  [](IQnCommand** out) { return qn::testing::CreateModuleCommand(CLSID_QnPrintDefaultShowUI, out); });
    }
    // The keys of the run requests the host received.
    std::vector<std::wstring> RunKeys() {
        std::vector<std::wstring> keys;
        for (auto& m : HostMessages(MSG_RUN_COMMAND)) keys.push_back(m.sParam);
        return keys;
    }
    static ComPtr<IQnMessage> Message(LONG number, const VARIANT* v = nullptr) {
        ComPtr<IQnMessage> m;
        CreateMessage(&m);
        if (m) m->put_Message(number);
        if (m && v) m->put_varParam(*v);
        return m;
    }
    ComPtr<IQnPrintManager> pm;
};

TEST_F(PreviewCommandTest, CloseGoesBackToTheCommandThatOpenedThePreview) {
    struct Case {
        LONG smartState;
        const wchar_t* key;
        LONG stateAfter;
    };
    const Case cases[] = {{-1, L"QN_smartprint", 0}, {0, L"QN_print", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qn::ToUtf8(c.key));
        NewHost();
        pm->PutSmartPreviewState(c.smartState);
        ASSERT_EQ(RunCommand(L"print_close", CLSID_QnPrintClose), S_OK);
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(RunKeys(), std::vector<std::wstring>{c.key});
        EXPECT_EQ(HostMessages(MSG_POST_ENVELOPE).size(), 1u);
        LONG state = 1;
        pm->GetSmartPreviewState(&state);
        EXPECT_EQ(state, c.stateAfter);
    }
}

TEST_F(PreviewCommandTest, NextAndPreviousSheetTellTheHost) {
    ComPtr<IQnDbObjColl> sheets;
    CreateDbObjColl(&sheets);
    ComPtr<IQnDbPaper> sheet;
    db->GetCurPaper(&sheet);
    for (int i = 0; i < 3; ++i) sheets->AddTail(sheet, nullptr);
    qn::Variant v = qn::Variant::FromUnknown(sheets.Get());
    ComPtr<IQnMessage> open = Message(2061, v.Get());
    ASSERT_TRUE(open);
    host->ServePrint(2061, open);
    ASSERT_EQ(RunCommand(L"print_down", CLSID_QnPrintDownPaper), S_OK);
    ASSERT_EQ(RunCommand(L"print_down", CLSID_QnPrintDownPaper), S_OK);
    EXPECT_EQ(host->Preview().sheet, 2);
    ASSERT_EQ(RunCommand(L"print_up", CLSID_QnPrintUpPaper), S_OK);
    EXPECT_EQ(host->Preview().sheet, 1);
    EXPECT_EQ(HostMessages(3250).size(), 2u);
    EXPECT_EQ(HostMessages(3251).size(), 1u);
    EXPECT_EQ(HostMessages(3253).size(), 3u);  // the same message, posted after each step
    EXPECT_EQ(HostMessages(3250).front().message, HostMessages(3253).front().message);
}

TEST_F(PreviewCommandTest, DefaultCommandMenuPromptAndEsc) {
    ASSERT_EQ(RunCommand(L"print_default", CLSID_QnPrintviewDefComd), S_OK);
    ASSERT_TRUE(host->Running());
    qn::Bstr prompt;
    pm->GetPreviewPrompt(prompt.Out());
    // The sheet changed: the print manager's preview prompt is shown.
    auto changed = Message(3253);
    host->ServePrint(3253, changed);
    EXPECT_EQ(host->CurrentPrompt(), prompt.Str());
    // A right-button release opens the preview's menu; a press goes to the framework.
    auto target = QueryTo<IQnTarget>(host->Command());
    LONG result = 0;
    auto up = Message(517);
    target->RespondMessage(up, host->Target(), &result);
    auto down = Message(516);
    target->RespondMessage(down, host->Target(), &result);
    int menus = 0;
    for (auto& e : qn::ui::Service::Get().Log())
        if (e.kind == qn::ui::CallKind::Menu && e.text == L"CMENU_DEFAULT_PRINTVIEW") ++menus;
    EXPECT_EQ(menus, 1);
    // Esc asks the host to run the close command.
    Feed(qn::cmd::Input::Escape());
    host->Pump();
    EXPECT_EQ(RunKeys(), std::vector<std::wstring>{L"QN_DFT_Print_CloseView"});
}

TEST_F(PreviewCommandTest, ViewToPrint) {
    // A real printer: only 3252.
    pm->PutVirtualPrinter(0);
    ASSERT_EQ(RunCommand(L"view_to_print", CLSID_QnPrintViewToPrint), S_OK);
    EXPECT_EQ(HostMessages(3252).size(), 1u);
    EXPECT_TRUE(HostMessages(3249).empty());
    EXPECT_TRUE(HostMessages(2074).empty());
    ComPtr<IQnDataBase> bound;
    pm->GetDataBase(&bound);
    EXPECT_EQ(QueryTo<IQnDbDraft>(bound.Get()).Get(), db.Get());

    // A virtual printer: 3249 announced, the current sheet printed.
    NewHost();
    pm->PutVirtualPrinter(1);
    ASSERT_EQ(RunCommand(L"view_to_print", CLSID_QnPrintViewToPrint), S_OK);
    EXPECT_EQ(HostMessages(3249).size(), 1u);
    ASSERT_EQ(host->PrintRequests().size(), 2u);  // 3249 and 2074
    auto sheets = QueryTo<IQnDbObjColl>(host->PrintRequests().back().sheets.Get());
    ASSERT_TRUE(sheets);
    LONG n = 0;
    sheets->GetCount(&n);
    EXPECT_EQ(n, 1);

    // After a smart-plot preview: smart preview to print takes over.
    NewHost();
    pm->PutSmartPreviewState(-1);
    ASSERT_EQ(RunCommand(L"view_to_print", CLSID_QnPrintViewToPrint), S_OK);
    EXPECT_EQ(RunKeys(), std::vector<std::wstring>{L"QN_smartpreviewtoprint"});
    LONG state = 1;
    pm->GetSmartPreviewState(&state);
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(host->PrintRequests().empty());
}

TEST_F(PreviewCommandTest, ToolbarSwitchShowsThenHides) {
    ComPtr<IQnUIManager> uim;
    server->GetUIManager(&uim);
    qn::Bstr name(L"QN_TOOLBAR_VIEW");
    uim->ShowUIElement(2, name.Get(), VARIANT_FALSE);
    VARIANT_BOOL shown = VARIANT_FALSE;
    ASSERT_EQ(RunCommand(L"show_ui", CLSID_QnPrintDefaultShowUI), S_OK);
    uim->IsUIElementShow(2, name.Get(), &shown);
    EXPECT_EQ(shown, VARIANT_TRUE);
    ASSERT_EQ(RunCommand(L"show_ui", CLSID_QnPrintDefaultShowUI), S_OK);
    uim->IsUIElementShow(2, name.Get(), &shown);
    EXPECT_EQ(shown, VARIANT_FALSE);
}

}  // namespace

namespace {

class SmartPreviewToPrintTest : public PreviewCommandTest {
protected:
    void SetUp() override {
        PreviewCommandTest::SetUp();
        out = qn::FromUtf8((std::filesystem::current_path() / "out").string()) + L"/";
        std::filesystem::create_directories(qn::os::NativePath(out));
    }
    // A new host (the last command released: it forgets its frames), then the frames.
    void Frames(const std::vector<double>& values) {
        NewHost();
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
        double* data = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
        std::copy(values.begin(), values.end(), data);
        SafeArrayUnaccessData(sa);
        qn::Variant v = qn::Variant::FromArray(VT_R8, sa);
        ASSERT_EQ(pm->PutFrames(*v), S_OK);
    }
    void Printer(const wchar_t* name, bool isVirtual, const wchar_t* driver = L"") {
        pm->PutDevMode(qn::os::MakeDevMode(name));
        pm->PutVirtualPrinter(isVirtual ? 1 : 0);
        pm->PutPlotDriverPath(qn::Bstr(driver).Get());
    }
    std::vector<std::wstring> PrintedFiles() {
        std::vector<std::wstring> files;
        for (auto& m : HostMessages(2074)) files.push_back(m.sParam);
        return files;
    }
    LONG SheetsOf(const qn::cmd::Host::Received& m) {
        qn::Variant v;
        m.message->get_varParam(v.Out());
        auto c = QueryTo<IQnDbObjColl>(v->vt == VT_UNKNOWN ? v->punkVal : nullptr);
        LONG n = -1;
        if (c) c->GetCount(&n);
        return n;
    }
    void Run() {
        ASSERT_EQ(RunCommand(L"smart_to_print", CLSID_QnSmartPreviewToPrint), S_OK);
        EXPECT_FALSE(host->Running());
    }
    std::wstring out;
    const std::vector<double> three{0, 0, 420, 297, 430, 0, 850, 297, 860, 0, 1280, 297};
};

TEST_F(SmartPreviewToPrintTest, CombinedJobOnlyWithThePdfPrinter) {
    pm->PutCombinedJob(1);
    pm->PutOutputFolder(qn::Bstr(out).Get());
    pm->PutFileNamePart(qn::Bstr(L"house").Get());
    for (const wchar_t* name : {L"NQF To PDF.drv", L"nqf to pdf.drv"}) {
        SCOPED_TRACE(qn::ToUtf8(name));
        Frames(three);
        Printer(name, true, L"/x/PlotDrivers/DrvNqfToPDF.dll");
        Run();
        auto jobs = HostMessages(2074);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(SheetsOf(jobs[0]), 3);
        EXPECT_TRUE(jobs[0].sParam.empty());
        LONG state = 1;
        pm->GetSmartPreviewState(&state);
        EXPECT_EQ(state, 0);
    }
    // The PNG printer with the option on: one job and one file per frame, in order.
    Frames(three);
    Printer(L"NQF To PNG.drv", true, L"/x/PlotDrivers/DrvNqfToPNG.dll");
    Run();
    EXPECT_EQ(PrintedFiles(), (std::vector<std::wstring>{out + L"house_1.png", out + L"house_2.png", out + L"house_3.png"}));
    for (auto& m : HostMessages(2074)) EXPECT_EQ(SheetsOf(m), 1);
}

TEST_F(SmartPreviewToPrintTest, ExistingFilesAskAndCancelKeepsThem) {
    pm->PutOutputFolder(qn::Bstr(out).Get());
    pm->PutFileNamePart(qn::Bstr(L"house").Get());
    Printer(L"NQF To PNG.drv", true, L"/x/PlotDrivers/DrvNqfToPNG.dll");
    for (int i = 1; i <= 2; ++i) std::ofstream(qn::os::NativePath(out + L"house_" + std::to_wstring(i) + L".png")) << "old";
    Frames(three);
    ui->Push(qn::ui::ScriptedAnswer::Box(IDCANCEL));
    ui->Push(qn::ui::ScriptedAnswer::Box(IDOK));
    Run();
    EXPECT_EQ(PrintedFiles(),
              (std::vector<std::wstring>{out + L"house_1_backup.png", out + L"house_2.png", out + L"house_3.png"}));
    // A name part that would leave the folder prints nothing.
    Frames(three);
    pm->PutFileNamePart(qn::Bstr(L"../house").Get());
    Run();
    EXPECT_TRUE(HostMessages(2074).empty());
}

TEST_F(SmartPreviewToPrintTest, RealPrinterBadArraysAndRelease) {
    Printer(L"Office", false);
    Frames(three);
    Run();
    EXPECT_EQ(PrintedFiles(), (std::vector<std::wstring>{L"", L"", L""}));
    // Six doubles: nothing is printed.
    Frames({0, 0, 1, 1, 2, 2});
    Run();
    EXPECT_TRUE(HostMessages(2074).empty());
    // The object's release forgets the frames.
    Frames(three);
    Run();
    NewHost();  // the messages that name the command as their source go with the old host
    qn::Variant v;
    pm->GetFrames(v.Out());
    EXPECT_EQ(v->vt, VT_EMPTY);
}

}  // namespace
