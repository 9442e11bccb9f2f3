// The "run" subcommand of qnhost and the demo played when qnhost gets no arguments.
#include "session/main.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "qn/hostlog.h"
#include "session/session.h"

namespace qn::host {

namespace {

// Turns the outcome of a session into an exit code. The script is parsed before the output folder
// is made, so a syntax fault leaves no folder behind.
int Play(const std::string& text, const std::string& name, const std::filesystem::path& scriptDir,
         const std::filesystem::path& outDir, SessionModuleLoader loader, std::ostream& out, std::ostream& err) {
    // The dump and the expect lines read the host's logs (messages, UI calls).
    qn::EnableHostLogs(true);
    try {
        Script script = ParseScript(text, name);
        std::error_code ec;
        std::filesystem::create_directories(outDir, ec);
        // A folder that already exists is no error; ec is set when it could not be made.
        if (ec) {
            err << fmt::format("qnhost: cannot make the output folder \"{}\": {}\n", outDir.string(), ec.message());
            return kExitScriptFile;
        }
        Session session({std::move(loader), outDir, scriptDir, &out});
        session.Play(script);
        return kExitOk;
    } catch (const ScriptFault& f) {
        err << f.Report() << '\n';
        return kExitScriptFault;
    } catch (const std::exception& e) {
        // Other exceptions carry no script position, so the script's name is put in front; the
        // exit code is the same as for a script fault.
        err << name << ": " << e.what() << '\n';
        return kExitScriptFault;
    }
}

}  // namespace

int RunScriptFile(const std::string& path, const std::string& outDir, SessionModuleLoader loader, std::ostream& out,
                  std::ostream& err) {
    // Binary mode passes the bytes on unchanged, line ends included, so ParseScript sees the file
    // as stored.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err << fmt::format("qnhost: cannot read the script \"{}\"\n", path);
        return kExitScriptFile;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::filesystem::path p(path);
    std::error_code ec;
    // Made absolute first because a bare name such as "a.qns" has an empty parent path.
    auto dir = std::filesystem::absolute(p, ec).parent_path();
    return Play(ss.str(), path, dir, outDir.empty() ? std::filesystem::path(".") : std::filesystem::path(outDir),
                std::move(loader), out, err);
}

// The demo has no file of its own, so its output folder also serves as the script folder.
int PlayDemo(const std::string& outDir, SessionModuleLoader loader, std::ostream& out, std::ostream& err) {
    std::filesystem::path dir = outDir.empty() ? std::filesystem::path("qnhost-demo") : std::filesystem::path(outDir);
    std::error_code ec;
    auto abs = std::filesystem::absolute(dir, ec).lexically_normal();
    out << fmt::format("qnhost: playing the demo session; its renders and dump go to {}\n", abs.string());
    int rc = Play(DemoScript(), "demo.qns", abs, abs, std::move(loader), out, err);
    if (rc == kExitOk) out << fmt::format("qnhost: demo done; see {}\n", abs.string());
    return rc;
}

}  // namespace qn::host
