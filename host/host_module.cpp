/*
 * Opens the module's shared library, finds its four server entry points and runs its registration
 * against a registry file. UpdateRegistryFile calls those entry points unchecked, so it needs a
 * HostModule whose Load returned true. It works through the shared ClassesRoot registry: the file
 * is read into it, the module's entry point runs, and the contents go back to the same file. The
 * folder functions place the default file in an "out" folder beside the program's own folder.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <iostream>

#include "host.h"
#include "qn/comapi.h"
#include "qn/registrar.h"
#include "qn/registry.h"
#include "session/hresult.h"

namespace qn::host {

bool HostModule::Load(const std::string& path) {
    path_ = path;
    char buf[PATH_MAX];
    // realpath makes the path absolute and resolves links; when it fails, the path stays as given
    // and dlopen reports the trouble.
    if (realpath(path.c_str(), buf)) path_ = buf;
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        std::cerr << "qnhost: cannot load the module " << path << ": " << dlerror() << "\n";
        return false;
    }
    DllGetClassObject = reinterpret_cast<decltype(DllGetClassObject)>(dlsym(handle_, "DllGetClassObject"));
    DllCanUnloadNow = reinterpret_cast<decltype(DllCanUnloadNow)>(dlsym(handle_, "DllCanUnloadNow"));
    DllRegisterServer = reinterpret_cast<decltype(DllRegisterServer)>(dlsym(handle_, "DllRegisterServer"));
    DllUnregisterServer = reinterpret_cast<decltype(DllUnregisterServer)>(dlsym(handle_, "DllUnregisterServer"));
    if (!DllGetClassObject || !DllCanUnloadNow || !DllRegisterServer || !DllUnregisterServer) {
        std::cerr << "qnhost: " << path_ << " does not export the four server entry points\n";
        return false;
    }
    return true;
}

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    // readlink writes no ending zero, so the string below is built from the count n.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string exe(buf, static_cast<std::size_t>(n));
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string OutputFolder() {
    std::string dir = ExecutableFolder() + "/../out";
    // The result is not looked at, because mkdir also fails when the folder exists already.
    mkdir(dir.c_str(), 0777);
    char buf[PATH_MAX];
    return realpath(dir.c_str(), buf) ? std::string(buf) : dir;
}

std::string DefaultRegistryFile() { return OutputFolder() + "/registry.reg"; }

int UpdateRegistryFile(HostModule& module, const std::string& file, bool doRegister) {
    auto& reg = qn::Registry::ClassesRoot();
    reg.Clear();
    std::string error;
    HRESULT hr = reg.LoadFromFile(file, &error);
    // A missing file counts as an empty registry, which Clear has just provided. Any other read
    // failure stops here, before SaveToFile could overwrite the file.
    if (FAILED(hr) && hr != STG_E_FILENOTFOUND) {
        std::cerr << "qnhost: cannot read the registry file: " << error << "\n";
        return 1;
    }
    hr = doRegister ? module.DllRegisterServer() : module.DllUnregisterServer();
    if (FAILED(hr)) {
        std::cerr << "qnhost: " << (doRegister ? "DllRegisterServer" : "DllUnregisterServer") << " failed with "
                  << DescribeHresult(hr);
        if (!qn::LastRegistrarError().empty()) std::cerr << ": " << qn::LastRegistrarError();
        std::cerr << "\n";
    }
    HRESULT saved = reg.SaveToFile(file, &error);
    if (FAILED(saved)) {
        std::cerr << "qnhost: cannot write the registry file: " << error << "\n";
        return 1;
    }
    std::cout << (doRegister ? "Registered " : "Unregistered ") << module.Path() << (doRegister ? " into " : " from ")
              << file << "\n";
    return FAILED(hr) ? 1 : 0;
}

}  // namespace qn::host
