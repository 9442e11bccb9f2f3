/*
 * Loads the module on the first call, looks up its four exports and keeps them for the life of the
 * process, never closing the handle.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "qn/testing/live_counters.h"
#include "qn/testing/module.h"

namespace qn::testing {

const ModuleExports& OrvandelModule() {
    static const ModuleExports exports = [] {
        ModuleExports m;
        const char* env = std::getenv("QN_MODULE");
        m.path = env && *env ? env : QN_BINARY_DIR "/lib/liborvandel.so";
        // RTLD_NOW resolves undefined functions here, so a missing one fails the load and not a
        // later call.
        m.handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.handle) return m;
        m.DllGetClassObject = reinterpret_cast<decltype(m.DllGetClassObject)>(dlsym(m.handle, "DllGetClassObject"));
        m.DllCanUnloadNow = reinterpret_cast<decltype(m.DllCanUnloadNow)>(dlsym(m.handle, "DllCanUnloadNow"));
        m.DllRegisterServer = reinterpret_cast<decltype(m.DllRegisterServer)>(dlsym(m.handle, "DllRegisterServer"));
        m.DllUnregisterServer =
            reinterpret_cast<decltype(m.DllUnregisterServer)>(dlsym(m.handle, "DllUnregisterServer"));
        // The function pointer is captured by value, because m is local to this initialiser.
        if (auto canUnload = m.DllCanUnloadNow)
            RegisterLiveCounter("module lock count", [canUnload] { return canUnload() == S_OK ? 0L : 1L; });
        return m;
    }();
    // Outside the initialiser, so every test that asks for an unloadable module fails, not just
    // the first.
    if (!exports.handle) ADD_FAILURE() << "cannot load the module " << exports.path << ": " << dlerror();
    return exports;
}

}  // namespace qn::testing
