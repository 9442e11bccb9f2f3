#include "kernel_fixture.h"

#include <vector>

using namespace kt;

namespace {
// Snapshot of a manager: objects in order with their status.
std::vector<std::pair<IQnDbObject*, DWORD>> Snap(IQnDbObjColl* c) {
    std::vector<std::pair<IQnDbObject*, DWORD>> r;
    POSITION p = nullptr;
    c->GetHeadStatusPosition(QNSTATUS_LIVE, &p);
    while (p) {
        ComPtr<IQnDbObject> o;
        c->GetStatusNext(&p, QNSTATUS_LIVE, &o);
        DWORD s = 0;
        o->GetStatus(&s);
        r.emplace_back(o.Get(), s);
    }
    return r;
}
}  // namespace

TEST_F(KernelTest, AddRemoveModifyUndoRedoRestoreExactly) {
    auto space = Space();
    auto a = Line(0, 0, 1, 0), b = Line(0, 1, 1, 1), c = Line(0, 2, 1, 2);
    auto t = Begin();
    t->AddDbObject(a, 0, -1);
    t->AddDbObject(b, 0, -1);
    t->AddDbObject(c, 0, -1);
    t->Commit(0);
    EXPECT_EQ(Live(space), 3);
    auto afterAdd = Snap(space);
    b->SetStatus(QNSTATUS_MARK1);  // a command's mark, outside any transaction
    auto before = Snap(space);

    // Remove the middle one, modify the first one.
    t = Begin();
    t->RemoveDbObject(b, 0);
    ComPtr<IQnDbObject> copy;
    a->Clone(&copy);
    QueryTo<IQnPolyline>(copy.Get())->SetVertex(1, Pt(5, 5));
    ComPtr<IQnAttribData> att;
    QueryTo<IQnDbEntity>(copy.Get())->GetAttData(&att);
    att->put_RGBColor(0x0000FF);
    QueryTo<IQnDbEntity>(copy.Get())->SetAttData(att);
    t->ModifyDbObject(copy, a, 0);
    t->Commit(0);
    EXPECT_EQ(Live(space), 2);
    ComPtr<IXYZ> v;
    QueryTo<IQnPolyline>(a.Get())->GetVertex(1, &v);
    double x, y, z;
    v->GetXYZ(&x, &y, &z);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), 2);

    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Snap(space), before);  // order and status (the mark too)
    QueryTo<IQnPolyline>(a.Get())->GetVertex(1, &v);
    v->GetXYZ(&x, &y, &z);
    EXPECT_EQ(x, 1);
    ComPtr<IQnAttribData> aa;
    a->GetAttData(&aa);
    LONG col = 0;
    aa->get_RGBColor(&col);
    EXPECT_EQ(col, QNCOLOR_BYLAYER);
    EXPECT_EQ(Count(QNOPTTYPE_REDO), 1);

    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(Live(space), 2);
    QueryTo<IQnPolyline>(a.Get())->GetVertex(1, &v);
    v->GetXYZ(&x, &y, &z);
    EXPECT_EQ(x, 5);
    // The caller changing its copy afterwards does not reach the redo.
    QueryTo<IQnPolyline>(copy.Get())->SetVertex(1, Pt(9, 9));
    stack->Undo();
    stack->Do();
    QueryTo<IQnPolyline>(a.Get())->GetVertex(1, &v);
    v->GetXYZ(&x, &y, &z);
    EXPECT_EQ(x, 5);

    stack->Undo();
    stack->Undo();
    EXPECT_EQ(Live(space), 0);
    EXPECT_EQ(stack->Undo(), S_FALSE);
    stack->Do();
    EXPECT_EQ(Snap(space), afterAdd);  // the drawing as the first step left it
}

TEST_F(KernelTest, CombineTypeUndoesAsOneUnitAndNewTransactionDropsRedo) {
    auto space = Space();
    for (int i = 0; i < 3; ++i) {
        auto t = Begin();
        t->AddDbObject(Line(i, 0, i, 1), 0, -1);
        t->SetCombineType(qn::Bstr(L"{run-1}").Get(), 0);
        t->Commit(0);
    }
    auto t = Begin();
    t->AddDbObject(Line(9, 0, 9, 1), 0, -1);
    t->Commit(0);
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), 2);
    stack->Undo();
    EXPECT_EQ(Live(space), 3);
    stack->Undo();
    EXPECT_EQ(Live(space), 0);
    EXPECT_EQ(Count(QNOPTTYPE_REDO), 2);
    // A new transaction discards the redo branch and its undone objects.
    t = Begin();
    t->AddDbObject(Line(7, 0, 7, 1), 0, -1);
    t->Commit(0);
    EXPECT_EQ(Count(QNOPTTYPE_REDO), 0);
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), 1);
    LONG n = 0;
    space->GetCount(&n);
    EXPECT_EQ(n, 1);
    // An empty transaction adds no step.
    t = Begin();
    t->Commit(0);
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), 1);
}

TEST_F(KernelTest, AddBlockDefinitionOperationAndModuleNodes) {
    auto content = Db<IQnDbObjColl>(DbKindObjColl);
    content->AddTail(Line(0, 0, 1, 1), nullptr);
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    auto op = Db<IQnDbOptAddBlockDef>(DbKindOptAddBlockDef);
    op->put_DataBase(db);
    op->SetBlockDefContent(def, content);
    op->SetFirstFlag(1);
    op->SetSecondFlag(0);
    op->SetBasePoint(Pt(3, 4));
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_InsertPoint(Pt(3, 4));
    auto t = Begin();
    t->AddOperation(op, 0);
    ref->put_BlockDef(def);
    t->AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1);
    t->Commit(0);
    ComPtr<IQnDbObjMgr> blocks;
    db->GetBlockDefMgr(&blocks);
    EXPECT_EQ(Live(blocks), 1);
    EXPECT_EQ(Live(Space()), 1);
    EXPECT_EQ(op->Do(), QN_E_OPT_ALREADY_DONE);
    ComPtr<IBox> box;
    ref->GetBox(&box);
    double x0, y0, z0, x1, y1, z1;
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_DOUBLE_EQ(x0, 0);  // content (0,0)-(1,1), base (3,4) at insert (3,4)
    EXPECT_DOUBLE_EQ(x1, 1);
    stack->Undo();
    EXPECT_EQ(Live(blocks), 0);
    EXPECT_EQ(Live(Space()), 0);
    EXPECT_EQ(op->Undo(), QN_E_OPT_ALREADY_UNDONE);
    stack->Do();
    EXPECT_EQ(Live(blocks), 1);
}

TEST_F(KernelTest, SelectionSetNotifiesAndSessionLogsMessages) {
    auto dft = QueryTo<IQnDftSession>(session.Get());
    ASSERT_TRUE(dft);
    ComPtr<IQnSelectionSet> sel;
    dft->GetSelectionSet(&sel);
    struct Sink : IQnSelectionSink {
        int calls = 0;
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        HRESULT OnSelectionChanged(IQnDbObjColl*) override { return ++calls, S_OK; }
    } sink;
    sel->Advise(&sink);
    sel->SelectionChanged();
    EXPECT_EQ(sink.calls, 1);
    sel->Unadvise(&sink);
    ComPtr<IQnSessionFlag> flag;
    dft->GetSessionFlag(&flag);
    flag->put_Flag(VARIANT_TRUE);
    VARIANT_BOOL f = 0;
    flag->get_Flag(&f);
    EXPECT_EQ(f, VARIANT_TRUE);
    ComPtr<IQnVisualManager> vis;
    dft->GetVisualManager(&vis);
    VARIANT_BOOL empty = 0;
    vis->AddVisualObj(2, Line(0, 0, 1, 1));
    vis->IsEmpty(2, &empty);
    EXPECT_EQ(empty, VARIANT_FALSE);
    vis->ClearVisualObj(2);
    vis->IsEmpty(2, &empty);
    EXPECT_EQ(empty, VARIANT_TRUE);
    // Templates: configurations from the head, environments and accounts.
    ComPtr<IQnTemplate> tmpl;
    doc->GetTemplate(&tmpl);
    ComPtr<IQnCfgColl> cfgs;
    tmpl->GetConfigurations(&cfgs);
    POSITION p = nullptr;
    cfgs->GetHeadPosition(&p);
    bool haveSwitch = false;
    while (p) {
        ComPtr<IUnknown> u;
        cfgs->GetNext(&p, &u);
        if (QueryTo<IQnCfgSwitch>(u.Get())) haveSwitch = true;
    }
    EXPECT_TRUE(haveSwitch);
    ComPtr<IQnEnvironment> env;
    tmpl->GetDefaultEnvironment(&env);
    ASSERT_TRUE(env);
    ComPtr<IQnCmdAccountColl> accounts;
    env->GetCmdAccounts(&accounts);
    ComPtr<IQnCmdAccount> acc;
    qn::kernel::CreateCmdAccount(L"QN_DFT_ViewUpdate", L"Update", CLSID_NULL, L"", &acc);
    accounts->AddCmdAccount(acc);
    ComPtr<IQnCmdAccount> found;
    EXPECT_EQ(accounts->FindCmdAccountByItsID(qn::Bstr(L"QN_DFT_ViewUpdate").Get(), &found), S_OK);
    EXPECT_EQ(found.Get(), acc.Get());
}

// The selection and the selected bits agree after every commit, undo and redo: what
// leaves the drawing leaves the selection, and an undo or redo never brings back a
// selected bit the selection does not hold (select a text, clear all, undo: the text was
// live with its bit set while the selection was empty).
TEST_F(KernelTest, SelectionAndSelectedBitsAgreeAfterEveryUndoAndRedo) {
    ComPtr<IQnSelectionSet> set;
    QueryTo<IQnDftSession>(session.Get())->GetSelectionSet(&set);
    ComPtr<IQnDbObjColl> selected;
    set->GetObjColl(&selected);
    auto text = QueryTo<IQnDbObject>(Db<IQnDbText>(DbKindText).Get());
    auto line = QueryTo<IQnDbObject>(Line(0, 0, 1, 1).Get());
    auto t = Begin();
    t->AddDbObject(text, 0, -1);
    t->AddDbObject(line, 0, -1);
    t->Commit(0);
    auto select = [&](IQnDbObject* o) {
        o->SetStatus(QNSTATUS_SELECTED);
        selected->AddTail(o, nullptr);
        set->SelectionChanged();
    };
    auto isSelected = [](IQnDbObject* o) {
        VARIANT_BOOL b = VARIANT_FALSE;
        o->JudgeStatus(QNSTATUS_SELECTED, &b);
        return b != VARIANT_FALSE;
    };
    // Each object's bit says whether the selection holds it; the selection holds only live ones.
    auto agree = [&](const char* when) {
        SCOPED_TRACE(when);
        for (IQnDbObject* o : {text.Get(), line.Get()}) {
            POSITION at = nullptr;
            selected->Find(o, &at);
            EXPECT_EQ(isSelected(o), at != nullptr);
        }
        LONG all = 0;
        selected->GetCount(&all);
        EXPECT_EQ(Live(selected), all) << "an erased object in the selection";
    };
    select(text);
    LONG changes = 0, after = 0;
    set->GetChangeCount(&changes);

    // Clear all: one step removes both; the text leaves the selection, which is told.
    t = Begin();
    auto both = Db<IQnDbObjColl>(DbKindObjColl);
    both->AddTail(text, nullptr);
    both->AddTail(line, nullptr);
    t->RemoveDbObjects(both, 0);
    t->Commit(0);
    agree("after the erase");
    EXPECT_FALSE(isSelected(text));
    set->GetChangeCount(&after);
    EXPECT_EQ(after, changes + 1);

    // The undo gives the text back, not selected.
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Live(Space()), 2);
    agree("after the undo");
    EXPECT_FALSE(isSelected(text));
    ASSERT_EQ(stack->Do(), S_OK);
    agree("after the redo");
    ASSERT_EQ(stack->Undo(), S_OK);
    agree("after the second undo");

    // Undoing the add of a selected object takes it out of the selection.
    select(line);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Live(Space()), 0);
    agree("after undoing the add");
    EXPECT_FALSE(isSelected(line));
    ASSERT_EQ(stack->Do(), S_OK);
    agree("after redoing the add");
    EXPECT_FALSE(isSelected(line)) << "a redo does not select again";

    // An aborted transaction leaves the selection as the drawing: the object is back.
    select(line);
    t = Begin();
    t->RemoveDbObject(line, 0);
    EXPECT_EQ(t->Abort(), S_OK);
    agree("after the abort");
    EXPECT_TRUE(isSelected(line));
}
