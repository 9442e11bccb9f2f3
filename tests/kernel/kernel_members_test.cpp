// Objects that own members (sheets, block definitions, block references): copies are deep,
// and a modify keeps the member objects themselves, so undo steps that hold them stay right.
#include "kernel_fixture.h"

#include "qn/os/storage.h"

#include <vector>

using namespace kt;

namespace {
// Every member in order with its status, live or not.
std::vector<std::pair<IQnDbObject*, DWORD>> All(IQnDbObjColl* c) {
    std::vector<std::pair<IQnDbObject*, DWORD>> r;
    POSITION p = nullptr;
    c->GetHeadPosition(&p);
    while (p) {
        ComPtr<IQnDbObject> o;
        c->GetNext(&p, &o);
        DWORD s = 0;
        o->GetStatus(&s);
        r.emplace_back(o.Get(), s);
    }
    return r;
}
std::vector<IQnDbObject*> LiveMembers(IQnDbObjColl* c) {
    std::vector<IQnDbObject*> r;
    POSITION p = nullptr;
    c->GetHeadStatusPosition(QNSTATUS_LIVE, &p);
    while (p) {
        ComPtr<IQnDbObject> o;
        c->GetStatusNext(&p, QNSTATUS_LIVE, &o);
        r.push_back(o.Get());
    }
    return r;
}
double FirstX(IUnknown* o) {
    ComPtr<IXYZ> v;
    QueryTo<IQnPolyline>(o)->GetVertex(0, &v);
    double x = 0, y = 0, z = 0;
    v->GetXYZ(&x, &y, &z);
    return x;
}
std::wstring BlockName(IQnDbBlockDef* d) {
    qn::Bstr b;
    d->get_Name(b.Out());
    return b.Str();
}
ComPtr<IQnDbObjMgr> SpaceOf(IQnDbPaper* p) {
    ComPtr<IQnDbBlockDef> s;
    p->get_SpaceBlock(&s);
    return QueryTo<IQnDbObjMgr>(s.Get());
}
}  // namespace

TEST_F(KernelTest, SheetCloneHasItsOwnSpaceBlock) {
    auto t = Begin();
    t->AddDbObject(Line(1, 0, 2, 0), 0, -1);
    t->AddDbObject(Line(3, 0, 4, 0), 0, -1);
    t->Commit(0);
    ComPtr<IQnDbPaper> model;
    db->GetModelPaper(&model);
    auto space = SpaceOf(model);
    const auto members = LiveMembers(space);

    ComPtr<IQnDbObject> copy;
    ASSERT_EQ(model->Clone(&copy), S_OK);
    auto sheet = QueryTo<IQnDbPaper>(copy.Get());
    auto cspace = SpaceOf(sheet);
    ASSERT_TRUE(cspace);
    EXPECT_NE(cspace.Get(), space.Get());
    auto cmembers = LiveMembers(cspace);
    ASSERT_EQ(cmembers.size(), 2u);
    EXPECT_NE(cmembers[0], members[0]);
    EXPECT_EQ(FirstX(cmembers[1]), 3);
    VARIANT_BOOL same = 0;
    model->JudgeSame(copy, &same);
    EXPECT_EQ(same, VARIANT_TRUE);

    // Changing the copy's content leaves the original's.
    QueryTo<IQnPolyline>(cmembers[0])->SetVertex(0, Pt(9, 9));
    auto extra = Line(5, 5, 6, 6);
    extra->SetStatus(QNSTATUS_LIVE);
    cspace->AddTail(extra, nullptr);
    EXPECT_EQ(FirstX(members[0]), 1);
    EXPECT_EQ(LiveMembers(space), members);
    model->JudgeSame(copy, &same);
    EXPECT_EQ(same, VARIANT_FALSE);

    // CopyFrom brings the original's content back into the copy's own members.
    ASSERT_EQ(copy->CopyFrom(QueryTo<IQnDbObject>(model.Get())), S_OK);
    EXPECT_EQ(SpaceOf(sheet).Get(), cspace.Get());
    auto back = LiveMembers(cspace);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], cmembers[0]);
    EXPECT_EQ(FirstX(back[0]), 1);
    model->JudgeSame(copy, &same);
    EXPECT_EQ(same, VARIANT_TRUE);

    // The copied sheet in the drawing saves and loads with its own content.
    sheet->put_Name(qn::Bstr(L"Copy").Get());
    QueryTo<IQnPolyline>(back[1])->SetVertex(0, Pt(7, 0));
    t = Begin();
    t->AddDbObject(copy, 0, -1);
    t->Commit(0);
    ComPtr<IStorage> mem;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&mem), S_OK);
    ASSERT_EQ(db->SaveToStorage(mem), S_OK);
    auto other = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(other->LoadFromStorage(mem), S_OK);
    ComPtr<IQnDbObjMgr> papers;
    other->GetPaperMgr(&papers);
    ComPtr<IQnDbObject> loaded;
    ASSERT_EQ(papers->FindByName(qn::Bstr(L"Copy").Get(), &loaded), S_OK);
    ComPtr<IQnDbPaper> omodel;
    other->GetModelPaper(&omodel);
    auto ospace = SpaceOf(omodel), lspace = SpaceOf(QueryTo<IQnDbPaper>(loaded.Get()));
    EXPECT_NE(ospace.Get(), lspace.Get());
    auto om = LiveMembers(ospace), lm = LiveMembers(lspace);
    ASSERT_EQ(om.size(), 2u);
    ASSERT_EQ(lm.size(), 2u);
    EXPECT_EQ(FirstX(om[1]), 3);
    EXPECT_EQ(FirstX(lm[1]), 7);
}

TEST_F(KernelTest, RenamingABlockKeepsItsMembersThroughUndoAndRedo) {
    auto content = Db<IQnDbObjColl>(DbKindObjColl);
    auto l1 = Line(0, 0, 1, 0), l2 = Line(1, 0, 2, 0);
    content->AddTail(l1, nullptr);
    content->AddTail(l2, nullptr);
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    def->put_Name(qn::Bstr(L"door").Get());
    auto op = Db<IQnDbOptAddBlockDef>(DbKindOptAddBlockDef);
    op->put_DataBase(db);
    op->SetBlockDefContent(def, content);
    auto t = Begin();
    t->AddOperation(op, 0);
    t->Commit(0);
    auto mgr = QueryTo<IQnDbObjMgr>(def.Get());
    const auto afterDef = All(mgr);

    // An earlier step adds a member to the block.
    auto l3 = Line(2, 0, 3, 0);
    auto add = Db<IQnDbOptAdd>(DbKindOptAdd);
    add->put_DataBase(db);
    add->SetContainer(mgr);
    add->SetObject(l3);
    t = Begin();
    t->AddOperation(add, 0);
    t->Commit(0);
    l1->SetStatus(QNSTATUS_SELECTED);
    const auto before = All(mgr);
    ASSERT_EQ(LiveMembers(mgr).size(), 3u);

    // The host's way: clone, change the clone's own fields, modify.
    ComPtr<IQnDbObject> copy;
    def->Clone(&copy);
    QueryTo<IQnDbBlockDef>(copy.Get())->put_Name(qn::Bstr(L"gate").Get());
    t = Begin();
    t->ModifyDbObject(copy, QueryTo<IQnDbObject>(def.Get()), 0);
    t->Commit(0);
    EXPECT_EQ(BlockName(def), L"gate");
    EXPECT_EQ(All(mgr), before);  // the same objects, order and status

    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(BlockName(def), L"door");
    EXPECT_EQ(All(mgr), before);
    ASSERT_EQ(stack->Undo(), S_OK);  // the earlier add still undoes
    EXPECT_EQ(LiveMembers(mgr), (std::vector<IQnDbObject*>{afterDef[0].first, afterDef[1].first}));
    EXPECT_EQ(Live(mgr), 2);

    ASSERT_EQ(stack->Do(), S_OK);
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(BlockName(def), L"gate");
    EXPECT_EQ(All(mgr), before);
    ASSERT_EQ(stack->Undo(), S_OK);
    ASSERT_EQ(stack->Undo(), S_OK);
    ASSERT_EQ(stack->Undo(), S_OK);
    ComPtr<IQnDbObjMgr> blocks;
    db->GetBlockDefMgr(&blocks);
    EXPECT_EQ(Live(blocks), 0);
}

TEST_F(KernelTest, ModifyChangingMembersUpdatesTheOriginalsInPlace) {
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    auto content = Db<IQnDbObjColl>(DbKindObjColl);
    auto l1 = Line(0, 0, 1, 0), l2 = Line(1, 0, 2, 0), l3 = Line(2, 0, 3, 0);
    for (IQnDbObject* l : {l1.Get(), l2.Get(), l3.Get()}) content->AddTail(l, nullptr);
    auto op = Db<IQnDbOptAddBlockDef>(DbKindOptAddBlockDef);
    op->put_DataBase(db);
    op->SetBlockDefContent(def, content);
    auto t = Begin();
    t->AddOperation(op, 0);
    t->Commit(0);
    auto mgr = QueryTo<IQnDbObjMgr>(def.Get());
    const auto before = All(mgr);

    // The copy: first member moved, second one gone, a new one after the third.
    ComPtr<IQnDbObject> copy;
    def->Clone(&copy);
    auto cm = QueryTo<IQnDbObjMgr>(copy.Get());
    auto cmembers = LiveMembers(cm);
    ASSERT_EQ(cmembers.size(), 3u);
    QueryTo<IQnPolyline>(cmembers[0])->SetVertex(0, Pt(-5, 0));
    cm->RemoveItem(cmembers[1]);
    auto fresh = Line(8, 0, 9, 0);
    fresh->SetStatus(QNSTATUS_LIVE);
    cm->AddTail(fresh, nullptr);
    t = Begin();
    t->ModifyDbObject(copy, QueryTo<IQnDbObject>(def.Get()), 0);
    t->Commit(0);

    auto live = LiveMembers(mgr);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0], l1.Get());
    EXPECT_EQ(FirstX(l1.Get()), -5);
    EXPECT_EQ(live[1], l3.Get());
    EXPECT_NE(live[2], static_cast<IQnDbObject*>(fresh.Get()));  // a copy of the caller's
    EXPECT_EQ(FirstX(live[2]), 8);
    POSITION p = nullptr;
    EXPECT_EQ(mgr->Find(l2, &p), S_OK);  // left the drawing, still with its block
    const auto afterModify = All(mgr);

    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(FirstX(l1.Get()), 0);
    EXPECT_EQ(LiveMembers(mgr), (std::vector<IQnDbObject*>{l1.Get(), l2.Get(), l3.Get()}));
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(All(mgr), afterModify);  // the redo brings back the same new member
    ASSERT_EQ(stack->Undo(), S_OK);
    // Discarding the undone modify takes the member it brought in away again.
    auto t2 = Begin();
    t2->AddDbObject(Line(0, 5, 1, 5), 0, -1);
    t2->Commit(0);
    EXPECT_EQ(All(mgr), before);

    // A block reference's attributes keep their identity the same way.
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    auto attr = Db<IQnDbBlockAttrib>(DbKindBlockAttrib);
    attr->put_Value(qn::Bstr(L"1").Get());
    attr->SetStatus(QNSTATUS_LIVE);
    ComPtr<IQnDbObjColl> attrs;
    ref->GetAttribColl(&attrs);
    attrs->AddTail(attr, nullptr);
    t = Begin();
    t->AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1);
    t->Commit(0);
    ComPtr<IQnDbObject> rcopy;
    ref->Clone(&rcopy);
    QueryTo<IQnDbBlockRef>(rcopy.Get())->put_InsertPoint(Pt(4, 4));
    ComPtr<IQnDbObjColl> cattrs;
    QueryTo<IQnDbBlockRef>(rcopy.Get())->GetAttribColl(&cattrs);
    ComPtr<IQnDbObject> ca;
    cattrs->GetHead(&ca);
    QueryTo<IQnDbBlockAttrib>(ca.Get())->put_Value(qn::Bstr(L"2").Get());
    t = Begin();
    t->ModifyDbObject(rcopy, QueryTo<IQnDbObject>(ref.Get()), 0);
    t->Commit(0);
    EXPECT_EQ(LiveMembers(attrs), (std::vector<IQnDbObject*>{QueryTo<IQnDbObject>(attr.Get()).Get()}));
    qn::Bstr v;
    attr->get_Value(v.Out());
    EXPECT_EQ(v.Str(), L"2");
    stack->Undo();
    attr->get_Value(v.Out());
    EXPECT_EQ(v.Str(), L"1");
    EXPECT_EQ(LiveMembers(attrs), (std::vector<IQnDbObject*>{QueryTo<IQnDbObject>(attr.Get()).Get()}));
}

namespace {
// A block definition in the drawing with the given members (through the add-block operation).
ComPtr<IQnDbBlockDef> AddBlock(IQnDbDraft* db, const std::vector<ComPtr<IQnDbEntity>>& members, IQnTransaction* t) {
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    auto content = Db<IQnDbObjColl>(DbKindObjColl);
    for (auto& m : members) content->AddTail(m, nullptr);
    auto op = Db<IQnDbOptAddBlockDef>(DbKindOptAddBlockDef);
    op->put_DataBase(db);
    op->SetBlockDefContent(def, content);
    t->AddOperation(op, 0);
    t->Commit(0);
    return def;
}
}  // namespace

// Named data a modify drops comes back on undo as the same object (references to it hold),
// and goes again on redo.
TEST_F(KernelTest, NamedDataDroppedByAModifyComesBackTheSameObject) {
    auto line = QueryTo<IQnDbObject>(Line(0, 0, 1, 0).Get());
    const qn::Bstr owner(CQnGlobalData::GetQnAppID()), name(L"Part"), other(L"Kept");
    ComPtr<IQnDbObject> part, kept;
    for (auto [n, out] : {std::pair{&name, std::addressof(part)}, std::pair{&other, std::addressof(kept)}}) {
        auto v = Db<IQnNamedValue>(DbKindNamedData);
        v->put_Owner(owner.Get());
        v->put_Name(n->Get());
        *out = QueryTo<IQnDbObject>(v.Get());
        line->AddExtDataObj(*out);
    }
    auto t = Begin();
    t->AddDbObject(line, 0, -1);
    t->Commit(0);
    ComPtr<IQnDbObject> copy;
    line->Clone(&copy);
    ASSERT_EQ(copy->RemoveExtDataObj(owner.Get(), name.Get()), S_OK);
    t = Begin();
    t->ModifyDbObject(copy, line, 0);
    t->Commit(0);
    auto named = [&](const qn::Bstr& n) {
        ComPtr<IQnDbObject> d;
        line->GetExtDataObj(owner.Get(), n.Get(), &d);
        return d;
    };
    EXPECT_FALSE(named(name));
    EXPECT_EQ(named(other).Get(), kept.Get());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(stack->Undo(), S_OK);
        EXPECT_EQ(named(name).Get(), part.Get()) << "a fresh copy came back";
        EXPECT_EQ(named(other).Get(), kept.Get());
        ASSERT_EQ(stack->Do(), S_OK);
        EXPECT_FALSE(named(name));
    }
}

// A copy of a copy of a copy ... (any number of times) still updates the members of the
// object it came from in place.
TEST_F(KernelTest, LongLinesOfCopiesKeepTheMembersTheyCameFrom) {
    auto l1 = Line(0, 0, 1, 0), l2 = Line(1, 0, 2, 0);
    auto def = AddBlock(db, {l1, l2}, Begin().Get());
    auto mgr = QueryTo<IQnDbObjMgr>(def.Get());
    auto defObj = QueryTo<IQnDbObject>(def.Get());
    double x = 0;
    for (int copies : {1, 4, 5, 9}) {
        SCOPED_TRACE("copies " + std::to_string(copies));
        ComPtr<IQnDbObject> copy;
        ASSERT_EQ(defObj->Clone(&copy), S_OK);
        for (int i = 1; i < copies; ++i) {
            ComPtr<IQnDbObject> next;
            ASSERT_EQ(copy->Clone(&next), S_OK);
            copy = next;
        }
        auto cm = LiveMembers(QueryTo<IQnDbObjMgr>(copy.Get()));
        ASSERT_EQ(cm.size(), 2u);
        QueryTo<IQnPolyline>(cm[0])->SetVertex(0, Pt(x -= 1, 0));
        auto t = Begin();
        t->ModifyDbObject(copy, defObj, 0);
        t->Commit(0);
        EXPECT_EQ(LiveMembers(mgr), (std::vector<IQnDbObject*>{l1.Get(), l2.Get()}));
        EXPECT_EQ(CountAll(mgr), 2) << "new member objects came in";
        EXPECT_EQ(FirstX(l1.Get()), x);
    }
}

// Objects that left the drawing stay with their collection while an undo or redo step can
// bring them back, and leave it when no step can (here: the undo history is cleared);
// undo and redo going back and forth add nothing.
TEST_F(KernelTest, LeftObjectsGoWhenNoStepCanBringThemBack) {
    auto def = AddBlock(db, {Line(0, 0, 1, 0)}, Begin().Get());
    auto mgr = QueryTo<IQnDbObjMgr>(def.Get());
    auto defObj = QueryTo<IQnDbObject>(def.Get());
    constexpr int kModifies = 6;
    for (int i = 0; i < kModifies; ++i) {
        ComPtr<IQnDbObject> copy;
        defObj->Clone(&copy);
        auto cm = QueryTo<IQnDbObjMgr>(copy.Get());
        cm->RemoveAll();
        auto fresh = Line(i, 1, i, 2);
        fresh->SetStatus(QNSTATUS_LIVE);
        cm->AddTail(fresh, nullptr);
        auto t = Begin();
        t->ModifyDbObject(copy, defObj, 0);
        t->Commit(0);
    }
    EXPECT_EQ(Live(mgr), 1);
    EXPECT_EQ(CountAll(mgr), kModifies + 1);   // every step can bring its member back
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int i = 0; i < kModifies; ++i) stack->Undo();
        for (int i = 0; i < kModifies; ++i) stack->Do();
    }
    EXPECT_EQ(CountAll(mgr), kModifies + 1) << "undo and redo made new members";

    // Erased entities: one that nothing holds, one that the test holds.
    auto space = Space();
    auto held = QueryTo<IQnDbObject>(Line(5, 5, 6, 6).Get());
    auto t = Begin();
    t->AddDbObject(held, 0, -1);
    t->AddDbObject(Line(7, 7, 8, 8), 0, -1);
    t->Commit(0);
    t = Begin();
    auto all = Db<IQnDbObjColl>(DbKindObjColl);
    for (const ComPtr<IQnDbObject>& o : qn::Items(space)) all->AddTail(o, nullptr);
    t->RemoveDbObjects(all, 0);
    t->Commit(0);
    all = nullptr;
    EXPECT_EQ(CountAll(space), 2);

    stack->Clear();
    EXPECT_EQ(CountAll(mgr), 1);
    EXPECT_EQ(Live(mgr), 1);
    EXPECT_EQ(CountAll(space), 1) << "the erased line nothing holds is let go";
    POSITION at = nullptr;
    EXPECT_EQ(space->Find(held, &at), S_OK) << "an object the caller holds stays";
}
