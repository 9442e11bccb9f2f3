// Finding members by name and named data by owner and name (indexed): the answers follow
// renames, members leaving or no longer live, and keep the collection's order among
// members of one name.
#include "kernel_fixture.h"

#include <string>
#include <vector>

using namespace kt;

namespace {

class Names : public KernelTest {
protected:
    ComPtr<IQnDbObjMgr> Layers() {
        ComPtr<IQnDbObjMgr> m;
        db->GetLayerMgr(&m);
        return m;
    }
    ComPtr<IQnLayer> NewLayer(const std::wstring& name) {
        auto l = Db<IQnLayer>(DbKindLayer);
        l->put_Name(qn::Bstr(name).Get());
        QueryTo<IQnDbObject>(l.Get())->SetStatus(QNSTATUS_LIVE);
        Layers()->AddTail(QueryTo<IQnDbObject>(l.Get()), nullptr);
        return l;
    }
    IQnDbObject* Found(const std::wstring& name) {
        ComPtr<IQnDbObject> o;
        Layers()->FindByName(qn::Bstr(name).Get(), &o);
        return o.Get();   // held by the table
    }
    static IQnDbObject* Obj(IQnLayer* l) { return QueryTo<IQnDbObject>(l).Get(); }
};

}  // namespace

TEST_F(Names, FindByNameFollowsRenamesLeaversAndOrder) {
    auto a = NewLayer(L"Alpha"), b = NewLayer(L"Beta");
    EXPECT_EQ(Found(L"alpha"), Obj(a));
    EXPECT_EQ(Found(L"BETA"), Obj(b));
    EXPECT_EQ(Found(L"Gamma"), nullptr);

    // Renamed after the table knew it, through each way a name changes.
    a->put_Name(qn::Bstr(L"Gamma").Get());
    EXPECT_EQ(Found(L"Alpha"), nullptr);
    EXPECT_EQ(Found(L"gamma"), Obj(a));
    auto copy = Db<IQnLayer>(DbKindLayer);
    copy->put_Name(qn::Bstr(L"Delta").Get());
    Obj(b)->CopyFrom(Obj(copy));
    EXPECT_EQ(Found(L"Delta"), Obj(b));
    EXPECT_EQ(Found(L"Beta"), nullptr);

    // Members of one name: the first live one in the table's order.
    auto c = NewLayer(L"gAMMA");
    EXPECT_EQ(Found(L"Gamma"), Obj(a));
    Obj(a)->ClearStatus(QNSTATUS_LIVE);
    EXPECT_EQ(Found(L"Gamma"), Obj(c));
    Obj(a)->SetStatus(QNSTATUS_LIVE);
    ComPtr<IQnDbObjMgr> layers = Layers();
    POSITION pa = nullptr, pc = nullptr;
    layers->Find(Obj(a), &pa);
    layers->Find(Obj(c), &pc);
    layers->SwapElements(pa, pc);
    EXPECT_EQ(Found(L"Gamma"), Obj(c));
    EXPECT_EQ(layers->RemoveItem(Obj(c)), S_OK);
    EXPECT_EQ(Found(L"Gamma"), Obj(a));
    EXPECT_EQ(layers->RemoveItem(Obj(a)), S_OK);
    EXPECT_EQ(Found(L"Gamma"), nullptr);

    // Beyond U+FFFF: names that differ there are two names.
    auto s1 = NewLayer(L"A\U0001F600"), s2 = NewLayer(L"A\U0001F601");
    EXPECT_EQ(Found(L"a\U0001F601"), Obj(s2));
    EXPECT_EQ(Found(L"A\U0001F600"), Obj(s1));

    // Many renames between two lookups (more than the kernel notes one by one).
    for (int i = 0; i < 20000; ++i) s1->put_Name(qn::Bstr(L"step" + std::to_wstring(i)).Get());
    EXPECT_EQ(Found(L"STEP19999"), Obj(s1));
    EXPECT_EQ(Found(L"A\U0001F600"), nullptr);
    EXPECT_EQ(Found(L"A\U0001F601"), Obj(s2));
}

TEST_F(Names, NamedDataIsFoundByOwnerAndNameAfterEveryChange) {
    auto line = Line(0, 0, 1, 1);
    const qn::Bstr app(CQnGlobalData::GetQnAppID()), wt(CQnGlobalData::GetWtAppID());
    std::vector<ComPtr<IQnNamedValue>> values;
    for (int i = 0; i < 40; ++i) {   // enough for the collection's own index too
        auto v = Db<IQnNamedValue>(DbKindNamedData);
        v->put_Owner((i % 2 ? app : wt).Get());
        v->put_Name(qn::Bstr(L"n" + std::to_wstring(i / 2)).Get());
        v->put_Kind(i);
        ASSERT_EQ(line->AddExtDataObj(QueryTo<IQnDbObject>(v.Get())), S_OK);
        values.push_back(v);
    }
    auto find = [&](const qn::Bstr& owner, const std::wstring& name) {
        ComPtr<IQnDbObject> d;
        line->GetExtDataObj(owner.Get(), qn::Bstr(name).Get(), &d);
        return d;
    };
    auto kindOf = [&](const qn::Bstr& owner, const std::wstring& name) {
        LONG k = -1;
        if (auto d = find(owner, name)) QueryTo<IQnNamedValue>(d.Get())->get_Kind(&k);
        return k;
    };
    EXPECT_EQ(kindOf(app, L"n7"), 15);
    EXPECT_EQ(kindOf(wt, L"n7"), 14);
    EXPECT_EQ(kindOf(app, L"N7"), -1) << "named data is found by its exact name";

    // A value renamed while carried; one added under a key taken replaces the other.
    values[15]->put_Name(qn::Bstr(L"renamed").Get());
    EXPECT_EQ(kindOf(app, L"n7"), -1);
    EXPECT_EQ(kindOf(app, L"renamed"), 15);
    auto again = Db<IQnNamedValue>(DbKindNamedData);
    again->put_Owner(app.Get());
    again->put_Name(qn::Bstr(L"n3").Get());
    again->put_Kind(99);
    line->AddExtDataObj(QueryTo<IQnDbObject>(again.Get()));
    EXPECT_EQ(kindOf(app, L"n3"), 99);
    ComPtr<IQnDbObjColl> ext;
    line->GetExtDataColl(&ext);
    LONG n = 0;
    ext->GetCount(&n);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(line->RemoveExtDataObj(app.Get(), qn::Bstr(L"n3").Get()), S_OK);
    EXPECT_EQ(kindOf(app, L"n3"), -1);
    EXPECT_EQ(kindOf(wt, L"n3"), 6);

    // Changes through the collection itself.
    ASSERT_EQ(ext->RemoveItem(QueryTo<IQnDbObject>(values[14].Get())), S_OK);
    EXPECT_EQ(kindOf(wt, L"n7"), -1);
    ASSERT_EQ(ext->AddHead(QueryTo<IQnDbObject>(values[14].Get()), nullptr), S_OK);
    EXPECT_EQ(kindOf(wt, L"n7"), 14);
    ASSERT_EQ(ext->RemoveAll(), S_OK);
    EXPECT_EQ(kindOf(wt, L"n7"), -1);
}
