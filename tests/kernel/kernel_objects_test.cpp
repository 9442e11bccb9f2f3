/*
 * Drives the kernel's drawing objects through their COM interfaces and checks results by return
 * code, object identity and value. Objects come from the fixture's helpers or straight from the
 * factory list, get content through their setters, and are then walked, cloned, added to the
 * drawing or read back. The block-name tests share the drawing's definition table and pass each
 * definition through naming and a committed transaction, so what one line expects depends on the
 * lines before it. Factory availability, registered creators and the creation log reach beyond a
 * single object, so the tests that change them do so in a fixed order.
 */
#include "kernel_fixture.h"
#include "qn/testing/host_logs.h"

using namespace kt;

TEST_F(KernelTest, NewDrawingHasModelSheetAndDefaults) {
    ComPtr<IQnDbPaper> model, cur;
    db->GetModelPaper(&model);
    db->GetCurPaper(&cur);
    ASSERT_TRUE(model);
    // Interface pointers are compared, so the current sheet must be the very same object as the
    // model sheet, not one with equal content.
    EXPECT_EQ(model.Get(), cur.Get());
    qn::Bstr name;
    model->get_Name(name.Out());
    EXPECT_EQ(name.Str(), L"model");
    // The top of the path is the sheet, and as a block reference its definition is the
    // sheet's space block.
    ComPtr<IQnOptPath> path;
    db->GetOptPath(&path);
    ComPtr<IQnDbObject> top;
    path->Top(&top);
    EXPECT_EQ(QueryTo<IQnDbPaper>(top.Get()).Get(), model.Get());
    auto ref = QueryTo<IQnDbBlockRef>(top.Get());
    ASSERT_TRUE(ref);
    ComPtr<IQnDbBlockDef> def, space;
    ref->get_BlockDef(&def);
    model->get_SpaceBlock(&space);
    EXPECT_EQ(def.Get(), space.Get());
    ComPtr<IQnLayer> layer;
    db->GetCurLayer(&layer);
    ASSERT_TRUE(layer);
    VARIANT_BOOL on = 0;
    layer->get_LayerOn(&on);
    // VARIANT_TRUE is -1, so a getter that answered 1 for "on" would fail here.
    EXPECT_EQ(on, VARIANT_TRUE);
}

TEST_F(KernelTest, FactoryListKindsAndSwitch) {
    // Each row names the list, the kind to create and one interface the new object must answer. A
    // block definition is asked for IQnDbObjMgr because it is also the manager of its members,
    // which the clone test below relies on.
    struct Case {
        LONG list, kind;
        IID iid;
    } cases[] = {
        {QNKINDLIST_DRAFT, DbKindColor, QN_IID(IQnColor)},
        {QNKINDLIST_DRAFT, DbKindObjColl, QN_IID(IQnDbObjColl)},
        {QNKINDLIST_DRAFT, DbKindPolyline, QN_IID(IQnPolyline)},
        {QNKINDLIST_DRAFT, DbKindText, QN_IID(IQnDbText)},
        {QNKINDLIST_DRAFT, DbKindFillEntity, QN_IID(IQnFillEntity)},
        {QNKINDLIST_DRAFT, DbKindCoord, QN_IID(ICoord)},
        {QNKINDLIST_DRAFT, DbKindOptAdd, QN_IID(IQnDbOptAdd)},
        {QNKINDLIST_DRAFT, DbKindOptRemove, QN_IID(IQnDbOptRemove)},
        {QNKINDLIST_DRAFT, DbKindOptModify, QN_IID(IQnDbOptModify)},
        {QNKINDLIST_DRAFT, DbKindOptAddBlockDef, QN_IID(IQnDbOptAddBlockDef)},
        {QNKINDLIST_DRAFT, DbKindDraftDatabase, QN_IID(IQnDbDraft)},
        {QNKINDLIST_DRAFT, DbKindPointCurve, QN_IID(IQnDbPointCurve)},
        {QNKINDLIST_DRAFT, DbKindBlockDef, QN_IID(IQnDbObjMgr)},
        {QNKINDLIST_DRAFT, DbKindBlockRef, QN_IID(IQnDbBlockRef)},
        {QNKINDLIST_DRAFT, DbKindNamedData, QN_IID(IQnNamedValue)},
        {QNKINDLIST_SUPPORT, SupportKindPoint, QN_IID(IXYZ)},
        {QNKINDLIST_SUPPORT, SupportKindBox, QN_IID(IBox)},
        {QNKINDLIST_SUPPORT, SupportKindVector, QN_IID(IVector)},
        {QNKINDLIST_SUPPORT, SupportKindMatrix, QN_IID(IMatrix)},
        {QNKINDLIST_SUPPORT, SupportKindPointArray, QN_IID(IXYZArray)},
        {QNKINDLIST_SUPPORT, SupportKindPolyline, QN_IID(IQnPolyline)},
        {QNKINDLIST_SUPPORT, SupportKindPointCurve, QN_IID(IQnPointCurve)},
        {QNKINDLIST_SUPPORT, SupportKindAngleHelper, QN_IID(IQnAngleHelper)},
        {QNKINDLIST_SUPPORT, SupportKindCurveColl, QN_IID(IQnGeCurveColl)},
        {QNKINDLIST_SUPPORT, SupportKindBoundaryVertex, QN_IID(IQnVertex)},
        {QNKINDLIST_SUPPORT, SupportKindTextReader, QN_IID(IQnTextReader)},
    };
    ComPtr<IQnClassFactoryList> f;
    // Attach takes over the reference that GetQCFL returns without adding another; a counting
    // assignment would leave one reference too many.
    f.Attach(CQnGlobalData::GetQCFL());
    ComPtr<IQnClassFactoryList> g;
    g.Attach(CQnGlobalData::GetQCFL());
    // Both lists are still held here, so two different addresses really mean two objects and not
    // one address used twice.
    EXPECT_NE(f.Get(), g.Get());  // a new reference (object) each call
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": list " + std::to_string(c.list) + ", kind " +
                     std::to_string(c.kind));
        ComPtr<IUnknown> u;
        // The list picks the creation call, since a kind number has a meaning only within its own
        // list.
        HRESULT hr = c.list == QNKINDLIST_DRAFT ? f->CreateDbObject(c.kind, nullptr, &u)
                                                : f->CreateSupportObject(c.kind, nullptr, &u);
        // A failed creation has to stop the test here, because the next step calls through u.
        ASSERT_EQ(hr, S_OK);
        void* p = nullptr;
        // A successful QueryInterface adds a reference, which the line after gives back. On
        // failure p stays null and there is nothing to release.
        EXPECT_EQ(u->QueryInterface(c.iid, &p), S_OK);
        if (p) static_cast<IUnknown*>(p)->Release();
    }
    ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateDbObject(9999, nullptr, &u), CLASS_E_CLASSNOTAVAILABLE);
    // This must come before the registration below: the kind is unavailable only as long as no
    // creator is registered for it.
    EXPECT_EQ(f->CreateCmdObject(CmdKindMessage, nullptr, &u), CLASS_E_CLASSNOTAVAILABLE);
    // Another library registers a command-framework kind.
    qn::kernel::RegisterKindCreator(QNKINDLIST_CMD, CmdKindMessage, [](IUnknown*, IUnknown** out) {
        ComPtr<IUnknown> c;
        ComPtr<IQnClassFactoryList> l;
        l.Attach(CQnGlobalData::GetQCFL());
        // The creator may hand out any object; an object collection is enough to show that the
        // call reached it.
        return l->CreateDbObject(DbKindObjColl, nullptr, out);
    });
    // The list f was obtained before the registration and still finds the creator, so creators are
    // not fixed at the time a list is made.
    EXPECT_EQ(f->CreateCmdObject(CmdKindMessage, nullptr, &u), S_OK);
    // The registration is not tied to f, so it is taken out again; left in, the
    // CLASS_E_CLASSNOTAVAILABLE check above would fail on a repeated run in the same process.
    qn::kernel::UnregisterKindCreator(QNKINDLIST_CMD, CmdKindMessage);
    u = nullptr;
    qn::kernel::SetFactoryListAvailable(false);
    // While the switch is off, callers get a null pointer and not a list that refuses to create,
    // so they have to test for null.
    EXPECT_EQ(CQnGlobalData::GetQCFL(), nullptr);
    // Switched on again for the code that runs after this test, which would otherwise get no list
    // from GetQCFL.
    qn::kernel::SetFactoryListAvailable(true);
}

// The creation log is for tests and qnhost: off, creations leave nothing behind; on, it
// keeps the newest calls only, each under its number.
TEST_F(KernelTest, CreationLogKeepsTheNewestCallsAndNothingWhileOff) {
    ComPtr<IQnClassFactoryList> f;
    f.Attach(CQnGlobalData::GetQCFL());
    // ASSERT_EQ returns from the lambda only, so after a failed creation the test itself goes on
    // to its count checks.
    auto create = [&](int n, LONG kind) {
        for (int i = 0; i < n; ++i) {
            ComPtr<IUnknown> u;
            ASSERT_EQ(f->CreateSupportObject(kind, nullptr, &u), S_OK);
        }
    };
    LONG before = 0, after = 0, list = -1, kind = -1;
    {
        // The inner block ends this scope object before the next one is made, so the two log
        // settings never overlap.
        qn::testing::ScopedHostLogs logs(false);
        f->GetCallCount(&before);
        create(1000, SupportKindPoint);
        f->GetCallCount(&after);
        // A thousand creations leave the count where it was: calls made while the log is off are
        // not numbered afterwards either.
        EXPECT_EQ(after, before);
    }
    // Room for 8 calls, fewer than the 20 made below, so that the oldest have to be dropped.
    qn::testing::ScopedHostLogs logs(true, 8);
    f->GetCallCount(&before);
    create(19, SupportKindPoint);
    create(1, SupportKindBox);
    f->GetCallCount(&after);
    EXPECT_EQ(after, before + 20) << "the count goes on";
    // The 20 calls are numbered before to before + 19, and after is before + 20. The 8 kept are
    // after - 8 to after - 1, that is before + 12 to before + 19, so after - 9 is the newest one
    // dropped.
    EXPECT_EQ(f->GetCall(after - 9, &list, &kind), E_INVALIDARG) << "dropped";
    ASSERT_EQ(f->GetCall(after - 8, &list, &kind), S_OK);
    EXPECT_EQ(kind, SupportKindPoint);
    ASSERT_EQ(f->GetCall(after - 1, &list, &kind), S_OK);
    EXPECT_EQ(list, QNKINDLIST_SUPPORT);
    EXPECT_EQ(kind, SupportKindBox);
    // Numbers start at 0, so the count itself is one past the newest call and is refused, as a
    // negative number is.
    EXPECT_EQ(f->GetCall(after, &list, &kind), E_INVALIDARG);
    EXPECT_EQ(f->GetCall(-1, &list, &kind), E_INVALIDARG);
}

// The position must stay usable while members leave and join. The walk visits members 0, 1, 2, 4,
// 5, 6, 7, 8, 9 and then the appended line, and every second one visited is removed: 1, 4, 6, 8
// and the appended line.
TEST_F(KernelTest, StatusWalkSurvivesAddAndRemoveWhileWalking) {
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    std::vector<ComPtr<IQnDbEntity>> ents;
    for (int i = 0; i < 10; ++i) {
        ents.push_back(Line(i, 0, i, 1));
        ents.back()->SetStatus(QNSTATUS_LIVE);
        coll->AddTail(ents.back(), nullptr);
    }
    ents[3]->ClearStatus(QNSTATUS_LIVE);  // skipped by the walk
    POSITION pos = nullptr;
    coll->GetHeadStatusPosition(QNSTATUS_LIVE, &pos);
    int seen = 0;
    while (pos) {
        // GetStatusNext moves pos on, so the position of the member it returns has to be kept
        // beforehand for RemoveAt.
        POSITION here = pos;
        ComPtr<IQnDbObject> o;
        ASSERT_EQ(coll->GetStatusNext(&pos, QNSTATUS_LIVE, &o), S_OK);
        ++seen;
        EXPECT_NE(o.Get(), static_cast<IQnDbObject*>(ents[3].Get()));
        // By now pos is already past this member, so removing it does not take away the position
        // the walk continues from.
        if (seen % 2 == 0) coll->RemoveAt(here);  // remove the one just walked
        if (seen == 1) {                           // append: the walk reaches it
            auto extra = Line(100, 0, 100, 1);
            extra->SetStatus(QNSTATUS_LIVE);
            coll->AddTail(extra, nullptr);
        }
    }
    EXPECT_EQ(seen, 10);  // 9 live + 1 appended
    LONG n = 0;
    coll->GetCount(&n);
    // The count takes in members that are not live: 0, 2, 3, 5, 7 and 9 remain, with number 3
    // among them although the walk skipped it.
    EXPECT_EQ(n, 6);  // 11 - 5 removed
    POSITION f = nullptr;
    // Member 0 was visited first and kept, member 1 second and removed. Find reports a missing
    // member with S_FALSE, which the SUCCEEDED macro would accept.
    EXPECT_EQ(coll->Find(ents[0], &f), S_OK);
    EXPECT_EQ(coll->Find(ents[1], &f), S_FALSE);
    // InsertBefore the head, tail walk sees it last.
    auto first = Line(-1, 0, -1, 1);
    POSITION head = nullptr;
    coll->GetHeadPosition(&head);
    coll->InsertBefore(head, first, nullptr);
    POSITION tail = nullptr;
    coll->GetTailPosition(&tail);
    ComPtr<IQnDbObject> last;
    while (tail) {
        // Emptied before each step, so that after the loop it holds just what the final GetPrev
        // returned, which is the head.
        last = nullptr;
        coll->GetPrev(&tail, &last);
    }
    EXPECT_EQ(last.Get(), static_cast<IQnDbObject*>(first.Get()));
}

// Builds a block reference with an attribute and a named value, clones it, and changes the clone
// to show that nothing below the top object is shared. The same is then checked for a block
// definition and its member.
TEST_F(KernelTest, CloneAndCopyFromAreDeep) {
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    auto mgr = QueryTo<IQnDbObjMgr>(def.Get());
    auto e = Line(0, 0, 1, 1);
    e->SetStatus(QNSTATUS_LIVE);
    mgr->AddTail(e, nullptr);
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    auto attr = Db<IQnDbBlockAttrib>(DbKindBlockAttrib);
    attr->put_Tag(qn::Bstr(L"NO").Get());
    attr->put_Value(qn::Bstr(L"42").Get());
    attr->SetStatus(QNSTATUS_LIVE);
    ComPtr<IQnDbObjColl> attrs;
    ref->GetAttribColl(&attrs);
    attrs->AddTail(attr, nullptr);
    auto named = Db<IQnNamedValue>(DbKindNamedData);
    named->put_Name(qn::Bstr(L"TypeID").Get());
    named->put_Owner(qn::Bstr(CQnGlobalData::GetWtAppID()).Get());
    named->put_Kind(7);
    ref->AddExtDataObj(QueryTo<IQnDbObject>(named.Get()));

    ComPtr<IQnDbObject> copy;
    ASSERT_EQ(ref->Clone(&copy), S_OK);
    VARIANT_BOOL same = 0;
    ref->JudgeSame(copy, &same);
    // JudgeSame compares content: the clone is another object with other attribute objects and
    // still counts as the same.
    EXPECT_EQ(same, VARIANT_TRUE);
    auto cref = QueryTo<IQnDbBlockRef>(copy.Get());
    ComPtr<IQnDbObjColl> cattrs;
    cref->GetAttribColl(&cattrs);
    EXPECT_NE(cattrs.Get(), attrs.Get());
    ComPtr<IQnDbObject> ca;
    cattrs->GetHead(&ca);
    // A copied collection could still hold the original's attributes, so the member is compared as
    // well as the collection.
    EXPECT_NE(ca.Get(), static_cast<IQnDbObject*>(QueryTo<IQnDbObject>(attr.Get()).Get()));
    // Changing the copy's attribute and named data leaves the original alone.
    QueryTo<IQnDbBlockAttrib>(ca.Get())->put_Value(qn::Bstr(L"43").Get());
    ComPtr<IQnDbObject> cn;
    // Named data is looked up by owner and name together, so the owner must be the one set on the
    // original.
    copy->GetExtDataObj(qn::Bstr(CQnGlobalData::GetWtAppID()).Get(), qn::Bstr(L"TypeID").Get(), &cn);
    ASSERT_TRUE(cn);
    QueryTo<IQnNamedValue>(cn.Get())->put_Kind(8);
    LONG k = 0;
    named->get_Kind(&k);
    EXPECT_EQ(k, 7);
    qn::Bstr v;
    attr->get_Value(v.Out());
    EXPECT_EQ(v.Str(), L"42");
    ref->JudgeSame(copy, &same);
    // Two things differ now, the attribute value (42 against 43) and the named value's kind (7
    // against 8).
    EXPECT_EQ(same, VARIANT_FALSE);
    // CopyFrom brings the content back, again as copies.
    ASSERT_EQ(copy->CopyFrom(QueryTo<IQnDbObject>(ref.Get())), S_OK);
    ref->JudgeSame(copy, &same);
    EXPECT_EQ(same, VARIANT_TRUE);
    // Block definitions copy their members.
    ComPtr<IQnDbObject> dcopy;
    def->Clone(&dcopy);
    LONG n = 0;
    QueryTo<IQnDbObjMgr>(dcopy.Get())->GetCount(&n);
    EXPECT_EQ(n, 1);
    POSITION p = nullptr;
    // The copied definition has one member, but it is not e: looking for the original entity in
    // the copy finds nothing.
    EXPECT_EQ(QueryTo<IQnDbObjMgr>(dcopy.Get())->Find(QueryTo<IQnDbObject>(e.Get()), &p), S_FALSE);
    EXPECT_EQ(copy->CopyFrom(QueryTo<IQnDbObject>(e.Get())), E_INVALIDARG);  // another kind
}

TEST_F(KernelTest, TextEscapesAndColours) {
    auto t = Db<IQnDbText>(DbKindText);
    // With 0 as the second argument the string is stored as given, so GetString returns both
    // percent signs. The text reader resolves the escape, and "%%" comes out as a single "%".
    t->SetString(qn::Bstr(L"100%% {A}").Get(), 0);
    qn::Bstr raw, plain;
    t->GetString(0, raw.Out());
    EXPECT_EQ(raw.Str(), L"100%% {A}");
    auto reader = Support<IQnTextReader>(SupportKindTextReader);
    reader->GetString(t, plain.Out());
    EXPECT_EQ(plain.Str(), L"100% {A}");
    // With 1 the string is taken as plain text and escaped on the way in: "50%" is stored as
    // "50%%".
    t->SetString(qn::Bstr(L"50%").Get(), 1);
    t->GetString(0, raw.Out());
    EXPECT_EQ(raw.Str(), L"50%%");

    auto c = Db<IQnColor>(DbKindColor);
    LONG code = 0;
    c->GetColorCode(&code);
    // A new colour starts as by-layer before any setter has been called.
    EXPECT_EQ(code, QNCOLOR_BYLAYER);
    c->SetByBlock();
    c->GetColorCode(&code);
    EXPECT_EQ(code, -1);
    c->SetForeground();
    c->GetColorCode(&code);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(c->SetRGB(0xFCFCFC), S_OK);
    // 0xFFFFFF is the largest value three colour bytes can hold, and this is one above it.
    EXPECT_EQ(c->SetRGB(0x1000000), E_INVALIDARG);
    // Negative codes are not accepted as a range: -1 and -4 are in use, yet -3 between them is
    // refused.
    EXPECT_EQ(c->SetColorCode(-3), E_INVALIDARG);
}

TEST_F(KernelTest, GeometryHelpers) {
    auto m = Support<IMatrix>(SupportKindMatrix);
    auto line = Support<ILine>(SupportKindLine);
    line->SetPt(Pt(1, 1));
    auto z = Support<IVector>(SupportKindVector);
    z->PutVec(0, 0, 1);
    line->SetDir(z);
    // The axis goes through (1, 1) along z. Seen from it the point (2, 1) lies at (1, 0); a
    // quarter turn brings that to (0, 1), which is (1, 2) in the drawing.
    m->Rotate(M_PI / 2, line);
    auto p = Pt(2, 1);
    p->Trans(m);
    double x, y, zz;
    p->GetXYZ(&x, &y, &zz);
    EXPECT_NEAR(x, 1, 1e-12);
    EXPECT_NEAR(y, 2, 1e-12);
    auto h = Support<IQnAngleHelper>(SupportKindAngleHelper);
    auto v = Support<IVector>(SupportKindVector);
    v->PutVec(1, 0, 0);
    ComPtr<IQnCurCoord> cc;
    db->GetCurCoord(&cc);
    ComPtr<ICoord> world;
    cc->GetCoord(&world);
    // Starts at -1 so that the expected 0 must have been written by the call.
    double a = -1;
    h->GetVecAngleInCoord(v, world, &a);
    EXPECT_DOUBLE_EQ(a, 0.0);
    // Turning the axes by 30 degrees puts the unchanged x vector at -30 degrees within them. The
    // helper answers with a non-negative angle, so 330 degrees is expected.
    world->Rotate(M_PI / 6);
    h->GetVecAngleInCoord(v, world, &a);
    EXPECT_NEAR(a, 2 * M_PI - M_PI / 6, 1e-12);
    auto b = Support<IBox>(SupportKindBox);
    VARIANT_BOOL e = 0;
    b->IsEmpty(&e);
    EXPECT_EQ(e, VARIANT_TRUE);
    b->SetMinPosCoord(0, 0, 0);
    // One unbounded coordinate is enough to make the whole box count as infinite; the other five
    // are finite.
    b->SetMaxPosCoord(CMT::GetInfinite(), 1, 0);
    b->IsInfinityBox(&e);
    EXPECT_EQ(e, VARIANT_TRUE);
    // A polyline's bulge makes a half circle: length pi*r.
    auto pl = Support<IQnPolyline>(SupportKindPolyline);
    pl->AddVertex(Pt(0, 0), 1.0);
    pl->AddVertex(Pt(2, 0), 0.0);
    double len = 0;
    pl->GetLength(&len);
    // A bulge is the tangent of a quarter of the arc's angle, so 1 means 180 degrees. The chord
    // from (0, 0) to (2, 0) is then the diameter, the radius is 1 and the length is pi.
    EXPECT_NEAR(len, M_PI, 1e-9);
}

TEST_F(KernelTest, UIStateRoundTripAndPaths) {
    ComPtr<IQnUIManager> ui;
    server->GetUIManager(&ui);
    // The value holds a tab, which has to come back from the file as part of the value and not as
    // a separator.
    ui->SetStateValue(0x1, qn::Bstr(L"toolbar").Get(), qn::Bstr(L"shown\tyes").Get());
    ui->SetStateValue(0x4, qn::Bstr(L"keys").Get(), qn::Bstr(L"F1=help").Get());
    std::string path = ::testing::TempDir() + "ui.uic";
    std::wstring wpath(path.begin(), path.end());
    ASSERT_EQ(ui->SaveUIState(qn::Bstr(wpath.c_str()).Get(), 0xADD), S_OK);
    // Drops the values from memory, so that what is read after the load can only have come from
    // the file. The S_FALSE below confirms that they were gone.
    ui->RestoreUIState(0xFFFF);
    qn::Bstr v;
    EXPECT_EQ(ui->GetStateValue(0x1, qn::Bstr(L"toolbar").Get(), v.Out()), S_FALSE);
    ASSERT_EQ(ui->LoadUIState(qn::Bstr(wpath.c_str()).Get(), 0xADD), S_OK);
    ui->GetStateValue(0x1, qn::Bstr(L"toolbar").Get(), v.Out());
    EXPECT_EQ(v.Str(), L"shown\tyes");
    ui->GetStateValue(0x4, qn::Bstr(L"keys").Get(), v.Out());
    EXPECT_EQ(v.Str(), L"F1=help");
    ComPtr<IQnPathMng> pm;
    server->GetPathMng(&pm);
    pm->SetRootPath(qn::Bstr(L"/opt/qn").Get());
    qn::Bstr f;
    pm->GetFullPath(qn::Bstr(L"QnRootAppData").Get(), qn::Bstr(L"QnPathTemp").Get(), f.Out());
    // The root path is joined with the folders that the two names stand for, AppData and Temp; the
    // names themselves do not appear in the path.
    EXPECT_EQ(f.Str(), L"/opt/qn/AppData/Temp");
    EXPECT_EQ(pm->GetLocalFullPath(qn::Bstr(L"Nope").Get(), f.Out()), E_INVALIDARG);
}

// Block definitions entering the drawing as the add-block-definition operation brings
// them: named by MakeDifferent, then added in a transaction.
class BlockNames : public KernelTest {
protected:
    void SetUp() override {
        // The base class goes first, because the next line already uses its db.
        KernelTest::SetUp();
        ASSERT_EQ(db->GetBlockDefMgr(&defs), S_OK);
    }
    void TearDown() override {
        // Lets go of the table before the base class takes its own members down, so this reference
        // does not outlast them.
        defs = nullptr;
        KernelTest::TearDown();
    }
    static ComPtr<IQnDbBlockDef> Make(const wchar_t* name) {
        auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(qn::Bstr(name).Get());
        return def;
    }
    static std::wstring NameOf(IQnDbBlockDef* def) {
        qn::Bstr got;
        def->get_Name(got.Out());
        return got.Str();
    }
    // The name it entered under.
    std::wstring Add(IQnDbBlockDef* def) {
        auto obj = QueryTo<IQnDbObject>(def);
        // MakeDifferent may change the object's own name, and it runs before the add, while the
        // definition is not yet one of the names in use.
        EXPECT_EQ(defs->MakeDifferent(obj), S_OK);
        auto t = Begin();
        t->AddDbObject(obj, 0, -1);
        // Each definition gets a transaction of its own, so a single Undo takes back exactly one
        // add.
        EXPECT_EQ(t->Commit(0), S_OK);
        return NameOf(def);
    }
    std::wstring Add(const wchar_t* name) { return Add(Make(name)); }
    ComPtr<IQnDbObjMgr> defs;
};

// A definition entering the drawing under a name already in use gets the first free
// suffix; names compare without regard to case and a dead definition frees its name.
TEST_F(BlockNames, MakeDifferentGivesTheFirstFreeName) {
    EXPECT_EQ(Add(L"Frame"), L"Frame");
    // The clash is found without regard to case, but the suffix goes onto the new definition's own
    // spelling.
    EXPECT_EQ(Add(L"FRAME"), L"FRAME1");
    EXPECT_EQ(Add(L"Frame"), L"Frame2");
    EXPECT_EQ(Add(L"Frame04"), L"Frame04");  // not the numbered form 4
    EXPECT_EQ(Add(L"frame4"), L"frame4");
    EXPECT_EQ(Add(L"Frame"), L"Frame3");
    // Suffixes 1 to 3 are taken by now and 4 belongs to "frame4", so 5 is the first one free.
    // "Frame04" blocks nothing.
    EXPECT_EQ(Add(L"Frame"), L"Frame5");
    EXPECT_EQ(Add(L""), L"*U");
    EXPECT_EQ(Add(L""), L"*U1");
    ASSERT_EQ(stack->Undo(), S_OK);  // *U1 is dead again: its name is free
    EXPECT_EQ(Add(L""), L"*U1");
}

// The first free name stays right while members are renamed (by their setters or by
// taking another's content), leave the table or come in through the manager's own insert.
TEST_F(BlockNames, MakeDifferentFollowsRenamesAndLeavers) {
    auto a = Make(L"");
    auto b = Make(L"");
    auto c = Make(L"");
    EXPECT_EQ(Add(a), L"*U");
    EXPECT_EQ(Add(b), L"*U1");
    EXPECT_EQ(Add(c), L"*U2");
    b->put_Name(qn::Bstr(L"Kept").Get());          // renamed away: *U1 is free
    EXPECT_EQ(Add(L""), L"*U1");
    a->put_Name(qn::Bstr(L"*u3").Get());           // renamed into a numbered form (any case)
    EXPECT_EQ(Add(L""), L"*U");
    // In use now are *U, *U1, *U2 and *u3, the last one blocking 3 despite its small letter, so 4
    // comes next.
    EXPECT_EQ(Add(L""), L"*U4");
    auto copy = Make(L"*U5");            // takes another's content, name included
    ASSERT_EQ(QueryTo<IQnDbObject>(c.Get())->CopyFrom(QueryTo<IQnDbObject>(copy.Get())), S_OK);
    EXPECT_EQ(NameOf(c), L"*U5");
    // With its new content c gave up *U2. The definition it copied from was never added, so *U5 is
    // in use once, by c.
    EXPECT_EQ(Add(L""), L"*U2");
    ASSERT_EQ(defs->RemoveItem(QueryTo<IQnDbObject>(b.Get())), S_OK);   // "Kept" leaves
    EXPECT_EQ(Add(L"Kept"), L"Kept");
    auto inserted = Make(L"*U6");        // in through the manager's own insert (no note)
    // No transaction brings this one in, so it is set live by hand; a definition that is not live
    // would not keep *U6 in use.
    inserted->SetStatus(QNSTATUS_LIVE);
    ASSERT_EQ(defs->InsertTail(QueryTo<IQnDbObject>(inserted.Get()), nullptr), S_OK);
    EXPECT_EQ(Add(L""), L"*U7");
}

// The mode says where the position lies on the text's box: top, middle or baseline rows,
// left, centre or right columns.
TEST_F(KernelTest, TextModePlacesTheBoxAroundThePosition) {
    struct Case {
        LONG mode;
        double minX, maxX, minY, maxY;  // relative to the position; the text is "AB", height 2
    };
    const double w = 0.6 * 2 * 2;  // the kernel's width estimate: 0.6 of the height a character
    // With w at 2.4, mode 5 puts the box left of the position and centred on it in height: x from
    // 7.6 to 10, y from 19 to 21. Mode 42 is expected to give the same box as mode 0.
    for (const Case& c : {Case{0, 0, w, -2, 0}, Case{1, -w / 2, w / 2, -2, 0}, Case{5, -w, 0, -1, 1},
                          Case{6, 0, w, 0, 2}, Case{8, -w, 0, 0, 2}, Case{42, 0, w, -2, 0}}) {
        SCOPED_TRACE(c.mode);
        auto t = Db<IQnDbText>(DbKindText);
        t->SetString(qn::Bstr(L"AB").Get(), 0);
        t->put_Height(2);
        t->put_Position(Pt(10, 20));
        t->put_Mode(c.mode);
        auto obj = QueryTo<IQnDbObject>(t.Get());
        // The box is worked out from the string, height, position and mode, so all four are set
        // before CalBox and the box is read after it.
        obj->CalBox();
        ComPtr<IBox> box;
        ASSERT_EQ(obj->GetBox(&box), S_OK);
        double x0, y0, z0, x1, y1, z1;
        box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
        EXPECT_NEAR(x0, 10 + c.minX, 1e-9);
        EXPECT_NEAR(x1, 10 + c.maxX, 1e-9);
        EXPECT_NEAR(y0, 20 + c.minY, 1e-9);
        EXPECT_NEAR(y1, 20 + c.maxY, 1e-9);
    }
}
