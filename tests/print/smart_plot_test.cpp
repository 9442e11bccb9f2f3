// Smart plot through the module's exports: frames from the preselection or the selection
// tool, the setup dialog (template 33301) answered by the scripted driver, per-frame jobs
// to the PNG plot driver carried out by the host as it serves each request (house_1 ..
// house_3, backups on Cancel), the combined PDF job, the preview handed to the print
// manager and taken up again, the order buttons and the frame numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../framework/module_command_host.h"
#include "print_host_fixture.h"
#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/os/spooler.h"
#include "qn/ui/dialog.h"
#include "qn/print/print_manager.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

using qn::cmd::Input;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;
namespace spool = qn::os::spool;

constexpr UINT kSmart = 33301, kPrinter = 1136, kFolder = 33311, kName = 33312, kCount = 33302, kCombined = 33405,
               kSelectAgain = 33305, kNumbers = 33304, kOrder0 = 33297, kPreview = 2206;

using namespace qn::testing::dialog_steps;

// Reads a control's text while the dialog is open.
DialogAction ReadText(UINT id, std::wstring* out) {
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.control = id;
    a.run = [id, out](qn::ui::Dialog& d) -> std::wstring {
        *out = d.GetDlgItemText(id);
        return L"";
    };
    return a;
}
DialogAction ReadEnabled(UINT id, bool* out) {
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.control = id;
    a.run = [id, out](qn::ui::Dialog& d) -> std::wstring {
        auto* c = d.GetDlgItem(id);
        *out = c && c->IsEnabled();
        return L"";
    };
    return a;
}

class SmartPlotTest : public qn::testing::ModuleCommandTest {
protected:
    void SetUp() override {
        qn::print::InstallPrintServices();
        spool::UseSystemPrinters(false);
        spool::ClearScriptedQueues();
        qn::cmd::ClearStateStreams();
        ModuleCommandTest::SetUp();
        auto u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
        pm = QueryTo<IQnPrintManager>(u.Get());
        ASSERT_TRUE(pm);
        out = qn::FromUtf8((std::filesystem::current_path() / "out").string()) + L"/";
        std::filesystem::create_directories(qn::os::NativePath(out));
        doc->SetPathName(qn::Bstr(L"/plans/house.nqf").Get());
        NewHost();
    }
    void TearDown() override {
        for (const auto& e : ui->Errors()) ADD_FAILURE() << "script error: " << qn::ToUtf8(e.what);
        pm.Reset();
        ModuleCommandTest::TearDown();
        spool::UseSystemPrinters(true);
    }
    // A host that carries out each print request when it is served, as qnhost does.
    void NewHost() {
        if (host) host->Finish();
        host = std::make_unique<qn::cmd::Host>(doc);
        host->onPrint = [this](IQnMessage* m) {
            qn::print::PrintOutput o;
            o.plotDriverFolder = qn::FromUtf8(std::string(QN_BINARY_DIR) + "/lib/PlotDrivers");
            qn::Bstr file;
            m->get_sParam(file.Out());
            o.outputPath = file.Str().empty() ? out + L"combined.pdf" : file.Str();
            o.title = L"house";
            qn::print::PrintResult r;
            if (FAILED(qn::print::CarryOutPrint(pm, o, &r))) ADD_FAILURE() << qn::ToUtf8(r.error);
            for (auto& f : r.files) written.push_back(f);
        };
        for (const wchar_t* key : {L"QN_smartprint", L"QN_print"})
            host->RegisterCommand(key, CLSID_QnSmartPlot, {}, {},
                                  [](IQnCommand** o) { return qn::testing::CreateModuleCommand(CLSID_QnSmartPlot, o); });
    }
    // A line added to the current sheet: the newest object of its space.
    ComPtr<IQnDbObject> SheetLine(double x1, double y1, double x2, double y2) {
        qn::testing::AddSheetLine(db, x1, y1, x2, y2);
        ComPtr<IQnDbPaper> sheet;
        db->GetCurPaper(&sheet);
        ComPtr<IQnDbBlockDef> space;
        sheet->get_SpaceBlock(&space);
        ComPtr<IQnDbObject> last;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(QueryTo<IQnDbObjMgr>(space.Get()), QNSTATUS_LIVE)) last = o;
        return last;
    }
    // Four lines of a frame on the current sheet; their objects.
    std::vector<ComPtr<IQnDbObject>> Frame(double x0, double y0, double x1, double y1) {
        std::vector<ComPtr<IQnDbObject>> made;
        for (auto [a, b, c, d] : {std::array{x0, y0, x1, y0}, std::array{x1, y0, x1, y1}, std::array{x1, y1, x0, y1},
                                  std::array{x0, y1, x0, y0}})
            made.push_back(SheetLine(a, b, c, d));
        return made;
    }
    void Preselect(const std::vector<ComPtr<IQnDbObject>>& objects) {
        ComPtr<IQnSelectionSet> sel;
        QueryTo<IQnDftSession>(session.Get())->GetSelectionSet(&sel);
        ComPtr<IQnDbObjColl> coll;
        sel->GetObjColl(&coll);
        for (auto& o : objects) coll->AddTail(o, nullptr);
    }
    std::vector<ComPtr<IQnDbObject>> ThreeFrames() {
        std::vector<ComPtr<IQnDbObject>> all;
        for (int i = 0; i < 3; ++i)
            for (auto& o : Frame(i * 500.0, 0, i * 500.0 + 420, 297)) all.push_back(o);
        return all;
    }
    HRESULT Run() { return RunCommand(L"QN_smartprint", CLSID_QnSmartPlot); }
    std::vector<std::wstring> Files(std::initializer_list<const wchar_t*> names) {
        std::vector<std::wstring> f;
        for (auto* n : names) f.push_back(out + n);
        return f;
    }

    ComPtr<IQnPrintManager> pm;
    std::wstring out;
    std::vector<std::wstring> written;
};

TEST_F(SmartPlotTest, ThreeFramesToPngFilesThenBackupsOnCancel) {
    Preselect(ThreeFrames());
    pm->PutOutputFolder(qn::Bstr(out).Get());
    std::wstring count, name;
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {ReadText(kCount, &count), ReadText(kName, &name),
                                                ChooseText(kPrinter, L"NQF To PNG.drv"), Press(IDOK)}));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(count, L"3");
    EXPECT_EQ(name, L"house");
    EXPECT_EQ(written, Files({L"house_1.png", L"house_2.png", L"house_3.png"}));
    for (auto& f : written) EXPECT_TRUE(std::filesystem::exists(qn::os::NativePath(f)));

    // Again into the same folder: Cancel keeps the old files and writes backups.
    written.clear();
    NewHost();
    Preselect(ThreeFrames());
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {Press(IDOK)}));
    for (int i = 0; i < 3; ++i) ui->Push(ScriptedAnswer::Box(IDCANCEL));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(written, Files({L"house_1_backup.png", L"house_2_backup.png", L"house_3_backup.png"}));
}

TEST_F(SmartPlotTest, CombinedPdfJobIsOneJob) {
    Preselect(ThreeFrames());
    pm->PutCombinedJob(1);
    bool folderOn = true;
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {ChooseText(kPrinter, L"NQF To PDF.drv"), ReadEnabled(kFolder, &folderOn),
                                                Press(IDOK)}));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_FALSE(folderOn);
    ASSERT_EQ(HostMessages(2074).size(), 1u);
    EXPECT_EQ(written.size(), 1u);
}

TEST_F(SmartPlotTest, NothingPreselectedThenSelectedWithTheTool) {
    auto frame = Frame(0, 0, 420, 297);
    // Print with no frames: message 33307 and the dialog again; then select.
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, 33307));
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {Press(kSelectAgain)}));
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(host->Running());
    EXPECT_EQ(host->CurrentPrompt(), AppString(5291));
    // The frame's lines picked: the dialog shows one frame; cancelled, the run ends.
    std::wstring count;
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {ReadText(kCount, &count), Press(IDCANCEL)}));
    Feed(Input::Objects(frame));
    EXPECT_EQ(count, L"1");
    EXPECT_FALSE(host->Running());
    // Cancel cleared the kept frames.
    qn::Variant v;
    pm->GetFrames(v.Out());
    EXPECT_EQ(v->vt, VT_EMPTY);
}

TEST_F(SmartPlotTest, PreviewKeepsTheFramesForTheNextRun) {
    Preselect(ThreeFrames());
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {Press(kPreview)}));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(host->Preview().open);
    EXPECT_EQ(host->Preview().sheetCount, 3);
    LONG state = 0, range = 0;
    pm->GetSmartPreviewState(&state);
    pm->GetPageRange(&range);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(range, 4);
    // Closing the preview starts smart plot again: the dialog opens at once with the frames.
    NewHost();
    std::wstring count;
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {ReadText(kCount, &count), Press(IDCANCEL)}));
    ASSERT_EQ(RunCommand(L"close", CLSID_QnPrintClose), S_OK);
    host->RunPending();
    EXPECT_EQ(count, L"3");
}

TEST_F(SmartPlotTest, OrderButtonsAndNumbers) {
    // 3 x 2: top row named 1 2 3, bottom 4 5 6.
    std::vector<ComPtr<IQnDbObject>> all;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            for (auto& o : Frame(c * 430.0, (1 - r) * 300.0, c * 430.0 + 420, (1 - r) * 300.0 + 297)) all.push_back(o);
    Preselect(all);
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {Press(kOrder0 + 3), Press(kNumbers)}));
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(host->Running());   // the numbers stay until the tool ends
    LONG order = -1;
    pm->GetSmartPlotOrder(&order);
    EXPECT_EQ(order, 3);
    ComPtr<IQnVisualManager> vis;
    QueryTo<IQnDftSession>(session.Get())->GetVisualManager(&vis);
    ComPtr<IQnDbObjColl> markers;
    vis->GetVisualObjColl(7, &markers);
    ASSERT_TRUE(markers);
    std::vector<std::wstring> labels;
    for (const ComPtr<IQnDbObject>& o : qn::Items(markers))
        if (auto t = QueryTo<IQnDbText>(o.Get())) {
            qn::Bstr s;
            t->GetString(0, s.Out());
            double x = 0, y = 0, z = 0;
            ComPtr<IXYZ> at;
            t->get_Position(&at);
            at->GetXYZ(&x, &y, &z);
            labels.push_back(s.Str() + L"@" + std::to_wstring(static_cast<int>(x)) + L"," + std::to_wstring(static_cast<int>(y)));
        }
    // Order 3: 6, 3, 5, 2, 4, 1 (the reversed columns).
    EXPECT_EQ(labels, (std::vector<std::wstring>{L"1@1070,148", L"2@1070,448", L"3@640,148", L"4@640,448",
                                                 L"5@210,148", L"6@210,448"}));
    // Esc brings the dialog back (the markers gone); cancelled, the run ends.
    ui->Push(ScriptedAnswer::DialogRun(kSmart, {Press(IDCANCEL)}));
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    vis->GetVisualObjColl(7, &markers);
    EXPECT_FALSE(markers);
}

}  // namespace
