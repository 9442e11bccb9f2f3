// Internal support of the kernel's COM objects: the root of every kernel class, object
// creation, BSTR helpers.
//
// Kernel classes are written as every other COM class (qn/comobj.h): a root, the
// interfaces, an interface map, and qn::ComObject<C> as the object made:
//
//     class CFoo : public KObjectRoot, public IQnFoo {
//     public:
//         QN_BEGIN_INTERFACE_MAP(CFoo)
//             QN_INTERFACE_ENTRY(IQnFoo)
//             QN_INTERFACE_ENTRY2(IDispatch, IQnFoo)
//         QN_END_INTERFACE_MAP()
//         QN_IDISPATCH_NOTIMPL
//     };
//     NewObject<CFoo>()   // a ComObject<CFoo> with no reference yet
#pragma once

#include "qn/comtypes.h"
#include "pool.h"
#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

#include <atomic>
#include <string>
#include <type_traits>

namespace qn::kernel::detail {

extern std::atomic<long> g_liveObjects;

// The kernel's lock policy: every live kernel object counts once in the live-object
// counter (which tests check after each test) and locks no module; references are
// counted without atomics (the kernel runs on one thread).
// Kernel objects are made in the kernel's pool (pool.h).
using KernelPolicy = qn::LiveCountPolicy<g_liveObjects>;
class KObjectRoot : public qn::ComObjectRootEx<KernelPolicy>, public PoolAllocated {
protected:
    ~KObjectRoot() = default;
};

// A new object of class C, with no reference yet (as `new`: throws std::bad_alloc).
template <class C, class... A>
qn::ComObject<C>* NewObject(A&&... a) {
    return new qn::ComObject<C>(std::forward<A>(a)...);
}
// A held object of class C (ComObject<C> answers IUnknown unambiguously for a class with
// several interfaces).
template <class C>
using ObjectPtr = ComPtr<qn::ComObject<C>>;
// The same, null when it cannot be made.
template <class C, class... A>
qn::ComObject<C>* NewObjectNoThrow(A&&... a) noexcept {
    try {
        return new qn::ComObject<C>(std::forward<A>(a)...);
    } catch (...) {
        return nullptr;
    }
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

// Makes a new object of class C and queries it for I.
template <class C, class I>
inline HRESULT make(I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&]() -> HRESULT {
        ComPtr<qn::ComObject<C>> c(NewObject<C>());
        if constexpr (std::is_same_v<I, IUnknown>) {
            *out = c->GetUnknown();
            (*out)->AddRef();
            return S_OK;
        } else {
            return c->QueryInterface(QN_IID(I), reinterpret_cast<void**>(out));
        }
    });
}

}  // namespace qn::kernel::detail
