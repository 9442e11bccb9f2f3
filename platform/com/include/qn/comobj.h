// Object templates: the one way every COM class written in C++ gets its IUnknown (module
// objects, host kernel objects, storages, graphics devices, test objects).
//
// A class derives from a root and its interfaces, declares an interface map and leaves
// IUnknown to the templates:
//
//     class CFoo : public qn::ComObjectRoot, public IFoo, public IBar {
//     public:
//         QN_BEGIN_INTERFACE_MAP(CFoo)
//             QN_INTERFACE_ENTRY(IFoo)
//             QN_INTERFACE_ENTRY(IBar)
//         QN_END_INTERFACE_MAP()
//         HRESULT FinalConstruct();   // optional
//         void FinalRelease();        // optional
//     };
//
//     qn::CreateComInstance<CFoo>(outer, riid, ppv);   // plain or aggregated
//     new qn::ComObject<CFoo>(args...)                   // plain, no reference yet
//
// The first map entry is the object's identity (its IUnknown). Besides plain entries a map
// may hold QN_INTERFACE_ENTRY_FUNC(iid, Method) (a member HRESULT Method(REFIID, void**)
// answers; S_FALSE goes on to the next entry) and QN_INTERFACE_ENTRY_FUNC_BLIND(Method)
// (the same for any identifier not answered before it).
//
// Lock policy: what every live object of a class holds, and how its references are counted.
// The class chooses it with its root, qn::ComObjectRootEx<Policy>; qn::ComObjectRoot is the
// root with the ModuleLockPolicy. A policy has a reference-count type `Count` and static
// noexcept `Lock()` and `Unlock()`, called when an object starts and ends its life (a cached
// object: when its first reference beyond the cache's own is handed out and given back):
//   ModuleLockPolicy        one lock on the module of the binary that defines the class
//                           (qn::ThisModule(): each shared library and each executable has its
//                           own; a module may install its own module object with
//                           qn::SetThisModule); references counted atomically.
//   LiveCountPolicy<C, N>   one count in the library's own live counter C (an std::atomic
//                           integer that tests read), references counted with N (LONG for
//                           objects used on one thread, the default; std::atomic<LONG>).
//   NoLockPolicy            nothing: objects whose life holds no module (test doubles).
// LockServer(TRUE) on a class factory holds one module lock as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "qn/com.h"

#define QN_HIDDEN __attribute__((visibility("hidden")))

namespace qn {

// ---------------------------------------------------------------------------
// The module lock count.
class ComModuleBase {
public:
    ComModuleBase() = default;
    ComModuleBase(const ComModuleBase&) = delete;
    ComModuleBase& operator=(const ComModuleBase&) = delete;
    virtual ~ComModuleBase() = default;
    // Interlocked increment and decrement; both return the new count.
    virtual LONG Lock() { return lockCount_.fetch_add(1) + 1; }
    virtual LONG Unlock() { return lockCount_.fetch_sub(1) - 1; }
    virtual LONG GetLockCount() { return lockCount_.load(); }

protected:
    std::atomic<LONG> lockCount_{0};
};

namespace detail {
QN_HIDDEN inline ComModuleBase*& ThisModuleSlot() {
    static ComModuleBase* module = nullptr;
    return module;
}
QN_HIDDEN inline ComModuleBase& DefaultModule() {
    static ComModuleBase module;
    return module;
}
}  // namespace detail

// The module object of the calling binary (hidden: every binary has its own).
QN_HIDDEN inline ComModuleBase& ThisModule() {
    ComModuleBase* m = detail::ThisModuleSlot();
    return m ? *m : detail::DefaultModule();
}
// Installs (or, with null, removes) the calling binary's own module object.
QN_HIDDEN inline void SetThisModule(ComModuleBase* module) { detail::ThisModuleSlot() = module; }

// ---------------------------------------------------------------------------
// Lock policies. Their functions are hidden, so that each binary's objects lock that
// binary's own module.
struct ModuleLockPolicy {
    using Count = std::atomic<LONG>;
    QN_HIDDEN static void Lock() noexcept { ThisModule().Lock(); }
    QN_HIDDEN static void Unlock() noexcept { ThisModule().Unlock(); }
};

template <auto& Counter, class RefCount = LONG>
struct LiveCountPolicy {
    using Count = RefCount;
    QN_HIDDEN static void Lock() noexcept { Counter.fetch_add(1, std::memory_order_relaxed); }
    QN_HIDDEN static void Unlock() noexcept { Counter.fetch_sub(1, std::memory_order_relaxed); }
};

struct NoLockPolicy {
    using Count = LONG;
    static void Lock() noexcept {}
    static void Unlock() noexcept {}
};

// ---------------------------------------------------------------------------
// Interface maps.
struct InterfaceEntry {
    const IID* iid;                // null: any identifier (with query), or the end of the map
    IUnknown* (*cast)(void* self);  // self is the class's own this pointer; null when query answers
    HRESULT (*query)(void* self, REFIID riid, void** ppv) = nullptr;
};

namespace detail {
// Identifiers compared as two 64-bit words (the map walk compares many).
inline bool SameIid(REFIID a, REFIID b) noexcept {
    std::uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}
}  // namespace detail

// IUnknown::QueryInterface through a map (IID_IUnknown answers the first entry).
inline HRESULT QueryThroughMap(void* self, const InterfaceEntry* map, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (detail::SameIid(riid, IID_IUnknown)) {
        IUnknown* u = map[0].cast(self);
        u->AddRef();
        *ppv = u;
        return S_OK;
    }
    for (const InterfaceEntry* e = map; e->iid || e->query; ++e) {
        if (e->iid && !detail::SameIid(riid, *e->iid)) continue;
        if (e->query) {
            HRESULT hr = e->query(self, riid, ppv);
            if (hr != S_FALSE) return hr;
            *ppv = nullptr;
            continue;
        }
        IUnknown* u = e->cast(self);
        u->AddRef();
        *ppv = u;
        return S_OK;
    }
    return E_NOINTERFACE;
}

#define QN_BEGIN_INTERFACE_MAP(Class)                                                          \
    using QnMapClass = Class;                                                                  \
    IUnknown* GetUnknown() { return QnInterfaceMap()[0].cast(static_cast<QnMapClass*>(this)); } \
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {                                  \
        return ::qn::QueryThroughMap(static_cast<QnMapClass*>(this), QnInterfaceMap(), riid, ppv); \
    }                                                                                          \
    static const ::qn::InterfaceEntry* QnInterfaceMap() {                                      \
        static const ::qn::InterfaceEntry map[] = {
// An interface the class derives from.
#define QN_INTERFACE_ENTRY(Itf)                                                                       \
    {&QN_IID(Itf), [](void* self) -> IUnknown* { return static_cast<Itf*>(static_cast<QnMapClass*>(self)); }},
// Interface Itf reached through base Via (for an interface inherited along several paths).
#define QN_INTERFACE_ENTRY2(Itf, Via)                                                                  \
    {&QN_IID(Itf), [](void* self) -> IUnknown* {                                                       \
         return static_cast<Itf*>(static_cast<Via*>(static_cast<QnMapClass*>(self)));                   \
     }},
// An identifier answered by interface Via.
#define QN_INTERFACE_ENTRY_IID(iidValue, Via)                                                          \
    {&(iidValue), [](void* self) -> IUnknown* { return static_cast<Via*>(static_cast<QnMapClass*>(self)); }},
// An identifier answered by the member `HRESULT Method(REFIID, void**)` (S_FALSE: not here,
// the map goes on; it must AddRef what it hands out, as QueryInterface does).
#define QN_INTERFACE_ENTRY_FUNC(iidValue, Method)                                                      \
    {&(iidValue), nullptr,                                                                             \
     [](void* self, REFIID r, void** p) -> HRESULT { return static_cast<QnMapClass*>(self)->Method(r, p); }},
// The same for every identifier that reaches it.
#define QN_INTERFACE_ENTRY_FUNC_BLIND(Method)                                                          \
    {nullptr, nullptr,                                                                                 \
     [](void* self, REFIID r, void** p) -> HRESULT { return static_cast<QnMapClass*>(self)->Method(r, p); }},
#define QN_END_INTERFACE_MAP() \
    {nullptr, nullptr, nullptr} \
    }                          \
    ;                          \
    return map;                \
    }

// ---------------------------------------------------------------------------
// Base of every class: the reference count, the outer object when aggregated, and the
// construction hooks.
template <class Policy>
class ComObjectRootEx {
public:
    using LockPolicy = Policy;

    ComObjectRootEx() = default;
    ComObjectRootEx(const ComObjectRootEx&) = delete;
    ComObjectRootEx& operator=(const ComObjectRootEx&) = delete;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    ULONG InternalAddRef() { return static_cast<ULONG>(++ref_); }
    ULONG InternalRelease() { return static_cast<ULONG>(--ref_); }
    LONG RefCount() const { return static_cast<LONG>(ref_); }

    // The outer object when this one is aggregated, else null.
    IUnknown* OuterUnknown() const { return outer_; }

    // Set before an object is deleted, so that AddRef/Release pairs made while the
    // destructor runs cannot delete it a second time.
    static constexpr LONG kDestructionGuard = -(INT32_MAX / 2);

protected:
    ~ComObjectRootEx() = default;
    typename Policy::Count ref_{0};
    IUnknown* outer_ = nullptr;

    template <class>
    friend class ComObject;
    template <class>
    friend class ComContainedObject;
    template <class>
    friend class ComAggObject;
    template <class>
    friend class ComObjectCached;
};

using ComObjectRoot = ComObjectRootEx<ModuleLockPolicy>;

// ---------------------------------------------------------------------------
// The plain object: holds its policy's lock for its life, deletes itself on the last Release.
template <class Base>
class ComObject final : public Base {
    using Policy = typename Base::LockPolicy;

public:
    template <class... A>
    explicit ComObject(A&&... a) : Base(std::forward<A>(a)...) {
        Policy::Lock();
    }
    ~ComObject() {
        this->ref_ = Base::kDestructionGuard;
        this->FinalRelease();
        Policy::Unlock();
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        ULONG r = this->InternalRelease();
        if (r == 0) {
            this->ref_ = Base::kDestructionGuard;
            delete this;
        }
        return r;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->InternalQueryInterface(riid, ppv); }
    using IUnknown::QueryInterface;
};

// The contained part of an aggregated object: IUnknown goes to the outer object.
template <class Base>
class ComContainedObject final : public Base {
public:
    template <class... A>
    explicit ComContainedObject(IUnknown* outer, A&&... a) : Base(std::forward<A>(a)...) {
        this->outer_ = outer;
    }
    ULONG AddRef() override { return this->outer_->AddRef(); }
    ULONG Release() override { return this->outer_->Release(); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->outer_->QueryInterface(riid, ppv); }
    using IUnknown::QueryInterface;
};

// The aggregatable form: its own (non-delegating) IUnknown, holding the class as a
// contained object whose interfaces delegate IUnknown to the outer object.
template <class Base>
class ComAggObject final : public IUnknown, public ComObjectRootEx<typename Base::LockPolicy> {
    using Policy = typename Base::LockPolicy;
    using Root = ComObjectRootEx<Policy>;

public:
    template <class... A>
    explicit ComAggObject(IUnknown* outer, A&&... a) : contained_(outer, std::forward<A>(a)...) {
        Policy::Lock();
    }
    ~ComAggObject() {
        this->ref_ = Root::kDestructionGuard;
        contained_.FinalRelease();
        Policy::Unlock();
    }
    HRESULT FinalConstruct() { return contained_.FinalConstruct(); }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        ULONG r = this->InternalRelease();
        if (r == 0) {
            this->ref_ = Root::kDestructionGuard;
            delete this;
        }
        return r;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return contained_.InternalQueryInterface(riid, ppv);
    }
    using IUnknown::QueryInterface;
    Base& Contained() { return contained_; }

private:
    ComContainedObject<Base> contained_;
};

// ---------------------------------------------------------------------------
// Object creator: the plain form without an outer object, the aggregated one with it.
//  1. E_POINTER for a null out-pointer; *ppv := null.
//  2. Allocation and construction; an exception becomes E_OUTOFMEMORY.
//  3. FinalConstruct under a temporary reference; a failure (or an exception, reported
//     as E_OUTOFMEMORY) destroys the object and is returned.
//  4. QueryInterface for riid; a failure destroys the object and is returned.
// Asking an aggregated object for anything but IUnknown is refused by the class
// factory before this runs (CLASS_E_NOAGGREGATION); here it is refused the same way.
template <class T, class... A>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** ppv, A&&... args) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto finish = [&](auto* p) -> HRESULT {
        HRESULT hr;
        p->InternalAddRef();
        try {
            hr = p->FinalConstruct();
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
        p->InternalRelease();
        if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
        if (FAILED(hr)) {
            *ppv = nullptr;
            delete p;
        }
        return hr;
    };
    try {
        if (outer) return finish(new ComAggObject<T>(outer, std::forward<A>(args)...));
        return finish(new ComObject<T>(std::forward<A>(args)...));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Makes a plain object and hands back the class pointer with one reference
// (for objects the code itself creates and keeps).
template <class T, class... A>
HRESULT CreateComObject(ComObject<T>** out, A&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComObject<T>* p = nullptr;
    try {
        p = new ComObject<T>(std::forward<A>(args)...);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr;
    p->InternalAddRef();
    try {
        hr = p->FinalConstruct();
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        p->InternalRelease();
        delete p;
        return hr;
    }
    *out = p;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Cached object: the cache's own reference holds no lock; the first reference handed out
// beyond it takes the policy's lock, and dropping back to the cache's alone gives it back.
template <class Base>
class ComObjectCached final : public Base {
    using Policy = typename Base::LockPolicy;

public:
    template <class... A>
    explicit ComObjectCached(A&&... a) : Base(std::forward<A>(a)...) {}
    ~ComObjectCached() {
        this->ref_ = Base::kDestructionGuard;
        this->FinalRelease();
    }
    ULONG AddRef() override {
        ULONG r = this->InternalAddRef();
        if (r == 2) Policy::Lock();
        return r;
    }
    ULONG Release() override {
        ULONG r = this->InternalRelease();
        if (r == 0) {
            this->ref_ = Base::kDestructionGuard;
            delete this;
        } else if (r == 1) {
            Policy::Unlock();
        }
        return r;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->InternalQueryInterface(riid, ppv); }
    using IUnknown::QueryInterface;
};

// ---------------------------------------------------------------------------
// The class factory of one class: CreateInstance hands the request to the class's
// object creator; LockServer changes the module lock count.
using ObjectCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

class ComClassFactory : public ComObjectRoot, public IClassFactory {
public:
    explicit ComClassFactory(ObjectCreator creator) : creator_(creator) {}
    QN_BEGIN_INTERFACE_MAP(ComClassFactory)
        QN_INTERFACE_ENTRY(IClassFactory)
    QN_END_INTERFACE_MAP()

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        if (!creator_) return E_UNEXPECTED;
        return creator_(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) ThisModule().Lock();
        else ThisModule().Unlock();
        return S_OK;
    }

private:
    ObjectCreator creator_;
};

// Class-factory creator of a class table entry: makes the cached factory for creator and
// queries it for riid (the table asks for IUnknown and keeps that reference as the
// cache's own). A failure to allocate answers E_OUTOFMEMORY and nothing is made.
inline HRESULT CreateCachedClassFactory(ObjectCreator creator, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComObjectCached<ComClassFactory>* f = nullptr;
    try {
        f = new ComObjectCached<ComClassFactory>(creator);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The first reference is the cache's own; a successful query adds one, which the
    // Release drops again. A failed query adds none, so the Release destroys the factory.
    f->InternalAddRef();
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    if (FAILED(hr)) {
        *ppv = nullptr;
        return hr;
    }
    return S_OK;
}

}  // namespace qn
