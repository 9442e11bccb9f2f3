// The built module, loaded the way a host loads it: dlopen and dlsym of its four exports.
#pragma once

#include <string>

#include "qn/com.h"

namespace qn::testing {

struct ModuleExports {
    void* handle = nullptr;
    std::string path;
    HRESULT (*DllGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*DllCanUnloadNow)() = nullptr;
    HRESULT (*DllRegisterServer)() = nullptr;
    HRESULT (*DllUnregisterServer)() = nullptr;
};

// The module named by $QN_MODULE (else <build>/lib/liborvandel.so), loaded once and kept.
// Loading registers the live counter "module lock count", which is non-zero while
// DllCanUnloadNow answers S_FALSE. Fails the calling test (and answers null members)
// when the module cannot be loaded.
const ModuleExports& OrvandelModule();

}  // namespace qn::testing
