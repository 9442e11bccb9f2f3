// The print command and its print-setup dialog driven the way the host drives them: the
// command made through the module's exports and run by the framework's host runner, the
// dialog (template 305) answered by the scripted UI driver; then the host's side of the
// print request carried out: the pages to the PDF plot driver (the file read back with
// pdfinfo), to a scripted queue, and to a real CUPS queue of a private scheduler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../framework/module_command_host.h"
#include "cups_scheduler.h"
#include "print_host_fixture.h"
#include "qn/comtypes.h"
#include "qn/os/library.h"
#include "qn/os/plotdriver.h"
#include "qn/os/spooler.h"
#include "qn/print/calibration.h"
#include "qn/print/print_manager.h"
#include "qn/ui/dialog.h"
#include "qn/ui/propsheet.h"

// Known leaks of the libraries, not of the print code: fontconfig's caches, and the
// snapshot of a recording surface that cairo keeps when one is painted into another.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its name and reads one suppression from each line. A
    // pattern is matched against the module and function names in a leak's allocation stack, so
    // leaks from other places still fail the run.
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

using qn::cmd::Input;
using qn::testing::ModuleCommandTest;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;
namespace spool = qn::os::spool;

// Apart from the template number these are control ids inside that template. They are written out
// as plain numbers, so a renumbered control has to be changed here too or the scripted step will
// not find it.
constexpr UINT kSetup = 305, kPrinter = 1136, kPaper = 1137, kCopies = 2296, kRangeWindow = 2142, kPickWindow = 2170,
               kCalibrate = 2618;
// One such message to the host stands for one print request. The tests count them, because a
// cancelled run and a refused run also return S_OK.
constexpr LONG kMsgPrint = 2074;

using namespace qn::testing::dialog_steps;

// Returns what the command writes to its standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers add "2>&1" to get a tool's own complaint into the text
// that a failed check prints.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        // fgets takes at most 511 characters at a time here, and a longer line is simply joined
        // again by the appending.
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Runs the real command against a print manager that the test also holds, so a test can set values
// before the dialog opens and read what the command left behind.
class PrintCommand : public ModuleCommandTest {
protected:
    // The spooler switches and the cleared state streams are global, so they are set before the
    // base class brings up the module and the host. The print manager is fetched afterwards, when
    // there is a server to supply it.
    void SetUp() override {
        qn::print::InstallPrintServices();
        spool::UseSystemPrinters(false);
        // Several tests add a queue called "Office". Clearing the list here and again in TearDown
        // keeps one test's queue and jobs out of the next.
        spool::ClearScriptedQueues();
        qn::cmd::ClearStateStreams();  // each test starts from a print manager of its own
        ModuleCommandTest::SetUp();
        root = qn::testing::UseTestRoot(server);
        auto u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
        pm = QueryTo<IQnPrintManager>(u.Get());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use pm without
        // checking it. TearDown still runs then, and resetting an empty pointer does no harm.
        ASSERT_TRUE(pm);
        qn::testing::AddSheetLine(db, 0, 0, 400, 300);
    }
    // The UI driver only collects script errors, such as a step that failed, so they are turned
    // into test failures here. The print manager is let go before the base class takes down the
    // module it came from.
    void TearDown() override {
        for (const auto& e : ui->Errors()) ADD_FAILURE() << "script error: " << qn::ToUtf8(e.what);
        pm.Reset();
        ModuleCommandTest::TearDown();
        spool::ClearScriptedQueues();
        spool::UseSystemPrinters(true);
    }
    // S_OK means that the command ran, not that something will be printed: a Cancel in the dialog
    // gives S_OK as well. Whether a print was asked for shows in HostMessages(kMsgPrint).
    HRESULT RunPrint() { return RunCommand(L"QN_print", CLSID_QnPrint); }
    // Builds the host's side of the request. The file name is a proposal: the image printer is
    // given "sheet.pdf" and still writes a .png, so tests read the real path from result.files.
    qn::print::PrintOutput Output(const std::string& file) {
        qn::print::PrintOutput o;
        o.plotDriverFolder = qn::FromUtf8(std::string(QN_BINARY_DIR) + "/lib/PlotDrivers");
        o.outputPath = qn::FromUtf8((std::filesystem::current_path() / file).string());
        o.title = L"Test drawing";
        return o;
    }
    std::filesystem::path root;
    ComPtr<IQnPrintManager> pm;
};

TEST_F(PrintCommand, PdfVirtualPrinterWritesOnePageOfThePaperChosen) {
    // Answers are queued before the command starts, because the dialog opens and closes inside
    // RunPrint and takes its answer from the queue at that moment.
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {ChooseText(kPrinter, L"NQF To PDF.drv"), ChooseText(kPaper, L"A3"),
                                                Press(IDOK)}));
    ASSERT_EQ(RunPrint(), S_OK);
    // No window was to be picked, so the command is over as soon as the dialog closes.
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(HostMessages(kMsgPrint).size(), 1u);
    LONG isVirtual = 0;
    pm->GetVirtualPrinter(&isVirtual);
    EXPECT_EQ(isVirtual, 1);
    qn::print::PrintResult result;
    ASSERT_EQ(qn::print::CarryOutPrint(pm, Output("sheet.pdf"), &result), S_OK) << qn::ToUtf8(result.error);
    ASSERT_EQ(result.files.size(), 1u);
    // The single quotes keep a path with blanks together as one shell argument.
    const std::string info = Shell("pdfinfo '" + qn::ToUtf8(result.files[0]) + "' 2>&1");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    // pdfinfo gives the size in points of 1/72 inch: 297 mm / 25.4 * 72 = 841.89 and 420 mm / 25.4
    // * 72 = 1190.55, which is A3 upright.
    EXPECT_NE(info.find("841.89 x 1190.55 pts (A3)"), std::string::npos) << info;
}

TEST_F(PrintCommand, ImagePrinterWritesThePaperSizeInPixels) {
    // The paper is chosen by its exact list text, which has two blanks before "pixels".
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {ChooseText(kPrinter, L"NQF To PNG.drv"),
                                                ChooseText(kPaper, L"800 x 600  pixels"), Press(IDOK)}));
    ASSERT_EQ(RunPrint(), S_OK);
    qn::print::PrintResult result;
    ASSERT_EQ(qn::print::CarryOutPrint(pm, Output("sheet.pdf"), &result), S_OK) << qn::ToUtf8(result.error);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(qn::ToUtf8(result.files[0])).extension(), ".png");
    const std::string info = Shell("vipsheader '" + qn::ToUtf8(result.files[0]) + "' 2>&1");
    EXPECT_NE(info.find("800x600"), std::string::npos) << info;
}

TEST_F(PrintCommand, CancelPutsTheSettingsBackAndPrintsNothing) {
    pm->PutCopies(3);
    // Both edits differ from what the print manager holds, copies 3 and the option off, so a
    // Cancel that failed to restore either of them would show.
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {SetText(kCopies, L"7"), Check(2407, 1), Press(IDCANCEL)}));
    ASSERT_EQ(RunPrint(), S_OK);
    // The start value -1 is no valid setting, so a getter that wrote nothing could not pass for
    // the expected 0.
    LONG copies = 0, reverse = -1;
    pm->GetCopies(&copies);
    pm->GetOptionB(&reverse);
    EXPECT_EQ(copies, 3);
    EXPECT_EQ(reverse, 0);
    EXPECT_TRUE(HostMessages(kMsgPrint).empty());
}

TEST_F(PrintCommand, WindowPrintWithoutAnyPrinterSays33519) {
    // OK with the pick-window control checked closes the dialog but keeps the command running, as
    // it still needs two corner points. The message box answer stays queued until the second point
    // has been given.
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {Check(kRangeWindow, 1), Check(kPickWindow, 1), Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, 33519));
    ASSERT_EQ(RunPrint(), S_OK);
    ASSERT_TRUE(host->Running());
    std::wstring error;
    ASSERT_EQ(host->Feed(Input::At(10, 10), &error), S_OK) << qn::ToUtf8(error);
    ASSERT_EQ(host->Feed(Input::At(200, 100), &error), S_OK) << qn::ToUtf8(error);
    EXPECT_FALSE(host->Running());
    // An empty answer queue proves that box 33519 was really shown, since nothing else would have
    // used up its answer.
    EXPECT_EQ(ui->Pending(), 0u);
    EXPECT_TRUE(HostMessages(kMsgPrint).empty());
}

TEST_F(PrintCommand, EscWhilePickingReopensTheDialogWithTheSettingsBackedUpOnce) {
    spool::ScriptedQueue q;
    q.name = L"Office";
    q.folder = (std::filesystem::current_path() / "jobs").string();
    ASSERT_TRUE(spool::AddScriptedQueue(q));
    // The run starts with 2 copies, and the first dialog is left by OK with 5. Esc during the pick
    // opens the dialog again, and Cancel there must give 2. A backup taken anew at the second
    // opening would give 5.
    pm->PutCopies(2);
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {ChooseText(kPrinter, L"Office"), SetText(kCopies, L"5"),
                                                Check(kRangeWindow, 1), Check(kPickWindow, 1), Press(IDOK)}));
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {Press(IDCANCEL)}));
    ASSERT_EQ(RunPrint(), S_OK);
    std::wstring error;
    ASSERT_EQ(host->Feed(Input::Escape(), &error), S_OK) << qn::ToUtf8(error);
    EXPECT_FALSE(host->Running());
    LONG copies = 0;
    pm->GetCopies(&copies);
    EXPECT_EQ(copies, 2) << "Cancel after the reopened dialog restores what the run started from";
}

TEST_F(PrintCommand, WindowPickPrintsToAScriptedQueue) {
    spool::ScriptedQueue q;
    q.name = L"Office";
    q.folder = (std::filesystem::current_path() / "jobs").string();
    ASSERT_TRUE(spool::AddScriptedQueue(q));
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {ChooseText(kPrinter, L"Office"), ChooseText(kPaper, L"A3"),
                                                Check(kRangeWindow, 1), Check(kPickWindow, 1), Press(IDOK)}));
    ASSERT_EQ(RunPrint(), S_OK);
    std::wstring error;
    ASSERT_EQ(host->Feed(Input::At(0, 0), &error), S_OK);
    ASSERT_EQ(host->Feed(Input::At(100, 50), &error), S_OK);
    EXPECT_FALSE(host->Running());
    ASSERT_EQ(HostMessages(kMsgPrint).size(), 1u);
    qn::print::PrintResult result;
    ASSERT_EQ(qn::print::CarryOutPrint(pm, Output("unused.pdf"), &result), S_OK) << qn::ToUtf8(result.error);
    const auto jobs = spool::Jobs(L"Office");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, L"completed");
    // This is the standard self-describing media name for A3, with the size in millimetres inside
    // it.
    EXPECT_EQ(jobs[0].media, "iso_a3_297x420mm");
    EXPECT_EQ(jobs[0].pages, 1);
    EXPECT_TRUE(std::filesystem::exists(jobs[0].file));
}

TEST_F(PrintCommand, RealCupsQueueCompletesTheJobAndWritesTheFile) {
    qn::testing::CupsScheduler cups;
    // Start returns the reason for a failure and an empty string on success. GTEST_SKIP leaves the
    // test body, so a machine without a usable scheduler reports a skip and not a failure.
    if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << "no private CUPS scheduler: " << why;
    ASSERT_EQ(cups.AddFileQueue("QnFile"), "");
    spool::UseSystemPrinters(true);
    const auto printers = spool::Printers();
    // Exactly one printer shows that the list comes from the private scheduler and not from queues
    // set up on the machine.
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].name, L"QnFile");
    const auto caps = spool::Capabilities(L"QnFile");
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->papers.size(), 2u);   // the queue's A4 and A3
    EXPECT_EQ(caps->bins.size(), 2u);     // Automatic and Tray 1
    ui->Push(ScriptedAnswer::DialogRun(kSetup, {ChooseText(kPrinter, L"QnFile"), ChooseText(kPaper, L"A3"),
                                                Press(IDOK)}));
    ASSERT_EQ(RunPrint(), S_OK);
    ASSERT_EQ(HostMessages(kMsgPrint).size(), 1u);
    qn::print::PrintResult result;
    ASSERT_EQ(qn::print::CarryOutPrint(pm, Output("unused.pdf"), &result), S_OK) << qn::ToUtf8(result.error);
    ASSERT_GT(result.jobId, 0);
    std::wstring state;
    // The scheduler finishes the job in its own time, so its state is polled: 200 rounds of 50 ms
    // give it about 10 seconds before the check below fails.
    for (int i = 0; i < 200 && state != L"completed"; ++i) {
        for (const auto& j : spool::Jobs(L"QnFile"))
            if (j.id == result.jobId) state = j.state;
        if (state != L"completed") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state, L"completed");
    const std::string out = cups.OutputOf("QnFile");
    ASSERT_TRUE(std::filesystem::exists(out));
    const std::string info = Shell("pdfinfo '" + out + "' 2>&1");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("(A3)"), std::string::npos) << info;
}

TEST_F(PrintCommand, CalibrationWizardStoresTheCorrectionOnlyWhenOneWasComputed) {
    spool::ScriptedQueue q;
    q.name = L"Office";
    q.folder = (std::filesystem::current_path() / "jobs").string();
    ASSERT_TRUE(spool::AddScriptedQueue(q));
    const std::filesystem::path xml = root / "LocalAppData" / "Data" / "PrinterCustom.xml";
    // The factor is the planned difference over the measured one: (200 - 100) / (202 - 101) =
    // 100/101. Equal measurements of 150 give a difference of zero, from which no factor can be
    // formed, so no file may appear.
    struct Case {
        const wchar_t* hl1;
        const wchar_t* hl2;
        bool saved;
    } cases[] = {{L"202", L"101", true}, {L"150", L"150", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qn::ToUtf8(c.hl1) + " " + qn::ToUtf8(c.hl2));
        // Removes the file of the case before, so that its existence below tells about this case
        // alone. Removing a file that is not there is no error.
        std::filesystem::remove(xml);
        // A4 on the queue: printable 210 x 297, so HL1 = 230, HL2 = 110; measured as given.
        ui->Push(ScriptedAnswer::DialogRun(kSetup, {ChooseText(kPrinter, L"Office"), Press(kCalibrate), Press(IDCANCEL)}));
        // Each wizard page takes an answer of its own, in the order of the pages. They open while
        // the setup dialog is still waiting at its calibrate step; its Cancel follows when the
        // wizard is done.
        ui->Push(ScriptedAnswer::DialogRun(4055, {SetText(1628, L"200"), SetText(2551, L"100"), Press(ID_WIZNEXT)}));
        ui->Push(ScriptedAnswer::DialogRun(4060, {Press(2620), SetText(3072, c.hl1), SetText(3075, c.hl2),
                                                  Press(ID_WIZNEXT)}));
        ui->Push(ScriptedAnswer::DialogRun(4063, {Press(ID_WIZFINISH)}));
        ASSERT_EQ(RunPrint(), S_OK);
        EXPECT_EQ(ui->Pending(), 0u);
        host->Finish();
        EXPECT_EQ(std::filesystem::exists(xml), c.saved);
        if (!c.saved) continue;
        auto corr = qn::print::ReadPrinterCorrection(qn::FromUtf8(xml.string()), L"Office");
        ASSERT_TRUE(corr);
        const double f = 100.0 / 101.0;
        EXPECT_NEAR(corr->height.scale, f, 1e-12);
        // The offset comes to 200 - 100/101 * 202 = 0, so a measured 202 maps back to 200 and a
        // measured 101 to 100.
        EXPECT_NEAR(corr->height.offset, 200 - f * 202, 1e-9);
        EXPECT_DOUBLE_EQ(corr->width.scale, 1.0);
        // Both cases share the queue, so the count of one holds because the saving case comes
        // first and the other leaves the loop before this check.
        EXPECT_EQ(spool::Jobs(L"Office").size(), 1u) << "the test sheet was printed once";
    }
}

TEST(PlotDrivers, LoadOnlyFromTheirFolderAndWithTheirInterface) {
    const std::string folder = std::string(QN_BINARY_DIR) + "/lib/PlotDrivers";
    std::wstring why;
    // The .dll name is accepted although the file on disk is the .so copied further down.
    HMODULE pdf = qn::os::LoadPlotDriver(qn::FromUtf8(folder + "/DrvNqfToPDF.dll"), qn::FromUtf8(folder),
                                         QN_PLOT_DRIVER_PDF, &why);
    ASSERT_TRUE(pdf) << qn::ToUtf8(why);
    EXPECT_EQ(qn::os::PlotDriverText(pdf, "GetDriverName"), L"NQF To PDF");
    FreeLibrary(pdf);
    // The same file is refused from elsewhere, and as the wrong kind.
    const auto elsewhere = std::filesystem::current_path() / "other";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(folder + "/DrvNqfToPDF.so", elsewhere / "DrvNqfToPDF.so");
    // This is a true copy of the driver that loaded above, so only its folder can be the reason
    // for the refusal.
    EXPECT_FALSE(qn::os::LoadPlotDriver(qn::FromUtf8((elsewhere / "DrvNqfToPDF.so").string()), qn::FromUtf8(folder),
                                        QN_PLOT_DRIVER_PDF, &why));
    EXPECT_FALSE(qn::os::LoadPlotDriver(qn::FromUtf8(folder + "/../PlotDrivers/../libqnos.so"), qn::FromUtf8(folder),
                                        QN_PLOT_DRIVER_PDF, &why));
    // Folder and file are right here, as the same driver loads below as an image driver; what does
    // not fit is the kind asked for.
    EXPECT_FALSE(qn::os::LoadPlotDriver(qn::FromUtf8(folder + "/DrvNqfToPNG.so"), qn::FromUtf8(folder),
                                        QN_PLOT_DRIVER_PDF, &why));
    // The name buffer's capacity is kept.
    HMODULE png = qn::os::LoadPlotDriver(qn::FromUtf8(folder + "/DrvNqfToPNG.so"), qn::FromUtf8(folder),
                                         QN_PLOT_DRIVER_IMAGE, &why);
    ASSERT_TRUE(png);
    auto name = reinterpret_cast<QnGetDriverTextFn>(GetProcAddress(png, "GetDriverName"));
    // Filled with x so that a missing terminator would show. Five places hold four characters and
    // the closing zero, and the returned 4 leaves the zero out.
    wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
    EXPECT_EQ(name(small, 5), 4);
    EXPECT_EQ(std::wstring(small), L"NQF ");
    FreeLibrary(png);
}

}  // namespace
