// The PDF import command through the module's exports: the file chooser, the dialog, the
// pages laid side by side or placed at picked points, the clean-ups, the block, the undo,
// the messages of its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "../framework/module_command_host.h"
#include "images/image_helpers.h"
#include "pdf_fixtures.h"
#include "pdfimport/pdf_import_dlg.h"
#include "qn/comtypes.h"
#include "qn/kernel/image.h"
#include "qn/kernel/walk.h"

namespace qn::pdfimport {
namespace {

using qn::cmd::Input;
using qn::testing::kMmPerPt;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

// These helpers fill one record of kind, control id, text and number. The number is the check
// state here and the row in Row; a helper that has no use for a field leaves it empty or 0.
DialogAction Check(UINT id, int on) { return {DialogAction::Check, id, {}, on}; }
DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
DialogAction Row(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
// Selects each row through the list control itself, since a ChooseRow action carries a single row.
// The loop does nothing when the dialog has no page list.
DialogAction SelectAll() {
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.run = [](qn::ui::Dialog& d) {
        auto* list = d.ListView(IDC_PDFIMP_PAGES);
        for (int i = 0; list && i < list->GetItemCount(); ++i) list->SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
        return std::wstring();
    };
    return a;
}

// Starts inside out, with the minimum above the maximum, so the first real box replaces it in a
// min/max union and an untouched one is easy to tell from a box at the origin.
struct Box2 {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};

// Runs the import through the command host and looks at what it stored in the current paper's
// block. Tests queue scripted answers first, run the command, then read the live objects back.
class PdfImportCommand : public qn::testing::ModuleCommandTest {
protected:
    void SetUp() override {
        ModuleCommandTest::SetUp();
        ComPtr<IQnDbPaper> paper;
        db->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        // The paper's block is the container the imported objects land in; the tests count its
        // content through this one pointer.
        space = QueryTo<IQnDbObjMgr>(block.Get());
        ASSERT_TRUE(space);
    }
    void TearDown() override {
        // Released before the base class tears down, so the fixture holds no reference into the
        // database while that runs.
        space.Reset();
        ModuleCommandTest::TearDown();
    }

    // Runs the command on the file with the dialog's actions (OK pressed last), after the
    // options the command kept from an earlier run are set back to their first values.
    void Import(const std::string& file, std::vector<DialogAction> actions, std::vector<ScriptedAnswer> then = {}) {
        // The tests write their PDFs under relative names in the working folder, while a file
        // chooser hands over a full path.
        ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute(file).string())));
        // The resets come first and the test's own actions after them, so a later action on the
        // same control wins. OK has to be last, because it ends the dialog with the values set so
        // far.
        std::vector<DialogAction> all{Check(IDC_PDFIMP_PICKPOINT, 0), Check(IDC_PDFIMP_MERGE, 0), Check(IDC_PDFIMP_JOIN, 0),
                                      Check(IDC_PDFIMP_ASBLOCK, 0),   Check(IDC_PDFIMP_OPTION_E, 0), SetText(IDC_PDFIMP_SCALE, L"1")};
        all.insert(all.end(), actions.begin(), actions.end());
        all.push_back(Press(IDOK));
        ui->Push(ScriptedAnswer::DialogRun(IDD_PDF_IMPORT, std::move(all)));
        // Answers for questions after the dialog's, such as message boxes, are queued behind it in
        // the order the command asks them.
        for (auto& a : then) ui->Push(std::move(a));
        // A failed ASSERT here leaves this helper only; the calling test goes on and its own
        // checks then fail too.
        ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    }

    // Filters by the live status, so objects taken back by an undo do not count. The result is a
    // copy, which lets a caller change the status of objects while looping over it.
    std::vector<ComPtr<IQnDbObject>> Live() {
        std::vector<ComPtr<IQnDbObject>> out;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) out.push_back(o);
        return out;
    }
    // Sorts objects by the interfaces they answer to, not by a type tag, so an object that
    // supports two interfaces is found under both.
    template <class Itf>
    std::vector<ComPtr<Itf>> LiveOf() {
        std::vector<ComPtr<Itf>> out;
        for (auto& o : Live())
            if (auto i = QueryTo<Itf>(o.Get())) out.push_back(i);
        return out;
    }
    // An object without a display interface or a box gives the inside-out Box2 back instead of
    // failing.
    static Box2 BoxOf(IUnknown* o) {
        Box2 b;
        auto d = QueryTo<IQnDisplay>(o);
        ComPtr<IBox> box;
        if (d && SUCCEEDED(d->GetBox(&box)) && box) {
            double z0, z1;
            box->GetBoxCoord(&b.x0, &b.y0, &z0, &b.x1, &b.y1, &z1);
        }
        return b;
    }
    Box2 DrawingBox() {
        Box2 all;
        for (auto& o : Live()) {
            Box2 b = BoxOf(o.Get());
            all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
        }
        return all;
    }

    // Takes back exactly one step, so a test that expects an empty drawing afterwards also proves
    // that the whole run was a single step.
    void Undo() {
        ComPtr<IQnOperationStack> stack;
        session->GetOperationStack(&stack);
        ASSERT_TRUE(stack);
        ASSERT_EQ(stack->Undo(), S_OK);
    }

    ComPtr<IQnDbObjMgr> space;
};

// Three pages 100, 200 and 150 points wide, one short line at their left edge each.
void ThreePages(const char* file) {
    std::vector<std::function<void(cairo_t*)>> pages;
    for (int i = 0; i < 3; ++i) pages.push_back([](cairo_t* cr) { qn::testing::Line(cr, 0, 100, 10, 100); });
    cairo_surface_t* s = cairo_pdf_surface_create(file, 100, 100);
    cairo_t* cr = cairo_create(s);
    for (double w : {100.0, 200.0, 150.0}) {
        // The size must be set before anything is drawn on the page; cairo applies it to the
        // current page and those after it.
        cairo_pdf_surface_set_size(s, w, 100);
        // y = 100 is the bottom edge of a page 100 high, so the line starts at the page's lower
        // left corner, (0, 0) in PDF terms.
        qn::testing::Line(cr, 0, 100, 10, 100);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Dropping the last reference finishes the surface, which writes the end of the PDF; the file
    // is not complete before this.
    cairo_surface_destroy(s);
}

TEST_F(PdfImportCommand, PagesWithoutPickedPointsLieSideBySide) {
    ThreePages("three.pdf");
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // Answers left over from the first scale would otherwise be handed to the second run.
        ui->ClearPending();
        // Clearing the live status hides the first run's curves, so the count of 3 holds for each
        // scale.
        for (auto& o : Live()) o->ClearStatus(QNSTATUS_LIVE);
        Import("three.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0), SetText(IDC_PDFIMP_SCALE, scale == 1 ? L"1" : L"2"), SelectAll()});
        auto curves = LiveOf<IQnPointCurve>();
        ASSERT_EQ(curves.size(), 3u);
        std::vector<double> starts;
        for (auto& c : curves) {
            double x, y, z;
            c->GetStaXYZ(&x, &y, &z);
            starts.push_back(x);
            EXPECT_NEAR(y, 0, 1e-6) << "no page is shifted along Y";
        }
        // Sorted because the order in which the pages are stored is not part of the rule.
        std::sort(starts.begin(), starts.end());
        EXPECT_NEAR(starts[0], 0, 1e-4);
        // Each page starts where the widths before it end: 100 points is 35.28 mm and 100 + 200
        // points is 105.83 mm, both times the scale. The last page's 150 points shift nothing.
        EXPECT_NEAR(starts[1], scale * 100 * kMmPerPt, 1e-3);
        EXPECT_NEAR(starts[2], scale * 300 * kMmPerPt, 1e-3);
    }
}

TEST_F(PdfImportCommand, EveryPageIsPlacedAtItsOwnPickedPointWithItsOutline) {
    ThreePages("three.pdf");
    ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute("three.pdf").string())));
    ui->Push(ScriptedAnswer::DialogRun(IDD_PDF_IMPORT, {Check(IDC_PDFIMP_PICKPOINT, 1), SelectAll(), Press(IDOK)}));
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    // With picked points, OK stores nothing yet; the pages wait for their clicks.
    EXPECT_TRUE(LiveOf<IQnPointCurve>().empty());
    // A bare cursor move must not place a page. Were it taken as a point, (5, 5) would show up
    // among the starts.
    Feed(Input::MoveTo(5, 5));
    // One click per page, three in all. Each page's line begins at its lower left corner, so the
    // curve's start is the picked point itself.
    Feed(Input::At(100, 50));
    Feed(Input::At(300, 70));
    Feed(Input::At(-40, -30));
    auto curves = LiveOf<IQnPointCurve>();
    ASSERT_EQ(curves.size(), 3u);
    std::vector<std::pair<double, double>> starts;
    for (auto& c : curves) {
        double x, y, z;
        c->GetStaXYZ(&x, &y, &z);
        starts.push_back({x, y});
    }
    std::sort(starts.begin(), starts.end());
    EXPECT_NEAR(starts[0].first, -40, 1e-6);
    EXPECT_NEAR(starts[0].second, -30, 1e-6);
    EXPECT_NEAR(starts[1].first, 100, 1e-6);
    EXPECT_NEAR(starts[2].first, 300, 1e-6);
    EXPECT_NEAR(starts[2].second, 70, 1e-6);
    // Esc on the first page's point of a new run: nothing more is stored.
    ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute("three.pdf").string())));
    // The point option is not set again: it was kept from the run above, so this run asks for a
    // point too and Esc has something to cancel.
    ui->Push(ScriptedAnswer::DialogRun(IDD_PDF_IMPORT, {Press(IDOK)}));
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    Feed(Input::Escape());
    EXPECT_EQ(LiveOf<IQnPointCurve>().size(), 3u);
}

TEST_F(PdfImportCommand, ATurnedPageComesUprightAndFillsItsPage) {
    // The line runs from the lower left to the upper right corner, so its box is the whole page
    // and its start tells which corner went where.
    ASSERT_TRUE(qn::testing::WritePdf("upright.pdf", 200, 100, {[](cairo_t* cr) {
        qn::testing::Line(cr, 0, 100, 200, 0);   // corner to corner
    }}));
    ASSERT_TRUE(qn::testing::TurnPages("upright.pdf", "turned.pdf"));
    Import("turned.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0)});
    auto curves = LiveOf<IQnPointCurve>();
    ASSERT_EQ(curves.size(), 1u);
    // The turn swaps the sides: 200 x 100 points become 100 x 200, or 35.28 x 70.56 mm. A box that
    // started below zero would mean the turn was made without shifting the page back.
    const Box2 b = BoxOf(curves[0].Get());
    EXPECT_NEAR(b.x0, 0, 1e-4);
    EXPECT_NEAR(b.y0, 0, 1e-4);
    EXPECT_NEAR(b.x1, 100 * kMmPerPt, 1e-3) << "the turned page is 100 points wide";
    EXPECT_NEAR(b.y1, 200 * kMmPerPt, 1e-3);
    // Turned clockwise: the unturned lower left corner is now the upper left one.
    double x, y, z;
    // A clockwise turn takes (x, y) to (y, 200 - x) in points, so the start (0, 0) lands at (0,
    // 200). The box alone could not tell this from a turn the other way.
    curves[0]->GetStaXYZ(&x, &y, &z);
    EXPECT_NEAR(x, 0, 1e-4);
    EXPECT_NEAR(y, 200 * kMmPerPt, 1e-3);
}

TEST_F(PdfImportCommand, DashesMergeIntoOneLineOfTheImportLineType) {
    ASSERT_TRUE(qn::testing::WritePdf("dashes.pdf", 200, 100, {[](cairo_t* cr) {
        // Dash 2 and gap 1 repeat every 3 points: starts at 10, 13, 16, 19 and 22, the last dash
        // ending at 24. The second row has only 10 to 12 and 13 to 15, too few to be merged.
        qn::testing::Dashed(cr, 10, 50, 24, 50, 2, 1);   // five dashes
        qn::testing::Dashed(cr, 10, 80, 15, 80, 2, 1);   // two dashes
    }}));
    Import("dashes.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0), Check(IDC_PDFIMP_MERGE, 1)});
    auto curves = LiveOf<IQnPointCurve>();
    ASSERT_EQ(curves.size(), 3u) << "one merged line and the two short dashes";
    int merged = 0;
    for (auto& c : curves) {
        ComPtr<IQnAttribData> a;
        QueryTo<IQnDbEntity>(c.Get())->GetAttData(&a);
        ComPtr<IQnLineType> lt;
        a->get_LineType(&lt);
        qn::Bstr name;
        if (lt) lt->get_Name(name.Out());
        // The two unmerged dashes are passed over here; a missing line type leaves the name empty
        // and is passed over as well.
        if (name.Str() != L"PDF IMPORT") continue;
        ++merged;
        double scale = 0;
        a->get_LineTypeScale(&scale);
        // The scale follows the dash length found on the page: 2 points are 0.7056 mm, and over
        // 0.8 that gives about 0.882.
        EXPECT_NEAR(scale, 2 * kMmPerPt / 0.8, 1e-4);
        double length = 0;
        c->GetLength(&length);
        // The merged line spans from the first dash's start to the last one's end, gaps included:
        // 24 - 10 = 14 points, not the 10 points of ink.
        EXPECT_NEAR(length, 14 * kMmPerPt, 1e-4);
    }
    EXPECT_EQ(merged, 1);
    // A second run finds the line type (any letter case) and makes no other.
    ComPtr<IQnDbObjMgr> types;
    db->GetLineTypeMgr(&types);
    LONG before = 0;
    // Counted after the first run, which has already made sure that the line type exists.
    types->GetStatusCount(QNSTATUS_LIVE, &before);
    Import("dashes.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0), Check(IDC_PDFIMP_MERGE, 1)});
    LONG after = 0;
    types->GetStatusCount(QNSTATUS_LIVE, &after);
    EXPECT_EQ(after, before);
}

TEST_F(PdfImportCommand, CurvesAndArcsJoinWhereTheyMeet) {
    ASSERT_TRUE(qn::testing::WritePdf("join.pdf", 200, 200, {[](cairo_t* cr) {
        // The three pieces share end points: (10, 100) to (50, 100) to (50, 150), then the arc
        // round (100, 150) up to (100, 100). That is one chain with four vertices.
        qn::testing::Line(cr, 10, 100, 50, 100);
        qn::testing::Line(cr, 50, 100, 50, 150);     // meets the first at its end
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 100, 150, 50, 3.14159265358979323846, 1.5 * 3.14159265358979323846);   // from (50, 150)
        cairo_stroke(cr);
    }}));
    Import("join.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0), Check(IDC_PDFIMP_JOIN, 1)});
    auto curves = LiveOf<IQnPointCurve>();
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_TRUE(LiveOf<IQnGeArc>().empty()) << "the arc is part of the curve";
    LONG n = 0;
    curves[0]->get_VertexCount(&n);
    EXPECT_EQ(n, 4);
    double bulges = 0;
    // An open curve of n vertices has n - 1 segments, hence the bound. Sizes are added because a
    // bulge's sign depends on the direction in which the chain was joined.
    for (LONG i = 0; i + 1 < n; ++i) {   // the bulges of the segments
        double b = 0;
        curves[0]->GetBulge(i, &b);
        bulges += std::fabs(b);
    }
    // A bulge is the tangent of a quarter of the arc's angle: 90 / 4 = 22.5 degrees gives 0.4142.
    // The straight segments add 0.
    EXPECT_NEAR(bulges, std::tan(3.14159265358979323846 / 8), 1e-3) << "one quarter arc";
}

TEST_F(PdfImportCommand, AsBlockOnePageIsOneBlockInOneUndoStep) {
    ASSERT_TRUE(qn::testing::WritePdf("block.pdf", 200, 100, {[](cairo_t* cr) {
        qn::testing::Line(cr, 10, 90, 110, 90);
        qn::testing::Box(cr, 20, 20, 10, 10);
        qn::testing::Text(cr, 50, 50, "Block");
    }}));
    // Taken before the run, so the check below measures this import alone, whatever steps the
    // setup left.
    const LONG steps = UndoSteps();
    Import("block.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0), Check(IDC_PDFIMP_ASBLOCK, 1)});
    auto refs = LiveOf<IQnDbBlockRef>();
    ASSERT_EQ(refs.size(), 1u);
    // The reference is the sole live object in the paper; the line, the box and the text live in
    // the definition, which accounts for the 3 counted there.
    EXPECT_EQ(Live().size(), 1u);
    ComPtr<IQnDbBlockDef> def;
    refs[0]->get_BlockDef(&def);
    ASSERT_TRUE(def);
    LONG content = 0;
    QueryTo<IQnDbObjColl>(def.Get())->GetStatusCount(QNSTATUS_LIVE, &content);
    EXPECT_EQ(content, 3);
    // Starts at -1 so that a call which leaves the value alone cannot pass as a rotation of 0.
    double rotation = -1;
    refs[0]->get_Rotation(&rotation);
    EXPECT_EQ(rotation, 0);
    EXPECT_EQ(UndoSteps(), steps + 1);
    Undo();
    EXPECT_TRUE(Live().empty());
}

TEST_F(PdfImportCommand, TheRunUndoesAsOneAndABlankPageSaysSo) {
    ASSERT_TRUE(qn::testing::WritePdf("blank.pdf", 100, 100, {[](cairo_t* cr) { qn::testing::Line(cr, 1, 1, 9, 9); },
                                                              [](cairo_t*) {},
                                                              [](cairo_t* cr) { qn::testing::Line(cr, 1, 1, 9, 9); }}));
    // The blank page in the middle raises its message during the import, after the dialog has
    // closed, and the run goes on to the third page.
    Import("blank.pdf", {SelectAll()}, {ScriptedAnswer::Box(IDOK, kStrPageEmpty)});
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrPageEmpty), 1);
    auto curves = LiveOf<IQnPointCurve>();
    ASSERT_EQ(curves.size(), 2u);
    double x = 0, y, z;
    for (auto& c : curves) {
        double cx;
        c->GetStaXYZ(&cx, &y, &z);
        // The larger start belongs to the third page: two widths of 100 points plus the line's own
        // 1 point, 201 points or 70.91 mm.
        x = std::max(x, cx);
    }
    EXPECT_NEAR(x, (200 + 1) * kMmPerPt, 1e-3) << "the blank page's width counts";
    Undo();
    EXPECT_TRUE(Live().empty()) << "both pages in one undo step";
}

TEST_F(PdfImportCommand, PicturesOfTheSameFileGetFilesOfTheirOwn) {
    ASSERT_TRUE(qn::testing::WritePdf("pic.pdf", 100, 100, {[](cairo_t* cr) { qn::testing::Picture(cr, 10, 10, 40, 20); }}));
    Import("pic.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0), Check(IDC_PDFIMP_OPTION_E, 1)});
    // Same file, same page and same options as the run before, so any name derived from these
    // alone would clash.
    Import("pic.pdf", {Check(IDC_PDFIMP_PICKPOINT, 0), Check(IDC_PDFIMP_OPTION_E, 1)});
    ComPtr<IQnDbObjMgr> images;
    db->GetImageDefMgr(&images);
    auto defs = qn::images::LiveDefinitions(images);
    // The second run neither reuses nor replaces the first one's definition: there are two, with
    // different paths, both present on disk, and one reference for each run.
    ASSERT_EQ(defs.size(), 2u);
    const std::wstring a = qn::images::DefinitionPath(defs[0]), b = qn::images::DefinitionPath(defs[1]);
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::filesystem::exists(qn::ToUtf8(a)));
    EXPECT_TRUE(std::filesystem::exists(qn::ToUtf8(b))) << "the renamed definition's file is made";
    EXPECT_EQ(LiveOf<IQnDbImageRef>().size(), 2u);
}

TEST_F(PdfImportCommand, RefusalsEndTheCommandAndChangeNothing) {
    { std::ofstream("notes.txt") << "text"; }
    { std::ofstream("broken.pdf") << "no pdf"; }
    ASSERT_TRUE(qn::testing::WritePdf("one.pdf", 100, 100, {[](cairo_t* cr) { qn::testing::Line(cr, 1, 1, 9, 9); }}));
    // The file chooser cancelled.
    ui->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    // A cancelled chooser is a normal end, so the command still returns S_OK; the other refusals
    // below do the same.
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    // Not a PDF by name.
    ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute("notes.txt").string())));
    ui->Push(ScriptedAnswer::Box(IDOK, kStrNotPdfFile));
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrNotPdfFile), 1);
    // A ".pdf" that does not open: the dialog cancels itself.
    ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute("broken.pdf").string())));
    // No dialog answer is queued for this file. The dialog has to end itself, as the command would
    // otherwise ask for an answer that the script does not hold.
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    // No page chosen, then a scale of 0: the dialog stays; then cancelled.
    ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute("one.pdf").string())));
    // Row -1 leaves no page selected, so the first OK is refused. Row 0 cures that and the scale
    // of 0 causes the second refusal. Cancel is reachable only because neither OK closed the
    // dialog.
    ui->Push(ScriptedAnswer::DialogRun(IDD_PDF_IMPORT, {Row(IDC_PDFIMP_PAGES, -1), Press(IDOK), Row(IDC_PDFIMP_PAGES, 0),
                                                         SetText(IDC_PDFIMP_SCALE, L"0"), Press(IDOK), Press(IDCANCEL)}));
    ui->Push(ScriptedAnswer::Box(IDOK, kStrNoPageSelected));
    ui->Push(ScriptedAnswer::Box(IDOK, kStrScaleNotPositive));
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrNoPageSelected), 1);
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrScaleNotPositive), 1);
    // Checked once at the end, so it covers all the refusals above together.
    EXPECT_TRUE(Live().empty());
    // Nothing may be left in the queue: a leftover answer would mean that a question expected
    // above was not asked.
    EXPECT_EQ(ui->Pending(), 0u);
}

TEST_F(PdfImportCommand, ALineTypeOfTheNameInOtherLettersIsTheOneUsed) {
    ComPtr<IQnDbObjMgr> types;
    db->GetLineTypeMgr(&types);
    ComPtr<IQnDbObject> last, mine;
    // Cloning an existing line type gives a complete object to rename, without building a pattern
    // by hand.
    ASSERT_EQ(types->GetTail(&last), S_OK);
    ASSERT_EQ(last->Clone(&mine), S_OK);
    QueryTo<IQnLineType>(mine.Get())->put_Name(qn::Bstr(L"pdf import").Get());
    // The clone joins the table through an add operation, so the import finds it like any other
    // line type there.
    ComPtr<IQnDbOptAdd> add;
    ASSERT_EQ(CreateAddOperation(&add), S_OK);
    add->put_DataBase(db);
    add->SetContainer(types);
    add->SetObject(mine);
    ASSERT_EQ(add->Do(), S_OK);
    // Counted with the clone already in place; an import that compared names with case would add
    // one more.
    LONG before = 0;
    types->GetStatusCount(QNSTATUS_LIVE, &before);
    ASSERT_TRUE(qn::testing::WritePdf("dashes.pdf", 200, 100, {[](cairo_t* cr) { qn::testing::Dashed(cr, 10, 50, 24, 50, 2, 1); }}));
    Import("dashes.pdf", {Check(IDC_PDFIMP_MERGE, 1)});
    auto curves = LiveOf<IQnPointCurve>();
    ASSERT_EQ(curves.size(), 1u);
    ComPtr<IQnAttribData> a;
    QueryTo<IQnDbEntity>(curves[0].Get())->GetAttData(&a);
    ComPtr<IQnLineType> lt;
    a->get_LineType(&lt);
    // Compares the objects themselves, not their names, so a second type with an equal name would
    // not pass.
    EXPECT_EQ(QueryTo<IQnDbObject>(lt.Get()).Get(), mine.Get());
    LONG after = 0;
    types->GetStatusCount(QNSTATUS_LIVE, &after);
    EXPECT_EQ(after, before);
}

TEST_F(PdfImportCommand, TheOptionsComeBackInTheNextRun) {
    ThreePages("three.pdf");
    // These values are stored by the OK that Import presses at the end; the run below reads them
    // from a fresh dialog.
    Import("three.pdf", {SetText(IDC_PDFIMP_SCALE, L"2.5"), {DialogAction::SetText, IDC_PDFIMP_ROTATION, L"45", 0},
                         Check(IDC_PDFIMP_JOIN, 1), Check(IDC_PDFIMP_OPTION_C, 0), Check(IDC_PDFIMP_OUTPUT_BLACK, 1)});
    DialogAction look;
    look.kind = DialogAction::Custom;
    std::wstring seen;
    // Captures by reference, which holds because the dialog runs inside RunCommand, while the
    // locals are still alive.
    look.run = [&](qn::ui::Dialog& d) {
        seen = d.GetDlgItemText(IDC_PDFIMP_SCALE) + L" " + std::to_wstring(d.IsDlgButtonChecked(IDC_PDFIMP_JOIN)) +
               std::to_wstring(d.IsDlgButtonChecked(IDC_PDFIMP_OPTION_C)) +
               std::to_wstring(d.IsDlgButtonChecked(IDC_PDFIMP_OUTPUT_BLACK)) + L" " +
               d.Combo(IDC_PDFIMP_ROTATION)->GetWindowText();
        return std::wstring();
    };
    ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute("three.pdf").string())));
    // Queued by hand and not through Import, whose resets would overwrite the very options being
    // looked at. Cancel comes after the look, as it ends the dialog.
    ui->Push(ScriptedAnswer::DialogRun(IDD_PDF_IMPORT, {look, Press(IDCANCEL)}));
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    // Read as scale 2.5, then join on, option C off and black output on, then rotation 45.
    EXPECT_EQ(seen, L"2.5 101 45");
}

TEST_F(PdfImportCommand, AProtectedFileOpensOnlyThroughThePasswordManager) {
    ASSERT_TRUE(qn::testing::WritePdf("open.pdf", 100, 100, {[](cairo_t* cr) { qn::testing::Line(cr, 1, 1, 9, 9); }}));
    // Needs qpdf on the path; without it the test stops here instead of passing on a file that was
    // never made.
    ASSERT_EQ(std::system("qpdf --encrypt secret owner 256 -- open.pdf locked.pdf >/dev/null 2>&1"), 0);
    // This host's password manager knows no password: the file does not open, the dialog
    // ends itself without a message of the command's, and nothing is stored.
    ui->Push(ScriptedAnswer::File(qn::FromUtf8(std::filesystem::absolute("locked.pdf").string())));
    // As with the broken file, no dialog answer is queued, so the dialog must end without one.
    ASSERT_EQ(RunCommand(L"QN_PDF_IMPORT", CLSID_QnPDFImport), S_OK);
    EXPECT_TRUE(Live().empty());
    // The name check passes for this file, so the message about the name would be the wrong one
    // here.
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrNotPdfFile), 0);
}

// Whole angles carry no decimal part, and dropping it must not eat the zeros of 90 or 180. 22.5 is
// exact as a float, so its text needs no rounding.
TEST(PdfImportDialogRules, RotationTextAndPdfFiles) {
    EXPECT_EQ(FormatRotation(90), L"90");
    EXPECT_EQ(FormatRotation(22.5f), L"22.5");
    EXPECT_EQ(FormatRotation(0), L"0");
    EXPECT_EQ(FormatRotation(180), L"180");
    // Upper case on purpose: the extension check must ignore case, and the file is really written
    // because existence is checked too.
    ASSERT_TRUE(qn::testing::WritePdf("Upper.PDF", 10, 10, {[](cairo_t*) {}}));
    EXPECT_TRUE(IsExistingPdfFile(L"Upper.PDF"));
    EXPECT_FALSE(IsExistingPdfFile(L"missing.pdf"));
    EXPECT_FALSE(IsExistingPdfFile(L""));
}

}  // namespace
}  // namespace qn::pdfimport
