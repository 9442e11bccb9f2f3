// The module's four exports; no exception leaves them.
#include "module/orvandel_module.h"
#include "qn/comtypes.h"

#define QN_EXPORT extern "C" __attribute__((visibility("default")))

QN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return qn::ComGuard([&] { return gOrvandelModule.GetClassObject(clsid, riid, ppv); });
}

// Unloading needs both answers: with one lock still held the result is S_FALSE, whatever the
// application object says.
QN_EXPORT HRESULT DllCanUnloadNow() {
    return (gOrvandelApp.CanUnloadNow() == S_OK && gOrvandelModule.GetLockCount() == 0) ? S_OK : S_FALSE;
}

// Stops at the first failing step, whereas DllUnregisterServer carries on and reports the first
// failure afterwards.
QN_EXPORT HRESULT DllRegisterServer() {
    return qn::ComGuard([] { return gOrvandelModule.RegisterServer(); });
}

QN_EXPORT HRESULT DllUnregisterServer() {
    return qn::ComGuard([] { return gOrvandelModule.UnregisterServer(); });
}
