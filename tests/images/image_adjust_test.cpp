// Image adjust and the image reference edit object through the module: the dialog's OK,
// Cancel and Reset, typed values out of range, the clip switch kept, the pick when the
// preselection is not one image; the edit object's menus (its float-menu table) and the
// double-click that runs image adjust through the host.
#include "image_fixture.h"
#include "images/clip_boundary.h"

namespace {

using namespace image_tests;

constexpr UINT kAdjustDlg = 3870, kFirstSlider = 2722, kFirstEdit = 2509, kSecondSlider = 2727, kSecondEdit = 2544,
               kFileName = 2733, kPreview = 2754, kReset = 2595;

constexpr wchar_t kAdjustKey[] = L"QN_DFT_ImageAdjust";


class ImageAdjust : public ImageCommandTest {
protected:
    void SetUp() override {
        ImageCommandTest::SetUp();
        def = AddDefinition(File("adjust.png", 200, 100, 0), L"Adjust");
        ref = Place(def, 0, 20, 40, 20);
        host->RegisterCommand(kAdjustKey, CLSID_QnImageAdjust, {}, {},
                              [](IQnCommand** out) { return qn::testing::CreateModuleCommand(CLSID_QnImageAdjust, out); });
        host->RegisterEditObject(DbKindImageReference, CLSID_QnImageRefEditObject,
                                 [](IQnEditObject** out) { return NewImageRefEditObject(out); });
    }
    void TearDown() override {
        ref.Reset();
        def.Reset();
        ImageCommandTest::TearDown();
    }
    HRESULT RunAdjust() { return host->Run(kAdjustKey); }
    static std::pair<LONG, LONG> Values(IQnDbImageRef* r) {
        LONG b = -1, c = -1;
        r->get_Brightness(&b);
        r->get_Contrast(&c);
        return {b, c};
    }
    ComPtr<IQnDbImage> def;
    ComPtr<IQnDbImageRef> ref;
};

// OK records the dialog's values as one modification, also when nothing moved; Cancel
// records nothing; Reset sets both to 50; 150 typed shows 50 and moves the slider there.
// The dialog shows the file's name and previews the whole image (the clip switch off),
// while the image stays clipped.
TEST_F(ImageAdjust, OkCancelAndReset) {
    ComPtr<IQnGeCurveColl> c;
    ASSERT_EQ(qn::images::clip::MakeBoundaryCurves({{5, 5}, {30, 5}, {30, 15}, {5, 15}}, &c), S_OK);
    ref->SetClipBoundary(c, QNCLIP_RECTANGLE);
    ref->SetClipEnabled(VARIANT_TRUE);
    ref->put_Brightness(70);
    struct Row {
        const char* name;
        std::vector<DialogAction> actions;
        std::pair<LONG, LONG> after;
        LONG undo;
    } rows[] = {
        {"OK unchanged", {Press(IDOK)}, {70, 50}, 1},
        {"slider then cancel", {DialogAction{DialogAction::SetPos, kFirstSlider, {}, 10}, Press(IDCANCEL)}, {70, 50}, 0},
        {"sliders", {DialogAction{DialogAction::SetPos, kFirstSlider, {}, 20}, DialogAction{DialogAction::SetPos, kSecondSlider, {}, 90},
                     Press(IDOK)}, {20, 90}, 1},
        {"reset", {Press(kReset), Press(IDOK)}, {50, 50}, 1},
        {"150 typed", {SetText(kSecondEdit, L"80"), SetText(kFirstEdit, L"150"), Look([](qn::ui::Dialog& d) {
             EXPECT_EQ(d.GetDlgItemText(kFirstEdit), L"50");
             EXPECT_EQ(d.Range(kFirstSlider)->GetPos(), 50);
             EXPECT_EQ(d.Range(kSecondSlider)->GetPos(), 80);
         }), Press(IDOK)}, {50, 80}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const LONG before = UndoSteps();
        const auto values = Values(ref);
        auto actions = r.actions;
        actions.insert(actions.begin(), Look([values](qn::ui::Dialog& d) {
            EXPECT_EQ(d.GetDlgItemText(kFileName), L"adjust.png");
            EXPECT_EQ(d.Range(kFirstSlider)->GetPos(), values.first);
            EXPECT_EQ(d.GetDlgItemText(kSecondEdit), std::to_wstring(values.second));
            EXPECT_NE(PictureAt(d, kPreview, 1, 1), 0xFFFFFFFFu);
        }));
        ui->Push(ScriptedAnswer::DialogRun(kAdjustDlg, actions));
        host->SelectOnly(QueryTo<IQnDbObject>(ref.Get()));
        ASSERT_EQ(RunAdjust(), S_OK);
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(Values(ref), r.after);
        EXPECT_EQ(UndoSteps(), before + r.undo);
        VARIANT_BOOL on = VARIANT_FALSE;
        ref->GetClipEnabled(&on);
        EXPECT_EQ(on, VARIANT_TRUE);
    }
}

// Two preselected images: the command asks for one; Esc ends it, a pick adjusts it.
TEST_F(ImageAdjust, NotOneImagePreselectedAsksForAPick) {
    auto other = Place(def, 100, 20, 40, 20);
    for (bool pick : {false, true}) {
        SCOPED_TRACE(pick);
        host->SelectOnly(QueryTo<IQnDbObject>(ref.Get()));
        ComPtr<IQnSelectionSet> set;
        QueryTo<IQnDftSession>(session.Get())->GetSelectionSet(&set);
        ComPtr<IQnDbObjColl> coll;
        set->GetObjColl(&coll);
        coll->AddTail(QueryTo<IQnDbObject>(other.Get()), nullptr);
        ASSERT_EQ(RunAdjust(), S_OK);
        ASSERT_TRUE(host->Running());
        EXPECT_EQ(host->CurrentPrompt(), AppString(6555));
        if (!pick) {
            Feed(Input::Escape());
            EXPECT_FALSE(host->Running());
            continue;
        }
        ui->Push(ScriptedAnswer::DialogRun(kAdjustDlg, {DialogAction{DialogAction::SetPos, kSecondSlider, {}, 0}, Press(IDOK)}));
        Feed(Input::Pick(QueryTo<IQnDbObject>(other.Get())));
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(Values(other), (std::pair<LONG, LONG>{50, 0}));
        EXPECT_EQ(Values(ref), (std::pair<LONG, LONG>{50, 50}));
    }
}

// The float menus: none at the centre of the image or of its rectangular boundary, none
// for a polygon boundary or a boundary switched off; the corners get the image's menu, or
// the clip menu when there is a boundary. A grip of another entity gets none.
TEST_F(ImageAdjust, TheGripFloatMenuTable) {
    ComPtr<IQnEditObject> eo;
    ASSERT_EQ(NewImageRefEditObject(&eo), S_OK);
    auto grips = [&](IQnDbImageRef* r) {
        auto coll = Make<IQnGripColl>(DbKindGripColl);
        QueryTo<IQnDbEntity>(r)->GetGrips(nullptr, coll);
        return coll;
    };
    auto menuOf = [&](IQnGrip* g) -> std::wstring {
        qn::Bstr name;
        HRESULT hr = eo->GetGripFloatMenu(g, name.Out());
        return hr == S_OK ? name.Str() : L"-";
    };
    using qn::images::clip::Ring;
    struct Row {
        const char* name;
        Ring boundary;
        LONG kind;
        bool on;
        std::wstring corner, centre;
    } rows[] = {
        {"no boundary", {}, QNCLIP_NONE, false, L"CMENU_DEFAULT_IMAGEREFFLOATMENU", L"-"},
        {"rectangle", {{5, 5}, {30, 5}, {30, 15}, {5, 15}}, QNCLIP_RECTANGLE, true, L"CMENU_DEFAULT_IMAGEREFCLIPFLOATMENU", L"-"},
        {"rectangle off", {{5, 5}, {30, 5}, {30, 15}, {5, 15}}, QNCLIP_RECTANGLE, false, L"-", L"-"},
        {"polygon", {{5, 5}, {30, 5}, {20, 15}}, QNCLIP_POLYGON, true, L"-", L"-"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ComPtr<IQnGeCurveColl> c;
        if (!r.boundary.empty()) {
            ASSERT_EQ(qn::images::clip::MakeBoundaryCurves(r.boundary, &c), S_OK);
        }
        ref->SetClipBoundary(c, r.kind);
        ref->SetClipEnabled(r.on ? VARIANT_TRUE : VARIANT_FALSE);
        auto g = grips(ref);
        LONG n = 0;
        g->GetCount(&n);
        ASSERT_GE(n, 4);   // the corners and the centre
        ComPtr<IQnGrip> corner, centre;
        g->GetAt(0, &corner);
        g->GetAt(n - 1, &centre);
        EXPECT_EQ(menuOf(corner), r.corner);
        EXPECT_EQ(menuOf(centre), r.centre);
    }
    auto line = Make<IQnPolyline>(DbKindPolyline);
    line->AddVertex(Point(0, 0), 0);
    line->AddVertex(Point(5, 5), 0);
    auto lineGrips = Make<IQnGripColl>(DbKindGripColl);
    QueryTo<IQnDbEntity>(line.Get())->GetGrips(nullptr, lineGrips);
    ComPtr<IQnGrip> lg;
    lineGrips->GetAt(0, &lg);
    EXPECT_EQ(menuOf(lg), L"-");
    BSTR untouched = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(eo->GetGripFloatMenu(nullptr, &untouched), E_INVALIDARG);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
}

// The edit object's own answers, and a double-click on the image that runs image adjust
// through the host (once per double-click, also through SetChoiceMenuID).
TEST_F(ImageAdjust, TheEditObjectAndTheDoubleClick) {
    ComPtr<IQnEditObject> eo;
    ASSERT_EQ(NewImageRefEditObject(&eo), S_OK);
    EXPECT_EQ(eo->SetCmdContext(nullptr), E_INVALIDARG);
    EXPECT_EQ(eo->SetChoiceMenuID(nullptr), E_INVALIDARG);
    ComPtr<IUnknown> item;
    EXPECT_EQ(eo->GetContexualMenu(&item), E_FAIL);
    eo->SetEditMode(QNEDITMODE_DCLICK);
    EXPECT_EQ(eo->EditObject(), E_FAIL);   // no context: nothing is sent
    eo->SetEditMode(7);
    EXPECT_EQ(eo->EditObject(), E_FAIL);
    qn::Bstr name;
    ASSERT_EQ(eo->GetRKeyEditMenu(name.Out()), S_OK);
    EXPECT_EQ(name.Str(), L"CMENU_DEFAULT_IMAGEREF");
    EXPECT_EQ(eo->SetEditPosition(nullptr), E_FAIL);
    ComPtr<IXYZ> pos;
    EXPECT_EQ(eo->GetEditPosition(&pos), E_FAIL);
    ASSERT_EQ(eo->SetCmdContext(host->Context()), S_OK);
    EXPECT_EQ(eo->GetContexualMenu(&item), S_OK);
    EXPECT_FALSE(item);
    eo->SetEditMode(QNEDITMODE_DCLICK);
    host->SelectOnly(QueryTo<IQnDbObject>(ref.Get()));
    ui->Push(ScriptedAnswer::DialogRun(kAdjustDlg, {Press(IDCANCEL)}));
    EXPECT_EQ(eo->SetChoiceMenuID(qn::Bstr(L"anything").Get()), S_OK);
    host->RunPending();
    auto runs = HostMessages(MSG_RUN_COMMAND);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].sParam, kAdjustKey);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(Calls(CallKind::Dialog, kAdjustDlg), 1);

    ui->Push(ScriptedAnswer::DialogRun(kAdjustDlg, {DialogAction{DialogAction::SetPos, kFirstSlider, {}, 30}, Press(IDOK)}));
    std::wstring why;
    const LONG before = UndoSteps();
    ASSERT_EQ(host->DoubleClick(10, 10, &why), S_OK) << qn::ToUtf8(why);
    host->RunPending();
    EXPECT_EQ(Values(ref).first, 30);
    EXPECT_EQ(UndoSteps(), before + 1);
}

}  // namespace
