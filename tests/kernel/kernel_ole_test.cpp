// OLE entities: the client item of each kind (embedded, linked, static) with its verbs,
// the picture drawn on the entity's rectangle, a save and open round trip, undo and redo
// of the add, and a copy into a second database; the document's item list an entity is
// attached to, and the host's verb server.
#include "kernel_fixture.h"

#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/kernel/gi.h"
#include "qn/os/storage.h"

#include <algorithm>
#include <limits>
#include <vector>

using namespace kt;

namespace {

// Given to the embedded and linked items, and expected back from them, also after a save and a
// copy.
constexpr CLSID kWordPad = qn::guid("{73FDDC80-AEA9-101A-98A7-00AA00374959}");

// Four bytes a pixel in the order blue, green, red, alpha, with rows packed without padding: 4 by
// 4 pixels make 64 bytes. With one colour throughout, the row order cannot matter.
std::vector<BYTE> Solid(LONG w, LONG h, BYTE b, BYTE g, BYTE r) {
    std::vector<BYTE> px;
    for (LONG i = 0; i < w * h; ++i) px.insert(px.end(), {b, g, r, 255});
    return px;
}

// Takes over the array: its bytes are copied out and it is destroyed, so the caller must not use
// sa again. A null array gives an empty vector. It expects one dimension of single-byte elements.
std::vector<BYTE> Bytes(SAFEARRAY* sa) {
    std::vector<BYTE> out;
    if (!sa) return out;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    void* data = nullptr;
    SafeArrayAccessData(sa, &data);
    // Both bounds are inclusive, hence the + 1: bounds 0 and 4 mean 5 bytes.
    out.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + (hi - lo + 1));
    // The lock has to be given back first, because SafeArrayDestroy refuses an array that is still
    // locked.
    SafeArrayUnaccessData(sa);
    SafeArrayDestroy(sa);
    return out;
}

ComPtr<IQnOleClientItem> ItemOf(IQnDbOleEntity* e) {
    ComPtr<IQnOleClientItem> item;
    // EXPECT is used because ASSERT cannot return from a function that has a result; after a
    // failure the caller gets an empty pointer.
    EXPECT_EQ(e->GetClientItem(&item), S_OK);
    return item;
}

// One item is turned from empty into embedded, linked and static in place. Each step therefore
// also checks that nothing of the former kind is left behind.
TEST_F(KernelTest, OleItemsOfEveryKindAnswerWhatTheyHold) {
    auto e = Db<IQnDbOleEntity>(DbKindOleEntity);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->SetClientItemClass(qn::Bstr(L"CQnDftOleClientItem").Get()), S_OK);
    auto item = ItemOf(e);
    EXPECT_EQ(ItemOf(e).Get(), item.Get()) << "one item for the entity's life";
    qn::Bstr name;
    item->get_ClassName(name.Out());
    EXPECT_EQ(name.Str(), L"CQnDftOleClientItem");
    LONG cx = 0, cy = 0;
    EXPECT_EQ(item->GetCachedExtent(&cx, &cy), E_FAIL) << "an empty item";
    EXPECT_EQ(e->DoVerb(OLEIVERB_PRIMARY, nullptr), OLEOBJ_E_NOVERBS);

    // Embedded: class, data, verbs recorded and nothing run.
    const BYTE native[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(item->CreateEmbedded(kWordPad, native, sizeof native, 5000, 2500), S_OK);
    VARIANT_BOOL has = VARIANT_FALSE;
    item->HasOleObject(&has);
    EXPECT_EQ(has, VARIANT_TRUE);
    CLSID c{};
    e->GetItemClassID(&c);
    EXPECT_EQ(c, kWordPad);
    SAFEARRAY* sa = nullptr;
    item->GetNativeData(&sa);
    EXPECT_EQ(Bytes(sa), std::vector<BYTE>(native, native + 5));
    item->GetCachedExtent(&cx, &cy);
    EXPECT_EQ(cx, 5000);
    EXPECT_EQ(cy, 2500);
    SAFEARRAY* verbs = nullptr;
    item->GetVerbs(&verbs);
    ASSERT_TRUE(verbs);
    LONG ub = -1;
    SafeArrayGetUBound(verbs, 1, &ub);
    // Two verbs, at indexes 0 and 1.
    EXPECT_EQ(ub, 1);
    SafeArrayDestroy(verbs);
    EXPECT_EQ(e->DoVerb(OLEIVERB_OPEN, nullptr), S_OK);
    EXPECT_EQ(e->Activate(OLEIVERB_PRIMARY, nullptr), S_OK);
    LONG count = 0, last = 99;
    item->GetVerbLog(&count, &last);
    // DoVerb and Activate both reach the log. The verb refused earlier, while the item was empty,
    // is not counted.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(last, OLEIVERB_PRIMARY);

    // Linked: the path; an empty one is refused.
    EXPECT_EQ(item->CreateLinked(kWordPad, qn::Bstr(L"").Get(), 0, 0), E_INVALIDARG);
    ASSERT_EQ(item->CreateLinked(kWordPad, qn::Bstr(L"/docs/a.rtf").Get(), 0, 0), S_OK);
    qn::Bstr link;
    item->get_LinkPath(link.Out());
    EXPECT_EQ(link.Str(), L"/docs/a.rtf");
    item->GetNativeData(&sa);
    // Bytes destroyed the array that sa pointed to, so the call has to overwrite sa with null.
    // This also shows that the embedded data went when the item became a link.
    EXPECT_FALSE(sa);

    // Static: a picture, an extent from its pixels at 96 dots an inch, and no verbs.
    auto px = Solid(96, 48, 0, 0, 255);
    EXPECT_EQ(item->CreateStatic(0, 48, px.data()), E_INVALIDARG);
    ASSERT_EQ(item->CreateStatic(96, 48, px.data()), S_OK);
    item->GetCachedExtent(&cx, &cy);
    // At 96 dots an inch, 96 pixels are one inch, or 2540 hundredths of a millimetre; 48 pixels
    // are half of that, 1270.
    EXPECT_EQ(cx, 2540);
    EXPECT_EQ(cy, 1270);
    item->HasOleObject(&has);
    EXPECT_EQ(has, VARIANT_FALSE);
    EXPECT_EQ(e->DoVerb(OLEIVERB_PRIMARY, nullptr), OLEOBJ_E_NOVERBS);
    e->GetItemClassID(&c);
    // The class of the linked item is cleared too, since a picture belongs to no server.
    EXPECT_EQ(c, GUID_NULL);

    // Attached to a document by identity only.
    VARIANT_BOOL on = VARIANT_TRUE;
    e->AttachDocument(doc);
    e->IsAttachedTo(doc, &on);
    EXPECT_EQ(on, VARIANT_TRUE);
    e->AttachDocument(nullptr);
    e->IsAttachedTo(doc, &on);
    EXPECT_EQ(on, VARIANT_FALSE);
}

TEST_F(KernelTest, AnOleEntityDrawsItsPictureAndSurvivesTheFileUndoAndACopy) {
    auto e = Db<IQnDbOleEntity>(DbKindOleEntity);
    auto item = ItemOf(e);
    const BYTE native[] = {9, 8, 7};
    ASSERT_EQ(item->CreateEmbedded(kWordPad, native, sizeof native, 0, 0), S_OK);
    auto px = Solid(4, 4, 0, 200, 0);
    ASSERT_EQ(item->SetPicture(4, 4, px.data()), S_OK);
    // The order is left, top, right, bottom with y pointing up, so the top (80) is greater than
    // the bottom (20).
    ASSERT_EQ(e->SetItemRect(20, 80, 80, 20), S_OK);
    // A refused rectangle must leave the earlier one in place; the drawing and the reloaded entity
    // below still depend on it.
    EXPECT_EQ(e->SetItemRect(0, std::numeric_limits<double>::infinity(), 1, 0), E_INVALIDARG);
    auto obj = QueryTo<IQnDbObject>(e.Get());

    auto t = Begin();
    ASSERT_EQ(t->AddDbObject(obj, 0, -1), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);
    auto space = Space();
    EXPECT_EQ(Live(space), 1);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Live(space), 0);
    // Do on the stack is the redo: it brings back the add that Undo has just taken away.
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(Live(space), 1);

    ComPtr<IQnGiDevice> dev;
    ASSERT_EQ(qn::gi::CreateImageDevice(100, 100, &dev), S_OK);
    dev->Clear();
    ASSERT_EQ(obj->Draw(dev), S_OK);
    ComPtr<IQnGiImage> img;
    dev->MakeBitmap2(0, 0, &img);
    COLORREF inside = 0, outside = 0;
    // The rectangle covers 20 to 80 in both directions of a 100 by 100 image, so (50, 50) is
    // inside and (5, 5) outside, whichever way the rows run.
    img->GetPixel(50, 50, &inside);
    img->GetPixel(5, 5, &outside);
    EXPECT_EQ(inside, QnRGB(0, 200, 0));
    EXPECT_EQ(outside, QnRGB(255, 255, 255));

    ComPtr<IStorage> stg;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
    ASSERT_EQ(db->SaveToStorage(stg), S_OK);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(stg), S_OK);
    ComPtr<IQnDataBase> copy;
    ASSERT_EQ(db->Copy(nullptr, &copy), S_OK);
    // The list holds plain pointers; loaded and copy keep both databases alive for the length of
    // the loop.
    for (IQnDbDraft* d : {loaded.Get(), QueryTo<IQnDbDraft>(copy.Get()).Get()}) {
        ComPtr<IQnDbPaper> paper;
        d->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> sp;
        paper->get_SpaceBlock(&sp);
        ComPtr<IQnDbObject> o;
        // The entity is the only object added to this drawing, so the head of the space block has
        // to be it.
        QueryTo<IQnDbObjMgr>(sp.Get())->GetHead(&o);
        auto e2 = QueryTo<IQnDbOleEntity>(o.Get());
        ASSERT_TRUE(e2);
        // (Other objects of another drawing are other objects: the item is compared by its
        // values.)
        auto item2 = ItemOf(e2);
        LONG type = 0, w = 0, h = 0;
        item2->GetItemType(&type);
        EXPECT_EQ(type, QNOLEITEM_EMBEDDED);
        SAFEARRAY* sa = nullptr;
        item2->GetNativeData(&sa);
        EXPECT_EQ(Bytes(sa), std::vector<BYTE>(native, native + 3));
        // The picture was set apart from the embedded data, so it is checked apart from it as
        // well.
        item2->GetPicture(&w, &h, &sa);
        EXPECT_EQ(Bytes(sa), px);
        EXPECT_EQ(w, 4);
        double l, tp, r, b;
        e2->GetItemRect(&l, &tp, &r, &b);
        EXPECT_EQ(tp, 80);
        CLSID c{};
        e2->GetItemClassID(&c);
        EXPECT_EQ(c, kWordPad);
    }
    // Other data is another content.
    ComPtr<IQnDbObject> other;
    obj->Clone(&other);
    const BYTE changed[] = {9, 8, 6};
    // The clone has an item of its own, so making that one anew does not touch e. The last data
    // byte is now 6 where e has 7.
    ItemOf(QueryTo<IQnDbOleEntity>(other.Get()))->CreateEmbedded(kWordPad, changed, sizeof changed, 0, 0);
    VARIANT_BOOL same = VARIANT_TRUE;
    obj->JudgeSame(other, &same);
    EXPECT_EQ(same, VARIANT_FALSE);
    // A move keeps the rectangle upright and moves it.
    auto v = Support<IVector>(SupportKindVector);
    v->PutVec(5, -5, 0);
    // Moved by (5, -5): left 20 to 25, top 80 to 75, right 80 to 85, bottom 20 to 15. The top
    // stays above the bottom.
    QueryTo<IQnDbEntity>(e.Get())->Move(v);
    double l, tp, r, b;
    e->GetItemRect(&l, &tp, &r, &b);
    EXPECT_EQ(l, 25);
    EXPECT_EQ(tp, 75);
    EXPECT_EQ(r, 85);
    EXPECT_EQ(b, 15);
}

// A document's item list as the entity sees it.
class CTestContainer : public qn::ComObjectRootEx<qn::NoLockPolicy>, public IQnOleContainer {
public:
    QN_BEGIN_INTERFACE_MAP(CTestContainer)
        QN_INTERFACE_ENTRY(IQnOleContainer)
    QN_END_INTERFACE_MAP()
    std::vector<IQnOleClientItem*> items;
    // Items are told apart by address, and one already listed is not added twice. The list holds
    // no reference, so an item must be taken out before it goes away.
    HRESULT AddItem(IQnOleClientItem* item) override {
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
        return S_OK;
    }
    // Removing an item that is not listed changes nothing and still answers S_OK.
    HRESULT RemoveItem(IQnOleClientItem* item) override {
        items.erase(std::remove(items.begin(), items.end(), item), items.end());
        return S_OK;
    }
};

TEST_F(KernelTest, AnAttachedItemIsInItsDocumentsListUntilDetachedOrGone) {
    ComPtr<qn::ComObject<CTestContainer>> a(new qn::ComObject<CTestContainer>()),
        b(new qn::ComObject<CTestContainer>());
    auto e = Db<IQnDbOleEntity>(DbKindOleEntity);
    // The reference ItemOf returned ends with this statement. The entity keeps its item, so the
    // address stays good for comparing as long as e lives.
    IQnOleClientItem* item = ItemOf(e).Get();
    using Items = std::vector<IQnOleClientItem*>;
    ASSERT_EQ(e->AttachDocument(static_cast<IQnOleContainer*>(a.Get())), S_OK);
    ASSERT_EQ(e->AttachDocument(static_cast<IQnOleContainer*>(a.Get())), S_OK);
    EXPECT_EQ(a->items, Items{item}) << "once, however often attached";
    VARIANT_BOOL on = VARIANT_FALSE;
    e->IsAttachedTo(static_cast<IQnOleContainer*>(a.Get()), &on);
    EXPECT_EQ(on, VARIANT_TRUE);
    // Attached elsewhere: it leaves the first list.
    e->AttachDocument(static_cast<IQnOleContainer*>(b.Get()));
    EXPECT_TRUE(a->items.empty());
    EXPECT_EQ(b->items, Items{item});
    // A copy is attached to nothing.
    ComPtr<IQnDbObject> copy;
    QueryTo<IQnDbObject>(e.Get())->Clone(&copy);
    // The copy neither joined the list nor took the original's item off it. The second check shows
    // that the end of the copy leaves the list alone too.
    EXPECT_EQ(b->items.size(), 1u);
    copy = nullptr;
    EXPECT_EQ(b->items.size(), 1u);
    e->AttachDocument(nullptr);
    EXPECT_TRUE(b->items.empty());
    // An entity that ends while attached takes its item out.
    e->AttachDocument(static_cast<IQnOleContainer*>(a.Get()));
    EXPECT_EQ(a->items.size(), 1u);
    // This is the last reference to the entity, so it ends here, and item must not be used from
    // now on.
    e = nullptr;
    EXPECT_TRUE(a->items.empty());
}

TEST_F(KernelTest, VerbsAreRecordedThenHandedToTheHostsVerbServer) {
    std::vector<std::pair<IQnOleClientItem*, LONG>> served;
    // The server reads this by reference at each call, so changing it later changes what the next
    // verb returns.
    HRESULT answer = S_FALSE;
    // The server that was installed before is kept, to be put back at the end.
    auto old = qn::kernel::SetOleVerbServer([&](IQnOleClientItem* item, LONG verb) {
        LONG count = 0, last = 99;
        item->GetVerbLog(&count, &last);
        EXPECT_EQ(last, verb) << "recorded before it is served";
        served.emplace_back(item, verb);
        return answer;
    });
    auto e = Db<IQnDbOleEntity>(DbKindOleEntity);
    auto item = ItemOf(e);
    auto px = Solid(2, 2, 1, 2, 3);
    item->CreateStatic(2, 2, px.data());
    // The static item refuses the verb itself, before the server is asked.
    EXPECT_EQ(e->Activate(OLEIVERB_PRIMARY, nullptr), OLEOBJ_E_NOVERBS);
    EXPECT_TRUE(served.empty()) << "a picture has no verbs to serve";
    ASSERT_EQ(item->CreateLinked(kWordPad, qn::Bstr(L"/docs/a.rtf").Get(), 0, 0), S_OK);
    // The server's answer comes back unchanged, success code or failure, from Activate as well as
    // from DoVerb.
    EXPECT_EQ(e->Activate(OLEIVERB_PRIMARY, nullptr), S_FALSE);
    answer = E_ACCESSDENIED;
    EXPECT_EQ(e->DoVerb(OLEIVERB_OPEN, nullptr), E_ACCESSDENIED);
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[0].first, item.Get());
    EXPECT_EQ(served[1].second, OLEIVERB_OPEN);
    qn::kernel::SetOleVerbServer(nullptr);
    EXPECT_EQ(e->DoVerb(OLEIVERB_OPEN, nullptr), S_OK) << "only recorded without a server";
    LONG count = 0, last = 0;
    item->GetVerbLog(&count, &last);
    // Two served verbs and one without a server make 3; the one refused for the picture was not
    // recorded.
    EXPECT_EQ(count, 3);
    // The test's own server refers to local variables, so it must not stay installed once the test
    // returns.
    qn::kernel::SetOleVerbServer(std::move(old));
}

}  // namespace
