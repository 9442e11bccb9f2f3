#include "objects.h"

#include "serial.h"

#include <atomic>

namespace qn::kernel::detail {

std::atomic<long> g_liveObjects{0};
static LONG g_nextPid = 1;
LONG NewPID() { return g_nextPid++; }
void BumpPID(LONG seen) {
    if (seen >= g_nextPid) g_nextPid = seen + 1;
}

}  // namespace qn::kernel::detail

namespace qn::kernel::detail {

DbCore* Core(IUnknown* obj) {
    if (!obj) return nullptr;
    return dynamic_cast<DbCore*>(obj);
}

static std::unordered_map<LONG, DbCore*>& Registry() {
    static auto* r = new std::unordered_map<LONG, DbCore*>();
    return *r;
}
DbCore::DbCore() { Registry().emplace(pid_, this); }
DbCore::~DbCore() { Registry().erase(pid_); }
DbCore* FindPID(LONG pid) {
    auto& r = Registry();
    auto it = r.find(pid);
    return it == r.end() ? nullptr : it->second;
}

void DbCore::DetachExt(IQnDbObject* self) {
    if (!ext_) return;
    POSITION p = nullptr;
    ext_->GetHeadPosition(&p);
    while (p) {
        ComPtr<IQnDbObject> o;
        ext_->GetNext(&p, &o);
        if (DbCore* d = Core(o.Get()); d && d->owner_ == self) d->owner_ = nullptr;
    }
}

void DbCore::Write(Writer&, SaveContext&) {}
bool DbCore::Read(Reader&, LoadContext&) { return true; }

// ---------------------------------------------------------------------------
QnPositionNode* ObjList::InsertAfter(QnPositionNode* where, IQnDbObject* obj) {
    auto* n = new QnPositionNode;
    n->obj = obj;
    n->core = Core(obj);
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
    if (index_) index_->emplace(obj, n);
    return n;
}

QnPositionNode* ObjList::InsertBefore(QnPositionNode* where, IQnDbObject* obj) {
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
        auto range = index_->equal_range(n->obj);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == n) {
                index_->erase(it);
                break;
            }
    }
    IQnDbObject* o = n->obj;
    delete n;
    o->Release();
}

void ObjList::Replace(QnPositionNode* n, IQnDbObject* obj) {
    if (index_) {
        auto range = index_->equal_range(n->obj);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == n) {
                index_->erase(it);
                break;
            }
        index_->emplace(obj, n);
    }
    obj->AddRef();
    IQnDbObject* old = n->obj;
    n->obj = obj;
    n->core = Core(obj);
    old->Release();
}

void ObjList::Clear() {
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

void ObjList::Index() {
    index_ = std::make_unique<std::unordered_multimap<IQnDbObject*, QnPositionNode*>>();
    index_->reserve(static_cast<size_t>(count_) * 2 + 16);
    for (auto* n = head_; n; n = n->next) index_->emplace(n->obj, n);
}

QnPositionNode* ObjList::Find(IQnDbObject* obj) {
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
    std::swap(a->core, b->core);
}

// ---------------------------------------------------------------------------
HRESULT NewObjColl(ComPtr<IQnDbObjColl>* out) {
    auto* c = new (std::nothrow) CObjColl();
    if (!c) return E_OUTOFMEMORY;
    *out = c;
    return S_OK;
}

HRESULT NewObjMgr(IQnDbObject* owner, IQnDataBase* db, ComPtr<IQnDbObjMgr>* out) {
    auto* c = new (std::nothrow) CObjMgr();
    if (!c) return E_OUTOFMEMORY;
    c->mgrOwner_ = owner;
    c->mgrDb_ = db;
    *out = c;
    return S_OK;
}

HRESULT CloneMembers(IQnDbObjColl* from, IQnDbObjColl* to) {
    POSITION p = nullptr;
    from->GetHeadStatusPosition(QNSTATUS_LIVE, &p);
    while (p) {
        ComPtr<IQnDbObject> o, c;
        from->GetStatusNext(&p, QNSTATUS_LIVE, &o);
        HRESULT hr = o->Clone(&c);
        if (FAILED(hr)) return hr;
        to->AddTail(c, nullptr);
    }
    return S_OK;
}

bool SameMembers(IQnDbObjColl* a, IQnDbObjColl* b) {
    POSITION pa = nullptr, pb = nullptr;
    a->GetHeadStatusPosition(QNSTATUS_LIVE, &pa);
    b->GetHeadStatusPosition(QNSTATUS_LIVE, &pb);
    while (pa && pb) {
        ComPtr<IQnDbObject> oa, ob;
        a->GetStatusNext(&pa, QNSTATUS_LIVE, &oa);
        b->GetStatusNext(&pb, QNSTATUS_LIVE, &ob);
        VARIANT_BOOL same = VARIANT_FALSE;
        oa->JudgeSame(ob, &same);
        if (!same) return false;
    }
    return !pa && !pb;
}

// ---------------------------------------------------------------------------
// Named data.
static std::wstring ReadName(IQnDbObject* o, bool owner) {
    ComPtr<IQnNamedValue> v = QueryTo<IQnNamedValue>(o);
    if (!v) return {};
    BSTR b = nullptr;
    if (owner) v->get_Owner(&b); else v->get_Name(&b);
    std::wstring s = wstr(b);
    SysFreeString(b);
    return s;
}

HRESULT ExtFind(DbCore& c, BSTR owner, BSTR name, IQnDbObject** data, POSITION* pos) {
    if (data) *data = nullptr;
    if (!c.ext_) return S_FALSE;
    std::wstring ow = wstr(owner), nm = wstr(name);
    POSITION p = nullptr;
    c.ext_->GetHeadPosition(&p);
    while (p) {
        POSITION here = p;
        ComPtr<IQnDbObject> o;
        c.ext_->GetNext(&p, &o);
        if (ReadName(o, false) == nm && ReadName(o, true) == ow) {
            if (data) *data = o.Detach();
            if (pos) *pos = here;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT ExtAdd(DbCore& c, IQnDbObject* data) {
    if (!data) return E_POINTER;
    ComPtr<IQnNamedValue> v = QueryTo<IQnNamedValue>(data);
    if (!v) return E_INVALIDARG;
    if (!c.ext_) {
        HRESULT hr = NewObjColl(std::addressof(c.ext_));
        if (FAILED(hr)) return hr;
    }
    BSTR ow = nullptr, nm = nullptr;
    v->get_Owner(&ow);
    v->get_Name(&nm);
    ExtRemove(c, ow, nm);
    SysFreeString(ow);
    SysFreeString(nm);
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
    if (!c.ext_) {
        HRESULT hr = NewObjColl(std::addressof(c.ext_));
        if (FAILED(hr)) return hr;
    }
    return give(c.ext_, coll);
}

HRESULT DbCore::CopyExtFrom(DbCore& src) {
    if (ext_) ext_->RemoveAll();
    if (!src.ext_) return S_OK;
    if (!ext_) {
        HRESULT hr = NewObjColl(std::addressof(ext_));
        if (FAILED(hr)) return hr;
    }
    POSITION p = nullptr;
    src.ext_->GetHeadPosition(&p);
    while (p) {
        ComPtr<IQnDbObject> o, c;
        src.ext_->GetNext(&p, &o);
        HRESULT hr = o->Clone(&c);
        if (FAILED(hr)) return hr;
        if (DbCore* d = Core(c.Get())) d->owner_ = Self();
        ext_->AddTail(c, nullptr);
    }
    return S_OK;
}

bool DbCore::SameExt(DbCore& other) {
    LONG a = 0, b = 0;
    if (ext_) ext_->GetCount(&a);
    if (other.ext_) other.ext_->GetCount(&b);
    if (a != b) return false;
    if (a == 0) return true;
    POSITION pa = nullptr, pb = nullptr;
    ext_->GetHeadPosition(&pa);
    other.ext_->GetHeadPosition(&pb);
    while (pa && pb) {
        ComPtr<IQnDbObject> oa, ob;
        ext_->GetNext(&pa, &oa);
        other.ext_->GetNext(&pb, &ob);
        VARIANT_BOOL s = VARIANT_FALSE;
        oa->JudgeSame(ob, &s);
        if (!s) return false;
    }
    return true;
}

}  // namespace qn::kernel::detail
