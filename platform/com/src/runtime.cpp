// Activation, ProgIDs, the global interface table and the thread locale.
#include <dlfcn.h>
#include <locale.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/registry.h"

// No COM state is kept per thread: these calls succeed and do nothing, and the activation code
// below does not check that they have run.
HRESULT CoInitialize(void*) { return S_OK; }
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

struct LoadedLibrary {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex& LibraryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, LoadedLibrary>& Libraries() {
    static auto* libs = new std::map<std::string, LoadedLibrary>;  // kept to the end of the process
    return *libs;
}

// ---------------------------------------------------------------------------
// The global interface table: cookies for interface pointers, so that code can keep an
// identifier instead of a pointer. One per process; it lives to the end of the process.
class GlobalInterfaceTable : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IGlobalInterfaceTable)) {
            *ppv = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The table is never destroyed, so the count is a fixed number and QueryInterface can hand out
    // the pointer without counting.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // The table takes a reference of its own, held until RevokeInterfaceFromGlobal, so the caller
    // may release its pointer.
    HRESULT RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) override {
        if (!cookie) return E_INVALIDARG;
        *cookie = 0;
        if (!unk) return E_INVALIDARG;
        return qn::ComGuard([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            DWORD c = next_;
            entries_[c] = Entry{unk, riid};  // first: a failing allocation changes nothing
            if (++next_ == 0) next_ = 1;
            unk->AddRef();
            *cookie = c;
        });
    }
    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
        IUnknown* unk = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            unk = it->second.unk;
            entries_.erase(it);
        }
        // Released after the lock is dropped: this may be the last reference, and a destructor
        // that uses the table would block on the mutex.
        unk->Release();
        return S_OK;
    }
    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        IUnknown* unk = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            unk = it->second.unk;
            // Taken under the lock, so a revoke on another thread cannot destroy the object before
            // QueryInterface runs. The interface handed out carries its own reference, so this one
            // is released afterwards.
            unk->AddRef();
        }
        HRESULT hr = unk->QueryInterface(riid, ppv);
        unk->Release();
        return hr;
    }

private:
    struct Entry {
        IUnknown* unk;
        IID iid;
    };
    std::mutex mutex_;
    std::unordered_map<DWORD, Entry> entries_;
    DWORD next_ = 1;
};

GlobalInterfaceTable& TheGlobalInterfaceTable() {
    static auto* git = new GlobalInterfaceTable;
    return *git;
}

// Opens a server library once per path and reuses it afterwards. The lock is held across dlopen so
// that two threads do not load the same path twice. Failures are not remembered, so a later call
// tries again.
HRESULT LoadServer(const std::string& path, LoadedLibrary* out) {
    std::lock_guard<std::mutex> lock(LibraryMutex());
    auto& libs = Libraries();
    auto it = libs.find(path);
    if (it != libs.end()) {
        *out = it->second;
        return S_OK;
    }
    // RTLD_NOW makes unresolved functions fail here and not at a later call. RTLD_LOCAL keeps one
    // server's exports apart from another's, which matters as servers export the same names.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return CO_E_DLLNOTFOUND;
    LoadedLibrary lib;
    lib.handle = h;
    lib.getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    lib.canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
    if (!lib.getClassObject) {
        dlclose(h);
        return CO_E_ERRORINDLL;
    }
    libs[path] = lib;
    *out = lib;
    return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    LoadedLibrary lib;
    HRESULT hr = qn::ComGuard([&] {
        std::wstring key = L"CLSID\\" + qn::GuidToString(clsid) + L"\\InprocServer32";
        auto path = qn::Registry::ClassesRoot().GetValue(key);
        if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
        return LoadServer(qn::ToUtf8(*path), &lib);
    });
    if (FAILED(hr)) return hr;
    // Called after LoadServer has let go of the lock, so a server may itself activate another
    // class from here.
    return lib.getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Answered before the registry lookup, so this class needs no registration.
    if (IsEqualCLSID(clsid, CLSID_StdGlobalInterfaceTable)) {
        if (outer) return CLASS_E_NOAGGREGATION;
        return TheGlobalInterfaceTable().QueryInterface(riid, ppv);
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> lock(LibraryMutex());
    auto& libs = Libraries();
    for (auto it = libs.begin(); it != libs.end();) {
        // A library without DllCanUnloadNow stays loaded. One that is closed must also leave the
        // map, or LoadServer would hand out its dead function pointers.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            dlclose(it->second.handle);
            it = libs.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {
// Follows CurVer until a key with a CLSID turns up: App.Doc without a CLSID but with CurVer
// App.Doc.2 is looked up as App.Doc.2 on the second step. A CLSID on the key itself wins over
// CurVer. The caller must rule out a null progid.
HRESULT ClassOfProgID(LPCOLESTR progid, CLSID* out) {
    auto& reg = qn::Registry::ClassesRoot();
    std::wstring name = progid;
    // A ProgID is a key directly under the root, so a backslash, which would reach deeper keys, is
    // refused here and in CurVer.
    if (name.empty() || name.find(L'\\') != std::wstring::npos) return CO_E_CLASSSTRING;
    // The limit ends loops such as A pointing to B and B back to A.
    for (int step = 0; step < 8; ++step) {
        if (!reg.KeyExists(name)) return CO_E_CLASSSTRING;
        if (auto text = reg.GetValue(name + L"\\CLSID")) {
            CLSID c{};
            if (!qn::ParseGuid(*text, &c)) return CO_E_CLASSSTRING;
            *out = c;
            return S_OK;
        }
        auto cur = reg.GetValue(name + L"\\CurVer");
        if (!cur || cur->empty() || cur->find(L'\\') != std::wstring::npos) return CO_E_CLASSSTRING;
        name = *cur;
    }
    return CO_E_CLASSSTRING;
}
}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out) {
    if (!progid || !out) return E_INVALIDARG;
    return qn::ComGuard([&] { return ClassOfProgID(progid, out); });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return qn::ComGuard([&] {
        auto v = qn::Registry::ClassesRoot().GetValue(L"CLSID\\" + qn::GuidToString(clsid) + L"\\ProgID");
        if (!v) return REGDB_E_CLASSNOTREG;
        // One more character for the terminating null: App.1 needs 6. The caller frees the buffer
        // with CoTaskMemFree.
        auto* s = static_cast<LPOLESTR>(CoTaskMemAlloc((v->size() + 1) * sizeof(OLECHAR)));
        if (!s) return E_OUTOFMEMORY;
        std::memcpy(s, v->c_str(), (v->size() + 1) * sizeof(OLECHAR));
        *out = s;
        return S_OK;
    });
}

// ---------------------------------------------------------------------------
namespace {
thread_local LCID tThreadLcid = LOCALE_SYSTEM_DEFAULT;
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}
}  // namespace

// Returns the identifier last accepted on this thread and does not ask the C library.
LCID GetThreadLocale() { return tThreadLcid; }

BOOL SetThreadLocale(LCID lcid) {
    // Every identifier the system uses maps to the C locale.
    if (lcid != LOCALE_SYSTEM_DEFAULT && lcid != LOCALE_USER_DEFAULT && lcid != 0x409 && lcid != 0) return FALSE;
    // uselocale with a null locale changes nothing and just reports the current one, so without
    // this test the call would claim a switch that did not happen.
    if (!CLocale()) return FALSE;
    // Affects the calling thread alone. The shared locale is not freed, since threads go on using
    // it after this call.
    uselocale(CLocale());
    tThreadLcid = lcid;
    return TRUE;
}
