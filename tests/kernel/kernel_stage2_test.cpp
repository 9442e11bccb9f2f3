// Viewports and the viewport operation; display definitions, their style, properties
// and the display-change operation; entity and grip collections, the maths object and
// the graphics devices of the factory list; explode, extents unions, validation, the
// initial objects of a drawing, killing and reviving collections.
#include "kernel_fixture.h"

#include "qn/kernel/gi.h"
#include "qn/kernel/render.h"

#include <limits>
#include <numbers>
#include <vector>

using namespace kt;

namespace {

// Goes through the drawing's model paper to that paper's space block. The tests compare the
// returned pointer with what viewports show, so it must be the drawing's own block and not a copy.
ComPtr<IQnDbBlockDef> ModelSpace(IQnDbDraft* d) {
    ComPtr<IQnDbPaper> model;
    d->GetModelPaper(&model);
    ComPtr<IQnDbBlockDef> def;
    model->get_SpaceBlock(&def);
    return def;
}

// Reads a point for tests in the plane. GetXYZ also fills in z, which is dropped here.
void XY(IXYZ* p, double* x, double* y) {
    double z = 0;
    p->GetXYZ(x, y, &z);
}

// The coordinate system belongs to no collection yet. The caller puts it in a manager or adds it
// through a transaction.
ComPtr<ICoord> NewCoord(const wchar_t* name, double ox) {
    auto c = Db<ICoord>(DbKindCoord);
    c->put_Name(qn::Bstr(name).Get());
    c->SetOrigin(Pt(ox, 0));
    return c;
}

// ---------------------------------------------------------------------------
// Viewports.

class KernelViewport : public KernelTest {
protected:
    // A viewport on Layout1 at (30, 30)-(70, 70), showing the model space moved up by 40.
    ComPtr<IQnDbViewport> AddViewport() {
        // Centre (50, 50) and size 40 x 40 give a frame from 30 to 70 both ways. With scale 1 and
        // offset (0, 40), model point (x, y) lands at sheet point (x, y + 40). The file test later
        // finds this viewport at index 0 of the sheet's space, so nothing may be put there before
        // it.
        auto vp = Db<IQnDbViewport>(DbKindViewport);
        vp->put_ShownBlock(ModelSpace(db));
        vp->SetCenterSize(50, 50, 40, 40);
        vp->put_ViewOffset(Pt(0, 40));
        return Put(SheetSpace(SheetNamed(db, L"Layout1")).Get(), vp);
    }
    // Draws Layout1 on a 100 x 100 image device (one pixel a unit) and answers whether
    // the pixel at the world point is drawn.
    ComPtr<IQnGiImage> RenderLayout() {
        // The window 0 to 100 on 100 pixels makes one unit one pixel, so tests can name pixels by
        // sheet coordinates. Clear comes before the drawing because Drawn counts any pixel that is
        // not white.
        ComPtr<IQnGiDevice> dev;
        EXPECT_EQ(qn::gi::CreateImageDevice(100, 100, &dev), S_OK);
        dev->SetOrtho2D(0, 100, 0, 100);
        dev->Clear();
        EXPECT_EQ(qn::gi::DrawSheet(SheetNamed(db, L"Layout1"), dev), S_OK);
        ComPtr<IQnGiImage> img;
        EXPECT_EQ(dev->MakeBitmap2(0, 0, &img), S_OK);
        return img;
    }
    // Takes sheet coordinates from 0 to 99. Image rows count from the top and y grows upward, so y
    // 10 is row 89. If GetPixel fails and leaves c at 0, the pixel counts as drawn, but the failed
    // check is still reported.
    static bool Drawn(IQnGiImage* img, int x, int y) {
        COLORREF c = 0;
        EXPECT_EQ(img->GetPixel(x, 99 - y, &c), S_OK);
        return c != QnRGB(255, 255, 255);
    }
};

TEST_F(KernelViewport, AViewportShowsTheModelSpaceMovedScaledAndClippedToItsFrame) {
    // The line spans the full width of the sheet, so its absence at x 15 and x 85 can come from
    // clipping alone.
    Put(QueryTo<IQnDbObjColl>(ModelSpace(db).Get()).Get(), Line(0, 10, 100, 10));
    auto vp = AddViewport();
    auto img = RenderLayout();
    EXPECT_TRUE(Drawn(img, 50, 50)) << "the model line shows at y 10 + 40";
    EXPECT_FALSE(Drawn(img, 15, 50)) << "clipped left of the frame";
    EXPECT_FALSE(Drawn(img, 85, 50)) << "clipped right of the frame";
    EXPECT_FALSE(Drawn(img, 50, 10)) << "not where the model has it";
    EXPECT_TRUE(Drawn(img, 30, 40)) << "the frame";
    double x, y, w, h;
    // The window is the frame taken back into model coordinates: its lower left corner (30, 30)
    // less the offset (0, 40) gives (30, -10), and at scale 1 the width stays 40.
    vp->GetViewWindow(&x, &y, &w, &h);
    EXPECT_DOUBLE_EQ(x, 30);
    EXPECT_DOUBLE_EQ(y, -10);
    EXPECT_DOUBLE_EQ(w, 40);
    // Showing the model window (0, 0, 20, 20): scale 2, that window's centre in the middle.
    ASSERT_EQ(vp->SetViewWindow(0, 0, 20, 20), S_OK);
    double scale = 0;
    vp->get_Scale(&scale);
    EXPECT_DOUBLE_EQ(scale, 2);
    img = RenderLayout();
    EXPECT_TRUE(Drawn(img, 50, 50)) << "model y 10 at the centre";
    EXPECT_FALSE(Drawn(img, 50, 10));
    // Switching the viewport off hides the model but leaves the frame, which is why the pixel at
    // (30, 40) is still drawn.
    vp->put_On(VARIANT_FALSE);
    img = RenderLayout();
    EXPECT_FALSE(Drawn(img, 50, 50)) << "off: the frame only";
    EXPECT_TRUE(Drawn(img, 30, 40));
    // A scale of zero and a negative width are refused with an error.
    EXPECT_EQ(vp->put_Scale(0), E_INVALIDARG);
    EXPECT_EQ(vp->SetCenterSize(0, 0, -1, 5), E_INVALIDARG);
}

TEST_F(KernelViewport, AViewportAnswersAsABlockReferenceOfTheModelAndKeepsItsCoordinateSystemsInTheFile) {
    auto vp = AddViewport();
    auto ref = QueryTo<IQnDbBlockRef>(vp.Get());
    ASSERT_TRUE(ref);
    ComPtr<IQnDbBlockDef> def;
    ref->get_BlockDef(&def);
    EXPECT_EQ(def.Get(), ModelSpace(db).Get());
    // Asking the reference interface for the viewport leads back to the same pointer, so both are
    // faces of one object and code that handles block references can work on a viewport.
    EXPECT_EQ(QueryTo<IQnDbViewport>(ref.Get()).Get(), vp.Get()) << "the reference face answers for the viewport";
    ComPtr<IQnDbObjMgr> ucs;
    vp->GetUcsMgr(&ucs);
    Put(ucs.Get(), NewCoord(L"Front", 1));
    auto side = Put(ucs.Get(), NewCoord(L"Side", 2));
    // The second system is made current, so a load that merely fell back to the first one would be
    // caught by the name check below.
    ucs->SetCurrentObj(QueryTo<IQnDbObject>(side.Get()));
    // Mode and flags are given values other than zero, so that a loader which left them out would
    // show.
    vp->put_Mode(21);
    vp->put_Flags(3);

    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    // The drawing is saved to a storage held in memory and loaded into a separate database, so no
    // file on disk is needed.
    ComPtr<IStorage> stg;
    qn::os::CreateMemoryStorage(&stg);
    ASSERT_EQ(db->SaveToStorage(stg), S_OK);
    ASSERT_EQ(loaded->LoadFromStorage(stg), S_OK);
    auto lvp = QueryTo<IQnDbViewport>(At(SheetSpace(SheetNamed(loaded, L"Layout1")), 0).Get());
    ASSERT_TRUE(lvp);
    ComPtr<IQnDbBlockDef> shown;
    lvp->get_ShownBlock(&shown);
    // The loaded viewport must point at the model space of its own database. A link that still led
    // to the saved drawing would pass a check for null but fail this one.
    EXPECT_EQ(shown.Get(), ModelSpace(loaded).Get());
    double cx, cy, w, h;
    lvp->GetCenterSize(&cx, &cy, &w, &h);
    EXPECT_EQ(std::vector<double>({cx, cy, w, h}), std::vector<double>({50, 50, 40, 40}));
    LONG mode = 0, flags = 0;
    lvp->get_Mode(&mode);
    lvp->get_Flags(&flags);
    EXPECT_EQ(mode, 21);
    EXPECT_EQ(flags, 3);
    ComPtr<IQnDbObjMgr> lucs;
    lvp->GetUcsMgr(&lucs);
    // Both coordinate systems travel with the viewport, along with the choice of the current one.
    EXPECT_EQ(CountAll(lucs), 2);
    ComPtr<IQnDbObject> cur;
    lucs->GetCurrentObj(&cur);
    ASSERT_TRUE(cur);
    qn::Bstr name;
    QueryTo<ICoord>(cur.Get())->get_Name(name.Out());
    EXPECT_EQ(name.Str(), L"Side");

    // A copy into a second database shows that database's model space, with the same
    // coordinate systems.
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    coll->AddTail(QueryTo<IQnDbObject>(vp.Get()), nullptr);
    ComPtr<IQnDataBase> second;
    ASSERT_EQ(db->Copy(coll, &second), S_OK);
    auto sd = QueryTo<IQnDbDraft>(second.Get());
    // Copy places the viewport in the second drawing's model space, although it stood on Layout1
    // in the first, so it is looked for there.
    auto cvp = QueryTo<IQnDbViewport>(At(QueryTo<IQnDbObjColl>(ModelSpace(sd).Get()), 0).Get());
    ASSERT_TRUE(cvp);
    // The pointer still holds the loaded drawing's block from above, which is released before the
    // new one is taken.
    cvp->get_ShownBlock(shown.ReleaseAndGetAddressOf());
    EXPECT_EQ(shown.Get(), ModelSpace(sd).Get());
    ComPtr<IQnDbObjMgr> cucs;
    cvp->GetUcsMgr(&cucs);
    EXPECT_EQ(CountAll(cucs), 2);
}

TEST_F(KernelViewport, InsideAViewportEntitiesGoToTheModelAndCoordinateSystemsToTheViewport) {
    auto vp = AddViewport();
    // Making the sheet current does not enter a viewport: there is no active one until the
    // viewport is pushed on the operation path.
    db->SetCurPaper(SheetNamed(db, L"Layout1"));
    ComPtr<IQnDbViewport> active;
    db->GetActiveViewport(&active);
    EXPECT_FALSE(active);
    ComPtr<IQnOptPath> path;
    db->GetOptPath(&path);
    path->Push(QueryTo<IQnDbObject>(vp.Get()));
    db->GetActiveViewport(&active);
    EXPECT_EQ(active.Get(), vp.Get());
    ComPtr<IMatrix> m;
    path->GetMatrixOCS2WCS(&m);
    // The path's matrix stays the unit matrix although the viewport shows the model moved up by
    // 40, so the path itself adds no movement to coordinates.
    VARIANT_BOOL unit = VARIANT_FALSE;
    m->IsUnit(&unit);
    EXPECT_EQ(unit, VARIANT_TRUE);

    auto line = Line(0, 0, 1, 1);
    auto coord = NewCoord(L"Inside", 5);
    auto t = Begin();
    // Neither call names a collection. With the viewport on the path, the line ends up in the
    // model space and the coordinate system in the viewport's own manager.
    t->AddDbObject(line, 0, -1);
    t->AddDbObject(QueryTo<IQnDbObject>(coord.Get()), 0, -1);
    t->Commit(0);
    POSITION pos = nullptr;
    EXPECT_EQ(QueryTo<IQnDbObjColl>(ModelSpace(db).Get())->Find(line, &pos), S_OK);
    ComPtr<IQnDbObjMgr> ucs;
    vp->GetUcsMgr(&ucs);
    EXPECT_EQ(ucs->Find(QueryTo<IQnDbObject>(coord.Get()), &pos), S_OK);
}

TEST_F(KernelViewport, TheViewportOperationLeavesTheViewportAndUndoEntersItAgain) {
    auto vp = AddViewport();
    db->SetCurPaper(SheetNamed(db, L"Layout1"));
    ComPtr<IQnOptPath> path;
    db->GetOptPath(&path);
    path->Push(QueryTo<IQnDbObject>(vp.Get()));
    // The inside flag is kept apart from the path, so a test that enters a viewport by hand has to
    // set both.
    db->put_InsideViewport(VARIANT_TRUE);
    auto model = Put(QueryTo<IQnDbObjColl>(ModelSpace(db).Get()).Get(), Line(0, 0, 2, 2));
    ComPtr<IQnDftSession> dft = QueryTo<IQnDftSession>(session.Get());
    ComPtr<IQnSelectionSet> set;
    dft->GetSelectionSet(&set);
    ComPtr<IQnDbObjColl> selected;
    set->GetObjColl(&selected);
    // The selection lives in three places here: the session's collection, the status bit of the
    // object and list 1 of the visual manager. Leaving the viewport must clear them all, or the
    // line would look selected in one place and not in another.
    selected->AddTail(model, nullptr);
    model->SetStatus(QNSTATUS_SELECTED);
    ComPtr<IQnVisualManager> vis;
    dft->GetVisualManager(&vis);
    vis->AddVisualObj(1, QueryTo<IQnDisplay>(model.Get()));

    // The operation is given its viewport, visual manager, database and session before it is added
    // to the transaction, so it has all it works on when it runs.
    auto op = Db<IQnDftOptViewport>(DbKindOptViewport);
    op->SetViewport(vp);
    op->SetVisualManager(vis);
    op->put_DataBase(db);
    op->SetSession(session);
    auto t = Begin();
    ASSERT_EQ(t->AddOperation(op, 0), S_OK);
    t->Commit(0);
    // Takes the path length, whether the viewport is active and whether the inside flag is set as
    // one value. All three have to change together: (2, true, true) inside and (1, false, false)
    // outside.
    auto state = [&] {
        LONG n = 0;
        path->GetCount(&n);
        ComPtr<IQnDbViewport> active;
        db->GetActiveViewport(&active);
        VARIANT_BOOL inside = VARIANT_FALSE;
        db->get_InsideViewport(&inside);
        return std::tuple{n, active.Get() == vp.Get(), inside != VARIANT_FALSE};
    };
    EXPECT_EQ(state(), std::tuple(1L, false, false));
    // The clearing of the selection is checked after the first run. After undo and redo the test
    // looks at the path, the active viewport and the flag.
    EXPECT_EQ(CountAll(selected), 0);
    VARIANT_BOOL empty = VARIANT_FALSE;
    vis->IsEmpty(1, &empty);
    EXPECT_EQ(empty, VARIANT_TRUE);
    DWORD status = 0;
    model->GetStatus(&status);
    EXPECT_EQ(status & QNSTATUS_SELECTED, 0u);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(state(), std::tuple(2L, true, true));
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(state(), std::tuple(1L, false, false));
}

// ---------------------------------------------------------------------------
// Display definitions.

struct DispKind {
    LONG kind;
    std::vector<LONG> colorIds;
    LONG scaleId;
    bool showsValue;
};
// The table is built on the first call and shared afterwards. In its first row property 22 is
// colour part 0, 19 is part 1 and 20 is part 2, and property 17 is the scale.
const std::vector<DispKind>& DispKinds() {
    static const std::vector<DispKind> kinds = {
        {DbKindDispDef7232, {22, 19, 20}, 17, true},    {DbKindDispDef6612, {2, 34, 3, 4}, 5, false},
        {DbKindDispDef6614, {2, 24, 21, 3}, 4, false},  {DbKindDispDef6613, {2, 3}, 4, false},
        {DbKindDispDef6615, {13, 2, 6, 9}, 3, false},   {DbKindDispDef7229, {2, 14, 13}, 4, false},
    };
    return kinds;
}

// A colour property may arrive as a plain long or as a colour object, and both are brought to one
// code here. Any other variant would be read as an interface pointer, so callers must pass one of
// these two. An object that is no colour gives 0.
LONG ColorCode(const VARIANT& v) {
    if (v.vt == VT_I4) return v.lVal;
    auto c = QueryTo<IQnColor>(v.punkVal);
    LONG code = 0;
    if (c) c->GetColorCode(&code);
    return code;
}

// All kinds go one after another into the same drawing, so the drawing grows with every pass. The
// byte comparisons therefore use snapshots taken within the same pass.
TEST_F(KernelTest, EveryDisplayKindAnswersItsPropertiesAndADisplayChangeUndoesExactly) {
    for (const DispKind& k : DispKinds()) {
        SCOPED_TRACE("kind " + std::to_string(k.kind));
        auto def = Db<IQnDbDisplayDef>(k.kind);
        ASSERT_TRUE(def);
        Put(Space().Get(), def);
        // Its style: as many colour parts as the kind has property ids, all by block.
        ComPtr<IQnDbSubObject> sub;
        def->GetStyle(&sub);
        auto style = QueryTo<IQnDispStyle>(sub.Get());
        LONG parts = 0;
        style->GetPartCount(&parts);
        EXPECT_EQ(parts, static_cast<LONG>(k.colorIds.size()));
        for (std::size_t i = 0; i < k.colorIds.size(); ++i) {
            qn::Variant v;
            ASSERT_EQ(def->GetProperty(k.colorIds[i], v.Out()), S_OK);
            EXPECT_EQ(ColorCode(*v), QNCOLOR_BYBLOCK);
            // Each part gets its own colour, 0x00FF00 plus its index, so two property ids swapped
            // in the mapping would be noticed.
            ASSERT_EQ(def->SetProperty(k.colorIds[i], *qn::Variant::FromLong(0x00FF00 + static_cast<LONG>(i))), S_OK);
            ComPtr<IQnColor> part;
            style->GetColorPart(static_cast<LONG>(i), &part);
            LONG code = 0;
            part->GetColorCode(&code);
            EXPECT_EQ(code, 0x00FF00 + static_cast<LONG>(i)) << "property " << k.colorIds[i] << " is part " << i;
        }
        ASSERT_EQ(def->SetProperty(k.scaleId, *qn::Variant::FromDouble(2.5)), S_OK);
        double scale = 0;
        style->get_Scale(&scale);
        EXPECT_EQ(scale, 2.5);
        // A scale of zero, an id the kind does not have and a colour given as text are refused,
        // the last with a type error and not as an invalid argument.
        EXPECT_EQ(def->SetProperty(k.scaleId, *qn::Variant::FromDouble(0)), E_INVALIDARG);
        EXPECT_EQ(def->SetProperty(99, *qn::Variant::FromLong(1)), E_INVALIDARG);
        EXPECT_EQ(def->SetProperty(k.colorIds[0], *qn::Variant::FromString(L"red")), DISP_E_TYPEMISMATCH);
        // The shown text: every "<>" is the value with the style's decimals.
        def->put_Value(12.345);
        style->put_Decimals(1);
        def->SetString(qn::Bstr(L"").Get());
        qn::Bstr shown;
        def->GetShownString(shown.Out());
        EXPECT_EQ(shown.Str(), k.showsValue ? L"12.3" : L"");
        def->SetString(qn::Bstr(L"R<>").Get());
        def->GetShownString(shown.Out());
        EXPECT_EQ(shown.Str(), L"R12.3");

        // The display change of its own colour, undone and redone.
        const std::string before = DrawingBytes(db);
        auto prop = Db<IQnDbProperty>(DbKindProperty);
        prop->put_Key(QNPK_BASE_COLORINDEX);
        qn::Variant old;
        def->GetProperty(QNPK_BASE_COLORINDEX, old.Out());
        // The property object tells the operation which key to change. It also carries a value,
        // which the test expects to be the old colour again after undo.
        prop->put_PropValue(*old);
        auto op = Db<IQnDbOptDisplayChange>(DbKindOptDisplayChange);
        op->put_DataBase(db);
        // A change cannot be recorded before the operation knows its property, so SetProperty has
        // to come first.
        EXPECT_EQ(op->AddChange(QueryTo<IQnDbObject>(def.Get()), *old, *old, *old, *old), E_UNEXPECTED);
        ASSERT_EQ(op->SetProperty(prop), S_OK);
        qn::Variant ext = qn::Variant::FromLong(7);
        ASSERT_EQ(op->AddChange(QueryTo<IQnDbObject>(def.Get()), *old, *qn::Variant::FromLong(0x0000FF), *ext, *ext),
                  S_OK);
        // A line is no display definition and is refused. The failed call must leave the change
        // recorded before it usable, as the commit below relies on it.
        EXPECT_EQ(op->AddChange(Line(0, 0, 1, 1), *old, *old, *ext, *ext), E_NOINTERFACE);
        auto t = Begin();
        ASSERT_EQ(t->AddOperation(op, 0), S_OK);
        t->Commit(0);
        qn::Variant now;
        def->GetProperty(QNPK_BASE_COLORINDEX, now.Out());
        EXPECT_EQ(ColorCode(*now), 0x0000FF);
        const std::string after = DrawingBytes(db);
        ASSERT_EQ(stack->Undo(), S_OK);
        // Undo has to restore the saved drawing byte for byte, so any side effect of the operation
        // that reaches the file fails here, and redo is held to the same standard.
        EXPECT_EQ(DrawingBytes(db), before);
        prop->get_PropValue(now.Out());
        EXPECT_EQ(ColorCode(*now), QNCOLOR_BYLAYER);
        ASSERT_EQ(stack->Do(), S_OK);
        EXPECT_EQ(DrawingBytes(db), after);

        // A copy into a second database is the same definition.
        auto coll = Db<IQnDbObjColl>(DbKindObjColl);
        coll->AddTail(QueryTo<IQnDbObject>(def.Get()), nullptr);
        ComPtr<IQnDataBase> second;
        ASSERT_EQ(db->Copy(coll, &second), S_OK);
        // The collection holds one definition, so its copy is the first object in the second
        // drawing's model space.
        auto copy = At(QueryTo<IQnDbObjColl>(ModelSpace(QueryTo<IQnDbDraft>(second.Get())).Get()), 0);
        ASSERT_TRUE(copy);
        VARIANT_BOOL same = VARIANT_FALSE;
        // JudgeSame is used because the copy is another object in another database, where
        // comparing pointers would say nothing.
        copy->JudgeSame(QueryTo<IQnDbObject>(def.Get()), &same);
        EXPECT_EQ(same, VARIANT_TRUE);
    }
}

TEST_F(KernelTest, ADisplayDefinitionsStyleIsASubObjectThatACopyReplaces) {
    auto def = Db<IQnDbDisplayDef>(DbKindDispDef6615);
    def->SetProperty(13, *qn::Variant::FromLong(0x123456));
    ComPtr<IQnDbSubObject> style;
    def->GetStyle(&style);
    // The renewal of a sub-object: a kind-105 object takes its content and is set back.
    auto fresh = Db<IQnDbSubObjCopy>(DbKindSubObjCopy);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->CopyFrom(style), S_OK);
    // The status bit is set before the comparison to show that status does not count as content:
    // the copy is still judged the same.
    fresh->SetStatus(QNSTATUS_MARK2);
    VARIANT_BOOL same = VARIANT_FALSE;
    fresh->JudgeSame(style, &same);
    EXPECT_EQ(same, VARIANT_TRUE);
    // The change is made on the copy after the comparison and reaches the definition through
    // SetStyle below.
    QueryTo<IQnDispStyle>(fresh.Get())->put_Decimals(4);
    ASSERT_EQ(def->SetStyle(fresh), S_OK);
    ComPtr<IQnDbSubObject> now;
    def->GetStyle(&now);
    // Pointers to the style taken earlier stay good after SetStyle, since the content changes and
    // the object does not.
    EXPECT_EQ(now.Get(), style.Get()) << "the definition keeps its own style and takes the copy's content";
    LONG decimals = 0;
    QueryTo<IQnDispStyle>(now.Get())->get_Decimals(&decimals);
    EXPECT_EQ(decimals, 4);
    // A style of another number of colour parts does not fit.
    auto other = Db<IQnDbDisplayDef>(DbKindDispDef6613);
    ComPtr<IQnDbSubObject> twoParts;
    other->GetStyle(&twoParts);
    EXPECT_EQ(def->SetStyle(twoParts), E_INVALIDARG);
    // A clone shares no style with its source.
    ComPtr<IQnDbObject> clone;
    QueryTo<IQnDbObject>(def.Get())->Clone(&clone);
    // Changing the clone's first colour must leave the source at 0x123456. A clone that merely
    // copied the style pointer would change both.
    QueryTo<IQnDbDisplayDef>(clone.Get())->SetProperty(13, *qn::Variant::FromLong(0x654321));
    qn::Variant v;
    def->GetProperty(13, v.Out());
    EXPECT_EQ(ColorCode(*v), 0x123456);
}

TEST_F(KernelTest, ADisplayDefinitionsDisplayDataAreItsTextsOneALine) {
    auto def = Db<IQnDbDisplayDef>(DbKindDispDef7229);
    // The mark \P separates lines within one text, so this definition yields two display texts.
    def->SetString(qn::Bstr(L"TOP\\PBOTTOM").Get());
    def->put_Position(Pt(10, 20));
    ComPtr<IUnknown> data;
    ASSERT_EQ(def->GetDispData(&data), S_OK);
    auto list = QueryTo<IQnDispDataList>(data.Get());
    ASSERT_TRUE(list);
    LONG n = 0;
    list->GetCount(&n);
    EXPECT_EQ(n, 2);
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    ASSERT_EQ(list->Fill(coll), S_OK);
    ASSERT_EQ(CountAll(coll), 2);
    std::vector<std::wstring> strings;
    std::vector<double> tops;
    // Text and top edge are gathered in the order of the list, so the checks below cover both the
    // order of the lines and their placing.
    for (const ComPtr<IQnDbObject>& o : qn::Items(coll)) {
        auto t = QueryTo<IQnDbText>(o.Get());
        ASSERT_TRUE(t);
        qn::Bstr s;
        t->GetString(1, s.Out());
        strings.push_back(s.Str());
        ComPtr<IBox> b;
        t->GetBox(&b);
        double x, y, z;
        b->GetMaxPosCoord(&x, &y, &z);
        tops.push_back(y);
    }
    EXPECT_EQ(strings, (std::vector<std::wstring>{L"TOP", L"BOTTOM"}));
    // y grows upward, so the first line must have the higher top edge.
    EXPECT_GT(tops[0], tops[1]);
    // A text's pieces are an entity collection of the same lines.
    auto text = Db<IQnDbText>(DbKindText);
    text->SetString(qn::Bstr(L"A\\PB\\PC").Get(), 0);
    ComPtr<IQnDbEntColl> pieces;
    ASSERT_EQ(text->GetPieceColl(&pieces), S_OK);
    EXPECT_EQ(CountAll(pieces), 3);
}

// ---------------------------------------------------------------------------
// Collections, grips, the maths object and devices.

TEST_F(KernelTest, AnEntityCollectionBoxesMovesAndDrawsItsEntities) {
    auto coll = Db<IQnDbEntColl>(DbKindEntityColl);
    ASSERT_TRUE(coll);
    // The boxes are (0, 0)-(1, 1) and (4, 0)-(5, 3). Their union (0, 0)-(5, 3) also covers the gap
    // between them.
    auto a = Line(0, 0, 1, 1), b = Line(4, 0, 5, 3);
    coll->AddTail(a, nullptr);
    coll->AddTail(b, nullptr);
    ComPtr<IBox> box;
    coll->GetEntBox(&box);
    double x0, y0, z0, x1, y1, z1;
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_EQ(std::vector<double>({x0, y0, x1, y1}), std::vector<double>({0, 0, 5, 3}));
    auto m = Support<IMatrix>(SupportKindMatrix);
    m->Translate(10, 0, 0);
    ASSERT_EQ(coll->TransAll(m), S_OK);
    // The box is asked for again after the move. The x range 0 to 5 becomes 10 to 15.
    coll->GetEntBox(box.ReleaseAndGetAddressOf());
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(x1, 15);
}

TEST_F(KernelTest, AnEntitysGripsAreItsPointsInAGripCollection) {
    auto poly = Db<IQnPolyline>(DbKindPolyline);
    for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 5.0}}) poly->AddVertex(Pt(x, y), 0);
    auto grips = Db<IQnGripColl>(DbKindGripColl);
    ASSERT_TRUE(grips);
    // The polyline is in no drawing here, so its grips come from its own vertices.
    ASSERT_EQ(QueryTo<IQnDbEntity>(poly.Get())->GetGrips(nullptr, grips), S_OK);
    LONG n = 0;
    grips->GetCount(&n);
    ASSERT_EQ(n, 3);
    ComPtr<IQnGrip> g;
    grips->GetAt(2, &g);
    ComPtr<IXYZ> p;
    g->get_Position(&p);
    double x, y;
    XY(p, &x, &y);
    EXPECT_EQ(std::pair(x, y), std::pair(10.0, 5.0));
    ComPtr<IQnDbObject> owner;
    g->get_Object(&owner);
    // Both sides are asked for the same interface, since pointers to different interfaces of one
    // COM object may differ.
    EXPECT_EQ(owner.Get(), QueryTo<IQnDbObject>(poly.Get()).Get());
    LONG index = -1;
    g->get_Index(&index);
    EXPECT_EQ(index, 2);
    // Indexes run from 0 to 2 here, and the first one past the end is an error.
    EXPECT_EQ(grips->GetAt(3, g.ReleaseAndGetAddressOf()), E_INVALIDARG);
    // Adding the collection to itself doubles it from 3 to 6. The number to copy has to be fixed
    // beforehand, as a loop that followed the growing end would not stop.
    grips->AddTailColl(grips);
    grips->GetCount(&n);
    EXPECT_EQ(n, 6);
    // With the first grip gone, index 0 is the vertex at (10, 0), which is the grip drawn below.
    grips->RemoveAt(0);
    grips->GetCount(&n);
    EXPECT_EQ(n, 5);
    // A grip draws a square at its point, filled when it is the magnet.
    grips->GetAt(0, &g);
    g->Magnet(VARIANT_TRUE);
    ComPtr<IQnGiDevice> dev;
    qn::gi::CreateImageDevice(40, 40, &dev);
    dev->SetOrtho2D(-5, 35, -5, 35);
    dev->Clear();
    ASSERT_EQ(g->Draw(dev), S_OK);
    ComPtr<IQnGiImage> img;
    dev->MakeBitmap2(0, 0, &img);
    COLORREF c = 0;
    // The window -5 to 35 on 40 pixels is one pixel a unit, so x 10 is column 15 and y 0 is row
    // 34. This is the middle of the square, which an outline alone would leave unpainted.
    img->GetPixel(15, 40 - 5 - 1, &c);   // world (10, 0)
    EXPECT_EQ(c, QnRGB(255, 0, 0));
}

TEST_F(KernelTest, TheFactoryListMakesTheMathsObjectAndBothGraphicsDevices) {
    auto maths = Support<IQnMaths>(SupportKindMaths);
    ASSERT_TRUE(maths);
    double pi = 0, deg = 0;
    maths->GetPI(&pi);
    EXPECT_DOUBLE_EQ(pi, std::numbers::pi);
    maths->RadToDeg(pi / 2, &deg);
    EXPECT_DOUBLE_EQ(deg, 90);
    // The ordinary and the preview device are made without being given a size, yet each must
    // already report a width above zero.
    for (LONG kind : {SupportKindGiDevice, SupportKindPreviewGiDevice}) {
        SCOPED_TRACE(kind);
        auto d = Support<IQnGiDevice>(kind);
        ASSERT_TRUE(d);
        LONG w = 0, h = 0;
        d->GetSize(&w, &h);
        EXPECT_GT(w, 0);
    }
    ComPtr<IQnClassFactoryList> f;
    // Attach takes the pointer without adding a reference, so f releases the one it was given when
    // the test ends.
    f.Attach(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    // The preview device can also be reached through the framework kinds, a separate call with its
    // own ids.
    ASSERT_EQ(f->CreateFrameworkObject(FrameworkKindPreviewGiDevice, nullptr, &u), S_OK);
    EXPECT_TRUE(QueryTo<IQnGiDevice>(u.Get()));
}

// ---------------------------------------------------------------------------
// Explode.

TEST_F(KernelTest, ABlockReferenceExplodesIntoItsPlacedContentAndItsAttributesAsTexts) {
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    auto content = QueryTo<IQnDbObjMgr>(def.Get());
    auto line = Put(content.Get(), Line(0, 0, 1, 0));
    ComPtr<IQnAttribData> a;
    line->GetAttData(&a);
    // The line takes its colour from the block. After the explosion no block is left to supply it,
    // so the piece must carry the reference's colour itself.
    a->put_RGBColor(QNCOLOR_BYBLOCK);
    line->SetAttData(a);
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    ref->put_InsertPoint(Pt(10, 0));
    // The line's end (1, 0) becomes (2, 0) by the scale, (0, 2) by the quarter turn and (10, 2) by
    // the insertion point. Turning before moving matters: the other order would give (0, 12).
    ref->put_XScale(2);
    ref->put_YScale(2);
    ref->put_Rotation(std::numbers::pi / 2);
    ref->GetAttData(&a);
    a->put_RGBColor(0x0000FF);
    ref->SetAttData(a);
    auto attrib = Db<IQnDbBlockAttrib>(DbKindBlockAttrib);
    attrib->put_Tag(qn::Bstr(L"NO").Get());
    attrib->put_Value(qn::Bstr(L"42").Get());
    ComPtr<IQnDbObjColl> attribs;
    ref->GetAttribColl(&attribs);
    attribs->AddTail(QueryTo<IQnDbObject>(attrib.Get()), nullptr);
    // The attribute goes straight into the collection and not through a transaction, so its live
    // status is set by hand.
    attrib->SetStatus(QNSTATUS_LIVE);

    auto pieces = Db<IQnDbObjColl>(DbKindObjColl);
    ASSERT_EQ(ref->Explode(pieces), S_OK);
    // The pieces come in order: first the placed content, then the attributes. The index checks
    // below depend on that.
    ASSERT_EQ(CountAll(pieces), 2);
    auto piece = QueryTo<IQnPolyline>(At(pieces, 0).Get());
    ASSERT_TRUE(piece);
    // The piece must be a new object. Handing out the definition's own line would let a change to
    // it alter the other references.
    EXPECT_NE(QueryTo<IQnDbObject>(piece.Get()).Get(), QueryTo<IQnDbObject>(line.Get()).Get());
    ComPtr<IXYZ> p;
    piece->GetVertex(1, &p);
    double x, y;
    XY(p, &x, &y);
    EXPECT_NEAR(x, 10, 1e-12);
    EXPECT_NEAR(y, 2, 1e-12);
    QueryTo<IQnDbEntity>(piece.Get())->GetAttData(&a);
    LONG code = 0;
    a->get_RGBColor(&code);
    EXPECT_EQ(code, 0x0000FF) << "by block takes the reference's colour";
    auto text = QueryTo<IQnDbText>(At(pieces, 1).Get());
    ASSERT_TRUE(text);
    // The attribute turns into a plain text that keeps the value and drops the tag's object.
    EXPECT_FALSE(QueryTo<IQnDbBlockAttrib>(text.Get()));
    qn::Bstr s;
    text->GetString(1, s.Out());
    EXPECT_EQ(s.Str(), L"42");
    // The definition is left as it was.
    line->GetAttData(&a);
    a->get_RGBColor(&code);
    EXPECT_EQ(code, QNCOLOR_BYBLOCK);
}

TEST_F(KernelTest, APolylineExplodesIntoLinesAndArcsAndATextIntoItsLines) {
    auto poly = Db<IQnPolyline>(DbKindPolyline);
    poly->AddVertex(Pt(0, 0), 1);   // a half turn counter-clockwise to (2, 0)
    poly->AddVertex(Pt(2, 0), -1);  // a half turn clockwise to (4, 0)
    poly->AddVertex(Pt(4, 0), 0);
    poly->AddVertex(Pt(4, 3), 0);
    auto pieces = Db<IQnDbObjColl>(DbKindObjColl);
    // Four vertices of an open polyline make three pieces: two arcs and one line. The bulge of the
    // last vertex starts no segment.
    ASSERT_EQ(QueryTo<IQnDbEntity>(poly.Get())->Explode(pieces), S_OK);
    ASSERT_EQ(CountAll(pieces), 3);
    // Centre and radius are equal for both halves of a circle, so the height of the middle point
    // is what tells the direction of the turn.
    struct Arc {
        double cx, cy, r, midY;   // the middle of the arc: below the chord for a positive bulge
    };
    // A bulge is the tangent of a quarter of the arc's angle, so 1 is a half circle. Over the
    // chord from (0, 0) to (2, 0) that gives centre (1, 0) and radius 1. Counter-clockwise the arc
    // passes below, with its middle at y -1, and the second arc passes above.
    for (const auto& [i, want] : {std::pair{0, Arc{1, 0, 1, -1}}, std::pair{1, Arc{3, 0, 1, 1}}}) {
        SCOPED_TRACE(i);
        auto arc = QueryTo<IQnGeArc>(At(pieces, i).Get());
        ASSERT_TRUE(arc);
        ComPtr<IXYZ> c;
        arc->GetCenter(&c);
        double cx, cy, r;
        XY(c, &cx, &cy);
        arc->get_Radius(&r);
        EXPECT_NEAR(cx, want.cx, 1e-9);
        EXPECT_NEAR(cy, want.cy, 1e-9);
        EXPECT_NEAR(r, want.r, 1e-9);
        ComPtr<IXYZ> mid;
        arc->GetMidPt(&mid);
        double mx, my;
        XY(mid, &mx, &my);
        EXPECT_NEAR(my, want.midY, 1e-6);
    }
    EXPECT_TRUE(QueryTo<IQnGeLine>(At(pieces, 2).Get()));

    auto text = Db<IQnDbText>(DbKindText);
    text->SetString(qn::Bstr(L"one\\Ptwo").Get(), 0);
    // The collection is emptied first, so the count is that of the text's lines alone.
    pieces->RemoveAll();
    ASSERT_EQ(QueryTo<IQnDbEntity>(text.Get())->Explode(pieces), S_OK);
    EXPECT_EQ(CountAll(pieces), 2);
    text->SetString(qn::Bstr(L"single").Get(), 0);
    pieces->RemoveAll();
    // A text of one line has nothing to split, so the answer is S_FALSE and no piece is added.
    // S_FALSE is a success code, so callers must compare with S_OK to tell the cases apart.
    EXPECT_EQ(QueryTo<IQnDbEntity>(text.Get())->Explode(pieces), S_FALSE);
    EXPECT_EQ(CountAll(pieces), 0);
}

// ---------------------------------------------------------------------------
// Extents, validation, initial objects, killing and reviving.

TEST_F(KernelTest, WhatCountsInTheExtentsAndHowABoxIsWidened) {
    auto layer = Db<IQnLayer>(DbKindLayer);
    auto line = Line(0, 0, 4, 2);
    ComPtr<IQnAttribData> a;
    line->GetAttData(&a);
    a->put_Layer(layer);
    line->SetAttData(a);
    VARIANT_BOOL can = VARIANT_FALSE;
    line->CanbeUnion(nullptr, &can);
    EXPECT_EQ(can, VARIANT_TRUE);
    // The line refers to the layer object, so switching the layer off takes effect without setting
    // the line's attributes again.
    layer->put_LayerOn(VARIANT_FALSE);
    line->CanbeUnion(nullptr, &can);
    EXPECT_EQ(can, VARIANT_FALSE) << "a layer that is off";
    auto empty = Db<IQnDbEntity>(DbKindPolyline);
    empty->CanbeUnion(nullptr, &can);
    EXPECT_EQ(can, VARIANT_FALSE) << "no geometry";

    auto box = Support<IBox>(SupportKindBox);
    // The box already holds a point outside the line, which shows that Union widens it and does
    // not replace it: (-1, -1) joined with (0, 0)-(4, 2) gives (-1, -1)-(4, 2).
    box->AddPoint(-1, -1, 0);
    ASSERT_EQ(line->Union(box), S_OK);
    double x0, y0, z0, x1, y1, z1;
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_EQ(std::vector<double>({x0, y0, x1, y1}), std::vector<double>({-1, -1, 4, 2}));
    // A sheet's box follows its content after Union with no box.
    auto paper = SheetNamed(db, L"Layout1");
    ComPtr<IBox> before;
    paper->GetBox(&before);
    Put(SheetSpace(paper).Get(), Line(100, 100, 101, 101));
    // With no box given, the sheet renews its own box from its content, and the right edge follows
    // the new line to 101.
    ASSERT_EQ(paper->Union(nullptr), S_OK);
    ComPtr<IBox> after;
    paper->GetBox(&after);
    after->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_EQ(x1, 101);
}

TEST_F(KernelTest, ValidateMarksAndAnswersWhetherTheContentHolds) {
    auto line = Line(0, 0, 1, 1);
    // With false, Validate marks the line as invalid and still answers S_OK. With true it checks
    // the content and, where that holds, takes the mark away.
    EXPECT_EQ(line->Validate(VARIANT_FALSE), S_OK);
    DWORD status = 0;
    line->GetStatus(&status);
    EXPECT_TRUE(status & QNSTATUS_INVALID);
    EXPECT_EQ(line->Validate(VARIANT_TRUE), S_OK);
    line->GetStatus(&status);
    EXPECT_FALSE(status & QNSTATUS_INVALID);
    // A coordinate that is not a number makes the content fail. The answer is S_FALSE, which a
    // plain success test would let through.
    QueryTo<IQnPolyline>(line.Get())->SetVertex(1, Pt(std::numeric_limits<double>::quiet_NaN(), 0));
    EXPECT_EQ(line->Validate(VARIANT_TRUE), S_FALSE);
}

TEST_F(KernelTest, TheInitialObjectsOfADrawingAreKnown) {
    // A null object is passed on as null, because IsInitObj gives that case a meaning of its own.
    auto is = [&](IUnknown* o) {
        VARIANT_BOOL v = VARIANT_FALSE;
        EXPECT_EQ(db->IsInitObj(o ? QueryTo<IQnDbObject>(o).Get() : nullptr, &v), S_OK);
        return v != VARIANT_FALSE;
    };
    ComPtr<IQnDbPaper> model;
    db->GetModelPaper(&model);
    EXPECT_TRUE(is(model.Get()));
    EXPECT_FALSE(is(SheetNamed(db, L"Layout1").Get()));
    ComPtr<IQnLayer> zero;
    db->GetCurLayer(&zero);
    // The drawing's current layer is an initial object, whereas a layer just made and added
    // nowhere is not.
    EXPECT_TRUE(is(zero.Get()));
    auto other = Db<IQnLayer>(DbKindLayer);
    EXPECT_FALSE(is(other.Get()));
    EXPECT_TRUE(is(nullptr));
    auto fresh = Db<IQnDbDraft>(DbKindDraftDatabase);
    VARIANT_BOOL v = VARIANT_TRUE;
    fresh->IsInitObj(nullptr, &v);
    // With null the answer depends on the drawing: true for the fixture's, false for a database
    // that has just been created.
    EXPECT_EQ(v, VARIANT_FALSE);
}

TEST_F(KernelTest, ACollectionIsKilledAndRevivedWithWhatRefersToIt) {
    auto paper = SheetNamed(db, L"Layout1");
    ComPtr<IQnDbBlockDef> space;
    paper->get_SpaceBlock(&space);
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    coll->AddTail(QueryTo<IQnDbObject>(paper.Get()), nullptr);
    coll->AddTail(QueryTo<IQnDbObject>(space.Get()), nullptr);
    // The sheet and its space block are both listed, and both are killed. No list for related
    // objects is given, which the call accepts.
    ASSERT_EQ(db->Invalidate(coll, nullptr, VARIANT_FALSE), S_OK);
    EXPECT_FALSE(IsLive(paper.Get()));
    EXPECT_FALSE(IsLive(space.Get()));
    ComPtr<IQnDbObjMgr> papers;
    db->GetPaperMgr(&papers);
    EXPECT_EQ(Live(papers), 1);
    // The same collection serves to revive, so it has to be kept unchanged between the two calls.
    ASSERT_EQ(db->Retrieve(coll), S_OK);
    EXPECT_TRUE(IsLive(paper.Get()));
    EXPECT_EQ(Live(papers), 2);

    // A block definition, with the references to it.
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    ComPtr<IQnDbObjMgr> blocks;
    db->GetBlockDefMgr(&blocks);
    Put(blocks.Get(), def);
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    Put(Space().Get(), ref);
    coll->RemoveAll();
    coll->AddTail(QueryTo<IQnDbObject>(def.Get()), nullptr);
    // The reference is listed as related in both passes, but is killed along with its definition
    // only when asked for. Each pass ends by reviving both collections, so the next one starts
    // with everything alive.
    for (VARIANT_BOOL with : {VARIANT_FALSE, VARIANT_TRUE}) {
        SCOPED_TRACE(with ? "with related" : "related listed only");
        // A fresh collection in each pass keeps the count at 1 and not the sum of both passes.
        auto related = Db<IQnDbObjColl>(DbKindObjColl);
        ASSERT_EQ(db->Invalidate(coll, related, with), S_OK);
        EXPECT_EQ(CountAll(related), 1);
        EXPECT_EQ(IsLive(ref.Get()), !with);
        db->Retrieve(coll);
        db->Retrieve(related);
    }
}

TEST(KernelIds, CircleAndEllipseAnswerTheirGivenInterfaceIdentifiers) {
    // Clients find an interface by its identifier, so these values must stay fixed. The two texts
    // differ in letter case, which has no bearing on the value of a GUID.
    EXPECT_EQ(QN_IID(IQnGeCircle), qn::guid("{f6a17eb4-0e6d-4b01-b273-b39684b5843b}"));
    EXPECT_EQ(QN_IID(IQnGeEllipse), qn::guid("{102C9B52-93DB-46E9-940B-515E66D0146E}"));
    // Having the right identifier is not enough: the objects made by the factory must also answer
    // to it.
    EXPECT_TRUE(Db<IQnGeCircle>(DbKindCircle));
    EXPECT_TRUE(Db<IQnGeEllipse>(DbKindEllipse));
}

}  // namespace
