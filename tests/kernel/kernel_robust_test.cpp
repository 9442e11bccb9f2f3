// Blocks that reference themselves, reference cycles on close, named data of block
// attributes in files, damaged references in files, allocations that fail.
#include "kernel_file_bytes.h"
#include "kernel_fixture.h"

#include "qn/comapi.h"
#include "qn/kernel/render.h"
#include "qn/memstream.h"
#include "qn/os/storage.h"
#include "qn/registry.h"


#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>

using namespace kt;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBlockPoolOn = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBlockPoolOn = false;
#else
constexpr bool kBlockPoolOn = true;
#endif
#else
constexpr bool kBlockPoolOn = true;
#endif


class RobustTest : public KernelTest {
protected:
    // A block definition in the drawing holding a reference to `target` (itself when null).
    ComPtr<IQnDbBlockDef> SelfBlock(const wchar_t* name, IQnDbBlockDef* target = nullptr) {
        auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(qn::Bstr(name).Get());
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
    std::string png = ::testing::TempDir() + "selfblock.png";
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
    def->put_Name(qn::Bstr(L"tagged").Get());
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    auto attr = Db<IQnDbBlockAttrib>(DbKindBlockAttrib);
    attr->put_Tag(qn::Bstr(L"PART").Get());
    auto named = Db<IQnNamedValue>(DbKindNamedData);
    named->put_Name(qn::Bstr(L"Code").Get());
    named->put_Owner(qn::Bstr(CQnGlobalData::GetQnAppID()).Get());
    named->put_Value(*qn::Variant::FromString(L"X-7"));
    QueryTo<IQnDbObject>(attr.Get())->AddExtDataObj(QueryTo<IQnDbObject>(named.Get()));
    ComPtr<IQnDbObjColl> attrs;
    ref->GetAttribColl(&attrs);
    attrs->AddTail(QueryTo<IQnDbObject>(attr.Get()), nullptr);
    auto holder = Db<IQnNamedValue>(DbKindNamedData);
    holder->put_Name(qn::Bstr(L"Held").Get());
    holder->put_Owner(qn::Bstr(CQnGlobalData::GetQnAppID()).Get());
    holder->put_Value(*qn::Variant::FromUnknown(attrs.Get()));   // copied (one reference of its own)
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
    const qn::Bstr app(CQnGlobalData::GetQnAppID());
    ASSERT_EQ(lattr->GetExtDataObj(app.Get(), qn::Bstr(L"Code").Get(), &lnamed), S_OK);
    qn::Variant got;
    QueryTo<IQnNamedValue>(lnamed.Get())->get_Value(got.Out());
    ASSERT_EQ(got.Type(), VT_BSTR);
    EXPECT_EQ(std::wstring(got->bstrVal), L"X-7");
    ComPtr<IQnDbObject> lheld;
    ASSERT_EQ(loaded->GetExtDataObj(app.Get(), qn::Bstr(L"Held").Get(), &lheld), S_OK);
    QueryTo<IQnNamedValue>(lheld.Get())->get_Value(got.Out());
    EXPECT_EQ(got.Type(), VT_EMPTY);
}


// Records whose containers would hold each other (a definition inside a definition,
// named data carried by named data) are refused and the drawing stays as it was; a
// block that references itself is a drawing like any other and loads.
TEST_F(RobustTest, FilesWithContainerCyclesAreRefused) {
    auto a = SelfBlock(L"a");
    auto b = SelfBlock(L"b", a);
    auto line = Line(0, 0, 4, 4);
    for (const wchar_t* n : {L"one", L"two"}) {
        auto named = Db<IQnNamedValue>(DbKindNamedData);
        named->put_Name(qn::Bstr(n).Get());
        named->put_Owner(qn::Bstr(CQnGlobalData::GetQnAppID()).Get());
        line->AddExtDataObj(QueryTo<IQnDbObject>(named.Get()));
    }
    auto t = Begin();
    t->AddDbObject(line, 0, -1);
    t->Commit(0);
    const Saved saved = Save(db);
    ASSERT_TRUE(saved.mem);
    // References, not a structured binding: clang 14 cannot capture bindings in lambdas.
    const auto& mem = saved.mem;
    const auto& bytes = saved.bytes;
    const auto& body = saved.body;
    const auto& recs = saved.recs;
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
    ASSERT_EQ(loaded->FindBlockDefByName(qn::Bstr(L"a").Get(), &la), S_OK);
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
        SCOPED_TRACE(c.what);
        auto patched = body;
        Put32(patched, recs[c.x].at + 4, c.tag);
        Put32(patched, recs[c.x].at + 8, static_cast<std::uint32_t>(c.y + 1));
        Put32(patched, recs[c.y].at + 4, c.tag);
        Put32(patched, recs[c.y].at + 8, static_cast<std::uint32_t>(c.x + 1));
        ComPtr<IStorage> s = WithObjects(bytes, patched);
        ASSERT_TRUE(s);
        EXPECT_TRUE(FAILED(target->LoadFromStorage(s)));
        ComPtr<IQnDbPaper> still;
        target->GetModelPaper(&still);
        EXPECT_EQ(still.Get(), model.Get());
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
    // References, not a structured binding: clang 14 cannot capture bindings in lambdas.
    const auto& bytes = saved.bytes;
    const auto& body = saved.body;
    const auto& recs = saved.recs;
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
    named->put_Name(qn::Bstr(L"n").Get());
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
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": persistent id " + std::to_string(c.pid));
        ComPtr<IQnDbObject> got;
        EXPECT_EQ(db->Retrieve(c.pid, &got), c.expect ? S_OK : S_FALSE);
        EXPECT_EQ(got.Get(), c.expect);
    }
    ComPtr<IQnDbObject> f;
    EXPECT_EQ(other->Retrieve(pid(foreign), &f), S_OK);
}

// --- Allocations that fail ----------------------------------------------------------
// While a FailingNew lives, every operator new of this thread that asks for at least
// `bytes` bytes throws std::bad_alloc, as it does when the process has no memory left.
// (A memory limit on the process cannot show this: the sanitizers reserve far more
// address space than any limit would leave.) Every other allocation is malloc's, and the
// deletes that pair with these news are replaced too: with gcc the sanitizer's own new
// lives in a library behind this program, with clang inside it, so neither can be
// reached reliably as "the next one".
namespace {
thread_local std::size_t tFailFrom = SIZE_MAX;

class FailingNew {
public:
    explicit FailingNew(std::size_t bytes = 0) : old_(std::exchange(tFailFrom, bytes)) {}
    ~FailingNew() { tFailFrom = old_; }
    FailingNew(const FailingNew&) = delete;
    FailingNew& operator=(const FailingNew&) = delete;

private:
    std::size_t old_;
};

}  // namespace

void* operator new(std::size_t n) {
    if (n >= tFailFrom) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (n >= tFailFrom) return nullptr;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

// A point array asked for 10^8 points when no such block can be had says so and keeps
// what it held; it still grows afterwards.
TEST_F(RobustTest, AHugePointArrayGivesOutOfMemory) {
    auto pts = Support<IXYZArray>(SupportKindPointArray);
    ASSERT_EQ(pts->SetXYZArraySize(3), S_OK);
    HRESULT hr;
    {
        FailingNew limit(std::size_t{1} << 30);  // nothing of a gigabyte or more
        hr = pts->SetXYZArraySize(100000000);
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    LONG n = 0;
    pts->GetCount(&n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(pts->SetXYZArraySize(1000), S_OK);
}

// With no memory at all, methods of the kernel, the storage layer and the COM runtime
// answer E_OUTOFMEMORY and leave their objects as they were (the leak check after the
// test sees that nothing half-made was left behind).
TEST_F(RobustTest, MethodsThatAllocateGiveOutOfMemoryAndChangeNothing) {
    auto pts = Support<IXYZArray>(SupportKindPointArray);
    auto point = Pt(1, 2);
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    auto line = Line(0, 0, 1, 1);
    auto other = Line(0, 0, 2, 2);
    ComPtr<IQnDbObject> clone;
    auto added = Begin();
    ASSERT_EQ(added->AddDbObject(line, 0, -1), S_OK);
    auto empty = Begin();
    const qn::Bstr longPath(L"/tmp/a drawing path longer than any short string");
    ComPtr<IQnTemplate> tmpl;
    doc->GetTemplate(&tmpl);
    const qn::Bstr key(L"a key longer than any short string");
    ComPtr<IStorage> stg;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
    ComPtr<IStream> made;
    ComPtr<IStream> mem;
    ASSERT_EQ(qn::CreateMemoryStream(&mem), S_OK);
    const BYTE bytes[64] = {};
    qn::Registry reg;
    const std::wstring regPath = L"Software\\Qarn\\A key longer than any short string";
    const std::wstring regName = L"A value name longer than any short string";
    CLSID cls{};
    CoCreateGuid(&cls);
    ComPtr<IUnknown> instance;
    auto live = [](IQnDbObject* o) {
        VARIANT_BOOL v = VARIANT_FALSE;
        o->JudgeStatus(QNSTATUS_LIVE, &v);
        return v != VARIANT_FALSE;
    };
    auto count = [](auto* c) {
        LONG n = -1;
        c->GetCount(&n);
        return n;
    };
    struct Row {
        const char* what;
        std::function<HRESULT()> call;
        std::function<void()> unchanged;
        // Served by the kernel's block pool, which may still hold free blocks when the
        // general allocator has none (the pool is off under AddressSanitizer).
        bool pooled = false;
    };
    const Row rows[] = {
        {"point array Add", [&] { return pts->Add(point); }, [&] { EXPECT_EQ(count(pts.Get()), 0); }},
        {"collection AddTail", [&] { return coll->AddTail(line, nullptr); }, [&] { EXPECT_EQ(count(coll.Get()), 0); },
         true},
        {"object Clone", [&] { return line->Clone(&clone); }, [&] { EXPECT_FALSE(clone); }, true},
        {"drawing put_FilePath", [&] { return db->put_FilePath(longPath.Get()); },
         [&] {
             qn::Bstr p;
             db->get_FilePath(p.Out());
             EXPECT_EQ(p.Length(), 0u);
         }},
        {"template PutExtraData", [&] { return tmpl->PutExtraData(key.Get(), *qn::Variant::FromLong(7)); },
         [&] {
             qn::Variant v;
             EXPECT_EQ(tmpl->GetExtraData(key.Get(), v.Out()), S_FALSE);
         }},
        {"transaction AddDbObject", [&] { return empty->AddDbObject(other, 0, -1); },
         [&] {
             LONG n = -1;
             empty->GetOperationCount(&n);
             EXPECT_EQ(n, 0);
             EXPECT_FALSE(live(other));
         }},
        // The commit cannot make its undo step: the transaction stays open, so that
        // aborting it still takes the line out again.
        {"transaction Commit", [&] { return added->Commit(0); },
         [&] {
             VARIANT_BOOL active = VARIANT_FALSE;
             added->IsActive(&active);
             EXPECT_EQ(active, VARIANT_TRUE);
             EXPECT_EQ(Count(QNOPTTYPE_UNDO), 0);
             EXPECT_EQ(added->Abort(), S_OK);
             EXPECT_FALSE(live(line));
         }},
        {"storage CreateStream",
         [&] { return stg->CreateStream(L"S", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &made); },
         [&] {
             ComPtr<IStream> s;
             EXPECT_EQ(stg->OpenStream(L"S", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), STG_E_FILENOTFOUND);
         }},
        {"memory stream Write", [&] { return mem->Write(bytes, sizeof bytes, nullptr); },
         [&] {
             ULARGE_INTEGER size{};
             mem->GetSize(&size);
             EXPECT_EQ(size.QuadPart, 0u);
         }},
        {"registry SetValue", [&] { return reg.SetValue(regPath, regName, L"v"); },
         [&] { EXPECT_FALSE(reg.KeyExists(regPath)); }},
        {"CoCreateInstance", [&] { return CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                           instance.ReleaseAndGetVoid()); },
         [&] { EXPECT_FALSE(instance); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.pooled && kBlockPoolOn) continue;
        HRESULT hr;
        {
            FailingNew noMemory;
            hr = row.call();
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        row.unchanged();
    }
}
