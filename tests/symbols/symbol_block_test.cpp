// The symbol's host entities on the real kernel: filled rectangles with their roles,
// the label, and the block placement recorded as one undoable step.
#include "symbol_block.h"

#include <gtest/gtest.h>

#include "qn/kernel/kernel.h"
#include "qn/comtypes.h"
#include "symbol_encode.h"
#include "symbol_placement.h"

using namespace qn::symbols;

namespace {

// Gives each test a fresh document on the kernel's server, with the document's database seen as a
// draft and the class factory list that makes entities. The tests build symbol content from these
// and read it back through the kernel's interfaces.
class SymbolBlockTest : public ::testing::Test {
protected:
    // Each step needs the one before: server, document, database, draft. A fatal failure here
    // makes GoogleTest skip the test body, while TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(qn::kernel::GetServer(&server), S_OK);
        ASSERT_EQ(server->CreateDocument(nullptr, &doc), S_OK);
        ComPtr<IQnDataBase> db;
        ASSERT_EQ(doc->GetDataBase(&db), S_OK);
        draft = db.As<IQnDbDraft>();
        ASSERT_TRUE(draft);
        cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ASSERT_TRUE(cfl);
    }
    void TearDown() override {
        // Every reference is dropped before the server is reset, the server's own last. One still
        // held would keep kernel objects alive into the test main's counter check.
        cfl = nullptr;
        draft = nullptr;
        doc = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
    }

    static std::vector<ComPtr<IQnDbObject>> Items(IQnDbObjColl* coll) {
        std::vector<ComPtr<IQnDbObject>> items;
        // The qualified name is needed: inside the class, Items alone means this function and
        // hides the one in qn.
        for (const ComPtr<IQnDbObject>& o : qn::Items(coll)) items.push_back(o);
        return items;
    }

    // Live members: removed and undone objects stay in their manager with the live bit
    // cleared.
    static LONG Count(IQnDbObjColl* coll) {
        // Starts at -1, so a call that writes nothing is not taken for an empty collection.
        LONG n = -1;
        coll->GetStatusCount(QNSTATUS_LIVE, &n);
        return n;
    }

    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnDbDraft> draft;
    ComPtr<IQnClassFactoryList> cfl;
};

}  // namespace

TEST_F(SymbolBlockTest, QrContentHoldsBackgroundThenRunsWithTheirRoles) {
    const QrResult qr = EncodeQrCode(L"HELLO", 1, 0);
    ASSERT_TRUE(qr.ok());
    const std::vector<FillRect> rects = LayoutQrCode(qr.symbol, 10, 20);
    SymbolEntityBuilder builder(cfl, draft);
    ComPtr<IQnDbObjColl> content;
    ASSERT_EQ(builder.BuildContent(rects, nullptr, &content), S_OK);
    const auto items = Items(content);
    ASSERT_EQ(items.size(), rects.size());

    ComPtr<IQnLayer> layer;
    draft->GetCurLayer(&layer);
    // Samples the content at an even stride instead of checking every run: 103 items give a stride
    // of 20 and the indices 0, 20, 40, 60, 80 and 100. Index 0, the background, is always among
    // them.
    for (std::size_t i = 0; i < items.size(); i += items.size() / 5) {
        auto fill = items[i].As<IQnDbFill>();
        ASSERT_TRUE(fill) << i;
        // 1 is neither of the expected values, so a getter that writes nothing fails the check.
        DWORD flag = 1;
        fill->get_FillFlag(&flag);
        EXPECT_EQ(flag, i == 0 ? 0x80000000u : 0u) << i;
        ComPtr<IQnAttribData> att;
        ASSERT_EQ(fill->GetAttData(&att), S_OK);
        ComPtr<IQnColor> colour;
        att->get_Color(&colour);
        LONG rgb = 0;
        ASSERT_EQ(colour->GetRGB(&rgb), S_OK);
        // Both colours have three equal bytes, so the check does not depend on the order of red
        // and blue.
        EXPECT_EQ(rgb, i == 0 ? 0xFCFCFC : 0x030303);
        ComPtr<IQnLayer> entityLayer;
        att->get_Layer(&entityLayer);
        // Compares pointers: the fill must be on the very layer object that is current in the
        // draft.
        EXPECT_EQ(entityLayer.Get(), layer.Get());

        // Boundary: one closed point curve through top left, bottom left, bottom right, top right.
        ComPtr<IQnGeCurveColl> boundary;
        ASSERT_EQ(fill->get_Boundary(&boundary), S_OK);
        ComPtr<IGeCurve> curve;
        ASSERT_EQ(boundary->GetAt(0, &curve), S_OK);
        auto pc = curve.As<IQnPointCurve>();
        ASSERT_TRUE(pc);
        LONG n = 0;
        pc->get_VertexCount(&n);
        ASSERT_EQ(n, 4);
        VARIANT_BOOL closed = 0;
        pc->get_Closed(&closed);
        EXPECT_EQ(closed, VARIANT_TRUE);
        // The corners are compared exactly, without a tolerance, and in order, so a boundary that
        // starts at another corner or runs the other way fails.
        const auto want = FillRectVertices(rects[i]);
        for (LONG v = 0; v < 4; ++v) {
            ComPtr<IXYZ> p;
            ASSERT_EQ(pc->GetVertex(v, &p), S_OK);
            double x, y, z;
            p->GetXYZ(&x, &y, &z);
            EXPECT_EQ((Point3{x, y, z}), want[static_cast<std::size_t>(v)]) << i << " vertex " << v;
        }
    }
}

TEST_F(SymbolBlockTest, LabelIsEscapedMeasuredAndSecondInTheContent) {
    ComPtr<IUnknown> unk;
    ASSERT_EQ(cfl->CreateDbObject(DbKindText, nullptr, &unk), S_OK);
    auto label = unk.As<IQnDbText>();
    ASSERT_TRUE(label);
    double w = 0, h = 0;
    ASSERT_EQ(FillBarCodeLabel(cfl, draft, label, L"50%", 7.0, &w, &h), S_OK);
    qn::Bstr s;
    label->GetString(0, s.Out());
    // The percent sign is doubled only in the label's stored text; the bars below are encoded from
    // the plain one.
    EXPECT_EQ(s.Str(), L"50%%");
    double height = 0;
    label->get_Height(&height);
    EXPECT_EQ(height, 7.0);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);

    const BarCodeResult bar = EncodeBarCode(kCode128, L"50%");
    ASSERT_TRUE(bar.ok());
    // The measured label width goes into the layout, so the label has to be filled before the bars
    // are laid out.
    const BarCodeLayout layout = LayoutBarCode(bar.raster, 0, 0, 1, 60, true, w);
    SymbolEntityBuilder builder(cfl, draft);
    ComPtr<IQnDbObjColl> content;
    ASSERT_EQ(builder.BuildContent(layout.rects, label, &content), S_OK);
    const auto items = Items(content);
    ASSERT_EQ(items.size(), layout.rects.size() + 1);
    EXPECT_TRUE(items[0].As<IQnDbFill>());
    // The label sits between the background and the first bar, and it is the same object that was
    // passed in, not a copy.
    EXPECT_EQ(items[1].Get(), static_cast<IQnDbObject*>(label.Get()));
    EXPECT_TRUE(items[2].As<IQnDbFill>());
}

TEST_F(SymbolBlockTest, PlacementIsOneUndoStepAddingDefinitionAndReference) {
    const QrResult qr = EncodeQrCode(L"HELLO", 1, 0);
    ASSERT_TRUE(qr.ok());
    SymbolEntityBuilder builder(cfl, draft);
    ComPtr<IQnDbObjColl> content;
    ASSERT_EQ(builder.BuildContent(LayoutQrCode(qr.symbol, 5, 6), nullptr, &content), S_OK);
    SymbolPlacement placed;
    // The insertion point repeats the layout's origin (5, 6). The single scale 2.5 must come back
    // as both the x and the y scale.
    ASSERT_EQ(PrepareSymbolBlock(cfl, draft, content, {5, 6, 0}, 2.5, 0.5, &placed), S_OK);
    double xs = 0, ys = 0, rot = 0;
    placed.reference->get_XScale(&xs);
    placed.reference->get_YScale(&ys);
    placed.reference->get_Rotation(&rot);
    EXPECT_EQ(xs, 2.5);
    EXPECT_EQ(ys, 2.5);
    EXPECT_EQ(rot, 0.5);

    ComPtr<IQnDbObjMgr> defs;
    ASSERT_EQ(draft->GetBlockDefMgr(&defs), S_OK);
    // Counted after the block is prepared, so the one definition more found below comes from
    // RecordPlacement alone.
    const LONG before = Count(defs);

    ASSERT_NO_FATAL_FAILURE(RecordPlacement(doc, placed));
    ComPtr<IQnSession> session;
    ASSERT_EQ(doc->GetSession(&session), S_OK);

    EXPECT_EQ(Count(defs), before + 1);
    // The definition is itself a manager of its members, and must hold one live entity for each
    // rectangle of the layout.
    EXPECT_EQ(Count(placed.definition.As<IQnDbObjMgr>()), static_cast<LONG>(LayoutQrCode(qr.symbol, 5, 6).size()));
    ComPtr<IQnOperationStack> stack;
    ASSERT_EQ(session->GetOperationStack(&stack), S_OK);
    LONG steps = 0;
    stack->GetOperationCount(QNOPTTYPE_UNDO, &steps);
    // Definition and reference share one step, which is why the single Undo below has to take back
    // both.
    EXPECT_EQ(steps, 1);

    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Count(defs), before);
    // Starts as true, so the check fails unless the call itself answers false.
    VARIANT_BOOL live = VARIANT_TRUE;
    placed.reference->JudgeStatus(0x40000000, &live);
    EXPECT_EQ(live, VARIANT_FALSE);
}

// The two report a missing list differently: the builder, given it in its constructor, answers
// E_UNEXPECTED when used, while PrepareSymbolBlock, given it as an argument, answers E_POINTER.
TEST_F(SymbolBlockTest, WithoutTheFactoryListNothingIsMade) {
    SymbolEntityBuilder builder(nullptr, draft);
    ComPtr<IQnDbObjColl> content;
    EXPECT_EQ(builder.BuildContent({{0, 1, 0, 1, FillRole::Background}}, nullptr, &content), E_UNEXPECTED);
    EXPECT_FALSE(content);
    SymbolPlacement placed;
    EXPECT_EQ(PrepareSymbolBlock(nullptr, draft, nullptr, {}, 1, 0, &placed), E_POINTER);
}
