// qnhost register / unregister: run the module's DllRegisterServer or
// DllUnregisterServer against a registry file.
#include <memory>

#include "host.h"

namespace qn::host {
namespace {

SubcommandSetup Setup(bool doRegister) {
    return [doRegister](CLI::App& cmd, HostOptions& options) -> Runner {
        auto file = std::make_shared<std::string>();
        cmd.add_option("--registry", *file, "the registry file (default: <build>/out/registry.reg)");
        return [&options, file, doRegister] {
            HostModule module;
            if (!module.Load(options.modulePath)) return 1;
            return UpdateRegistryFile(module, file->empty() ? DefaultRegistryFile() : *file, doRegister);
        };
    };
}

const bool kRegister = RegisterSubcommand("register", "Register the module into a registry file", Setup(true));
const bool kUnregister =
    RegisterSubcommand("unregister", "Remove the module's registration from a registry file", Setup(false));

// The main job for now: register the module into the output folder and list its classes.
const bool kDefault = RegisterDefaultJob(0, [](HostOptions& options) {
    HostModule module;
    if (!module.Load(options.modulePath)) return 1;
    int rc = UpdateRegistryFile(module, DefaultRegistryFile(), true);
    if (rc) return rc;
    std::cout << "\n";
    return PrintClasses(module, false);
});

}  // namespace
}  // namespace qn::host
