// COM basics for the Linux build: the types, codes and interfaces that the host and
// the module exchange. Interfaces are abstract classes in the global namespace, as the
// host's own headers would declare them; ownership goes through ComPtr.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

// ---------------------------------------------------------------------------
// Fixed-width Windows-style types (LONG/ULONG/DWORD/BOOL are 32-bit everywhere).
using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using LCID = DWORD;
using DATE = double;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
// All sixteen bits are set, so VARIANT_TRUE is not equal to TRUE, which is 1. Compare against
// VARIANT_FALSE to test such a flag.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---------------------------------------------------------------------------
// HRESULT codes.
constexpr HRESULT S_OK = 0;
// A success code although it reads like a failure: SUCCEEDED(S_FALSE) is true. Code that must tell
// the two apart compares with S_OK, as HighlightDbObject does with the result of Find.
constexpr HRESULT S_FALSE = 1;
// The literal is unsigned because it does not fit a 32-bit signed integer. The cast turns
// 0x80004001 into -2147467263, and that negative sign is what marks a failure.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// The 0x8007 codes wrap a Win32 error number in their low 16 bits: here 5, access denied, and in
// E_INVALIDARG 0x57, which is 87.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
// In the 0x8003 group the high half names the storage facility and the low half the error, here 2
// for a file not found.
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);

// Only the sign is tested, so S_OK (0) and S_FALSE (1) both pass while E_FAIL, with its top bit
// set, does not.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---------------------------------------------------------------------------
// GUIDs. Binary layout is the Windows one (Data1..Data4), so comparing the 16 bytes
// compares identifiers.
struct GUID {
    // The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them. The memcmp in
    // IsEqualGUID relies on this, so a changed field type would break identifier comparison.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field because memcmp cannot run in a constant expression; this form works at
// compile time as well as at run time.
constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// Gives the same answer as operator== but is for run time only.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

namespace qn {
namespace detail {
constexpr int hexval(char c) {
    // Reaching the throw during constant evaluation is a compile error, so a bad digit in an
    // identifier constant stops the build. Evaluated at run time it would throw a const char*.
    return (c >= '0' && c <= '9') ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : throw "bad hex digit in GUID literal";
}
constexpr std::uint64_t hexn(const char* s, int n) {
    std::uint64_t v = 0;
    // The leftmost digit is the most significant: "0146" with n = 4 gives 1, 20, then 326. Up to
    // 16 digits fit in the result, and guid() asks for at most 8.
    for (int i = 0; i < n; ++i) v = v * 16 + static_cast<std::uint64_t>(hexval(s[i]));
    return v;
}
}  // namespace detail

// Compile-time GUID from "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional).
template <std::size_t N>
constexpr GUID guid(const char (&s)[N]) {
    const char* p = s;
    // Skipping the brace lets the offsets below be the same for both spellings.
    if (p[0] == '{') ++p;
    // The dashes at 8, 13, 18 and 23 close groups of 8, 4, 4 and 4 digits, so the groups start at
    // 0, 9, 14, 19 and 24. A misplaced dash in a constexpr use fails to compile.
    if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') throw "malformed GUID literal";
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(detail::hexn(p, 8));
    g.Data2 = static_cast<std::uint16_t>(detail::hexn(p + 9, 4));
    g.Data3 = static_cast<std::uint16_t>(detail::hexn(p + 14, 4));
    // Data4 is filled byte by byte in text order, unlike the three integers before it. For
    // "C000-000000000046" it becomes C0, 00, five more zero bytes and 46.
    g.Data4[0] = static_cast<std::uint8_t>(detail::hexn(p + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(detail::hexn(p + 21, 2));
    // The six bytes after the last dash: i = 0 reads digits 24 and 25, i = 5 reads 34 and 35.
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(detail::hexn(p + 24 + 2 * i, 2));
    return g;
}

// Interface identifier of an interface type: specialised by QN_DEFINE_IID.
template <class T>
struct iid_traits;

}  // namespace qn

// Declares the identifier of an interface: QN_DEFINE_IID(IQnFoo, "{...}") after the
// interface's declaration (or a forward declaration). QN_IID(IQnFoo) names it.
#define QN_DEFINE_IID(Itf, str)                                  \
    template <>                                                  \
    struct qn::iid_traits<Itf> {                                 \
        static constexpr GUID value = qn::guid(str);             \
    };
// iid_traits is only declared in general, so naming an interface that has no QN_DEFINE_IID is a
// compile error. The value is a static object, so interface maps can keep its address.
#define QN_IID(Itf) (::qn::iid_traits<Itf>::value)

constexpr GUID GUID_NULL{};
constexpr IID IID_NULL{};
constexpr CLSID CLSID_NULL{};

// ---------------------------------------------------------------------------
// The root interfaces.
struct IUnknown {
    // These three virtual functions come first in every interface, and their order is part of the
    // binary contract between host and module. Do not reorder them or insert others. A successful
    // query hands out a reference that the caller must release.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    // The object may be destroyed by this call, so the pointer must not be used afterwards unless
    // another reference is held.
    virtual ULONG Release() = 0;

    // Takes the identifier from the pointer's type, so the two cannot disagree. A class that
    // overrides QueryInterface hides this overload, which is why the object templates bring it
    // back with a using declaration.
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(QN_IID(Q), reinterpret_cast<void**>(pp));
    }

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so
    // lifetime goes through Release, and no destructor entry appears in the virtual table.
    ~IUnknown() = default;
};
QN_DEFINE_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}")
constexpr IID IID_IUnknown = QN_IID(IUnknown);

struct IClassFactory : IUnknown {
    // A non-null outer asks for aggregation. In that case riid must be IUnknown, and
    // ComClassFactory answers CLASS_E_NOAGGREGATION for anything else.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    // A nonzero argument takes one lock and zero gives one back, so calls must be paired.
    virtual HRESULT LockServer(BOOL lock) = 0;
};
QN_DEFINE_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}")
constexpr IID IID_IClassFactory = QN_IID(IClassFactory);

struct ITypeInfo;
// Dual interfaces derive from IDispatch; no automation is served here, so the four
// methods answer E_NOTIMPL (GetTypeInfoCount answers 0).
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, LONG* ids) = 0;
    virtual HRESULT Invoke(LONG id, REFIID riid, LCID lcid, WORD flags, void* params, void* result,
                           void* excepinfo, UINT* argerr) = 0;
};
QN_DEFINE_IID(IDispatch, "{00020400-0000-0000-C000-000000000046}")
constexpr IID IID_IDispatch = QN_IID(IDispatch);

// Default IDispatch bodies for a dual interface implementation.
#define QN_IDISPATCH_NOTIMPL                                                                        \
    HRESULT GetTypeInfoCount(UINT* c) override {                                                    \
        if (!c) return E_POINTER;                                                                   \
        *c = 0;                                                                                     \
        return S_OK;                                                                                \
    }                                                                                               \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                     \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, LONG*) override { return E_NOTIMPL; }      \
    HRESULT Invoke(LONG, REFIID, LCID, WORD, void*, void*, void*, UINT*) override { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// Streams.
union LARGE_INTEGER {
    // Only the 64-bit member exists here; code written for the Windows LowPart and HighPart
    // members has to use QuadPart.
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    ULONGLONG QuadPart;
};
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

struct ISequentialStream : IUnknown {
    // Fewer bytes than asked for can still come with a success code, so a caller checks the count
    // as well as the HRESULT.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* read) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* written) = 0;
};
QN_DEFINE_IID(ISequentialStream, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}")

struct IStream : ISequentialStream {
    // The move is signed, so it can go backwards from the current position or the end. Moving by 0
    // from STREAM_SEEK_CUR reports the current position.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newpos) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    // The clone has a seek position of its own but shares the bytes with the original.
    virtual HRESULT Clone(IStream** out) = 0;
    // Size of the stream in bytes (stands in for Stat's cbSize).
    virtual HRESULT GetSize(ULARGE_INTEGER* size) = 0;
};
QN_DEFINE_IID(IStream, "{0000000C-0000-0000-C000-000000000046}")
constexpr IID IID_IStream = QN_IID(IStream);

// ---------------------------------------------------------------------------
// ComPtr: owning smart pointer for COM interfaces.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Implicit, so a raw pointer can be returned or stored where a ComPtr is expected, as
    // drags_.push_back(obj) does. For a reference already owned use Adopt or Attach, or the count
    // stays one too high.
    ComPtr(T* p) noexcept : p_(p) {  // adds a reference
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
    // The reference changes hands without touching the count, and the source is left null.
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // Converts between related interface types with a static_cast and adds a reference. It does
    // not call QueryInterface; unrelated interfaces need As or QueryTo.
    template <class U>
    ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& o) noexcept {
        // The temporary adds its reference before the old one is released. Assigning a pointer to
        // itself therefore takes a count of 1 to 2 and back to 1, and never through 0.
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) noexcept {
        // The new pointer is referenced first here too, which matters when p is kept alive only by
        // the object being replaced.
        ComPtr(p).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr Adopt(T* p) noexcept {
        ComPtr c;
        // Writing p_ directly bypasses the constructor's AddRef: a count of 1 on entry is still 1
        // afterwards.
        c.p_ = p;
        return c;
    }
    // p must bring a reference of its own, even if it equals the pointer already held, because the
    // held reference is released before p is stored.
    void Attach(T* p) noexcept {
        Reset();
        p_ = p;
    }
    // The caller becomes the owner and must release the pointer; the destructor then finds null.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Reset() noexcept {
        // The member is cleared before Release runs. Release can destroy an object whose
        // destructor reaches this same ComPtr, and a nested Reset then finds null instead of
        // releasing twice.
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    // The result is borrowed: it adds no reference and is good only while something still holds
    // the object.
    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Lets a ComPtr be passed where a raw interface pointer is expected, as in HandleObject(d,
    // on), again without adding a reference.
    operator T*() const noexcept { return p_; }

    // Releases what is held and returns the address to receive a new reference.
    T** operator&() noexcept {
        // Resetting first keeps an earlier reference from being lost when the callee overwrites
        // the slot, and leaves null if the callee writes nothing. Since & has this effect, the
        // address of the ComPtr itself needs std::addressof.
        Reset();
        return &p_;
    }
    // Nothing is released here, so writing a new pointer through the result while one is held
    // loses the old reference.
    T** GetAddressOf() noexcept { return &p_; }
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &p_;
    }
    void** ReleaseAndGetVoid() noexcept {
        Reset();
        // The callee must store a pointer of exactly type T, so the identifier passed along with
        // it has to be T's own.
        return reinterpret_cast<void**>(&p_);
    }

    // Hands out a new reference.
    HRESULT CopyTo(T** out) const noexcept {
        if (!out) return E_POINTER;
        *out = p_;
        // An empty ComPtr stores null in *out and still returns S_OK, so the caller tests the
        // pointer and not just the code.
        if (p_) p_->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT As(ComPtr<Q>* out) const noexcept {
        // Returns before out is touched, so it keeps what it held. Past this point out is released
        // first, and a query that fails leaves it null. out itself must not be null.
        if (!p_) return E_POINTER;
        return p_->QueryInterface(QN_IID(Q), out->ReleaseAndGetVoid());
    }
    // For callers that need only the pointer: an empty source and a refused interface both give
    // null, and the error code is lost.
    template <class Q>
    ComPtr<Q> As() const noexcept {
        ComPtr<Q> q;
        if (p_) p_->QueryInterface(QN_IID(Q), q.ReleaseAndGetVoid());
        return q;
    }

private:
    T* p_ = nullptr;
};

// Queries any interface pointer for Q; null on failure.
template <class Q, class T>
ComPtr<Q> QueryTo(T* p) {
    ComPtr<Q> q;
    // The new reference goes straight into q, which owns it. Accepting a null p lets a lookup feed
    // its result in unchecked, as DftSession does when GetSession produces nothing.
    if (p) p->QueryInterface(QN_IID(Q), q.ReleaseAndGetVoid());
    return q;
}

// ---------------------------------------------------------------------------
// Further codes used by the runtime.
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);  // registrar script error
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_IIDSTRING = static_cast<HRESULT>(0x800401F4u);
constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000Bu);
