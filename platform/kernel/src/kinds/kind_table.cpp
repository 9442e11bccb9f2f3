/*
 * Joins the families' kind tables into one index built on first use, and answers which class makes
 * a kind, which kinds exist and which are stored. Creation goes from a kind number through
 * FindDbKind to the entry's create function. The exported functions at the end address an object's
 * content fields by number through its DbCore; VaryContentField also needs a CDraftDatabase, since
 * TableVary searches its tables for another object to refer to.
 */
#include "kinds/kind_table.h"

#include "database_impl.h"
#include "entities.h"
#include "qn/kernel/content.h"

#include <array>
#include <unordered_map>

namespace qn::kernel::detail {

namespace {

// The entries are kept as pointers into the families' tables, so those tables must live as long as
// the index. A kind belongs in one table once: for a duplicate, direct keeps the last entry,
// byKind the first, and all lists both.
struct KindIndex {
    static constexpr LONG kDirect = 512;   // kinds below this are found by index
    std::vector<const KindEntry*> all;
    std::array<const KindEntry*, kDirect> direct{};
    std::unordered_map<LONG, const KindEntry*> byKind;
    KindIndex() {
        for (KindTable t : {AttributeKinds(), TableKinds(), NamedDataKinds(), CurveKinds(), TextKinds(), FillKinds(),
                            BlockKinds(), SheetKinds(), CollectionKinds(), ImageKinds(), PdfKinds(), OleKinds(), FrameKinds(),
                            EntityCollectionKinds(), ViewportKinds(), DisplayKinds(), GroupKinds()})
            for (const KindEntry& e : t) {
                all.push_back(&e);
                // Named data, kind 33, lands in direct[33]; a negative kind or one from 512 up
                // goes to the map.
                if (e.kind >= 0 && e.kind < kDirect) direct[static_cast<size_t>(e.kind)] = &e;
                else byKind.emplace(e.kind, &e);
            }
    }
};
const KindIndex& Index() {
    // A function static is built once, on the first call, even when several threads arrive
    // together.
    static const KindIndex index;
    return index;
}

}  // namespace

const KindEntry* FindDbKind(LONG kind) {
    const KindIndex& index = Index();
    if (kind >= 0 && kind < KindIndex::kDirect) return index.direct[static_cast<size_t>(kind)];
    const auto& m = index.byKind;
    auto it = m.find(kind);
    return it == m.end() ? nullptr : it->second;
}

std::span<const KindEntry* const> AllDbKinds() { return Index().all; }

HRESULT CreateDbKind(LONG kind, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const KindEntry* e = FindDbKind(kind);
    return e ? e->create(out) : CLASS_E_CLASSNOTAVAILABLE;
}

namespace {

// Reference fields vary to another member of the drawing's tables, then of the current
// sheet's space, then to a sheet or the current sheet's frame holder.
class TableVary final : public VaryContext {
public:
    explicit TableVary(CDraftDatabase* db) : db_(db) {}
    // Answers the first live object that supports iid and is not current, or null. With layers A
    // and B, current A gives B and current B gives A.
    ComPtr<IUnknown> Other(REFIID iid, IUnknown* current) override {
        IUnknown* cur = nullptr;
        // COM gives one IUnknown address per object, so identities compare whatever interface
        // current is. The address is compared and not called.
        if (current) cur = QueryTo<IUnknown>(current).Get();
        ComPtr<IQnDbObjMgr> space;
        IQnDbObject* paper = db_->CurPaper();
        if (IQnDbBlockDef* s = PaperSpace(paper)) space = QueryTo<IQnDbObjMgr>(s);
        for (IQnDbObjMgr* m : {db_->layers_.Get(), db_->lineTypes_.Get(), db_->textStyles_.Get(), db_->blocks_.Get(),
                               db_->images_.Get(), db_->pdfs_.Get(), space.Get(), db_->papers_.Get()}) {
            if (!m) continue;
            POSITION p = nullptr;
            m->GetHeadStatusPosition(QNSTATUS_LIVE, &p);
            while (p) {
                ComPtr<IQnDbObject> o;
                m->GetStatusNext(&p, QNSTATUS_LIVE, &o);
                ComPtr<IUnknown> u;
                if (FAILED(o->QueryInterface(iid, u.ReleaseAndGetVoid())) || !u) continue;
                if (QueryTo<IUnknown>(u.Get()).Get() != cur) return u;
            }
        }
        ComPtr<IUnknown> holder, u;
        if (auto p = QueryTo<IQnDbPaper>(paper)) p->GetFrameHolder(&holder);
        if (holder && SUCCEEDED(holder->QueryInterface(iid, u.ReleaseAndGetVoid())) && u &&
            QueryTo<IUnknown>(u.Get()).Get() != cur)
            return u;
        return nullptr;
    }

private:
    CDraftDatabase* db_;
};

}  // namespace

}  // namespace qn::kernel::detail

namespace qn::kernel {

using detail::Core;
using detail::DbCore;

std::vector<LONG> DraftingKinds() {
    std::vector<LONG> kinds;
    for (const detail::KindEntry* e : detail::AllDbKinds()) kinds.push_back(e->kind);
    return kinds;
}

bool IsStoredKind(LONG kind) {
    const detail::KindEntry* e = detail::FindDbKind(kind);
    return e && (e->flags & detail::KindStored);
}

LONG ContentFieldCount(IQnDbObject* object) {
    DbCore* c = Core(object);
    // -1 tells an object without a core from one with no fields.
    return c ? static_cast<LONG>(c->FieldCount()) : -1;
}

std::string ContentFieldName(IQnDbObject* object, LONG field) {
    DbCore* c = Core(object);
    if (!c || field < 0) return {};
    return c->FieldName(static_cast<std::size_t>(field));
}

HRESULT VaryContentField(IQnDbObject* object, LONG field, IQnDbDraft* db) {
    DbCore* c = Core(object);
    auto* d = dynamic_cast<detail::CDraftDatabase*>(db);
    if (!c || !d || field < 0) return E_INVALIDARG;
    return qn::ComGuard([&] {
        detail::TableVary ctx(d);
        return c->VaryField(static_cast<std::size_t>(field), ctx) ? S_OK : E_INVALIDARG;
    });
}

}  // namespace qn::kernel
