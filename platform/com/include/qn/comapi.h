// The COM runtime functions: GUID text, task memory, pointer encoding, activation
// (CoCreateInstance through the registry and dlopen), ProgIDs and the global
// interface table.
#pragma once

#include <string>
#include <string_view>

#include "qn/com.h"

// ---------------------------------------------------------------------------
// Task memory (strings handed out by StringFromIID and ProgIDFromCLSID).
void* CoTaskMemAlloc(std::size_t cb);
void CoTaskMemFree(void* p);

// ---------------------------------------------------------------------------
// GUID text. The registry form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
// StringFromGUID2 writes it with its terminator and returns 39, or 0 when cchMax < 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buf, int cchMax);
// The returned string is freed with CoTaskMemFree.
HRESULT StringFromIID(REFIID iid, LPOLESTR* out);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out);
// Exactly the braced registry form (hex digits of either case), nothing before or after.
// CLSIDFromString also accepts a registered ProgID. Malformed text: CO_E_CLASSSTRING
// (CLSIDFromString) or E_INVALIDARG (IIDFromString); the text is never read past its
// terminator; *out is untouched on failure.
HRESULT CLSIDFromString(LPCOLESTR s, CLSID* out);
HRESULT IIDFromString(LPCOLESTR s, IID* out);
// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* out);

namespace qn {
std::wstring GuidToString(REFGUID guid);   // braced, upper case
std::string GuidToUtf8(REFGUID guid);      // braced, upper case
bool ParseGuid(std::wstring_view s, GUID* out);  // braced registry form only
bool ParseGuid(std::string_view s, GUID* out);
GUID NewGuid();

// UTF-8 at file and library boundaries.
std::string ToUtf8(std::wstring_view s);
std::wstring FromUtf8(std::string_view s);  // invalid sequences become U+FFFD
}  // namespace qn

// ---------------------------------------------------------------------------
// Pointer encoding: a pointer stored in a long-lived table is kept XOR-ed with a
// per-process random cookie, so a stray write cannot plant a usable pointer there.
void* EncodePointer(void* p);
void* DecodePointer(void* p);

// ---------------------------------------------------------------------------
// Activation.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();

// Finds HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, loads that library with dlopen
// (kept loaded until CoFreeUnusedLibraries finds it unloadable) and calls its
// DllGetClassObject. The runtime's own classes (the standard global interface table)
// need no registry entry. REGDB_E_CLASSNOTREG when the class is not registered,
// CO_E_DLLNOTFOUND when the library cannot be loaded, CO_E_ERRORINDLL when it has no
// DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
void CoFreeUnusedLibraries();

// HKEY_CLASSES_ROOT\<progid>\CLSID; a ProgID without "CLSID" but with "CurVer" is
// followed to its current version (at most a few steps, so a loop cannot hang).
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID; freed with CoTaskMemFree.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out);

// ---------------------------------------------------------------------------
// The global interface table.
struct IGlobalInterfaceTable : IUnknown {
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) = 0;
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) = 0;
};
QN_DEFINE_IID(IGlobalInterfaceTable, "{00000146-0000-0000-C000-000000000046}")
constexpr IID IID_IGlobalInterfaceTable = QN_IID(IGlobalInterfaceTable);
constexpr CLSID CLSID_StdGlobalInterfaceTable = qn::guid("{00000323-0000-0000-C000-000000000046}");

// ---------------------------------------------------------------------------
// Thread locale. LCIDs map to POSIX locales: LOCALE_SYSTEM_DEFAULT and
// LOCALE_USER_DEFAULT are the C locale (numbers are parsed and written in the C locale
// throughout); 0x409 is the C locale as well. SetThreadLocale switches the calling
// thread's locale with uselocale.
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID lcid);
