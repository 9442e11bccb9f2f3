// Internal support of the kernel's COM objects: reference counting, the live-object
// counter, interface tables, BSTR helpers.
#pragma once

#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

#include <atomic>
#include <string>

namespace qn::kernel::detail {

extern std::atomic<long> g_liveObjects;

// Base of every kernel COM object: counts live objects; reference count starts at 0.
class KBase {
public:
    KBase() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
    KBase(const KBase&) = delete;
    KBase& operator=(const KBase&) = delete;
    virtual ~KBase() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }

protected:
    ULONG refs_ = 0;
};

template <class I, class T>
inline void* qi(REFIID riid, T* self) {
    return riid == QN_IID(I) ? static_cast<void*>(static_cast<I*>(self)) : nullptr;
}

inline BSTR bstr(const std::wstring& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }
inline std::wstring wstr(BSTR b) { return qn::ToWString(b); }
inline VARIANT_BOOL vb(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Hands out a new reference of p through out.
template <class T, class U>
inline HRESULT give(U* p, T** out) {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
}
template <class T, class U>
inline HRESULT give(const ComPtr<U>& p, T** out) {
    return give<T>(static_cast<T*>(p.Get()), out);
}

// Makes a new object of class C and queries it (a constructor that throws gives its
// HRESULT, as every kernel entry point does).
template <class C, class I>
inline HRESULT make(I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] {
        ComPtr<C> c(new C());
        return c->QueryInterface(QN_IID(I), reinterpret_cast<void**>(out));
    });
}

}  // namespace qn::kernel::detail

// IUnknown and IDispatch of a final kernel class; the class provides
// `void* Query(REFIID riid)` answering its interfaces (without AddRef).
#define QN_KERNEL_UNKNOWN                                                          \
    ULONG AddRef() override { return ++refs_; }                                    \
    ULONG Release() override {                                                     \
        ULONG r = --refs_;                                                         \
        if (r == 0) delete this;                                                   \
        return r;                                                                  \
    }                                                                              \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                     \
        if (!ppv) return E_POINTER;                                                \
        void* p = (riid == IID_IUnknown || riid == IID_IDispatch) ? QueryRoot() : Query(riid); \
        *ppv = p;                                                                  \
        if (!p) return E_NOINTERFACE;                                              \
        ++refs_;                                                                   \
        return S_OK;                                                               \
    }                                                                              \
    QN_IDISPATCH_NOTIMPL

// Root pointer of a class for IUnknown/IDispatch identity.
#define QN_KERNEL_ROOT(Itf) \
    void* QueryRoot() { return static_cast<IDispatch*>(static_cast<Itf*>(this)); }
