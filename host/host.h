// qnhost's structure: the options every subcommand sees, the loaded module, and the
// registration of subcommands. A subcommand lives in its own file:
//
//     static const bool kRegistered = qn::host::RegisterSubcommand(
//         "classes", "List the module's classes",
//         [](CLI::App& cmd, qn::host::HostOptions& options) -> qn::host::Runner {
//             auto markdown = std::make_shared<bool>(false);
//             cmd.add_flag("--markdown", *markdown, "...");
//             return [&options, markdown] { return ListClasses(options, *markdown); };
//         });
//
// Registrations must be in qnhost's own sources (host/*.cpp), not in a static library
// it links, or the linker drops them. The job run without a subcommand is the registered default job with the highest
// priority (RegisterDefaultJob); later jobs (the demo) register a higher one.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "qn/com.h"

namespace qn::host {

struct HostOptions {
    std::string modulePath;  // --module; default: ../lib/liborvandel.so beside the executable
};

// Runs the subcommand after the command line was parsed; returns the exit status.
using Runner = std::function<int()>;
using SubcommandSetup = std::function<Runner(CLI::App& command, HostOptions& options)>;

bool RegisterSubcommand(const char* name, const char* description, SubcommandSetup setup);
bool RegisterDefaultJob(int priority, std::function<int(HostOptions& options)> job);

// The module, loaded with dlopen; its four exports.
class HostModule {
public:
    // Prints the reason to stderr and answers false when the module cannot be loaded.
    bool Load(const std::string& path);
    const std::string& Path() const { return path_; }
    HRESULT (*DllGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*DllCanUnloadNow)() = nullptr;
    HRESULT (*DllRegisterServer)() = nullptr;
    HRESULT (*DllUnregisterServer)() = nullptr;

private:
    void* handle_ = nullptr;
    std::string path_;
};

// Folder of the running executable.
std::string ExecutableFolder();
// The default output folder of the host's jobs: ../out beside the executable (made on
// demand).
std::string OutputFolder();
std::string DefaultRegistryFile();

// Loads the registry file into the process registry (a missing file is an empty
// registry), runs DllRegisterServer or DllUnregisterServer, and writes the file.
// Prints what it did; returns the exit status.
int UpdateRegistryFile(HostModule& module, const std::string& file, bool doRegister);

// Prints the class table (class, CLSID, ProgID, whether it can be created yet).
int PrintClasses(HostModule& module, bool markdown);

}  // namespace qn::host
