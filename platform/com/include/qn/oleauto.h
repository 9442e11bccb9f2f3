// BSTR, VARIANT and SAFEARRAY.
#pragma once

#include "qn/com.h"

// ---------------------------------------------------------------------------
// BSTR: a length-prefixed, null-terminated wchar_t block; null and empty differ.
BSTR SysAllocString(const OLECHAR* s);
// Takes the length explicitly, so embedded nulls survive; qn::Bstr::CopyOut relies on a null
// result meaning that allocation failed, even for a zero length.
BSTR SysAllocStringLen(const OLECHAR* s, UINT len);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);  // 0 for null
HRESULT VarBstrCmp(BSTR a, BSTR b, LCID lcid, ULONG flags);  // VARCMP_* as HRESULT values

// These are all success codes, so FAILED() can't tell them apart: VARCMP_LT equals S_OK and
// VARCMP_EQ equals S_FALSE. Compare the result with the constants by value.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

// ---------------------------------------------------------------------------
// VARTYPE values and flags.
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    // A flag joined to an element type, not a type of its own: an array of VT_I4 has vt 0x2003.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct SAFEARRAY;

// vt selects the union member that is valid, and with it what VariantClear must release. A plain
// struct copy duplicates the pointer but not the ownership, so one of the two must then be reset
// with VariantInit, as qn::Variant does when it moves.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        BYTE bVal;
        signed char cVal;
        float fltVal;
        double dblVal;
        DATE date;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// Sets the type to VT_EMPTY without releasing anything, so it suits raw storage or a value whose
// contents have moved elsewhere.
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
// Clears dst before copying, so dst must already be initialised.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);

// ---------------------------------------------------------------------------
// SAFEARRAY.
struct SAFEARRAYBOUND {
    ULONG cElements;
    // Indices run from lLbound to lLbound + cElements - 1: a bound of 1 with 3 elements covers 1
    // to 3.
    LONG lLbound;
};

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    // One entry is already part of the struct, so an array of 3 dimensions needs room for 2 more.
    SAFEARRAYBOUND rgsabound[1];  // cDims entries; allocated to size
};

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array as well; each successful call needs a matching SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* lbound);
// Dimensions count from 1 and the bound is inclusive, so an empty dimension reports its lower
// bound minus 1.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* ubound);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* value);  // copies (AddRef/BSTR copy)
// For BSTR and interface elements, value is the pointer itself, whereas SafeArrayGetElement takes
// the address of a variable to receive it.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, void* value);  // copies
// Yields the element's own address, not a copy, so hold a lock while using it.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** element);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
HRESULT SafeArrayGetIID(SAFEARRAY* psa, GUID* iid);
HRESULT SafeArraySetIID(SAFEARRAY* psa, REFGUID iid);
