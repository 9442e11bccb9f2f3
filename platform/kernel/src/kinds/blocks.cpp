#include "kinds/blocks.h"

#include "kinds/kind_table.h"
#include "kinds/named_data.h"
#include "kinds/texts.h"

namespace qn::kernel::detail {

Box3 BlockContentBox(IQnDbBlockDef* def, int depth) {
    Box3 b;
    auto* bd = static_cast<CBlockDef*>(def);
    if (depth > kMaxBlockDepth) return b;
    for (auto* n = bd->list_.head(); n; n = n->next) {
        DbCore* c = Core(n->obj);
        if (!c || !c->live()) continue;
        if (c->Kind() == DbKindBlockRef) {
            ComPtr<IBox> bx;
            n->obj->GetBox(&bx);
            b.add(ReadBox(bx));
        } else {
            b.add(c->box());
        }
    }
    return b;
}

void DrawBlockContent(IQnDbBlockDef* def, IQnGiDevice* d, int depth) {
    auto* bd = static_cast<CBlockDef*>(def);
    // A definition met again inside its own drawing (a reference cycle) is drawn once.
    if (depth > kMaxBlockDepth || bd->drawing_) return;
    bd->drawing_ = true;
    for (auto* n = bd->list_.head(); n; n = n->next) {
        DbCore* c = Core(n->obj);
        if (c && c->live()) c->DrawOn(d, depth);
    }
    bd->drawing_ = false;
}

void CBlockRef::Write(Writer& w, SaveContext&) {
    WriteFields(w);
    // Attributes are saved inline.
    LONG n = 0;
    attribs->GetCount(&n);
    w.u32(static_cast<std::uint32_t>(n));
    POSITION p = nullptr;
    attribs->GetHeadPosition(&p);
    while (p) {
        ComPtr<IQnDbObject> o;
        attribs->GetNext(&p, &o);
        DbCore* c = Core(o.Get());
        w.u32(c->status_);
        SaveContext dummy;
        c->Write(w, dummy);
        // The attribute's named data, inline after it.
        std::vector<DbCore*> ext;
        if (c->ext_) {
            POSITION q = nullptr;
            c->ext_->GetHeadPosition(&q);
            while (q) {
                ComPtr<IQnDbObject> d;
                c->ext_->GetNext(&q, &d);
                if (DbCore* dc = Core(d.Get()); dc && dc->Kind() == DbKindNamedData) ext.push_back(dc);
            }
        }
        w.u32(static_cast<std::uint32_t>(ext.size()));
        for (DbCore* dc : ext) dc->Write(w, dummy);
    }
}

bool CBlockRef::Read(Reader& r, LoadContext& ctx) {
    if (!ReadFields(r)) return false;
    std::uint32_t n = r.count(40);
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        ObjectPtr<CBlockAttrib> a(NewObject<CBlockAttrib>());
        a->status_ = r.u32();
        if (!a->Read(r, ctx)) return false;
        if (ctx.version >= 2) {
            std::uint32_t m = r.count(37);   // the smallest named-data payload
            for (std::uint32_t k = 0; k < m && r.ok(); ++k) {
                ObjectPtr<CNamedData> d(NewObject<CNamedData>());
                if (!d->Read(r, ctx)) return false;
                d->status_ = QNSTATUS_LIVE;
                a->AddExtDataObj(static_cast<IQnDbObject*>(d.Get()));
            }
        }
        attribs->AddTail(static_cast<IQnDbBlockAttrib*>(a.Get()), nullptr);
    }
    return r.ok();
}

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CBlockDef>(DbKindBlockDef, KindStored),
    KindOf<CBlockRef>(DbKindBlockRef, KindStored | KindMember),
};
}  // namespace
KindTable BlockKinds() { return kKinds; }

}  // namespace qn::kernel::detail
