// Blocks that reference themselves, reference cycles on close, named data of block
// attributes in files, damaged references in files.
#include "kernel_fixture.h"

#include "qn/kernel/render.h"
#include "qn/os/storage.h"

#include <string>

using namespace kt;

namespace {

void RegisterStorageCounter() {
    static bool done = false;
    if (!done) {
        qn::testing::RegisterLiveCounter("storage objects", [] { return qn::os::LiveStorageObjects(); });
        done = true;
    }
}

class RobustTest : public KernelTest {
protected:
    void SetUp() override {
        RegisterStorageCounter();
        KernelTest::SetUp();
    }
    // A block definition in the drawing holding a reference to `target` (itself when null).
    ComPtr<IQnDbBlockDef> SelfBlock(const wchar_t* name, IQnDbBlockDef* target = nullptr) {
        auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(Bstr(name));
        auto t = Begin();
        t->AddDbObject(QueryTo<IQnDbObject>(def.Get()), 0, -1);
        t->Commit(0);
        auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
        ref->put_BlockDef(target ? target : def.Get());
        auto line = Line(0, 0, 1, 1);
        line->SetStatus(QNSTATUS_LIVE);
        ref->SetStatus(QNSTATUS_LIVE);
        auto mgr = QueryTo<IQnDbObjMgr>(def.Get());
        mgr->AddTail(line, nullptr);
        mgr->AddTail(QueryTo<IQnDbObject>(ref.Get()), nullptr);
        return def;
    }
};

}  // namespace

TEST_F(RobustTest, SelfReferencingBlockHasABoxAndDraws) {
    auto def = SelfBlock(L"loop");
    // A second reference to itself: drawn level by level this would be 2^32 copies.
    auto again = Db<IQnDbBlockRef>(DbKindBlockRef);
    again->put_BlockDef(def);
    again->SetStatus(QNSTATUS_LIVE);
    QueryTo<IQnDbObjMgr>(def.Get())->AddTail(QueryTo<IQnDbObject>(again.Get()), nullptr);
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    auto t = Begin();
    t->AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1);
    t->Commit(0);
    ComPtr<IBox> box;
    ASSERT_EQ(ref->GetBox(&box), S_OK);
    double c[6] = {};
    box->GetBoxCoord(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    EXPECT_DOUBLE_EQ(c[0], 0);
    EXPECT_DOUBLE_EQ(c[3], 1);
    ComPtr<IBox> ext;
    EXPECT_EQ(db->GetExtents(&ext), S_OK);
    std::string png = std::string(QN_KERNEL_TEST_TMP) + "/selfblock.png";
    EXPECT_EQ(qn::gi::RenderSheet(db, nullptr, std::wstring(png.begin(), png.end()).c_str(), QNGI_FORMAT_PNG, 60, 40),
              S_OK);
    std::remove(png.c_str());
}

// Blocks that hold references to themselves, directly or through each other, are freed
// with their drawing (the live-object counter checks after the test).
TEST_F(RobustTest, BlockReferenceCyclesAreFreedWithTheDrawing) {
    SelfBlock(L"self");
    auto a = SelfBlock(L"a");
    auto b = SelfBlock(L"b", a);
    auto back = Db<IQnDbBlockRef>(DbKindBlockRef);
    back->put_BlockDef(b);
    back->SetStatus(QNSTATUS_LIVE);
    QueryTo<IQnDbObjMgr>(a.Get())->AddTail(QueryTo<IQnDbObject>(back.Get()), nullptr);
    // A sheet's space holding a reference to itself.
    ComPtr<IQnDbPaper> model;
    db->GetModelPaper(&model);
    ComPtr<IQnDbBlockDef> space;
    model->get_SpaceBlock(&space);
    auto inSpace = Db<IQnDbBlockRef>(DbKindBlockRef);
    inSpace->put_BlockDef(space);
    auto t = Begin();
    t->AddDbObject(QueryTo<IQnDbObject>(inSpace.Get()), 0, -1);
    t->Commit(0);
    ComPtr<IBox> box;
    EXPECT_EQ(inSpace->GetBox(&box), S_OK);
}

// Named data of a block reference's attributes is kept by files; a named value the file
// cannot hold (an object) is written empty and the file still loads.
TEST_F(RobustTest, AttributeNamedDataAndObjectValuesSurviveAFile) {
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    def->put_Name(Bstr(L"tagged"));
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    auto attr = Db<IQnDbBlockAttrib>(DbKindBlockAttrib);
    attr->put_Tag(Bstr(L"PART"));
    auto named = Db<IQnNamedValue>(DbKindNamedData);
    named->put_Name(Bstr(L"Code"));
    named->put_Owner(Bstr(CQnGlobalData::GetQnAppID()));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"X-7");
    named->put_Value(v);
    VariantClear(&v);
    QueryTo<IQnDbObject>(attr.Get())->AddExtDataObj(QueryTo<IQnDbObject>(named.Get()));
    ComPtr<IQnDbObjColl> attrs;
    ref->GetAttribColl(&attrs);
    attrs->AddTail(QueryTo<IQnDbObject>(attr.Get()), nullptr);
    auto holder = Db<IQnNamedValue>(DbKindNamedData);
    holder->put_Name(Bstr(L"Held"));
    holder->put_Owner(Bstr(CQnGlobalData::GetQnAppID()));
    v.vt = VT_UNKNOWN;
    v.punkVal = attrs.Get();
    holder->put_Value(v);   // copied (one reference of its own)
    auto refObj = QueryTo<IQnDbObject>(ref.Get());
    refObj->AddExtDataObj(QueryTo<IQnDbObject>(holder.Get()));
    auto t = Begin();
    t->AddDbObject(QueryTo<IQnDbObject>(def.Get()), 0, -1);
    t->AddDbObject(refObj, 0, -1);
    t->Commit(0);

    ComPtr<IStorage> mem;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&mem), S_OK);
    ASSERT_EQ(db->SaveToStorage(mem), S_OK);
    auto other = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(other->LoadFromStorage(mem), S_OK);
    ComPtr<IQnDbPaper> model;
    other->GetModelPaper(&model);
    ComPtr<IQnDbBlockDef> space;
    model->get_SpaceBlock(&space);
    ComPtr<IQnDbObject> loaded;
    QueryTo<IQnDbObjMgr>(space.Get())->GetTail(&loaded);
    auto lref = QueryTo<IQnDbBlockRef>(loaded.Get());
    ASSERT_TRUE(lref);
    ComPtr<IQnDbObjColl> la;
    lref->GetAttribColl(&la);
    ComPtr<IQnDbObject> lattr;
    ASSERT_EQ(la->GetHead(&lattr), S_OK);
    ComPtr<IQnDbObject> lnamed;
    ASSERT_EQ(lattr->GetExtDataObj(Bstr(CQnGlobalData::GetQnAppID()), Bstr(L"Code"), &lnamed), S_OK);
    VARIANT got;
    VariantInit(&got);
    QueryTo<IQnNamedValue>(lnamed.Get())->get_Value(&got);
    ASSERT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(got.bstrVal), L"X-7");
    VariantClear(&got);
    ComPtr<IQnDbObject> lheld;
    ASSERT_EQ(loaded->GetExtDataObj(Bstr(CQnGlobalData::GetQnAppID()), Bstr(L"Held"), &lheld), S_OK);
    QueryTo<IQnNamedValue>(lheld.Get())->get_Value(&got);
    EXPECT_EQ(got.vt, VT_EMPTY);
    VariantClear(&got);
}

namespace {
struct RecordAt {
    std::uint32_t kind, tag;
    size_t at;   // offset of the record's header in the objects stream
};
std::uint32_t U32(const std::vector<std::uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void Put32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::vector<RecordAt> Records(const std::vector<std::uint8_t>& body) {
    std::vector<RecordAt> out;
    for (size_t at = 0; at + 24 <= body.size(); at += 24 + U32(body, at + 20)) out.push_back({U32(body, at), U32(body, at + 4), at});
    return out;
}
// The drawing file `bytes` with its objects stream replaced by `objects`.
ComPtr<IStorage> WithObjects(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& objects) {
    ComPtr<IStorage> s;
    if (FAILED(qn::os::OpenMemoryStorage(bytes.data(), bytes.size(), STGM_READWRITE, &s))) return nullptr;
    ComPtr<IStream> st;
    s->CreateStream(L"QnObjects", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &st);
    ULONG w = 0;
    if (!st || FAILED(st->Write(objects.data(), static_cast<ULONG>(objects.size()), &w))) return nullptr;
    return s;
}
std::vector<std::uint8_t> StreamBytes(IStorage* s, const wchar_t* name) {
    ComPtr<IStream> st;
    s->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &st);
    std::vector<std::uint8_t> d;
    if (st) qn::os::ReadWholeStream(st, &d);
    return d;
}
// A drawing saved in memory: the storage, its bytes, its objects stream and the records.
struct Saved {
    ComPtr<IStorage> mem;
    std::vector<std::uint8_t> bytes, body;
    std::vector<RecordAt> recs;
};
Saved Save(IQnDbDraft* db) {
    Saved s;
    if (FAILED(qn::os::CreateMemoryStorage(&s.mem)) || FAILED(db->SaveToStorage(s.mem)) ||
        FAILED(qn::os::GetStorageBytes(s.mem, &s.bytes)))
        return {};
    s.body = StreamBytes(s.mem, L"QnObjects");
    s.recs = Records(s.body);
    return s;
}
}  // namespace

// Records whose containers would hold each other (a definition inside a definition,
// named data carried by named data) are refused and the drawing stays as it was; a
// block that references itself is a drawing like any other and loads.
TEST_F(RobustTest, FilesWithContainerCyclesAreRefused) {
    auto a = SelfBlock(L"a");
    auto b = SelfBlock(L"b", a);
    auto line = Line(0, 0, 4, 4);
    for (const wchar_t* n : {L"one", L"two"}) {
        auto named = Db<IQnNamedValue>(DbKindNamedData);
        named->put_Name(Bstr(n));
        named->put_Owner(Bstr(CQnGlobalData::GetQnAppID()));
        line->AddExtDataObj(QueryTo<IQnDbObject>(named.Get()));
    }
    auto t = Begin();
    t->AddDbObject(line, 0, -1);
    t->Commit(0);
    const Saved saved = Save(db);
    ASSERT_TRUE(saved.mem);
    const auto& [mem, bytes, body, recs] = saved;
    std::vector<size_t> defs, named;
    for (size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].kind == DbKindBlockDef && recs[i].tag == 2) defs.push_back(i);
        if (recs[i].kind == DbKindNamedData) named.push_back(i);
    }
    ASSERT_EQ(defs.size(), 2u);
    ASSERT_EQ(named.size(), 2u);

    // The self-referencing blocks load as they are.
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(mem), S_OK);
    ComPtr<IQnDbBlockDef> la;
    ASSERT_EQ(loaded->FindBlockDefByName(Bstr(L"a"), &la), S_OK);
    ComPtr<IBox> box;
    EXPECT_EQ(QueryTo<IQnDbObject>(la.Get())->GetBox(&box), S_OK);

    auto target = Db<IQnDbDraft>(DbKindDraftDatabase);
    target->Init();
    ComPtr<IQnDbPaper> model;
    target->GetModelPaper(&model);
    // Each case makes two records name each other as their container.
    struct Case {
        const char* what;
        size_t x, y;
        std::uint32_t tag;
    } cases[] = {
        {"definitions inside each other", defs[0], defs[1], 7},
        {"named data carried by named data", named[0], named[1], 9},
    };
    for (const auto& c : cases) {
        auto patched = body;
        Put32(patched, recs[c.x].at + 4, c.tag);
        Put32(patched, recs[c.x].at + 8, static_cast<std::uint32_t>(c.y + 1));
        Put32(patched, recs[c.y].at + 4, c.tag);
        Put32(patched, recs[c.y].at + 8, static_cast<std::uint32_t>(c.x + 1));
        ComPtr<IStorage> s = WithObjects(bytes, patched);
        ASSERT_TRUE(s);
        EXPECT_TRUE(FAILED(target->LoadFromStorage(s))) << c.what;
        ComPtr<IQnDbPaper> still;
        target->GetModelPaper(&still);
        EXPECT_EQ(still.Get(), model.Get()) << c.what;
    }
}

// A reference to a record of another kind (an entity's layer naming a line type, a
// text's style naming a layer) is refused and the drawing stays as it was.
TEST_F(RobustTest, ReferencesToRecordsOfTheWrongKindAreRefused) {
    auto t = Begin();
    t->AddDbObject(Line(0, 0, 4, 4), 0, -1);
    auto text = Db<IQnDbText>(DbKindText);
    ComPtr<IQnTextStyle> style;
    db->GetCurTextStyle(&style);
    text->put_Style(style);
    t->AddDbObject(QueryTo<IQnDbObject>(text.Get()), 0, -1);
    t->Commit(0);
    const Saved saved = Save(db);
    ASSERT_TRUE(saved.mem);
    const auto& [mem, bytes, body, recs] = saved;
    auto first = [&](LONG kind) {
        for (size_t i = 0; i < recs.size(); ++i)
            if (recs[i].kind == static_cast<std::uint32_t>(kind)) return i;
        ADD_FAILURE() << "no record of kind " << kind;
        return size_t{0};
    };
    const size_t line = first(DbKindPolyline), txt = first(DbKindText);
    const size_t layer = first(DbKindLayer), lineType = first(DbKindLineType);
    const size_t textEnd = recs[txt].at + 24 + U32(body, recs[txt].at + 20);
    struct Case {
        const char* what;
        size_t at;         // the reference's offset in the objects stream
        size_t record;     // the record it is made to name
    } cases[] = {
        {"a layer naming a line type", recs[line].at + 24, lineType},
        {"a text style naming a layer", textEnd - 4, layer},
    };
    auto target = Db<IQnDbDraft>(DbKindDraftDatabase);
    target->Init();
    ComPtr<IQnDbPaper> model;
    target->GetModelPaper(&model);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto patched = body;
        Put32(patched, c.at, static_cast<std::uint32_t>(c.record + 1));
        ComPtr<IStorage> s = WithObjects(bytes, patched);
        ASSERT_TRUE(s);
        EXPECT_EQ(target->LoadFromStorage(s), STG_E_DOCFILECORRUPT);
        ComPtr<IQnDbPaper> still;
        target->GetModelPaper(&still);
        EXPECT_EQ(still.Get(), model.Get());
    }
}

// Objects held after their drawing is gone name no owner and no database (both are not
// held and were left dangling).
TEST_F(RobustTest, ObjectsOutlivingTheirDrawingNameNoOwner) {
    auto line = Line(0, 0, 1, 0);
    auto named = Db<IQnNamedValue>(DbKindNamedData);
    named->put_Name(Bstr(L"n"));
    auto namedObj = QueryTo<IQnDbObject>(named.Get());
    line->AddExtDataObj(namedObj);
    auto def = SelfBlock(L"kept");
    ComPtr<IQnDbObject> member;
    QueryTo<IQnDbObjMgr>(def.Get())->GetHead(&member);
    auto t = Begin();
    t->AddDbObject(line, 0, -1);
    t->Commit(0);
    ComPtr<IQnDbObject> owner;
    line->GetOwner(&owner);
    EXPECT_TRUE(owner);
    owner = nullptr;
    line = nullptr;   // the named data alone outlives its carrier
    t = nullptr;
    stack->Clear();
    stack = nullptr;
    session = nullptr;
    db = nullptr;
    server->CloseDocument(doc);
    doc = nullptr;
    for (IQnDbObject* o : {namedObj.Get(), member.Get(), QueryTo<IQnDbObject>(def.Get()).Get()}) {
        ComPtr<IQnDbObject> ow;
        EXPECT_EQ(o->GetOwner(&ow), S_OK);
        EXPECT_FALSE(ow);
        ComPtr<IQnDataBase> d;
        o->GetDataBase(&d);
        EXPECT_FALSE(d);
    }
}

// Retrieve finds live objects of this drawing by identifier at any depth, and nothing
// for dead objects, objects of other drawings and unknown identifiers.
TEST_F(RobustTest, RetrieveByIdentifier) {
    auto def = SelfBlock(L"deep");
    ComPtr<IQnDbObject> member;
    QueryTo<IQnDbObjMgr>(def.Get())->GetHead(&member);
    auto line = Line(0, 0, 1, 0);
    auto gone = Line(0, 0, 2, 0);
    auto t = Begin();
    t->AddDbObject(line, 0, -1);
    t->AddDbObject(gone, 0, -1);
    t->RemoveDbObject(gone, 0);
    t->Commit(0);
    auto other = Db<IQnDbDraft>(DbKindDraftDatabase);
    other->Init();
    auto foreign = Line(5, 5, 6, 6);
    ComPtr<IQnDbPaper> om;
    other->GetModelPaper(&om);
    ComPtr<IQnDbBlockDef> os;
    om->get_SpaceBlock(&os);
    foreign->SetStatus(QNSTATUS_LIVE);
    QueryTo<IQnDbObjMgr>(os.Get())->AddTail(foreign, nullptr);
    auto pid = [](IQnDbObject* o) {
        LONG p = 0;
        o->GetPID(&p);
        return p;
    };
    struct Case {
        LONG pid;
        IQnDbObject* expect;
    } cases[] = {
        {pid(line), line.Get()},
        {pid(member), member.Get()},
        {pid(QueryTo<IQnDbObject>(def.Get())), QueryTo<IQnDbObject>(def.Get()).Get()},
        {pid(gone), nullptr},
        {pid(foreign), nullptr},
        {-12345, nullptr},
    };
    for (const auto& c : cases) {
        ComPtr<IQnDbObject> got;
        EXPECT_EQ(db->Retrieve(c.pid, &got), c.expect ? S_OK : S_FALSE) << c.pid;
        EXPECT_EQ(got.Get(), c.expect) << c.pid;
    }
    ComPtr<IQnDbObject> f;
    EXPECT_EQ(other->Retrieve(pid(foreign), &f), S_OK);
}
