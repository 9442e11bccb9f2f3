// Drawing frames: every sheet's frame holder and its frame list, the mechanical frame
// object from the module factory "MechanicalCF", the paper-size helper, the frame
// operation undone and redone, the attachment of a new frame object recorded as the paste
// records it, and frames through a native file and into a second database.
#include "kernel_fixture.h"

#include "qn/comapi.h"
#include "qn/os/storage.h"

#include <cstring>

using namespace kt;

namespace {

// A test that expects a refusal passes the error code as want and ignores the result. Attach takes
// over the reference that GetQCFL returns, so the list is released once on leaving.
ComPtr<IUnknown> Mechanical(LONG kind, HRESULT want = S_OK) {
    ComPtr<IQnClassFactoryList> f;
    f.Attach(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateModuleObject(qn::Bstr(QN_MECHANICAL_FACTORY).Get(), kind, nullptr, &u), want) << kind;
    return u;
}

ComPtr<IQnDrawingFrame> HolderOf(IQnDbPaper* paper) {
    ComPtr<IUnknown> h;
    EXPECT_EQ(paper->GetFrameHolder(&h), S_OK);
    return QueryTo<IQnDrawingFrame>(h.Get());
}

// JudgeSame compares content, not identity, so an object and its unchanged clone are the same
// here. The flag starts false, so a call that writes nothing counts as different.
bool Same(IUnknown* a, IUnknown* b) {
    VARIANT_BOOL same = VARIANT_FALSE;
    QueryTo<IQnDbObject>(a)->JudgeSame(QueryTo<IQnDbObject>(b), &same);
    return same != VARIANT_FALSE;
}

ComPtr<IQnDbObject> CloneOf(IUnknown* o) {
    ComPtr<IQnDbObject> c;
    EXPECT_EQ(QueryTo<IQnDbObject>(o)->Clone(&c), S_OK);
    return c;
}

class KernelFrames : public KernelTest {
protected:
    ComPtr<IQnDbPaper> Sheet() {
        ComPtr<IQnDbPaper> p;
        db->GetCurPaper(&p);
        return p;
    }
    // A frame object on the current sheet, added in one transaction.
    ComPtr<IQnMechFrame> AddFrame() {
        auto frame = QueryTo<IQnMechFrame>(Mechanical(MechKindFrameObject).Get());
        EXPECT_TRUE(frame);
        // The frame has a committed transaction of its own, so one Undo of a later step leaves it
        // in the drawing.
        auto t = Begin();
        EXPECT_EQ(t->AddDbObject(QueryTo<IQnDbObject>(frame.Get()), 0, -1), S_OK);
        EXPECT_EQ(t->Commit(0), S_OK);
        return frame;
    }
};

TEST_F(KernelFrames, TheModuleFactoryMakesFrameObjectsAndThePaperHelper) {
    auto frame = Mechanical(MechKindFrameObject);
    EXPECT_TRUE(QueryTo<IQnMechFrame>(frame.Get()));
    EXPECT_TRUE(QueryTo<IQnFrameObject>(frame.Get()));
    EXPECT_TRUE(QueryTo<IQnDbEntity>(frame.Get()));
    auto helper = QueryTo<IQnDrawingFrame>(Mechanical(MechKindPaperHelper).Get());
    ASSERT_TRUE(helper);
    Mechanical(11, CLASS_E_CLASSNOTAVAILABLE);
    ComPtr<IQnClassFactoryList> f;
    f.Attach(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateModuleObject(qn::Bstr(L"3DIOCF").Get(), 10, nullptr, &u), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(f->CreateModuleObject(qn::Bstr(QN_MECHANICAL_FACTORY).Get(), 10, helper, &u), CLASS_E_NOAGGREGATION);

    // The order of the sides sets the orientation: 297 x 210 is A4 with 0, 210 x 297 is A4 with 1.
    // The sizes may be a little off: 420.5 x 296.6 is 0.5 and 0.4 from A3 and still counts, while
    // 297 x 212 is 2 from A4 and is Custom. Both Custom rows report 0.
    struct Row {
        double first, second;
        const wchar_t* name;
        LONG orientation;
    } rows[] = {{297, 210, L"A4", 0}, {210, 297, L"A4", 1}, {420.5, 296.6, L"A3", 0},
                {841, 1189, L"A0", 1}, {500, 300, L"Custom", 0}, {297, 212, L"Custom", 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + " x " + std::to_string(r.second));
        helper->put_FirstOffset(r.first);
        helper->put_SecondOffset(r.second);
        qn::Bstr name;
        LONG orientation = -1;
        ASSERT_EQ(helper->GetStandardPaper(name.Out(), &orientation), S_OK);
        EXPECT_EQ(name.Str(), r.name);
        EXPECT_EQ(orientation, r.orientation);
    }
}

TEST_F(KernelFrames, AFrameObjectDrawsItsBorderAndTitleBlock) {
    auto frame = QueryTo<IQnMechFrame>(Mechanical(MechKindFrameObject).Get());
    frame->put_PaperWidth(420);
    frame->put_PaperHeight(297);
    frame->put_ScaleFactor(2);
    frame->SetBasePoint(Pt(100, 50));
    EXPECT_EQ(frame->put_PaperWidth(0), E_INVALIDARG);
    EXPECT_EQ(frame->put_Quadrant(5), E_INVALIDARG);
    ComPtr<IBox> box;
    QueryTo<IQnDisplay>(frame.Get())->GetBox(&box);
    double x0, y0, z0, x1, y1, z1;
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    // The base point is the lower left corner and the paper size is multiplied by the scale: 100 +
    // 2 * 420 = 940 and 50 + 2 * 297 = 644. The width refused above has left 420 in place.
    EXPECT_DOUBLE_EQ(x0, 100);
    EXPECT_DOUBLE_EQ(y0, 50);
    EXPECT_DOUBLE_EQ(x1, 940);
    EXPECT_DOUBLE_EQ(y1, 644);
    // Outer edge, inner edge and title block: three rectangles, twelve edges.
    auto pieces = Db<IQnDbObjColl>(DbKindObjColl);
    ASSERT_EQ(QueryTo<IQnDbEntity>(frame.Get())->Explode(pieces), S_OK);
    LONG n = 0;
    pieces->GetCount(&n);
    EXPECT_EQ(n, 3);
    ComPtr<IUnknown> disp;
    QueryTo<IQnDbEntity>(frame.Get())->GetDispData(&disp);
    auto items = QueryTo<IQnDispItemList>(disp.Get());
    ASSERT_TRUE(items);
    items->GetCount(&n);
    EXPECT_EQ(n, 12);
    // The title block lies in the inner lower right corner.
    ComPtr<IQnDbObject> last;
    // This relies on the title block being the last piece Explode delivers. The inner edge runs 10
    // inside the paper, so the right side is at 420 - 10 = 410 and the bottom at 10, and the block
    // is 180 wide; with scale 2 that gives x1 = 920, y0 = 70 and a width of 360.
    pieces->GetTail(&last);
    ComPtr<IBox> tb;
    last->GetBox(&tb);
    tb->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_DOUBLE_EQ(x1, 100 + 2 * 410);
    EXPECT_DOUBLE_EQ(y0, 50 + 2 * 10);
    EXPECT_DOUBLE_EQ(x1 - x0, 2 * 180);
    // A rotation by 90 degrees about the base turns the border.
    auto m = Support<IMatrix>(SupportKindMatrix);
    // The axis passes through the base point, so that corner stays put. A quarter turn
    // counterclockwise sends the width of 840 up and the height of 594 to the left, giving x0 =
    // -494 and y1 = 890. The sine and cosine are rounded, hence the tolerance.
    auto axis = Support<ILine>(SupportKindLine);
    axis->SetPt(Pt(100, 50));
    auto dir = Support<IVector>(SupportKindVector);
    dir->PutVec(0, 0, 1);
    axis->SetDir(dir);
    m->Rotate(M_PI / 2, axis);
    QueryTo<IQnDbEntity>(frame.Get())->Trans(m);
    QueryTo<IQnDisplay>(frame.Get())->GetBox(&box);
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_NEAR(x0, 100 - 594, 1e-9);
    EXPECT_NEAR(y1, 50 + 840, 1e-9);
}

TEST_F(KernelFrames, EverySheetHasAHolderThatGoesWithItsCopies) {
    auto holder = HolderOf(Sheet());
    ASSERT_TRUE(holder);
    double v = 0;
    holder->get_Scale(&v);
    EXPECT_EQ(v, 1);
    holder->get_FirstOffset(&v);
    EXPECT_EQ(v, 297);
    EXPECT_EQ(holder->put_Scale(0), E_INVALIDARG);
    ComPtr<IQnFrameList> list;
    ASSERT_EQ(holder->GetFrameList(&list), S_OK);
    ASSERT_TRUE(list);
    // An entry answers the same interface as a holder but has no list of its own. S_FALSE is a
    // success code, so the result is compared with it exactly and not just tested for failure.
    auto entry = Db<IQnDrawingFrame>(DbKindDrawingFrame);
    entry->put_Scale(2.5);
    QueryTo<IQnDbObject>(entry.Get())->SetStatus(QNSTATUS_LIVE);
    list->AddTail(QueryTo<IQnDbObject>(entry.Get()), nullptr);
    ComPtr<IQnFrameList> none;
    EXPECT_EQ(entry->GetFrameList(&none), S_FALSE) << "an entry has no list";
    EXPECT_FALSE(none);
    holder->put_SecondOffset(594);

    // A clone of the sheet has a holder of its own with the same settings and entries.
    ComPtr<IQnDbObject> copy = CloneOf(Sheet());
    auto copyHolder = HolderOf(QueryTo<IQnDbPaper>(copy.Get()));
    EXPECT_NE(copyHolder.Get(), holder.Get());
    EXPECT_TRUE(Same(copyHolder, holder));
    EXPECT_TRUE(Same(copy, Sheet()));
    // This also proves that the holder is not shared: with one holder for both sheets the change
    // would show in both, and they would still compare equal.
    copyHolder->put_FrameMode(3);
    EXPECT_FALSE(Same(copy, Sheet())) << "the holder counts in the sheet's content";
}

TEST_F(KernelFrames, TheFrameOperationIsUndoneAndRedoneExactly) {
    auto frame = AddFrame();
    auto holder = HolderOf(Sheet());
    // These are set directly, outside a transaction, so Undo does not touch them. The snapshots
    // are taken afterwards and hold the state that Undo has to restore. The values differ from the
    // frame's own 297 and 1, which makes the transfer visible.
    holder->put_FirstOffset(420);
    holder->put_SecondOffset(297);
    holder->put_Scale(2);
    auto frameBefore = CloneOf(frame), holderBefore = CloneOf(holder);

    auto op = Db<IQnDbOptFrame>(DbKindOptFrame);
    ASSERT_TRUE(op);
    op->put_DataBase(db);
    op->SetFrameObject(QueryTo<IQnDbObject>(frame.Get()));
    op->put_Attach(VARIANT_TRUE);
    auto t = Begin();
    ASSERT_EQ(t->AddOperation(op, 0), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);
    // With done set, the frame must have taken width and scale from the holder, the holder must
    // name the frame, and the frame must name the sheet. Without it, both must equal their
    // snapshots again, so a leftover in content not read here is found too.
    auto check = [&](bool done) {
        double w = 0, s = 0;
        frame->get_PaperWidth(&w);
        frame->get_Scale(&s);
        EXPECT_EQ(w, done ? 420 : 297);
        EXPECT_EQ(s, done ? 2 : 1);
        ComPtr<IQnMechFrame> named;
        holder->GetMechFrame(&named);
        EXPECT_EQ(named.Get() == frame.Get(), done);
        ComPtr<IQnDbPaper> sheet;
        frame->GetSheet(&sheet);
        EXPECT_EQ(sheet.Get() == Sheet().Get(), done);
        EXPECT_EQ(Same(frame, frameBefore), !done);
        EXPECT_EQ(Same(holder, holderBefore), !done);
    };
    check(true);
    ComPtr<IQnFrameList> list, framesList;
    holder->GetFrameList(&list);
    frame->GetFrameList(&framesList);
    EXPECT_EQ(framesList.Get(), list.Get());
    ASSERT_EQ(stack->Undo(), S_OK);
    check(false);
    ASSERT_EQ(stack->Do(), S_OK);
    check(true);
}

// A new frame object gets the sheet's frame list, is placed and added, and the holder is
// recorded as modified to name it: one undo step takes all of it back.
TEST_F(KernelFrames, AttachingANewFrameObjectIsOneUndoStep) {
    auto sheet = Sheet();
    auto holder = HolderOf(sheet);
    auto holderBefore = CloneOf(holder);
    auto frame = QueryTo<IQnMechFrame>(Mechanical(MechKindFrameObject).Get());
    ComPtr<IQnFrameList> list;
    holder->GetFrameList(&list);
    ASSERT_EQ(frame->SetFrameList(list), S_OK);
    frame->SetFirstCorner(Pt(400, 10));
    frame->SetSecondCorner(Pt(390, 10));
    frame->SetSheet(sheet);
    frame->put_Scale(1);
    auto t = Begin();
    ASSERT_EQ(t->AddDbObject(QueryTo<IQnDbObject>(frame.Get()), 0, -1), S_OK);
    // The change goes into a clone, and ModifyDbObject carries it over to the holder as part of
    // the transaction. A direct edit of the holder would not be recorded, and Undo would remove
    // the frame but leave the holder naming it.
    auto clone = CloneOf(holder);
    QueryTo<IQnDrawingFrame>(clone.Get())->SetMechFrame(frame);
    ASSERT_EQ(t->ModifyDbObject(clone, QueryTo<IQnDbObject>(holder.Get()), 0), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);

    ComPtr<IQnMechFrame> named;
    holder->GetMechFrame(&named);
    EXPECT_EQ(named.Get(), frame.Get());
    EXPECT_EQ(Live(Space()), 1);
    ASSERT_EQ(stack->Undo(), S_OK);
    holder->GetMechFrame(&named);
    EXPECT_FALSE(named);
    EXPECT_EQ(Live(Space()), 0);
    EXPECT_TRUE(Same(holder, holderBefore));
    ASSERT_EQ(stack->Do(), S_OK);
    holder->GetMechFrame(&named);
    EXPECT_EQ(named.Get(), frame.Get());
    // The holder's outline is the frame's border.
    VARIANT_BOOL in = VARIANT_FALSE;
    // At scale 1 and the default width of 297 the border covers x = 100 but ends short of x = 300.
    // The flag is still true from the first call, so the second one has to clear it.
    holder->ContainsPoint(Pt(100, 100), &in);
    EXPECT_EQ(in, VARIANT_TRUE);
    holder->ContainsPoint(Pt(300, 100), &in);
    EXPECT_EQ(in, VARIANT_FALSE);
}

TEST_F(KernelFrames, FramesSurviveTheFileAndACopyIntoASecondDatabase) {
    auto frame = AddFrame();
    frame->put_PaperWidth(594);
    frame->put_Quadrant(2);
    auto sheet = Sheet();
    frame->SetSheet(sheet);
    auto holder = HolderOf(sheet);
    ComPtr<IQnFrameList> list;
    holder->GetFrameList(&list);
    frame->SetFrameList(list);
    holder->SetMechFrame(frame);
    holder->put_Scale(0.5);
    holder->put_HasScale(VARIANT_TRUE);
    auto part = Db<IQnDbBlockRef>(DbKindBlockRef);
    auto t = Begin();
    t->AddDbObject(QueryTo<IQnDbObject>(part.Get()), 0, -1);
    t->Commit(0);
    holder->SetFramePart(1, part);
    EXPECT_EQ(holder->SetFramePart(4, part), E_INVALIDARG);
    auto entry = Db<IQnDrawingFrame>(DbKindDrawingFrame);
    entry->put_FirstOffset(841);
    QueryTo<IQnDbObject>(entry.Get())->SetStatus(QNSTATUS_LIVE);
    list->AddTail(QueryTo<IQnDbObject>(entry.Get()), nullptr);
    list->SetCurrentObj(QueryTo<IQnDbObject>(entry.Get()));

    const std::wstring path = qn::FromUtf8(::testing::TempDir() + "frames.nqf");
    ASSERT_EQ(db->Save(qn::Bstr(path).Get()), S_OK);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->Load(qn::Bstr(path).Get()), S_OK);
    ComPtr<IQnDataBase> copy;
    ASSERT_EQ(db->Copy(nullptr, &copy), S_OK);
    // The loaded file and the copy go through the same checks. The raw pointers own nothing:
    // loaded and copy keep the two databases alive for the length of the loop.
    for (IQnDbDraft* d : {loaded.Get(), QueryTo<IQnDbDraft>(copy.Get()).Get()}) {
        ComPtr<IQnDbPaper> sheet2;
        d->GetCurPaper(&sheet2);
        auto holder2 = HolderOf(sheet2);
        ASSERT_TRUE(holder2);
        EXPECT_NE(holder2.Get(), holder.Get());
        double scale = 0, width = 0;
        VARIANT_BOOL has = VARIANT_FALSE;
        holder2->get_Scale(&scale);
        holder2->get_HasScale(&has);
        EXPECT_EQ(scale, 0.5);
        EXPECT_EQ(has, VARIANT_TRUE);
        ComPtr<IQnMechFrame> frame2;
        holder2->GetMechFrame(&frame2);
        ASSERT_TRUE(frame2);
        LONG q = 0;
        frame2->get_PaperWidth(&width);
        frame2->get_Quadrant(&q);
        EXPECT_EQ(width, 594);
        EXPECT_EQ(q, 2);
        // The frame's sheet and list are the loaded drawing's.
        ComPtr<IQnDbPaper> s2;
        frame2->GetSheet(&s2);
        // Identity is what counts: a pointer to another sheet would mean that the reference was
        // not carried over to the new database's own objects.
        EXPECT_EQ(s2.Get(), sheet2.Get());
        ComPtr<IQnFrameList> l2, own;
        frame2->GetFrameList(&l2);
        holder2->GetFrameList(&own);
        EXPECT_EQ(l2.Get(), own.Get());
        LONG n = 0;
        own->GetCount(&n);
        ASSERT_EQ(n, 1);
        ComPtr<IQnDbObject> current;
        own->GetCurrentObj(&current);
        ComPtr<IQnDbObject> head;
        own->GetHead(&head);
        EXPECT_EQ(current.Get(), head.Get()) << "the current entry";
        double first = 0;
        QueryTo<IQnDrawingFrame>(head.Get())->get_FirstOffset(&first);
        EXPECT_EQ(first, 841);
        ComPtr<IQnDbBlockRef> part2;
        holder2->GetFramePart(1, &part2);
        ASSERT_TRUE(part2);
        EXPECT_NE(part2.Get(), part.Get());
    }
}

// A file of version 2 has no holder records: its sheets get holders of their own.
TEST_F(KernelFrames, AFileOfVersionTwoLoadsWithDefaultHolders) {
    // The saved holder gets a mode other than the default, so the 0 read after loading shows that
    // the holder was made afresh.
    HolderOf(Sheet())->put_FrameMode(7);
    auto t = Begin();
    t->AddDbObject(Line(0, 0, 5, 5), 0, -1);
    t->Commit(0);
    ComPtr<IStorage> mem;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&mem), S_OK);
    ASSERT_EQ(db->SaveToStorage(mem), S_OK);
    auto read = [&](const wchar_t* name) {
        ComPtr<IStream> st;
        mem->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &st);
        std::vector<std::uint8_t> d;
        qn::os::ReadWholeStream(st, &d);
        return d;
    };
    auto u32 = [](const std::uint8_t* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    auto put32 = [](std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto head = read(L"QnHeader"), body = read(L"QnObjects"), set = read(L"QnSettings");
    // The records without the holders (tags 12 and 13), references renumbered: the
    // containers, each sheet's space block (the last u32 of its payload) and the settings'
    // first five references.
    struct Rec {
        std::size_t at, size;
    };
    std::vector<Rec> recs;
    // A record is a head of 24 bytes and a payload whose size is the u32 at offset 20, so a
    // payload of 12 bytes puts the next record 36 bytes on. The head also holds the kind at 0, the
    // tag at 4 and the number of the containing record at 8.
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t size = 24 + u32(&body[at + 20]);
        recs.push_back({at, size});
        at += size;
    }
    // References are record numbers counted from 1, and 0 means none, so slot 0 maps to itself. If
    // the second of three records is a holder, the table becomes 0, 1, 0, 2: the third record is
    // now number 2, and a reference to the dropped one turns into none.
    std::vector<std::uint32_t> renumber(recs.size() + 1, 0);
    std::uint32_t kept = 0, dropped = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const std::uint32_t tag = u32(&body[recs[i].at + 4]);
        if (tag == 12 || tag == 13) ++dropped;
        else renumber[i + 1] = ++kept;
    }
    ASSERT_EQ(dropped, 2u) << "a holder for each of the two sheets";
    std::vector<std::uint8_t> old;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (!renumber[i + 1]) continue;
        std::vector<std::uint8_t> r(body.begin() + recs[i].at, body.begin() + recs[i].at + recs[i].size);
        put32(&r[8], renumber[u32(&r[8])]);
        if (u32(&r[0]) == DbKindPaper) {
            // The cut takes 8 bytes ahead of the last u32, so the space block's number is still at
            // the end, at an offset that must be taken from the new size.
            SheetRecordBeforeVersion4(r);
            put32(&r[r.size() - 4], renumber[u32(&r[r.size() - 4])]);
        }
        old.insert(old.end(), r.begin(), r.end());
    }
    for (int k = 0; k < 5; ++k) put32(&set[4 * k], renumber[u32(&set[4 * k])]);
    // Version, record count and stream size must agree with the rewritten stream. The count is the
    // number of records kept, and the size is lower by the holders and by 8 bytes for each sheet.
    put32(&head[8], 2);
    put32(&head[12], kept);
    put32(&head[16], static_cast<std::uint32_t>(old.size()));
    auto write = [&](IStorage* stg, const wchar_t* name, const std::vector<std::uint8_t>& d) {
        ComPtr<IStream> st;
        stg->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &st);
        ULONG w = 0;
        st->Write(d.data(), static_cast<ULONG>(d.size()), &w);
    };
    ComPtr<IStorage> v2;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&v2), S_OK);
    write(v2, L"QnHeader", head);
    write(v2, L"QnObjects", old);
    write(v2, L"QnSettings", set);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(v2), S_OK);
    ComPtr<IQnDbPaper> sheet;
    loaded->GetCurPaper(&sheet);
    auto holder = HolderOf(sheet);
    ASSERT_TRUE(holder);
    LONG mode = -1;
    holder->get_FrameMode(&mode);
    EXPECT_EQ(mode, 0) << "a default holder";
    ComPtr<IQnDbBlockDef> space;
    sheet->get_SpaceBlock(&space);
    // The line is reached through the renumbered space block and container references, so a wrong
    // entry in the table would show here.
    EXPECT_EQ(Live(QueryTo<IQnDbObjMgr>(space.Get())), 1);
    // A version this kernel does not know is refused.
    put32(&head[8], 6);
    ComPtr<IStorage> v6;
    qn::os::CreateMemoryStorage(&v6);
    write(v6, L"QnHeader", head);
    write(v6, L"QnObjects", old);
    write(v6, L"QnSettings", set);
    EXPECT_EQ(loaded->LoadFromStorage(v6), STG_E_INVALIDHEADER);
}

}  // namespace
