// The container side of a document: its client items, and the small COM object that OLE
// entities are attached to.
#include <algorithm>

#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/frame/ole.h"
#include "qn/kernel/walk.h"

namespace {

// The document's item list as the kernel's entities reach it. It outlives the document
// when an entity still holds it: it is cut off then and takes nothing more.
class COleContainer : public qn::ComObjectRoot, public IQnOleContainer {
public:
    QN_BEGIN_INTERFACE_MAP(COleContainer)
        QN_INTERFACE_ENTRY(IQnOleContainer)
    QN_END_INTERFACE_MAP()

    COleDocument* document = nullptr;

    // Returns E_UNEXPECTED once the document is gone, so an entity that outlives it learns that
    // its item was not listed. COleDocument::AddItem returns nothing; ComGuard supplies the
    // HRESULT.
    HRESULT AddItem(IQnOleClientItem* item) override {
        if (!item) return E_POINTER;
        if (!document) return E_UNEXPECTED;
        return qn::ComGuard([&] { document->AddItem(item); });
    }
    HRESULT RemoveItem(IQnOleClientItem* item) override {
        if (!item) return E_POINTER;
        // Succeeds even when cut off, as the list went with the document and there is nothing left
        // to take out.
        if (document) document->RemoveItem(item);
        return S_OK;
    }
};

// COM only promises a stable pointer per object for IUnknown, so both sides are queried for it
// before comparing. Two nulls would compare equal, which is why HasItem tests its argument first.
bool Same(IUnknown* a, IUnknown* b) { return QueryTo<IUnknown>(a).Get() == QueryTo<IUnknown>(b).Get(); }

}  // namespace

COleDocument::COleDocument() {
    auto* c = new qn::ComObject<COleContainer>();
    // A plain back pointer, not a reference; the destructor must reset it.
    c->document = this;
    container_ = static_cast<IQnOleContainer*>(c);
}

COleDocument::~COleDocument() {
    // The cast holds because the constructor puts a COleContainer here. Cutting off comes before
    // the clear, so an item that calls back while it is released can't change items_ in mid-clear.
    if (auto c = QueryTo<IQnOleContainer>(container_.Get())) static_cast<COleContainer*>(c.Get())->document = nullptr;
    items_.clear();
}

std::vector<ComPtr<IQnOleClientItem>> COleDocument::GetClientItems() const { return items_; }

bool COleDocument::HasItem(IQnOleClientItem* item) const {
    return item && std::any_of(items_.begin(), items_.end(), [&](const auto& i) { return Same(i.Get(), item); });
}

// An object already listed, even through another interface pointer, is skipped silently, so
// RemoveItem finds at most one match.
void COleDocument::AddItem(IQnOleClientItem* item) {
    if (item && !HasItem(item)) items_.emplace_back(item);
}

void COleDocument::RemoveItem(IQnOleClientItem* item) {
    if (!item) return;
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& i) { return Same(i.Get(), item); }),
                 items_.end());
}

IUnknown* COleDocument::GetOleContainer() const { return container_.Get(); }

namespace qn::frame {

namespace {
void AttachIn(COleDocument& document, IQnDbObjMgr* space) {
    for (const ComPtr<IQnDbObject>& o : qn::Items(space))
        if (auto ole = QueryTo<IQnDbOleEntity>(o.Get())) ole->AttachDocument(document.GetOleContainer());
}
}  // namespace

void AttachOleEntities(COleDocument& document, IQnDbDraft* draft) {
    if (!draft) return;
    ComPtr<IQnDbObjMgr> sheets, blocks;
    draft->GetPaperMgr(&sheets);
    draft->GetBlockDefMgr(&blocks);
    for (const ComPtr<IQnDbObject>& o : qn::Items(sheets)) {
        auto sheet = QueryTo<IQnDbPaper>(o.Get());
        ComPtr<IQnDbBlockDef> space;
        if (sheet) sheet->get_SpaceBlock(&space);
        // The queried pointer is a temporary that lives until AttachIn returns.
        AttachIn(document, QueryTo<IQnDbObjMgr>(space.Get()).Get());
    }
    for (const ComPtr<IQnDbObject>& o : qn::Items(blocks)) AttachIn(document, QueryTo<IQnDbObjMgr>(o.Get()).Get());
}

}  // namespace qn::frame
