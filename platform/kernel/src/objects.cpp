/*
 * Keeps the registry of live database objects by identifier, the reference-holding linked list
 * behind collections, and the merge that makes one collection match another. Each DbCore registers
 * itself when constructed and leaves the registry when destroyed. ObjList owns its nodes, and each
 * node holds one reference to its object; an optional hash index must change in step with the
 * links. MergeMembers pairs members by identifier and origin, then calls TakeState on matched
 * pairs, which copies content and named data and can come back to MergeMembers for nested
 * collections, sharing the spare objects in MergeCtx.
 */
#include "objects.h"

#include "kinds/kind_table.h"
#include "kinds/named_data.h"
#include "serial.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace qn::kernel::detail {

std::atomic<long> g_liveObjects{0};
// The next identifier to hand out. It starts at 1 because 0 stands for "no identifier" in the
// merge below, where a zero key matches nothing.
static LONG g_nextPid = 1;
LONG NewPID() { return g_nextPid++; }
// Keeps later identifiers above one that came from elsewhere. With the next one at 5, seeing 7
// moves it to 8, while seeing 3 changes nothing.
void BumpPID(LONG seen) {
    if (seen >= g_nextPid) g_nextPid = seen + 1;
}

}  // namespace qn::kernel::detail

namespace qn::kernel::detail {

namespace {

// The live database objects by identifier. Identifiers are handed out in order, so the
// index is a table of pages of consecutive identifiers: registering an object writes
// the slot next to the last one (a page is made for every 512 identifiers and freed with
// its last live object), and a lookup is two steps.
class PidIndex {
public:
    void Insert(LONG pid, DbCore* c) {
        Page* p = PageOf(pid, true);
        DbCore*& slot = p->slots[Slot(pid)];
        // Counts occupied slots, not calls: writing over a filled slot must not raise the count,
        // or the page would never reach zero and be freed.
        if (!slot) ++p->live;
        slot = c;
    }
    void Erase(LONG pid) {
        Page* p = PageOf(pid, false);
        if (!p) return;
        DbCore*& slot = p->slots[Slot(pid)];
        if (!slot) return;
        slot = nullptr;
        if (--p->live == 0) {
            // The cached pointer has to go before the page does, otherwise the next PageOf with
            // the same key would return freed memory.
            if (last_ == p) last_ = nullptr;
            pages_.erase(Key(pid));
        }
    }
    // Gives null both for an identifier whose page does not exist and for an empty slot in an
    // existing page.
    DbCore* Find(LONG pid) {
        Page* p = PageOf(pid, false);
        return p ? p->slots[Slot(pid)] : nullptr;
    }
    // Every registered core; the visit must not make or destroy objects.
    template <class F>
    void ForEach(F&& visit) {
        // Pages come in hash order, so the visit does not run in identifier order. Making or
        // destroying an object inside it could add or drop a page and invalidate this iteration.
        for (auto& [key, page] : pages_)
            for (DbCore* c : page->slots)
                if (c) visit(*c);
    }

private:
    static constexpr unsigned kBits = 9;
    struct Page {
        std::array<DbCore*, (1u << kBits)> slots{};
        unsigned live = 0;
    };
    // The upper bits pick the page and the lower nine pick the slot: identifier 1000 gives key 1
    // and slot 488, since 512 + 488 = 1000. The unsigned cast keeps the shift and mask well
    // defined for negative values too.
    static std::uint32_t Key(LONG pid) { return static_cast<std::uint32_t>(pid) >> kBits; }
    static std::uint32_t Slot(LONG pid) { return static_cast<std::uint32_t>(pid) & ((1u << kBits) - 1); }
    Page* PageOf(LONG pid, bool make) {
        const std::uint32_t key = Key(pid);
        // Consecutive identifiers mostly hit the same page, so the last one is remembered. last_
        // must be tested as well as the key, because lastKey_ starts at 0, which is also the real
        // key of the first page.
        if (last_ && lastKey_ == key) return last_;
        auto it = pages_.find(key);
        if (it == pages_.end()) {
            // A lookup that misses leaves the remembered page as it was and adds nothing to the
            // map.
            if (!make) return nullptr;
            it = pages_.emplace(key, std::make_unique<Page>()).first;
        }
        last_ = it->second.get();
        lastKey_ = key;
        return last_;
    }
    std::unordered_map<std::uint32_t, std::unique_ptr<Page>> pages_;
    Page* last_ = nullptr;
    std::uint32_t lastKey_ = 0;
};

// Allocated once and not deleted, so an object destroyed during program shutdown can still
// unregister whatever the order of static destruction.
PidIndex& Registry() {
    static auto* r = new PidIndex();
    return *r;
}

}  // namespace

DbCore::DbCore() { Registry().Insert(pid_, this); }
DbCore::~DbCore() { Registry().Erase(pid_); }
// Returns a plain pointer without adding a reference; null when no live object has the identifier.
DbCore* FindPID(LONG pid) { return Registry().Find(pid); }
void ForEachCore(const std::function<void(DbCore&)>& visit) { Registry().ForEach(visit); }

// Clears the back pointer of named data that still names self as owner. Members whose owner_ has
// since been set to another object are left alone.
void DbCore::DetachExt(IQnDbObject* self) {
    if (!ext_) return;
    for (const ComPtr<IQnDbObject>& o : qn::Items(ext_))
        if (DbCore* d = Core(o.Get()); d && d->owner_ == self) d->owner_ = nullptr;
}

// Defaults for kinds with no content of their own: nothing is written, and reading consumes
// nothing and succeeds.
void DbCore::Write(Writer&, SaveContext&) {}
bool DbCore::Read(Reader&, LoadContext&) { return true; }

// ---------------------------------------------------------------------------
QnPositionNode* ObjList::InsertAfter(QnPositionNode* where, IQnDbObject* obj) {
    // The node stays in a unique_ptr until the index entry exists, so a throwing emplace frees it
    // before any link, count or reference has changed.
    auto node = std::make_unique<QnPositionNode>();
    QnPositionNode* n = node.get();
    n->obj = obj;
    n->core = Core(obj);
    // Indexed first: a failing allocation leaves the list as it was.
    if (index_) index_->emplace(obj, n);
    node.release();
    obj->AddRef();
    if (!where) {  // at the head
        n->next = head_;
        if (head_) head_->prev = n; else tail_ = n;
        head_ = n;
    } else {
        n->prev = where;
        n->next = where->next;
        if (where->next) where->next->prev = n; else tail_ = n;
        where->next = n;
    }
    ++count_;
    return n;
}

QnPositionNode* ObjList::InsertBefore(QnPositionNode* where, IQnDbObject* obj) {
    // A null position means the tail here but the head in InsertAfter, so the two calls cannot be
    // swapped for one another when the position may be null.
    if (!where) {  // at the tail
        return tail_ ? InsertAfter(tail_, obj) : InsertAfter(nullptr, obj);
    }
    return where->prev ? InsertAfter(where->prev, obj) : InsertAfter(nullptr, obj);
}

void ObjList::Remove(QnPositionNode* n) {
    if (n->prev) n->prev->next = n->next; else head_ = n->next;
    if (n->next) n->next->prev = n->prev; else tail_ = n->prev;
    --count_;
    if (index_) {
        // The same object may sit in several nodes, so the entry is chosen by node and not just by
        // object.
        auto range = index_->equal_range(n->obj);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == n) {
                index_->erase(it);
                break;
            }
    }
    // The object is saved before its node is deleted and released last: Release may destroy it and
    // run other code, which then finds the list already consistent.
    IQnDbObject* o = n->obj;
    delete n;
    o->Release();
}

void ObjList::Replace(QnPositionNode* n, IQnDbObject* obj) {
    if (index_) {
        index_->emplace(obj, n);  // first: a failing allocation leaves the list as it was
        auto range = index_->equal_range(n->obj);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == n) {
                index_->erase(it);
                break;
            }
    }
    // The new reference is taken before the old one is dropped, so replacing an object with itself
    // cannot destroy it in between.
    obj->AddRef();
    IQnDbObject* old = n->obj;
    n->obj = obj;
    n->core = Core(obj);
    old->Release();
}

void ObjList::Clear() {
    // The chain is detached and the list reset to empty first, so code run by a Release sees an
    // empty list rather than nodes being deleted.
    QnPositionNode* n = head_;
    head_ = tail_ = nullptr;
    count_ = 0;
    index_.reset();
    while (n) {
        QnPositionNode* next = n->next;
        IQnDbObject* o = n->obj;
        delete n;
        o->Release();
        n = next;
    }
}

// Builds the index from the current links. A multimap is needed because one object may be held by
// more than one node.
void ObjList::Index() {
    index_ = std::make_unique<std::unordered_multimap<IQnDbObject*, QnPositionNode*>>();
    index_->reserve(static_cast<size_t>(count_) * 2 + 16);
    for (auto* n = head_; n; n = n->next) index_->emplace(n->obj, n);
}

QnPositionNode* ObjList::Find(IQnDbObject* obj) {
    // Up to 15 members are scanned directly; the first search with 16 or more builds the index.
    // Once built it is used even if the list shrinks again, until Clear drops it.
    if (count_ < 16 && !index_) {
        for (auto* n = head_; n; n = n->next)
            if (n->obj == obj) return n;
        return nullptr;
    }
    if (!index_) Index();
    auto range = index_->equal_range(obj);
    QnPositionNode* first = nullptr;
    // The earliest in list order when an object is held twice.
    for (auto it = range.first; it != range.second; ++it) {
        if (!first) {
            first = it->second;
            continue;
        }
        // Hash order says nothing about list order, so the list is walked from the head and
        // whichever of the two candidates is met first wins.
        for (auto* n = head_; n; n = n->next) {
            if (n == it->second) { first = n; break; }
            if (n == first) break;
        }
    }
    return first;
}

void ObjList::Swap(QnPositionNode* a, QnPositionNode* b) {
    if (a == b) return;
    IQnDbObject* oa = a->obj;
    IQnDbObject* ob = b->obj;
    if (index_) {
        // Moves one index entry from one node to the other. If both nodes hold the same object,
        // the first call leaves two entries for b and the second turns one of them back to a, so
        // both nodes remain indexed.
        auto fix = [&](IQnDbObject* o, QnPositionNode* from, QnPositionNode* to) {
            auto range = index_->equal_range(o);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == from) {
                    it->second = to;
                    break;
                }
        };
        fix(oa, a, b);
        fix(ob, b, a);
    }
    a->obj = ob;
    b->obj = oa;
    // The cached core belongs to the object, so it has to travel with it.
    std::swap(a->core, b->core);
}

// Rewrites the links to follow the given order. count_, the index and the references are
// untouched, so order must hold each node of the list exactly once; a node left out would be
// unreachable yet still counted.
void ObjList::Relink(const std::vector<QnPositionNode*>& order) {
    head_ = order.empty() ? nullptr : order.front();
    tail_ = order.empty() ? nullptr : order.back();
    for (size_t i = 0; i < order.size(); ++i) {
        order[i]->prev = i ? order[i - 1] : nullptr;
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
    }
}

// ---------------------------------------------------------------------------
HRESULT NewObjColl(ComPtr<IQnDbObjColl>* out) {
    auto* c = NewObjectNoThrow<CObjColl>();
    if (!c) return E_OUTOFMEMORY;
    *out = c;
    return S_OK;
}

HRESULT NewNamedDataColl(ComPtr<IQnDbObjColl>* out) {
    auto* c = NewObjectNoThrow<CNamedDataColl>();
    if (!c) return E_OUTOFMEMORY;
    *out = c;
    return S_OK;
}

// The length prefix keeps different pairs apart: owner "ab" with name "c" gives "2:abc", while "a"
// with "bc" gives "1:abc".
std::wstring NamedDataKey(const std::wstring& owner, const std::wstring& name) {
    return std::to_wstring(owner.size()) + L':' + owner + name;
}

bool NamedDataKey(const DbCore& c, std::wstring* key) {
    // The kind is checked before the static_cast, which is valid only for named data; for other
    // kinds key is left unchanged.
    if (c.Kind() != DbKindNamedData) return false;
    const auto& d = static_cast<const CNamedData&>(c);
    *key = NamedDataKey(d.owner, d.name);
    return true;
}

HRESULT NewObjMgr(IQnDbObject* owner, IQnDataBase* db, ComPtr<IQnDbObjMgr>* out) {
    auto* c = NewObjectNoThrow<CObjMgr>();
    if (!c) return E_OUTOFMEMORY;
    c->mgrOwner_ = owner;
    c->mgrDb_ = db;
    *out = c;
    return S_OK;
}

namespace {
constexpr KindEntry kCollectionKinds[] = {
    KindOf<CObjColl>(DbKindObjColl, 0),
};
}  // namespace
KindTable CollectionKinds() { return kCollectionKinds; }

// Compares live members pair by pair, so order matters. The loop stops at the shorter side, and
// the final test rejects collections of different length; two empty ones are equal.
bool SameMembers(IQnDbObjColl* a, IQnDbObjColl* b) {
    auto ra = qn::StatusItems(a, QNSTATUS_LIVE), rb = qn::StatusItems(b, QNSTATUS_LIVE);
    auto ia = ra.begin(), ib = rb.begin();
    for (; ia != ra.end() && ib != rb.end(); ++ia, ++ib) {
        VARIANT_BOOL same = VARIANT_FALSE;
        if (!*ia || FAILED((*ia)->JudgeSame(*ib, &same)) || !same) return false;
    }
    return ia == ra.end() && ib == rb.end();
}

// ---------------------------------------------------------------------------
// Named data.
static std::wstring ReadName(IQnDbObject* o, bool owner) {
    // An object without the named value interface reads as an empty string.
    ComPtr<IQnNamedValue> v = QueryTo<IQnNamedValue>(o);
    if (!v) return {};
    qn::Bstr b;
    if (owner) v->get_Owner(b.Out()); else v->get_Name(b.Out());
    return b.Str();
}

// Looks up named data by owner and name together. A miss is S_FALSE, not an error, with data set
// to null and pos left unwritten, so callers test for S_OK before using the position.
HRESULT ExtFind(DbCore& c, BSTR owner, BSTR name, IQnDbObject** data, POSITION* pos) {
    if (data) *data = nullptr;
    if (!c.ext_) return S_FALSE;
    std::wstring ow = wstr(owner), nm = wstr(name);
    // Found through the collection's index, unless it holds named values of another
    // implementation (read one by one then).
    if (auto* coll = dynamic_cast<CNamedDataColl*>(c.ext_.Get());
        coll && coll->names_.Unkeyed(coll->list_.head()) == 0) {
        DbCore* f = coll->names_.Find(NamedDataKey(ow, nm), false, nullptr, coll->list_.head());
        // The name index yields an object, while callers need a position, so the list's own index
        // turns one into the other.
        QnPositionNode* n = f ? coll->list_.Find(f->Self()) : nullptr;
        if (!n) return S_FALSE;
        if (data) give(n->obj, data);
        if (pos) *pos = n;
        return S_OK;
    }
    auto items = qn::Items(c.ext_);
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (ReadName(*it, false) == nm && ReadName(*it, true) == ow) {
            if (data) it->CopyTo(data);
            if (pos) *pos = it.Position();
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT ExtAdd(DbCore& c, IQnDbObject* data) {
    if (!data) return E_POINTER;
    // This also holds a reference during the call, so data survives if it is itself the entry that
    // ExtRemove takes out below.
    ComPtr<IQnNamedValue> v = QueryTo<IQnNamedValue>(data);
    if (!v) return E_INVALIDARG;
    if (!c.ext_) {
        HRESULT hr = NewNamedDataColl(std::addressof(c.ext_));
        if (FAILED(hr)) return hr;
    }
    qn::Bstr ow, nm;
    v->get_Owner(ow.Out());
    v->get_Name(nm.Out());
    // An entry with the same owner and name is removed first, so adding replaces it and the new
    // one goes to the tail.
    ExtRemove(c, ow.Get(), nm.Get());
    if (DbCore* d = Core(data)) d->owner_ = c.Self();
    return c.ext_->AddTail(data, nullptr);
}

HRESULT ExtRemove(DbCore& c, BSTR owner, BSTR name) {
    POSITION pos = nullptr;
    if (ExtFind(c, owner, name, nullptr, &pos) != S_OK) return S_FALSE;
    return c.ext_->RemoveAt(pos);
}

HRESULT ExtColl(DbCore& c, IQnDbObjColl** coll) {
    if (!coll) return E_POINTER;
    // Asking for the collection creates it, so an object without named data yields an empty
    // collection.
    if (!c.ext_) {
        HRESULT hr = NewNamedDataColl(std::addressof(c.ext_));
        if (FAILED(hr)) return hr;
    }
    return give(c.ext_, coll);
}

HRESULT DbCore::CopyExtFrom(DbCore& src, MergeCtx* from) {
    // Named data is not undone item by item: what has no counterpart goes (into the
    // operation's spare objects, when it keeps them).
    MergeCtx ctx;
    // Only the spare store is passed on. The caller's lists of added and kept objects are not, so
    // changes to named data do not appear in them.
    if (from) ctx.spare = from->spare;
    if (!src.ext_) {
        if (ext_) {
            // Members go into the spare store before RemoveAll, so the store's references keep
            // them alive for a later merge to bring back.
            if (ctx.spare)
                for (auto* n = static_cast<CObjColl*>(ext_.Get())->list_.head(); n; n = n->next)
                    if (n->core) ctx.spare->insert_or_assign(n->core->pid_, ComPtr<IQnDbObject>(n->obj));
            ext_->RemoveAll();
        }
        return S_OK;
    }
    if (!ext_) {
        HRESULT hr = NewNamedDataColl(std::addressof(ext_));
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = MergeMembers(ext_, src.ext_, ctx, false);
    // Clones and returned spares need this object as their owner. The loop runs even when the
    // merge failed, since some members may have been added by then.
    for (auto* n = static_cast<CObjColl*>(ext_.Get())->list_.head(); n; n = n->next)
        if (n->core) n->core->owner_ = Self();
    return hr;
}

// Makes this object take over the state of src while keeping its own identity. Named data is
// copied only if the content was, but the status and the change notice follow in either case,
// because a failed copy may have altered part of the object.
HRESULT DbCore::TakeState(DbCore& src, MergeCtx& ctx, bool withStatus) {
    if (&src == this) return S_OK;
    HRESULT hr = TakeContent(src, ctx);
    if (SUCCEEDED(hr)) hr = CopyExtFrom(src, &ctx);
    if (withStatus) status_ = RestoredStatus(src.status_, status_);
    Changed();
    return hr;
}

namespace {

template <class Itf>
HRESULT MergeList(CollMethods<Itf>& dst, IQnDbObjColl* dstItf, IQnDbObjColl* src, MergeCtx& ctx, bool liveOnly) {
    ObjList& list = dst.list_;
    // A snapshot of the members before the merge, so that those appended later are not mistaken
    // for leavers.
    std::vector<QnPositionNode*> old;
    old.reserve(static_cast<size_t>(list.count()));
    std::unordered_map<LONG, QnPositionNode*> byPid, byOrigin;
    byPid.reserve(old.capacity());
    for (auto* n = list.head(); n; n = n->next) {
        old.push_back(n);
        if (DbCore* c = n->core) {
            byPid.emplace(c->pid_, n);
            // Indexed by the first origin only. If several members share it, emplace keeps the
            // earliest in list order.
            if (c->origin_[0]) byOrigin.emplace(c->origin_[0], n);
        }
    }
    std::unordered_set<QnPositionNode*> used;
    used.reserve(old.size());
    // Accepts a candidate only if it is not yet paired and has the same kind as the source.
    // Dereferencing core needs no check, as only nodes with a core enter the two maps.
    auto take = [&](const std::unordered_map<LONG, QnPositionNode*>& m, LONG key, DbCore* s) -> QnPositionNode* {
        if (!key) return nullptr;
        auto it = m.find(key);
        if (it == m.end() || used.count(it->second) || it->second->core->Kind() != s->Kind()) return nullptr;
        return it->second;
    };

    std::vector<QnPositionNode*> order;
    const DWORD want = liveOnly ? QNSTATUS_LIVE : 0;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(src, want)) {
        if (!o) break;
        DbCore* s = Core(o.Get());
        QnPositionNode* n = nullptr;
        if (s) {
            // The same object, a current member copied from it, or a current member it
            // (or one of its origins) was copied from.
            n = take(byPid, s->pid_, s);
            // An equal identifier counts only when it is the very same object; a different object
            // carrying that number must match through its origins instead. For example, source 5
            // finds member 12 whose first origin is 5, and source 12 with origin 5 finds member 5.
            if (n && n->core != s) n = nullptr;
            if (!n) n = take(byOrigin, s->pid_, s);
            for (LONG k : s->origin_)
                if (!n) n = take(byPid, k, s);
        }
        // Not a member: one the operation let go of comes back in place of a new copy.
        if (!n && s && ctx.spare) {
            // The source's own identifier is tried first, then its origins in their stored order.
            LONG keys[1 + DbCore::kOrigins] = {s->pid_};
            std::copy(s->origin_.begin(), s->origin_.end(), keys + 1);
            for (LONG k : keys) {
                auto it = k ? ctx.spare->find(k) : ctx.spare->end();
                if (it == ctx.spare->end()) continue;
                DbCore* back = Core(it->second.Get());
                // A spare that is already a member is passed over, so it does not enter the list
                // twice.
                if (!back || back->Kind() != s->Kind() || byPid.count(back->pid_)) continue;
                // The reference is moved out and the entry erased before TakeState runs, because a
                // nested merge shares this map and could invalidate the iterator.
                ComPtr<IQnDbObject> keep = std::move(it->second);
                ctx.spare->erase(it);
                // Appended at the tail for now; Relink gives it its final place.
                n = list.InsertBefore(nullptr, keep);
                dst.OnAdded(n);
                if (back != s) {
                    HRESULT hr = back->TakeState(*s, ctx, true);
                    if (FAILED(hr)) return hr;
                }
                used.insert(n);
                break;
            }
            if (n) {
                order.push_back(n);
                continue;
            }
        }
        if (n) {
            used.insert(n);
            // When both collections hold the same object there is nothing to copy.
            if (n->core != s) {
                HRESULT hr = n->core->TakeState(*s, ctx, true);
                if (FAILED(hr)) return hr;
            }
        } else {
            ComPtr<IQnDbObject> c;
            HRESULT hr = o->Clone(&c);
            if (FAILED(hr)) return hr;
            n = list.InsertBefore(nullptr, c);
            dst.OnAdded(n);
            // Records fresh clones only; objects returned from the spare store are not listed.
            if (ctx.added && dstItf) ctx.added->emplace_back(dstItf, c);
        }
        order.push_back(n);
    }

    // Members without a counterpart; kept ones follow the member they followed before.
    std::vector<QnPositionNode*> front;
    std::unordered_map<QnPositionNode*, std::vector<QnPositionNode*>> after;
    std::vector<QnPositionNode*> gone;
    QnPositionNode* kept = nullptr;
    // Walks the old order, remembering the last member that was matched. With old members A B C D
    // and a source matching C then A, B is filed after A and D after C, so the final order is C D
    // A B. Leavers ahead of any match go to the front.
    for (auto* n : old) {
        if (used.count(n)) {
            kept = n;
            continue;
        }
        if (!ctx.keepLeavers) {
            gone.push_back(n);
            if (ctx.spare && n->core) ctx.spare->insert_or_assign(n->core->pid_, ComPtr<IQnDbObject>(n->obj));
            continue;
        }
        if (n->core) {
            // Held by the operation that made it leave (not by every later one).
            if (ctx.kept && n->core->live()) ctx.kept->insert_or_assign(n->core->pid_, ComPtr<IQnDbObject>(n->obj));
            n->core->status_ = LeftStatus(n->core->status_);
        } else {
            n->obj->ClearStatus(QNSTATUS_LIVE);
        }
        (kept ? after[kept] : front).push_back(n);
    }
    for (auto* n : gone) {
        // Remove deletes the node and drops its reference, so the object is held and its core read
        // beforehand for OnRemoved.
        ComPtr<IQnDbObject> keep(n->obj);
        DbCore* core = n->core;
        list.Remove(n);
        dst.OnRemoved(keep, core);
    }
    // Front, matched and new members, and the leavers filed after them together cover each
    // remaining node once, which Relink depends on.
    std::vector<QnPositionNode*> seq = std::move(front);
    seq.reserve(static_cast<size_t>(list.count()));
    for (auto* n : order) {
        seq.push_back(n);
        if (after.empty()) continue;
        if (auto it = after.find(n); it != after.end()) seq.insert(seq.end(), it->second.begin(), it->second.end());
    }
    list.Relink(seq);
    return S_OK;
}

}  // namespace

HRESULT MergeMembers(IQnDbObjColl* to, IQnDbObjColl* from, MergeCtx& ctx, bool liveOnly) {
    if (!to || !from) return E_POINTER;
    // Needed because the fallback below empties the target first, which would empty the source as
    // well.
    if (to == from) return S_OK;
    // The two interfaces give unrelated CollMethods types, so each needs its own cast to reach the
    // list.
    if (auto* m = dynamic_cast<CollMethods<IQnDbObjMgr>*>(to)) return MergeList(*m, to, from, ctx, liveOnly);
    if (auto* c = dynamic_cast<CollMethods<IQnDbObjColl>*>(to)) return MergeList(*c, to, from, ctx, liveOnly);
    // A collection of another implementation: its members are replaced by copies.
    to->RemoveAll();
    // No pairing takes place on this path, so ctx is not consulted and members do not keep their
    // identity.
    const DWORD want = liveOnly ? QNSTATUS_LIVE : 0;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(from, want)) {
        if (!o) break;
        ComPtr<IQnDbObject> c;
        HRESULT hr = o->Clone(&c);
        if (FAILED(hr)) return hr;
        to->AddTail(c, nullptr);
    }
    return S_OK;
}

bool DbCore::SameExt(DbCore& other) {
    // A missing collection counts as zero, so it equals an empty one, which is what CopyExtFrom
    // leaves after clearing. Otherwise members are compared in order.
    LONG a = 0, b = 0;
    if (ext_) ext_->GetCount(&a);
    if (other.ext_) other.ext_->GetCount(&b);
    if (a != b) return false;
    if (a == 0) return true;
    auto ra = qn::Items(ext_), rb = qn::Items(other.ext_);
    for (auto ia = ra.begin(), ib = rb.begin(); ia != ra.end() && ib != rb.end(); ++ia, ++ib) {
        VARIANT_BOOL s = VARIANT_FALSE;
        if (!*ia || FAILED((*ia)->JudgeSame(*ib, &s)) || !s) return false;
    }
    return true;
}

}  // namespace qn::kernel::detail
