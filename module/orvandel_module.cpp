/*
 * Locates the shared library on disk, hands out class factories and runs registration in both
 * directions. The globals build on each other: the COM module record copies its instance from the
 * module state, and the module object then walks the class table through the record's bounds, so
 * their construction order matters. Registration turns a compiled-in text resource into a script
 * run with the module path and APPID filled in. One mutex in the record covers creation of
 * factories, creation of the global interface table pointer and type library work.
 */
#include "module/orvandel_module.h"

#include <dlfcn.h>
#include <locale.h>

#include <climits>
#include <cstdlib>

#include "module/class_ids.h"
#include "module/module_resources.h"
#include "qn/typelib.h"

namespace {
// HRESULT of a missing resource (the Win32 "resource name not found" error).
constexpr HRESULT kResourceNotFound = static_cast<HRESULT>(0x80070716u);

// Only its address is used: dladdr maps it to the image containing it, which is this module.
// Internal linkage keeps another library's symbol from taking its place.
int AnchorSymbol;

// Saves the thread locale, switches to the system default for a registration run and
// restores both the LCID and the thread's POSIX locale at the end.
class ThreadLocaleScope {
public:
    // Passing a zero locale to uselocale only queries the current one, so the POSIX locale is
    // saved here without being changed.
    ThreadLocaleScope() : lcid_(GetThreadLocale()), locale_(uselocale(static_cast<locale_t>(0))) {
        SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    }
    ~ThreadLocaleScope() {
        SetThreadLocale(lcid_);
        uselocale(locale_);
    }

private:
    LCID lcid_;
    locale_t locale_;
};
}  // namespace

// Worked out once, on first call, and kept. If realpath fails the loader's own name is returned,
// which may be relative; if dladdr fails the path is empty.
const std::string& OrvandelModulePath() {
    static const std::string path = [] {
        Dl_info info{};
        if (!dladdr(&AnchorSymbol, &info) || !info.dli_fname) return std::string();
        char buf[PATH_MAX];
        if (realpath(info.dli_fname, buf)) return std::string(buf);
        return std::string(info.dli_fname);
    }();
    return path;
}

std::string OrvandelModuleFolder() {
    const std::string& p = OrvandelModulePath();
    auto slash = p.rfind('/');
    // For example "/opt/app/libx.so" gives "/opt/app", and a bare "libx.so" gives ".".
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

const ModuleResource* FindModuleResource(std::string_view type, int id) {
    for (std::size_t i = 0; i < kModuleResourceCount; ++i)
        if (kModuleResources[i].id == id && type == kModuleResources[i].type) return &kModuleResources[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
OrvandelModuleState::OrvandelModuleState() {
    Dl_info info{};
    if (dladdr(&AnchorSymbol, &info)) instance = info.dli_fbase;
    resourceInstance = instance;
}

OrvandelComModule::OrvandelComModule() {
    instance = gOrvandelModuleState.instance;
    first = gOrvandelClassTable;
    last = gOrvandelClassTable + kOrvandelClassTableSize;
}

COrvandelModule::COrvandelModule() : appid(APPID_Orvandel) {
    libid = LIBID_OrvandelLib;
    // Set before the start hooks run, so that a hook can already reach the module object.
    qn::SetThisModule(this);
    for (auto* e = gOrvandelComModule.first; e != gOrvandelComModule.last; ++e)
        if (e->objectMain) e->objectMain(true);
}

COrvandelModule::~COrvandelModule() {
    for (auto* e = gOrvandelComModule.first; e != gOrvandelComModule.last; ++e) {
        if (e->objectMain) e->objectMain(false);
        // Exchanging with 0 takes over the cached reference, so it is released once and the entry
        // is left empty. The stored value is encoded and must be decoded before use.
        if (std::uintptr_t enc = e->cachedFactory.exchange(0)) {
            auto* f = static_cast<IUnknown*>(DecodePointer(reinterpret_cast<void*>(enc)));
            f->Release();
        }
    }
    if (git_) std::exchange(git_, nullptr)->Release();
    // Comes last, so code run by the releases above still finds the module.
    qn::SetThisModule(nullptr);
}

LONG COrvandelModule::Lock() { return qn::ComModuleBase::Lock(); }
LONG COrvandelModule::Unlock() { return qn::ComModuleBase::Unlock(); }
LONG COrvandelModule::GetLockCount() { return qn::ComModuleBase::GetLockCount(); }

HRESULT COrvandelModule::GetGITPtr(IGlobalInterfaceTable** git) {
    if (!git) return E_POINTER;
    *git = nullptr;
    // Held across the check and the creation, so two first callers cannot both create the table.
    // After a failure git_ is null again and the next call retries.
    std::lock_guard<std::mutex> lock(gOrvandelComModule.lock);
    if (!git_) {
        HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git_));
        if (FAILED(hr)) {
            git_ = nullptr;
            return hr;
        }
    }
    git_->AddRef();
    *git = git_;
    return S_OK;
}

HRESULT COrvandelModule::AddCommonRGSReplacements(qn::RegistrarReplacements& replacements) {
    replacements[L"APPID"] = qn::GuidToString(appid);
    return S_OK;
}

HRESULT COrvandelModule::UpdateRegistryFromResource(int id, bool doRegister) {
    const ModuleResource* res = FindModuleResource("REGISTRY", id);
    if (!res) return kResourceNotFound;
    qn::RegistrarReplacements repl;
    // Set before the common replacements, so an override of AddCommonRGSReplacements sees this
    // entry and can change it.
    repl[L"MODULE"] = qn::FromUtf8(OrvandelModulePath());
    HRESULT hr = AddCommonRGSReplacements(repl);
    if (FAILED(hr)) return hr;
    return qn::RunRegistrationScript(qn::FromUtf8(std::string_view(res->text, res->size)), repl, doRegister).hr;
}

HRESULT COrvandelModule::RegisterTypeLib(bool doRegister) {
    std::lock_guard<std::mutex> lock(gOrvandelComModule.lock);
    const ModuleResource* res = FindModuleResource("TYPELIB", 1);
    if (!res) return TYPE_E_CANTLOADLIBRARY;
    qn::TypeLibInfo lib;
    // The description is parsed for removal too, because unregistering also works from the parsed
    // library.
    if (FAILED(qn::ParseTypeLibText(std::string(res->text, res->size), &lib))) return TYPE_E_CANTLOADLIBRARY;
    if (doRegister)
        return qn::RegisterTypeLibInfo(lib, qn::FromUtf8(OrvandelModulePath()), qn::FromUtf8(OrvandelModuleFolder()));
    return qn::UnRegisterTypeLibInfo(lib);
}

HRESULT COrvandelModule::RegisterServer() {
    ThreadLocaleScope locale;
    // Script 101 runs first, then the classes in table order, then the type library. A failure
    // returns at once and leaves the earlier steps registered.
    HRESULT hr = UpdateRegistryFromResource(101, true);
    if (FAILED(hr)) return hr;
    for (auto* e = gOrvandelComModule.first; e != gOrvandelComModule.last; ++e) {
        hr = e->updateRegistry(true);
        if (FAILED(hr)) return hr;
        // No component categories are registered (the category map is empty).
    }
    return RegisterTypeLib(true);
}

HRESULT COrvandelModule::UnregisterServer() {
    ThreadLocaleScope locale;
    // Keeps the first failure while the remaining steps still run: if one class fails with E_FAIL
    // and script 101 fails later with another code, E_FAIL is returned.
    HRESULT first = S_OK;
    for (auto* e = gOrvandelComModule.first; e != gOrvandelComModule.last; ++e) {
        HRESULT hr = e->updateRegistry(false);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    HRESULT hr = RegisterTypeLib(false);
    // A type library that is not registered is nothing left to remove.
    if (FAILED(hr) && hr != TYPE_E_LIBNOTREGISTERED && SUCCEEDED(first)) first = hr;
    // The application identifier goes last, the reverse of registration, where it comes first.
    hr = UpdateRegistryFromResource(101, false);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    return first;
}

HRESULT COrvandelModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (gOrvandelComModule.unusable) return E_UNEXPECTED;
    for (auto* e = gOrvandelComModule.first; e != gOrvandelComModule.last; ++e) {
        if (std::memcmp(e->clsid, &clsid, sizeof(CLSID)) != 0) continue;
        if (e->cachedFactory.load(std::memory_order_acquire) == 0) {
            // Two threads may both have read 0 above; the second to get the lock sees the stored
            // factory and skips creation. The mutex is not recursive, so a factory creator must
            // not call GetGITPtr or request another uncached class.
            std::lock_guard<std::mutex> lock(gOrvandelComModule.lock);
            if (e->cachedFactory.load(std::memory_order_relaxed) == 0) {
                IUnknown* f = nullptr;
                HRESULT hr = e->getClassObject(e->createInstance, IID_IUnknown, reinterpret_cast<void**>(&f));
                if (FAILED(hr)) return hr;
                if (!f) return E_UNEXPECTED;
                // The release store pairs with the acquire loads, so a thread that sees the
                // pointer also sees the finished factory. The cache keeps the creation reference
                // until the module object is destroyed.
                e->cachedFactory.store(reinterpret_cast<std::uintptr_t>(EncodePointer(f)), std::memory_order_release);
            }
        }
        auto* f = static_cast<IUnknown*>(
            DecodePointer(reinterpret_cast<void*>(e->cachedFactory.load(std::memory_order_acquire))));
        // The caller gets its own reference through the interface asked for; an unsupported riid
        // fails here, but the factory stays cached.
        return f->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// ---------------------------------------------------------------------------
COrvandelApp::COrvandelApp() { InitInstance(); }
// Globals are destroyed in reverse order, so gOrvandelModule still exists while this runs.
COrvandelApp::~COrvandelApp() { ExitInstance(); }
BOOL COrvandelApp::InitInstance() { return TRUE; }
int COrvandelApp::ExitInstance() { return 0; }
