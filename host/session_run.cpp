// qnhost run SCRIPT [--out DIR]: plays a session script (host/session); with no
// arguments qnhost plays the demo script built into it.
#include <iostream>
#include <memory>

#include "host.h"
#include "qn/registry.h"
#include "session/hresult.h"
#include "session/main.h"

namespace qn::host {
namespace {

// The module, loaded once per process when a script first needs it, with its classes
// registered in the process registry (in memory: no registry file is written).
ClassObjectEntry LoadModuleFor(const std::string& path, std::string* why) {
    static HostModule module;
    static bool loaded = false;
    if (loaded) return module.DllGetClassObject;
    if (!module.Load(path)) {
        *why = "\"" + path + "\" cannot be loaded";
        return nullptr;
    }
    HRESULT hr = module.DllRegisterServer();
    if (FAILED(hr)) {
        *why = "DllRegisterServer failed with " + DescribeHresult(hr);
        return nullptr;
    }
    loaded = true;
    return module.DllGetClassObject;
}

SessionModuleLoader Loader(HostOptions& options) {
    return [&options](std::string* why) { return LoadModuleFor(options.modulePath, why); };
}

const bool kRun = RegisterSubcommand(
    "run", "Play a session script (see docs/qnhost-script.md)",
    [](CLI::App& cmd, HostOptions& options) -> Runner {
        auto script = std::make_shared<std::string>();
        auto out = std::make_shared<std::string>();
        cmd.add_option("script", *script, "the script file")->required();
        cmd.add_option("--out", *out, "folder for renders, dumps and saved drawings (default: the current folder)");
        return [&options, script, out] { return RunScriptFile(*script, *out, Loader(options), std::cout, std::cerr); };
    });

// With no subcommand qnhost plays the demo into ./qnhost-demo.
const bool kDemo = RegisterDefaultJob(10, [](HostOptions& options) {
    return PlayDemo("", Loader(options), std::cout, std::cerr);
});

}  // namespace
}  // namespace qn::host

// Sanitizer builds: fontconfig's and cairo's process-wide caches (made by text rendering)
// are kept until exit on purpose; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}
