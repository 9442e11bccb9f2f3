// The merge operation (a source drawing moved into the document as one undo step) and
// the copy of a collection into a new database.
#include "kernel_fixture.h"

#include "qn/kernel/group.h"

#include <set>
#include <vector>

using namespace kt;

namespace {

using MgrGetter = HRESULT (IQnDbDraft::*)(IQnDbObjMgr**);

// Taking the getter as a pointer to member lets one helper serve the layer, block, sheet and group
// managers. The HRESULT is dropped, so a failed getter shows only in what the caller then reads
// through the pointer.
ComPtr<IQnDbObjMgr> Mgr(IQnDbDraft* d, MgrGetter get) {
    ComPtr<IQnDbObjMgr> m;
    (d->*get)(&m);
    return m;
}

// The current sheet is asked for at the time of the call, so after SetCurPaper the same expression
// means another space. Several tests rely on that to count on both sides of a switch.
ComPtr<IQnDbObjMgr> CurrentSpace(IQnDbDraft* d) {
    ComPtr<IQnDbPaper> p;
    d->GetCurPaper(&p);
    return SheetSpace(p);
}

// Interfaces are tried in turn and the first that answers gives the name. Groups are not among
// them, which is why GroupNames does its own query.
std::wstring NameOf(IUnknown* o) {
    qn::Bstr b;
    if (auto l = QueryTo<IQnLayer>(o)) l->get_Name(b.Out());
    else if (auto d = QueryTo<IQnDbBlockDef>(o)) d->get_Name(b.Out());
    else if (auto p = QueryTo<IQnDbPaper>(o)) p->get_Name(b.Out());
    return b.Str();
}

// Names come in the order of the collection, duplicates included, so comparing with a vector
// checks the order as well as the set. Objects that lack the live status, such as those of an
// undone merge, are left out.
std::vector<std::wstring> LiveNames(IQnDbObjColl* c) {
    std::vector<std::wstring> names;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(c, QNSTATUS_LIVE)) names.push_back(NameOf(o.Get()));
    return names;
}

ComPtr<IQnLayer> AddLayer(IQnDbDraft* d, const wchar_t* name, LONG rgb) {
    auto l = Db<IQnLayer>(DbKindLayer);
    l->put_Name(qn::Bstr(name).Get());
    auto c = Db<IQnColor>(DbKindColor);
    c->SetRGB(rgb);
    l->put_Color(c);
    return Put(Mgr(d, &IQnDbDraft::GetLayerMgr).Get(), l);
}

// The changed attribute data is set back on the entity, so the helper does not depend on whether
// GetAttData gave a copy. The same entity is returned so that the call can be nested in Put or in
// a block's content list.
ComPtr<IQnDbEntity> OnLayer(ComPtr<IQnDbEntity> e, IQnLayer* layer) {
    ComPtr<IQnAttribData> a;
    e->GetAttData(&a);
    a->put_Layer(layer);
    e->SetAttData(a);
    return e;
}

// The definition joins the manager first and is filled afterwards: it is itself an object manager,
// reached by querying IQnDbObjMgr, and its content is put into it just as into a sheet's space.
ComPtr<IQnDbBlockDef> AddBlock(IQnDbDraft* d, const wchar_t* name, const std::vector<ComPtr<IQnDbEntity>>& content) {
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    def->put_Name(qn::Bstr(name).Get());
    Put(Mgr(d, &IQnDbDraft::GetBlockDefMgr).Get(), def);
    auto m = QueryTo<IQnDbObjMgr>(def.Get());
    for (auto& e : content) Put(m.Get(), e);
    return def;
}

ComPtr<IQnDbBlockRef> Insert(IQnDbObjColl* space, IQnDbBlockDef* def, double x, double y) {
    auto r = Db<IQnDbBlockRef>(DbKindBlockRef);
    r->put_BlockDef(def);
    r->put_InsertPoint(Pt(x, y));
    return Put(space, r);
}

// The reference is asked for its definition on every call, so after a merge this tells the name of
// the definition it was pointed to, not the one it was made with.
std::wstring DefName(IQnDbBlockRef* r) {
    ComPtr<IQnDbBlockDef> d;
    r->get_BlockDef(&d);
    return NameOf(d.Get());
}

// The pointer itself is returned, so tests can check that two entities share one layer object and
// not merely a layer name.
ComPtr<IQnLayer> LayerOf(IQnDbEntity* e) {
    ComPtr<IQnAttribData> a;
    e->GetAttData(&a);
    ComPtr<IQnLayer> l;
    a->get_Layer(&l);
    return l;
}

ComPtr<IQnDbEntity> Circle(double x, double y, double r) {
    auto c = Db<IQnGeCircle>(DbKindCircle);
    c->SetCenter(Pt(x, y));
    c->put_Radius(r);
    return QueryTo<IQnDbEntity>(c.Get());
}

// The fixture's db is the document merged into; a source is a second database made by NewSource.
// Tests keep their pointers to source objects across the merge, because objects are moved and the
// same pointers then show their state in the document.
class KernelMerge : public KernelTest {
protected:
    // A drawing of its own (model sheet "model" current, layout "Layout1").
    ComPtr<IQnDbDraft> NewSource() {
        auto s = Db<IQnDbDraft>(DbKindDraftDatabase);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(s->Init(), S_OK);
        return s;
    }
    // Runs the operation in a transaction of its own, which gives the single undo step the tests
    // count on. The operation is returned so that callers can ask it for MapPID or the merged
    // count after the commit. With contentOnly false, the source's other sheets may come as new
    // sheets.
    ComPtr<IQnDbOptMerge> Merge(IQnDataBase* source, bool contentOnly = false) {
        auto op = Db<IQnDbOptMerge>(DbKindOptMerge);
        op->put_DataBase(db);
        op->SetSourceDataBase(source);
        op->put_ContentOnly(contentOnly ? VARIANT_TRUE : VARIANT_FALSE);
        auto t = Begin();
        EXPECT_EQ(t->AddOperation(op, 0), S_OK);
        EXPECT_EQ(t->Commit(0), S_OK);
        return op;
    }
};

TEST_F(KernelMerge, ClashingBlocksAndLayersAreRenamedOrSharedAndTheMergeUndoesAsOneStep) {
    // Both names are set up to clash with the source's while the content differs: B1 holds a line
    // here and a circle there, and the two *U1 blocks hold different lines. The order of adding is
    // the order the name list is checked in.
    auto walls = AddLayer(db, L"Walls", 0x0000FF);
    auto targetB1 = AddBlock(db, L"B1", {Line(0, 0, 1, 0)});
    AddBlock(db, L"*U1", {Line(0, 0, 0, 1)});
    auto own = Insert(CurrentSpace(db), targetB1, 0, 0);

    auto src = NewSource();
    // Differs from the document's layer in case and in colour, so the layer check shows that the
    // name alone decides.
    auto srcWalls = AddLayer(src, L"WALLS", 0xFF0000);
    auto b1 = AddBlock(src, L"B1", {OnLayer(Circle(0, 0, 2), srcWalls)});
    auto b2 = AddBlock(src, L"B2", {Line(0, 0, 2, 2)});
    auto u1 = AddBlock(src, L"*U1", {Line(0, 0, 3, 3)});
    auto srcSpace = CurrentSpace(src);
    auto line = Put(srcSpace.Get(), OnLayer(Line(5, 5, 6, 6), srcWalls));
    auto r1 = Insert(srcSpace, b1, 10, 0);
    auto r2 = Insert(srcSpace, b2, 20, 0);
    auto r3 = Insert(srcSpace, u1, 30, 0);

    // Taken after the document is set up and before the merge, as the state one undo must restore
    // byte for byte.
    const std::string before = DrawingBytes(db);
    const LONG undoBefore = Count(QNOPTTYPE_UNDO);
    auto op = Merge(src, true);
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), undoBefore + 1);

    // Layers meet by name without regard to case: the document's stands for the source's.
    EXPECT_EQ(LiveNames(Mgr(db, &IQnDbDraft::GetLayerMgr)), (std::vector<std::wstring>{L"0", L"Walls"}));
    // The line is the very object put into the source. It now lives in the document, and its layer
    // has been replaced by the document's own object.
    EXPECT_EQ(LayerOf(line).Get(), walls.Get());
    ComPtr<IQnDbObjMgr> b1Content = QueryTo<IQnDbObjMgr>(b1.Get());
    ComPtr<IQnDbObject> circle;
    b1Content->GetHead(&circle);
    EXPECT_EQ(LayerOf(QueryTo<IQnDbEntity>(circle.Get())).Get(), walls.Get()) << "a block's content is pointed too";
    // A named block of other content is made different, an anonymous one renumbered.
    EXPECT_EQ(LiveNames(Mgr(db, &IQnDbDraft::GetBlockDefMgr)),
              (std::vector<std::wstring>{L"B1", L"*U1", L"B11", L"B2", L"*U2"}));
    // References follow their definitions through the renaming. B1 is taken, so a 1 is appended
    // and gives B11; B2 is free and stays; *U1 is taken, so the number moves on to *U2. The
    // document's own insert must still show B1.
    EXPECT_EQ(DefName(r1), L"B11");
    EXPECT_EQ(DefName(r2), L"B2");
    EXPECT_EQ(DefName(r3), L"*U2");
    EXPECT_EQ(DefName(own), L"B1");
    // The document's own insert, the source's line and its three inserts: 1 + 1 + 3.
    EXPECT_EQ(Live(CurrentSpace(db)), 5);
    // The source gave up what came in.
    EXPECT_EQ(CountAll(srcSpace), 0);
    // CountAll also counts objects that are not live, so zero means the definitions have left the
    // source and were not just marked dead there.
    EXPECT_EQ(CountAll(Mgr(src, &IQnDbDraft::GetBlockDefMgr)), 0);
    LONG merged = 0;
    op->GetMergedCount(&merged);
    // Four entities of the source's space and three block definitions. The shared layer and the
    // entities inside the blocks are not counted.
    EXPECT_EQ(merged, 4 + 3);

    const std::string after = DrawingBytes(db);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(DrawingBytes(db), before) << "one undo takes the whole merge back";
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), undoBefore);
    // Do is the redo here: it must bring back the exact bytes seen after the merge, the new names
    // included.
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(DrawingBytes(db), after);
}

TEST_F(KernelMerge, ABlockOfTheSameContentOrSettingAUsesTheDocumentsDefinition) {
    auto mine = AddBlock(db, L"Door", {Line(0, 0, 1, 0)});
    struct Row {
        const char* name;
        double x1;      // the source block's line ends here (1: the same content)
        LONG settingA;  // the document's merge settings value A
        bool shared;
    };
    // The document's line ends at 1. A source line ending at 1 is the same content and shares the
    // definition; one ending at 2 adds a second block while value A is 0, and with value A at 1
    // the name is enough to share.
    for (const Row& row : {Row{"same content", 1, 0, true}, Row{"other content", 2, 0, false},
                           Row{"other content, setting A", 2, 1, true}}) {
        SCOPED_TRACE(row.name);
        ComPtr<IQnMergeSettings> settings;
        db->GetMergeSettings(&settings);
        settings->put_ValueA(row.settingA);
        auto src = NewSource();
        auto def = AddBlock(src, L"Door", {Line(0, 0, row.x1, 0)});
        auto ref = Insert(CurrentSpace(src), def, 0, 0);
        // Counted anew for every row and by live status, so a definition left over from an undone
        // row does not disturb the sum.
        const LONG blocksBefore = Live(Mgr(db, &IQnDbDraft::GetBlockDefMgr));
        auto op = Merge(src);
        ComPtr<IQnDbBlockDef> used;
        ref->get_BlockDef(&used);
        EXPECT_EQ(used.Get() == mine.Get(), row.shared);
        EXPECT_EQ(Live(Mgr(db, &IQnDbDraft::GetBlockDefMgr)), blocksBefore + (row.shared ? 0 : 1));
        LONG pid = 0, mapped = 0, mineId = 0;
        QueryTo<IQnDbObject>(def.Get())->GetPID(&pid);
        QueryTo<IQnDbObject>(mine.Get())->GetPID(&mineId);
        // MapPID leads from an object's id in the source to the id that stands for it in the
        // document. A shared block maps to the document's Door; a block that moved in keeps its id
        // and maps to itself.
        EXPECT_EQ(op->MapPID(pid, &mapped), S_OK);
        EXPECT_EQ(mapped, row.shared ? mineId : pid);
        // Undone so that the next row meets a single Door again. Without this the block added by
        // the second row would still be there for the third. The settings were changed outside the
        // merge's transaction and are put back by hand.
        stack->Undo();
        settings->put_ValueA(0);
    }
}

TEST_F(KernelMerge, OtherLiveSheetsComeAsNewSheetsUnlessOnlyTheContentIsAsked) {
    for (bool contentOnly : {false, true}) {
        SCOPED_TRACE(contentOnly ? "content only" : "with sheets");
        auto src = NewSource();
        // One line on the layout and one in the model, so the counts below tell which of the two
        // arrived.
        Put(SheetSpace(SheetNamed(src, L"Layout1")).Get(), Line(0, 0, 4, 4));
        Put(CurrentSpace(src).Get(), Line(1, 1, 2, 2));
        Merge(src, contentOnly);
        auto names = LiveNames(Mgr(db, &IQnDbDraft::GetPaperMgr));
        if (contentOnly) {
            EXPECT_EQ(names, (std::vector<std::wstring>{L"model", L"Layout1"}));
        } else {
            // Both drawings have a Layout1, so the incoming sheet gets a 1 appended and becomes
            // Layout11, with its line still on it.
            ASSERT_EQ(names, (std::vector<std::wstring>{L"model", L"Layout1", L"Layout11"}));
            EXPECT_EQ(Live(SheetSpace(SheetNamed(db, L"Layout11"))), 1);
            EXPECT_FALSE(SheetNamed(src, L"Layout1")) << "the sheet left the source";
        }
        // The content of the source's current sheet goes into the document's current sheet in both
        // modes.
        EXPECT_EQ(Live(CurrentSpace(db)), 1);
        // The undo also resets the document for the second pass, which expects two sheets and an
        // empty current space to start from.
        ASSERT_EQ(stack->Undo(), S_OK);
        EXPECT_EQ(LiveNames(Mgr(db, &IQnDbDraft::GetPaperMgr)), (std::vector<std::wstring>{L"model", L"Layout1"}));
        EXPECT_EQ(Live(CurrentSpace(db)), 0);
    }
}

TEST_F(KernelMerge, TheSourcesModelComesIntoTheDocumentsModelWhenAnotherOfItsSheetsIsCurrent) {
    auto src = NewSource();
    ComPtr<IQnDbPaper> srcModel;
    src->GetModelPaper(&srcModel);
    // One line in the model against two on the layout: the different counts show that the two
    // contents were not swapped or put together.
    Put(SheetSpace(srcModel).Get(), Line(0, 0, 1, 1));
    src->SetCurPaper(SheetNamed(src, L"Layout1"));
    Put(CurrentSpace(src).Get(), Line(0, 0, 2, 2));
    Put(CurrentSpace(src).Get(), Line(0, 0, 3, 3));
    db->SetCurPaper(SheetNamed(db, L"Layout1"));
    // Sheets are asked for here, yet none is added: the source's current Layout1 pours into the
    // document's current Layout1, and its model into the document's model.
    Merge(src);
    ComPtr<IQnDbPaper> model;
    db->GetModelPaper(&model);
    EXPECT_EQ(Live(SheetSpace(model)), 1);
    EXPECT_EQ(Live(CurrentSpace(db)), 2);
    EXPECT_EQ(LiveNames(Mgr(db, &IQnDbDraft::GetPaperMgr)), (std::vector<std::wstring>{L"model", L"Layout1"}));
    stack->Undo();
    EXPECT_EQ(Live(SheetSpace(model)), 0);
    EXPECT_EQ(Live(CurrentSpace(db)), 0);
}

TEST_F(KernelMerge, AViewportOfTheSourcesModelShowsTheDocumentsModelAndWhatIsLeftOutStays) {
    auto src = NewSource();
    // With a layout current on both sides, the viewport lands on the document's layout, and the
    // source's model is present only as the block the viewport shows.
    db->SetCurPaper(SheetNamed(db, L"Layout1"));
    src->SetCurPaper(SheetNamed(src, L"Layout1"));
    ComPtr<IQnDbPaper> srcModel;
    src->GetModelPaper(&srcModel);
    ComPtr<IQnDbBlockDef> srcModelSpace;
    srcModel->get_SpaceBlock(&srcModelSpace);
    auto vp = Db<IQnDbViewport>(DbKindViewport);
    vp->put_ShownBlock(srcModelSpace);
    auto layoutSpace = CurrentSpace(src);
    Put(layoutSpace.Get(), vp);
    // A dead layer that something refers to comes along, live; an object marked invalid
    // and a dead one stay in the source.
    auto hidden = AddLayer(src, L"Hidden", 0x00FF00);
    // The layer is made dead before the line refers to it, so that reference is the one reason for
    // it to come along.
    QueryTo<IQnDbObject>(hidden.Get())->ClearStatus(QNSTATUS_LIVE);
    auto kept = Put(layoutSpace.Get(), OnLayer(Line(0, 0, 1, 1), hidden));
    auto invalid = Put(layoutSpace.Get(), Line(0, 0, 2, 2));
    EXPECT_EQ(QueryTo<IQnDbObject>(invalid.Get())->Validate(VARIANT_FALSE), S_OK);
    auto dead = Put(layoutSpace.Get(), Line(0, 0, 3, 3));
    QueryTo<IQnDbObject>(dead.Get())->ClearStatus(QNSTATUS_LIVE);

    Merge(src, true);
    ComPtr<IQnDbPaper> model;
    db->GetModelPaper(&model);
    ComPtr<IQnDbBlockDef> modelSpace, shown;
    model->get_SpaceBlock(&modelSpace);
    vp->get_ShownBlock(&shown);
    // The viewport was made to show the source's model space; after the move it must show the
    // document's, compared as the same object.
    EXPECT_EQ(shown.Get(), modelSpace.Get());
    // The viewport and the line on the hidden layer.
    EXPECT_EQ(Live(CurrentSpace(db)), 2);
    EXPECT_TRUE(IsLive(LayerOf(kept).Get()));
    EXPECT_EQ(LiveNames(Mgr(db, &IQnDbDraft::GetLayerMgr)), (std::vector<std::wstring>{L"0", L"Hidden"}));
    EXPECT_EQ(CountAll(layoutSpace), 2) << "the invalid and the dead line stay behind";
}

TEST_F(KernelMerge, TheCheckAfterTheMergeFindsWhatPastedObjectsAndTheirCopiesBecame) {
    auto src = NewSource();
    auto line = Put(CurrentSpace(src).Get(), Line(0, 0, 1, 1));
    ComPtr<IQnDbObject> copy;  // taken before the merge, as the display check takes it
    // The clone has an id of its own and is not put into either drawing, so the operation has to
    // trace it back to the line it was taken from.
    QueryTo<IQnDbObject>(line.Get())->Clone(&copy);
    // Built by hand instead of through Merge, because the test asks for a mapping before the
    // commit and switches the display check on before the operation is added.
    auto op = Db<IQnDbOptMerge>(DbKindOptMerge);
    LONG pid = 0, mapped = -1, copyPid = 0;
    QueryTo<IQnDbObject>(line.Get())->GetPID(&pid);
    copy->GetPID(&copyPid);
    // Before the merge has run there is nothing to map: the answer is S_FALSE and the output is
    // set to 0. Starting from -1 proves that it was written.
    EXPECT_EQ(op->MapPID(pid, &mapped), S_FALSE);
    EXPECT_EQ(mapped, 0);
    op->EnableDisplayCheck();
    op->put_DataBase(db);
    op->SetSourceDataBase(src);
    auto t = Begin();
    t->AddOperation(op, 0);
    t->Commit(0);
    // The copy's id leads to the line's id, which the line kept when it moved into the document.
    EXPECT_EQ(op->MapPID(copyPid, &mapped), S_OK);
    EXPECT_EQ(mapped, pid);
    ComPtr<IQnDbObjColl> objs;
    op->GetObjColl(&objs);
    // The one pasted line. Finishing the check below switches it off and empties this collection.
    EXPECT_EQ(CountAll(objs), 1);
    EXPECT_EQ(op->FinishDisplayCheck(), S_OK);
    VARIANT_BOOL on = VARIANT_TRUE;
    op->IsDisplayCheck(&on);
    EXPECT_EQ(on, VARIANT_FALSE);
    // Releases the collection held from the first call before the pointer is filled again.
    op->GetObjColl(objs.ReleaseAndGetAddressOf());
    EXPECT_EQ(CountAll(objs), 0);
}

TEST_F(KernelMerge, AnUndoneMergeThatLeavesTheHistoryTakesItsObjectsOut) {
    auto src = NewSource();
    AddBlock(src, L"Gone", {Line(0, 0, 1, 0)});
    Put(CurrentSpace(src).Get(), Line(0, 0, 1, 1));
    Merge(src, true);
    // The undone objects are kept for a redo. The new transaction below discards that redo, and
    // with it the reason to keep them.
    stack->Undo();
    auto t = Begin();
    t->AddDbObject(Line(2, 2, 3, 3), 0, -1);
    t->Commit(0);   // the redo branch goes
    // CountAll rather than Live: the block was not live after the undo anyway, so only the full
    // count shows that it was taken out. The one object left in the space is the new line.
    EXPECT_EQ(CountAll(Mgr(db, &IQnDbDraft::GetBlockDefMgr)), 0);
    EXPECT_EQ(CountAll(CurrentSpace(db)), 1);
}

TEST_F(KernelMerge, AMergedDrawingSavesAndOpens) {
    auto src = NewSource();
    auto b = AddBlock(src, L"Mark", {Circle(0, 0, 1)});
    Insert(CurrentSpace(src), b, 3, 4);
    Merge(src, true);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ComPtr<IStorage> stg;
    qn::os::CreateMemoryStorage(&stg);
    ASSERT_EQ(db->SaveToStorage(stg), S_OK);
    ASSERT_EQ(loaded->LoadFromStorage(stg), S_OK);
    // The document was empty before the merge, so the head of its current space is the merged
    // insert.
    ComPtr<IQnDbObject> ref;
    CurrentSpace(loaded)->GetHead(&ref);
    // Fatal on purpose, since the next line uses the queried pointer.
    ASSERT_TRUE(QueryTo<IQnDbBlockRef>(ref.Get()));
    EXPECT_EQ(DefName(QueryTo<IQnDbBlockRef>(ref.Get())), L"Mark");
}

// The copy of a sheet with what it uses (the collection move-or-copy of a sheet hands
// over) into a new database, then merged back into another sheet.
TEST_F(KernelMerge, ASheetCopiedIntoANewDatabaseBringsWhatItUsesAndMergesBack) {
    auto walls = AddLayer(db, L"Walls", 0x0000FF);
    auto door = AddBlock(db, L"Door", {Line(0, 0, 1, 0)});
    auto layout = SheetNamed(db, L"Layout1");
    auto space = SheetSpace(layout);
    auto line = Put(space.Get(), OnLayer(Line(0, 0, 5, 5), walls));
    auto ref = Insert(space, door, 2, 2);
    // Lists the sheet, its space, what stands on it, and the block with its line. The Walls layer
    // is left out on purpose: it must come because the line refers to it.
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    coll->AddTail(QueryTo<IQnDbObject>(layout.Get()), nullptr);
    coll->AddTail(QueryTo<IQnDbObject>(space.Get()), nullptr);
    coll->AddTail(QueryTo<IQnDbObject>(line.Get()), nullptr);
    coll->AddTail(QueryTo<IQnDbObject>(ref.Get()), nullptr);
    coll->AddTail(QueryTo<IQnDbObject>(door.Get()), nullptr);
    ComPtr<IQnDbObject> doorLine;
    QueryTo<IQnDbObjMgr>(door.Get())->GetHead(&doorLine);
    coll->AddTail(doorLine, nullptr);

    const std::string before = DrawingBytes(db);
    ComPtr<IQnDataBase> copied;
    ASSERT_EQ(db->Copy(coll, &copied), S_OK);
    EXPECT_EQ(DrawingBytes(db), before) << "copying changes nothing of the document";
    auto nd = QueryTo<IQnDbDraft>(copied.Get());
    // The new database has a model of its own, and the copied sheet is added beside it and made
    // current.
    EXPECT_EQ(LiveNames(Mgr(nd, &IQnDbDraft::GetPaperMgr)), (std::vector<std::wstring>{L"model", L"Layout1"}));
    ComPtr<IQnDbPaper> cur;
    nd->GetCurPaper(&cur);
    EXPECT_EQ(NameOf(cur.Get()), L"Layout1");
    auto ndSpace = SheetSpace(cur);
    EXPECT_EQ(Live(ndSpace), 2) << "each object once, with its sheet";
    EXPECT_EQ(LiveNames(Mgr(nd, &IQnDbDraft::GetLayerMgr)), (std::vector<std::wstring>{L"0", L"Walls"}));
    EXPECT_EQ(LiveNames(Mgr(nd, &IQnDbDraft::GetBlockDefMgr)), (std::vector<std::wstring>{L"Door"}));
    // The copies keep the order of the original space, so the first is the line and the second the
    // insert.
    ComPtr<IQnDbObject> first, second;
    POSITION p = nullptr;
    ndSpace->GetHeadPosition(&p);
    ndSpace->GetNext(&p, &first);
    ndSpace->GetNext(&p, &second);
    auto copiedLayer = LayerOf(QueryTo<IQnDbEntity>(first.Get()));
    EXPECT_NE(copiedLayer.Get(), walls.Get());
    ComPtr<IQnDbObject> ndWalls;
    Mgr(nd, &IQnDbDraft::GetLayerMgr)->FindByName(qn::Bstr(L"Walls").Get(), &ndWalls);
    // Both sides are queried to the same interface before comparing, as pointers to different
    // interfaces of one object need not be equal. The copied line must use the layer held by the
    // new database, not a stray copy.
    EXPECT_EQ(QueryTo<IQnDbObject>(copiedLayer.Get()).Get(), ndWalls.Get());
    ComPtr<IQnDbBlockDef> copiedDoor;
    QueryTo<IQnDbBlockRef>(second.Get())->get_BlockDef(&copiedDoor);
    EXPECT_NE(copiedDoor.Get(), door.Get());

    // Back into a sheet of the document: the same block and layer are the document's.
    auto target = Db<IQnDbPaper>(DbKindPaper);
    target->Init();
    target->put_Name(qn::Bstr(L"Layout2").Get());
    Put(Mgr(db, &IQnDbDraft::GetPaperMgr).Get(), target);
    // The merge puts the source's current content into the current sheet, so the new sheet has to
    // be in the manager and current before it runs.
    db->SetCurPaper(target);
    Merge(nd);
    EXPECT_EQ(Live(SheetSpace(target)), 2);
    // The copied Door still has the same content as the original, so it is shared and no Door1
    // appears.
    EXPECT_EQ(LiveNames(Mgr(db, &IQnDbDraft::GetBlockDefMgr)), (std::vector<std::wstring>{L"Door"}));
    EXPECT_EQ(LiveNames(Mgr(db, &IQnDbDraft::GetLayerMgr)), (std::vector<std::wstring>{L"0", L"Walls"}));
    // The copied line pointed to the copied layer; moved back, it points to the document's Walls
    // again.
    EXPECT_EQ(LayerOf(QueryTo<IQnDbEntity>(first.Get())).Get(), walls.Get());
}

// A group of the source comes with the members that come along; a name the document's
// groups have is made another; a group whose members all stay behind stays too.
ComPtr<IQnDbGroup> AddGroup(IQnDbDraft* d, const wchar_t* name, const std::vector<ComPtr<IQnDbEntity>>& members) {
    auto g = Db<IQnDbGroup>(DbKindGroup);
    g->put_Name(qn::Bstr(name).Get());
    // An empty member list still gives the group a collection, which the EMPTY case below uses.
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    for (auto& m : members) coll->AddTail(QueryTo<IQnDbObject>(m.Get()), nullptr);
    g->put_Members(coll);
    return Put(Mgr(d, &IQnDbDraft::GetGroupMgr).Get(), g);
}

std::vector<std::wstring> GroupNames(IQnDbDraft* d) {
    std::vector<std::wstring> names;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(Mgr(d, &IQnDbDraft::GetGroupMgr).Get(), QNSTATUS_LIVE)) {
        qn::Bstr b;
        QueryTo<IQnDbGroup>(o.Get())->get_Name(b.Out());
        names.push_back(b.Str());
    }
    return names;
}

// Raw pointers are returned for comparing identity and hold no reference, so they are good only
// while something else keeps the members alive.
std::vector<IQnDbObject*> GroupMembers(IQnDbGroup* g) {
    ComPtr<IQnDbObjColl> members;
    g->get_Members(&members);
    std::vector<IQnDbObject*> out;
    for (const ComPtr<IQnDbObject>& o : qn::Items(members)) out.push_back(o.Get());
    return out;
}

TEST_F(KernelMerge, MergedDrawingsBringTheirGroupsWithTheMembersThatCame) {
    auto own = Put(CurrentSpace(db).Get(), Line(0, 0, 1, 0));
    AddGroup(db, L"DOORS", {own});
    AddGroup(db, L"*A1", {own});
    for (bool contentOnly : {true, false}) {
        SCOPED_TRACE(contentOnly ? "content only" : "with sheets");
        auto src = NewSource();
        // Two lines on the current sheet and one on the layout. DOORS has members that all come,
        // *A1 has one of each kind, and LAYOUT has a member that comes only together with its
        // sheet.
        auto a = Put(CurrentSpace(src).Get(), Line(0, 1, 1, 1));
        auto b = Put(CurrentSpace(src).Get(), Line(0, 2, 1, 2));
        auto onLayout = Put(SheetSpace(SheetNamed(src, L"Layout1")).Get(), Line(0, 3, 1, 3));
        auto doors = AddGroup(src, L"DOORS", {a, b});
        auto unnamed = AddGroup(src, L"*A1", {b, onLayout});
        auto layoutOnly = AddGroup(src, L"LAYOUT", {onLayout});
        AddGroup(src, L"EMPTY", {});
        Merge(src, contentOnly);
        // DOORS and *A1 are taken and become DOORS1 and *A2. EMPTY comes in both modes, having no
        // member that stays behind; LAYOUT is missing when its one line stays in the source.
        if (contentOnly)
            EXPECT_EQ(GroupNames(db), (std::vector<std::wstring>{L"DOORS", L"*A1", L"DOORS1", L"*A2", L"EMPTY"}));
        else
            EXPECT_EQ(GroupNames(db),
                      (std::vector<std::wstring>{L"DOORS", L"*A1", L"DOORS1", L"*A2", L"LAYOUT", L"EMPTY"}));
        const auto qa = QueryTo<IQnDbObject>(a.Get()), qb = QueryTo<IQnDbObject>(b.Get());
        EXPECT_EQ(GroupMembers(doors), (std::vector<IQnDbObject*>{qa.Get(), qb.Get()}));
        const auto ql = QueryTo<IQnDbObject>(onLayout.Get());
        // In content mode the group loses the layout's line and keeps b; with sheets both come, in
        // their old order.
        const std::vector<IQnDbObject*> came = contentOnly ? std::vector<IQnDbObject*>{qb.Get()}
                                                           : std::vector<IQnDbObject*>{qb.Get(), ql.Get()};
        EXPECT_EQ(GroupMembers(unnamed), came);
        // What stays behind is the source's still.
        ComPtr<IQnDataBase> home;
        layoutOnly->GetDataBase(&home);
        // The cast gives both sides the same interface type for the comparison. The group belongs
        // to the source after a content merge and to the document otherwise.
        EXPECT_EQ(home.Get() == static_cast<IQnDataBase*>(src.Get()), contentOnly);
        EXPECT_EQ(GroupMembers(layoutOnly).size(), 1u);
        // The merge undoes as one step, groups included; the file keeps them.
        if (!contentOnly) {
            ComPtr<IStorage> stg;
            ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
            ASSERT_EQ(db->SaveToStorage(stg), S_OK);
            auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
            ASSERT_EQ(loaded->LoadFromStorage(stg), S_OK);
            EXPECT_EQ(GroupNames(loaded), GroupNames(db));
        }
        // Also clears the way for the next pass, where DOORS1 and *A2 must be free names again.
        ASSERT_EQ(stack->Undo(), S_OK);
        EXPECT_EQ(GroupNames(db), (std::vector<std::wstring>{L"DOORS", L"*A1"}));
    }
}

TEST_F(KernelMerge, AGroupCopiedIntoANewDatabaseNamesTheCopies) {
    auto a = Put(CurrentSpace(db).Get(), Line(0, 0, 1, 0));
    auto b = Put(CurrentSpace(db).Get(), Line(0, 1, 1, 1));
    auto g = AddGroup(db, L"G", {a, b});
    // The group before its members in the collection, and one member left out.
    auto coll = Db<IQnDbObjColl>(DbKindObjColl);
    coll->AddTail(QueryTo<IQnDbObject>(g.Get()), nullptr);
    coll->AddTail(QueryTo<IQnDbObject>(a.Get()), nullptr);
    ComPtr<IQnDataBase> copy;
    ASSERT_EQ(db->Copy(coll, &copy), S_OK);
    auto nd = QueryTo<IQnDbDraft>(copy.Get());
    ASSERT_EQ(GroupNames(nd), (std::vector<std::wstring>{L"G"}));
    auto copied = QueryTo<IQnDbGroup>(At(Mgr(nd, &IQnDbDraft::GetGroupMgr), 0).Get());
    auto space = CurrentSpace(nd);
    // The member left out of the collection is not pulled in by the group, unlike a layer that a
    // copied line refers to.
    ASSERT_EQ(CountAll(space), 1);
    // The copied group lists the copy of the line in the new database, not the line it was copied
    // from.
    EXPECT_EQ(GroupMembers(copied), (std::vector<IQnDbObject*>{At(space, 0).Get()}));
    EXPECT_EQ(GroupMembers(g).size(), 2u) << "the document's group is as it was";
}

}  // namespace
