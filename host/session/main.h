// Entry points of qnhost's session player, called from qnhost's command line.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "qn/com.h"

namespace qn::host {

// The module's class-object entry point, and how a session gets it (loaded on first use;
// null and the reason when it cannot be loaded).
using ClassObjectEntry = HRESULT (*)(REFCLSID clsid, REFIID riid, void** out);
using SessionModuleLoader = std::function<ClassObjectEntry(std::string* why)>;

constexpr int kExitOk = 0;
constexpr int kExitScriptFault = 1;   // a fault in the script (file:line: message)
constexpr int kExitScriptFile = 3;    // the script or the output folder cannot be used

// qnhost run SCRIPT [--out DIR]: plays the script; faults go to err as file:line: message.
int RunScriptFile(const std::string& path, const std::string& outDir, SessionModuleLoader loader, std::ostream& out,
                  std::ostream& err);
// qnhost with no arguments: plays the demo that ships with qnhost into outDir
// ("qnhost-demo" when empty) and names the folder on out.
int PlayDemo(const std::string& outDir, SessionModuleLoader loader, std::ostream& out, std::ostream& err);
// The demo script built into the binary (host/demo/demo.qns).
const char* DemoScript();

}  // namespace qn::host
