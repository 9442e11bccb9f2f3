// qnhost: loads the module and runs one job on it. Subcommands register themselves from
// their own files (host.h); with none given, the default job runs.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "host.h"

namespace qn::host {
namespace {
struct SubcommandEntry {
    std::string name, description;
    SubcommandSetup setup;
};
// A static inside the function, because other files register from their own static initialisers:
// the list is built on first use, whatever order those run in.
std::vector<SubcommandEntry>& Subcommands() {
    static std::vector<SubcommandEntry> v;
    return v;
}
struct DefaultJob {
    int priority = -1;
    std::function<int(HostOptions&)> job;
};
DefaultJob& TheDefaultJob() {
    static DefaultJob j;
    return j;
}
}  // namespace

bool RegisterSubcommand(const char* name, const char* description, SubcommandSetup setup) {
    Subcommands().push_back({name, description, std::move(setup)});
    return true;
}

bool RegisterDefaultJob(int priority, std::function<int(HostOptions& options)> job) {
    // The highest priority wins and the first of equals stays. The starting value -1 lets a job of
    // priority 0 in.
    if (priority > TheDefaultJob().priority) TheDefaultJob() = {priority, std::move(job)};
    return true;
}

}  // namespace qn::host

int main(int argc, char** argv) {
    using namespace qn::host;
    CLI::App app{"qnhost: the host program of the Orvandel drafting module"};
    HostOptions options;
    // Set before add_option, so that capture_default_str shows this path in the help.
    options.modulePath = ExecutableFolder() + "/../lib/liborvandel.so";
    app.add_option("--module", options.modulePath, "the module to load")->capture_default_str();

    auto subs = Subcommands();
    // Sorted by name, since the order of registration depends on static initialisation across
    // files.
    std::sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::pair<CLI::App*, Runner>> runners;
    for (auto& s : subs) {
        CLI::App* cmd = app.add_subcommand(s.name, s.description);
        // Setup must run before parse, as it adds the subcommand's own options. A runner may keep
        // a reference to options, which lives until main returns.
        runners.emplace_back(cmd, s.setup(*cmd, options));
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help comes this way too: CLI11 throws for it, and exit prints the text and
        // gives the exit code.
        return app.exit(e);
    }
    for (auto& [cmd, run] : runners)
        if (cmd->parsed()) return run ? run() : 0;
    auto& job = TheDefaultJob().job;
    if (!job) {
        std::cerr << "qnhost: no job to run\n";
        return 1;
    }
    return job(options);
}
