// Paste's building blocks against the real kernel: the block helpers, placement and
// recording, preparing a pasted drawing, and what paste makes of a bitmap, an OLE object
// or a text on the clipboard. The helpers (clipboard/paste_*.cpp) and the framework are
// compiled in (the module hides them); recording runs inside a test command driven by the
// framework's host runner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "clipboard/paste_blocks.h"
#include "clipboard/paste_content.h"
#include "clipboard/paste_placement.h"
#include "clipboard/paste_prepare.h"
#include "framework/command_helpers.h"
#include "framework/command_impl.h"
#include "framework/kernel_objects.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/frame.h"
#include "qn/kernel/walk.h"
#include "qn/os/dataobject.h"

#include "../framework/module_command_host.h"

// LeakSanitizer looks this function up by its unmangled name at run time, so it needs C linkage
// and must stay outside the anonymous namespace. Each newline-separated "leak:" entry silences
// leaks whose allocation stack has that text in a module or function name; other leaks are still
// reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

using qn::clip::PasteState;
using qn::testing::ModuleCommandTest;

// A drafting command whose OnExecute runs the test's body once.
class CPasteTestCommand : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CPasteTestCommand, IQnDragObj)
    std::function<void(CPasteTestCommand&)> body;
    // The body runs inside the running command, which is what the recording helpers need. The
    // result is ERR_OK whatever the body did, so a test must check outcomes within its body or
    // after Run.
    Qarn::ERR OnExecute() override {
        if (body) body(*this);
        // A body may have ended the command itself; the check keeps it from being finished twice.
        if (IsRunning()) FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    // These two exist to satisfy IQnDragObj: the tests here look at the drag flag and at recorded
    // objects, not at anything drawn.
    HRESULT Draw(IQnGiDevice*) override { return S_OK; }
    HRESULT Erase(IQnGiDevice*) override { return S_OK; }
};

// A null object, or a status query that fails without writing its output, reads as not live,
// because the flag starts at VARIANT_FALSE.
bool Live(IQnDbObject* o) {
    VARIANT_BOOL on = VARIANT_FALSE;
    if (o) o->JudgeStatus(QNSTATUS_LIVE, &on);
    return on != VARIANT_FALSE;
}

// Returns a vector so that one EXPECT_EQ compares and prints a whole point. The comparison is
// exact, so use it where the arithmetic gives exact doubles. The point must not be null.
std::vector<double> Coords(IXYZ* p) {
    double x = 0, y = 0, z = 0;
    p->GetXYZ(&x, &y, &z);
    return {x, y, z};
}

// Shared ground for the tests: small builders for lines, blocks, references and attached data, and
// Run for code that needs a command. The builders mostly return loose objects; an object becomes a
// live member of a drawing through Put.
class PasteHelpers : public ModuleCommandTest {
protected:
    // The order matters: the host ends what is still running first, then the main frame goes while
    // the document it was opened on still exists, and the base fixture is torn down last.
    void TearDown() override {
        if (host) host->Finish();
        main.reset();
        ModuleCommandTest::TearDown();
    }
    // Makes a new command for each call, gives it the body and runs it through the host. The
    // callers capture locals by reference and check results right after Run, so the body has to
    // run before RunObject returns. A failing ASSERT here leaves Run and not the calling test,
    // which goes on.
    void Run(std::function<void(CPasteTestCommand&)> body) {
        ComPtr<IQnCommand> cmd;
        ASSERT_EQ(qn::CreateComInstance<CPasteTestCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
        // The downcast is valid because the object behind cmd was created as this very class two
        // lines up.
        static_cast<CPasteTestCommand*>(cmd.Get())->body = std::move(body);
        qn::cmd::SetTargetName(QueryTo<IQnTarget>(cmd.Get()), L"paste-test");
        ASSERT_EQ(host->RunObject(cmd, nullptr), S_OK);
    }
    // The current paper's space block seen as an object manager, the list that holds the sheet's
    // entities. Nothing is checked for null, so the drawing must have a current paper.
    ComPtr<IQnDbObjMgr> SpaceOf(IQnDbDraft* d) {
        ComPtr<IQnDbPaper> paper;
        d->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        return QueryTo<IQnDbObjMgr>(block.Get());
    }
    // The holder comes back as a bare IUnknown and is queried for the frame interface. Tests set
    // the sheet's scale, frame parts and frame object through it.
    ComPtr<IQnDrawingFrame> HolderOf(IQnDbDraft* d) {
        ComPtr<IQnDbPaper> paper;
        d->GetCurPaper(&paper);
        ComPtr<IUnknown> h;
        paper->GetFrameHolder(&h);
        return QueryTo<IQnDrawingFrame>(h.Get());
    }
    // The line belongs to no manager and has not been made live; pass it to Put for that, or leave
    // it loose to stand for an object outside the drawing.
    ComPtr<IQnDbObject> Line(double x0, double y0, double x1, double y1) {
        auto line = Make<IQnGeLine>(DbKindLine);
        line->SetStaPt(Point(x0, y0));
        line->SetEndPt(Point(x1, y1));
        return QueryTo<IQnDbObject>(line.Get());
    }
    // Puts an object into a manager as a live member.
    static void Put(IQnDbObjMgr* into, IQnDbObject* o) {
        // Membership and live status are two separate steps. A test that wants a member which does
        // not count as live calls AddTail alone.
        into->AddTail(o, nullptr);
        o->SetStatus(QNSTATUS_LIVE);
    }
    // The definition joins defs as a live member, and its lines stand at x = 0, 1, 2 and so on,
    // each from y = 0 to 1. Three lines therefore fill a box 2 wide and 1 high, and 0 lines give
    // an empty block.
    ComPtr<IQnDbBlockDef> Block(const wchar_t* name, IQnDbObjMgr* defs, int lines) {
        auto def = Make<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(qn::Bstr(name).Get());
        Put(defs, QueryTo<IQnDbObject>(def.Get()));
        for (int i = 0; i < lines; ++i) Put(QueryTo<IQnDbObjMgr>(def.Get()), Line(i, 0, i, 1));
        return def;
    }
    // The reference is left out of every manager; the caller puts it into a space where the test
    // needs it there.
    ComPtr<IQnDbBlockRef> RefTo(IQnDbBlockDef* def, double x = 0, double y = 0) {
        auto ref = Make<IQnDbBlockRef>(DbKindBlockRef);
        ref->put_BlockDef(def);
        ref->put_InsertPoint(Point(x, y));
        return ref;
    }
    // A value is found again by its owner and name together. It has no content yet: the two
    // helpers below add a point or a kind.
    static ComPtr<IQnDbObject> Named(const wchar_t* owner, const wchar_t* name) {
        auto value = Make<IQnNamedValue>(DbKindNamedData);
        value->put_Owner(qn::Bstr(owner).Get());
        value->put_Name(qn::Bstr(name).Get());
        return QueryTo<IQnDbObject>(value.Get());
    }
    static void AttachPoint(IQnDbObject* obj, const wchar_t* owner, const wchar_t* name, double x, double y) {
        auto data = Named(owner, name);
        QueryTo<IQnNamedValue>(data.Get())->put_Point(Point(x, y));
        obj->AddExtDataObj(data);
    }
    static void AttachKind(IQnDbObject* obj, const wchar_t* owner, const wchar_t* name, LONG kind) {
        auto data = Named(owner, name);
        QueryTo<IQnNamedValue>(data.Get())->put_Kind(kind);
        obj->AddExtDataObj(data);
    }
    // EXPECT is used because the function returns a value, and gtest's ASSERT macros compile only
    // in functions returning void. After a failure the result is null, which callers do not check.
    ComPtr<IQnDbDraft> NewDrawing() {
        ComPtr<IQnDbDraft> d;
        EXPECT_EQ(CreateDbDraft(&d), S_OK);
        if (d) QueryTo<IQnDataBase>(d.Get())->Init();
        return d;
    }
    // Null in the plain helper tests; PasteContent creates it in its SetUp.
    std::unique_ptr<CQnMainFrame> main;
};

// ---- block helpers -----------------------------------------------------------------------

TEST_F(PasteHelpers, AnonymousBlockNamesCountOnFromTheLargest) {
    // Each row lists the definitions already in the drawing and the name expected next. In the
    // second row the largest number is 12, so 13 follows, and "Other" plays no part. In the
    // fourth, "*nAy" after the prefix consists of the prefix's own characters, which leaves "5x",
    // read as 5. The last row ends at 2147483647, the largest signed 32-bit number.
    const struct {
        std::vector<const wchar_t*> names;
        const wchar_t* next;
    } rows[] = {
        {{}, L"*Anony1"},
        {{L"*Anony3", L"*Anony12", L"Other"}, L"*Anony13"},
        {{L"*anony7", L"Anony9", L"*Anony"}, L"*Anony1"},   // case, no star, the bare prefix
        {{L"*Anony*nAy5x"}, L"*Anony6"},                    // the prefix's letters stripped
        {{L"*Anony4", L"*Anony99999999999999"}, L"*Anony5"},   // too large to count on: passed over
        {{L"*Anony2147483646"}, L"*Anony2147483647"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // A new drawing for each row, or the names of earlier rows would raise the count.
        auto d = NewDrawing();
        ComPtr<IQnDbObjMgr> defs;
        d->GetBlockDefMgr(&defs);
        for (const wchar_t* n : rows[i].names) Block(n, defs, 0);
        // Both functions are asked in turn on the same manager and must agree, which also shows
        // that asking the first one does not use the name up.
        EXPECT_EQ(qn::clip::NewAnonymousBlockName(defs), rows[i].next);
        EXPECT_EQ(qn::clip::MakeAnonymousBlockName(defs), rows[i].next);
    }
    // With no manager there is nothing to count in, and the result is an empty name rather than
    // "*Anony1".
    EXPECT_EQ(qn::clip::MakeAnonymousBlockName(nullptr), L"");
}

TEST_F(PasteHelpers, TitleBaseQuadrants) {
    // Quadrants run 1 upper left, 2 upper right, 3 lower left, 4 lower right. A point on either
    // axis belongs to none of them and gives 0, even when its other coordinate is not zero.
    const struct {
        double x, y;
        LONG quadrant;
    } rows[] = {{-1, 1, 1}, {1, 1, 2}, {-1, -1, 3}, {1, -1, 4}, {0, 5, 0}, {5, 0, 0}, {0, 0, 0}};
    ComPtr<IQnDbObjMgr> defs;
    db->GetBlockDefMgr(&defs);
    auto def = Block(L"Title", defs, 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // The insertion point at (100, 100) makes a mistake visible: were it added, (-1, -1) would
        // become (99, 99) and each row would answer 2. A new reference per row also keeps the base
        // points of earlier rows off it.
        auto ref = RefTo(def, 100, 100);   // the quadrant is the point's own, not moved
        AttachPoint(QueryTo<IQnDbObject>(ref.Get()), CQnGlobalData::GetQnAppID(), L"TitleBasePt", rows[i].x,
                    rows[i].y);
        EXPECT_EQ(qn::clip::TitleBaseQuadrant(ref), rows[i].quadrant);
    }
    EXPECT_EQ(qn::clip::TitleBaseQuadrant(RefTo(def)), 0) << "no title base point";
    EXPECT_EQ(qn::clip::TitleBaseQuadrant(nullptr), 0);
}

// The second argument is the anchor and the third the object placed just before it. The result is
// 1 when the object ends up there, including when nothing had to move, and 0 when the anchor is
// not in the manager. The steps build on each other, so their order cannot be changed without new
// expectations.
TEST_F(PasteHelpers, MoveObjectBeforeReordersWithinTheManager) {
    auto d = NewDrawing();
    auto space = SpaceOf(d);
    std::vector<ComPtr<IQnDbObject>> o;
    for (int i = 0; i < 4; ++i) {
        o.push_back(Line(i, 0, i, 1));
        Put(space, o.back());
    }
    // Walks the manager afresh on each call and returns raw pointers, which stay valid because o
    // and outsider hold the objects.
    auto order = [&] {
        std::vector<IQnDbObject*> got;
        for (const ComPtr<IQnDbObject>& x : qn::Items(space)) got.push_back(x.Get());
        return got;
    };
    auto outsider = Line(9, 9, 9, 10);
    EXPECT_EQ(qn::clip::MoveObjectBefore(space, outsider, o[0]), 0);
    EXPECT_EQ(order(), (std::vector<IQnDbObject*>{o[0], o[1], o[2], o[3]})) << "an anchor outside changes nothing";
    EXPECT_EQ(qn::clip::MoveObjectBefore(space, o[2], o[1]), 1);
    EXPECT_EQ(order(), (std::vector<IQnDbObject*>{o[0], o[1], o[2], o[3]})) << "already just before";
    EXPECT_EQ(qn::clip::MoveObjectBefore(space, o[0], o[3]), 1);
    EXPECT_EQ(order(), (std::vector<IQnDbObject*>{o[3], o[0], o[1], o[2]}));
    EXPECT_EQ(qn::clip::MoveObjectBefore(space, o[1], o[1]), 1);
    EXPECT_EQ(order(), (std::vector<IQnDbObject*>{o[3], o[0], o[1], o[2]})) << "before itself: where it is";
    // The moved object need not be a member beforehand: one from outside is inserted before the
    // anchor, and the list grows from four to five.
    EXPECT_EQ(qn::clip::MoveObjectBefore(space, o[2], outsider), 1);
    EXPECT_EQ(order(), (std::vector<IQnDbObject*>{o[3], o[0], o[1], outsider.Get(), o[2]}));
}

TEST_F(PasteHelpers, BlockWithReferenceKeepsTheObjectsWhereTheyWere) {
    auto d = NewDrawing();
    ComPtr<IQnDbObjMgr> defs;
    d->GetBlockDefMgr(&defs);
    // An existing number 4 makes the expected name of the new block "*Anony5".
    Block(L"*Anony4", defs, 0);
    auto space = SpaceOf(d);
    ComPtr<IQnDbObjColl> objects;
    ASSERT_EQ(CreateDbObjColl(&objects), S_OK);
    // The two lines share the corner (10, 10), which is also handed over as the base point below.
    // Their joint box is (10, 10) to (20, 30), and the reference has to show the same box
    // afterwards.
    objects->AddTail(Line(10, 10, 20, 10), nullptr);
    objects->AddTail(Line(10, 10, 10, 30), nullptr);
    auto ref = qn::clip::CreateBlockWithReference(defs, space, objects, Point(10, 10), nullptr);
    ASSERT_TRUE(ref);
    ComPtr<IQnDbBlockDef> def;
    ref->get_BlockDef(&def);
    qn::Bstr name;
    def->get_Name(name.Out());
    EXPECT_EQ(name.View(), L"*Anony5");
    LONG inside = 0;
    QueryTo<IQnDbObjMgr>(def.Get())->GetCount(&inside);
    EXPECT_EQ(inside, 2);
    VARIANT_BOOL flagged = VARIANT_FALSE;
    // The definition carries a status of its own that marks it as made by the paste, apart from
    // its being live.
    QueryTo<IQnDbObject>(def.Get())->JudgeStatus(qn::clip::kMadeBlockStatus, &flagged);
    EXPECT_EQ(flagged, VARIANT_TRUE);
    POSITION pos = nullptr;
    // The reference is already a member of the space when the function returns; the caller does
    // not add it.
    EXPECT_EQ(space->Find(QueryTo<IQnDbObject>(ref.Get()), &pos), S_OK);
    ComPtr<IBox> box;
    ref->GetBox(&box);
    double b[6];
    box->GetBoxCoord(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    // GetBoxCoord gives the minimum x, y, z and then the maximum x, y, z, so indices 0, 1, 3 and 4
    // are the flat box.
    EXPECT_EQ(std::vector<double>({b[0], b[1], b[3], b[4]}), std::vector<double>({10, 10, 20, 30}));
}

TEST_F(PasteHelpers, FramePointsByTitleAndFrameObject) {
    auto a = Point(0, 0), b = Point(0, 0);
    // Starts at a value no quadrant has, so that the 0 expected below must have been written by
    // the call.
    LONG q = -1;
    // No title block, no frame object: the paper's centre less half its size.
    ASSERT_EQ(qn::clip::PlaceFramePoints(nullptr, nullptr, 10, 420, 297, 2, a, b, &q), S_OK);
    EXPECT_EQ(Coords(a), (std::vector<double>{420, -297, 0}));
    EXPECT_EQ(Coords(b), (std::vector<double>{400, -297, 0}));
    EXPECT_EQ(q, 0);
    // A title block up and right of its insertion point, no frame object: T s and T s - g.
    ComPtr<IQnDbObjMgr> defs;
    db->GetBlockDefMgr(&defs);
    auto title = RefTo(Block(L"TitleBlock", defs, 1), 5, 5);
    // The title base point counts from the insertion point: (5, 5) + (10, 20) = (15, 25), and
    // times the scale 3 that is (45, 75). B is 2 * 3 = 6 further left, at 39. Both offsets are
    // positive, hence quadrant 2.
    AttachPoint(QueryTo<IQnDbObject>(title.Get()), CQnGlobalData::GetQnAppID(), L"TitleBasePt", 10, 20);
    ASSERT_EQ(qn::clip::PlaceFramePoints(title, nullptr, 2, 297, 210, 3, a, b, &q), S_OK);
    EXPECT_EQ(q, 2);
    EXPECT_EQ(Coords(a), (std::vector<double>{45, 75, 0}));
    EXPECT_EQ(Coords(b), (std::vector<double>{39, 75, 0}));
    // With a frame object the box decides; its factor divides the scale.
    ComPtr<IQnMechFrame> frame;
    ASSERT_EQ(qn::clip::CreateMechanicalObject(MechKindFrameObject, nullptr, &frame), S_OK);
    frame->put_PaperWidth(100);
    frame->put_PaperHeight(50);
    frame->put_ScaleFactor(2);
    // The frame's geometry is generated from the size and factor set above and its box computed
    // from that, so both calls come before the box is read.
    frame->Generate();
    frame->CalBox();
    ComPtr<IBox> box;
    frame->GetBox(&box);
    double fb[6];
    box->GetBoxCoord(&fb[0], &fb[1], &fb[2], &fb[3], &fb[4], &fb[5]);
    // The scale 4 divided by the frame's factor 2 leaves 2, the multiplier on the box coordinates
    // below.
    ASSERT_EQ(qn::clip::PlaceFramePoints(title, frame, 1, 297, 210, 4, a, b, &q), S_OK);
    EXPECT_EQ(Coords(a)[0], fb[3] * 2);   // quadrant 2: A at (x2, y1), B at (x2 - G, y2)
    EXPECT_EQ(Coords(a)[1], fb[1] * 2);
    // B's offset is the scaled box width, but not less than the gap times the full scale, 1 * 4 =
    // 4. The frame's factor does not divide the gap.
    EXPECT_EQ(Coords(b)[0], fb[3] * 2 - std::max((fb[3] - fb[0]) * 2, 4.0));
    // Nothing is placed at no size or no scale.
    const struct {
        // NaN has its own row because every ordered comparison with it is false: a check written
        // as scale <= 0 would let it pass.
        double width, height, scale;
    } refused[] = {{0, 210, 1}, {297, 0, 1}, {297, 210, 0}, {297, 210, -1}, {297, 210, NAN}};
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE("refused row " + std::to_string(i));
        // Known values put in before the call show that a refused call leaves the point as it was.
        a->PutXYZ(7, 7, 7);
        EXPECT_EQ(qn::clip::PlaceFramePoints(nullptr, nullptr, 1, refused[i].width, refused[i].height, refused[i].scale,
                                             a, b, &q),
                  E_INVALIDARG);
        EXPECT_EQ(Coords(a), (std::vector<double>{7, 7, 7}));
    }
    EXPECT_EQ(qn::clip::PlaceFramePoints(nullptr, nullptr, 1, 1, 1, 1, nullptr, b, &q), E_INVALIDARG);
}

TEST_F(PasteHelpers, ASelfReferencingBlockNeitherHangsNorOverflows) {
    auto d = NewDrawing();
    ComPtr<IQnDbObjMgr> defs;
    d->GetBlockDefMgr(&defs);
    auto def = Block(L"Loop", defs, 2);
    auto inner = RefTo(def);
    // This closes the cycle: a walk that follows each reference into its definition would come
    // back here without end.
    Put(QueryTo<IQnDbObjMgr>(def.Get()), QueryTo<IQnDbObject>(inner.Get()));   // the block holds itself
    auto text = Make<IQnDbText>(DbKindText);
    text->SetString(qn::Bstr(L"ab").Get(), 0);
    Put(QueryTo<IQnDbObjMgr>(def.Get()), QueryTo<IQnDbObject>(text.Get()));
    auto outer = RefTo(def);
    // Two lines, the reference (1, its block not entered again) and the text (1 + 2 + 2).
    EXPECT_EQ(qn::clip::EstimateBlockSize(outer), 2 + 1 + 5);
    // Weighing the reference as an object gives the same 8 as estimating its block: the outer
    // reference adds nothing of its own.
    EXPECT_EQ(qn::clip::WeighPastedObject(QueryTo<IQnDbObject>(outer.Get())), 8);
    Put(SpaceOf(d), QueryTo<IQnDbObject>(outer.Get()));
    // Clearing reaches the outer reference, its definition and each member of that definition,
    // including the inner reference to the same block.
    qn::clip::ClearPastedStatusDeep(outer);
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(outer.Get())));
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(def.Get())));
    for (const ComPtr<IQnDbObject>& o : qn::Items(QueryTo<IQnDbObjMgr>(def.Get()))) EXPECT_FALSE(Live(o));
}

// A sub-object such as an annotation's style is not a free-standing object, so copying it has its
// own helper. The test checks that the copy is equal but distinct, then that renewing the
// annotation keeps its scale, and last which element codes are renewed.
TEST_F(PasteHelpers, ElementDataAndSubObjectCopies) {
    auto annotation = Make<IQnDbDisplayDef>(DbKindDispDef6612);
    ComPtr<IQnDbSubObject> style;
    ASSERT_EQ(annotation->GetStyle(&style), S_OK);
    QueryTo<IQnDispStyle>(style.Get())->put_Scale(2.5);
    ComPtr<IQnDbObject> copy;
    ASSERT_TRUE(qn::clip::CopySubObject(style, &copy));
    VARIANT_BOOL flagged = VARIANT_FALSE, same = VARIANT_FALSE;
    copy->JudgeStatus(qn::clip::kSubObjectCopyStatus, &flagged);
    EXPECT_EQ(flagged, VARIANT_TRUE);
    copy->JudgeSame(style, &same);
    EXPECT_EQ(same, VARIANT_TRUE);
    // Identity is compared through IUnknown, because COM promises one pointer per object for that
    // interface alone; two other interface pointers of the same object may differ.
    EXPECT_NE(QueryTo<IUnknown>(copy.Get()).Get(), QueryTo<IUnknown>(style.Get()).Get());
    ComPtr<IQnDbObject> none;
    // A line is an ordinary object and not a sub-object, so the copy is refused and the output
    // stays null.
    EXPECT_FALSE(qn::clip::CopySubObject(Line(0, 0, 1, 1), &none));
    EXPECT_FALSE(none);
    // Renewed, the annotation keeps what its style says.
    qn::clip::RenewElementData(QueryTo<IQnDbObject>(annotation.Get()));
    double scale = 0;
    // The style is fetched again after the renewal; the pointer taken earlier need not be the
    // annotation's present style.
    ComPtr<IQnDbSubObject> renewed;
    annotation->GetStyle(&renewed);
    QueryTo<IQnDispStyle>(renewed.Get())->get_Scale(&scale);
    EXPECT_EQ(scale, 2.5);
    const struct {
        LONG code;
        bool renewed;
    } codes[] = {{-86, true}, {-67, true}, {-74, true}, {-50, false}, {-100, false}, {0, false}};
    for (const auto& row : codes) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        EXPECT_EQ(qn::clip::ElementCodeIsRenewed(row.code), row.renewed);
    }
}

// Two things independently make the frame count as used: any part set in the holder, here the one
// in slot 2, and a frame object. Each is set and taken away in turn, and the frame must be free
// again afterwards.
TEST_F(PasteHelpers, TheSheetFrameIsFreeUntilAPartIsSet) {
    EXPECT_EQ(qn::clip::SheetFrameIsFree(db), TRUE);
    auto holder = HolderOf(db);
    ComPtr<IQnDbObjMgr> defs;
    db->GetBlockDefMgr(&defs);
    auto part = RefTo(Block(L"FramePart", defs, 1));
    holder->SetFramePart(2, part);
    EXPECT_EQ(qn::clip::SheetFrameIsFree(db), FALSE);
    holder->SetFramePart(2, nullptr);
    ComPtr<IQnMechFrame> frame;
    ASSERT_EQ(qn::clip::CreateMechanicalObject(MechKindFrameObject, nullptr, &frame), S_OK);
    holder->SetMechFrame(frame);
    EXPECT_EQ(qn::clip::SheetFrameInUse(holder, db), TRUE);
    holder->SetMechFrame(nullptr);
    EXPECT_EQ(qn::clip::SheetFrameInUse(holder, db), FALSE);
    // Without a drawing the answer is "not free", so FALSE here does not imply that a frame is
    // there.
    EXPECT_EQ(qn::clip::SheetFrameIsFree(nullptr), FALSE);
}

// ---- preparing a pasted drawing ---------------------------------------------------------------

TEST_F(PasteHelpers, FittingAPastedDrawingTwiceGivesTheSameDrawing) {
    // Here temp is the pasted drawing and db the target. Their sheet scales 2.0 and 0.5 differ, so
    // that a value taken from the wrong drawing shows.
    auto temp = NewDrawing();
    auto space = SpaceOf(temp);
    ComPtr<IQnDbObjMgr> defs;
    temp->GetBlockDefMgr(&defs);
    HolderOf(temp)->put_Scale(2.0);
    HolderOf(db)->put_Scale(0.5);
    auto annotation = Make<IQnDbDisplayDef>(DbKindDispDef6612);
    ComPtr<IQnDbSubObject> style;
    annotation->GetStyle(&style);
    QueryTo<IQnDispStyle>(style.Get())->put_Scale(4.0);
    Put(space, QueryTo<IQnDbObject>(annotation.Get()));
    auto tagged = RefTo(Block(L"Tagged", defs, 1));
    // Kind 1 and kind 3 are told apart by the fit: the reference of kind 1 is rescaled to the
    // target, while the one of kind 3 loses its tag.
    AttachKind(QueryTo<IQnDbObject>(tagged.Get()), CQnGlobalData::GetWtAppID(), L"TypeID", 1);
    Put(space, QueryTo<IQnDbObject>(tagged.Get()));
    auto detail = RefTo(Block(L"Detail", defs, 1));
    AttachKind(QueryTo<IQnDbObject>(detail.Get()), CQnGlobalData::GetWtAppID(), L"TypeID", 3);
    Put(space, QueryTo<IQnDbObject>(detail.Get()));
    ComPtr<IQnMechFrame> frame;
    ASSERT_EQ(qn::clip::CreateMechanicalObject(MechKindFrameObject, nullptr, &frame), S_OK);
    frame->Generate();
    Put(space, QueryTo<IQnDbObject>(frame.Get()));

    // What a fit may change, taken as plain values so that the state before, after one fit and
    // after two can be compared.
    struct Shot {
        double annotation, tagged, sheet;
        bool tag;
        LONG objects, blocks;
        bool frameValid;
    };
    // Reads everything anew from the drawing on each call, the annotation's style included. The
    // tag counts as present when the lookup returns S_OK, and the frame as valid while its invalid
    // status is off.
    auto shot = [&] {
        Shot s{};
        ComPtr<IQnDbSubObject> st;
        annotation->GetStyle(&st);
        QueryTo<IQnDispStyle>(st.Get())->get_Scale(&s.annotation);
        tagged->get_XScale(&s.tagged);
        HolderOf(temp)->get_Scale(&s.sheet);
        ComPtr<IQnDbObject> data;
        s.tag = QueryTo<IQnDbObject>(detail.Get())->GetExtDataObj(qn::Bstr(CQnGlobalData::GetWtAppID()).Get(),
                                                                  qn::Bstr(L"TypeID").Get(), &data) == S_OK;
        space->GetCount(&s.objects);
        defs->GetCount(&s.blocks);
        VARIANT_BOOL invalid = VARIANT_FALSE;
        QueryTo<IQnDbObject>(frame.Get())->JudgeStatus(QNSTATUS_INVALID, &invalid);
        s.frameValid = !invalid;
        return s;
    };
    const Shot before = shot();
    qn::clip::FitPastedDrawing(doc, db, temp, true);
    const Shot once = shot();
    EXPECT_EQ(once.annotation, 0.5 / 4.0) << "the target scale over the scale it had";
    EXPECT_EQ(once.tagged, 0.5);
    EXPECT_EQ(once.sheet, 0.5) << "the pasted sheet is at the target's scale";
    EXPECT_FALSE(once.tag) << "a paste as block drops the tags of kinds 2 to 4";
    // One object more, not the same number: the frame object stays in the space, marked invalid,
    // next to the block reference that takes its place.
    EXPECT_EQ(once.objects, before.objects + 1) << "the frame object's block reference";
    EXPECT_EQ(once.blocks, before.blocks + 1);
    EXPECT_FALSE(once.frameValid);
    // The frozen block sits just before the frame object.
    POSITION at = nullptr;
    space->Find(QueryTo<IQnDbObject>(frame.Get()), &at);
    ComPtr<IQnDbObject> prev;
    space->GetPrev(&at, &prev);
    // GetPrev returns the object at the position and then steps back, so the first call yields the
    // frame object itself and the second the one before it.
    space->GetPrev(&at, &prev);
    EXPECT_TRUE(QueryTo<IQnDbBlockRef>(prev.Get()));

    // The second fit must recognise what is already fitted. Applying the annotation rule again
    // would give 0.5 / 0.125 = 4, and freezing the frame again would add another object and
    // another block.
    qn::clip::FitPastedDrawing(doc, db, temp, true);
    const Shot twice = shot();
    EXPECT_EQ(twice.annotation, once.annotation);
    EXPECT_EQ(twice.tagged, once.tagged);
    EXPECT_EQ(twice.sheet, once.sheet);
    EXPECT_EQ(twice.objects, once.objects);
    EXPECT_EQ(twice.blocks, once.blocks);
}

// Three separate reasons for keeping the scale are tried in turn: the pasted sheet already has the
// target's scale, the frames of the pasted sheet differ in scale, or the drafting configuration
// says so. Before each one, the earlier reasons are made to fail.
TEST_F(PasteHelpers, ThePastedDrawingKeepsItsScaleWhenTheSettingSaysSo) {
    auto temp = NewDrawing();
    HolderOf(temp)->put_Scale(2.0);
    ComPtr<IQnDbPaper> pasted, target;
    temp->GetCurPaper(&pasted);
    db->GetCurPaper(&target);
    EXPECT_FALSE(qn::clip::KeepsPastedScale(doc, pasted, target));
    HolderOf(db)->put_Scale(2.0009);
    EXPECT_TRUE(qn::clip::KeepsPastedScale(doc, pasted, target)) << "within 0.001: one scale";
    // A difference of 0.002 is over the tolerance, and it stays in place for the rows below, so
    // that the sheets' own scales no longer decide.
    HolderOf(db)->put_Scale(2.002);
    EXPECT_FALSE(qn::clip::KeepsPastedScale(doc, pasted, target));
    // Frames of the pasted sheet at two scales: within 0.001 they are one scale.
    ComPtr<IQnDbObjMgr> defs;
    temp->GetBlockDefMgr(&defs);
    ComPtr<IQnFrameList> list;
    HolderOf(temp)->GetFrameList(&list);
    std::vector<ComPtr<IQnDrawingFrame>> entries;
    for (int i = 0; i < 2; ++i) {
        ComPtr<IQnDbObject> entry;
        // The list entries are clones of the sheet's holder, each then given a frame part and a
        // scale of its own.
        QueryTo<IQnDbObject>(HolderOf(temp).Get())->Clone(&entry);
        auto frame = QueryTo<IQnDrawingFrame>(entry.Get());
        frame->SetFramePart(0, RefTo(Block(i ? L"B" : L"A", defs, 1)));
        Put(list, entry);
        entries.push_back(frame);
    }
    // 1.0 and 1.0005 differ by 0.0005 and count as one scale, so there is no reason to keep it.
    // 1.0 and 1.002 are two scales, which no single factor could fit, and the pasted scale stays.
    const struct {
        double first, second;
        bool keep;
    } rows[] = {{1.0, 1.0005, false}, {1.0, 1.002, true}, {3.0, 3.0, false}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        entries[0]->put_Scale(rows[i].first);
        entries[1]->put_Scale(rows[i].second);
        EXPECT_EQ(qn::clip::KeepsPastedScale(doc, pasted, target), rows[i].keep);
    }
    // Both entries are at 3.0, which the last row showed to give false. The true answer at the end
    // can then come from the setting alone.
    entries[1]->put_Scale(3.0);

    ComPtr<IQnCfgDraft> cfg;
    FindTemplateConfiguration(doc, &cfg);
    ASSERT_TRUE(cfg);
    VARIANT on;
    // A VARIANT holding VT_BOOL owns no memory, so it needs no clearing. Its true value is
    // VARIANT_TRUE, which is -1 and not 1.
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    ASSERT_EQ(cfg->PutValue(qn::Bstr(qn::clip::kKeepScaleSetting).Get(), on), S_OK);
    EXPECT_TRUE(qn::clip::KeepsPastedScale(doc, pasted, target));
}

// The special objects are treated in two ways: a viewport loses its live status, while an ordinary
// line stays live and loses just the element code attached to it.
TEST_F(PasteHelpers, ViewportsOfAPastedDrawingLeaveTheMerge) {
    auto temp = NewDrawing();
    auto space = SpaceOf(temp);
    auto viewport = Make<IQnDbViewport>(DbKindViewport);
    Put(space, QueryTo<IQnDbObject>(viewport.Get()));
    auto line = Line(0, 0, 1, 1);
    Put(space, line);
    auto code = Named(qn::clip::kElementOwner, qn::clip::kElementCodeName);
    QueryTo<IQnNamedValue>(code.Get())->put_Kind(-50);
    line->AddExtDataObj(code);
    qn::clip::ExplodeSpecialObjects(temp);
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(viewport.Get())));
    EXPECT_TRUE(Live(line));
    ComPtr<IQnDbObject> left;
    // A missing value is reported as S_FALSE and not as an error, so a SUCCEEDED test could not
    // tell it from a found one.
    EXPECT_EQ(line->GetExtDataObj(qn::Bstr(qn::clip::kElementOwner).Get(), qn::Bstr(qn::clip::kElementCodeName).Get(),
                                  &left),
              S_FALSE)
        << "the element code is taken off";
}

// ---- placement and recording ---------------------------------------------------------------

TEST_F(PasteHelpers, FitIntoRegionTakesEightyFivePercentOfTheBindingSide) {
    // Builds a box from two opposite corners. A box that gets no point at all is the empty case at
    // the end of the test.
    auto box = [](double x0, double y0, double x1, double y1) {
        ComPtr<IBox> b;
        CreateBox(&b);
        b->AddPoint(x0, y0, 0);
        b->AddPoint(x1, y1, 0);
        return b;
    };
    // r is the region and e the entity's box; the scale is 0.85 times the smaller of the two side
    // ratios, and (cx, cy) is the region's centre. First row: 200 / 100 = 2 and 200 / 50 = 4, so
    // 0.85 * 2 = 1.7. Second row: 200 / 20 = 10 and 100 / 100 = 1, so 0.85.
    const struct {
        double r[4], e[4];
        HRESULT hr;
        double scale, cx, cy;
    } rows[] = {
        {{0, 0, 200, 200}, {0, 0, 100, 50}, S_OK, 1.7, 100, 100},     // limited by the width
        {{0, 0, 200, 100}, {10, 10, 30, 110}, S_OK, 0.85, 100, 50},   // by the height
        {{0, 0, 200, 200}, {5, 5, 5, 50}, E_INVALIDARG, 0, 0, 0},     // no width
        {{0, 0, 200, 0}, {0, 0, 10, 10}, E_INVALIDARG, 0, 0, 0},      // a region of no height
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // The -1 values serve to show that a refused call writes nothing.
        qn::clip::Point3 p{-1, -1, -1}, q;
        double k = -1;
        const auto& r = rows[i];
        EXPECT_EQ(qn::clip::FitIntoRegion(box(r.r[0], r.r[1], r.r[2], r.r[3]), box(r.e[0], r.e[1], r.e[2], r.e[3]), &p,
                                          &q, &k),
                  r.hr);
        if (r.hr != S_OK) {
            EXPECT_EQ(k, -1) << "outputs untouched";
            continue;
        }
        EXPECT_NEAR(k, r.scale, 1e-12);
        EXPECT_EQ(p.x, r.cx);
        EXPECT_EQ(p.y, r.cy);
    }
    // A box without points has no extent to fit into and is refused like a region of no height.
    ComPtr<IBox> empty;
    CreateBox(&empty);
    qn::clip::Point3 p, q;
    double k = 0;
    EXPECT_EQ(qn::clip::FitIntoRegion(empty, box(0, 0, 1, 1), &p, &q, &k), E_INVALIDARG);
}

TEST_F(PasteHelpers, ImageCornersTurnByRadians) {
    PasteState state;
    state.insertion = {10, 20, 0};
    state.imageWidth = 30;
    state.imageHeight = 10;
    // The corners are the insertion point, the one above it and the one diagonally opposite,
    // turned and scaled about the insertion point. At a quarter turn the offset (0, 10) becomes
    // (-10, 0), giving (0, 20), and (30, 10) becomes (-10, 30), giving (0, 50). At scale 2 the
    // offsets are (0, 20) and (60, 20).
    const struct {
        double angle, scale;
        double corners[6];
    } rows[] = {
        {0, 1, {10, 20, 10, 30, 40, 30}},
        {std::numbers::pi / 2, 1, {10, 20, 0, 20, 0, 50}},
        {0, 2, {10, 20, 10, 40, 70, 40}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        state.angle = rows[i].angle;
        state.scale = rows[i].scale;
        ASSERT_EQ(qn::clip::ComputePastedImageCorners(state, db), S_OK);
        // The tolerance is needed because the cosine of the double nearest to pi / 2 is not
        // exactly zero.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(state.imageCorners[k], rows[i].corners[k], 1e-9) << k;
    }
}

TEST_F(PasteHelpers, TextsAreEscapedAndPlacedOnTheInsertionPoint) {
    // The percent sign is the escape character, so it is doubled, and it goes in front of braces
    // and backslashes. Without this, copied text such as "a\b" would be taken for a formatting
    // code.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } rows[] = {{L"100% {a}", L"100%% %{a%}"}, {L"a\\b", L"a%\\b"}, {L"%%", L"%%%%"}, {L"plain", L"plain"}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(qn::clip::EscapePlainText(rows[i].in), rows[i].out);
    }
    PasteState state;
    ASSERT_EQ(qn::clip::PasteText(state, db, L"50% {x}", false), S_OK);
    qn::Bstr stored, plain;
    auto text = QueryTo<IQnDbText>(state.pending.Get());
    ASSERT_TRUE(text);
    // GetString takes the form wanted: 0 gives the string with its codes, 1 the text as read.
    text->GetString(0, stored.Out());
    text->GetString(1, plain.Out());
    EXPECT_EQ(stored.View(), L"50%% %{x%}");
    EXPECT_EQ(plain.View(), L"50% {x}") << "the plain text reads back as copied";
    // The last argument marks the source as multi-line text, whose codes are already in place;
    // escaping it again would turn them into visible characters.
    ASSERT_EQ(qn::clip::PasteText(state, db, L"50%% \\Pline", true), S_OK);
    QueryTo<IQnDbText>(state.pending.Get())->GetString(0, stored.Out());
    EXPECT_EQ(stored.View(), L"50%% \\Pline") << "multi-line text keeps its codes";

    // Placed: its lower edge on the insertion point.
    state.insertion = {100, 50, 0};
    state.scale = 2;
    ASSERT_EQ(qn::clip::PasteText(state, db, L"Hello", false), S_OK);
    // The pending entity is queried again, since text still refers to the one from the first call.
    text = QueryTo<IQnDbText>(state.pending.Get());
    double height = 0;
    text->get_Height(&height);
    qn::clip::PlaceTextEntity(state);
    double scaled = 0;
    text->get_Height(&scaled);
    // Placing multiplies the height by the state's scale. A second placement of the same entity
    // would start from the height already scaled.
    EXPECT_EQ(scaled, height * 2);
    // The box is recomputed after the move and the scaling, before its left and lower edges are
    // compared with (100, 50).
    text->CalBox();
    ComPtr<IBox> box;
    text->GetBox(&box);
    double b[6];
    box->GetBoxCoord(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    EXPECT_NEAR(b[0], 100, 1e-9);
    EXPECT_NEAR(b[1], 50, 1e-9);
}

TEST_F(PasteHelpers, RapidDragFrom101WeightOn) {
    // Each line weighs 1, so 100 lines stay below the limit and 101 reach it. In the block rows
    // the space holds a single reference, and the lines inside the definition are what counts.
    const struct {
        int lines;
        bool block;
        VARIANT_BOOL rapid;
    } rows[] = {{100, false, VARIANT_FALSE}, {101, false, VARIANT_TRUE}, {200, true, VARIANT_TRUE}, {99, true, VARIANT_FALSE}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        PasteState state;
        state.temporary = NewDrawing();
        auto space = SpaceOf(state.temporary);
        if (rows[i].block) {
            ComPtr<IQnDbObjMgr> defs;
            state.temporary->GetBlockDefMgr(&defs);
            Put(space, QueryTo<IQnDbObject>(RefTo(Block(L"Many", defs, rows[i].lines)).Get()));
        } else {
            for (int k = 0; k < rows[i].lines; ++k) Put(space, Line(k, 0, k, 1));
        }
        qn::clip::UpdateRapidDragFlag(state);
        EXPECT_EQ(state.rapidDrag, rows[i].rapid);
    }
    // The flag is set beforehand, so an update that cleared it for lack of a drawing would be
    // noticed.
    PasteState none;
    none.rapidDrag = VARIANT_TRUE;
    qn::clip::UpdateRapidDragFlag(none);
    EXPECT_EQ(none.rapidDrag, VARIANT_TRUE) << "left alone without a temporary drawing";

    // Weight depends on the characters as well as their number: two Latin letters weigh 5, two
    // Chinese characters 11. A null object still weighs 1.
    auto latin = Make<IQnDbText>(DbKindText), wide = Make<IQnDbText>(DbKindText);
    latin->SetString(qn::Bstr(L"ab").Get(), 0);
    wide->SetString(qn::Bstr(L"\u4e2d\u6587").Get(), 0);
    EXPECT_EQ(qn::clip::WeighPastedObject(QueryTo<IQnDbObject>(latin.Get())), 5);
    EXPECT_EQ(qn::clip::WeighPastedObject(QueryTo<IQnDbObject>(wide.Get())), 11);
    EXPECT_EQ(qn::clip::WeighPastedObject(nullptr), 1);
}

TEST_F(PasteHelpers, ContentBoxOfTheLiveEntities) {
    auto d = NewDrawing();
    ComPtr<IQnDbPaper> sheet;
    d->GetCurPaper(&sheet);
    ComPtr<IBox> box;
    ASSERT_EQ(qn::clip::ComputeContentBox(sheet, &box), S_OK);
    double b[6];
    box->GetBoxCoord(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    // An empty sheet succeeds with an inside-out box, minimum 1e30 and maximum -1e30, which any
    // real point then narrows. A caller must test for minimum above maximum before using it as a
    // size.
    EXPECT_EQ(std::vector<double>({b[0], b[1], b[3], b[4]}), std::vector<double>({1e30, 1e30, -1e30, -1e30}));
    auto space = SpaceOf(d);
    Put(space, Line(-5, 2, 10, 20));
    auto gone = Line(-100, -100, 100, 100);
    space->AddTail(gone, nullptr);   // not live: left out
    // The out pointer is reused, so the box from the first call is released before the new one is
    // written.
    ASSERT_EQ(qn::clip::ComputeContentBox(sheet, box.ReleaseAndGetAddressOf()), S_OK);
    box->GetBoxCoord(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    EXPECT_EQ(std::vector<double>({b[0], b[1], b[3], b[4]}), std::vector<double>({-5, 2, 10, 20}));
}

// Two pastes follow each other, first a bare line and then a line wrapped in a block, and each
// must add one undo step. Undoing once then has to remove the second with its block and leave the
// first.
TEST_F(PasteHelpers, APastedEntityIsOneUndoStepAndItsBlockGoesWithIt) {
    const LONG before = UndoSteps();
    ComPtr<IQnDbObjMgr> defs;
    db->GetBlockDefMgr(&defs);
    LONG blocks = 0;
    // Live definitions are counted rather than members, since undo is judged by status: an undone
    // block need not have left the list.
    defs->GetStatusCount(QNSTATUS_LIVE, &blocks);
    PasteState state;
    state.insertion = {5, 5, 0};
    ComPtr<IQnColor> red;
    CreateColorObject(&red);
    red->SetRGB(0xFF);
    db->SetCurColor(red);
    state.pending = Line(0, 0, 3, 0);
    // A second reference to the line, to look at its state after the paste and again after the
    // undo.
    auto plain = state.pending;
    Run([&](CPasteTestCommand& c) { EXPECT_EQ(qn::clip::RecordPastedEntity(c, state, db, false), S_OK); });
    EXPECT_EQ(UndoSteps(), before + 1);
    EXPECT_TRUE(Live(plain));
    ComPtr<IQnAttribData> att;
    QueryTo<IQnDbEntity>(plain.Get())->GetAttData(&att);
    LONG code = 0;
    att->get_RGBColor(&code);
    EXPECT_EQ(code, 0xFF) << "the drawing's current colour";

    state.pending = Line(0, 0, 0, 3);
    auto wrapped = state.pending;
    // The last argument asks for a block: the line goes into a new definition and a reference to
    // that is what lands on the sheet.
    Run([&](CPasteTestCommand& c) { EXPECT_EQ(qn::clip::RecordPastedEntity(c, state, db, true), S_OK); });
    EXPECT_EQ(UndoSteps(), before + 2);
    LONG now = 0;
    defs->GetStatusCount(QNSTATUS_LIVE, &now);
    EXPECT_EQ(now, blocks + 1) << "the anonymous block joins the drawing";
    ComPtr<IQnDbObject> owner;
    // The wrapped line's owner is now the definition, which is how the test reaches the new block
    // without knowing its name.
    wrapped->GetOwner(&owner);
    auto def = QueryTo<IQnDbBlockDef>(owner.Get());
    ASSERT_TRUE(def);
    qn::Bstr name;
    def->get_Name(name.Out());
    EXPECT_EQ(name.View().substr(0, 6), L"*Anony");
    ASSERT_EQ(RunByProgID(L"Orvandel.QnEditUndo"), S_OK);
    defs->GetStatusCount(QNSTATUS_LIVE, &now);
    EXPECT_EQ(now, blocks) << "undo takes the block away with its reference";
    EXPECT_TRUE(Live(plain));

    PasteState nothing;
    // With nothing pending the call succeeds without doing anything, and says so with S_FALSE.
    Run([&](CPasteTestCommand& c) { EXPECT_EQ(qn::clip::RecordPastedEntity(c, nothing, db, false), S_FALSE); });
}

// The 100 by 50 diagonal in a 200 by 200 region is limited by its width: 0.85 * 2 = 1.7, so it
// becomes 170 by 85. Centred on (100, 100) it spans 15 to 185 across and 57.5 to 142.5 up.
TEST_F(PasteHelpers, AFittedEntityLandsInTheMiddleOfTheRegion) {
    PasteState state;
    state.pending = Line(0, 0, 100, 50);
    ComPtr<IBox> region;
    CreateBox(&region);
    region->AddPoint(0, 0, 0);
    region->AddPoint(200, 200, 0);
    auto entity = QueryTo<IQnDbEntity>(state.pending.Get());
    Run([&](CPasteTestCommand& c) { EXPECT_EQ(qn::clip::RecordFittedEntity(c, state, db, region, false), S_OK); });
    entity->CalBox();
    ComPtr<IBox> box;
    entity->GetBox(&box);
    double b[6];
    box->GetBoxCoord(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    EXPECT_NEAR(b[0], 15, 1e-9);
    EXPECT_NEAR(b[3], 185, 1e-9);
    EXPECT_NEAR(b[1], 57.5, 1e-9);
    EXPECT_NEAR(b[4], 142.5, 1e-9);
    EXPECT_TRUE(Live(state.pending));
}

TEST_F(PasteHelpers, APasteOntoAFreeFrameGivesTheSheetAFrameObject) {
    // Asks the sheet's holder on each call, so it sees the frame object come and go. It returns
    // null while there is none.
    auto frameOf = [&] {
        ComPtr<IQnMechFrame> mech;
        HolderOf(db)->GetMechFrame(&mech);
        return mech;
    };
    // Kept out: the sheet's frame is left alone.
    PasteState kept;
    kept.frameTest = 1;
    // The same paste as below but with keepFrame set, which alone stops the frame object from
    // being made.
    kept.options.keepFrame = 1;
    kept.pending = Line(0, 0, 1, 1);
    Run([&](CPasteTestCommand& c) { EXPECT_EQ(qn::clip::RecordPastedEntity(c, kept, db, false), S_OK); });
    EXPECT_FALSE(frameOf());

    const LONG before = UndoSteps();
    PasteState state;
    state.frameTest = 1;
    state.pending = Line(0, 0, 10, 10);
    Run([&](CPasteTestCommand& c) { EXPECT_EQ(qn::clip::RecordPastedEntity(c, state, db, false), S_OK); });
    // If the frame were recorded apart from the entity, one undo would leave a sheet with half of
    // the paste.
    EXPECT_EQ(UndoSteps(), before + 1) << "the entity and the frame in one step";
    auto mech = frameOf();
    ASSERT_TRUE(mech);
    EXPECT_TRUE(Live(QueryTo<IQnDbObject>(mech.Get())));
    ComPtr<IQnDbPaper> sheet, current;
    mech->GetSheet(&sheet);
    db->GetCurPaper(&current);
    EXPECT_EQ(sheet.Get(), current.Get());
    ComPtr<IXYZ> a;
    ASSERT_EQ(mech->GetFirstCorner(&a), S_OK);

    // With a frame object there, the next paste refits it, again in the paste's step.
    PasteState next;
    next.frameTest = 1;
    next.pending = Line(5, 5, 6, 6);
    Run([&](CPasteTestCommand& c) { EXPECT_EQ(qn::clip::RecordPastedEntity(c, next, db, false), S_OK); });
    EXPECT_EQ(UndoSteps(), before + 2);
    // The same object is kept and refitted, not replaced by a new one.
    EXPECT_EQ(frameOf().Get(), mech.Get());

    // Undo runs backwards: the first call takes back the refit with its line, the second the paste
    // that created the frame object.
    ASSERT_EQ(RunByProgID(L"Orvandel.QnEditUndo"), S_OK);
    ASSERT_EQ(RunByProgID(L"Orvandel.QnEditUndo"), S_OK);
    EXPECT_FALSE(frameOf()) << "undo gives the sheet its free frame back";
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(mech.Get())));
    EXPECT_FALSE(Live(state.pending));
}

TEST_F(PasteHelpers, RegionCurvesComeFromTheSpaceAndTaggedBlocks) {
    auto space = SpaceOf(db);
    ComPtr<IQnDbObjMgr> defs;
    db->GetBlockDefMgr(&defs);
    // Five kinds of member, each with a different number of curves behind it, so that the total
    // tells which were taken. The line counts 1, the block of kind 2 is entered for its 3 lines,
    // the block of kind 1 gives nothing, the untagged reference counts as 1 itself, and the
    // enlarged detail gives nothing.
    auto single = Line(0, 0, 50, 0);
    Put(space, single);
    auto tagged = RefTo(Block(L"Detail", defs, 3));
    AttachKind(QueryTo<IQnDbObject>(tagged.Get()), CQnGlobalData::GetWtAppID(), L"TypeID", 2);
    Put(space, QueryTo<IQnDbObject>(tagged.Get()));
    auto symbol = RefTo(Block(L"Symbol", defs, 2));
    AttachKind(QueryTo<IQnDbObject>(symbol.Get()), CQnGlobalData::GetWtAppID(), L"TypeID", 1);
    Put(space, QueryTo<IQnDbObject>(symbol.Get()));
    auto plain = RefTo(Block(L"Plain", defs, 2));
    Put(space, QueryTo<IQnDbObject>(plain.Get()));
    auto enlarged = RefTo(Block(L"Enlarged", defs, 2));
    // The value is 0 here: it is the presence of this named data that keeps the block out.
    AttachKind(QueryTo<IQnDbObject>(enlarged.Get()), CQnGlobalData::GetWtAppID(), L"CommentsOfPartEnlarge", 0);
    Put(space, QueryTo<IQnDbObject>(enlarged.Get()));
    ComPtr<IQnDbObjColl> curves;
    ASSERT_EQ(CreateDbObjColl(&curves), S_OK);
    ASSERT_EQ(qn::clip::CollectRegionCurves(db, curves), S_OK);
    LONG n = 0;
    curves->GetCount(&n);
    EXPECT_EQ(n, 1 + 3 + 1) << "the line, the tagged block's lines, the plain reference";
    ComPtr<IQnDbObject> head;
    curves->GetHead(&head);
    // The result follows the order of the space, where the line was put first.
    EXPECT_EQ(head.Get(), single.Get());

    ComPtr<IQnGeCurveColl> loop;
    ASSERT_EQ(CreateCurveColl(&loop), S_OK);
    loop->AddCurve(QueryTo<IGeCurve>(single.Get()));
    // This line crosses the first and runs beyond it on both sides. The box covers the curves
    // whole, from y = -5 to 30, and not just the part they enclose.
    loop->AddCurve(QueryTo<IGeCurve>(Line(10, -5, 10, 30).Get()));
    ComPtr<IBox> box;
    ASSERT_EQ(qn::clip::RegionBox(loop, &box), S_OK);
    double b[6];
    box->GetBoxCoord(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    EXPECT_EQ(std::vector<double>({b[0], b[1], b[3], b[4]}), std::vector<double>({0, -5, 50, 30}));
    // A loop without curves has no box, reported as S_FALSE rather than as a failure.
    loop->RemoveAll();
    EXPECT_EQ(qn::clip::RegionBox(loop, box.ReleaseAndGetAddressOf()), S_FALSE);
}

TEST_F(PasteHelpers, FramesAtAPointAndTheirTextScale) {
    auto holder = HolderOf(db);
    EXPECT_EQ(qn::clip::CurrentFrameObject(db), holder.Get());
    EXPECT_EQ(qn::clip::FrameTextScale(db), 1.0) << "no scale set";
    // The scale is set together with the flag that says there is one; with neither set, the call
    // above answers 1.0.
    holder->put_Scale(2.5);
    holder->put_HasScale(VARIANT_TRUE);
    EXPECT_EQ(qn::clip::FrameTextScale(db), 2.5);
    // Two frames of the frame list, each outlined by its own part: the one under the point.
    ComPtr<IQnFrameList> list;
    holder->GetFrameList(&list);
    ComPtr<IQnDbObjMgr> defs;
    db->GetBlockDefMgr(&defs);
    std::vector<ComPtr<IQnDrawingFrame>> frames;
    for (double x : {0.0, 100.0}) {
        ComPtr<IQnDbObject> entry;
        QueryTo<IQnDbObject>(holder.Get())->Clone(&entry);
        auto frame = QueryTo<IQnDrawingFrame>(entry.Get());
        // The entries are clones of the holder, so all four slots are cleared first. Each frame is
        // then outlined by the one part set below.
        for (LONG i = 0; i < 4; ++i) frame->SetFramePart(i, nullptr);
        auto part = RefTo(Block(x == 0 ? L"Left" : L"Right", defs, 3), x, 0);   // lines 0..2 wide, 1 high
        // The part's box is computed before it goes into the frame, because the search by point
        // depends on its extent: x to x + 2 across and 0 to 1 up.
        part->CalBox();
        frame->SetFramePart(0, part);
        Put(list, entry);
        frames.push_back(frame);
    }
    // (1, 0.5) lies inside the left part's box and (101, 0.5) inside the right one's.
    EXPECT_EQ(qn::clip::FrameObjectAtPoint(db, Point(1, 0.5)), frames[0].Get());
    EXPECT_EQ(qn::clip::FrameObjectAtPoint(db, Point(101, 0.5)), frames[1].Get());
    auto at = Point(-50, -50);
    EXPECT_EQ(qn::clip::FrameObjectAtPoint(db, at), holder.Get()) << "under no frame: the current one";
    EXPECT_EQ(qn::clip::FrameObjectAtPoint(nullptr, at), nullptr);
}

TEST_F(PasteHelpers, AnOleEntityIsPlacedAtTheScaledSize) {
    PasteState state;
    auto ole = Make<IQnDbOleEntity>(DbKindOleEntity);
    state.pending = QueryTo<IQnDbObject>(ole.Get());
    state.insertion = {10, 20, 0};
    state.scale = 2;
    state.oleWidth = 30;
    state.oleHeight = 15;
    qn::clip::PlaceOleEntity(state);
    double l = 0, t = 0, r = 0, b = 0;
    ole->GetItemRect(&l, &t, &r, &b);
    // The insertion point is the lower left corner and y runs upwards. With scale 2 the size is 60
    // by 30, so the right edge is 10 + 60 = 70 and the top 20 + 30 = 50, above the bottom at 20.
    EXPECT_EQ(std::vector<double>({l, t, r, b}), std::vector<double>({10, 50, 70, 20}));
    IQnSession* first = GetDocumentSession(doc);
    IQnSession* again = GetDocumentSession(doc);
    EXPECT_EQ(first, session.Get());
    EXPECT_EQ(again, first);
}

TEST_F(PasteHelpers, TheImageOfABitmapFollowsOption7224) {
    auto image = Make<IQnDbImage>(DbKindImageDefinition);
    // Four bytes for each pixel; the buffer must cover width * height * 4 bytes.
    std::vector<BYTE> pixels(300 * 150 * 4, 0x80);
    ASSERT_EQ(image->FromBitmap(300, 150, pixels.data()), S_OK);
    PasteState state;
    ASSERT_EQ(qn::clip::PrepareBitmapImage(state, image), S_OK);
    EXPECT_NEAR(state.imageWidth, 300 / 150.0 * 25.4, 1e-9) << "no resolution reads 150 dpi";
    EXPECT_NEAR(state.imageHeight, 150 / 150.0 * 25.4, 1e-9);
    qn::Bstr name, path;
    image->GetName(name.Out());
    image->get_Path(path.Out());
    EXPECT_EQ(name.Length(), 31u);
    EXPECT_EQ(name.View().find_first_not_of(L"0123456789ABCDEFabcdef"), std::wstring_view::npos);
    // The path is built from the generated name, so the two have to match.
    EXPECT_EQ(path.View(), L"C:\\" + std::wstring(name.View()) + L".bmp");
    state.imageDef = image;
    // With choice 0 the image is inserted when there is no text beside it. With choice 1 it is
    // inserted although there is text, and with choice 2 it is left out although there is none.
    const struct {
        LONG choice;
        bool text, image;
    } rows[] = {{0, false, true}, {0, true, false}, {1, true, true}, {2, false, false}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        state.options.imageChoice = rows[i].choice;
        state.text = rows[i].text;
        // Cleared for each row, since an image left over from the row before would pass for one
        // inserted now.
        state.pending = nullptr;
        EXPECT_EQ(qn::clip::InsertPendingImage(state, db), rows[i].image ? S_OK : S_FALSE);
        EXPECT_EQ(static_cast<bool>(QueryTo<IQnDbImageRef>(state.pending.Get())), rows[i].image);
    }
    double w = 0, h = 0;
    // The width has resolution 0 and falls back to 150 dpi, with 96.9 cut to 96 pixels. The height
    // uses its own 96 dpi: 48 / 96 * 25.4 = 12.7.
    qn::clip::BitmapSizeMillimetres(96.9, 48, 0, 96, &w, &h);
    EXPECT_NEAR(w, 96 / 150.0 * 25.4, 1e-12) << "the pixel count truncated";
    EXPECT_NEAR(h, 12.7, 1e-12);
}

TEST_F(PasteHelpers, FindTemplateConfigurationTakesTheLastDraftingOne) {
    ComPtr<IQnCfgDraft> first;
    FindTemplateConfiguration(doc, &first);
    ASSERT_TRUE(first) << "the default template has one";
    ComPtr<IQnTemplate> other;
    ASSERT_EQ(qn::kernel::CreateTemplate(&other), S_OK);
    auto second = FindTemplateConfiguration<IQnCfgDraft>(other.Get());
    ASSERT_TRUE(second);
    ComPtr<IQnCfgColl> configs;
    ASSERT_EQ(tmpl->GetConfigurations(&configs), S_OK);
    // The document's template now has two drafting configurations, and the search has to return
    // the one added at the end.
    configs->AddTail(second, nullptr);
    ComPtr<IQnCfgDraft> found;
    FindTemplateConfiguration(doc, &found);
    EXPECT_EQ(found.Get(), second.Get());
    // Starts out holding a configuration, which is released as the out pointer is taken. The null
    // at the end shows that the search wrote nothing in its place.
    ComPtr<IQnCfgDraft> none = first;
    FindTemplateConfiguration(nullptr, none.ReleaseAndGetAddressOf());
    EXPECT_FALSE(none);
}

// ---- clipboard content -----------------------------------------------------------------------

TEST_F(PasteHelpers, ClipboardTextIsReadWithinItsBlock) {
    // Clipboard text may come without a closing zero, so the reader must stop at the block's size:
    // 6 bytes give exactly three units.
    qn::os::GlobalBlock open(GlobalAlloc(GMEM_MOVEABLE, 6));   // three units, no terminator
    {
        // The inner scope ends the lock before the block is read.
        qn::os::GlobalLockGuard<BYTE> w(open.Get());
        const BYTE units[] = {'a', 0, 'b', 0, 'c', 0};
        std::memcpy(w.Get(), units, sizeof units);
    }
    EXPECT_EQ(qn::clip::ReadGlobalText(open.Get()), L"abc");
    // Five bytes are two whole units and half of a third. Reading ends at the zero unit after "x",
    // and the odd byte is not used.
    qn::os::GlobalBlock odd(GlobalAlloc(GMEM_MOVEABLE, 5));
    {
        qn::os::GlobalLockGuard<BYTE> w(odd.Get());
        const BYTE units[] = {'x', 0, 0, 0, 'y'};
        std::memcpy(w.Get(), units, sizeof units);
    }
    EXPECT_EQ(qn::clip::ReadGlobalText(odd.Get()), L"x");
    EXPECT_EQ(qn::clip::ReadGlobalText(nullptr), L"");
    // White space goes from the end alone; leading blanks stay, and a text of nothing but blanks
    // becomes empty.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } rows[] = {{L"  text \t\r\n", L"  text"}, {L"   ", L""}, {L"", L""}, {L"a b", L"a b"}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(qn::clip::TrimTrailingSpace(rows[i].in), rows[i].out);
    }
}


// Puts formats on the clipboard as one change: a bitmap and texts.
void PutClipboard(const qn::os::ClipBitmap* bitmap, const wchar_t* unicode, const wchar_t* mtext = nullptr) {
    COleDataSource source;
    if (bitmap) {
        STGMEDIUM m;
        m.tymed = TYMED_GDI;
        m.hBitmap = qn::os::BitmapFromPixels(*bitmap);
        source.CacheData(CF_BITMAP, &m);
    }
    auto text = [&](CLIPFORMAT format, const wchar_t* s) {
        std::vector<BYTE> units;
        // The clipboard holds 16-bit units, low byte first, while wchar_t may be wider on the
        // host, so the bytes are written one by one. Characters above 0xFFFF would lose their
        // upper bits.
        for (const wchar_t* c = s; *c; ++c) units.push_back(static_cast<BYTE>(*c)), units.push_back(static_cast<BYTE>(*c >> 8));
        units.push_back(0), units.push_back(0);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, units.size());
        {
            qn::os::GlobalLockGuard<BYTE> w(block);
            std::memcpy(w.Get(), units.data(), units.size());
        }
        source.CacheGlobalData(format, block);
    };
    if (unicode) text(CF_UNICODETEXT, unicode);
    // Registering the same name again yields the same format number, so the code that reads the
    // clipboard finds this entry under its own registration.
    if (mtext) text(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(qn::clip::kMultiLineTextFormat)), mtext);
    ASSERT_EQ(source.SetClipboard(), S_OK);
}

// Adds a main frame opened on the test document. An OLE item needs this, because it is attached to
// the container of the frame's active document.
class PasteContent : public PasteHelpers {
protected:
    void SetUp() override {
        // The base fixture comes first, because OpenFrame needs its document.
        PasteHelpers::SetUp();
        main = std::make_unique<CQnMainFrame>();
        main->OpenFrame(doc);
    }
    // Without a data object the paste reads the clipboard itself; a test passes one to offer
    // content that was not put there.
    qn::clip::PasteSource Source(IDataObject* data = nullptr) { return {doc, db, data, nullptr}; }
};

TEST_F(PasteContent, ABitmapMakesTheImageAndAStaticItem) {
    qn::os::ClipBitmap bitmap;
    // The bitmap and a text go onto the clipboard together, so the test also covers the text being
    // noted although the pending entity comes from the bitmap.
    bitmap.width = 40;
    bitmap.height = 20;
    bitmap.bgra.assign(40 * 20 * 4, 0x7F);
    PutClipboard(&bitmap, L"beside it  ");
    PasteState state;
    EXPECT_TRUE(qn::clip::PasteBitmapOrText(state, Source()));
    EXPECT_TRUE(state.bitmap);
    EXPECT_TRUE(state.text);
    // One bitmap yields two things: an image definition with its size in millimetres, kept in the
    // state, and the OLE entity checked below.
    ASSERT_TRUE(state.imageDef);
    EXPECT_NEAR(state.imageWidth, 40 / 150.0 * 25.4, 1e-9);
    auto ole = QueryTo<IQnDbOleEntity>(state.pending.Get());
    ASSERT_TRUE(ole) << "the static picture is the pending entity";
    ComPtr<IQnOleClientItem> item;
    ole->GetClientItem(&item);
    LONG type = 0;
    item->GetItemType(&type);
    EXPECT_EQ(type, QNOLEITEM_STATIC);
    VARIANT_BOOL attached = VARIANT_FALSE;
    CFrameWnd* active = main->GetActiveFrame();
    // The cast gives null if the active document is not an OLE document, hence the assertion
    // before its container is used.
    COleDocument* host = active ? dynamic_cast<COleDocument*>(active->GetActiveDocument()) : nullptr;
    ASSERT_TRUE(host);
    ole->IsAttachedTo(host->GetOleContainer(), &attached);
    EXPECT_EQ(attached, VARIANT_TRUE);
    // A paste that ends without placing it lets the item go.
    qn::clip::ReleasePendingEntity(state);
    // Releasing must both detach the item from the container and clear the pending entity. The
    // test's own reference keeps the entity alive long enough to ask.
    ole->IsAttachedTo(host->GetOleContainer(), &attached);
    EXPECT_EQ(attached, VARIANT_FALSE);
    EXPECT_FALSE(state.pending);
}

TEST_F(PasteContent, TextsAreTrimmedAtTheEndAndMultiLineTextComesFirst) {
    // In the first row the leading blanks stay, the trailing ones go, and the percent sign is
    // doubled as for any plain text. In the second the multi-line text wins and its "\P" is stored
    // unescaped.
    const struct {
        const wchar_t* unicode;
        const wchar_t* mtext;
        bool pasted;
        const wchar_t* stored;
    } rows[] = {
        {L"  50% off \t\r\n", nullptr, true, L"  50%% off"},
        {L"plain", L"A\\Pmulti", true, L"A\\Pmulti"},
        {L"plain", L"", false, nullptr},   // an empty multi-line text: nothing, not the plain one
        {L"   ", nullptr, true, L""},      // not empty before the trimming
        {L"", nullptr, false, nullptr},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        PutClipboard(nullptr, rows[i].unicode, rows[i].mtext);
        PasteState state;
        EXPECT_EQ(qn::clip::PasteBitmapOrText(state, Source()), rows[i].pasted);
        EXPECT_FALSE(state.bitmap);
        auto text = QueryTo<IQnDbText>(state.pending.Get());
        // Asserts that an entity is there exactly when one was expected, so that the rows without
        // one can be skipped below.
        ASSERT_EQ(static_cast<bool>(text), rows[i].pasted);
        if (!text) continue;
        qn::Bstr stored;
        text->GetString(0, stored.Out());
        EXPECT_EQ(stored.View(), rows[i].stored);
    }
}

TEST_F(PasteContent, AnOleObjectComesBackAsItWasCopied) {
    auto source = Make<IQnDbOleEntity>(DbKindOleEntity);
    ComPtr<IQnOleClientItem> item;
    source->GetClientItem(&item);
    const CLSID clsid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    const BYTE native[] = {9, 8, 7, 6, 5};
    // The extent is in hundredths of a millimetre: 5080 by 2540 is 50.8 by 25.4 mm, or 2 by 1
    // inches.
    ASSERT_EQ(item->CreateEmbedded(clsid, native, sizeof native, 5080, 2540), S_OK);
    ASSERT_EQ(qn::frame::CopyOleItemToClipboard(item, FALSE), S_OK);
    PasteState state;
    ASSERT_TRUE(qn::clip::CreateOleItemFromClipboard(state, Source()));
    auto pasted = QueryTo<IQnDbOleEntity>(state.pending.Get());
    ASSERT_TRUE(pasted);
    ComPtr<IQnOleClientItem> got;
    pasted->GetClientItem(&got);
    LONG type = 0, cx = 0, cy = 0;
    got->GetItemType(&type);
    got->GetCachedExtent(&cx, &cy);
    EXPECT_EQ(type, QNOLEITEM_EMBEDDED);
    EXPECT_EQ(cx, 5080);
    CLSID back{};
    got->GetClassID(&back);
    EXPECT_TRUE(back == clsid);
    // Its size: 2 inches by 1 at the screen's resolution, one drawing unit a pixel.
    double l = 0, t = 0, r = 0, b = 0;
    pasted->GetItemRect(&l, &t, &r, &b);
    // 2 inches at 96 pixels an inch make 192 units across and 96 up; the top is the larger y, so
    // the height is t - b.
    EXPECT_NEAR(r - l, 192, 1e-9);
    EXPECT_NEAR(t - b, 96, 1e-9);
    // The good item is let go before the damaged ones are tried, so it does not stay attached to
    // the document's container.
    qn::clip::ReleasePendingEntity(state);

    // A damaged record makes no item, and the entity is let go.
    const std::vector<std::vector<BYTE>> damaged = {
        {1, 0, 0, 0, 0, 1},                                        // cut short
        {2, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0, 0},    // a path of 65535 units
        {2, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 'a', 0},  // units beyond the stream
        {7, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},          // no such item type
        {3, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},          // static without a picture
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("damaged row " + std::to_string(i));
        // Each record goes into the item stream of a new memory storage, the same place a real
        // copy keeps it, and is offered through a data object instead of the clipboard.
        ComPtr<IStorage> embed;
        ASSERT_EQ(qn::os::CreateMemoryStorage(&embed), S_OK);
        ComPtr<IStream> s;
        ASSERT_EQ(embed->CreateStream(QN_STREAM_OLE_ITEM, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s),
                  S_OK);
        s->Write(damaged[i].data(), static_cast<ULONG>(damaged[i].size()), nullptr);
        // The stream was opened for exclusive use, so it has to be closed before the paste can
        // open it by name.
        s.Reset();
        COleDataSource holder;
        STGMEDIUM m;
        m.tymed = TYMED_ISTORAGE;
        // Detach hands this reference to the medium; keeping it in embed as well would release the
        // storage twice.
        m.pstg = embed.Detach();
        holder.CacheData(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE)), &m);
        ComPtr<IDataObject> data(ComPtr<IDataObject>::Adopt(holder.GetInterface()));
        PasteState none;
        EXPECT_FALSE(qn::clip::CreateOleItemFromClipboard(none, Source(data)));
        // Refusal has to be complete: a half-built entity left in the state could be placed by the
        // steps that follow.
        EXPECT_FALSE(none.pending);
    }
}

}  // namespace
