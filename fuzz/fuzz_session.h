// What the session fuzz targets share: the module loaded and registered once per process,
// as qnhost does, a folder of the process's own for what sessions write, and a check that
// stops the run (a finding) with a message.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/registry.h"
#include "session/main.h"

namespace qn::fuzz {

[[noreturn]] inline void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

inline void Check(bool ok, const std::string& what) {
    if (!ok) Finding(what);
}

// The module at QN_FUZZ_MODULE, loaded on first use, its classes in the process registry.
inline qn::host::SessionModuleLoader ModuleLoader() {
    return [](std::string* why) -> qn::host::ClassObjectEntry {
        static qn::host::ClassObjectEntry entry = [] {
            void* handle = dlopen(QN_FUZZ_MODULE, RTLD_NOW | RTLD_LOCAL);
            if (!handle) return qn::host::ClassObjectEntry(nullptr);
            auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
            auto get = reinterpret_cast<qn::host::ClassObjectEntry>(dlsym(handle, "DllGetClassObject"));
            if (!reg || !get || FAILED(reg())) return qn::host::ClassObjectEntry(nullptr);
            return get;
        }();
        if (!entry) *why = "the module " QN_FUZZ_MODULE " cannot be loaded";
        return entry;
    };
}

// Loads the module and holds the class factory of every class it registered. The module
// keeps its factories behind encoded pointers until it is unloaded, which a fuzzing run
// never does: held here, they are in plain sight of the leak checker.
inline void WarmUp() {
    static std::vector<ComPtr<IUnknown>> held;
    std::string why;
    qn::host::ClassObjectEntry entry = ModuleLoader()(&why);
    Check(entry != nullptr, why);
    for (const std::wstring& key : qn::Registry::ClassesRoot().SubKeys(L"CLSID")) {
        CLSID clsid{};
        if (CLSIDFromString(key.c_str(), &clsid) != S_OK) continue;
        ComPtr<IUnknown> factory;
        if (SUCCEEDED(entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) && factory)
            held.push_back(std::move(factory));
    }
}

// A folder of this process's own under the temporary folder, emptied for each input.
inline std::filesystem::path FreshFolder(const char* name) {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace qn::fuzz

// Process-wide caches of fontconfig and cairo (made by text rendering) stay until exit.
// (Defined here, not inline, for the sanitizer to find: each target is one source file.)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}
