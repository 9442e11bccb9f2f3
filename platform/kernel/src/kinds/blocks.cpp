/*
 * Measures, draws, saves and explodes the content of block definitions and the references that
 * place them. Boxes and drawing walk the definition's list, skip objects that are not live and
 * stop beyond kMaxBlockDepth. A reference saves its own fields and then its attributes inline, and
 * reading must follow exactly the order of writing. Exploding copies the definition's objects into
 * place and turns the attributes into texts, leaving the reference and the definition as they
 * were.
 */
#include "kinds/blocks.h"

#include "kinds/kind_table.h"
#include "kinds/named_data.h"
#include "kinds/texts.h"

namespace qn::kernel::detail {

// Joins the boxes of the live objects, in the definition's own coordinates. The definition must be
// a CBlockDef, since the cast is unchecked. Beyond the depth limit the box comes back with nothing
// added.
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
    // If block A holds B and B holds A, the inner call for A finds this flag set and returns. The
    // depth is passed on unchanged; this function does not raise it.
    bd->drawing_ = true;
    for (auto* n = bd->list_.head(); n; n = n->next) {
        DbCore* c = Core(n->obj);
        if (c && c->live()) c->DrawOn(d, depth);
    }
    // Cleared so that the next reference to the same block draws it again.
    bd->drawing_ = false;
}

// Writes the member count, then for each member its status, its payload, the number of named data
// and their payloads. ReadInlineMembers reads the same sequence, so a change to one needs the same
// change in the other.
void WriteInlineMembers(Writer& w, IQnDbObjColl* members) {
    LONG n = 0;
    members->GetCount(&n);
    w.u32(static_cast<std::uint32_t>(n));
    for (const ComPtr<IQnDbObject>& o : qn::Items(members)) {
        DbCore* c = Core(o.Get());
        w.u32(c->status_);
        SaveContext dummy;
        c->Write(w, dummy);
        // The member's named data, inline after it.
        std::vector<DbCore*> ext;
        if (c->ext_)
            for (const ComPtr<IQnDbObject>& d : qn::Items(c->ext_))
                if (DbCore* dc = Core(d.Get()); dc && dc->Kind() == DbKindNamedData) ext.push_back(dc);
        // The count covers only the named data gathered above; other extension objects are not
        // written here.
        w.u32(static_cast<std::uint32_t>(ext.size()));
        for (DbCore* dc : ext) dc->Write(w, dummy);
    }
}

// Returns false as soon as a member cannot be made or read. Members finished before that are
// already in `into`, so a caller must not take a failed read for an empty collection.
bool ReadInlineMembers(Reader& r, LoadContext& ctx, IQnDbObjColl* into, LONG kind, std::size_t minSize,
                       bool withNamedData) {
    std::uint32_t n = r.count(minSize);
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        ComPtr<IUnknown> u;
        if (FAILED(CreateDbKind(kind, &u))) return false;
        auto o = QueryTo<IQnDbObject>(u.Get());
        DbCore* c = Core(o.Get());
        if (!c) return false;
        c->status_ = r.u32();
        if (!c->Read(r, ctx)) return false;
        // Data without this part has the next member's status here; reading a count from it would
        // shift everything after.
        if (withNamedData) {
            std::uint32_t m = r.count(37);   // the smallest named-data payload
            for (std::uint32_t k = 0; k < m && r.ok(); ++k) {
                ObjectPtr<CNamedData> d(NewObject<CNamedData>());
                if (!d->Read(r, ctx)) return false;
                // The writer stores no status for named data, so it is set here.
                d->status_ = QNSTATUS_LIVE;
                o->AddExtDataObj(static_cast<IQnDbObject*>(d.Get()));
            }
        }
        // Added only after its payload and named data have been read.
        into->AddTail(o, nullptr);
    }
    return r.ok();
}

void CBlockRef::Write(Writer& w, SaveContext&) {
    WriteFields(w);
    // Attributes are saved inline.
    WriteInlineMembers(w, attribs);
}

bool CBlockRef::Read(Reader& r, LoadContext& ctx) {
    if (!ReadFields(r)) return false;
    // Before version 2 no named data followed the attributes.
    return ReadInlineMembers(r, ctx, attribs, DbKindBlockAttrib, 40, ctx.version >= 2);
}

// Appends the pieces to the given collection. S_FALSE means there was nothing to explode; after a
// failure the collection may hold pieces added earlier.
HRESULT CBlockRef::Explode(IQnDbObjColl* pieces) {
    if (!pieces) return E_POINTER;
    return qn::ComGuard([&] {
        auto* bd = static_cast<CBlockDef*>(def.Get());
        LONG attribCount = 0;
        attribs->GetCount(&attribCount);
        // A reference without a definition, or with an empty one, still explodes if it has
        // attributes.
        if ((!bd || !bd->list_.head()) && attribCount == 0) return S_FALSE;
        ComPtr<IMatrix> m;
        HRESULT hr = MakeMatrix(Matrix(), &m);
        if (FAILED(hr)) return hr;
        // By-block pieces take the reference's colour, since outside the block they have no
        // reference to take it from. With a red reference a by-block line turns red, while a
        // by-layer line stays by layer.
        auto byBlock = [&](IQnDbEntity* e) {
            ComPtr<IQnAttribData> a;
            LONG code = 0;
            if (SUCCEEDED(e->GetAttData(&a)) && a && SUCCEEDED(a->get_RGBColor(&code)) && code == QNCOLOR_BYBLOCK) {
                a->put_RGBColor(attr_.color);
                e->SetAttData(a);
            }
        };
        if (bd)
            for (auto* n = bd->list_.head(); n; n = n->next) {
                DbCore* c = n->core ? n->core : Core(n->obj);
                if (!c || !c->live()) continue;
                ComPtr<IQnDbObject> copy;
                if (FAILED(hr = n->obj->Clone(&copy))) return hr;
                if (auto e = QueryTo<IQnDbEntity>(copy.Get())) {
                    // The copy is moved from the block's coordinates to where the reference shows
                    // it.
                    e->Trans(m);
                    byBlock(e);
                }
                pieces->AddTail(copy, nullptr);
            }
        // Attributes are placed already: each becomes a text as it shows.
        for (const ComPtr<IQnDbObject>& o : qn::Items(attribs)) {
            auto* a = dynamic_cast<CBlockAttrib*>(o.Get());
            if (!a || !a->live()) continue;
            ObjectPtr<CText> t(NewObject<CText>());
            t->attr_ = a->attr_;
            t->text = a->text, t->height = a->height, t->rotation = a->rotation;
            t->widthFactor = a->widthFactor, t->width = a->width, t->margin = a->margin;
            t->pos = a->pos, t->mode = a->mode, t->style = a->style;
            t->status_ = a->status_;
            // Called once the fields are set, since the assignments above bypass the setters.
            t->Changed();
            byBlock(static_cast<IQnDbText*>(t.Get()));
            pieces->AddTail(static_cast<IQnDbText*>(t.Get()), nullptr);
        }
        return S_OK;
    });
}

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CBlockDef>(DbKindBlockDef, KindStored),
    KindOf<CBlockRef>(DbKindBlockRef, KindStored | KindMember),
};
}  // namespace
KindTable BlockKinds() { return kKinds; }

}  // namespace qn::kernel::detail
