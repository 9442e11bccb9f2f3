// Internal core of database objects, collections and managers.
#pragma once

#include "geom_core.h"
#include "geometry_objs.h"
#include "kbase.h"
#include "names.h"
#include "qn/kernel/gi.h"

#include <array>
#include <functional>
#include <memory>
#include <unordered_set>
#include <unordered_map>

namespace qn::kernel::detail {
class DbCore;
}
struct QnPositionNode : qn::kernel::detail::PoolAllocated {
    QnPositionNode* prev = nullptr;
    QnPositionNode* next = nullptr;
    IQnDbObject* obj = nullptr;                  // held
    qn::kernel::detail::DbCore* core = nullptr;  // the object's kernel core, when it has one
};

namespace qn::kernel::detail {

class Writer;
class Reader;
struct LoadContext;
struct SaveContext;
struct VaryContext;

// Stable doubly linked list of held objects; a hash index from object to node is built
// on first lookup and kept from then on.
class ObjList {
public:
    ObjList() = default;
    ~ObjList() { Clear(); }
    ObjList(const ObjList&) = delete;
    ObjList& operator=(const ObjList&) = delete;

    QnPositionNode* head() const { return head_; }
    QnPositionNode* tail() const { return tail_; }
    LONG count() const { return count_; }
    QnPositionNode* InsertAfter(QnPositionNode* where, IQnDbObject* obj);   // where null: head
    QnPositionNode* InsertBefore(QnPositionNode* where, IQnDbObject* obj);  // where null: tail
    void Remove(QnPositionNode* n);
    void Clear();
    QnPositionNode* Find(IQnDbObject* obj);
    void Replace(QnPositionNode* n, IQnDbObject* obj);
    void Swap(QnPositionNode* a, QnPositionNode* b);
    // Puts the list's own nodes in the order given (every node exactly once); nodes are
    // relinked, not replaced, so positions held elsewhere keep naming their objects.
    void Relink(const std::vector<QnPositionNode*>& order);

private:
    void Index();
    QnPositionNode* head_ = nullptr;
    QnPositionNode* tail_ = nullptr;
    LONG count_ = 0;
    std::unique_ptr<std::unordered_multimap<IQnDbObject*, QnPositionNode*>> index_;
};

class DbCore;
// Kernel-internal identifier: a database object's QueryInterface answers it with the
// object's DbCore, without taking a reference (QN_KERNEL_CORE_ENTRY in its map).
constexpr IID IID_QnDbCore = qn::guid("{3C5737B3-8477-4151-BF1A-18E6E6FB21F4}");
#define QN_KERNEL_CORE_ENTRY() QN_INTERFACE_ENTRY_FUNC(::qn::kernel::detail::IID_QnDbCore, QueryCore)
// The kernel core of obj, null when obj is not a kernel database object.
inline DbCore* Core(IUnknown* obj) {
    void* p = nullptr;
    if (!obj || obj->QueryInterface(IID_QnDbCore, &p) != S_OK) return nullptr;
    return static_cast<DbCore*>(p);
}
LONG NewPID();
// The live database object with this identifier (every object registers itself), or null.
DbCore* FindPID(LONG pid);
// Every database object alive, in no particular order.
void ForEachCore(const std::function<void(DbCore&)>& visit);

// How an object that owns members takes another object's state. Members of the source
// that are copies of (or were copied to) current members update those members in place;
// others come in as new copies. Current members without a counterpart are removed, or,
// with keepLeavers, stay in their collection no longer live (an undo step may still hold
// them and bring them back). Members that came in are noted in added when it is set.
// An operation that must give back the same objects sets spare and kept: members removed
// go into spare (by identifier) and come back from there, in place of a new copy, when a
// later merge brings a copy of them; members kept no longer live go into kept, so that
// they stay held while the operation can bring them back.
using HeldById = std::unordered_map<LONG, ComPtr<IQnDbObject>>;
struct MergeCtx {
    bool keepLeavers = false;
    std::vector<std::pair<ComPtr<IQnDbObjColl>, ComPtr<IQnDbObject>>>* added = nullptr;
    HeldById* spare = nullptr;
    HeldById* kept = nullptr;
};

// Undo and redo give an object back the status it had, except the selected bit: what is
// selected is the selection's business (the session's selection lets go of what left the
// drawing, bit and all, after every step), so the object keeps the bit it has now.
inline DWORD RestoredStatus(DWORD recorded, DWORD now) {
    return (recorded & ~QNSTATUS_SELECTED) | (now & QNSTATUS_SELECTED);
}
// The status of an object that leaves the drawing.
inline DWORD LeftStatus(DWORD s) { return s & ~QNSTATUS_LIVE; }

// Where references of an object point after it moved to another database: Map answers
// what a referenced object became, or null to keep the reference as it is.
struct RefMapper {
    virtual ~RefMapper() = default;
    virtual DbCore* Map(DbCore& referenced) = 0;
};

// Common state of every database object.
class DbCore {
public:
    DbCore();
    virtual ~DbCore();
    virtual IQnDbObject* Self() = 0;
    virtual LONG Kind() const = 0;
    // A new empty object of the same class.
    virtual HRESULT NewEmpty(ComPtr<IQnDbObject>* out) = 0;
    // Content copy from an object of the same class (deep).
    virtual HRESULT CopyContent(DbCore& src) = 0;
    // The same for objects that own members, keeping the current members' identity.
    virtual HRESULT TakeContent(DbCore& src, MergeCtx&) { return CopyContent(src); }
    // Content, named data and (withStatus) status of src, members merged as above.
    HRESULT TakeState(DbCore& src, MergeCtx& ctx, bool withStatus);
    virtual bool SameContent(DbCore& other) = 0;
    virtual Box3 ComputeBox() { return {}; }
    virtual void DrawOn(IQnGiDevice*, int /*depth*/) {}
    // Sub-objects (members, attributes) for status diffusion.
    virtual void ForEachSub(const std::function<void(DbCore&)>&) {}
    // Points every reference of the content (and of inline sub-objects) where the mapper
    // says (kinds/fields.h walks the reference fields).
    virtual void MapRefs(RefMapper&) {}
    // Whether the object would be drawn (an entity on a layer that is off is not).
    virtual bool Shown() const { return true; }
    // Whether the content is consistent (Validate's answer).
    virtual bool Consistent() const { return true; }
    // The entity's grip points in world coordinates (GetGrips).
    virtual std::vector<V3> GripPoints() { return {}; }
    // Serialisation of the content (not identity, status, owner).
    virtual void Write(Writer& w, SaveContext& ctx);
    virtual bool Read(Reader& r, LoadContext& ctx);
    // The walk over the content fields (kinds/fields.h): how many, the name of one, and a
    // change of one to another valid value (false past the end).
    virtual std::size_t FieldCount() const { return 0; }
    virtual std::string FieldName(std::size_t) const { return {}; }
    virtual bool VaryField(std::size_t, VaryContext&) { return false; }
    // Name of named kinds (blocks, layers...), empty otherwise.
    virtual const std::wstring& Name() const {
        static const std::wstring none;
        return none;
    }
    virtual void SetName(const std::wstring&) {}

    LONG pid_ = NewPID();
    DWORD status_ = 0;
    // Identifiers of the objects this one is a copy of: the one it was cloned from first,
    // then that one's own origins (0: none), the last always the first object of the line
    // of copies, however long it is. Identifiers only, so nothing is held.
    static constexpr std::size_t kOrigins = 4;
    std::array<LONG, kOrigins> origin_{};
    void NoteOrigin(const DbCore& src) {
        origin_[0] = src.pid_;
        for (std::size_t i = 1; i + 1 < kOrigins; ++i) origin_[i] = src.origin_[i - 1];
        origin_[kOrigins - 1] = src.origin_[kOrigins - 1] ? src.origin_[kOrigins - 1] : src.pid_;
    }
    // The record this object has in the save numbered saveNumber_ (SaveContext).
    std::uint32_t saveNumber_ = 0, saveRecord_ = 0;
    IQnDbObject* owner_ = nullptr;   // not held
    IQnDataBase* db_ = nullptr;      // not held
    ComPtr<IQnDbObjColl> ext_;       // named data, made on demand
    Box3 box_;
    bool boxValid_ = false;
    bool boxBusy_ = false;   // the box is being computed (a block that contains itself)

    bool live() const { return (status_ & QNSTATUS_LIVE) != 0; }
    const Box3& box() {
        if (!boxValid_) {
            // A reference met again while its own box is computed adds nothing.
            static const Box3 kNone{};
            if (boxBusy_) return kNone;
            boxBusy_ = true;
            Box3 b = ComputeBox();
            boxBusy_ = false;
            box_ = b;
            boxValid_ = true;
        }
        return box_;
    }
    void Changed() { boxValid_ = false; }
    // Named data of src (the merge's spare objects come back, when ctx is given).
    HRESULT CopyExtFrom(DbCore& src, MergeCtx* ctx = nullptr);
    bool SameExt(DbCore& other);
    void DetachExt(IQnDbObject* self);
};

// A box that is not empty and lies within CMT::GetInfinite().
bool FiniteBox(const Box3& b);

// Implements IQnDisplay and IQnDbObject over DbCore.
template <class Itf>
class DbObjectImpl : public Itf, public DbCore {
public:
    // Named data that outlives its carrier (held elsewhere) no longer names it as owner.
    ~DbObjectImpl() override { DetachExt(this); }
    IQnDbObject* Self() override { return this; }
    HRESULT QueryCore(REFIID, void** ppv) {
        *ppv = static_cast<DbCore*>(this);
        return S_OK;
    }

    HRESULT Draw(IQnGiDevice* d) override {
        if (!d) return E_POINTER;
        return qn::ComGuard([&] { DrawOn(d, 0); });
    }
    HRESULT Drag(IQnGiDevice* d) override { return Draw(d); }
    HRESULT CalBox() override {
        Changed();
        return qn::ComGuard([&] { box(); });
    }
    HRESULT GetBox(IBox** b) override {
        return qn::ComGuard([&] { return MakeBox(box(), b); });
    }
    HRESULT IsIntWithBox(IMatrix* m, IBox* b, VARIANT_BOOL* hit, double* dist) override {
        if (!b || !hit) return E_POINTER;
        return qn::ComGuard([&] {
            Box3 mine = m ? box().transformed(ReadMatrix(m)) : box();
            *hit = vb(mine.intersects(ReadBox(b)));
            if (dist) *dist = *hit ? 0.0 : *dist;
        });
    }
    HRESULT CanbeUnion(IQnGiDevice*, VARIANT_BOOL* can) override {
        if (!can) return E_POINTER;
        return qn::ComGuard([&] { *can = vb(Shown() && FiniteBox(box())); });
    }
    HRESULT Union(IBox* b) override {
        return qn::ComGuard([&] {
            if (!b) {
                Changed();
                box();
                return S_OK;
            }
            Box3 u = ReadBox(b);
            u.add(box());
            if (u.empty()) return S_OK;
            b->SetMinPosCoord(u.lo.x, u.lo.y, u.lo.z);
            return b->SetMaxPosCoord(u.hi.x, u.hi.y, u.hi.z);
        });
    }

    HRESULT GetKind(LONG* k) override { return k ? (*k = Kind(), S_OK) : E_POINTER; }
    HRESULT GetPID(LONG* p) override { return p ? (*p = pid_, S_OK) : E_POINTER; }
    HRESULT GetOwner(IQnDbObject** o) override { return give(owner_, o); }
    HRESULT SetOwner(IQnDbObject* o) override { return owner_ = o, S_OK; }
    HRESULT GetDataBase(IQnDataBase** d) override { return give(db_, d); }
    HRESULT SetDataBase(IQnDataBase* d) override { return db_ = d, S_OK; }
    HRESULT GetStatus(DWORD* s) override { return s ? (*s = status_, S_OK) : E_POINTER; }
    HRESULT PutStatus(DWORD s) override { return status_ = s, S_OK; }
    HRESULT SetStatus(DWORD b) override { return status_ |= b, S_OK; }
    HRESULT ClearStatus(DWORD b) override { return status_ &= ~b, S_OK; }
    HRESULT JudgeStatus(DWORD b, VARIANT_BOOL* r) override {
        return r ? (*r = vb((status_ & b) == b), S_OK) : E_POINTER;
    }
    HRESULT DeduceStatus(DWORD bits) override {
        return qn::ComGuard([&] {
            bool any = false, all = true;
            ForEachSub([&](DbCore& c) {
                any = true;
                if ((c.status_ & bits) != bits) all = false;
            });
            if (any) status_ = all ? (status_ | bits) : (status_ & ~bits);
        });
    }
    HRESULT DiffuseStatus(DWORD bits, VARIANT_BOOL set) override {
        return qn::ComGuard([&] {
            std::function<void(DbCore&)> f = [&](DbCore& c) {
                if (set) c.status_ |= bits; else c.status_ &= ~bits;
                c.ForEachSub(f);
            };
            f(*this);
        });
    }
    HRESULT Clone(IQnDbObject** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] {
            ComPtr<IQnDbObject> c;
            HRESULT hr = NewEmpty(std::addressof(c));
            if (FAILED(hr)) return hr;
            DbCore* cc = Core(c.Get());
            cc->NoteOrigin(*this);
            hr = cc->CopyContent(*this);
            if (SUCCEEDED(hr)) hr = cc->CopyExtFrom(*this);
            if (FAILED(hr)) return hr;
            cc->status_ = status_;
            *out = c.Detach();
            return S_OK;
        });
    }
    HRESULT CopyFrom(IQnDbObject* src) override {
        if (!src) return E_POINTER;
        DbCore* s = Core(src);
        if (!s || s->Kind() != Kind()) return E_INVALIDARG;
        if (s == this) return S_OK;
        return qn::ComGuard([&] {
            MergeCtx ctx;
            return TakeState(*s, ctx, false);
        });
    }
    HRESULT JudgeSame(IQnDbObject* o, VARIANT_BOOL* same) override {
        if (!o || !same) return E_POINTER;
        DbCore* s = Core(o);
        return qn::ComGuard([&] {
            *same = vb(s && (s == this || (s->Kind() == Kind() && SameContent(*s) && SameExt(*s))));
        });
    }
    HRESULT Validate(VARIANT_BOOL valid) override {
        if (valid) status_ &= ~QNSTATUS_INVALID;
        else status_ |= QNSTATUS_INVALID;
        return qn::ComGuard([&] { return Consistent() ? S_OK : S_FALSE; });
    }
    HRESULT GetExtDataObj(BSTR owner, BSTR name, IQnDbObject** data) override;
    HRESULT AddExtDataObj(IQnDbObject* data) override;
    HRESULT RemoveExtDataObj(BSTR owner, BSTR name) override;
    HRESULT GetExtDataColl(IQnDbObjColl** coll) override;
};

// Named-data helpers (shared by every object).
HRESULT ExtFind(DbCore& c, BSTR owner, BSTR name, IQnDbObject** data, POSITION* pos);
HRESULT ExtAdd(DbCore& c, IQnDbObject* data);
HRESULT ExtRemove(DbCore& c, BSTR owner, BSTR name);
HRESULT ExtColl(DbCore& c, IQnDbObjColl** coll);

template <class Itf>
HRESULT DbObjectImpl<Itf>::GetExtDataObj(BSTR owner, BSTR name, IQnDbObject** data) {
    return qn::ComGuard([&] { return ExtFind(*this, owner, name, data, nullptr); });
}
template <class Itf>
HRESULT DbObjectImpl<Itf>::AddExtDataObj(IQnDbObject* data) {
    return qn::ComGuard([&] { return ExtAdd(*this, data); });
}
template <class Itf>
HRESULT DbObjectImpl<Itf>::RemoveExtDataObj(BSTR owner, BSTR name) {
    return qn::ComGuard([&] { return ExtRemove(*this, owner, name); });
}
template <class Itf>
HRESULT DbObjectImpl<Itf>::GetExtDataColl(IQnDbObjColl** coll) {
    return qn::ComGuard([&] { return ExtColl(*this, coll); });
}

// Implements IQnDbObjColl over an ObjList, with hooks for managers.
template <class Itf>
class CollMethods : public Itf {
public:
    ObjList list_;
    // A member came in (its node holds it) or left (still held by the caller).
    virtual void OnAdded(QnPositionNode*) {}
    virtual void OnRemoved(IQnDbObject*, DbCore*) {}

    static DWORD St(QnPositionNode* n) {
        if (n->core) return n->core->status_;
        DWORD s = 0;
        n->obj->GetStatus(&s);
        return s;
    }
    static bool Valid(POSITION p) { return p != nullptr; }

    HRESULT GetCount(LONG* n) override { return n ? (*n = list_.count(), S_OK) : E_POINTER; }
    HRESULT GetStatusCount(DWORD st, LONG* n) override {
        if (!n) return E_POINTER;
        LONG c = 0;
        for (auto* p = list_.head(); p; p = p->next)
            if ((St(p) & st) == st) ++c;
        *n = c;
        return S_OK;
    }
    HRESULT IsEmpty(VARIANT_BOOL* e) override { return e ? (*e = vb(list_.count() == 0), S_OK) : E_POINTER; }
    HRESULT GetHeadPosition(POSITION* p) override { return p ? (*p = list_.head(), S_OK) : E_POINTER; }
    HRESULT GetTailPosition(POSITION* p) override { return p ? (*p = list_.tail(), S_OK) : E_POINTER; }
    HRESULT GetNext(POSITION* p, IQnDbObject** o) override {
        if (!p || !o) return E_POINTER;
        if (!*p) return E_INVALIDARG;
        QnPositionNode* n = *p;
        *p = n->next;
        return give(n->obj, o);
    }
    HRESULT GetPrev(POSITION* p, IQnDbObject** o) override {
        if (!p || !o) return E_POINTER;
        if (!*p) return E_INVALIDARG;
        QnPositionNode* n = *p;
        *p = n->prev;
        return give(n->obj, o);
    }
    static QnPositionNode* SkipFwd(QnPositionNode* n, DWORD st) {
        while (n && (St(n) & st) != st) n = n->next;
        return n;
    }
    static QnPositionNode* SkipBack(QnPositionNode* n, DWORD st) {
        while (n && (St(n) & st) != st) n = n->prev;
        return n;
    }
    HRESULT GetHeadStatusPosition(DWORD st, POSITION* p) override {
        return p ? (*p = SkipFwd(list_.head(), st), S_OK) : E_POINTER;
    }
    HRESULT GetTailStatusPosition(DWORD st, POSITION* p) override {
        return p ? (*p = SkipBack(list_.tail(), st), S_OK) : E_POINTER;
    }
    HRESULT GetStatusNext(POSITION* p, DWORD st, IQnDbObject** o) override {
        if (!p || !o) return E_POINTER;
        if (!*p) return E_INVALIDARG;
        QnPositionNode* n = *p;
        *p = SkipFwd(n->next, st);
        return give(n->obj, o);
    }
    HRESULT GetStatusPrev(POSITION* p, DWORD st, IQnDbObject** o) override {
        if (!p || !o) return E_POINTER;
        if (!*p) return E_INVALIDARG;
        QnPositionNode* n = *p;
        *p = SkipBack(n->prev, st);
        return give(n->obj, o);
    }
    HRESULT GetAt(POSITION p, IQnDbObject** o) override {
        if (!o) return E_POINTER;
        if (!p) return E_INVALIDARG;
        return give(p->obj, o);
    }
    HRESULT SetAt(POSITION p, IQnDbObject* o) override {
        if (!o) return E_POINTER;
        if (!Valid(p)) return E_INVALIDARG;
        return qn::ComGuard([&] {
            ComPtr<IQnDbObject> old(p->obj);
            DbCore* oldCore = p->core;
            list_.Replace(p, o);
            OnRemoved(old, oldCore);
            OnAdded(p);
        });
    }
    HRESULT GetHead(IQnDbObject** o) override { return list_.head() ? give(list_.head()->obj, o) : (o ? (*o = nullptr, S_FALSE) : E_POINTER); }
    HRESULT GetTail(IQnDbObject** o) override { return list_.tail() ? give(list_.tail()->obj, o) : (o ? (*o = nullptr, S_FALSE) : E_POINTER); }
    HRESULT Find(IQnDbObject* o, POSITION* p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        return qn::ComGuard([&] {
            *p = o ? list_.Find(o) : nullptr;
            return *p ? S_OK : S_FALSE;
        });
    }
    HRESULT FindIndex(LONG i, POSITION* p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        if (i < 0 || i >= list_.count()) return S_FALSE;
        auto* n = list_.head();
        while (i-- > 0) n = n->next;
        *p = n;
        return S_OK;
    }
    HRESULT AddHead(IQnDbObject* o, POSITION* p) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] {
            auto* n = list_.InsertAfter(nullptr, o);
            if (p) *p = n;
            OnAdded(n);
        });
    }
    HRESULT AddTail(IQnDbObject* o, POSITION* p) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] {
            auto* n = list_.InsertBefore(nullptr, o);
            if (p) *p = n;
            OnAdded(n);
        });
    }
    HRESULT AddTailColl(IQnDbObjColl* other) override {
        if (!other) return E_POINTER;
        return qn::ComGuard([&] {
            // Snapshot first: adding a collection to itself doubles it once.
            std::vector<ComPtr<IQnDbObject>> items;
            for (const ComPtr<IQnDbObject>& o : qn::Items(other)) items.push_back(o);
            for (auto& o : items) AddTail(o, nullptr);
        });
    }
    HRESULT InsertBefore(POSITION where, IQnDbObject* o, POSITION* p) override {
        if (!o) return E_POINTER;
        if (where && !Valid(where)) return E_INVALIDARG;
        return qn::ComGuard([&] {
            auto* n = where ? list_.InsertBefore(where, o) : list_.InsertAfter(nullptr, o);
            if (p) *p = n;
            OnAdded(n);
        });
    }
    HRESULT InsertAfter(POSITION where, IQnDbObject* o, POSITION* p) override {
        if (!o) return E_POINTER;
        if (where && !Valid(where)) return E_INVALIDARG;
        return qn::ComGuard([&] {
            auto* n = where ? list_.InsertAfter(where, o) : list_.InsertBefore(nullptr, o);
            if (p) *p = n;
            OnAdded(n);
        });
    }
    HRESULT RemoveAt(POSITION p) override {
        if (!Valid(p)) return E_INVALIDARG;
        ComPtr<IQnDbObject> keep(p->obj);
        DbCore* core = p->core;
        list_.Remove(p);
        OnRemoved(keep, core);
        return S_OK;
    }
    HRESULT RemoveItem(IQnDbObject* o) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] {
            auto* n = list_.Find(o);
            if (!n) return S_FALSE;
            ComPtr<IQnDbObject> keep(o);
            DbCore* core = n->core;
            list_.Remove(n);
            OnRemoved(keep, core);
            return S_OK;
        });
    }
    HRESULT RemoveAll() override {
        // Each member is told while the list still holds it, then the list lets all go.
        return qn::ComGuard([&] {
            for (auto* n = list_.head(); n; n = n->next) OnRemoved(n->obj, n->core);
            list_.Clear();
        });
    }
    HRESULT SwapElements(POSITION a, POSITION b) override {
        if (!Valid(a) || !Valid(b)) return E_INVALIDARG;
        list_.Swap(a, b);
        return S_OK;
    }
};

// A plain object collection (drafting kind 32).
class CObjColl : public KObjectRoot, public CollMethods<IQnDbObjColl> {
public:
    QN_BEGIN_INTERFACE_MAP(CObjColl)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbObjColl)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
};
HRESULT NewObjColl(ComPtr<IQnDbObjColl>* out);

// The named data of an object: a collection indexed by owner key and name.
bool NamedDataKey(const DbCore& c, std::wstring* key);
std::wstring NamedDataKey(const std::wstring& owner, const std::wstring& name);
class CNamedDataColl : public CObjColl {
public:
    MemberNames names_{&NamedDataKey};
    void OnAdded(QnPositionNode* n) override { names_.Added(n->core); }
    void OnRemoved(IQnDbObject*, DbCore* c) override { names_.Removed(c); }
};
HRESULT NewNamedDataColl(ComPtr<IQnDbObjColl>* out);

// Object-manager part: owner, database, current member, names.
template <class Itf>
class MgrMethods : public CollMethods<Itf> {
public:
    IQnDbObject* mgrOwner_ = nullptr;   // not held
    IQnDataBase* mgrDb_ = nullptr;      // not held
    IQnDbObject* current_ = nullptr;    // not held (a member)

    // The members' names, indexed (FindByName, MakeDifferent).
    MemberNames names_;

    void OnAdded(QnPositionNode* n) override {
        if (DbCore* c = n->core) {
            c->owner_ = mgrOwner_;
            if (mgrDb_) c->db_ = mgrDb_;
        }
        names_.Added(n->core);
    }
    // Members leaving the manager (also when it goes) no longer name its owner: the
    // owner and the database are not held and would be left dangling.
    ~MgrMethods() {
        for (auto* n = this->list_.head(); n; n = n->next) Leave(n->core);
    }
    void Leave(DbCore* c) {
        if (c && c->owner_ == mgrOwner_ && mgrOwner_) {
            c->owner_ = nullptr;
            c->db_ = nullptr;
        }
    }
    void OnRemoved(IQnDbObject* o, DbCore* c) override {
        if (o == current_) current_ = nullptr;
        Leave(c);
        names_.Removed(c);
    }
    HRESULT GetCurrentObj(IQnDbObject** o) override { return give(current_, o); }
    HRESULT SetCurrentObj(IQnDbObject* o) override {
        return qn::ComGuard([&] {
            if (o && !this->list_.Find(o)) return E_INVALIDARG;
            current_ = o;
            return S_OK;
        });
    }
    HRESULT InsertHead(IQnDbObject* o, POSITION* p) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] {
            auto* n = this->list_.InsertAfter(nullptr, o);
            if (p) *p = n;
            names_.Added(n->core);
        });
    }
    HRESULT InsertTail(IQnDbObject* o, POSITION* p) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] {
            auto* n = this->list_.InsertBefore(nullptr, o);
            if (p) *p = n;
            names_.Added(n->core);
        });
    }
    // The first live member named name (without regard to case) other than except.
    IQnDbObject* FindName(const std::wstring& name, IQnDbObject* except) {
        DbCore* f = names_.Find(FoldName(name), true, Core(except), this->list_.head());
        return f ? f->Self() : nullptr;
    }
    HRESULT MakeDifferent(IQnDbObject* o) override {
        DbCore* c = Core(o);
        if (!c) return E_INVALIDARG;
        return qn::ComGuard([&] {
            std::wstring base = c->Name();
            if (base.empty()) base = L"*U";
            c->SetName(names_.FreeName(base, c, this->list_.head()));
        });
    }
    HRESULT FindByName(BSTR name, IQnDbObject** o) override {
        if (!o) return E_POINTER;
        *o = nullptr;
        return qn::ComGuard([&] {
            IQnDbObject* f = FindName(wstr(name), nullptr);
            give(f, o);
            return f ? S_OK : S_FALSE;
        });
    }
    HRESULT GetMgrOwner(IQnDbObject** o) override { return give(mgrOwner_, o); }
};

// A table or other manager that is not itself an object.
class CObjMgr : public KObjectRoot, public MgrMethods<IQnDbObjMgr> {
public:
    QN_BEGIN_INTERFACE_MAP(CObjMgr)
        QN_INTERFACE_ENTRY(IQnDbObjMgr)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbObjMgr)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
};
HRESULT NewObjMgr(IQnDbObject* owner, IQnDataBase* db, ComPtr<IQnDbObjMgr>* out);

// Makes to's members those of from (its live ones when liveOnly), in from's order, the
// way MergeCtx describes; linear in the members of both.
HRESULT MergeMembers(IQnDbObjColl* to, IQnDbObjColl* from, MergeCtx& ctx, bool liveOnly);
bool SameMembers(IQnDbObjColl* a, IQnDbObjColl* b);

}  // namespace qn::kernel::detail
