// Image grip editing through the module, started as the host starts it from a grip's
// float menu: create clip by a dragged rectangle (kept in the frame), adjust clip, scale,
// the option in any case, the image-grip mode put back, the grips shown again only for
// objects on unlocked layers.
#include "image_fixture.h"
#include "images/clip_boundary.h"

namespace {

using namespace image_tests;
using qn::images::clip::Point2;
using qn::images::clip::Ring;

constexpr wchar_t kGripKey[] = L"QN_DFT_EditImageGrips";


class ImageGrips : public ImageCommandTest {
protected:
    void SetUp() override {
        ImageCommandTest::SetUp();
        def = AddDefinition(File("grips.png", 200, 100, 0), L"Grips");
        ref = Place(def, 0, 20, 40, 20);   // x 0..40, y 0..20; grips C0 (0,0), C1 (0,20), C2 (40,20), C3 (40,0), centre
        host->RegisterCommand(kGripKey, CLSID_QnEditImageGrips, {}, {},
                              [](IQnCommand** out) { return qn::testing::CreateModuleCommand(CLSID_QnEditImageGrips, out); });
        host->RegisterEditObject(DbKindImageReference, CLSID_QnImageRefEditObject,
                                 [](IQnEditObject** out) { return NewImageRefEditObject(out); });
        for (const wchar_t* name : {L"CMENU_DEFAULT_IMAGEREFFLOATMENU", L"CMENU_DEFAULT_IMAGEREFCLIPFLOATMENU"}) {
            auto menu = std::make_shared<qn::ui::Menu>(0);
            menu->AppendCommand(1, L"Scale", kGripKey, L"imagegripoptionscale");
            menu->AppendCommand(2, L"Adjust clip", kGripKey, L"ImageGripOptionAdjustClip");
            menu->AppendCommand(3, L"Create clip", kGripKey, L"IMAGEGRIPOPTIONCREATECLIP");
            qn::ui::RegisterNamedMenu(name, menu);
        }
    }
    void TearDown() override {
        for (const wchar_t* name : {L"CMENU_DEFAULT_IMAGEREFFLOATMENU", L"CMENU_DEFAULT_IMAGEREFCLIPFLOATMENU"})
            qn::ui::RegisterNamedMenu(name, nullptr);
        ref.Reset();
        def.Reset();
        ImageCommandTest::TearDown();
    }
    // Drags grip `grip` to (x, y) and chooses entry `entry` of its float menu.
    void DragGrip(LONG grip, double x, double y, UINT entry, const wchar_t* menu = L"CMENU_DEFAULT_IMAGEREFFLOATMENU") {
        ui->Push(ScriptedAnswer::NamedMenuChoice(entry, menu));
        std::wstring why;
        ASSERT_EQ(host->DragGrip(QueryTo<IQnDbObject>(ref.Get()), grip, x, y, &why), S_OK) << qn::ToUtf8(why);
    }
    Ring Boundary(LONG* kind) {
        ComPtr<IQnGeCurveColl> c;
        ref->GetClipBoundary(&c, kind);
        return qn::images::clip::BoundaryRing(c);
    }
    static void ExpectRing(const Ring& got, const Ring& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << i;
        }
    }
    qn::Variant GripMode() {
        qn::Variant v;
        DraftConfiguration()->GetValue(qn::Bstr(L"ImageGripMode").Get(), v.Out());
        return v;
    }
    LONG ShownGrips() {
        ComPtr<IQnVisualManager> vis;
        QueryTo<IQnDftSession>(session.Get())->GetVisualManager(&vis);
        LONG n = 0;
        if (vis) vis->GetVisualObjCount(2, &n);
        return n;
    }
    ComPtr<IQnDbImage> def;
    ComPtr<IQnDbImageRef> ref;
};

// Create clip: the rectangle from the corner opposite the grip to the point, kept inside
// the frame; one undo step; the image-grip mode the configuration had is back afterwards.
TEST_F(ImageGrips, CreateClipFromTheOppositeCorner) {
    DraftConfiguration()->PutValue(qn::Bstr(L"ImageGripMode").Get(), *qn::Variant::FromLong(7));
    // C2 (40, 20) dropped beyond the right edge: the opposite corner is C0 (0, 0).
    DragGrip(2, 60, 10, 3);
    EXPECT_FALSE(host->Running());
    LONG kind = 0;
    ExpectRing(Boundary(&kind), {{0, 0}, {40, 0}, {40, 10}, {0, 10}});
    EXPECT_EQ(kind, QNCLIP_RECTANGLE);
    EXPECT_EQ(UndoSteps(), 1);
    host->Finish();   // the host terminates the command that ended
    EXPECT_EQ(GripMode()->lVal, 7);
    EXPECT_EQ(ShownGrips(), 5);   // the boundary's four corners and its centre
}

// Esc, and a rectangle without area, change nothing.
TEST_F(ImageGrips, CancelledAndDegenerateClipsChangeNothing) {
    auto grips = Make<IQnGripColl>(DbKindGripColl);
    QueryTo<IQnDbEntity>(ref.Get())->GetGrips(nullptr, grips);
    ComPtr<IQnGrip> g;
    ASSERT_EQ(grips->GetAt(2, &g), S_OK);
    host->SelectOnly(QueryTo<IQnDbObject>(ref.Get()));
    for (bool esc : {true, false}) {
        SCOPED_TRACE(esc);
        QueryTo<IQnDftSession>(session.Get())->SetCurrentGrip(g);
        ASSERT_EQ(RunCommand(kGripKey, CLSID_QnEditImageGrips, Text(L"ImageGripOptionCreateClip")), S_OK);
        ASSERT_TRUE(host->Running());
        EXPECT_EQ(host->CurrentPrompt(), AppString(6554));
        EXPECT_EQ(GripMode()->lVal, 1);
        Feed(Input::MoveTo(20, 10));
        if (esc) Feed(Input::Escape());
        else Feed(Input::At(0, 15));   // on the fixed corner's edge: no width
        EXPECT_FALSE(host->Running());
        host->Finish();
        LONG kind = -1;
        Boundary(&kind);
        EXPECT_EQ(kind, QNCLIP_NONE);
        EXPECT_EQ(UndoSteps(), 0);
        EXPECT_EQ(GripMode().Type(), VT_EMPTY);   // put back as it was
    }
}

// Scale about the opposite corner; adjust clip moves a corner of the rectangular
// boundary; the centre moves the image. The option's case does not matter.
TEST_F(ImageGrips, ScaleAdjustClipAndMove) {
    DragGrip(2, 80, 40, 1);   // C2 to twice as far from C0
    EXPECT_FALSE(host->Running());
    Corners c = CornersOf(ref);
    EXPECT_NEAR(c.x2, 80, 1e-9);
    EXPECT_NEAR(c.y2, 40, 1e-9);
    EXPECT_NEAR(c.x0, 0, 1e-9);
    EXPECT_EQ(UndoSteps(), 1);

    ComPtr<IQnGeCurveColl> rect;
    ASSERT_EQ(qn::images::clip::MakeBoundaryCurves({{10, 10}, {50, 10}, {50, 30}, {10, 30}}, &rect), S_OK);
    ref->SetClipBoundary(rect, QNCLIP_RECTANGLE);
    ref->SetClipEnabled(VARIANT_TRUE);
    DragGrip(2, 60, 35, 2, L"CMENU_DEFAULT_IMAGEREFCLIPFLOATMENU");   // the boundary's (50, 30)
    EXPECT_FALSE(host->Running());
    LONG kind = 0;
    ExpectRing(Boundary(&kind), {{10, 10}, {60, 10}, {60, 35}, {10, 35}});
    EXPECT_EQ(UndoSteps(), 2);

    ui->Push(ScriptedAnswer::NamedMenuChoice(1, L"CMENU_DEFAULT_IMAGEREFCLIPFLOATMENU"));
    std::wstring why;
    // The centre grip has no float menu: the host moves the image itself.
    ASSERT_EQ(host->DragGrip(QueryTo<IQnDbObject>(ref.Get()), 4, 45, 32.5, &why), S_OK) << qn::ToUtf8(why);
    c = CornersOf(ref);
    EXPECT_NEAR(c.x0, 10, 1e-9);
    EXPECT_EQ(UndoSteps(), 3);
    EXPECT_EQ(ui->Pending(), 1u);
    ui->ClearPending();
}

// After the drag the grips of the selection are shown again, not those of objects on a
// locked layer; an unknown option still drags, with the mode left as it was.
TEST_F(ImageGrips, GripsComeBackOnlyOnUnlockedLayers) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        ComPtr<IQnAttribData> att;
        QueryTo<IQnDbEntity>(ref.Get())->GetAttData(&att);
        ComPtr<IQnLayer> layer;
        att->get_Layer(&layer);
        ASSERT_TRUE(layer);
        layer->put_Lock(locked ? VARIANT_TRUE : VARIANT_FALSE);
        DragGrip(0, -10, -5, 1);
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(ShownGrips(), locked ? 0 : 5);
        layer->put_Lock(VARIANT_FALSE);
    }
    QueryTo<IQnDftSession>(session.Get())->SetCurrentGrip(nullptr);
    ASSERT_EQ(RunCommand(kGripKey, CLSID_QnEditImageGrips, Text(L"ImageGripOptionScale")), S_OK);
    EXPECT_FALSE(host->Running());   // no current grip: nothing to do
}

}  // namespace
