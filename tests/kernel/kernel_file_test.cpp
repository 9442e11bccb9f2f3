/*
 * Saves a drawing filled by Populate and loads it back from a file on disk and from a storage in
 * memory. ExpectSameSpace walks two model spaces side by side by kind and box, and the round trip
 * test then checks attributes, text and named data separately. The damage test spoils the file
 * image or one stream at a time and requires a failed load to leave the target as it was. The
 * version test patches a saved storage through HeaderVersion and the fixture's stream helpers,
 * then loads it.
 */
#include "kernel_fixture.h"

#include "qn/os/storage.h"

#include <cstdio>
#include <fstream>
#include <vector>

using namespace kt;

namespace {
// Widens byte by byte, which is right for ASCII paths alone. The tests narrow the path the same
// way for std::ofstream and std::remove, so both directions name one file.
std::wstring TmpPath(const char* name) {
    std::string p = ::testing::TempDir() + name;
    return std::wstring(p.begin(), p.end());
}

// Fills the model space with one of every storable kind, attributes, named data and a
// nested block.
void Populate(IQnDbDraft* db, ComPtr<IQnTransaction> t) {
    ComPtr<IQnClassFactoryList> f;
    f.Attach(CQnGlobalData::GetQCFL());
    auto layer = Db<IQnLayer>(DbKindLayer);
    layer->put_Name(qn::Bstr(L"Walls").Get());
    layer->put_Lock(VARIANT_TRUE);
    // The layer ends up in the layer manager, not among the model space's entities. That leaves
    // the polyline and the text as the first two live entities, and the round trip test reads them
    // by position, so no other entity may be added ahead of them.
    t->AddDbObject(QueryTo<IQnDbObject>(layer.Get()), 0, -1);
    auto pl = Line(0, 0, 10, 0);
    QueryTo<IQnPolyline>(pl.Get())->SetBulge(0, 0.5);
    ComPtr<IQnAttribData> a;
    pl->GetAttData(&a);
    a->put_Layer(layer);
    a->put_RGBColor(0x123456);
    a->put_LineTypeScale(2.5);
    pl->SetAttData(a);
    t->AddDbObject(pl, 0, -1);
    auto text = Db<IQnDbText>(DbKindText);
    text->SetString(qn::Bstr(L"50%% \u00e9").Get(), 0);
    text->put_Position(Pt(1, 2));
    auto named = Db<IQnNamedValue>(DbKindNamedData);
    named->put_Name(qn::Bstr(L"TypeID").Get());
    named->put_Owner(qn::Bstr(CQnGlobalData::GetWtAppID()).Get());
    named->put_Kind(3);
    text->AddExtDataObj(QueryTo<IQnDbObject>(named.Get()));
    t->AddDbObject(QueryTo<IQnDbObject>(text.Get()), 0, -1);
    auto fill = Db<IQnDbFill>(DbKindFillEntity);
    auto pc = Support<IQnPointCurve>(SupportKindPointCurve);
    // The count comes first so that slots 0 to 3 exist when SetVertex fills them.
    pc->put_VertexCount(4);
    pc->SetVertex(0, Pt(0, 1));
    pc->SetVertex(1, Pt(0, 0));
    pc->SetVertex(2, Pt(1, 0));
    pc->SetVertex(3, Pt(1, 1));
    pc->put_Closed(VARIANT_TRUE);
    auto cc = Support<IQnGeCurveColl>(SupportKindCurveColl);
    cc->AddCurve(pc);
    fill->put_Boundary(cc);
    fill->put_FillFlag(QNFILL_BACKGROUND);
    t->AddDbObject(QueryTo<IQnDbObject>(fill.Get()), 0, -1);
    for (LONG k : {DbKindPointCurve, DbKindLine, DbKindArc, DbKindCircle, DbKindEllipse})
        t->AddDbObject(Db<IQnDbObject>(k), 0, -1);
    // Block "inner" holds a line; block "outer" holds a reference to inner.
    auto inner = Db<IQnDbBlockDef>(DbKindBlockDef);
    inner->put_Name(qn::Bstr(L"inner").Get());
    t->AddDbObject(QueryTo<IQnDbObject>(inner.Get()), 0, -1);
    auto line = Line(0, 0, 2, 0);
    // AddTail puts the line straight into the block without the transaction, so its status is set
    // by hand. The file holds live objects, and a line that is not live would be missing from it.
    line->SetStatus(QNSTATUS_LIVE);
    QueryTo<IQnDbObjMgr>(inner.Get())->AddTail(line, nullptr);
    auto outer = Db<IQnDbBlockDef>(DbKindBlockDef);
    outer->put_Name(qn::Bstr(L"outer").Get());
    t->AddDbObject(QueryTo<IQnDbObject>(outer.Get()), 0, -1);
    auto iref = Db<IQnDbBlockRef>(DbKindBlockRef);
    iref->put_BlockDef(inner);
    iref->SetStatus(QNSTATUS_LIVE);
    QueryTo<IQnDbObjMgr>(outer.Get())->AddTail(QueryTo<IQnDbObject>(iref.Get()), nullptr);
    auto oref = Db<IQnDbBlockRef>(DbKindBlockRef);
    oref->put_BlockDef(outer);
    oref->put_InsertPoint(Pt(100, 0));
    oref->put_XScale(2);
    auto attr = Db<IQnDbBlockAttrib>(DbKindBlockAttrib);
    attr->put_Tag(qn::Bstr(L"PART").Get());
    attr->put_Value(qn::Bstr(L"A-1").Get());
    ComPtr<IQnDbObjColl> attrs;
    oref->GetAttribColl(&attrs);
    attrs->AddTail(QueryTo<IQnDbObject>(attr.Get()), nullptr);
    t->AddDbObject(QueryTo<IQnDbObject>(oref.Get()), 0, -1);
    (void)db;
}

// Compares the live content of two managers by kind and content, in order.
void ExpectSameSpace(IQnDbObjColl* a, IQnDbObjColl* b) {
    // Just the kind and the six box coordinates are compared. Layer, colour, text and named data
    // do not count here, so a caller that cares about them checks them itself.
    POSITION pa = nullptr, pb = nullptr;
    a->GetHeadStatusPosition(QNSTATUS_LIVE, &pa);
    b->GetHeadStatusPosition(QNSTATUS_LIVE, &pb);
    int i = 0;
    while (pa && pb) {
        ComPtr<IQnDbObject> oa, ob;
        a->GetStatusNext(&pa, QNSTATUS_LIVE, &oa);
        b->GetStatusNext(&pb, QNSTATUS_LIVE, &ob);
        LONG ka = 0, kb = 0;
        oa->GetKind(&ka);
        ob->GetKind(&kb);
        EXPECT_EQ(ka, kb) << i;
        ComPtr<IBox> ba, bb;
        oa->GetBox(&ba);
        ob->GetBox(&bb);
        double a6[6], b6[6];
        ba->GetBoxCoord(&a6[0], &a6[1], &a6[2], &a6[3], &a6[4], &a6[5]);
        bb->GetBoxCoord(&b6[0], &b6[1], &b6[2], &b6[3], &b6[4], &b6[5]);
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(a6[k], b6[k]) << i;
        ++i;
    }
    // The loop stops when either side runs out. With 3 objects against 4, pa is null while pb is
    // still set, and the second check fails.
    EXPECT_FALSE(pa);
    EXPECT_FALSE(pb);
    // Two empty spaces would pass the checks above, so at least one pair must have been compared.
    EXPECT_GT(i, 0);
}
}  // namespace

TEST_F(KernelTest, SaveLoadRoundTripFileAndMemory) {
    auto t = Begin();
    Populate(db, t);
    t->Commit(0);
    std::wstring path = TmpPath("round.nqf");
    ASSERT_EQ(db->Save(qn::Bstr(path.c_str()).Get()), S_OK);
    auto other = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(other->Load(qn::Bstr(path.c_str()).Get()), S_OK);

    ComPtr<IQnDbPaper> ma, mb;
    db->GetModelPaper(&ma);
    other->GetModelPaper(&mb);
    ComPtr<IQnDbBlockDef> sa, sb;
    ma->get_SpaceBlock(&sa);
    mb->get_SpaceBlock(&sb);
    ExpectSameSpace(QueryTo<IQnDbObjMgr>(sa.Get()), QueryTo<IQnDbObjMgr>(sb.Get()));

    // Attributes, named data, text and nested blocks survive.
    ComPtr<IQnDbObjMgr> layers;
    other->GetLayerMgr(&layers);
    ComPtr<IQnDbObject> walls;
    // The layer was saved as Walls and is looked up as walls, so the name search must ignore case.
    ASSERT_EQ(layers->FindByName(qn::Bstr(L"walls").Get(), &walls), S_OK);
    VARIANT_BOOL locked = 0;
    QueryTo<IQnLayer>(walls.Get())->get_Lock(&locked);
    EXPECT_EQ(locked, VARIANT_TRUE);
    auto space = QueryTo<IQnDbObjMgr>(sb.Get());
    POSITION p = nullptr;
    space->GetHeadStatusPosition(QNSTATUS_LIVE, &p);
    ComPtr<IQnDbObject> first, second;
    space->GetStatusNext(&p, QNSTATUS_LIVE, &first);
    space->GetStatusNext(&p, QNSTATUS_LIVE, &second);
    ComPtr<IQnAttribData> ad;
    QueryTo<IQnDbEntity>(first.Get())->GetAttData(&ad);
    ComPtr<IQnLayer> l;
    ad->get_Layer(&l);
    // This compares identity, not content: the loaded attributes must point at the very layer in
    // the loaded drawing's manager, and an equal copy of it would fail.
    EXPECT_EQ(QueryTo<IQnDbObject>(l.Get()).Get(), walls.Get());
    LONG rgb = 0;
    ad->get_RGBColor(&rgb);
    EXPECT_EQ(rgb, 0x123456);
    qn::Bstr s;
    QueryTo<IQnDbText>(second.Get())->GetString(0, s.Out());
    EXPECT_EQ(s.Str(), L"50%% \u00e9");
    ComPtr<IQnDbObject> nd;
    second->GetExtDataObj(qn::Bstr(CQnGlobalData::GetWtAppID()).Get(), qn::Bstr(L"TypeID").Get(), &nd);
    ASSERT_TRUE(nd);
    LONG k = 0;
    QueryTo<IQnNamedValue>(nd.Get())->get_Kind(&k);
    EXPECT_EQ(k, 3);
    ComPtr<IQnDbBlockDef> outer;
    ASSERT_EQ(other->FindBlockDefByName(qn::Bstr(L"outer").Get(), &outer), S_OK);

    // The same through a storage in memory.
    ComPtr<IStorage> mem;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&mem), S_OK);
    ASSERT_EQ(db->SaveToStorage(mem), S_OK);
    auto third = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(third->LoadFromStorage(mem), S_OK);
    ComPtr<IQnDbPaper> mc;
    third->GetModelPaper(&mc);
    ComPtr<IQnDbBlockDef> sc;
    mc->get_SpaceBlock(&sc);
    ExpectSameSpace(QueryTo<IQnDbObjMgr>(sa.Get()), QueryTo<IQnDbObjMgr>(sc.Get()));
    std::remove(std::string(path.begin(), path.end()).c_str());
}

// One good image is kept in bytes, and the cases except the junk one derive their damage from it.
// They share one target, so leftovers of a failed load would also show in the later checks.
TEST_F(KernelTest, DamagedFilesFailAndLeaveTheDrawing) {
    auto t = Begin();
    Populate(db, t);
    t->Commit(0);
    ComPtr<IStorage> mem;
    qn::os::CreateMemoryStorage(&mem);
    ASSERT_EQ(db->SaveToStorage(mem), S_OK);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(qn::os::GetStorageBytes(mem, &bytes), S_OK);

    auto target = Db<IQnDbDraft>(DbKindDraftDatabase);
    target->Init();
    auto keep = Line(0, 0, 3, 3);
    ComPtr<IQnDbPaper> tm;
    target->GetModelPaper(&tm);
    ComPtr<IQnDbBlockDef> ts;
    tm->get_SpaceBlock(&ts);
    keep->SetStatus(QNSTATUS_LIVE);
    QueryTo<IQnDbObjMgr>(ts.Get())->AddTail(keep, nullptr);
    // A load that swapped the content would bring a new model sheet. tm holds a reference to the
    // old sheet, so its address cannot be reused and pointer equality proves that the sheet
    // stayed; the live count shows that its line did too.
    auto unchanged = [&] {
        ComPtr<IQnDbPaper> m;
        target->GetModelPaper(&m);
        EXPECT_EQ(m.Get(), tm.Get());
        EXPECT_EQ(Live(QueryTo<IQnDbObjMgr>(ts.Get())), 1);
    };

    // Truncated file image.
    {
        std::wstring path = TmpPath("trunc.nqf");
        std::string p8(path.begin(), path.end());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Load opens the file.
        std::ofstream(p8, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size() / 2);
        EXPECT_TRUE(FAILED(target->Load(qn::Bstr(path.c_str()).Get())));
        unchanged();
        std::remove(p8.c_str());
    }
    // Not a compound file at all.
    {
        std::wstring path = TmpPath("junk.nqf");
        std::string p8(path.begin(), path.end());
        std::ofstream(p8, std::ios::binary) << "this is not a drawing";
        EXPECT_TRUE(FAILED(target->Load(qn::Bstr(path.c_str()).Get())));
        unchanged();
        std::remove(p8.c_str());
    }
    // A storage whose streams are damaged: wrong magic, wrong sizes, cut records.
    auto rewrite = [&](const wchar_t* name, std::vector<std::uint8_t> data) {
        // Each call starts from the image in bytes and replaces one stream, since STGM_CREATE
        // discards the old one. A failure can then be put down to that stream.
        ComPtr<IStorage> s;
        qn::os::OpenMemoryStorage(bytes.data(), bytes.size(), STGM_READWRITE, &s);
        ComPtr<IStream> st;
        s->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &st);
        ULONG w = 0;
        if (!data.empty()) st->Write(data.data(), static_cast<ULONG>(data.size()), &w);
        return s;
    };
    auto read = [&](const wchar_t* name) {
        ComPtr<IStorage> s;
        qn::os::OpenMemoryStorage(bytes.data(), bytes.size(), STGM_READ, &s);
        ComPtr<IStream> st;
        s->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &st);
        std::vector<std::uint8_t> d;
        qn::os::ReadWholeStream(st, &d);
        return d;
    };
    auto head = read(L"QnHeader");
    auto body = read(L"QnObjects");
    ASSERT_GE(head.size(), 24u);
    {
        auto h = head;
        h[0] = 'X';
        EXPECT_TRUE(FAILED(target->LoadFromStorage(rewrite(L"QnHeader", h))));
        unchanged();
    }
    {
        auto h = head;
        // Low byte first this is 0x7FFFFFFF, or 2147483647 records, while the objects stream is as
        // short as before.
        h[12] = 0xFF, h[13] = 0xFF, h[14] = 0xFF, h[15] = 0x7F;  // record count
        EXPECT_TRUE(FAILED(target->LoadFromStorage(rewrite(L"QnHeader", h))));
        unchanged();
    }
    {
        auto b = body;
        // Seven bytes are less than a record's 24-byte head, so the cut ends inside the last
        // record, and the size stated in the header no longer matches the stream.
        b.resize(b.size() - 7);
        EXPECT_TRUE(FAILED(target->LoadFromStorage(rewrite(L"QnObjects", b))));
        unchanged();
    }
    {
        auto b = body;
        // Bytes 24, 37, 50 and so on change, while the first record's head and the stream's length
        // stay. A step of 13 is less than the 24 bytes of a head, so later heads are hit as well,
        // and XOR with a nonzero value changes each byte it touches.
        for (size_t i = 24; i < b.size(); i += 13) b[i] ^= 0x5A;  // scrambled payloads
        HRESULT hr = target->LoadFromStorage(rewrite(L"QnObjects", b));
        EXPECT_TRUE(FAILED(hr));
        unchanged();
    }
    {
        auto b = body;
        b[0] = 0xEE;  // an unknown kind
        EXPECT_TRUE(FAILED(target->LoadFromStorage(rewrite(L"QnObjects", b))));
        unchanged();
    }
}

namespace {
// The header's format version, read or replaced in a saved storage.
std::uint32_t HeaderVersion(IStorage* stg, std::uint32_t* replace) {
    // Returns the version found before the replacement, so a caller can check what was written and
    // patch it in one call.
    ComPtr<IStream> s;
    EXPECT_EQ(stg->OpenStream(L"QnHeader", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), S_OK);
    std::vector<std::uint8_t> head(24);
    ULONG got = 0;
    s->Read(head.data(), static_cast<ULONG>(head.size()), &got);
    // The stream was opened for exclusive use, so it is released before CreateStream opens the
    // same name again.
    s = nullptr;
    // Bytes 8 to 11 hold the version, low byte first: 05 00 00 00 gives 5. The top byte is cast
    // first because a shift by 24 could reach the sign bit of an int.
    const std::uint32_t v = head[8] | (head[9] << 8) | (head[10] << 16) | (static_cast<std::uint32_t>(head[11]) << 24);
    if (replace) {
        for (int i = 0; i < 4; ++i) head[8 + i] = static_cast<std::uint8_t>(*replace >> (8 * i));
        EXPECT_EQ(stg->CreateStream(L"QnHeader", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s), S_OK);
        ULONG written = 0;
        s->Write(head.data(), got, &written);
    }
    return v;
}
}  // namespace

// Version 4 writes the sheets' icon-at-origin flag and current coordinate system; a
// drawing of the earlier kinds written as version 1, 2 or 3 (its sheet records without
// them) reads the same, with the flag on and no current coordinate system; a later
// version is refused. Version 5 only adds the PDF underlay kinds: a drawing without them
// reads the same as version 4.
TEST_F(KernelTest, FilesOfEarlierVersionsStillLoadAndLaterOnesAreRefused) {
    auto t = Begin();
    t->AddDbObject(Line(0, 0, 3, 4), 0, -1);
    t->Commit(0);
    ComPtr<IQnDbPaper> sheet;
    db->GetCurPaper(&sheet);
    // Off is the opposite of what an older file gives, so the last check can tell a flag that was
    // read from one that was defaulted.
    sheet->put_IconAtOriginFlag(0);
    for (std::uint32_t version : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(version);
        ComPtr<IStorage> stg;
        ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
        ASSERT_EQ(db->SaveToStorage(stg), S_OK);
        EXPECT_EQ(HeaderVersion(stg, &version), 5u);
        if (version < 4) {
            const auto objects = ObjectsBeforeVersion4(StreamBytes(stg, L"QnObjects"));
            // The header is read after HeaderVersion has patched it, so writing it back keeps the
            // older version number. Each sheet record loses 8 bytes, so the stream size at offset
            // 16 has to shrink as well.
            auto head = StreamBytes(stg, L"QnHeader");
            PutU32At(&head[16], static_cast<std::uint32_t>(objects.size()));
            WriteStreamBytes(stg, L"QnObjects", objects);
            WriteStreamBytes(stg, L"QnHeader", head);
        }
        auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
        HRESULT hr = loaded->LoadFromStorage(stg);
        if (version <= 5) {
            ASSERT_EQ(hr, S_OK);
            ComPtr<IQnDbPaper> paper;
            loaded->GetCurPaper(&paper);
            ComPtr<IQnDbBlockDef> space;
            paper->get_SpaceBlock(&space);
            EXPECT_EQ(Live(QueryTo<IQnDbObjMgr>(space.Get())), 1);
            // Neither 0 nor 1, so a getter that writes nothing fails the check.
            LONG atOrigin = -7;
            paper->get_IconAtOriginFlag(&atOrigin);
            EXPECT_EQ(atOrigin, version < 4 ? 1 : 0);
        } else {
            EXPECT_EQ(hr, STG_E_INVALIDHEADER);
        }
    }
}
