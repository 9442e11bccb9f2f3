// The PDF underlay commands through the module's exports: insert (pages typed and given
// on screen, one undo step a run, definitions reused, a page turned by a quarter, a page
// that does not load, bad and protected files, the dialog's thumbnails and checks), the
// snap switch and the edit object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "../framework/module_command_host.h"
#include "pdf/pdf_documents.h"
#include "pdf/pdf_insert_dlg.h"
#include "pdf/pdf_rules.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/config.h"
#include "qn/kernel/pdf.h"
#include "qn/kernel/walk.h"
#include "qn/testing/pdf_files.h"

namespace {

namespace fs = std::filesystem;
using qn::cmd::Input;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;
using namespace qn::pdf;

// Class ids under which the module creates its command objects. The first two are run together
// with a command key through RunCommand; the edit object is created directly and called through
// its interface.
constexpr CLSID kInsert = qn::guid("{2C7E5FAB-C13E-4A74-BB65-1F2546C3893A}");
constexpr CLSID kOSnap = qn::guid("{7731BF01-6664-43EF-A0D1-CFB2AD41BE6C}");
constexpr CLSID kEditObject = qn::guid("{1C158D94-16EE-4383-B860-C5C157ABF7D9}");

// The braces fill a DialogAction in the order kind, control id, text, number. The number is the
// check state for Check and the zero-based row for ChooseRow.
DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
DialogAction Check(UINT id, int on) { return {DialogAction::Check, id, {}, on}; }
DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
DialogAction Row(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
// The text "add" marks a row that extends the selection; without it, as in Row, the choice starts
// a new one.
DialogAction AddRow(UINT id, int row) { return {DialogAction::ChooseRow, id, L"add", row}; }
// Runs a callback at its place in the dialog script. The callback returns void because the ASSERT
// macros of GoogleTest only compile in void functions, so the wrapper supplies the string that run
// has to return.
DialogAction Look(std::function<void(qn::ui::Dialog&)> look) {
    DialogAction a;
    a.kind = DialogAction::Custom;
    // The callback is captured by value because the action outlives this call, but whatever the
    // callback itself captured by reference must still exist when the script runs.
    a.run = [look](qn::ui::Dialog& d) {
        look(d);
        return std::wstring();
    };
    return a;
}

// The dialog's placement typed in: point, scale, angle; then the pages and OK.
std::vector<DialogAction> Typed(double x, double y, double scale, double angle, std::vector<int> pages) {
    // std::to_wstring writes six decimals, so 25.4 is typed as 25.400000 and anything finer than a
    // millionth is lost.
    auto num = [](double v) { return std::to_wstring(v); };
    // Each on-screen box is cleared before its value is typed. With all three off the command has
    // nothing to ask after OK and is finished when RunCommand returns.
    std::vector<DialogAction> a = {Check(kIdcPointOnScreen, 0), SetText(kIdcX, num(x)), SetText(kIdcY, num(y)),
                                   Check(kIdcScaleOnScreen, 0), SetText(kIdcScale, num(scale)),
                                   Check(kIdcAngleOnScreen, 0), SetText(kIdcAngle, num(angle))};
    // The first page replaces the selection and the others extend it: {0, 1, 2} gives Row 0,
    // AddRow 1, AddRow 2. Rows count from 0 while page names count from 1, so row 1 is page "2".
    for (std::size_t i = 0; i < pages.size(); ++i) a.push_back(i == 0 ? Row(kIdcPageList, pages[i]) : AddRow(kIdcPageList, pages[i]));
    a.push_back(Press(IDOK));
    return a;
}

// Fixture for the module's commands. It gives each test a folder of its own with a three-page PDF,
// scripts the file chooser and the dialog, and reads the result back from the database, not from
// the command.
class PdfCommandTest : public qn::testing::ModuleCommandTest {
protected:
    void SetUp() override {
        // The base class comes first: the db used below is there only after its SetUp.
        ModuleCommandTest::SetUp();
        // Done before and after each test, so that state kept by a command run in one test is not
        // picked up by the next.
        qn::cmd::ClearStateStreams();
        db->GetPdfDefMgr(&pdfs);
        ComPtr<IQnDbPaper> paper;
        db->GetCurPaper(&paper);
        // Underlay references are placed in the space block of the current paper, so that block,
        // seen as an object manager, is what References walks.
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        space = QueryTo<IQnDbObjMgr>(block.Get());
        // Named after the running test, so tests do not share files. The path is absolute because
        // the tests compare it as text with the path stored in a definition.
        dir = fs::absolute(fs::path(::testing::TempDir()) / "pdf_commands" /
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files of an earlier run go first, since TearDown leaves the folder in place and a
        // leftover THREE.pdf would make the later copy_file throw.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A4 portrait, US letter landscape, and 200 × 100 turned by a quarter; each red
        // over the left half as drawn.
        three = dir / "three.pdf";
        // Each entry is width and height in points, the page's rotation in degrees, and its
        // content. The third page is drawn 200 × 100 but shows as 100 × 200.
        qn::testing::WritePdfBytes(three, qn::testing::RawPdf({{595, 842, 0, qn::testing::RedLeftHalfContent(595, 842)},
                                                               {792, 612, 0, qn::testing::RedLeftHalfContent(792, 612)},
                                                               {200, 100, 90, qn::testing::RedLeftHalfContent(200, 100)}}));
    }
    void TearDown() override {
        // The fixture's own interface pointers are released while the base class still holds the
        // document they belong to.
        pdfs.Reset();
        space.Reset();
        ModuleCommandTest::TearDown();
        qn::cmd::ClearStateStreams();
        // Passwords are remembered beyond a single command, so they are dropped here to make the
        // next test ask again.
        qn::kernel::ForgetPdfPasswords();
    }
    static std::wstring W(const fs::path& p) { return qn::FromUtf8(p.string()); }

    // Queues the answers in the order the command asks for them, file first and then dialog, and
    // only then runs it. S_OK also comes back when the command goes on to prompt on screen; such a
    // test continues with Feed and checks host->Running().
    HRESULT Insert(const fs::path& file, std::vector<DialogAction> dialog) {
        ui->Push(ScriptedAnswer::File(W(file)));
        ui->Push(ScriptedAnswer::DialogRun(kDlgInsert, std::move(dialog)));
        return RunCommand(kPdfInsertKey, kInsert);
    }
    std::vector<ComPtr<IQnDbPdfDef>> Definitions() { return LivePdfDefinitions(pdfs); }
    // Collects live objects only, so references taken away by undo are not counted. Tests rely on
    // the order too: back() is taken as the reference placed last.
    std::vector<ComPtr<IQnDbPdfRef>> References() {
        std::vector<ComPtr<IQnDbPdfRef>> out;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE))
            if (auto r = QueryTo<IQnDbPdfRef>(o.Get())) out.push_back(r);
        return out;
    }
    // Three corners as x, y pairs. The first is the insertion point and the third lies diagonally
    // opposite, so without rotation c[4] - c[0] is the width and c[5] - c[1] the height.
    static std::array<double, 6> Corners(IQnDbPdfRef* r) {
        std::array<double, 6> c{};
        r->GetFrameCorners(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
        return c;
    }
    // Converts the stored radians to degrees: π / 2 reads as 90.
    static double Rotation(IQnDbPdfRef* r) {
        double a = 0;
        r->GetRotation(&a);
        return a * 180 / std::numbers::pi;
    }
    // Only the x factor is returned; a differing y or z scale would go unnoticed here.
    static double Scale(IQnDbPdfRef* r) {
        double x = 0, y = 0, z = 0;
        r->GetScale(&x, &y, &z);
        return x;
    }
    // Finds the draft settings by asking each configuration of the template for the interface. The
    // callers use the result without a null check, so the template must hold one.
    ComPtr<IQnCfgDraft> DraftConfiguration() {
        ComPtr<IQnCfgColl> all;
        tmpl->GetConfigurations(&all);
        for (const ComPtr<IUnknown>& c : qn::Items(all))
            if (auto d = QueryTo<IQnCfgDraft>(c.Get())) return d;
        return nullptr;
    }
    // Hands back the stored boolean unchanged, so a comparison with VARIANT_TRUE (-1) also shows
    // that exactly this value was written. A value of another type reads as off.
    VARIANT_BOOL PdfSnap() {
        qn::Variant v;
        DraftConfiguration()->GetValue(qn::Bstr(L"PdfSnap").Get(), v.Out());
        return v.Type() == VT_BOOL ? v->boolVal : VARIANT_FALSE;
    }
    // Adds to the session's selection without clearing it, and has to come before RunCommand for
    // the command to find the object.
    void Preselect(IQnDbObject* o) {
        ComPtr<IQnSession> s;
        doc->GetSession(&s);
        ComPtr<IQnSelectionSet> set;
        QueryTo<IQnDftSession>(s.Get())->GetSelectionSet(&set);
        ComPtr<IQnDbObjColl> objs;
        set->GetObjColl(&objs);
        objs->AddTail(o, nullptr);
    }

    ComPtr<IQnDbObjMgr> pdfs, space;
    fs::path dir, three;
};

TEST_F(PdfCommandTest, ThreePagesTypedAreOneUndoStepWithTheirPageSizes) {
    ASSERT_EQ(Insert(three, Typed(10, 20, 25.4, 0, {0, 1, 2})), S_OK);
    EXPECT_FALSE(host->Running());
    ASSERT_EQ(References().size(), 3u);
    ASSERT_EQ(Definitions().size(), 3u);
    EXPECT_EQ(UndoSteps(), 1) << "three transactions of one combine type";
    struct Row {
        int ref;
        const wchar_t* page;
        double w, h;   // points
    } rows[] = {{0, L"1", 595, 842}, {1, L"2", 792, 612}, {2, L"3", 100, 200}};
    // All three pages share the insertion point (10, 20) and lie on top of one another. The third
    // row expects 100 × 200 because the page's own quarter turn swaps its sides.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ref);
        auto ref = References()[static_cast<std::size_t>(r.ref)];
        ComPtr<IQnDbPdfDef> def;
        ref->GetDefinition(&def);
        EXPECT_EQ(DefinitionPage(def), r.page);
        EXPECT_EQ(DefinitionPath(def), W(three));
        VARIANT_BOOL loaded = VARIANT_FALSE, open = VARIANT_FALSE;
        def->get_LoadedFlag(&loaded);
        def->IsFileOpen(&open);
        EXPECT_NE(loaded, VARIANT_FALSE);
        EXPECT_NE(open, VARIANT_FALSE);
        auto c = Corners(ref);
        EXPECT_NEAR(c[0], 10, 1e-9);
        EXPECT_NEAR(c[1], 20, 1e-9);
        // A scale of 25.4 is drawing units per inch and a point is 1/72 inch, so the first page is
        // 595 / 72 × 25.4 ≈ 209.9 wide and 842 / 72 × 25.4 ≈ 297.0 high.
        EXPECT_NEAR(c[4] - c[0], r.w / 72 * 25.4, 1e-9) << "true size in millimetres";
        EXPECT_NEAR(c[5] - c[1], r.h / 72 * 25.4, 1e-9);
    }
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    // One undo has to remove the definitions along with the references, or unused definitions
    // would stay in the drawing.
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_TRUE(References().empty());
    EXPECT_TRUE(Definitions().empty());
}

TEST_F(PdfCommandTest, TheSamePageReusesItsDefinitionUnderARelativePathTooButNotInAnotherCase) {
    ASSERT_EQ(Insert(three, Typed(0, 0, 25.4, 0, {0})), S_OK);
    ASSERT_EQ(Insert(three, Typed(300, 0, 25.4, 0, {0})), S_OK);
    EXPECT_EQ(Definitions().size(), 1u);
    EXPECT_EQ(References().size(), 2u);
    // Saved, the drawing's folder makes the relative path the same file.
    ASSERT_EQ(doc->SaveAs(qn::Bstr(W(dir / "d.nqf")).Get()), S_OK);
    auto relative = Typed(600, 0, 25.4, 0, {0});
    // Put at the front because the script ends with OK, and an action after that would reach a
    // closed dialog. The box can be used only since the drawing was saved above.
    relative.insert(relative.begin(), Check(kIdcRelative, 1));
    ASSERT_EQ(Insert(three, relative), S_OK);
    EXPECT_EQ(Definitions().size(), 1u);
    EXPECT_EQ(References().size(), 3u);
    // The same file under another letter case is another file (on this system it is).
    const fs::path upper = dir / "THREE.pdf";
    // copy_file throws when the target already exists, so this line needs a file system that tells
    // upper from lower case.
    fs::copy_file(three, upper);
    ASSERT_EQ(Insert(upper, Typed(900, 0, 25.4, 0, {0})), S_OK);
    EXPECT_EQ(Definitions().size(), 2u);
    // Page 2 of the first file is a definition of its own.
    ASSERT_EQ(Insert(three, Typed(0, 900, 25.4, 0, {1})), S_OK);
    EXPECT_EQ(Definitions().size(), 3u);
}

TEST_F(PdfCommandTest, PointScaleAndAngleOnScreen) {
    std::vector<DialogAction> onScreen = {Check(kIdcPointOnScreen, 1), Check(kIdcScaleOnScreen, 1),
                                          Check(kIdcAngleOnScreen, 1), Row(kIdcPageList, 1), Press(IDOK)};
    ASSERT_EQ(Insert(three, onScreen), S_OK);
    ASSERT_TRUE(host->Running());
    Feed(Input::At(5, 5));
    // Page 2 is 11 inches wide: a second point 22 units away gives scale 2 (left as right).
    Feed(Input::At(5, 5));   // on the insertion point: no scale, asked again
    // Two equal points give a distance of zero, from which no scale follows, so the command has to
    // stay at this prompt and place nothing.
    ASSERT_TRUE(host->Running());
    EXPECT_TRUE(References().empty());
    Feed(Input::At(5 - 22, 5));
    // Angles are fed in radians, while Rotation reports degrees.
    Feed(Input::AngleValue(std::numbers::pi / 2));
    EXPECT_FALSE(host->Running());
    ASSERT_EQ(References().size(), 1u);
    auto ref = References()[0];
    EXPECT_NEAR(Scale(ref), 2, 1e-9);
    EXPECT_NEAR(Rotation(ref), 90, 1e-9);
    // The first corner stays on the insertion point after scaling by 2 and turning by 90 degrees,
    // so both are applied about that point.
    EXPECT_NEAR(Corners(ref)[0], 5, 1e-9);

    // A typed scale: 0 gives 25.4, -2 gives 2.
    for (double typed : {0.0, -2.0}) {
        SCOPED_TRACE(typed);
        // With the angle box cleared, the scale is the last thing asked and the command ends on
        // it.
        std::vector<DialogAction> scaleOnly = {Check(kIdcPointOnScreen, 1), Check(kIdcScaleOnScreen, 1),
                                               Check(kIdcAngleOnScreen, 0), Row(kIdcPageList, 0), Press(IDOK)};
        ASSERT_EQ(Insert(three, scaleOnly), S_OK);
        Feed(Input::At(0, 0));
        Feed(Input::LengthValue(typed));
        EXPECT_FALSE(host->Running());
        EXPECT_NEAR(Scale(References().back()), typed == 0 ? 25.4 : 2, 1e-9);
    }
    // Esc while the point is asked: nothing more is placed.
    std::vector<DialogAction> point = {Check(kIdcPointOnScreen, 1), Row(kIdcPageList, 0), Press(IDOK)};
    const auto before = References().size();
    ASSERT_EQ(Insert(three, point), S_OK);
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(References().size(), before);
}

TEST_F(PdfCommandTest, BadFilesEndTheCommandAndLeaveTheDrawingAsItWas) {
    const fs::path junk = dir / "junk.pdf", text = dir / "notes.txt";
    // Has the header of a PDF but no objects behind it, so it passes a check by name and fails
    // only on opening.
    qn::testing::WritePdfBytes(junk, "%PDF-1.4 not really");
    qn::testing::WritePdfBytes(text, "text");
    // Not a PDF by name: 33246.
    ui->Push(ScriptedAnswer::File(W(text)));
    ui->Push(ScriptedAnswer::Box(IDOK, kStrNotPdf));
    // The command returns S_OK on refusals and cancels as well. That it ended shows in
    // host->Running(), and that it did nothing in the counts at the end of the test.
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    EXPECT_FALSE(host->Running());
    // A PDF by name that does not open: the chooser again, without a message of ours.
    ui->Push(ScriptedAnswer::File(W(junk)));
    ui->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrOpenFailed), 0);
    EXPECT_FALSE(host->Running());
    // The chooser's next path is not checked by name again: a missing file shows 33243
    // with the run time's error number (2), and the chooser comes once more.
    ui->Push(ScriptedAnswer::File(W(junk)));
    ui->Push(ScriptedAnswer::File(W(dir / "missing.pdf")));
    ui->Push(ScriptedAnswer::Box(IDOK, kStrOpenFailed));
    ui->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    // Overwritten by each matching message, so the last one decides. Error 2 is ENOENT, no such
    // file.
    bool shown = false;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::MessageBox && e.stringId == kStrOpenFailed) shown = e.text.find(L"(error 2)") != std::wstring::npos;
    EXPECT_TRUE(shown);
    // Cancelled chooser and cancelled dialog.
    ui->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    ui->Push(ScriptedAnswer::File(W(three)));
    ui->Push(ScriptedAnswer::Cancel(CallKind::Dialog));
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    EXPECT_TRUE(References().empty());
    EXPECT_TRUE(Definitions().empty());
    // Covers all the runs above together: none of them may leave even an empty undo step.
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_FALSE(host->Running());
}

TEST_F(PdfCommandTest, APageThatDoesNotLoadIsNotPlaced) {
    const fs::path file = dir / "broken.pdf";
    // The first page has a width of 0 and cannot be loaded. The second must still be placed and
    // keep its own page number 2, so a failed page neither stops the run nor shifts the numbering.
    qn::testing::WritePdfBytes(file, qn::testing::RawPdf({{0, 10, 0, ""}, {100, 100, 0, ""}}));
    ASSERT_EQ(Insert(file, Typed(0, 0, 25.4, 0, {0, 1})), S_OK);
    ASSERT_EQ(References().size(), 1u);
    ComPtr<IQnDbPdfDef> def;
    References()[0]->GetDefinition(&def);
    EXPECT_EQ(DefinitionPage(def), L"2");
}

TEST_F(PdfCommandTest, AProtectedFileOpensWithThePasswordTheUserGives) {
    const fs::path plain = dir / "plain.pdf", locked = dir / "locked.pdf";
    qn::testing::WriteCairoPdf(plain, {{200, 100, qn::testing::RedLeftHalf}});
    // Protecting the file depends on an external tool; without it the test is skipped rather than
    // failed.
    if (!qn::testing::ProtectPdf(plain, locked, "letmein")) GTEST_SKIP() << "qpdf is not installed";
    // Asked when the file is checked; then known for the dialog and the measuring.
    ui->Push(ScriptedAnswer::File(W(locked)));
    ui->Push(ScriptedAnswer::Password(L"letmein"));
    ui->Push(ScriptedAnswer::DialogRun(kDlgInsert, Typed(0, 0, 25.4, 0, {0})));
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    EXPECT_EQ(References().size(), 1u);
    int asked = 0;
    // Counts the password prompts in the log. The file is opened for the check, the dialog and the
    // measuring, yet only the first may ask.
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::Password) {
            ++asked;
            EXPECT_EQ(e.answer, L"given");
            EXPECT_EQ(e.text, W(locked));
        }
    EXPECT_EQ(asked, 1);
    // Cancelled: the chooser comes again, nothing is placed.
    qn::kernel::ForgetPdfPasswords();
    ui->Push(ScriptedAnswer::File(W(locked)));
    ui->Push(ScriptedAnswer::PasswordCancel());
    ui->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    EXPECT_EQ(References().size(), 1u);
}

TEST_F(PdfCommandTest, TheDialogShowsStretchedThumbnailsAndRefusesAScaleOfZero) {
    // Proves that the callback ran. A failing ASSERT inside it only leaves the callback, and
    // checks that never ran would otherwise pass unnoticed.
    bool looked = false;
    std::vector<DialogAction> actions = {
        Look([&](qn::ui::Dialog& d) {
            looked = true;
            auto* list = d.ListView(kIdcPageList);
            ASSERT_TRUE(list);
            EXPECT_EQ(list->GetItemCount(), 3);
            EXPECT_EQ(list->GetItemText(0, 0), L"1");
            auto* thumbs = static_cast<ThumbnailList*>(list->GetImageList());
            ASSERT_TRUE(thumbs);
            ASSERT_EQ(thumbs->Count(), 3);
            const int s = thumbs->Side();
            // Three thumbnails fit side by side with a gap before, between and after them: the
            // list width less four gaps, divided by three and rounded down.
            EXPECT_EQ(s, (kPageListWidth - 4 * kThumbnailSpacing) / 3);
            // The landscape page fills the whole square: its red half is the left half.
            auto red = [](COLORREF c) { return QnGetR(c) > 200 && QnGetG(c) < 60; };
            // Sampled at a quarter and three quarters of the side, well away from the colour
            // border in the middle.
            EXPECT_TRUE(red(thumbs->Pixel(1, s / 4, s / 2)));
            EXPECT_FALSE(red(thumbs->Pixel(1, 3 * s / 4, s / 2)));
            // The turned page: red on its upper half.
            EXPECT_TRUE(red(thumbs->Pixel(2, s / 2, s / 4)));
            // A PDF page rotation turns clockwise, so the left half as drawn ends up on top.
            EXPECT_FALSE(red(thumbs->Pixel(2, s / 2, 3 * s / 4)));
            EXPECT_EQ(d.GetDlgItemText(kIdcCurrentPath), W(three));
            EXPECT_FALSE(d.GetDlgItem(kIdcRelative)->IsEnabled()) << "the drawing has never been saved";
        }),
        Check(kIdcScaleOnScreen, 0), SetText(kIdcScale, L"0"), Press(IDOK),
        Look([&](qn::ui::Dialog& d) { EXPECT_TRUE(d.IsOpen()) << "a scale of 0 keeps the dialog open"; }),
        Press(IDCANCEL)};
    ui->Push(ScriptedAnswer::File(W(three)));
    // The message box appears while the dialog's script is running, so its answer is queued after
    // the dialog's.
    ui->Push(ScriptedAnswer::DialogRun(kDlgInsert, actions));
    ui->Push(ScriptedAnswer::Box(IDOK, kStrScaleNotPositive));
    ASSERT_EQ(RunCommand(kPdfInsertKey, kInsert), S_OK);
    EXPECT_TRUE(looked);
    EXPECT_TRUE(References().empty());
}

TEST_F(PdfCommandTest, TheSnapSwitchFlipsForAPreselectedOrPickedUnderlay) {
    ASSERT_EQ(Insert(three, Typed(0, 0, 25.4, 0, {0})), S_OK);
    auto ref = QueryTo<IQnDbObject>(References()[0].Get());
    EXPECT_EQ(PdfSnap(), VARIANT_FALSE);
    Preselect(ref);
    ASSERT_EQ(RunCommand(L"QN_PDFOSnap", kOSnap), S_OK);
    EXPECT_FALSE(host->Running()) << "a preselected underlay asks nothing";
    EXPECT_EQ(PdfSnap(), VARIANT_TRUE);
    // Picked: switched back; Esc changes nothing.
    ASSERT_EQ(RunCommand(L"QN_PDFOSnap", kOSnap), S_OK);
    // This run asks for an underlay although nothing cleared the selection here, so the first run
    // must not have left its preselected object behind.
    ASSERT_TRUE(host->Running());
    Feed(Input::Pick(ref));
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(PdfSnap(), VARIANT_FALSE);
    ASSERT_EQ(RunCommand(L"QN_PDFOSnap", kOSnap), S_OK);
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(PdfSnap(), VARIANT_FALSE);
    // A stored value other than on and off counts as off.
    qn::Variant odd;
    odd->vt = VT_BOOL;
    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0). Read as merely non-zero it would count
    // as on and the switch would go to off; the expected VARIANT_TRUE shows that only -1 means on.
    odd->boolVal = 1;
    DraftConfiguration()->PutValue(qn::Bstr(L"PdfSnap").Get(), *odd.Get());
    Preselect(ref);
    ASSERT_EQ(RunCommand(L"QN_PDFOSnap", kOSnap), S_OK);
    EXPECT_EQ(PdfSnap(), VARIANT_TRUE);
}

TEST_F(PdfCommandTest, TheEditObjectNamesItsMenuAndTakesTwoEditModes) {
    ComPtr<IQnCommand> cmd;
    ASSERT_EQ(qn::testing::CreateModuleCommand(kEditObject, &cmd), S_OK);
    auto edit = QueryTo<IQnEditObject>(cmd.Get());
    ASSERT_TRUE(edit);
    qn::Bstr menu;
    ASSERT_EQ(edit->GetRKeyEditMenu(menu.Out()), S_OK);
    EXPECT_EQ(menu.Str(), L"CMENU_DEFAULT_PDFREF");
    // SetEditMode's own result is not looked at; an unsupported mode has to show up as E_FAIL from
    // EditObject.
    struct Row {
        LONG mode;
        HRESULT hr;
    } rows[] = {{0, S_OK}, {1, S_OK}, {2, E_FAIL}, {-1, E_FAIL}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        edit->SetEditMode(r.mode);
        EXPECT_EQ(edit->EditObject(), r.hr);
    }
    EXPECT_EQ(edit->GetDblClickAction(nullptr), E_INVALIDARG);
    // Starts at -1 so that the expected 0 can only have been written by the call.
    LONG action = -1;
    EXPECT_EQ(edit->GetDblClickAction(&action), S_OK);
    EXPECT_EQ(action, 0);
    EXPECT_EQ(edit->SetChoiceMenuID(nullptr), E_INVALIDARG);
    EXPECT_EQ(edit->SetCmdContext(nullptr), E_INVALIDARG);
    // The missing position is reported ahead of the null pointer, hence E_FAIL and not
    // E_INVALIDARG as in the calls above.
    EXPECT_EQ(edit->GetEditPosition(nullptr), E_FAIL) << "no position kept yet";
}

// --- the clip command ---------------------------------------------------------------------
constexpr CLSID kClip = qn::guid("{6AC15E56-0706-4635-BCF8-688D103E0623}");

// Reuses the insert fixture to place an underlay, then runs the clip command on it and reads the
// boundary back from the reference.
class PdfClipTest : public PdfCommandTest {
protected:
    // Page 2 (792 × 612 points) at scale 7.2: the frame (0, 0)-(79.2, 61.2), or turned.
    ComPtr<IQnDbPdfRef> Underlay(double angle = 0) {
        EXPECT_EQ(Insert(three, Typed(0, 0, 7.2, angle, {1})), S_OK);
        return References().back();
    }
    // With null nothing is preselected and the command begins by asking for an underlay.
    HRESULT RunClip(IQnDbPdfRef* preselected) {
        if (preselected) Preselect(QueryTo<IQnDbObject>(preselected));
        return RunCommand(L"QN_PDFClip", kClip);
    }
    // Reads the vertices of the first boundary curve and, if asked, whether clipping is on. The
    // result is empty when there is no boundary or the curve has no vertices to read.
    static std::vector<std::pair<double, double>> Ring(IQnDbPdfRef* r, bool* on = nullptr) {
        ComPtr<IQnGeCurveColl> curves;
        LONG held = 0;
        r->GetClipBoundary(&curves, &held);
        VARIANT_BOOL v = VARIANT_FALSE;
        r->GetClipEnabled(&v);
        if (on) *on = v != VARIANT_FALSE;
        std::vector<std::pair<double, double>> out;
        ComPtr<IGeCurve> c;
        if (curves) curves->GetAt(0, &c);
        if (auto pc = QueryTo<IQnPointCurve>(c.Get())) {
            LONG n = 0;
            pc->get_VertexCount(&n);
            for (LONG i = 0; i < n; ++i) {
                ComPtr<IXYZ> p;
                pc->GetVertex(i, &p);
                double x = 0, y = 0, z = 0;
                p->GetXYZ(&x, &y, &z);
                // Rounded to a millionth so that a computed 61.2 with an error in its last bits
                // still equals the literal in the tests.
                out.push_back({std::round(x * 1e6) / 1e6, std::round(y * 1e6) / 1e6});
            }
        }
        // Sorting makes the comparison independent of the starting vertex and the direction; it
        // also means that the order of the ring is not tested.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Input::Choose names an option list by its string id. In these tests boundary kind 1 is a
    // polygon and 2 a picked curve, with a rectangle when nothing is chosen; action 1 deletes, 2
    // switches on and 3 switches off.
    static constexpr UINT kAction = kStrClipOptions, kBoundary = kStrClipBoundaryKinds;
};

TEST_F(PdfClipTest, ARectangleOfTwoCornersOneUndoStepAndCoincidingCornersChangeNothing) {
    auto ref = Underlay();
    // Placing the underlay has already made an undo step, so the clip's single step is counted
    // from here.
    const LONG before = UndoSteps();
    ASSERT_EQ(RunClip(ref), S_OK);
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrClipFirstPoint)) << "a preselected underlay is not picked";
    Feed(Input::At(10, 10));
    Feed(Input::At(40, 90));   // beyond the frame: the corner lands on its edge
    EXPECT_FALSE(host->Running());
    bool on = false;
    EXPECT_EQ(Ring(ref, &on), (std::vector<std::pair<double, double>>{{10, 10}, {10, 61.2}, {40, 10}, {40, 61.2}}));
    EXPECT_TRUE(on);
    EXPECT_EQ(UndoSteps(), before + 1);
    // The same point twice: no rectangle, and the old boundary (removed after Yes) is back.
    ui->Push(ScriptedAnswer::Box(IDYES, kStrClipReplace));
    ASSERT_EQ(RunClip(ref), S_OK);
    Feed(Input::At(20, 20));
    Feed(Input::At(20, 20));
    EXPECT_FALSE(host->Running());
    // The boundary is intact with its first vertex at (10, 10), not (20, 20), although it had been
    // removed once the question was answered with Yes.
    EXPECT_EQ(Ring(ref).size(), 4u);
    EXPECT_EQ(Ring(ref)[0], (std::pair<double, double>{10, 10}));
}

TEST_F(PdfClipTest, AnExistingBoundaryIsAskedForAndPutBackOnEsc) {
    auto ref = Underlay();
    ASSERT_EQ(RunClip(ref), S_OK);
    Feed(Input::At(10, 10));
    Feed(Input::At(40, 40));
    const auto old = Ring(ref);
    // The question comes with the first point. No ends the command there and keeps the boundary;
    // Yes removes it and takes the point as the first corner, so Esc has to restore both the ring
    // and its enabled state.
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        ui->Push(ScriptedAnswer::Box(answer, kStrClipReplace));
        ASSERT_EQ(RunClip(ref), S_OK);
        Feed(Input::At(5, 5));
        if (answer == IDYES) {
            EXPECT_TRUE(host->Running());
            EXPECT_TRUE(Ring(ref).empty()) << "removed while the new one is drawn";
            Feed(Input::Escape());
        }
        EXPECT_FALSE(host->Running());
        bool on = false;
        EXPECT_EQ(Ring(ref, &on), old);
        EXPECT_TRUE(on);
    }
}

TEST_F(PdfClipTest, PolygonsNeedThreeVerticesAndImmediateActionsAskNothing) {
    auto ref = Underlay();
    // The order of the rows matters: the two-vertex polygon leaves no boundary, so the four-vertex
    // one can be drawn without the question about replacing.
    struct Row {
        const char* name;
        std::vector<std::pair<double, double>> clicks;
        std::size_t vertices;
    } rows[] = {{"two vertices", {{2, 2}, {20, 2}}, 0}, {"four vertices", {{2, 2}, {20, 2}, {30, 30}, {2, 20}}, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(RunClip(ref), S_OK);
        Feed(Input::Choose(kBoundary, 1));
        for (auto [x, y] : r.clicks) Feed(Input::At(x, y));
        Feed(Input::Interruption());   // the polygon is finished
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(Ring(ref).size(), r.vertices);
    }
    // Each action works on what the one before left: switching off keeps the four vertices,
    // switching on finds them again, and deleting leaves none. After that the on value means
    // nothing and is not compared.
    struct Action {
        LONG action;
        std::size_t vertices;
        bool on;
    } actions[] = {{3, 4, false}, {2, 4, true}, {1, 0, true}};
    for (const Action& a : actions) {
        SCOPED_TRACE(a.action);
        const LONG before = UndoSteps();
        ASSERT_EQ(RunClip(ref), S_OK);
        Feed(Input::Choose(kAction, a.action));
        // The click only lets the chosen action take effect on the underlay; its position does not
        // become a vertex.
        Feed(Input::At(10, 10));
        EXPECT_FALSE(host->Running());
        bool on = false;
        EXPECT_EQ(Ring(ref, &on).size(), a.vertices);
        if (a.vertices) EXPECT_EQ(on, a.on);
        EXPECT_EQ(UndoSteps(), before + 1);
    }
    // A boundary was present when each of the three actions ran, so this shows that they do not
    // ask about replacing it.
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrClipReplace), 0);
}

TEST_F(PdfClipTest, APickedUnderlayAndAPickedCurveCutToItsFrame) {
    auto ref = Underlay();
    auto pl = Make<IQnPolyline>(DbKindPolyline);
    // A rectangle from x = 40 to 120, reaching beyond the frame's right edge at 79.2. It is closed
    // by the flag below, not by repeating the first vertex.
    for (auto [x, y] : {std::pair{40.0, 10.0}, {120.0, 10.0}, {120.0, 30.0}, {40.0, 30.0}}) pl->AddVertex(Point(x, y), 0);
    pl->put_Closed(VARIANT_TRUE);
    auto line = QueryTo<IQnDbObject>(pl.Get());
    line->SetStatus(QNSTATUS_LIVE);
    space->AddTail(line, nullptr);
    ASSERT_EQ(RunClip(nullptr), S_OK);
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrPickUnderlay));
    Feed(Input::Pick(QueryTo<IQnDbObject>(ref.Get())));
    Feed(Input::Choose(kBoundary, 2));
    // With the picked-curve kind this click is not a corner; it moves the command on to the prompt
    // for the curve.
    Feed(Input::At(1, 1));
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrClipPickCurve));
    Feed(Input::Pick(line));
    EXPECT_FALSE(host->Running());
    // The vertices at x = 120 are cut back to the frame at 79.2, while those at 40 and both
    // heights stay as drawn.
    EXPECT_EQ(Ring(ref), (std::vector<std::pair<double, double>>{{40, 10}, {40, 30}, {79.2, 10}, {79.2, 30}}));
}

}  // namespace
