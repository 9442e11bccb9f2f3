// Groups (kind 227): members read from the member relations (117) of the group's relation
// collection (31), deep copies, undo through the generic operations, and the native file.
#include "kernel_fixture.h"

#include "qn/kernel/group.h"

#include <vector>

using namespace kt;

namespace {

class KernelGroups : public KernelTest {
protected:
    ComPtr<IQnDbObjMgr> Groups() {
        ComPtr<IQnDbObjMgr> m;
        db->GetGroupMgr(&m);
        return m;
    }
    // Passes the objects on in the given order, repeats included, so a test can hand the same
    // object over twice.
    ComPtr<IQnDbObjColl> Coll(const std::vector<IQnDbObject*>& objects) {
        auto c = Db<IQnDbObjColl>(DbKindObjColl);
        for (auto* o : objects) c->AddTail(o, nullptr);
        return c;
    }
    // Returns bare pointers in member order, so that a whole list can be compared by identity in
    // one EXPECT. They own nothing and hold only while something else keeps the objects alive.
    static std::vector<IQnDbObject*> Members(IQnDbGroup* g) {
        ComPtr<IQnDbObjColl> members;
        EXPECT_EQ(g->get_Members(&members), S_OK);
        std::vector<IQnDbObject*> out;
        for (const ComPtr<IQnDbObject>& o : qn::Items(members)) out.push_back(o.Get());
        return out;
    }
    // Like Members, but returns the relation objects themselves, which shows whether a relation
    // was kept or replaced.
    static std::vector<IQnDbObject*> Relations(IQnDbGroup* g) {
        ComPtr<IQnDbObjColl> relations;
        g->get_Relations(&relations);
        std::vector<IQnDbObject*> out;
        for (const ComPtr<IQnDbObject>& o : qn::Items(relations)) out.push_back(o.Get());
        return out;
    }
    // Puts a line of length 1 into the drawing's space and returns it as IQnDbObject, the
    // interface the member lists are compared by.
    ComPtr<IQnDbObject> AddLine(double x) { return QueryTo<IQnDbObject>(Put(Space().Get(), Line(x, 0, x + 1, 0)).Get()); }
};

TEST_F(KernelGroups, MembersAreReadFromTheRelationsAndWrittenAsRelations) {
    auto a = AddLine(0), b = AddLine(1), c = AddLine(2), d = AddLine(3);
    auto g = Db<IQnDbGroup>(DbKindGroup);
    // Four entries with a given twice must give three members, in the order of first appearance:
    // a, b, c.
    ASSERT_EQ(g->put_Members(Coll({a, b, a, c})), S_OK);
    EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{a, b, c})) << "each object is a member once";
    // The relations are remembered in member order, so rel[1] is the one that names b. It is
    // looked for again at the end of the test.
    const auto rel = Relations(g);
    ASSERT_EQ(rel.size(), 3u);
    for (IQnDbObject* r : rel) {
        VARIANT_BOOL marked = VARIANT_FALSE;
        r->JudgeStatus(QNSTATUS_MEMBER_RELATION, &marked);
        EXPECT_NE(marked, VARIANT_FALSE) << "the walks over relations filter by it";
    }

    // The relation collection is the group's own: a change of it is a change of the members.
    ComPtr<IQnDbObjColl> relations;
    g->get_Relations(&relations);
    POSITION first = nullptr;
    relations->GetHeadPosition(&first);
    // Removing the head takes away the relation of a. With the new relation to d appended, the
    // group must read b, c, d without put_Members being called.
    ASSERT_EQ(relations->RemoveAt(first), S_OK);
    auto r = Db<IQnDbMemberRelation>(DbKindMemberRelation);
    ASSERT_EQ(r->SetRelatedObject(d), S_OK);
    ASSERT_EQ(relations->AddTail(QueryTo<IQnDbObject>(r.Get()), nullptr), S_OK);
    EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{b, c, d}));

    // Members put again keep the relations of those that stay.
    ASSERT_EQ(g->put_Members(Coll({d, b})), S_OK);
    EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{d, b}));
    // The order follows the new member list while the relation objects are reused: r still names d
    // and rel[1] still names b. The relation of c is gone. Comparing pointers is what tells reuse
    // from new relations with equal content.
    EXPECT_EQ(Relations(g), (std::vector<IQnDbObject*>{QueryTo<IQnDbObject>(r.Get()).Get(), rel[1]}));
}

TEST_F(KernelGroups, GroupsAndRelationsAreNoMembers) {
    auto a = AddLine(0);
    auto g = Db<IQnDbGroup>(DbKindGroup);
    auto other = Db<IQnDbGroup>(DbKindGroup);
    g->put_Members(Coll({a}));
    // The list starts with a valid line, so a put that stored members one at a time before
    // checking them all would leave a trace. The check of the members below relies on that.
    EXPECT_EQ(g->put_Members(Coll({a, QueryTo<IQnDbObject>(other.Get()).Get()})), E_INVALIDARG);
    EXPECT_EQ(g->put_Members(Coll({QueryTo<IQnDbObject>(g.Get()).Get()})), E_INVALIDARG);
    EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{a})) << "a refused put changes nothing";
    auto r = Db<IQnDbMemberRelation>(DbKindMemberRelation);
    // The same rule holds one level lower: a relation can name neither a group nor a relation,
    // itself included.
    EXPECT_EQ(r->SetRelatedObject(QueryTo<IQnDbObject>(g.Get())), E_INVALIDARG);
    EXPECT_EQ(r->SetRelatedObject(QueryTo<IQnDbObject>(r.Get())), E_INVALIDARG);
    // A relation collection takes member relations only.
    ComPtr<IQnDbObjColl> relations;
    g->get_Relations(&relations);
    // Both the line, which is a valid member, and the group are refused here, because a member
    // enters this collection only wrapped in a relation.
    EXPECT_EQ(relations->AddTail(a, nullptr), E_INVALIDARG);
    EXPECT_EQ(relations->AddTail(QueryTo<IQnDbObject>(g.Get()), nullptr), E_INVALIDARG);
    EXPECT_TRUE(QueryTo<IQnDbReltnColl>(relations.Get()));
    // The refused additions must not have left an entry behind.
    EXPECT_EQ(Members(g).size(), 1u);
}

TEST_F(KernelGroups, CopiesHaveRelationsOfTheirOwn) {
    auto a = AddLine(0), b = AddLine(1);
    auto g = Db<IQnDbGroup>(DbKindGroup);
    g->put_Name(qn::Bstr(L"G").Get());
    g->put_Members(Coll({a, b}));
    // Runs both ways of copying through the same checks: CopyFrom fills a group that already
    // exists, Clone makes a new one.
    for (bool clone : {false, true}) {
        SCOPED_TRACE(clone ? "Clone" : "CopyFrom");
        ComPtr<IQnDbGroup> copy;
        if (clone) {
            ComPtr<IQnDbObject> o;
            ASSERT_EQ(g->Clone(&o), S_OK);
            copy = QueryTo<IQnDbGroup>(o.Get());
        } else {
            copy = Db<IQnDbGroup>(DbKindGroup);
            ASSERT_EQ(copy->CopyFrom(g), S_OK);
        }
        EXPECT_EQ(Members(copy), Members(g));
        const auto mine = Relations(g), theirs = Relations(copy);
        ASSERT_EQ(theirs.size(), 2u);
        // The members are shared between the two groups but the relation objects are not. If they
        // were, editing one group would change the other.
        EXPECT_NE(theirs[0], mine[0]);
        VARIANT_BOOL same = VARIANT_FALSE;
        g->JudgeSame(copy, &same);
        // Sameness is judged by content, since the relations of the two groups are different
        // objects at this point.
        EXPECT_NE(same, VARIANT_FALSE);
        // Changing the copy's relations leaves the group as it was.
        ComPtr<IQnDbObjColl> rel;
        copy->get_Relations(&rel);
        // Emptying the relation collection of the copy leaves it without members, so the two
        // groups must stop being the same while the source still lists a and b.
        rel->RemoveAll();
        EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{a, b}));
        g->JudgeSame(copy, &same);
        EXPECT_EQ(same, VARIANT_FALSE);
    }
}

TEST_F(KernelGroups, AChangedCopyUndoesAndTheFileKeepsLiveMembersOnly) {
    auto a = AddLine(0), b = AddLine(1), c = AddLine(2);
    auto g = Db<IQnDbGroup>(DbKindGroup);
    g->put_Name(qn::Bstr(L"G").Get());
    g->put_Description(qn::Bstr(L"three lines").Get());
    g->put_Selectable(VARIANT_FALSE);
    g->put_Members(Coll({a, b, c}));
    // The group has to be in the group manager before it is changed and saved: the modify
    // operation works on it there and the file is expected to hold it.
    Put(Groups().Get(), g);

    // A change through the modify operation, undone and redone.
    ComPtr<IQnDbObject> copyObj;
    g->Clone(&copyObj);
    auto copy = QueryTo<IQnDbGroup>(copyObj.Get());
    // The new state is prepared on a clone. The group itself stays as it was until the transaction
    // is committed.
    copy->put_Members(Coll({c, a}));
    auto op = Db<IQnDbOptModify>(DbKindOptModify);
    op->put_DataBase(db);
    // The pair is the object to change, then the copy that carries its new state.
    op->AddPair(QueryTo<IQnDbObject>(g.Get()), copyObj);
    auto t = Begin();
    ASSERT_EQ(t->AddOperation(op, 0), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);
    // The change shows through the old pointer g, so other holders of the group see it without
    // looking it up again. Undo and redo are checked through the same pointer, including the
    // member order.
    EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{c, a}));
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{a, b, c}));
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(Members(g), (std::vector<IQnDbObject*>{c, a}));

    // An erased member is not saved with the group.
    g->put_Members(Coll({a, b, c}));
    // Clearing the live mark directly erases b without a transaction, while the group still names
    // it.
    b->ClearStatus(QNSTATUS_LIVE);
    ComPtr<IStorage> stg;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
    ASSERT_EQ(db->SaveToStorage(stg), S_OK);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(stg), S_OK);
    ComPtr<IQnDbObjMgr> groups;
    loaded->GetGroupMgr(&groups);
    ASSERT_EQ(CountAll(groups), 1);
    auto lg = QueryTo<IQnDbGroup>(At(groups, 0).Get());
    qn::Bstr name, desc;
    lg->get_Name(name.Out());
    lg->get_Description(desc.Out());
    // Starts as true so that the expected false can only come from the loaded group.
    VARIANT_BOOL selectable = VARIANT_TRUE;
    lg->get_Selectable(&selectable);
    EXPECT_EQ(name.Str(), L"G");
    EXPECT_EQ(desc.Str(), L"three lines");
    EXPECT_EQ(selectable, VARIANT_FALSE);
    ComPtr<IQnDbPaper> paper;
    loaded->GetCurPaper(&paper);
    auto space = SheetSpace(paper);
    // The loaded space holds a and c (b was not live); the group names them.
    ASSERT_EQ(CountAll(space), 2);
    // Of a, b, c only a and c were written, and they are at positions 0 and 1 of the loaded space.
    // Comparing pointers shows that the group names those very objects and not further copies.
    EXPECT_EQ(Members(lg), (std::vector<IQnDbObject*>{At(space, 0).Get(), At(space, 1).Get()}));
}

TEST_F(KernelGroups, AFileWhoseGroupHoldsAGroupIsRefused) {
    auto a = AddLine(0);
    auto g = Db<IQnDbGroup>(DbKindGroup);
    g->put_Members(Coll({a}));
    Put(Groups().Get(), g);
    ComPtr<IStorage> stg;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
    ASSERT_EQ(db->SaveToStorage(stg), S_OK);
    // The group is the last record; the last four bytes of the objects stream are the
    // record its relation names. Point it at the group's own record, then past the end.
    auto readAll = [&](const wchar_t* name) {
        // The stream is opened for exclusive use and released when the lambda returns, so it can
        // be opened or replaced afterwards.
        ComPtr<IStream> s;
        stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
        ULARGE_INTEGER size{};
        s->GetSize(&size);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
        ULONG got = 0;
        s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
        return bytes;
    };
    const auto header = readAll(L"QnHeader");
    // The record count is stored in bytes 12 to 15, low byte first: 5, 0, 0, 0 gives 5. The top
    // byte is made unsigned before the shift, because shifting it as an int by 24 could reach the
    // sign bit.
    const std::uint32_t records = header[12] | header[13] << 8 | header[14] << 16 | static_cast<std::uint32_t>(header[15]) << 24;
    const auto objects = readAll(L"QnObjects");
    // Records are counted from one, so the count is also the number of the last record, the group
    // itself. One more names a record that does not exist.
    for (std::uint32_t ref : {records, records + 1}) {
        SCOPED_TRACE("relation naming record " + std::to_string(ref));
        // Each round patches a fresh copy of the saved bytes, so the two cases do not mix.
        auto patched = objects;
        // Writes the number over the last four bytes, low byte first, in the order the header is
        // read above.
        for (int k = 0; k < 4; ++k) patched[patched.size() - 4 + k] = static_cast<std::uint8_t>(ref >> (8 * k));
        ComPtr<IStream> s;
        ASSERT_EQ(stg->CreateStream(L"QnObjects", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s), S_OK);
        ULONG written = 0;
        s->Write(patched.data(), static_cast<ULONG>(patched.size()), &written);
        // The stream must be let go before the load, since it was opened for exclusive use and the
        // loader has to open it by the same name.
        s = nullptr;
        auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
        // Both references are well formed as numbers, so the load has to check what they point at
        // and refuse the whole file.
        EXPECT_EQ(loaded->LoadFromStorage(stg), STG_E_DOCFILECORRUPT);
    }
}

}  // namespace
