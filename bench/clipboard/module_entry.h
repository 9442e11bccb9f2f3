// The module's entry point for the clipboard benchmarks: liborvandel.so of the build (or
// QN_MODULE) loaded once, and a command account that creates its command through the
// module's DllGetClassObject, as the host does.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "qn/cmdkernel/host.h"

namespace qn::bench {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

inline GetClassObjectFn ModuleEntry() {
    static GetClassObjectFn fn = [] {
        const char* env = std::getenv("QN_MODULE");
        std::string path = env && *env ? env : QN_BINARY_DIR "/lib/liborvandel.so";
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        return h ? reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject")) : nullptr;
    }();
    return fn;
}

// Gives the host the command key of a module class.
inline void RegisterModuleCommand(qn::cmd::Host& host, const std::wstring& key, REFCLSID clsid) {
    const CLSID id = clsid;
    host.RegisterCommand(key, clsid, {}, {}, [id](IQnCommand** out) {
        ComPtr<IClassFactory> f;
        HRESULT hr = ModuleEntry()(id, IID_IClassFactory, f.ReleaseAndGetVoid());
        if (FAILED(hr)) return hr;
        return f->CreateInstance(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
    });
}

}  // namespace qn::bench
