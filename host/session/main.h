// Entry points of qnhost's session player, called from qnhost's command line.
#pragma once

#include <iosfwd>
#include <string>

namespace qn::host {

constexpr int kExitOk = 0;
constexpr int kExitScriptFault = 1;   // a fault in the script (file:line: message)
constexpr int kExitScriptFile = 3;    // the script or the output folder cannot be used

// qnhost run SCRIPT [--out DIR]: plays the script; faults go to err as file:line: message.
int RunScriptFile(const std::string& path, const std::string& outDir, std::ostream& out, std::ostream& err);
// qnhost with no arguments: plays the demo that ships with qnhost into outDir
// ("qnhost-demo" when empty) and names the folder on out.
int PlayDemo(const std::string& outDir, std::ostream& out, std::ostream& err);
// The demo script built into the binary (host/demo/demo.qns).
const char* DemoScript();

}  // namespace qn::host
