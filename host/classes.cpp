// qnhost classes: the module's class table with class identifier, ProgID and whether
// the class can be created yet.
#include <fmt/format.h>

#include <iostream>
#include <memory>

#include "host.h"
#include "module/class_list.h"
#include "qn/comapi.h"

namespace qn::host {
namespace {

struct HostClass {
    const char* name;  // without the leading C
    CLSID clsid;
    bool progid;
};

// The list macro applies this to each of its classes; script is accepted to match the list's
// columns and then dropped.
#define QN_HOST_CLASS(Name, clsid, script, progid) {#Name, qn::guid(clsid), progid != 0},
const HostClass kClasses[] = {QN_ORVANDEL_CLASSES(QN_HOST_CLASS)};
#undef QN_HOST_CLASS

// Creatable: the factory makes an object (E_NOTIMPL marks a class not written yet).
const char* Availability(HostModule& module, REFCLSID clsid) {
    // The probe creates a real object and releases it on return, so listing the classes runs their
    // creation code.
    ComPtr<IClassFactory> factory;
    if (FAILED(module.DllGetClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoid()))) return "no factory";
    ComPtr<IUnknown> obj;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, obj.ReleaseAndGetVoid());
    // Tested before the general result because E_NOTIMPL is itself a failure code and would
    // otherwise read as "fails to create".
    if (hr == E_NOTIMPL) return "not yet available";
    return SUCCEEDED(hr) ? "available" : "fails to create";
}

}  // namespace

int PrintClasses(HostModule& module, bool markdown) {
    if (markdown) std::cout << "| # | class | class identifier | ProgID | state |\n|---|---|---|---|---|\n";
    int n = 0, available = 0;
    for (const auto& c : kClasses) {
        std::string progid = c.progid ? fmt::format("Orvandel.{}", c.name) : "-";
        const char* state = Availability(module, c.clsid);
        // Counts by the exact text, so rewording "available" in Availability alone would leave the
        // total at zero.
        available += std::string(state) == "available";
        ++n;
        if (markdown)
            std::cout << fmt::format("| {} | C{} | {} | {} | {} |\n", n, c.name, qn::GuidToUtf8(c.clsid), progid, state);
        else
            std::cout << fmt::format("{:2}  C{:<26} {}  {:<32} {}\n", n, c.name, qn::GuidToUtf8(c.clsid), progid, state);
    }
    if (!markdown) std::cout << fmt::format("{} classes, {} available\n", n, available);
    // The status stays 0 even when classes cannot be created; their state appears only in the
    // output.
    return 0;
}

static const bool kRegistered = RegisterSubcommand(
    "classes", "List the module's classes: class identifier, ProgID, whether it can be created yet",
    [](CLI::App& cmd, HostOptions& options) -> Runner {
        // The parser writes the flag after this setup function has returned, so the value lives on
        // the heap and the runner shares its ownership.
        auto markdown = std::make_shared<bool>(false);
        cmd.add_flag("--markdown", *markdown, "print a Markdown table");
        // options is held by reference and must outlive the runner; modulePath is read only when
        // the runner is called, after parsing.
        return [&options, markdown] {
            HostModule module;
            if (!module.Load(options.modulePath)) return 1;
            return PrintClasses(module, *markdown);
        };
    });

}  // namespace qn::host
