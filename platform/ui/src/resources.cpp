/*
 * Keeps an in-process registry of resource modules and two current-module handles, one for ATL and
 * one for MFC, through which strings, menus and dialog templates are found. A handle is matched
 * against the addresses of the registered modules, and FindResString falls back to the MFC handle
 * when given none. Both handles start at the host module, so AppResourcesCurrent is false until a
 * ScopedResourceModule or a pair of setter calls selects the application's resources.
 */
#include "qn/ui/resources.h"

#include <atomic>
#include <cwctype>
#include <mutex>

#include "qn/ui/service.h"

namespace qn::ui {

void FillAppResources(ResourceModule& m);  // app_strings.cpp

namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

struct Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<ResourceModule>> modules;  // never shrinks: handles stay valid
    ResourceModule* app = nullptr;
    ResourceModule* host = nullptr;

    Registry() {
        auto a = std::make_unique<ResourceModule>(L"AppResources.dll");
        // Runs while Reg() is still constructing its static, so FillAppResources must not reach
        // Reg() again.
        FillAppResources(*a);
        app = a.get();
        modules.push_back(std::move(a));
        auto h = std::make_unique<ResourceModule>(L"qnhost");
        host = h.get();
        modules.push_back(std::move(h));
    }
};

Registry& Reg() {
    static Registry r;
    return r;
}

std::atomic<HMODULE>& AtlInstance() {
    static std::atomic<HMODULE> h{Reg().host->Handle()};
    return h;
}

HMODULE& AfxHandle() {
    static HMODULE h = Reg().host->Handle();
    return h;
}

}  // namespace

// The pointer refers into the module's map and dies when the module is registered again.
const std::wstring* ResourceModule::FindString(UINT id) const {
    auto it = strings_.find(id);
    return it == strings_.end() ? nullptr : &it->second;
}

std::shared_ptr<const Menu> ResourceModule::FindMenu(UINT id) const {
    auto it = menus_.find(id);
    return it == menus_.end() ? nullptr : it->second;
}

const DialogTemplate* ResourceModule::FindDialog(UINT id) const {
    auto it = dialogs_.find(id);
    return it == dialogs_.end() ? nullptr : &it->second;
}

ResourceModule* ModuleFromHandle(HMODULE h) {
    if (!h) return nullptr;
    auto& r = Reg();
    std::lock_guard g(r.lock);
    // Searching instead of casting means that an unknown handle yields null and is never
    // dereferenced.
    for (auto& m : r.modules)
        if (m.get() == h) return m.get();
    return nullptr;
}

HMODULE RegisterResourceModule(const std::wstring& name) {
    auto& r = Reg();
    std::lock_guard g(r.lock);
    // Registering a known name replaces the module's content in place: the handle stays the same,
    // but strings and templates loaded before are gone. The app and host modules are exempt, so
    // their names get a separate entry.
    for (auto& m : r.modules)
        if (SameName(m->Name(), name) && m.get() != r.app && m.get() != r.host) {
            *m = ResourceModule(name);
            return m->Handle();
        }
    r.modules.push_back(std::make_unique<ResourceModule>(name));
    return r.modules.back()->Handle();
}

HMODULE AppResourcesHandle() { return Reg().app->Handle(); }
HMODULE HostResourceHandle() { return Reg().host->Handle(); }

HMODULE ExchangeAtlResourceInstance(HMODULE h) { return AtlInstance().exchange(h); }
HMODULE GetAtlResourceInstance() { return AtlInstance().load(); }

bool AppResourcesCurrent() {
    HMODULE app = AppResourcesHandle();
    return AfxGetResourceHandle() == app && GetAtlResourceInstance() == app;
}

std::optional<std::wstring> FindResString(HMODULE h, UINT id) {
    ResourceModule* m = ModuleFromHandle(h ? h : AfxGetResourceHandle());
    if (!m) return std::nullopt;
    const std::wstring* s = m->FindString(id);
    if (!s) return std::nullopt;
    return *s;
}

std::wstring LoadResString(UINT id) { return FindResString(nullptr, id).value_or(std::wstring()); }

// Scopes must nest, as the destructor puts back the pair of handles found on entry.
ScopedResourceModule::ScopedResourceModule(HMODULE h)
    : savedAtl_(ExchangeAtlResourceInstance(h)), savedAfx_(AfxGetResourceHandle()) {
    AfxSetResourceHandle(h);
}

ScopedResourceModule::~ScopedResourceModule() {
    ExchangeAtlResourceInstance(savedAtl_);
    AfxSetResourceHandle(savedAfx_);
}

}  // namespace qn::ui

HMODULE QnGetResHandleW(const wchar_t* name) {
    if (!name) return nullptr;
    std::wstring n(name);
    // A path may precede the file name.
    auto slash = n.find_last_of(L"/\\");
    if (slash != std::wstring::npos) n = n.substr(slash + 1);
    // Both appresources and C:\x\APPRESOURCES.DLL give the application's module; other names must
    // match in full apart from case.
    if (qn::ui::SameName(n, L"AppResources.dll") || qn::ui::SameName(n, L"AppResources"))
        return qn::ui::AppResourcesHandle();
    auto& r = qn::ui::Reg();
    std::lock_guard g(r.lock);
    for (auto& m : r.modules)
        if (qn::ui::SameName(m->Name(), n)) return m->Handle();
    return nullptr;
}

HINSTANCE AfxGetResourceHandle() { return qn::ui::AfxHandle(); }
void AfxSetResourceHandle(HINSTANCE h) { qn::ui::AfxHandle() = h; }

int LoadStringW(HINSTANCE h, UINT id, wchar_t* buffer, int max) {
    if (!buffer || max < 0) return 0;
    qn::ui::ResourceModule* m = qn::ui::ModuleFromHandle(h);
    const std::wstring* s = m ? m->FindString(id) : nullptr;
    if (!s) {
        if (max > 0) buffer[0] = L'\0';
        return 0;
    }
    // With max 0 the buffer receives a pointer to the module's own text instead of a copy, and the
    // full length is returned.
    if (max == 0) {
        *reinterpret_cast<const wchar_t**>(buffer) = s->c_str();
        return static_cast<int>(s->size());
    }
    // Room is kept for the terminator: "Hello" with max 4 stores Hel and a null, and returns 3.
    int n = static_cast<int>(std::min<std::size_t>(s->size(), static_cast<std::size_t>(max - 1)));
    std::wmemcpy(buffer, s->data(), static_cast<std::size_t>(n));
    buffer[n] = L'\0';
    return n;
}
