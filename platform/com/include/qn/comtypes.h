// Owning value types for BSTR and VARIANT, and the guard that keeps exceptions inside a
// COM boundary.
//
//   qn::Bstr     owns one BSTR (null and empty stay apart). Out-parameters are filled
//                through Out(); Detach() hands the string on; Str() reads it as text;
//                Copy() copies a borrowed BSTR; BstrView() and ToWString() read one.
//   qn::Variant  owns one VARIANT and clears it when it goes.
//   qn::ComGuard runs a body and turns std::bad_alloc into E_OUTOFMEMORY and any other
//                exception into E_FAIL; the body returns an HRESULT (or nothing: S_OK).
//                Every COM method that allocates and every framework hook is written as
//                    return qn::ComGuard([&] { ...; return S_OK; });
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qn/com.h"
#include "qn/oleauto.h"

namespace qn {

// The text of a borrowed BSTR, as a view or as a copy (null reads as empty).
inline std::wstring_view BstrView(BSTR b) noexcept {
    return b ? std::wstring_view(b, SysStringLen(b)) : std::wstring_view();
}
inline std::wstring ToWString(BSTR b) { return std::wstring(BstrView(b)); }

class Bstr {
public:
    Bstr() noexcept = default;
    // A copy of the text (an allocation failure throws std::bad_alloc).
    explicit Bstr(std::wstring_view s) : b_(Alloc(s)) {}
    explicit Bstr(const wchar_t* s) : b_(s ? Alloc(std::wstring_view(s)) : nullptr) {}
    Bstr(const Bstr& o) : b_(o.b_ ? Alloc(o.View()) : nullptr) {}
    Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr& operator=(Bstr o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }

    // A copy of a borrowed BSTR: null stays null, embedded nulls are kept.
    static Bstr Copy(BSTR b) { return b ? Bstr(BstrView(b)) : Bstr(); }
    // Takes over a BSTR the caller owns.
    static Bstr Adopt(BSTR b) noexcept {
        Bstr r;
        r.b_ = b;
        return r;
    }
    // Frees what is held and returns the address for an out-parameter.
    BSTR* Out() noexcept {
        Reset();
        return &b_;
    }
    BSTR Detach() noexcept { return std::exchange(b_, nullptr); }
    void Reset() noexcept { SysFreeString(std::exchange(b_, nullptr)); }

    BSTR Get() const noexcept { return b_; }
    bool IsNull() const noexcept { return b_ == nullptr; }
    UINT Length() const noexcept { return SysStringLen(b_); }
    std::wstring_view View() const noexcept { return BstrView(b_); }
    std::wstring Str() const { return std::wstring(View()); }

    // A new BSTR copy for an out-parameter; E_POINTER for null, E_OUTOFMEMORY when the
    // copy cannot be made (*out is null then). An empty source gives an empty string.
    static HRESULT CopyOut(std::wstring_view s, BSTR* out) noexcept {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    static BSTR Alloc(std::wstring_view s) {
        BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        if (!b) throw std::bad_alloc();
        return b;
    }
    BSTR b_ = nullptr;
};


class Variant {
public:
    Variant() noexcept { VariantInit(&v_); }
    Variant(const Variant& o) {
        VariantInit(&v_);
        HRESULT hr = VariantCopy(&v_, &o.v_);
        if (FAILED(hr)) throw std::bad_alloc();
    }
    Variant(Variant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
    ~Variant() { VariantClear(&v_); }
    Variant& operator=(Variant o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }

    static Variant FromLong(LONG l) noexcept {
        Variant r;
        r.v_.vt = VT_I4;
        r.v_.lVal = l;
        return r;
    }
    static Variant FromDouble(double d) noexcept {
        Variant r;
        r.v_.vt = VT_R8;
        r.v_.dblVal = d;
        return r;
    }
    static Variant FromBool(bool b) noexcept {
        Variant r;
        r.v_.vt = VT_BOOL;
        r.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    static Variant FromString(std::wstring_view s) {
        Variant r;
        r.v_.bstrVal = Bstr(s).Detach();
        r.v_.vt = VT_BSTR;
        return r;
    }
    // Adds a reference to p.
    static Variant FromUnknown(IUnknown* p) noexcept {
        Variant r;
        r.v_.vt = VT_UNKNOWN;
        r.v_.punkVal = p;
        if (p) p->AddRef();
        return r;
    }
    // Takes over the array.
    static Variant FromArray(VARTYPE elementType, SAFEARRAY* sa) noexcept {
        Variant r;
        r.v_.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
        r.v_.parray = sa;
        return r;
    }
    // Takes over a VARIANT the caller owns (and leaves it empty).
    static Variant Adopt(VARIANT& v) noexcept {
        Variant r;
        r.v_ = v;
        VariantInit(&v);
        return r;
    }

    // Clears what is held and returns the address for an out-parameter.
    VARIANT* Out() noexcept {
        VariantClear(&v_);
        return &v_;
    }
    VARIANT* Get() noexcept { return &v_; }
    const VARIANT* Get() const noexcept { return &v_; }
    VARIANT& operator*() noexcept { return v_; }
    const VARIANT& operator*() const noexcept { return v_; }
    VARIANT* operator->() noexcept { return &v_; }
    const VARIANT* operator->() const noexcept { return &v_; }
    VARTYPE Type() const noexcept { return v_.vt; }
    void Clear() noexcept { VariantClear(&v_); }
    // Moves the value into a caller's VARIANT (which must be empty or cleared).
    void Detach(VARIANT* out) noexcept {
        *out = v_;
        VariantInit(&v_);
    }

private:
    VARIANT v_;
};

// Runs body, keeping every exception inside: std::bad_alloc gives E_OUTOFMEMORY, anything
// else E_FAIL. A body returning void gives S_OK.
template <class F>
HRESULT ComGuard(F&& body) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace qn
