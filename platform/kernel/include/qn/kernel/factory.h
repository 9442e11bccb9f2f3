// The class-factory list (host objects by kind number or class id), the global data of
// the host, and the registration of creators by other libraries.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/kinds.h"

#include <functional>

struct IQnServer;
struct IQnCfgInternalOption;
struct IQnTarget;

// Kind lists.
enum QNKINDLIST : LONG {
    QNKINDLIST_DRAFT = 0,      // drafting-database objects (DbKind*)
    QNKINDLIST_SUPPORT = 1,    // geometry and graphics support objects (SupportKind*)
    QNKINDLIST_CMD = 2,        // command-framework objects (CmdKind*)
    QNKINDLIST_FRAMEWORK = 3,  // framework (UI) objects
};

// Creation methods take (kind, outer object, out IUnknown). An unknown kind answers
// CLASS_E_CLASSNOTAVAILABLE; an outer object for a kind that cannot aggregate answers
// CLASS_E_NOAGGREGATION.
struct IQnClassFactoryList : IUnknown {
    virtual HRESULT CreateDbObject(LONG kind, IUnknown* outer, IUnknown** object) = 0;
    virtual HRESULT CreateSupportObject(LONG kind, IUnknown* outer, IUnknown** object) = 0;
    virtual HRESULT CreateCmdObject(LONG kind, IUnknown* outer, IUnknown** object) = 0;
    virtual HRESULT CreateFrameworkObject(LONG kind, IUnknown* outer, IUnknown** object) = 0;
    // By class id: creators registered for it, else the COM runtime's registry.
    virtual HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object) = 0;
    // By module factory name ("MechanicalCF", "3DIOCF") and kind.
    virtual HRESULT CreateModuleObject(BSTR factory, LONG kind, IUnknown* outer, IUnknown** object) = 0;
    // The log of creation calls (list, kind), kept while the host logs are on (for tests
    // and qnhost; qn/hostlog.h): how many calls were logged, and call i of them, which
    // answers E_INVALIDARG once the bounded log has dropped it.
    virtual HRESULT GetCallCount(LONG* count) = 0;
    virtual HRESULT GetCall(LONG index, LONG* list, LONG* kind) = 0;
};
QN_DEFINE_IID(IQnClassFactoryList, "{829C75BC-5347-4037-B550-A49E554720D1}")

// A creator: makes a new object (outer may be null) and answers its IUnknown.
using QnKindCreator = std::function<HRESULT(IUnknown* outer, IUnknown** object)>;

namespace qn::kernel {
// Registers (or replaces) the creator of a kind in a list. Other libraries call this
// at start-up (the command framework registers its CmdKind* kinds).
void RegisterKindCreator(QNKINDLIST list, LONG kind, QnKindCreator creator);
void UnregisterKindCreator(QNKINDLIST list, LONG kind);
// Creators by class id (tried before the COM runtime).
using QnClassCreator = std::function<HRESULT(IUnknown* outer, REFIID riid, void** object)>;
void RegisterClassCreator(REFCLSID clsid, QnClassCreator creator);
void UnregisterClassCreator(REFCLSID clsid);
// Creators of a module factory by name.
void RegisterModuleCreator(const wchar_t* factory, LONG kind, QnKindCreator creator);

// The maker of the print-manager singleton: CQnGlobalData::GetPrintManger calls it when no
// manager is set (on first use, and again after the globals were reset). The print
// services of the host install it.
void SetPrintManagerMaker(std::function<HRESULT(IUnknown** manager)> maker);

// Test switch: while false, CQnGlobalData::GetQCFL answers null.
void SetFactoryListAvailable(bool available);
bool IsFactoryListAvailable();

// Kernel objects alive now (every COM object this library made and has not freed).
long LiveObjectCount();
}  // namespace qn::kernel

// The host's global data.
class CQnGlobalData {
public:
    // The class-factory list: a new reference each call (the caller releases it), or
    // null when the list is switched off.
    static IQnClassFactoryList* GetQCFL();
    // Owner keys of named data: the application's and the drafting product's.
    static const OLECHAR* GetQnAppID();
    static const OLECHAR* GetWtAppID();
    // Internal options by name (new reference).
    static IQnCfgInternalOption* GetCfgInternalOption();
    static bool GetNurbsCacheCalBoxDispData();
    static void SetNurbsCacheCalBoxDispData(bool value);
    // DPI scale of the display (1.0 unless set).
    static double GetDPIScale();
    static void SetDPIScale(double scale);
    // The application frame as a message target (new reference; null when none set).
    static IQnTarget* GetQnFrmAssembly();
    static void SetQnFrmAssembly(IQnTarget* frame);
    // The process's singletons, handed out with a new reference: made on first use (the
    // print manager by the maker SetPrintManagerMaker installed; the PDF password manager
    // of qn/kernel/support.h and the font library by the kernel), or what a Set call put
    // in their place; null while one cannot be made.
    static IUnknown* GetPrintManger();
    static void SetPrintManger(IUnknown* mgr);
    static IUnknown* GetPDFPwdManager();
    static void SetPDFPwdManager(IUnknown* mgr);
    static IUnknown* GetFontlib();
    static void SetFontlib(IUnknown* lib);
    // The drafting-database and support factories: the factory list itself.
    static IQnClassFactoryList* GetDftDbCF();
    static IQnClassFactoryList* GetSupportCF();
};
