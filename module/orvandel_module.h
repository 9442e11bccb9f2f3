// The module's outer shell: the module object COrvandelModule (lock count, global
// interface table, registrar replacements, registration), the COM module record with
// its lock and the class table, and the application object COrvandelApp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/registrar.h"

// One entry of the class table.
struct OrvandelClassEntry {
    const CLSID* clsid;
    HRESULT (*updateRegistry)(bool doRegister);  // runs the class's registration script
    HRESULT (*getClassObject)(qn::ObjectCreator creator, REFIID riid, void** ppv);  // class-factory creator
    qn::ObjectCreator createInstance;                                                // object creator
    std::atomic<std::uintptr_t> cachedFactory;  // IUnknown*, stored encoded; 0 until first use
    DWORD registerCookie;                       // not used by this server
    const wchar_t* (*objectDescription)();      // none
    const void* (*categoryMap)();               // none: no component categories
    void (*objectMain)(bool starting);          // called at module start and end
};

extern OrvandelClassEntry gOrvandelClassTable[];
extern const std::size_t kOrvandelClassTableSize;

// The COM module record: the module instance, the class table's bounds and the module
// lock, used only around class-factory creation and type-library loading.
struct OrvandelComModule {
    OrvandelComModule();
    HINSTANCE instance = nullptr;
    OrvandelClassEntry* first = nullptr;
    OrvandelClassEntry* last = nullptr;
    std::mutex lock;
    // Set when the lock could not be made; DllGetClassObject then answers E_UNEXPECTED.
    // (std::mutex cannot fail to construct, so on this platform it stays false.)
    bool unusable = false;
};

class COrvandelModule : public qn::ComModuleBase {
public:
    COrvandelModule();
    ~COrvandelModule() override;

    LONG Lock() override;
    LONG Unlock() override;
    LONG GetLockCount() override;
    // The process's global interface table, created on first request; a reference is
    // added for the caller.
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** git);
    // Adds "APPID" = the APPID in braces to a script run.
    virtual HRESULT AddCommonRGSReplacements(qn::RegistrarReplacements& replacements);

    // Runs REGISTRY script id with %MODULE% and the common replacements.
    HRESULT UpdateRegistryFromResource(int id, bool doRegister);
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

    GUID libid{};
    const GUID appid;

private:
    HRESULT RegisterTypeLib(bool doRegister);
    IGlobalInterfaceTable* git_ = nullptr;
};

// The application object: a stand-in for the class library's application object,
// keeping this module's instance and resource handle. InitInstance and ExitInstance do
// nothing beyond what the base would.
class COrvandelApp {
public:
    COrvandelApp();
    ~COrvandelApp();
    BOOL InitInstance();
    int ExitInstance();
    // The class library's own test for DllCanUnloadNow: it holds no objects of its own.
    HRESULT CanUnloadNow() const { return S_OK; }
};

// The class library's module state stand-in: the module instance and the current
// resource instance of this module.
struct OrvandelModuleState {
    OrvandelModuleState();
    HINSTANCE instance = nullptr;
    std::atomic<HINSTANCE> resourceInstance{nullptr};
};

// The globals, defined in module_globals.cpp in their load order.
extern OrvandelModuleState gOrvandelModuleState;
extern OrvandelComModule gOrvandelComModule;
extern COrvandelModule gOrvandelModule;
extern COrvandelApp gOrvandelApp;

// Absolute path of the module's shared library (found with dladdr) and its folder.
const std::string& OrvandelModulePath();
std::string OrvandelModuleFolder();
