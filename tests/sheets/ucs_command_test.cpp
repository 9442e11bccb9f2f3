// The commands that create and switch coordinate systems, driven the way the host drives
// them: created through the module's exported class factory, their point, angle and pick
// services fed with input items, their boxes answered by the scripted UI driver.
#include "ucs_fixture.h"

#include "qn/kernel/gi.h"

namespace {

using namespace ucs_test;

class CreateUcs : public UcsCommandTest {
protected:
    std::wstring ObjectName() { return AppString(6589); }
    // Origin, then a second point at the angle from it.
    void PointsAt(double x, double y, double angle) {
        Feed(Input::At(x, y));
        Feed(Input::At(x + 5 * std::cos(angle), y + 5 * std::sin(angle)));
    }
};

TEST_F(CreateUcs, ByPointsItAddsTheNamedSystemAndMakesItCurrentInOneUndoStep) {
    auto before = AddUcs(L"Before", 1, 1, 0);
    MakeCurrent(before);
    const LONG undo = UndoSteps();
    ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
    EXPECT_EQ(host->CurrentPrompt(), AppString(61));
    Feed(Input::At(10, 20));
    EXPECT_EQ(host->CurrentPrompt(), AppString(63));
    Feed(Input::At(10 + 5 * std::cos(0.5), 20 + 5 * std::sin(0.5)));
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(host->LastExecuteState(), QNEXESTATE_END_NORMAL);
    auto made = Named(ObjectName().c_str());
    ExpectSystem(made, 10, 20, 0.5);
    EXPECT_EQ(Current().Get(), made.Get());
    EXPECT_EQ(DbCurrent().Get(), made.Get()) << "what is placed next lines up with it";
    EXPECT_EQ(UndoSteps(), undo + 1);
    auto states = SessionStateMessages();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].lParam, 0x4000);
    EXPECT_EQ(host->CurrentPrompt(), L"");
    host->Finish();

    // One undo takes the system out and gives the old one its place back; redo again.
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_FALSE(Named(ObjectName().c_str()));
    EXPECT_EQ(Current().Get(), before.Get());
    ASSERT_EQ(Stack()->Do(), S_OK);
    EXPECT_EQ(Current().Get(), made.Get());
    EXPECT_EQ(LiveNames(), (std::vector<std::wstring>{L"Before", ObjectName()}));
}

// The X axis: a typed angle as given, a second point's direction from the origin, and
// Enter (execute state 3) at the angle input 0. The name is edited on the command line.
TEST_F(CreateUcs, TheAngleIsTypedGivenByAPointOrZeroOnEnter) {
    struct Case {
        const wchar_t* name;
        Input input;
        double angle;
    };
    const Case cases[] = {
        {L"Typed", Input::AngleValue(1.25), 1.25},
        {L"ByPoint", Input::At(3, 7), std::atan2(7 - 4, 3 - 3)},
        {L"Enter", Input::Interruption(), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qn::ToUtf8(c.name));
        ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
        Feed(Input::ChooseText(129, c.name));
        Feed(Input::At(3, 4));
        Feed(c.input);
        EXPECT_FALSE(host->Running());
        ExpectSystem(Named(c.name), 3, 4, c.angle);
        EXPECT_EQ(Current().Get(), Named(c.name).Get());
        host->Finish();
    }
}

// A name in use (and the world system's) is refused with message 62 and the same input
// is asked again; the name can be changed meanwhile. Esc records nothing.
TEST_F(CreateUcs, ATakenNameIsAskedAgainAndEscRecordsNothing) {
    AddUcs(L"Taken", 0, 0, 0);
    const LONG undo = UndoSteps();
    for (const wchar_t* taken : {L"taken", L"World"}) {
        SCOPED_TRACE(qn::ToUtf8(taken));
        ui->Push(ScriptedAnswer::Box(IDOK, 62));
        ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
        Feed(Input::ChooseText(129, taken));
        Feed(Input::At(1, 1));
        EXPECT_TRUE(host->Running());
        EXPECT_EQ(UiCalls(CallKind::MessageBox, 62), 1);
        Feed(Input::Escape());
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(UndoSteps(), undo);
        host->Finish();
        qn::ui::Service::Get().ClearLog();
    }
    // Taken again at the angle input: asked again there; a new name then goes through.
    ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
    Feed(Input::ChooseText(129, L"Fresh"));
    Feed(Input::At(2, 2));
    Feed(Input::ChooseText(129, L"Taken"));
    ui->Push(ScriptedAnswer::Box(IDOK, 62));
    Feed(Input::AngleValue(0.5));
    EXPECT_TRUE(host->Running());
    EXPECT_EQ(host->CurrentPrompt(), AppString(63));
    Feed(Input::ChooseText(129, L"Fresh"));
    Feed(Input::AngleValue(0.5));
    EXPECT_FALSE(host->Running());
    ExpectSystem(Named(L"Fresh"), 2, 2, 0.5);
    EXPECT_EQ(UndoSteps(), undo + 1);
    host->Finish();

    // Esc at the angle input, and an interrupt at the point input: nothing, no message.
    for (Input stop : {Input::Escape(), Input::Interruption()}) {
        ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
        Feed(Input::ChooseText(129, L"Never"));
        if (stop.kind == Input::Esc) Feed(Input::At(5, 5));
        Feed(stop);
        EXPECT_FALSE(host->Running());
        EXPECT_FALSE(Named(L"Never"));
        EXPECT_EQ(UndoSteps(), undo + 1);
        host->Finish();
    }
    EXPECT_EQ(SessionStateMessages().size(), 1u) << "only the recorded run tells the session";
}

TEST_F(CreateUcs, WithAViewportActiveTheSystemGoesToTheViewport) {
    ComPtr<IQnDbPaper> layout;
    {
        ComPtr<IQnDbObjMgr> papers;
        db->GetPaperMgr(&papers);
        ComPtr<IQnDbObject> o;
        papers->FindByName(qn::Bstr(L"Layout1").Get(), &o);
        layout = QueryTo<IQnDbPaper>(o.Get());
    }
    auto vp = Make<IQnDbViewport>(DbKindViewport);
    ComPtr<IQnDbBlockDef> space;
    layout->get_SpaceBlock(&space);
    QueryTo<IQnDbObject>(vp.Get())->SetStatus(QNSTATUS_LIVE);
    QueryTo<IQnDbObjMgr>(space.Get())->AddTail(QueryTo<IQnDbObject>(vp.Get()), nullptr);
    db->SetCurPaper(layout);
    ComPtr<IQnOptPath> path;
    db->GetOptPath(&path);
    path->Push(QueryTo<IQnDbObject>(vp.Get()));

    ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
    PointsAt(4, 5, kPi / 3);
    EXPECT_FALSE(host->Running());
    ExpectSystem(Named(ObjectName().c_str(), vp.Get()), 4, 5, kPi / 3);
    EXPECT_EQ(Current(vp.Get()).Get(), Named(ObjectName().c_str(), vp.Get()).Get());
    EXPECT_TRUE(LiveNames(layout.Get()).empty()) << "not the sheet's";
    EXPECT_EQ(DbCurrent().Get(), Current(vp.Get()).Get());
}

// While the direction is asked, the icon is drawn at the origin with its X axis towards
// the cursor, at the configured size scaled to the display (5 at 1.5: 8).
TEST_F(CreateUcs, ThePreviewFollowsTheCursorAtTheDisplayScaledIconSize) {
    auto cfg = IconConfig();
    ASSERT_TRUE(cfg);
    ASSERT_EQ(cfg->put_Size(5), S_OK);
    ASSERT_EQ(cfg->put_Style(0), S_OK);
    auto dft = QueryTo<IQnDftSession>(session.Get());
    ComPtr<IQnVisualManager> visuals;
    dft->GetVisualManager(&visuals);
    const double ox = 200, oy = 200;
    const double along = 0.9 * qn::gi::kUcsIconPixelsPerSize * 8;   // inside the scaled arm only
    for (double dpi : {1.0, 1.5}) {
        SCOPED_TRACE(dpi);
        CQnGlobalData::SetDPIScale(dpi);
        ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
        Feed(Input::At(ox, oy));
        Feed(Input::MoveTo(ox, oy + 100));   // the X axis straight up
        EXPECT_TRUE(host->Running());
        ComPtr<IUnknown> u;
        visuals->GetDragObjColl(&u);
        auto drags = QueryTo<IQnDragObjColl>(u.Get());
        ASSERT_TRUE(drags);
        LONG registered = 0;
        drags->GetCount(&registered);
        EXPECT_EQ(registered, 1);
        ComPtr<IQnGiDevice> device;
        ASSERT_EQ(qn::gi::CreateImageDevice(400, 400, &device), S_OK);
        device->SetOrtho2D(0, 400, 0, 400);
        ASSERT_EQ(drags->DrawAll(device), S_OK);
        ComPtr<IQnGiImage> image;
        ASSERT_EQ(device->MakeBitmap2(0, 0, &image), S_OK);
        auto inked = [&](double x, double y) {
            double ux = 0, uy = 0;
            device->WPToUP(x, y, &ux, &uy);
            COLORREF c = 0xFFFFFF;
            image->GetPixel(static_cast<LONG>(std::lround(ux)), static_cast<LONG>(std::lround(uy)), &c);
            return QnGetR(c) < 128;
        };
        EXPECT_TRUE(inked(ox, oy + 10)) << "the X arm goes up";
        EXPECT_TRUE(inked(ox - 10, oy)) << "the Y arm goes left";
        EXPECT_FALSE(inked(ox + 10, oy));
        EXPECT_FALSE(inked(ox, oy - 10));
        EXPECT_EQ(inked(ox, oy + along), dpi == 1.5);
        Feed(Input::Escape());
        drags->GetCount(&registered);
        EXPECT_EQ(registered, 0) << "unregistered when the direction service ends";
        host->Finish();
    }
}

// A host that ends the command while the direction is asked (its preview registered)
// leaves nothing of it alive (the test listener counts objects and module locks).
TEST_F(CreateUcs, EndedWhileThePreviewIsRegisteredItLeavesNothingBehind) {
    ASSERT_EQ(Run(CLSID_QnCreateUCS), S_OK);
    Feed(Input::At(1, 2));
    Feed(Input::MoveTo(5, 5));
    EXPECT_TRUE(host->Running());
    host->Finish();
    auto dft = QueryTo<IQnDftSession>(session.Get());
    ComPtr<IQnVisualManager> visuals;
    dft->GetVisualManager(&visuals);
    ComPtr<IUnknown> u;
    visuals->GetDragObjColl(&u);
    LONG registered = -1;
    if (auto drags = QueryTo<IQnDragObjColl>(u.Get())) drags->GetCount(&registered);
    EXPECT_EQ(registered, 0);
    EXPECT_TRUE(LiveNames().empty());
}

// ---- from an object ----------------------------------------------------------------------
class CreateObjectUcs : public UcsCommandTest {
protected:
    std::wstring ObjectName() { return AppString(6589); }
    ComPtr<IQnDbObjMgr> SheetSpace() {
        ComPtr<IQnDbBlockDef> b;
        sheet->get_SpaceBlock(&b);
        return QueryTo<IQnDbObjMgr>(b.Get());
    }
    template <class I>
    ComPtr<I> Place(const ComPtr<I>& entity) {
        auto o = QueryTo<IQnDbObject>(entity.Get());
        o->SetStatus(QNSTATUS_LIVE);
        EXPECT_EQ(SheetSpace()->AddTail(o, nullptr), S_OK);
        return entity;
    }
    ComPtr<IQnDbObject> AddLine(double x0, double y0, double x1, double y1) {
        auto l = Make<IQnGeLine>(DbKindLine);
        l->SetStaPt(Point(x0, y0));
        l->SetEndPt(Point(x1, y1));
        return Place(QueryTo<IQnDbObject>(l.Get()));
    }
    void PickAndEnd(const Input& pick) {
        ASSERT_EQ(Run(CLSID_QnCreateObjectCS), S_OK);
        EXPECT_EQ(host->CurrentPrompt(), AppString(6594));
        Feed(pick);
        EXPECT_FALSE(host->Running());
        host->Finish();
    }
};

// A line picked exactly at its middle uses its start point; just past the middle its end
// point, the axis turned by the half-turn. A circle points from its centre to the pick.
// Text and block references give their position and rotation.
TEST_F(CreateObjectUcs, ThePickedObjectGivesOriginAndAngle) {
    AddLine(0, 0, 100, 0);
    auto circle = Make<IQnGeCircle>(DbKindCircle);
    circle->SetCenter(Point(300, 300));
    circle->put_Radius(50);
    Place(QueryTo<IQnDbObject>(circle.Get()));
    auto text = Make<IQnDbText>(DbKindText);
    text->put_Position(Point(-50, -60));
    text->put_Rotation(0.3);
    Place(text);
    auto ref = Make<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_InsertPoint(Point(500, 10));
    ref->put_Rotation(2.0);
    Place(ref);
    struct Case {
        const char* what;
        Input pick;
        double x, y, angle;
        double tolerance = 1e-9;   // a circle is measured on its drawn outline
    };
    const double atPick = std::atan2(300 + 50 * std::sin(2.2) - 300, 300 + 50 * std::cos(2.2) - 300);
    const Case cases[] = {
        {"line at its middle", Input::PickPoint(50, 0), 0, 0, 0},
        {"line just past its middle", Input::PickPoint(50.001, 0), 100, 0, kPi},
        {"circle", Input::PickPoint(300 + 50 * std::cos(2.2), 300 + 50 * std::sin(2.2)), 300, 300, atPick, 2e-3},
        {"text", Input::Pick(QueryTo<IQnDbObject>(text.Get())), -50, -60, 0.3},
        {"block reference", Input::Pick(QueryTo<IQnDbObject>(ref.Get())), 500, 10, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LONG undo = UndoSteps();
        PickAndEnd(c.pick);
        auto made = Named(ObjectName().c_str());
        ASSERT_TRUE(made);
        const auto o = Origin(made);
        EXPECT_NEAR(o[0], c.x, 1e-9);
        EXPECT_NEAR(o[1], c.y, 1e-9);
        EXPECT_NEAR(XAngle(made), c.angle < 0 ? c.angle + 2 * kPi : c.angle, c.tolerance);
        EXPECT_EQ(Current().Get(), Named(ObjectName().c_str()).Get());
        EXPECT_EQ(UndoSteps(), undo + 1);
    }
    EXPECT_EQ(LiveNames().size(), 1u) << "every run modified the one system in place";
}

// A second run finds its system and changes it in place: the same object, one undo step
// that gives it back its content. It is made current again only when it is not: undo
// then gives the current system back too.
TEST_F(CreateObjectUcs, ASecondRunModifiesTheSystemInPlaceAndMakesItCurrentOnlyWhenItIsNot) {
    AddLine(0, 0, 10, 0);
    AddLine(0, 50, 0, 60);
    PickAndEnd(Input::PickPoint(2, 0));
    auto first = Named(ObjectName().c_str());
    ASSERT_TRUE(first);
    auto other = AddUcs(L"Other", 7, 7, 0);

    // Current already: the step only changes the content.
    PickAndEnd(Input::PickPoint(0, 52));
    EXPECT_EQ(Named(ObjectName().c_str()).Get(), first.Get()) << "the same object";
    ExpectSystem(first, 0, 50, kPi / 2);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    ExpectSystem(first, 0, 0, 0);
    EXPECT_EQ(Current().Get(), first.Get());
    ASSERT_EQ(Stack()->Do(), S_OK);

    // Another one current: the step makes it current too, and undo gives the other back.
    MakeCurrent(other);
    PickAndEnd(Input::PickPoint(8, 0));
    ExpectSystem(first, 10, 0, kPi);
    EXPECT_EQ(Current().Get(), first.Get());
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Current().Get(), other.Get());
    ExpectSystem(first, 0, 50, kPi / 2);
}

// What gives no system records nothing and ends the command; Esc too. A viewport, which
// answers as a block reference, is refused by the pick.
TEST_F(CreateObjectUcs, APickThatGivesNoSystemRecordsNothing) {
    auto dot = Make<IQnPolyline>(DbKindPolyline);
    for (int i = 0; i < 3; ++i) dot->AddVertex(Point(40, 40), 0);   // no length: no segment holds a pick
    Place(QueryTo<IQnDbObject>(dot.Get()));
    auto vp = Make<IQnDbViewport>(DbKindViewport);
    vp->SetCenterSize(300, 300, 20, 20);
    Place(vp);
    const LONG undo = UndoSteps();
    PickAndEnd(Input::Pick(QueryTo<IQnDbObject>(dot.Get())));
    EXPECT_EQ(host->LastExecuteState(), QNEXESTATE_END_NORMAL);
    EXPECT_TRUE(LiveNames().empty());
    EXPECT_EQ(UndoSteps(), undo);
    EXPECT_EQ(SessionStateMessages().size(), 1u) << "it ends with the state message all the same";

    ASSERT_EQ(Run(CLSID_QnCreateObjectCS), S_OK);
    std::wstring error;
    EXPECT_EQ(host->Feed(Input::Pick(QueryTo<IQnDbObject>(vp.Get())), &error), E_INVALIDARG);
    EXPECT_TRUE(host->Running());
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(LiveNames().empty());
    EXPECT_EQ(UndoSteps(), undo);
}

// ---- the next one ------------------------------------------------------------------------
// The next live system becomes current, wrapping round, stepping over dead ones; the
// world system is followed by the first. A view change: nothing goes on the undo stack.
TEST_F(UcsCommandTest, TheSwitchMakesTheNextLiveSystemCurrentAndRecordsNothing) {
    auto a = AddUcs(L"A", 0, 0, 0);
    auto dead = AddUcs(L"Dead", 0, 0, 0);
    auto b = AddUcs(L"B", 0, 0, 0);
    auto c = AddUcs(L"C", 0, 0, 0);
    QueryTo<IQnDbObject>(dead.Get())->ClearStatus(QNSTATUS_LIVE);
    ComPtr<IQnGiDevice> device;
    ASSERT_EQ(qn::gi::CreateImageDevice(100, 100, &device), S_OK);
    QueryTo<IQnDftSession>(session.Get())->SetGiDevice(device);
    c->SetOrigin(Point(9, 8));
    const LONG undo = UndoSteps();
    struct Step {
        ICoord* from;
        ICoord* to;
    };
    for (Step s : {Step{nullptr, a.Get()}, Step{a.Get(), b.Get()}, Step{b.Get(), c.Get()}, Step{c.Get(), a.Get()}}) {
        SCOPED_TRACE(Name(s.to));
        if (s.from) MakeCurrent(s.from);
        RunToEnd(CLSID_QnUCSChange);
        EXPECT_EQ(Current().Get(), s.to);
    }
    EXPECT_EQ(UndoSteps(), undo);
    EXPECT_EQ(SessionStateMessages().size(), 4u);
    // The display shows the one made current: C was applied to the device on its turn.
    MakeCurrent(b);
    RunToEnd(CLSID_QnUCSChange);
    double ox = 0, oy = 0, ax = 0, ay = 0;
    QueryTo<IQnGiUcsIcon>(device.Get())->GetIconCoord(&ox, &oy, &ax, &ay);
    EXPECT_EQ(std::vector<double>({ox, oy}), std::vector<double>({9, 8}));
    QueryTo<IQnDftSession>(session.Get())->SetGiDevice(nullptr);
}

}  // namespace
