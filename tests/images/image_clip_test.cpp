// The image clip command through the module: rectangles kept on a turned frame and taken
// from the final point, polygons, closed curves, the question on an existing boundary and
// what cancelling puts back, the immediate actions, the draft-mode flag.
#include <algorithm>
#include <numbers>

#include "image_fixture.h"
#include "images/clip_boundary.h"

namespace {

using namespace image_tests;
using qn::images::clip::Point2;
using qn::images::clip::Ring;

constexpr UINT kAction = 6551, kBoundary = 844;

class ImageClip : public ImageCommandTest {
protected:
    void SetUp() override {
        ImageCommandTest::SetUp();
        def = AddDefinition(File("clip.png", 200, 100, 0), L"Clip");
    }
    void TearDown() override {
        def.Reset();
        ImageCommandTest::TearDown();
    }
    HRESULT RunClip(IQnDbImageRef* preselected) {
        if (preselected) host->SelectOnly(QueryTo<IQnDbObject>(preselected).Get());
        return RunCommand(L"QN_DFT_ImageClip", CLSID_QnImageClip);
    }
    static Ring BoundaryOf(IQnDbImageRef* r, LONG* kind, bool* on = nullptr) {
        ComPtr<IQnGeCurveColl> c;
        r->GetClipBoundary(&c, kind);
        VARIANT_BOOL v = VARIANT_FALSE;
        r->GetClipEnabled(&v);
        if (on) *on = v != VARIANT_FALSE;
        return qn::images::clip::BoundaryRing(c);
    }
    static void SetBoundary(IQnDbImageRef* r, const Ring& ring, LONG kind) {
        ComPtr<IQnGeCurveColl> c;
        ASSERT_EQ(qn::images::clip::MakeBoundaryCurves(ring, &c), S_OK);
        ASSERT_EQ(r->SetClipBoundary(c, kind), S_OK);
        r->SetClipEnabled(VARIANT_TRUE);
    }
    static void ExpectRing(const Ring& got, const Ring& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << i;
        }
    }
    ComPtr<IQnDbImage> def;
};

// The second corner outside a turned image lands on its frame and the rectangle follows
// the frame's edges; the rectangle is that of the point given, not of the last cursor
// position the preview saw. The draft-mode flag is off while the command runs.
TEST_F(ImageClip, RectangleSnapsToTurnedFrameFromTheFinalPoint) {
    const double a = 30 * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    // Upper left at the origin, 40 wide, 20 high, turned by 30 degrees.
    auto at = [&](double u, double v) { return Point2{u * c - v * s, u * s + v * c}; };   // v up from C0
    auto frame = [&](double u, double v) { return at(u, v - 20); };
    auto ref = Make<IQnDbImageRef>(DbKindImageReference);
    ref->SetImageDefinition(def);
    const Point2 c0 = frame(0, 0), c1 = frame(0, 20), c2 = frame(40, 20);
    ref->SetFrameCorners(c0.x, c0.y, c1.x, c1.y, c2.x, c2.y);
    AddDirect(space, QueryTo<IQnDbObject>(ref.Get()));

    ASSERT_EQ(RunClip(ref), S_OK);
    VARIANT_BOOL mode = VARIANT_TRUE;
    db->GetDraftModeFlag(&mode);
    EXPECT_EQ(mode, VARIANT_FALSE);
    EXPECT_EQ(host->CurrentPrompt(), AppString(6552));
    const Point2 first = frame(5, 5);
    Feed(Input::At(first.x, first.y));
    EXPECT_EQ(host->CurrentPrompt(), AppString(6554));
    const Point2 preview = frame(10, 10), last = frame(70, 15);   // beyond the right edge
    Feed(Input::MoveTo(preview.x, preview.y));
    Feed(Input::At(last.x, last.y));
    EXPECT_FALSE(host->Running());
    LONG kind = 0;
    bool on = false;
    const Ring got = BoundaryOf(ref, &kind, &on);
    EXPECT_EQ(kind, QNCLIP_RECTANGLE);
    EXPECT_TRUE(on);
    ExpectRing(got, {frame(5, 5), frame(40, 5), frame(40, 15), frame(5, 15)});
    EXPECT_EQ(UndoSteps(), 1);
    host->Finish();   // the host terminates the command that ended
    db->GetDraftModeFlag(&mode);
    EXPECT_EQ(mode, VARIANT_TRUE);
    int changes = 0;
    for (auto& m : SessionStateMessages()) changes += m.lParam == 0x10000;
    EXPECT_EQ(changes, 2);

    // The boundary is the drawing's: a saved and loaded drawing has it.
    const std::wstring drawing = PathIn("clipped.nqf");
    ASSERT_EQ(db->Save(qn::Bstr(drawing).Get()), S_OK);
    auto loaded = Make<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->Load(qn::Bstr(drawing).Get()), S_OK);
    ComPtr<IQnDbPaper> sheet;
    loaded->GetCurPaper(&sheet);
    ComPtr<IQnDbImageRef> again;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(SpaceOf(sheet), QNSTATUS_LIVE))
        if (auto r = QueryTo<IQnDbImageRef>(o.Get())) again = r;
    ASSERT_TRUE(again);
    ExpectRing(BoundaryOf(again, &kind, &on), got);
    EXPECT_EQ(kind, QNCLIP_RECTANGLE);
    EXPECT_TRUE(on);
}

// An existing boundary: No leaves it; Yes removes it, and Esc after the first corner puts
// it back (clipping on), each its own undo step.
TEST_F(ImageClip, ExistingBoundaryAskedAndPutBackOnCancel) {
    auto ref = Place(def, 0, 20, 40, 20);
    const Ring old{{5, 5}, {30, 5}, {30, 15}, {5, 15}};
    SetBoundary(ref, old, QNCLIP_RECTANGLE);
    struct Row {
        const char* name;
        int answer;
        bool cancelAfterFirst;
        LONG undo;   // undo steps the run adds
    } rows[] = {{"no", IDNO, false, 0}, {"yes then Esc", IDYES, true, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const LONG before = UndoSteps();
        ui->Push(ScriptedAnswer::Box(r.answer, 6553));
        ASSERT_EQ(RunClip(ref), S_OK);
        Feed(Input::At(10, 10));
        if (r.cancelAfterFirst) {
            EXPECT_TRUE(host->Running());
            LONG during = -1;
            BoundaryOf(ref, &during);
            EXPECT_EQ(during, QNCLIP_NONE);
            Feed(Input::Escape());
        }
        EXPECT_FALSE(host->Running());
        LONG kind = 0;
        bool on = false;
        ExpectRing(BoundaryOf(ref, &kind, &on), old);
        EXPECT_EQ(kind, QNCLIP_RECTANGLE);
        EXPECT_TRUE(on);
        EXPECT_EQ(UndoSteps(), before + r.undo);
    }
}

// Polygons: vertices outside the frame land on it; fewer than three vertices apply
// nothing and a boundary removed after Yes comes back; the boundary type is offered again
// on the next run.
TEST_F(ImageClip, PolygonsAndTooFewVertices) {
    auto ref = Place(def, 0, 20, 40, 20);
    const Ring old{{5, 5}, {30, 5}, {30, 15}, {5, 15}};
    struct Row {
        const char* name;
        std::vector<Point2> clicks;
        Ring want;
        LONG kind;
    } rows[] = {
        {"two vertices", {{2, 2}, {20, 2}}, old, QNCLIP_RECTANGLE},
        {"four vertices, one outside", {{2, 2}, {20, 2}, {50, 10}, {2, 18}}, {{2, 2}, {20, 2}, {40, 10}, {2, 18}},
         QNCLIP_POLYGON},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetBoundary(ref, old, QNCLIP_RECTANGLE);
        ui->Push(ScriptedAnswer::Box(IDYES, 6553));
        ASSERT_EQ(RunClip(ref), S_OK);
        Feed(Input::Choose(kBoundary, 1));
        for (Point2 p : r.clicks) Feed(Input::At(p.x, p.y));
        EXPECT_EQ(host->CurrentPrompt(), AppString(5455));
        Feed(Input::Interruption());   // finishes the polygon
        EXPECT_FALSE(host->Running());
        LONG kind = 0;
        ExpectRing(BoundaryOf(ref, &kind), r.want);
        EXPECT_EQ(kind, r.kind);
    }
    // The polygon type chosen last comes back: the first point starts a polygon. Esc after
    // the first vertex puts the removed boundary back.
    host->Finish();
    ui->Push(ScriptedAnswer::Box(IDYES, 6553));
    ASSERT_EQ(RunClip(ref), S_OK);
    Feed(Input::At(1, 1));
    EXPECT_EQ(host->CurrentPrompt(), AppString(5455));
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    LONG kind = 0;
    EXPECT_EQ(BoundaryOf(ref, &kind).size(), 4u);
    EXPECT_EQ(kind, QNCLIP_POLYGON);
}

// Clipping on, off and delete act on the point given, without a question.
TEST_F(ImageClip, ImmediateActions) {
    auto ref = Place(def, 0, 20, 40, 20);
    const Ring old{{5, 5}, {30, 5}, {30, 15}, {5, 15}};
    SetBoundary(ref, old, QNCLIP_RECTANGLE);
    struct Row {
        const char* name;
        LONG action;
        LONG kind;
        bool on;
    } rows[] = {{"off", 3, QNCLIP_RECTANGLE, false}, {"on", 2, QNCLIP_RECTANGLE, true}, {"delete", 1, QNCLIP_NONE, true}};
    LONG steps = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(RunClip(ref), S_OK);
        Feed(Input::Choose(kAction, r.action));
        EXPECT_TRUE(host->Running());
        Feed(Input::At(10, 10));
        EXPECT_FALSE(host->Running());
        LONG kind = -1;
        bool on = false;
        BoundaryOf(ref, &kind, &on);
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(on, r.on);
        EXPECT_EQ(UndoSteps(), ++steps);
    }
    EXPECT_EQ(Calls(CallKind::MessageBox), 0);
}

// No preselection: the image is picked. A closed polyline cut down to the frame becomes
// a polygon boundary; one that holds the whole frame changes nothing.
TEST_F(ImageClip, PickedImageAndClosedCurves) {
    auto ref = Place(def, 0, 20, 40, 20);
    auto curve = [&](std::vector<Point2> pts) {
        auto pl = Make<IQnPolyline>(DbKindPolyline);
        for (Point2 p : pts) pl->AddVertex(Point(p.x, p.y), 0);
        pl->put_Closed(VARIANT_TRUE);
        AddDirect(space, QueryTo<IQnDbObject>(pl.Get()));
        return QueryTo<IQnDbObject>(pl.Get());
    };
    auto whole = curve({{-10, -10}, {60, -10}, {60, 40}, {-10, 40}});
    auto half = curve({{20, 5}, {60, 5}, {60, 15}, {20, 15}});
    for (auto [name, picked, kind] : {std::tuple{"whole frame", whole, QNCLIP_NONE}, std::tuple{"half", half, QNCLIP_POLYGON}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(RunClip(nullptr), S_OK);
        EXPECT_EQ(host->CurrentPrompt(), AppString(6550));
        Feed(Input::Pick(QueryTo<IQnDbObject>(ref.Get())));
        Feed(Input::Choose(kBoundary, 2));
        Feed(Input::At(1, 1));
        EXPECT_EQ(host->CurrentPrompt(), AppString(843));
        Feed(Input::Pick(picked));
        EXPECT_FALSE(host->Running());
        LONG got = -1;
        const Ring ring = BoundaryOf(ref, &got);
        EXPECT_EQ(got, kind);
        if (kind == QNCLIP_POLYGON) {
            // The cut's corners, from whichever one the region starts at.
            Ring sorted = ring;
            std::sort(sorted.begin(), sorted.end(), [](Point2 a, Point2 b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
            ExpectRing(sorted, {{20, 5}, {20, 15}, {40, 5}, {40, 15}});
        }
    }
}

}  // namespace
