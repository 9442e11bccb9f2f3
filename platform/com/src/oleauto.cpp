// BSTR, VARIANT and SAFEARRAY.
#include "qn/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <new>

#include "qn/comapi.h"

// ---------------------------------------------------------------------------
// BSTR: an 8-byte header whose last 4 bytes hold the length in bytes, then the
// characters and a terminator. The BSTR points at the first character.
namespace {
// The length takes only the last 4 of these bytes; a header of 8 keeps the characters on an 8-byte
// boundary.
constexpr std::size_t kBstrHeader = 8;
// Keeps the byte length within its 32-bit field: with 4-byte characters the limit is 0x1FFFFFFF
// characters, or 0x7FFFFFFC bytes.
constexpr UINT kMaxBstrLen = (std::numeric_limits<std::uint32_t>::max() / sizeof(OLECHAR)) / 2;

BSTR AllocBstr(UINT len) {
    if (len > kMaxBstrLen) return nullptr;
    // For 3 characters of 4 bytes this is 8 + 4 * 4 = 24, and the stored length is 12, since the
    // terminator is not counted. The terminator itself comes from calloc's zeros.
    std::size_t bytes = kBstrHeader + (static_cast<std::size_t>(len) + 1) * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!block) return nullptr;
    std::uint32_t byteLen = static_cast<std::uint32_t>(len * sizeof(OLECHAR));
    std::memcpy(block + kBstrHeader - 4, &byteLen, 4);
    return reinterpret_cast<BSTR>(block + kBstrHeader);
}
}  // namespace

// Null stays null, while an empty string gets a real block of length 0. The text ends at the first
// NUL; use SysAllocStringLen to keep embedded ones.
BSTR SysAllocString(const OLECHAR* s) {
    if (!s) return nullptr;
    return SysAllocStringLen(s, static_cast<UINT>(std::wcslen(s)));
}

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
    BSTR b = AllocBstr(len);
    // With a null s the string has the requested length and is filled with zeros, ready for the
    // caller to write into.
    if (b && s) std::memcpy(b, s, len * sizeof(OLECHAR));
    return b;
}

void SysFreeString(BSTR s) {
    // The block begins at the header, so the pointer is moved back before it is freed. A pointer
    // that did not come from AllocBstr must not get here.
    if (s) std::free(reinterpret_cast<unsigned char*>(s) - kBstrHeader);
}

UINT SysStringLen(BSTR s) {
    if (!s) return 0;
    std::uint32_t byteLen;
    // The length is read from the header and not searched for, so embedded NULs count.
    std::memcpy(&byteLen, reinterpret_cast<unsigned char*>(s) - 4, 4);
    return byteLen / sizeof(OLECHAR);
}

// Compares character by character, and a shared prefix is decided by length, so "ab" comes before
// "abc". The result is a VARCMP code, not a plain success or failure, and the locale argument has
// no effect.
HRESULT VarBstrCmp(BSTR a, BSTR b, LCID, ULONG flags) {
    // A null BSTR compares as the empty string.
    UINT la = SysStringLen(a), lb = SysStringLen(b);
    bool ignoreCase = (flags & 1) != 0;  // NORM_IGNORECASE
    UINT n = la < lb ? la : lb;
    for (UINT i = 0; i < n; ++i) {
        wint_t ca = static_cast<wint_t>(a[i]), cb = static_cast<wint_t>(b[i]);
        if (ignoreCase) {
            ca = std::towlower(ca);
            cb = std::towlower(cb);
        }
        if (ca != cb) return ca < cb ? VARCMP_LT : VARCMP_GT;
    }
    if (la == lb) return VARCMP_EQ;
    return la < lb ? VARCMP_LT : VARCMP_GT;
}

// ---------------------------------------------------------------------------
// VARIANT.
void VariantInit(VARIANT* v) {
    // Overwrites without releasing, so it is for fresh memory; a VARIANT that owns something needs
    // VariantClear.
    if (!v) return;
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    HRESULT hr = S_OK;
    // A by-reference VARIANT does not own what it points to, so it is just reset.
    if (!(v->vt & VT_BYREF)) {
        // Arrays are told apart by the flag before the switch, because vt then also carries the
        // element type, as in VT_ARRAY | VT_BSTR, and would match no case.
        if (v->vt & VT_ARRAY) {
            hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr)) return hr;  // a locked array stays where it is
        } else {
            switch (v->vt) {
            case VT_BSTR: SysFreeString(v->bstrVal); break;
            case VT_UNKNOWN:
                if (v->punkVal) v->punkVal->Release();
                break;
            case VT_DISPATCH:
                if (v->pdispVal) v->pdispVal->Release();
                break;
            default: break;
            }
        }
    }
    VariantInit(v);
    return hr;
}

// The copy is completed in tmp before dst is cleared. A failed allocation therefore leaves dst
// intact, and src may even live inside something that dst owns.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (dst == src) return S_OK;
    VARIANT tmp;
    VariantInit(&tmp);
    // The plain copy is enough for numbers and by-reference values; the code below replaces owned
    // pointers with copies or adds a reference.
    tmp = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            tmp.parray = nullptr;
            if (src->parray) {
                HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
                if (FAILED(hr)) return hr;
            }
        } else {
            switch (src->vt) {
            case VT_BSTR:
                tmp.bstrVal = nullptr;
                if (src->bstrVal) {
                    tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                    if (!tmp.bstrVal) return E_OUTOFMEMORY;
                }
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                // Both interface kinds share one union slot, so AddRef through punkVal serves
                // VT_DISPATCH too.
                if (src->punkVal) src->punkVal->AddRef();
                break;
            default: break;
            }
        }
    }
    // This can fail when dst holds a locked array. dst then keeps its value and the finished copy
    // is released.
    HRESULT hr = VariantClear(dst);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *dst = tmp;
    return S_OK;
}

// ---------------------------------------------------------------------------
// SAFEARRAY. A 16-byte prefix before the descriptor holds the element IID
// (FADF_HAVEIID) or the element VARTYPE (FADF_HAVEVARTYPE). Bounds are stored with the
// rightmost dimension first, as index vectors are given (indices[0] is the rightmost).
namespace {
// FreeDescriptor and PrefixOf rely on this sitting directly before the descriptor. An element
// VARTYPE, when used, starts 4 bytes before the descriptor.
struct Prefix {
    GUID iid;
};
static_assert(sizeof(Prefix) == 16);

Prefix* PrefixOf(SAFEARRAY* psa) { return reinterpret_cast<Prefix*>(reinterpret_cast<unsigned char*>(psa) - sizeof(Prefix)); }

// The feature flags chosen here later decide how elements are released, copied, read and stored.
// For an unsupported type the outputs are not set.
bool ElementInfo(VARTYPE vt, ULONG* size, USHORT* features) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: *size = 1; *features = FADF_HAVEVARTYPE; return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: *size = 2; *features = FADF_HAVEVARTYPE; return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: *size = 4; *features = FADF_HAVEVARTYPE; return true;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE: *size = 8; *features = FADF_HAVEVARTYPE; return true;
    case VT_BSTR: *size = sizeof(BSTR); *features = FADF_BSTR | FADF_HAVEVARTYPE; return true;
    case VT_UNKNOWN: *size = sizeof(IUnknown*); *features = FADF_UNKNOWN | FADF_HAVEIID; return true;
    case VT_DISPATCH: *size = sizeof(IDispatch*); *features = FADF_DISPATCH | FADF_HAVEIID; return true;
    case VT_VARIANT: *size = sizeof(VARIANT); *features = FADF_VARIANT | FADF_HAVEVARTYPE; return true;
    default: return false;
    }
}

// Number of elements, or false on overflow.
bool ElementCount(SAFEARRAY* psa, std::size_t* count) {
    std::size_t n = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        std::size_t c = psa->rgsabound[d].cElements;
        // Tests by division before multiplying, so the product cannot wrap. A dimension with no
        // elements skips the division and makes the count 0.
        if (c != 0 && n > std::numeric_limits<std::size_t>::max() / c) return false;
        n *= c;
    }
    *count = n;
    return true;
}

void ReleaseElements(SAFEARRAY* psa) {
    std::size_t n = 0;
    if (!psa->pvData || !ElementCount(psa, &n)) return;
    if (psa->fFeatures & FADF_BSTR) {
        auto* p = static_cast<BSTR*>(psa->pvData);
        // Slots are set to null as they are released, so no stale pointer stays behind in the
        // data.
        for (std::size_t i = 0; i < n; ++i) SysFreeString(std::exchange(p[i], nullptr));
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = static_cast<IUnknown**>(psa->pvData);
        for (std::size_t i = 0; i < n; ++i)
            if (IUnknown* u = std::exchange(p[i], nullptr)) u->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* p = static_cast<VARIANT*>(psa->pvData);
        for (std::size_t i = 0; i < n; ++i) VariantClear(&p[i]);
    }
}

SAFEARRAY* AllocDescriptor(UINT dims) {
    // SAFEARRAY already contains one bound, hence dims - 1 extra ones; dims must be at least 1.
    // Zeroed memory gives a lock count of 0 and null data.
    std::size_t bytes = sizeof(Prefix) + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!block) return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + sizeof(Prefix));
    psa->cDims = static_cast<USHORT>(dims);
    return psa;
}

void FreeDescriptor(SAFEARRAY* psa) { std::free(reinterpret_cast<unsigned char*>(psa) - sizeof(Prefix)); }

// Turns an index vector into a byte offset. With stored bounds of 4 elements from 0 and 3 elements
// from 1, indices {2, 3} give 2 * 1 + 2 * 4 = 10, which is byte 80 for 8-byte elements.
HRESULT Offset(SAFEARRAY* psa, const LONG* indices, std::size_t* offset) {
    if (!psa || !indices) return E_INVALIDARG;
    std::size_t off = 0, stride = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[d];
        // Subtracts in 64 bits, since an index minus a negative lower bound can exceed a LONG.
        long long rel = static_cast<long long>(indices[d]) - b.lLbound;
        if (rel < 0 || rel >= static_cast<long long>(b.cElements)) return DISP_E_BADINDEX;
        off += static_cast<std::size_t>(rel) * stride;
        stride *= b.cElements;
    }
    *offset = off * psa->cbElements;
    return S_OK;
}
}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    ULONG size;
    USHORT features;
    if (dims == 0 || dims > 0xFFFF || !bounds || !ElementInfo(vt, &size, &features)) return nullptr;
    SAFEARRAY* psa = AllocDescriptor(dims);
    if (!psa) return nullptr;
    psa->fFeatures = features;
    psa->cbElements = size;
    // Callers list the leftmost dimension first, so the order is reversed: of three bounds,
    // bounds[0] lands in rgsabound[2].
    for (UINT i = 0; i < dims; ++i) psa->rgsabound[dims - 1 - i] = bounds[i];
    // The prefix holds either the IID or the type, matching the flag that ElementInfo set;
    // SafeArrayGetVartype and SafeArrayGetIID read it back.
    if (features & FADF_HAVEIID)
        PrefixOf(psa)->iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
    else
        std::memcpy(reinterpret_cast<unsigned char*>(psa) - 4, &vt, sizeof vt);
    std::size_t n = 0;
    // The order matters: the count must be valid before it is used, and the division rules out
    // overflow before n * size is compared with the limit of 2^40 bytes.
    if (!ElementCount(psa, &n) || n > std::numeric_limits<std::size_t>::max() / size ||
        n * size > (std::size_t{1} << 40)) {
        FreeDescriptor(psa);
        return nullptr;
    }
    // Zeroed memory makes each element valid from the start: null strings and interfaces, and
    // empty VARIANTs. An array without elements still gets a non-null data pointer.
    psa->pvData = std::calloc(n ? n : 1, size);
    if (!psa->pvData) {
        FreeDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count) {
    SAFEARRAYBOUND b{count, lbound};
    return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // A lock means that someone may hold a pointer into the data, so nothing is released.
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    // Elements go first, because releasing them needs both the data block and the bounds in the
    // descriptor.
    ReleaseElements(psa);
    std::free(psa->pvData);
    FreeDescriptor(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!psa) return S_OK;
    std::size_t n = 0;
    if (!ElementCount(psa, &n)) return E_INVALIDARG;
    SAFEARRAY* copy = AllocDescriptor(psa->cDims);
    if (!copy) return E_OUTOFMEMORY;
    // Carries over the element IID or type, which lies outside the SAFEARRAY structure itself.
    std::memcpy(reinterpret_cast<unsigned char*>(copy) - sizeof(Prefix),
                reinterpret_cast<unsigned char*>(psa) - sizeof(Prefix), sizeof(Prefix));
    // The dropped flags describe where the source's memory lives, and the copy is on the heap. Its
    // lock count starts at 0, whatever the source's is.
    copy->fFeatures = static_cast<USHORT>(psa->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED));
    copy->cbElements = psa->cbElements;
    for (USHORT d = 0; d < psa->cDims; ++d) copy->rgsabound[d] = psa->rgsabound[d];
    // Zero filling matters for the error paths below: SafeArrayDestroy can take a half-filled copy
    // because untouched slots are null or empty.
    copy->pvData = std::calloc(n ? n : 1, psa->cbElements ? psa->cbElements : 1);
    if (!copy->pvData) {
        FreeDescriptor(copy);
        return E_OUTOFMEMORY;
    }
    if (psa->pvData) {
        if (psa->fFeatures & FADF_BSTR) {
            auto* s = static_cast<BSTR*>(psa->pvData);
            auto* d = static_cast<BSTR*>(copy->pvData);
            for (std::size_t i = 0; i < n; ++i) {
                if (!s[i]) continue;
                d[i] = SysAllocStringLen(s[i], SysStringLen(s[i]));
                if (!d[i]) {
                    SafeArrayDestroy(copy);
                    return E_OUTOFMEMORY;
                }
            }
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            auto* s = static_cast<IUnknown**>(psa->pvData);
            auto* d = static_cast<IUnknown**>(copy->pvData);
            // Interfaces are shared, not duplicated: the copy holds its own reference to the same
            // object.
            for (std::size_t i = 0; i < n; ++i)
                if ((d[i] = s[i])) d[i]->AddRef();
        } else if (psa->fFeatures & FADF_VARIANT) {
            auto* s = static_cast<VARIANT*>(psa->pvData);
            auto* d = static_cast<VARIANT*>(copy->pvData);
            for (std::size_t i = 0; i < n; ++i) {
                HRESULT hr = VariantCopy(&d[i], &s[i]);
                if (FAILED(hr)) {
                    SafeArrayDestroy(copy);
                    return hr;
                }
            }
        } else {
            // The remaining element types own nothing, so their bytes can be copied in one go.
            std::memcpy(copy->pvData, psa->pvData, n * psa->cbElements);
        }
    }
    *out = copy;
    return S_OK;
}

// A lock is just a count that makes SafeArrayDestroy refuse; it does not keep other threads out.
// Each one needs its own SafeArrayUnlock.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks >= 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // Refuses an unmatched unlock, which would wrap the count and leave the array locked.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// On success the array stays locked until SafeArrayUnaccessData, so the pointer cannot be freed by
// SafeArrayDestroy meanwhile.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (!psa || !data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* lbound) {
    if (!psa || !lbound) return E_INVALIDARG;
    // Dimensions are numbered from 1, with 1 the leftmost, while storage is rightmost first: in a
    // three-dimensional array dimension 1 is rgsabound[2].
    if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
    *lbound = psa->rgsabound[psa->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* ubound) {
    if (!psa || !ubound) return E_INVALIDARG;
    if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
    // The bound is inclusive: 5 elements from 1 end at 5. A dimension without elements gives one
    // less than its lower bound, such as -1 for 0.
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - dim];
    *ubound = static_cast<LONG>(static_cast<long long>(b.lLbound) + static_cast<long long>(b.cElements) - 1);
    return S_OK;
}

// Gives a pointer into the array's own data and takes no lock, so it becomes invalid once the
// array is destroyed.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** element) {
    if (!element) return E_INVALIDARG;
    std::size_t off = 0;
    HRESULT hr = Offset(psa, indices, &off);
    if (FAILED(hr)) return hr;
    *element = static_cast<unsigned char*>(psa->pvData) + off;
    return S_OK;
}

// The caller receives its own copy and must dispose of it: free the string, release the interface
// or clear the VARIANT.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* value) {
    if (!value) return E_INVALIDARG;
    std::size_t off = 0;
    HRESULT hr = Offset(psa, indices, &off);
    if (FAILED(hr)) return hr;
    SafeArrayLock(psa);
    void* p = static_cast<unsigned char*>(psa->pvData) + off;
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = *static_cast<BSTR*>(p);
        BSTR copy = nullptr;
        if (s && !(copy = SysAllocStringLen(s, SysStringLen(s)))) hr = E_OUTOFMEMORY;
        else *static_cast<BSTR*>(value) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* u = *static_cast<IUnknown**>(p);
        if (u) u->AddRef();
        *static_cast<IUnknown**>(value) = u;
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* v = static_cast<VARIANT*>(value);
        // The target is treated as uninitialised memory, so whatever it held is overwritten and
        // not released.
        VariantInit(v);
        hr = VariantCopy(v, static_cast<VARIANT*>(p));
    } else {
        std::memcpy(value, p, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

// Strings and interfaces are passed directly as value, unlike SafeArrayGetElement, which takes the
// address of a variable. The array keeps its own copy or reference, so the caller still owns what
// it passed.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, void* value) {
    std::size_t off = 0;
    HRESULT hr = Offset(psa, indices, &off);
    if (FAILED(hr)) return hr;
    SafeArrayLock(psa);
    void* p = static_cast<unsigned char*>(psa->pvData) + off;
    if (psa->fFeatures & FADF_BSTR) {
        // value is the BSTR itself
        auto s = static_cast<BSTR>(value);
        BSTR copy = nullptr;
        // The new string is allocated before the old one is freed, so running out of memory leaves
        // the element unchanged. A null string is stored as null.
        if (s && !(copy = SysAllocStringLen(s, SysStringLen(s)))) {
            hr = E_OUTOFMEMORY;
        } else {
            SysFreeString(*static_cast<BSTR*>(p));
            *static_cast<BSTR*>(p) = copy;
        }
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        // value is the interface pointer itself
        auto* u = static_cast<IUnknown*>(value);
        // The new reference is taken before the old one is released; storing the same pointer
        // again could otherwise destroy the object in between.
        if (u) u->AddRef();
        if (IUnknown* old = std::exchange(*static_cast<IUnknown**>(p), u)) old->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        // Here value is an address that gets read, so null is an error, whereas a null string or
        // interface is a valid element.
        if (!value) hr = E_INVALIDARG;
        else hr = VariantCopy(static_cast<VARIANT*>(p), static_cast<VARIANT*>(value));
    } else {
        if (!value) hr = E_INVALIDARG;
        else std::memcpy(p, value, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!psa || !vt) return E_INVALIDARG;
    // The recorded type is preferred because the feature flags alone cannot tell types of equal
    // size apart, such as VT_I4 and VT_R4.
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        std::memcpy(vt, reinterpret_cast<unsigned char*>(psa) - 4, sizeof *vt);
        return S_OK;
    }
    if (psa->fFeatures & FADF_HAVEIID) {
        *vt = (psa->fFeatures & FADF_DISPATCH) ? VT_DISPATCH : VT_UNKNOWN;
        return S_OK;
    }
    // Without a recorded type or IID, the ownership flags still identify these four types; plain
    // data cannot be named and fails.
    if (psa->fFeatures & FADF_BSTR) *vt = VT_BSTR;
    else if (psa->fFeatures & FADF_DISPATCH) *vt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_UNKNOWN) *vt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_VARIANT) *vt = VT_VARIANT;
    else return DISP_E_BADVARTYPE;
    return S_OK;
}

HRESULT SafeArrayGetIID(SAFEARRAY* psa, GUID* iid) {
    if (!psa || !iid || !(psa->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
    *iid = PrefixOf(psa)->iid;
    return S_OK;
}

HRESULT SafeArraySetIID(SAFEARRAY* psa, REFGUID iid) {
    if (!psa || !(psa->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
    // Changes only the recorded IID; the stored pointers are not queried for the new interface.
    PrefixOf(psa)->iid = iid;
    return S_OK;
}
