// The class-factory list and the global data.
#include "database_impl.h"
#include "entities.h"
#include "operations.h"
#include "configs.h"
#include "kinds/frames.h"

#include "qn/comapi.h"
#include "qn/kernel/fontlib.h"
#include "qn/kernel/gi.h"
#include "qn/hostlog.h"
#include "qn/kernel/support.h"

#include <map>
#include <mutex>

namespace qn::kernel {
namespace detail {
// Maps pairs of list and kind, class ids and module names to new COM objects, and keeps the
// process-wide objects behind CQnGlobalData. Creation goes through one shared Registry: creators
// registered at run time are looked up first, and built-in constructors follow when none matches.
// The factory object has no state of its own, so a new one sees the same registrations and call
// log as the others. The print, pdf, font and option getters make their object when it is missing,
// keep a reference in Globals and give the caller another.
HRESULT CreateTextReaderObject(IUnknown** out);
HRESULT CreatePdfPwdManager(IUnknown** out);
HRESULT CreateDisplaySupportKind(LONG kind, IUnknown** out);

// GUID has no operator<, so the bytes are compared. The order is not that of the printed id, but
// it is strict and total, which is what the map needs.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
struct Registry {
    // The list is part of the key, so the same kind number in two lists means two separate
    // entries.
    std::map<std::pair<LONG, LONG>, QnKindCreator> kinds;
    std::map<GUID, QnClassCreator, GuidLess> classes;
    std::map<std::pair<std::wstring, LONG>, QnKindCreator> modules;
    // Read by GetQCFL alone: clearing it stops new factories, while those already handed out go on
    // creating.
    bool available = true;
    HostLog<std::pair<LONG, LONG>> calls;  // (list, kind) of each creation call
};
// A function-local static is built on first use, so creators can also be registered from the
// static initialisers of other source files.
static Registry& Reg() {
    static Registry r;
    return r;
}

class CFactoryList : public KObjectRoot, public IQnClassFactoryList {
public:
    QN_BEGIN_INTERFACE_MAP(CFactoryList)
        QN_INTERFACE_ENTRY(IQnClassFactoryList)
    QN_END_INTERFACE_MAP()
    HRESULT Create(LONG list, LONG kind, IUnknown* outer, IUnknown** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] { return CreateKind(list, kind, outer, out); });
    }
    // A registered creator wins over the built-in kinds and decides about outer itself; the
    // built-in kinds refuse aggregation. The caller has already checked out and set it to null.
    HRESULT CreateKind(LONG list, LONG kind, IUnknown* outer, IUnknown** out) {
        Registry& reg = Reg();
        // Logged before the lookup, so calls that fail count too. CreateInstance and
        // CreateModuleObject do not come through here and leave no entry.
        reg.calls.Add({list, kind});
        if (!reg.kinds.empty()) {
            auto it = reg.kinds.find({list, kind});
            if (it != reg.kinds.end()) return it->second(outer, out);
        }
        if (outer) return CLASS_E_NOAGGREGATION;
        // Stands for the lists without built-in kinds: a QNKINDLIST_CMD object can come only from
        // a registered creator.
        HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
        if (list == QNKINDLIST_DRAFT) {
            if (kind == DbKindDraftDatabase) return NewDraftDatabase(out);
            hr = CreateDbKind(kind, out);
            // The next constructor is tried only on CLASS_E_CLASSNOTAVAILABLE. A different failure
            // from CreateDbKind, say E_OUTOFMEMORY, goes back to the caller as it is.
            if (hr == CLASS_E_CLASSNOTAVAILABLE) hr = CreateOperationKind(kind, out);
            if (hr == CLASS_E_CLASSNOTAVAILABLE) hr = CreateDisplaySupportKind(kind, out);
        } else if (list == QNKINDLIST_SUPPORT) {
            if (kind == SupportKindTextReader) return CreateTextReaderObject(out);
            if (kind == SupportKindGiDevice || kind == SupportKindPreviewGiDevice) {
                // A typed local lets the compiler convert the interface pointer to IUnknown;
                // casting out itself to IQnGiDevice** would skip that conversion.
                IQnGiDevice* device = nullptr;
                hr = qn::gi::CreateDefaultDevice(&device);
                *out = device;
                return hr;
            }
            hr = CreateSupportKind(kind, out);
        } else if (list == QNKINDLIST_FRAMEWORK) {
            if (kind == FrameworkKindCfgColl) {
                IQnCfgColl* coll = nullptr;
                hr = CreateCfgColl(&coll);
                *out = coll;
                return hr;
            }
            // Calls CreateSupportKind directly, so a creator registered for the support kind is
            // not asked and the log holds just the framework kind.
            if (kind == FrameworkKindPreviewGiDevice) return CreateSupportKind(SupportKindPreviewGiDevice, out);
            if (kind == FrameworkKindMenuColl) {
                IQnMenu* menu = nullptr;
                hr = CreateMenuColl(&menu);
                *out = menu;
                return hr;
            }
        }
        return hr;
    }
    HRESULT CreateDbObject(LONG k, IUnknown* o, IUnknown** out) override { return Create(QNKINDLIST_DRAFT, k, o, out); }
    HRESULT CreateSupportObject(LONG k, IUnknown* o, IUnknown** out) override {
        return Create(QNKINDLIST_SUPPORT, k, o, out);
    }
    HRESULT CreateCmdObject(LONG k, IUnknown* o, IUnknown** out) override { return Create(QNKINDLIST_CMD, k, o, out); }
    HRESULT CreateFrameworkObject(LONG k, IUnknown* o, IUnknown** out) override {
        return Create(QNKINDLIST_FRAMEWORK, k, o, out);
    }
    // Registered class creators come first; an unknown class id goes on to COM, limited to
    // in-process servers.
    HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] {
            auto it = Reg().classes.find(clsid);
            if (it != Reg().classes.end()) return it->second(outer, riid, out);
            return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, riid, out);
        });
    }
    // A registered creator also overrides a built-in mechanical kind, because the built-in branch
    // is reached only after the lookup has missed.
    HRESULT CreateModuleObject(BSTR factory, LONG kind, IUnknown* outer, IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] {
            auto it = Reg().modules.find({wstr(factory), kind});
            if (it == Reg().modules.end()) {
                // The mechanical module's kinds are built in.
                if (wstr(factory) == QN_MECHANICAL_FACTORY) return CreateMechanicalKind(kind, outer, out);
                return CLASS_E_CLASSNOTAVAILABLE;
            }
            return it->second(outer, out);
        });
    }
    HRESULT GetCallCount(LONG* n) override {
        return n ? (*n = static_cast<LONG>(Reg().calls.Recorded()), S_OK) : E_POINTER;
    }
    HRESULT GetCall(LONG i, LONG* list, LONG* kind) override {
        if (!list || !kind) return E_POINTER;
        // A negative index is sorted out before the cast, which would turn it into a huge unsigned
        // number.
        const auto* call = i < 0 ? nullptr : Reg().calls.Find(static_cast<std::size_t>(i));
        if (!call) return E_INVALIDARG;
        *list = call->first;
        *kind = call->second;
        return S_OK;
    }
};

}  // namespace detail

// Registering the same list and kind again replaces the earlier creator.
void RegisterKindCreator(QNKINDLIST list, LONG kind, QnKindCreator c) { detail::Reg().kinds[{list, kind}] = std::move(c); }
void UnregisterKindCreator(QNKINDLIST list, LONG kind) { detail::Reg().kinds.erase({list, kind}); }
void RegisterClassCreator(REFCLSID clsid, QnClassCreator c) { detail::Reg().classes[clsid] = std::move(c); }
void UnregisterClassCreator(REFCLSID clsid) { detail::Reg().classes.erase(clsid); }
void RegisterModuleCreator(const wchar_t* f, LONG kind, QnKindCreator c) {
    detail::Reg().modules[{f ? f : L"", kind}] = std::move(c);
}
void SetFactoryListAvailable(bool a) { detail::Reg().available = a; }
bool IsFactoryListAvailable() { return detail::Reg().available; }
long LiveObjectCount() { return detail::g_liveObjects.load(); }

}  // namespace qn::kernel

using namespace qn::kernel;

// Makes a new factory on each call; the reference added here belongs to the caller. Null means
// that the list is switched off or the allocation failed.
IQnClassFactoryList* CQnGlobalData::GetQCFL() {
    if (!detail::Reg().available) return nullptr;
    auto* f = detail::NewObjectNoThrow<detail::CFactoryList>();
    if (f) f->AddRef();
    return f;
}
IQnClassFactoryList* CQnGlobalData::GetDftDbCF() { return GetQCFL(); }
IQnClassFactoryList* CQnGlobalData::GetSupportCF() { return GetQCFL(); }
const OLECHAR* CQnGlobalData::GetQnAppID() { return L"{2C0F3B1E-7A45-4D6B-9E21-3F8A6B0C5D14}"; }
const OLECHAR* CQnGlobalData::GetWtAppID() { return L"{8E4D2A9C-1B37-4F60-A5C8-9D0E7F3B2A61}"; }

namespace {
struct Globals {
    ComPtr<IUnknown> print, pdf, font;
    ComPtr<IQnTarget> frame;
    ComPtr<IQnCfgInternalOption> options;
    bool nurbs = false;
    double dpi = 1.0;
    // Not cleared by ResetGlobals, so the print manager can be made again after a reset.
    std::function<HRESULT(IUnknown**)> printMaker;
};
Globals& G() {
    static Globals g;
    return g;
}
// Adds the reference a getter's caller must release; Globals keeps its own. Null passes through.
IUnknown* Ref(IUnknown* p) {
    if (p) p->AddRef();
    return p;
}
}  // namespace

IQnCfgInternalOption* CQnGlobalData::GetCfgInternalOption() {
    if (!G().options) {
        IQnCfgInternalOption* o = nullptr;
        if (FAILED(detail::make<detail::CInternalOptionHolder>(&o))) return nullptr;
        // Attach takes over the reference that make returned. Assigning instead would add one that
        // nobody releases.
        G().options.Attach(o);
    }
    G().options->AddRef();
    return G().options.Get();
}
bool CQnGlobalData::GetNurbsCacheCalBoxDispData() { return G().nurbs; }
void CQnGlobalData::SetNurbsCacheCalBoxDispData(bool v) { G().nurbs = v; }
double CQnGlobalData::GetDPIScale() { return G().dpi; }
void CQnGlobalData::SetDPIScale(double s) { G().dpi = s; }
IQnTarget* CQnGlobalData::GetQnFrmAssembly() {
    if (G().frame) G().frame->AddRef();
    return G().frame.Get();
}
void CQnGlobalData::SetQnFrmAssembly(IQnTarget* f) { G().frame = f; }
// Stays null until a manager is set or a maker is installed. A maker that fails or yields null is
// asked again on the next call.
IUnknown* CQnGlobalData::GetPrintManger() {
    if (!G().print && G().printMaker) {
        IUnknown* made = nullptr;
        if (SUCCEEDED(G().printMaker(&made)) && made) G().print.Attach(made);
    }
    return Ref(G().print.Get());
}
void CQnGlobalData::SetPrintManger(IUnknown* m) { G().print = m; }
IUnknown* CQnGlobalData::GetPDFPwdManager() {
    if (!G().pdf) {
        IUnknown* made = nullptr;
        if (SUCCEEDED(detail::CreatePdfPwdManager(&made))) G().pdf.Attach(made);
    }
    return Ref(G().pdf.Get());
}
// Setting null empties the slot, so the next GetPDFPwdManager makes a fresh manager.
void CQnGlobalData::SetPDFPwdManager(IUnknown* m) { G().pdf = m; }
IUnknown* CQnGlobalData::GetFontlib() {
    if (!G().font) {
        IQnFontLib* made = nullptr;
        if (SUCCEEDED(qn::kernel::CreateFontLib(&made)) && made) G().font.Attach(made);
    }
    return Ref(G().font.Get());
}
void CQnGlobalData::SetFontlib(IUnknown* l) { G().font = l; }

namespace qn::kernel {
void SetPrintManagerMaker(std::function<HRESULT(IUnknown**)> maker) { G().printMaker = std::move(maker); }

// Drops the kept objects and the pdf passwords. The nurbs flag, the dpi scale, the print maker and
// the Registry keep their values.
void ResetGlobals() {
    G().options = nullptr;
    G().frame = nullptr;
    G().print = nullptr;
    G().pdf = nullptr;
    G().font = nullptr;
    ForgetPdfPasswords();
}
}  // namespace qn::kernel
