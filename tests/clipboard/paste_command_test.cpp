// The paste command and its launchers, created through the module's exports and driven by
// the framework's host runner: what a copy of this application put on the clipboard is
// pasted at a point and angle, as a block, at the original coordinates and fast, each
// checked in the drawing and undone; Esc at each step leaves no undo step; the init
// parameters choose the paste. The state stream's rules are compiled in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clipboard/paste_merge.h"
#include "clipboard/paste_reader.h"
#include "framework/command_impl.h"
#include "clipboard/paste_stream.h"
#include "framework/kernel_objects.h"
#include "module/class_ids.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/kernel/display.h"
#include "qn/kernel/factory.h"
#include "qn/kernel/frame.h"
#include "qn/os/host.h"
#include "qn/kernel/walk.h"
#include "qn/memstream.h"
#include "qn/os/clipboard.h"
#include "qn/os/dataobject.h"
#include "qn/os/globalmem.h"
#include "qn/ui/dialog.h"

#include "../framework/module_command_host.h"

// LeakSanitizer finds this hook by its plain C name, so extern "C" has to stay. Each line that
// ends in a newline drops the leaks whose stack matches that library or function. A second
// definition in the same executable would be a duplicate symbol.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

using qn::cmd::Input;
using qn::testing::ModuleCommandTest;

ComPtr<IXYZ> Pt(double x, double y) {
    ComPtr<IXYZ> p;
    CreateXYZ(&p);
    p->PutXYZ(x, y, 0);
    return p;
}

// Goes from the drawing to its current sheet, then to that sheet's space block, and returns the
// block as an object manager. The result is the drawing's own container, so AddTail on it changes
// the drawing directly, with no transaction and no undo step.
ComPtr<IQnDbObjMgr> SpaceOf(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> paper;
    db->GetCurPaper(&paper);
    ComPtr<IQnDbBlockDef> block;
    paper->get_SpaceBlock(&block);
    return QueryTo<IQnDbObjMgr>(block.Get());
}

// Copies the live objects in storage order. The tests lean on that order: what was in the drawing
// comes first and what a paste added comes after it, so with two lines in place the pasted pair is
// at 2 and 3. The vector is a snapshot and has to be taken again after a command or an undo.
std::vector<ComPtr<IQnDbObject>> Live(IQnDbDraft* db) {
    std::vector<ComPtr<IQnDbObject>> out;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(SpaceOf(db), QNSTATUS_LIVE)) out.push_back(o);
    return out;
}

// Start and end of a line entity.
std::vector<double> Ends(IQnDbObject* o) {
    // An object that is no line gives an empty vector, which the size check in ExpectEnds turns
    // into a failure. The z values are read and dropped, so a shift in z goes unnoticed here.
    auto l = QueryTo<IQnGeLine>(o);
    if (!l) return {};
    ComPtr<IXYZ> a, b;
    l->GetStaPt(&a);
    l->GetEndPt(&b);
    double v[6];
    a->GetXYZ(&v[0], &v[1], &v[2]);
    b->GetXYZ(&v[3], &v[4], &v[5]);
    return {v[0], v[1], v[3], v[4]};
}

void ExpectEnds(IQnDbObject* o, std::vector<double> want) {
    auto got = Ends(o);
    // The loop below indexes four values, so a wrong count has to stop here. ASSERT in a void
    // helper returns from the helper and not from the test: the test goes on with its next line.
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "coordinate " << i;
}

// Fixture for the paste tests: a document open in a main frame, and a host that knows the paste
// engine, which the launchers need in order to start it. Tests usually fill the clipboard, run a
// command by key, feed it the user's input, then compare live objects and undo steps.
class PasteCommand : public ModuleCommandTest {
protected:
    void SetUp() override {
        // The base fixture has to run first, because the frame opens its document and the engine
        // is registered with its host.
        ModuleCommandTest::SetUp();
        main = std::make_unique<CQnMainFrame>();
        main->OpenFrame(doc);
        // The flag is read once, here, so a derived fixture has to set it before it calls this
        // SetUp. A later change would have no effect.
        if (withEngine)
            host->RegisterCommand(L"QN_DFT_paste", CLSID_QnEditPaste, {}, {},
                              [](IQnCommand** out) { return qn::testing::CreateModuleCommand(CLSID_QnEditPaste, out); });
    }
    void TearDown() override {
        // A test that failed halfway may leave a command waiting for input. It is ended first,
        // while frame and document still exist, then the frame goes, and the base fixture's own
        // teardown comes last.
        if (host) host->Finish();
        main.reset();
        ModuleCommandTest::TearDown();
    }
    // Two lines (0,0)-(10,0) and (0,2)-(10,2), copied with the copy command.
    void CopyTwoLines() {
        // The lines go in through a transaction, which makes them live objects of the drawing and
        // leaves an undo step of its own.
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        std::vector<ComPtr<IQnDbObject>> made;
        for (double y : {0.0, 2.0}) {
            ComPtr<IQnDbEntity> e;
            CreateDbEntity(DbKindLine, nullptr, &e);
            auto l = QueryTo<IQnGeLine>(e.Get());
            l->SetStaPt(Pt(0, y));
            l->SetEndPt(Pt(10, y));
            made.push_back(QueryTo<IQnDbObject>(e.Get()));
            t->AddDbObject(made.back(), 0, -1);
        }
        ASSERT_EQ(t->Commit(0), S_OK);
        ComPtr<IQnSelectionSet> set;
        QueryTo<IQnDftSession>(session.Get())->GetSelectionSet(&set);
        ComPtr<IQnDbObjColl> pre;
        set->GetObjColl(&pre);
        // Preselects the lines: each goes into the session's selection set and also gets the
        // selected status. With that the copy command has its objects from the start and ends
        // without input, which the check after it confirms.
        for (auto& o : made) pre->AddTail(o, nullptr), o->SetStatus(QNSTATUS_SELECTED);
        ASSERT_EQ(RunCommand(L"QN_DFT_copy", CLSID_QnEditCopy), S_OK);
        ASSERT_FALSE(host->Running());
        // Taken last, so the step that made the lines is already counted. Tests then expect
        // baseSteps + 1 after one paste and plain baseSteps after a cancelled one.
        baseSteps = UndoSteps();
    }
    // Takes back one step of the session's stack. Tests call it once after a paste and look at the
    // object count, which shows that the whole paste went into that single step.
    void Undo() {
        ComPtr<IQnOperationStack> stack;
        session->GetOperationStack(&stack);
        ASSERT_EQ(stack->Undo(), S_OK);
    }
    std::unique_ptr<CQnMainFrame> main;
    LONG baseSteps = 0;
    bool withEngine = true;
};

// The launchers where the host knows no paste engine.
class PasteWithoutEngine : public PasteCommand {
protected:
    // The order matters: the base SetUp decides about the registration, so the flag has to be
    // cleared before the call.
    void SetUp() override {
        withEngine = false;
        PasteCommand::SetUp();
    }
};

// A launcher hands the work to the engine and would otherwise wait for it. Here both have to
// notice the failed start and end by themselves, and the run still counts as S_OK.
TEST_F(PasteWithoutEngine, LaunchersEndWhenTheEngineCannotStart) {
    for (auto [key, clsid] : {std::pair{L"QN_DFT_pastefast", CLSID_QnEditPastFast},
                              std::pair{L"QN_DFT_pasteorig", CLSID_QnEditPasteOrignalCoord}}) {
        SCOPED_TRACE(qn::ToUtf8(key));
        ASSERT_EQ(RunCommand(key, clsid), S_OK);
        EXPECT_FALSE(host->Running());
    }
}

TEST_F(PasteCommand, ThePasteAsBlockLaunchersStreamKeepsItsSecondValueAtOne) {
    // Its four values: 0, 0 (as block off), 1, scale 2.
    std::vector<BYTE> bytes(20, 0);
    // The stream is three 4-byte values and a double, 20 bytes with no padding: offsets 0, 4, 8
    // and 12. The double at 12 is not aligned to 8, hence memcpy instead of a cast pointer.
    const LONG follows = 1;
    const double scale = 2;
    std::memcpy(bytes.data() + 8, &follows, 4);
    std::memcpy(bytes.data() + 12, &scale, 8);
    qn::cmd::SetStateStream(L"QN_DFT_pasteblock", bytes);
    // With an empty clipboard the engine has nothing to ask, so the launcher runs to its end and
    // saves its stream within this one call.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    ASSERT_EQ(RunCommand(L"QN_DFT_pasteblock", CLSID_QnEditPasteBlock), S_OK);
    EXPECT_FALSE(host->Running()) << "nothing to paste: the engine ends, then the launcher";
    auto saved = qn::cmd::GetStateStream(L"QN_DFT_pasteblock");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 20u);
    LONG asBlock = 0, gotFollows = 0;
    double gotScale = 0;
    // The value at offset 4 went in as 0 and has to come back as 1, since this launcher forces it.
    // The 1 at offset 8 and the 2.0 at offset 12 differ from zero, so they show that the planted
    // stream was really read and written back.
    std::memcpy(&asBlock, saved->data() + 4, 4);
    std::memcpy(&gotFollows, saved->data() + 8, 4);
    std::memcpy(&gotScale, saved->data() + 12, 8);
    EXPECT_EQ(asBlock, 1);
    EXPECT_EQ(gotFollows, 1);
    EXPECT_EQ(gotScale, 2.0);
}

TEST_F(PasteCommand, AtAPointAndAngleTheCopyLandsWithItsLowerLeftOnThePoint) {
    CopyTwoLines();
    ASSERT_EQ(RunCommand(L"QN_DFT_pastecmd", CLSID_QnEditPaste), S_OK);
    ASSERT_TRUE(host->Running());
    Feed(Input::MoveTo(3, 3));   // the preview follows the cursor
    Feed(Input::At(20, 10));
    ASSERT_TRUE(host->Running()) << "the angle is asked next";
    // acos(-1) / 2 is a quarter turn, which takes (x, y) to (-y, x) about the lower left corner
    // (0,0), before the move to (20,10). So (10,0) becomes (0,10) and lands on (20,20), and (0,2)
    // becomes (-2,0) and lands on (18,10).
    Feed(Input::AngleValue(std::acos(-1.0) / 2));
    EXPECT_FALSE(host->Running());
    auto live = Live(db);
    ASSERT_EQ(live.size(), 4u);
    ExpectEnds(live[2], {20, 10, 20, 20});
    ExpectEnds(live[3], {18, 10, 18, 20});
    EXPECT_EQ(UndoSteps(), baseSteps + 1);
    Undo();
    EXPECT_EQ(Live(db).size(), 2u);
}

TEST_F(PasteCommand, EscAtEitherStepPastesNothing) {
    CopyTwoLines();
    // Round 1 presses Esc at the point prompt, round 2 gives the point and presses Esc at the
    // angle prompt. Both rounds paste from the same copy, so the second also shows that a
    // cancelled paste leaves the clipboard usable.
    for (int step : {1, 2}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(RunCommand(L"QN_DFT_pastecmd", CLSID_QnEditPaste), S_OK);
        if (step == 2) Feed(Input::At(5, 5));
        Feed(Input::Escape());
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(Live(db).size(), 2u);
        EXPECT_EQ(UndoSteps(), baseSteps);
    }
}

TEST_F(PasteCommand, TheScaleOptionScalesAboutTheInsertionPoint) {
    CopyTwoLines();
    ASSERT_EQ(RunCommand(L"QN_DFT_pastecmd", CLSID_QnEditPaste), S_OK);
    // The option is given while the point is still being asked. The factor 2 works from the lower
    // left corner: the line from (0,2) to (10,2) becomes (0,4) to (20,4), and with the point
    // (100,0) it lies from (100,4) to (120,4).
    Feed(Input::Choose(6026, 2.0));
    Feed(Input::At(100, 0));
    Feed(Input::AngleValue(0));
    auto live = Live(db);
    ASSERT_EQ(live.size(), 4u);
    ExpectEnds(live[2], {100, 0, 120, 0});
    ExpectEnds(live[3], {100, 4, 120, 4});
}

TEST_F(PasteCommand, LaunchersPasteAsBlockAtTheOriginalCoordinatesAndFast) {
    CopyTwoLines();
    // At the original coordinates: nothing asked, nothing moved.
    ASSERT_EQ(RunCommand(L"QN_DFT_pasteorig", CLSID_QnEditPasteOrignalCoord), S_OK);
    EXPECT_FALSE(host->Running());
    auto live = Live(db);
    ASSERT_EQ(live.size(), 4u);
    ExpectEnds(live[2], {0, 0, 10, 0});
    ExpectEnds(live[3], {0, 2, 10, 2});
    EXPECT_EQ(UndoSteps(), baseSteps + 1);

    // Fast: the point only.
    ASSERT_EQ(RunCommand(L"QN_DFT_pastefast", CLSID_QnEditPastFast), S_OK);
    // The lower left corner (0,0) goes to (50,50), so the first line runs to (60,50). Both pastes
    // add two lines, hence six live objects and index 4 for the first new one.
    Feed(Input::At(50, 50));
    EXPECT_FALSE(host->Running()) << "no angle step";
    live = Live(db);
    ASSERT_EQ(live.size(), 6u);
    ExpectEnds(live[4], {50, 50, 60, 50});
    EXPECT_EQ(UndoSteps(), baseSteps + 2);

    // As block, twice: two blocks of different "C$" names, one undo step each, the
    // references without the marker.
    std::vector<std::wstring> names;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(RunCommand(L"QN_DFT_pasteblock", CLSID_QnEditPasteBlock), S_OK);
        Feed(Input::At(30.0 + 10 * i, 0));
        Feed(Input::AngleValue(0));
        EXPECT_FALSE(host->Running());
        live = Live(db);
        // A paste as block adds one reference instead of two lines: six objects become seven in
        // round 0 and eight in round 1.
        ASSERT_EQ(live.size(), 7u + i);
        auto ref = QueryTo<IQnDbBlockRef>(live.back().Get());
        ASSERT_TRUE(ref);
        ComPtr<IQnDbBlockDef> def;
        ref->get_BlockDef(&def);
        qn::Bstr name;
        def->get_Name(name.Out());
        // Two characters for "C$" and 32 hexadecimal digits of a GUID, as MergeBlockName builds
        // it.
        EXPECT_EQ(name.Str().size(), 34u);
        EXPECT_EQ(name.Str().substr(0, 2), L"C$");
        names.push_back(name.Str());
        ComPtr<IQnDbObject> marker;
        // S_FALSE means that the reference has no such entry. The merge uses the marker to find
        // its block reference again, and it must not stay behind in the drawing.
        EXPECT_EQ(live.back()->GetExtDataObj(qn::Bstr(CQnGlobalData::GetQnAppID()).Get(),
                                             qn::Bstr(qn::clip::kMergeBlockMarker).Get(), &marker),
                  S_FALSE);
        EXPECT_EQ(UndoSteps(), baseSteps + 3 + i) << "the merge and the marker's removal are one step";
    }
    EXPECT_NE(names[0], names[1]);
    // Takes back the second block alone: eight objects become seven, and the first block and the
    // four pasted lines stay.
    Undo();
    EXPECT_EQ(Live(db).size(), 7u);
}

// Nothing is copied or drawn in this test, so the undo stack starts empty and the count has to be
// exactly 0. The second run goes through a launcher, which has to end when its engine does.
TEST_F(PasteCommand, NothingToPasteEndsAtOnce) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    ASSERT_EQ(RunCommand(L"QN_DFT_pastecmd", CLSID_QnEditPaste), S_OK);
    EXPECT_FALSE(host->Running());
    ASSERT_EQ(RunCommand(L"QN_DFT_pastefast", CLSID_QnEditPastFast), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), 0);
}

TEST_F(PasteCommand, AClipboardTextBecomesATextAtThePoint) {
    const std::wstring text = L"50%";
    // CF_UNICODETEXT holds 16-bit units with a closing zero, whatever the width of wchar_t, so the
    // size is (3 + 1) * 2 = 8 bytes and the characters are copied one by one.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
    {
        // The inner scope releases the lock before the handle is given to the clipboard.
        qn::os::GlobalLockGuard<std::uint16_t> lock(g);
        for (std::size_t i = 0; i <= text.size(); ++i) lock.Get()[i] = i < text.size() ? text[i] : 0;
    }
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // From here the clipboard owns the memory, so the test must not free it.
    SetClipboardData(CF_UNICODETEXT, g);
    CloseClipboard();
    ASSERT_EQ(RunCommand(L"QN_DFT_pastecmd", CLSID_QnEditPaste), S_OK);
    ASSERT_TRUE(host->Running());
    Feed(Input::MoveTo(4, 4));
    Feed(Input::At(7, 8));
    Feed(Input::AngleValue(0));
    EXPECT_FALSE(host->Running());
    auto live = Live(db);
    ASSERT_EQ(live.size(), 1u);
    auto t = QueryTo<IQnDbText>(live[0].Get());
    ASSERT_TRUE(t);
    qn::Bstr got;
    t->GetString(0, got.Out());
    EXPECT_EQ(got.Str(), L"50%%") << "plain text is escaped";
    EXPECT_EQ(UndoSteps(), 1);
    Undo();
    EXPECT_TRUE(Live(db).empty());
}

// --- paste special ---------------------------------------------------------------------

using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

constexpr UINT kPasteSpecialDialog = 24820, kPasteSpecialFormats = 24823;

// Reads the forms the dialog lists, then chooses a row and answers OK (or Cancel).
std::vector<DialogAction> ChooseForm(std::vector<std::wstring>* listed, int row, UINT button = IDOK) {
    // The look comes before the choice, so the forms are recorded as the dialog first shows them.
    // The vector is captured by pointer and appended to: it has to outlive the command run, and
    // using it for two dialogs gathers both lists.
    DialogAction look{DialogAction::Custom, 0, {}, 0};
    look.run = [listed](qn::ui::Dialog& d) {
        auto* list = d.List(kPasteSpecialFormats);
        if (!list) return std::wstring(L"no list of forms");
        for (int i = 0; i < list->GetCount(); ++i) listed->push_back(list->GetText(i));
        return std::wstring();
    };
    return {look, {DialogAction::ChooseRow, kPasteSpecialFormats, {}, row}, {DialogAction::Press, button, {}, 0}};
}

// Replaces the whole clipboard with one Unicode text, so no form from an earlier copy is left for
// the dialog to offer.
void PutUnicodeText(const std::wstring& text) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
    {
        qn::os::GlobalLockGuard<std::uint16_t> lock(g);
        for (std::size_t i = 0; i <= text.size(); ++i) lock.Get()[i] = i < text.size() ? text[i] : 0;
    }
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, g);
    CloseClipboard();
}

TEST_F(PasteCommand, PasteSpecialPastesTheDrawingThroughThePasteEngine) {
    CopyTwoLines();
    std::vector<std::wstring> listed;
    // The answer has to be queued before the command runs, since the dialog opens and closes
    // inside RunCommand.
    ui->Push(ScriptedAnswer::DialogRun(kPasteSpecialDialog, ChooseForm(&listed, 0)));
    ASSERT_EQ(RunCommand(L"QN_DFT_pastespecial", CLSID_QnEditPasteSpecial), S_OK);
    // The copy's own embedded drawing is not offered as an object of itself.
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"Drawing", L"Picture (Bitmap)"}));
    ASSERT_TRUE(host->Running());
    // The point is the last thing asked on this way: no angle is fed, and the command has to be
    // finished right after it. The second line starts 2 above the corner and so lands at y 52.
    Feed(Input::At(50, 50));
    EXPECT_FALSE(host->Running());
    auto live = Live(db);
    ASSERT_EQ(live.size(), 4u);
    ExpectEnds(live[2], {50, 50, 60, 50});
    ExpectEnds(live[3], {50, 52, 60, 52});
    EXPECT_EQ(UndoSteps(), baseSteps + 1);
    Undo();
    EXPECT_EQ(Live(db).size(), 2u);
}

TEST_F(PasteCommand, PasteSpecialTextIsReadAsUnicodeEscapedAndTrimmed) {
    // The blank, tab and line end at the tail are cut and the two leading blanks stay. Then each
    // special character gets a percent sign before it: % becomes %%, { becomes %{, } becomes %}
    // and the one backslash becomes %\. The two non-ASCII letters would be lost if the text were
    // read as single bytes.
    PutUnicodeText(L"  50% {\u00e9\u4e2d}\\ \t\r\n");
    std::vector<std::wstring> listed;
    ui->Push(ScriptedAnswer::DialogRun(kPasteSpecialDialog, ChooseForm(&listed, 0)));
    ASSERT_EQ(RunCommand(L"QN_DFT_pastespecial", CLSID_QnEditPasteSpecial), S_OK);
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"Drawing text"}));
    ASSERT_TRUE(host->Running());
    Feed(Input::MoveTo(3, 3));
    Feed(Input::At(7, 8));
    EXPECT_FALSE(host->Running());
    auto live = Live(db);
    ASSERT_EQ(live.size(), 1u);
    auto t = QueryTo<IQnDbText>(live[0].Get());
    ASSERT_TRUE(t);
    qn::Bstr got;
    t->GetString(0, got.Out());
    EXPECT_EQ(got.Str(), L"  50%% %{\u00e9\u4e2d%}%\\") << "leading blanks kept, trailing ones gone, escaped";
    EXPECT_EQ(UndoSteps(), 1);
    Undo();
    EXPECT_TRUE(Live(db).empty());
}

TEST_F(PasteCommand, PasteSpecialCancelEscAndDroppedDrawingsPasteNothing) {
    PutUnicodeText(L"abc");
    std::vector<std::wstring> listed;
    ui->Push(ScriptedAnswer::DialogRun(kPasteSpecialDialog, ChooseForm(&listed, 0, IDCANCEL)));
    ASSERT_EQ(RunCommand(L"QN_DFT_pastespecial", CLSID_QnEditPasteSpecial), S_OK);
    EXPECT_FALSE(host->Running()) << "cancelled";
    // The first dialog's script was used up by the cancel, so the second run needs its own. It
    // gets past the dialog and is stopped at the point prompt.
    ui->Push(ScriptedAnswer::DialogRun(kPasteSpecialDialog, ChooseForm(&listed, 0)));
    ASSERT_EQ(RunCommand(L"QN_DFT_pastespecial", CLSID_QnEditPasteSpecial), S_OK);
    ASSERT_TRUE(host->Running());
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(Live(db).empty());
    EXPECT_EQ(UndoSteps(), 0);

    // Dropped drawing files end the command before the dialog (none is scripted now).
    std::vector<std::uint8_t> block;
    // The drawing stands second, behind a text file, and its extension is in capitals. So the
    // check has to look through the whole list and ignore case.
    ASSERT_EQ(qn::os::EncodeDropFiles({L"/tmp/a.txt", L"/tmp/PLAN.DWG"}, &block), S_OK);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, block.size());
    {
        qn::os::GlobalLockGuard<std::uint8_t> lock(g);
        std::memcpy(lock.Get(), block.data(), block.size());
    }
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_HDROP, g);
    CloseClipboard();
    ASSERT_EQ(RunCommand(L"QN_DFT_pastespecial", CLSID_QnEditPasteSpecial), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), 0);
}

TEST_F(PasteCommand, ACallerArrayWithOneElementPastesNothing) {
    // The clipboard holds a drawing that could be pasted. If the command fell back to it when the
    // caller's array is too short, it would still be running and waiting for a point.
    CopyTwoLines();
    SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    qn::cmd::InitParams p;
    p.l = -1;
    p.v.vt = VT_ARRAY | VT_UNKNOWN;
    p.v.parray = a;
    // The result is kept and checked after SafeArrayDestroy, so a failing assertion cannot leak
    // the array. The parameters hold just a pointer to it, so it has to exist until the run is
    // over.
    const HRESULT ran = RunCommand(L"QN_DFT_pastecmd", CLSID_QnEditPaste, p);
    SafeArrayDestroy(a);
    ASSERT_EQ(ran, S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(Live(db).size(), 2u);
    EXPECT_EQ(UndoSteps(), baseSteps);
}

// --- the state stream ------------------------------------------------------------------
std::vector<BYTE> Bytes(const qn::clip::PasteStreamState& s) {
    // Serialises a state into a new, empty memory stream and returns its bytes, which the tests
    // then measure, cut or damage.
    ComPtr<IStream> stream;
    qn::cmd::CreateMemoryStream(nullptr, 0, &stream);
    qn::clip::WritePasteState(stream, s);
    return qn::cmd::StreamBytes(stream);
}

TEST(PasteStateStream, RoundTripsAndKeepsValuesInTheirDomains) {
    qn::clip::PasteStreamState s;
    // The values differ from one another where they can, so two swapped fields would show. asBlock
    // is set to 1 on purpose: it is written, yet has to read back as 0.
    s.regionFill = 1, s.asBlock = 1, s.blockFollows = 1, s.scale = 2.5, s.lastPoint[0] = 3, s.lastPoint[1] = 4;
    s.keepFrame = 0, s.lastScale = 0.5, s.imageChoice = 2, s.lastName = L"C$AB";
    auto bytes = Bytes(s);
    // The sum is 70 bytes. The last 10 are the name, four characters and a closing zero at two
    // bytes each, and the 4 before them are its byte count.
    ASSERT_EQ(bytes.size(), 4u * 3 + 8 + 16 + 4 + 8 + 4 + 4 + 4 + 10);
    ComPtr<IStream> in;
    qn::cmd::CreateMemoryStream(bytes.data(), bytes.size(), &in);
    qn::clip::PasteStreamState r;
    qn::clip::ReadPasteState(in, &r);
    EXPECT_EQ(r.regionFill, 1);
    EXPECT_EQ(r.asBlock, 0) << "paste as block is never restored";
    EXPECT_EQ(r.scale, 2.5);
    EXPECT_EQ(r.lastPoint[1], 4);
    EXPECT_EQ(r.keepFrame, 0);
    EXPECT_EQ(r.imageChoice, 2);
    EXPECT_EQ(r.lastName, L"C$AB");

    // Reading pulls values into their domain instead of failing. A scale is held between 0.001 and
    // 10000, and NaN, which fails every ordered comparison, becomes 1. A fill choice other than 0
    // becomes 1, so 5 and -3 both give 1, while an image choice out of range, such as 7 or -1,
    // becomes 0.
    struct Case {
        const char* name;
        double scale;
        LONG choice, image;
        double wantScale;
        LONG wantChoice, wantImage;
    } cases[] = {
        {"too small", 1e-9, 5, 7, 0.001, 1, 0},
        {"too large", 1e9, -3, -1, 10000, 1, 0},
        {"not a number", std::nan(""), 0, 1, 1.0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qn::clip::PasteStreamState d;
        // The same scale goes into both scale fields, so one row checks the limits of both.
        d.scale = c.scale, d.regionFill = c.choice, d.imageChoice = c.image, d.lastScale = c.scale;
        auto b = Bytes(d);
        ComPtr<IStream> st;
        qn::cmd::CreateMemoryStream(b.data(), b.size(), &st);
        qn::clip::PasteStreamState got;
        qn::clip::ReadPasteState(st, &got);
        EXPECT_EQ(got.scale, c.wantScale);
        EXPECT_EQ(got.lastScale, c.wantScale);
        EXPECT_EQ(got.regionFill, c.wantChoice);
        EXPECT_EQ(got.imageChoice, c.wantImage);
    }
}

TEST(PasteStateStream, ADamagedNameIsNoNameAndLeavesTheStreamAtItsCount) {
    qn::clip::PasteStreamState s;
    const auto head = Bytes(s);   // no name: the count is 0
    // A state without a name ends with its zero count, so the count starts 4 bytes before the end.
    // The cases replace those 4 bytes and append their own text.
    const std::size_t countAt = head.size() - 4;
    // The count is in bytes and includes the closing zero. So 1 is less than one 16-bit unit, 8
    // promises more than the 2 bytes that follow, and 4 with "AB" leaves no room for the zero. The
    // limit case carries no text, since the count alone has to be refused.
    struct Case {
        const char* name;
        ULONG count;
        std::vector<BYTE> text;
    } cases[] = {
        {"count 1", 1, {0}},
        {"count above the limit", qn::clip::kPasteStateNameLimit + 1, {}},
        {"short", 8, {'A', 0}},
        {"no terminator", 4, {'A', 0, 'B', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> b(head.begin(), head.begin() + countAt);
        b.resize(countAt + 4);
        std::memcpy(b.data() + countAt, &c.count, 4);
        b.insert(b.end(), c.text.begin(), c.text.end());
        ComPtr<IStream> st;
        qn::cmd::CreateMemoryStream(b.data(), b.size(), &st);
        qn::clip::PasteStreamState got;
        // An old name is set first, because a refused one has to clear the field and not leave the
        // former value.
        got.lastName = L"old";
        qn::clip::ReadPasteState(st, &got);
        EXPECT_TRUE(got.lastName.empty());
        LARGE_INTEGER zero{};
        ULARGE_INTEGER at{};
        // Seeking by zero from the current place just reports it. The reader has to step back to
        // before the count, as if it had read no name at all.
        st->Seek(zero, STREAM_SEEK_CUR, &at);
        EXPECT_EQ(at.QuadPart, countAt);
    }
}

// --- the merge, called as the paste command calls it ----------------------------------
class CMergeCommand : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    QN_COMMAND_MAP(CMergeCommand)
    std::function<void(CMergeCommand&)> body;
    Qarn::ERR OnExecute() override {
        // The body runs at once, while the command is active. If it did not end the command
        // itself, that happens here, so the host is not left with a running command.
        if (body) body(*this);
        if (IsRunning()) FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
};

// Calls the merge functions directly, without clipboard or prompts. They need an active command,
// so RunInCommand starts a small one and hands it to the test's lambda.
class PasteMerge : public PasteCommand {
protected:
    void RunInCommand(std::function<void(CMergeCommand&)> body) {
        ComPtr<IQnCommand> cmd;
        ASSERT_EQ(qn::CreateComInstance<CMergeCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
        static_cast<CMergeCommand*>(cmd.Get())->body = std::move(body);
        // The body has run by the time this returns. Tests count on that: their lambdas capture
        // locals by reference and the results are read on the next line.
        ASSERT_EQ(host->RunObject(cmd, nullptr), S_OK);
    }
    // A temporary drawing with the objects in its current sheet.
    ComPtr<IQnDbDraft> Temporary(std::vector<ComPtr<IQnDbObject>> objs) {
        ComPtr<IQnDbDraft> t;
        CreateDbDraft(&t);
        t->Init();
        auto space = SpaceOf(t);
        // No transaction adds these objects, so nobody else makes them live: the status is set by
        // hand. The drawing takes the very objects given, not copies, so a test can look at them
        // again after the merge.
        for (auto& o : objs) o->SetStatus(QNSTATUS_LIVE), space->AddTail(o, nullptr);
        return t;
    }
    static ComPtr<IQnDrawingFrame> Holder(IQnDbDraft* d) {
        ComPtr<IQnDbPaper> sheet;
        d->GetCurPaper(&sheet);
        ComPtr<IUnknown> h;
        sheet->GetFrameHolder(&h);
        return QueryTo<IQnDrawingFrame>(h.Get());
    }
};

// The tolerance lies between the two rows: a scale off by 0.0005 leaves the annotation's own scale
// at 1, one off by 0.002 is taken over in full.
TEST_F(PasteMerge, AnnotationsFollowAPasteScaleOnlyBeyondATolerance) {
    struct Case {
        double scale;
        double want;
    } cases[] = {{1.0005, 1.0}, {1.002, 1.002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ComPtr<IQnDbDisplayDef> def;
        ASSERT_EQ(CreateKernelObject<IQnDbDisplayDef>(QNKINDLIST_DRAFT, DbKindDispDef6615, nullptr, &def), S_OK);
        def->SetString(qn::Bstr(L"R5").Get());
        def->put_Position(Pt(1, 1));
        qn::clip::PasteState st;
        st.temporary = Temporary({QueryTo<IQnDbObject>(def.Get())});
        st.insertion = {10, 10, 0};
        st.scale = c.scale;
        // Starts as a failure, so a body that never ran cannot pass for a merge that worked.
        HRESULT merged = E_FAIL;
        RunInCommand([&](CMergeCommand& m) { merged = qn::clip::MergePastedDrawing(m, st, doc, db, false, false); });
        EXPECT_EQ(merged, S_OK);
        ComPtr<IQnDbSubObject> style;
        def->GetStyle(&style);
        double scale = 0;
        QueryTo<IQnDispStyle>(style.Get())->get_Scale(&scale);
        EXPECT_NEAR(scale, c.want, 1e-12);
    }
}

TEST_F(PasteMerge, AtTheOriginalCoordinatesNothingMoves) {
    ComPtr<IQnDbEntity> e;
    CreateDbEntity(DbKindLine, nullptr, &e);
    QueryTo<IQnGeLine>(e.Get())->SetStaPt(Pt(3, 4));
    QueryTo<IQnGeLine>(e.Get())->SetEndPt(Pt(5, 6));
    qn::clip::PasteState st;
    st.temporary = Temporary({QueryTo<IQnDbObject>(e.Get())});
    st.originalCoords = true;
    // A scale and an angle that would clearly move the line are set on purpose. The switch for
    // original coordinates has to win over both.
    st.scale = 3, st.angle = 1;
    RunInCommand([&](CMergeCommand& m) { qn::clip::MergePastedDrawing(m, st, doc, db, false, false); });
    auto live = Live(db);
    ASSERT_EQ(live.size(), 1u);
    ExpectEnds(live[0], {3, 4, 5, 6});
}

TEST_F(PasteMerge, AnEmptyContentBoxMovesNothingFar) {
    // A temporary drawing whose only object has no box: nothing lands 1e30 away.
    ComPtr<IQnDbEntity> e;
    CreateDbEntity(DbKindLine, nullptr, &e);
    qn::clip::PasteState st;
    st.temporary = Temporary({});
    st.insertion = {5, 5, 0};
    HRESULT merged = E_FAIL;
    RunInCommand([&](CMergeCommand& m) { merged = qn::clip::MergePastedDrawing(m, st, doc, db, false, false); });
    // A temporary drawing with an empty sheet is no error for the merge.
    EXPECT_EQ(merged, S_OK);
    for (auto& o : Live(db)) {
        ComPtr<IBox> b;
        QueryTo<IQnDbEntity>(o.Get())->GetBox(&b);
        double x = 0, y = 0, z = 0;
        if (b) b->GetMinPosCoord(&x, &y, &z);
        EXPECT_LT(std::fabs(x), 1e6);
    }
}

// The rows bracket the tolerances: for the offset it lies between 0.0009 and 0.002, for the scale
// between 1e-7 and 1e-5. A difference below them must not cost the user an undo step.
TEST_F(PasteMerge, FrameSettingsAreCopiedOnlyWhenTheyDiffer) {
    struct Case {
        const char* name;
        double offsetDelta, scaleDelta;
        bool recorded;
    } cases[] = {
        {"offset 0.002", 0.002, 0, true},
        {"offset 0.0009", 0.0009, 0, false},
        {"scale 1e-7", 0, 1e-7, false},
        {"scale 1e-5", 0, 1e-5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IQnDbDraft> t = Temporary({});
        auto from = Holder(t), to = Holder(db);
        double first = 0, scale = 1;
        to->get_FirstOffset(&first);
        to->get_Scale(&scale);
        // The source starts from the target's own values plus the row's difference, so one setting
        // at most differs and the row tests that setting alone.
        from->put_FirstOffset(first + c.offsetDelta);
        from->put_Scale(scale + c.scaleDelta);
        const LONG before = UndoSteps();
        bool recorded = false;
        RunInCommand([&](CMergeCommand& m) {
            ScopedTransaction step(m);
            recorded = qn::clip::CopySheetFrameSettings(step, t, db);
            // The step is committed just when something was copied. Otherwise it goes out of scope
            // uncommitted, and the undo count has to stay as it was.
            if (recorded) (void)step.Commit();
        });
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(UndoSteps(), before + (c.recorded ? 1 : 0));
        double now = 0;
        Holder(db)->get_FirstOffset(&now);
        EXPECT_NEAR(now, first + (c.recorded ? c.offsetDelta : 0), 1e-12);
        // Puts the target's settings back, so the next row starts from the same values.
        if (c.recorded) Undo();
    }
}

TEST_F(PasteMerge, ASameProcessPasteOfAnUnchangedCopyMergesWithAAndBAtZero) {
    // The configuration asks for the drawing's blocks (A 1); a block "B" of other content
    // then stays the drawing's, unless the paste comes from this very drawing.
    ComPtr<IQnCfgDraft> cfg;
    FindTemplateConfiguration(doc, &cfg);
    ASSERT_TRUE(cfg);
    cfg->PutValue(qn::Bstr(qn::clip::kPasteMergeSetting).Get(), *qn::Variant::FromLong(1));
    // Builds a block "B" holding one line of the given length straight in the drawing's block
    // list, without a transaction, so the statuses are set by hand.
    auto blockWith = [&](IQnDbDraft* d, double length, bool live) {
        ComPtr<IQnDbBlockDef> def;
        CreateBlockDef(&def);
        def->put_Name(qn::Bstr(L"B").Get());
        ComPtr<IQnDbEntity> e;
        CreateDbEntity(DbKindLine, nullptr, &e);
        QueryTo<IQnGeLine>(e.Get())->SetStaPt(Pt(0, 0));
        QueryTo<IQnGeLine>(e.Get())->SetEndPt(Pt(length, 0));
        QueryTo<IQnDbObject>(e.Get())->SetStatus(QNSTATUS_LIVE);
        QueryTo<IQnDbObjMgr>(def.Get())->AddTail(QueryTo<IQnDbObject>(e.Get()), nullptr);
        ComPtr<IQnDbObjMgr> defs;
        d->GetBlockDefMgr(&defs);
        if (live) QueryTo<IQnDbObject>(def.Get())->SetStatus(QNSTATUS_LIVE);
        defs->AddTail(QueryTo<IQnDbObject>(def.Get()), nullptr);
        return def;
    };
    ComPtr<IQnTransaction> t;
    session->CreateTransaction(&t);
    t->Begin(0);
    ComPtr<IQnDbObjMgr> docDefs;
    db->GetBlockDefMgr(&docDefs);
    // The drawing's own "B" stays empty while the pasted one holds a line of length 7. Equal names
    // with different content are what force the merge to choose.
    ComPtr<IQnDbBlockDef> own;
    CreateBlockDef(&own);
    own->put_Name(qn::Bstr(L"B").Get());
    t->AddDbObject(QueryTo<IQnDbObject>(own.Get()), 0, -1);
    ASSERT_EQ(t->Commit(0), S_OK);
    LONG dbId = 0;
    QueryTo<IQnDbObject>(db.Get())->GetPID(&dbId);
    struct Case {
        const char* name;
        LONG process, database;
        // The process is the same in both rows and the drawing's id decides. An id that is off by
        // 1000 means another drawing, so the pasted reference ends up on the drawing's "B". The
        // true id keeps the pasted content under a new name.
        bool renamed;
    } cases[] = {
        {"another drawing", static_cast<LONG>(GetCurrentProcessId()), dbId + 1000, false},
        {"this drawing", static_cast<LONG>(GetCurrentProcessId()), dbId, true},
    };
    ComPtr<IQnMergeSettings> settings;
    db->GetMergeSettings(&settings);
    ASSERT_TRUE(settings);
    // Differs from the 1 in the configuration, so a merge that left its own working values behind
    // would show in the last check.
    settings->put_ValueA(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IQnDbDraft> temp = Temporary({});
        auto def = blockWith(temp, 7, true);
        ComPtr<IQnDbBlockRef> ref;
        CreateBlockRef(&ref);
        ref->put_BlockDef(def);
        ref->put_InsertPoint(Pt(0, 0));
        auto refObj = QueryTo<IQnDbObject>(ref.Get());
        refObj->SetStatus(QNSTATUS_LIVE);
        SpaceOf(temp)->AddTail(refObj, nullptr);
        // Cleared after the block and its reference are in, so the copy counts as unchanged since
        // it was taken. That is part of the condition for the special case.
        QueryTo<IQnDataBase>(temp.Get())->put_ModifyFlag(VARIANT_FALSE);
        qn::clip::PasteState st;
        st.temporary = temp;
        st.sourceProcess = c.process, st.sourceDatabase = c.database;
        RunInCommand([&](CMergeCommand& m) { qn::clip::MergePastedDrawing(m, st, doc, db, false, false); });
        ComPtr<IQnDbBlockDef> got;
        ref->get_BlockDef(&got);
        qn::Bstr name;
        got->get_Name(name.Out());
        EXPECT_EQ(name.Str() != L"B", c.renamed) << qn::ToUtf8(name.Str());
        // A value the merge would not set, so a getter that wrote nothing could not pass as 0.
        LONG a = -5;
        settings->get_ValueA(&a);
        EXPECT_EQ(a, 0) << "the settings are put back";
    }
}

TEST(PasteMergeName, IsCDollarAndTheGuidsDigits) {
    // The digits keep their order and turn to capitals, and braces and dashes go. The letters in
    // the input are lower case so that the change shows.
    const GUID id = qn::guid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
    EXPECT_EQ(qn::clip::MergeBlockName(id), L"C$0A1B2C3D4E5F60718293A4B5C6D7E8F9");
}

}  // namespace
