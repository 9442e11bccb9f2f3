// Groups (227), relation collections (31) and member relations (117). A group's member
// relations are the one list it holds; its members are read from them (get_Members) and
// written as relations (put_Members), so the two never disagree.
#include "kinds/groups.h"

#include "kinds/fields.h"
#include "kinds/kind_table.h"
#include "qn/kernel/group.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qn::kernel::detail {

namespace {

// What cannot be a member: a group (a group inside a group could hold itself and never
// be freed) and a relation.
bool RefusedMember(IUnknown* o) { return o && (QueryTo<IQnDbGroup>(o) || QueryTo<IQnDbRelation>(o)); }

// The reference in related is a strong one, so a relation keeps the object it names alive. The
// field walk covers related alone; the status lives in the base object, which is why
// FieldIo<RelationList> below carries it by hand when it copies or writes relations.
class CMemberRelation : public KObjectRoot, public FieldKind<CMemberRelation, DbObjectImpl<IQnDbMemberRelation>> {
public:
    static constexpr LONG kKind = DbKindMemberRelation;
    ComPtr<IQnDbObject> related;
    static constexpr auto Fields() { return std::tuple{Field{"related", &CMemberRelation::related}}; }
    CMemberRelation() { status_ = QNSTATUS_MEMBER_RELATION; }
    QN_BEGIN_INTERFACE_MAP(CMemberRelation)
        QN_INTERFACE_ENTRY(IQnDbMemberRelation)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbRelation)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbMemberRelation)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetRelatedObject(IQnDbObject* o) override {
        // A null object passes this test, because RefusedMember is false for null; a relation may
        // therefore name nothing, and the readers of a list have to expect that.
        if (RefusedMember(o)) return E_INVALIDARG;
        related = o;
        return S_OK;
    }
    HRESULT GetRelatedObject(IQnDbObject** o) override { return give(related, o); }
};

// A new member relation naming an object, with the given status; held.
ComPtr<IQnDbObject> NewRelation(IQnDbObject* related, DWORD status) {
    // The field is set directly, without the test in SetRelatedObject, so a caller holding an
    // object of unknown kind tests it first, as put_Members and Read do.
    ObjectPtr<CMemberRelation> r(NewObject<CMemberRelation>());
    r->related = related;
    r->status_ = status;
    return ComPtr<IQnDbObject>(static_cast<IQnDbObject*>(r.Get()));
}

// The object a member relation of a collection names (null for none).
ComPtr<IQnDbObject> RelatedOf(const QnPositionNode* n) {
    // The kernel's own relations are read straight from the field. A relation implemented
    // elsewhere fails the cast and is asked through its interface instead; if that call fails, the
    // result stays null.
    if (auto* r = dynamic_cast<CMemberRelation*>(n->core)) return r->related;
    ComPtr<IQnDbObject> o;
    if (auto r = QueryTo<IQnDbMemberRelation>(n->obj)) r->GetRelatedObject(&o);
    return o;
}
DWORD StatusOf(const QnPositionNode* n) {
    if (n->core) return n->core->status_;
    // The default stands when GetStatus fails and writes nothing.
    DWORD s = QNSTATUS_MEMBER_RELATION;
    n->obj->GetStatus(&s);
    return s;
}

// A relation collection: it takes member relations only.
class CReltnColl : public KObjectRoot, public CollMethods<IQnDbReltnColl> {
public:
    QN_BEGIN_INTERFACE_MAP(CReltnColl)
        QN_INTERFACE_ENTRY(IQnDbReltnColl)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbReltnColl)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    static bool Admitted(IQnDbObject* o) { return !o || QueryTo<IQnDbMemberRelation>(o); }
    using Base = CollMethods<IQnDbReltnColl>;
    // Admitted runs before the base method in the five methods that put an object in, so a refused
    // object leaves the collection as it was. Null is let through, and the base class decides what
    // becomes of it.
    HRESULT AddHead(IQnDbObject* o, POSITION* p) override { return Admitted(o) ? Base::AddHead(o, p) : E_INVALIDARG; }
    HRESULT AddTail(IQnDbObject* o, POSITION* p) override { return Admitted(o) ? Base::AddTail(o, p) : E_INVALIDARG; }
    HRESULT InsertBefore(POSITION w, IQnDbObject* o, POSITION* p) override {
        return Admitted(o) ? Base::InsertBefore(w, o, p) : E_INVALIDARG;
    }
    HRESULT InsertAfter(POSITION w, IQnDbObject* o, POSITION* p) override {
        return Admitted(o) ? Base::InsertAfter(w, o, p) : E_INVALIDARG;
    }
    HRESULT SetAt(POSITION w, IQnDbObject* o) override { return Admitted(o) ? Base::SetAt(w, o) : E_INVALIDARG; }

    // Puts the relations in place of the collection's content.
    void Replace(const std::vector<ComPtr<IQnDbObject>>& relations) {
        // The list is emptied before it is filled, so the vector must hold references of its own:
        // put_Members passes relations that are in this very list, and Clear could otherwise free
        // them. Admitted is not asked here; callers pass relations only. The collection object
        // stays the same, so a client that got it from get_Relations sees the new content.
        list_.Clear();
        for (const auto& r : relations) list_.InsertBefore(nullptr, r.Get());
    }
};

// The member relations of a group, the content it holds.
struct RelationList {
    // Created together with the struct, so coll is not null and list() can be used on a fresh
    // group.
    ObjectPtr<CReltnColl> coll{NewObject<CReltnColl>()};
    ObjList& list() const { return coll->list_; }
};

}  // namespace

// Relations are copied deep (new relations naming the same objects), compared by the
// objects they name in order, and written inline in the group's record: a count (u32),
// then each relation's status (u32) and the record of its object (a reference). A
// relation whose object is not saved with the drawing (erased, say) is not written.
template <>
struct FieldIo<RelationList> {
    static void Copy(RelationList& d, const RelationList& s) {
        // Both sides can be the same collection, and then there is nothing to copy.
        if (d.coll.Get() == s.coll.Get()) return;
        std::vector<ComPtr<IQnDbObject>> copies;
        copies.reserve(static_cast<std::size_t>(s.list().count()));
        // New relations are made so that pointing one group's relation at another object leaves
        // the other group alone. They are gathered before Replace, so running out of memory here
        // leaves d with its old content.
        for (auto* n = s.list().head(); n; n = n->next) copies.push_back(NewRelation(RelatedOf(n).Get(), StatusOf(n)));
        d.coll->Replace(copies);
    }
    static bool Same(const RelationList& a, const RelationList& b) {
        // With equal counts the two walks below end together. The same objects in another order
        // count as different; the statuses are not compared.
        if (a.list().count() != b.list().count()) return false;
        for (auto *x = a.list().head(), *y = b.list().head(); x && y; x = x->next, y = y->next)
            if (RelatedOf(x).Get() != RelatedOf(y).Get()) return false;
        return true;
    }
    static void Write(Writer& w, const RelationList& v) {
        // The count comes first in the record, so the relations to be written are chosen before
        // anything is written. With three relations of which the second names an object the
        // context does not find, the count is 2 and the first and third follow.
        std::vector<const QnPositionNode*> saved;
        for (auto* n = v.list().head(); n; n = n->next) {
            ComPtr<IQnDbObject> o = RelatedOf(n);
            // A relation that names nothing is kept and written with a null reference. Without a
            // context there is no lookup and the relations are all written.
            if (o && w.ctx && !w.ctx->Find(Core(o.Get()))) continue;
            saved.push_back(n);
        }
        w.u32(static_cast<std::uint32_t>(saved.size()));
        for (const QnPositionNode* n : saved) {
            w.u32(StatusOf(n));
            w.ref(RelatedOf(n).Get());
        }
    }
    static void Read(Reader& r, RelationList& v) {
        const std::uint32_t n = r.count(8);
        std::vector<ComPtr<IQnDbObject>> read;
        read.reserve(n);
        for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
            const DWORD status = r.u32();
            IQnDbObject* o = r.ref();
            // The record comes from outside, so the rule of SetRelatedObject is applied again
            // here. One refused member fails the whole read.
            if (RefusedMember(o)) {
                r.fail("a group's member is a group or a relation");
                return;
            }
            read.push_back(NewRelation(o, status));
        }
        // The relations read replace the old ones only when the reader is still good; after a
        // failure the group keeps the list it had.
        if (r.ok()) v.coll->Replace(read);
    }
    // One member more: an entity of the drawing.
    static void Vary(RelationList& v, VaryContext& ctx) {
        ComPtr<IUnknown> o = ctx.Other(QN_IID(IQnDbEntity), nullptr);
        v.list().InsertBefore(nullptr, NewRelation(QueryTo<IQnDbObject>(o.Get()).Get(), QNSTATUS_MEMBER_RELATION));
    }
};

namespace {

class CGroup : public KObjectRoot, public NamedKind<CGroup, DbObjectImpl<IQnDbGroup>> {
public:
    static constexpr LONG kKind = DbKindGroup;
    std::wstring name, description;
    // A new group can be selected and counts as named until a caller or a record says otherwise.
    bool unnamed = false, selectable = true;
    RelationList relations;
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CGroup::name}, Field{"description", &CGroup::description},
                          Field{"unnamed", &CGroup::unnamed}, Field{"selectable", &CGroup::selectable},
                          Field{"relations", &CGroup::relations}};
    }
    QN_BEGIN_INTERFACE_MAP(CGroup)
        QN_INTERFACE_ENTRY(IQnDbGroup)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbGroup)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    HRESULT get_Description(BSTR* b) override { return qn::Bstr::CopyOut(description, b); }
    HRESULT put_Description(BSTR b) override { return qn::ComGuard([&] { description = qn::ToWString(b); }); }
    HRESULT get_Unnamed(VARIANT_BOOL* v) override { return v ? (*v = vb(unnamed), S_OK) : E_POINTER; }
    // Comparing with VARIANT_FALSE instead of VARIANT_TRUE (-1) means that a caller who passes 1
    // sets the flag as well.
    HRESULT put_Unnamed(VARIANT_BOOL v) override { return unnamed = v != VARIANT_FALSE, S_OK; }
    HRESULT get_Selectable(VARIANT_BOOL* v) override { return v ? (*v = vb(selectable), S_OK) : E_POINTER; }
    HRESULT put_Selectable(VARIANT_BOOL v) override { return selectable = v != VARIANT_FALSE, S_OK; }

    // This hands out the group's own collection, not a copy: what a caller adds or removes there
    // changes the group at once. get_Members differs, since its list is built anew for the call.
    HRESULT get_Relations(IQnDbObjColl** out) override {
        return give(static_cast<IQnDbObjColl*>(relations.coll.Get()), out);
    }
    HRESULT put_Relations(IQnDbObjColl* from) override {
        // Identity is compared through IUnknown, because pointers to two interfaces of one object
        // may differ. Giving the group its own collection back leaves it alone, so relations a
        // client holds stay the ones in the group.
        if (from && QueryTo<IUnknown>(from).Get() == relations.coll->GetUnknown()) return S_OK;
        return qn::ComGuard([&] {
            // The relations are copied, so the group shares none with the source collection. An
            // item that is not a member relation ends the call before Replace, and the group keeps
            // its old list.
            std::vector<ComPtr<IQnDbObject>> copies;
            for (const ComPtr<IQnDbObject>& o : qn::Items(from)) {
                auto rel = QueryTo<IQnDbMemberRelation>(o.Get());
                if (!rel) return E_INVALIDARG;
                ComPtr<IQnDbObject> related;
                rel->GetRelatedObject(&related);
                DWORD status = QNSTATUS_MEMBER_RELATION;
                o->GetStatus(&status);
                copies.push_back(NewRelation(related.Get(), status));
            }
            relations.coll->Replace(copies);
            return S_OK;
        });
    }
    HRESULT get_Members(IQnDbObjColl** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] {
            ObjectPtr<CObjColl> members(NewObject<CObjColl>());
            // Relations naming nothing are passed over, so this list can be shorter than the
            // relation list. Changing it afterwards does not change the group; put_Members does
            // that.
            for (auto* n = relations.list().head(); n; n = n->next)
                if (ComPtr<IQnDbObject> o = RelatedOf(n)) members->list_.InsertBefore(nullptr, o.Get());
            *out = static_cast<IQnDbObjColl*>(members.Detach());
        });
    }
    // The new list follows the order given, with repeats and nulls left out. For a group of A and
    // B, putting B, C, B keeps the relation of B, makes one for C and drops that of A.
    HRESULT put_Members(IQnDbObjColl* from) override {
        return qn::ComGuard([&] {
            std::vector<ComPtr<IQnDbObject>> objects;
            for (const ComPtr<IQnDbObject>& o : qn::Items(from)) {
                if (!o) continue;
                // Tested while gathering, before the group is touched, so a refused member leaves
                // the group unchanged.
                if (RefusedMember(o.Get())) return E_INVALIDARG;
                objects.push_back(o);
            }
            // The relations of members that stay are kept (one an object).
            std::unordered_map<IQnDbObject*, ComPtr<IQnDbObject>> kept;
            // When two relations name the same object, emplace keeps the first one found. The raw
            // pointers serve as keys only; the relations and the vector of objects hold the
            // references during the call.
            for (auto* n = relations.list().head(); n; n = n->next)
                if (ComPtr<IQnDbObject> o = RelatedOf(n)) kept.emplace(o.Get(), n->obj);
            std::unordered_set<IQnDbObject*> seen;
            std::vector<ComPtr<IQnDbObject>> list;
            list.reserve(objects.size());
            for (const auto& o : objects) {
                if (!seen.insert(o.Get()).second) continue;
                auto it = kept.find(o.Get());
                if (it != kept.end()) list.push_back(it->second);
                else list.push_back(NewRelation(o.Get(), QNSTATUS_MEMBER_RELATION));
            }
            // The vector list holds references to the kept relations, so they survive the clearing
            // inside Replace.
            relations.coll->Replace(list);
            return S_OK;
        });
    }

    // Merges and copies point the relations at what the members became.
    void MapRefs(RefMapper& m) override {
        // Relations without a kernel core are passed over.
        for (auto* n = relations.list().head(); n; n = n->next)
            if (n->core) n->core->MapRefs(m);
    }
};

// Groups alone are marked as stored, because relations are written inside their group's record and
// have none of their own.
constexpr KindEntry kKinds[] = {
    KindOf<CGroup>(DbKindGroup, KindStored),
    KindOf<CReltnColl>(DbKindReltnColl, 0),
    KindOf<CMemberRelation>(DbKindMemberRelation, 0),
};

// An object without a kernel core counts as not live, and so does one whose database is not db.
bool LiveIn(IQnDbObject* o, IQnDataBase* db) {
    DbCore* c = Core(o);
    return c && c->live() && c->db_ == db;
}

}  // namespace

KindTable GroupKinds() { return kKinds; }

// Relations that name nothing count in neither number. With four relations, one empty, one naming
// an erased object and two naming live objects of db, had is 3 and kept is 2.
GroupMemberCount GroupMembersIn(DbCore& group, IQnDataBase* db) {
    GroupMemberCount count;
    auto* g = dynamic_cast<CGroup*>(&group);
    if (!g) return count;
    for (auto* n = g->relations.list().head(); n; n = n->next)
        if (ComPtr<IQnDbObject> o = RelatedOf(n)) {
            ++count.had;
            if (LiveIn(o.Get(), db)) ++count.kept;
        }
    return count;
}

void DropGroupMembersOutside(DbCore& group, IQnDataBase* db) {
    auto* g = dynamic_cast<CGroup*>(&group);
    if (!g) return;
    // Gathered first, taken out after the walk.
    std::vector<QnPositionNode*> leaving;
    // A relation that names nothing goes too, although GroupMembersIn does not count it in had.
    // Removing a node during the walk would take away the next pointer the loop still needs.
    for (auto* n = g->relations.list().head(); n; n = n->next)
        if (ComPtr<IQnDbObject> o = RelatedOf(n); !o || !LiveIn(o.Get(), db)) leaving.push_back(n);
    for (QnPositionNode* n : leaving) g->relations.list().Remove(n);
}

}  // namespace qn::kernel::detail
