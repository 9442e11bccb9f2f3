// The host's converter of foreign CAD drawings: the DXF text of a clipboard's "Contents"
// stream read into a drafting database, and damaged or binary data refused with the
// database left as it was.
#include "qn/frame/dwg_convert.h"

#include <gtest/gtest.h>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/memstream.h"

namespace dw = qn::os::drawing;

namespace {

// Gives each test a new, initialised drafting database. Tests feed DXF text to a converter bound
// to it and then read the database back through its interfaces.
class DwgConvert : public ::testing::Test {
protected:
    void SetUp() override {
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ASSERT_TRUE(list);
        ComPtr<IUnknown> made;
        ASSERT_EQ(list->CreateDbObject(DbKindDraftDatabase, nullptr, &made), S_OK);
        db = QueryTo<IQnDbDraft>(made.Get());
        ASSERT_EQ(db->Init(), S_OK);
    }
    void TearDown() override { db.Reset(); }

    // Uses EXPECT because ASSERT returns without a value, which a function with a result cannot
    // do.
    ComPtr<IStream> StreamOf(const std::string& text) {
        ComPtr<IStream> s;
        EXPECT_EQ(qn::CreateMemoryStreamOn(text.data(), text.size(), &s), S_OK);
        return s;
    }
    // Goes from the current sheet to its space block and lists the kinds of the live objects
    // there, in stored order. Objects inside block definitions do not show up.
    std::vector<LONG> SpaceKinds() {
        ComPtr<IQnDbPaper> sheet;
        db->GetCurPaper(&sheet);
        ComPtr<IQnDbBlockDef> space;
        sheet->get_SpaceBlock(&space);
        std::vector<LONG> kinds;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(QueryTo<IQnDbObjMgr>(space.Get()).Get(), QNSTATUS_LIVE)) {
            LONG k = 0;
            o->GetKind(&k);
            kinds.push_back(k);
        }
        return kinds;
    }
    ComPtr<IQnDbDraft> db;
};

TEST_F(DwgConvert, AForeignDrawingBecomesTheDatabasesTablesBlocksAndEntities) {
    // The input is built as a Drawing and turned into text by the library's own DXF writer, so the
    // test covers writer and reader together.
    dw::Drawing d;
    d.layers.push_back({"WALLS", dw::Color::Rgb(255, 0, 0)});
    // The base point (1, 2) and the single line are looked for again in the block definition
    // further down.
    dw::Block door{"DOOR", {1, 2, 0}, {}};
    door.entities.push_back({{"WALLS"}, dw::Line{{0, 0, 0}, {1, 0, 0}}});
    d.blocks.push_back(door);
    d.entities.push_back({{"WALLS"}, dw::Line{{0, 0, 0}, {10, 0, 0}}});
    d.entities.push_back({{}, dw::Circle{{5, 5, 0}, 2}});
    dw::Text t;
    t.text = "Hall";
    t.height = 2.5;
    d.entities.push_back({{}, t});
    dw::Insert ins;
    ins.block = "DOOR";
    ins.position = {20, 0, 0};
    d.entities.push_back({{}, ins});
    dw::Polyline pl;
    pl.vertices = {{0, 0, 0.5}, {5, 0, 0}, {5, 5, 0}};
    pl.closed = true;
    d.entities.push_back({{}, pl});
    d.insertionBase = dw::Point{3, 4, 0};
    std::string text;
    ASSERT_TRUE(qn::os::dxf::Write(d, &text));

    CQnDwgConvertEx conv(L"", db);
    ASSERT_EQ(conv.ReadDwgFileByStream(StreamOf(text), 0), S_OK) << conv.LastError();
    // The order is that in which the entities were added. The door's line is missing because it
    // lives in the DOOR block, which the sheet shows through the block reference.
    EXPECT_EQ(SpaceKinds(), (std::vector<LONG>{DbKindLine, DbKindCircle, DbKindText, DbKindBlockRef, DbKindPolyline}));

    // The layer with its colour, the line on it; the block with its base and content.
    ComPtr<IQnDbObjMgr> layers, blocks;
    db->GetLayerMgr(&layers);
    db->GetBlockDefMgr(&blocks);
    ComPtr<IQnDbObject> walls, doorDef;
    // The layer was written as WALLS and is asked for in lower case, so this also checks that
    // names match without regard to case.
    ASSERT_EQ(layers->FindByName(qn::Bstr(L"walls").Get(), &walls), S_OK);
    ComPtr<IQnColor> c;
    QueryTo<IQnLayer>(walls.Get())->get_Color(&c);
    LONG code = 0;
    c->GetColorCode(&code);
    // Colour codes keep red in the lowest byte, so Rgb(255, 0, 0) reads back as 0x0000FF and not
    // 0xFF0000.
    EXPECT_EQ(code, 0x0000FF);
    ASSERT_EQ(blocks->FindByName(qn::Bstr(L"DOOR").Get(), &doorDef), S_OK);
    ComPtr<IXYZ> base;
    QueryTo<IQnDbBlockDef>(doorDef.Get())->get_BasePoint(&base);
    double x, y, z;
    base->GetXYZ(&x, &y, &z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    LONG inDoor = 0;
    QueryTo<IQnDbObjMgr>(doorDef.Get())->GetStatusCount(QNSTATUS_LIVE, &inDoor);
    EXPECT_EQ(inDoor, 1);

    // The insertion base as the database's named data.
    ComPtr<IQnDbObject> insbase;
    ASSERT_EQ(QueryTo<IQnDbObject>(db.Get())
                  ->GetExtDataObj(qn::Bstr(CQnGlobalData::GetQnAppID()).Get(), qn::Bstr(QN_DFT_SYSTEMVALUE_INSBASE).Get(),
                                  &insbase),
              S_OK);
    ComPtr<IXYZ> p;
    QueryTo<IQnNamedValue>(insbase.Get())->get_Point(&p);
    // The result of get_Point is not looked at, so the pointer has to be checked before it is
    // used.
    ASSERT_TRUE(p);
    p->GetXYZ(&x, &y, &z);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

TEST_F(DwgConvert, BinaryDamagedOrEmptyDataIsRefusedAndChangesNothing) {
    // A valid drawing, so that the truncated case fails for its missing half alone.
    const std::string good = [] {
        dw::Drawing d;
        d.entities.push_back({{}, dw::Line{{0, 0, 0}, {1, 1, 0}}});
        std::string t;
        qn::os::dxf::Write(d, &t);
        return t;
    }();
    // The binary header contains a zero byte, so its length of 22 is given outright: 18 characters
    // of text and 4 control bytes. Without it the string would end at the zero.
    const std::pair<const char*, std::string> cases[] = {
        {"binary DXF", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + std::string(64, '\x01')},
        {"truncated", good.substr(0, good.size() / 2)},
        {"not DXF", "hello\nworld\n"},
        {"empty", ""},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        // The converter is new for each case but the database is shared, so entities left by one
        // refused input would also show up in the cases after it.
        CQnDwgConvertEx conv(L"", db);
        EXPECT_EQ(conv.ReadDwgFileByStream(StreamOf(data), 0), E_FAIL);
        EXPECT_FALSE(conv.LastError().empty());
        EXPECT_TRUE(SpaceKinds().empty());
    }
}

}  // namespace
